//===- ReshapePatterns.h - Pad patterns of the reshape fusions --*- C++ -*-===//
//
// The reshape fusions by expansion and by collapsing each interleave two pad
// patterns with their own; these functions add one pad pattern each so that
// every population function keeps its order.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

namespace norv {
class RewritePatternSet;

namespace linalg::detail {
/// pad(collapse_shape(x)) -> collapse_shape(pad(x)).
void addFoldPadWithProducerReshapeOpByExpansion(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);
/// expand_shape(pad(x)) -> pad(expand_shape(x)).
void addFoldReshapeWithProducerPadOpByExpansion(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);
/// pad(expand_shape(x)) -> expand_shape(pad(x)).
void addFoldPadWithProducerReshapeOpByCollapsing(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);
/// collapse_shape(pad(x)) -> pad(collapse_shape(x)).
void addFoldReshapeWithProducerPadOpByCollapsing(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);
} // namespace linalg::detail
} // namespace norv
