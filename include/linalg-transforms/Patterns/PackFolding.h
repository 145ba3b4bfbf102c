//===- PackFolding.h - Pack and unpack folding patterns --------*- C++ -*-===//
//
// Patterns that shrink chains of relayout ops: a pack or unpack that only
// splits or joins dimensions becomes a reshape, one whose source is an empty
// tensor gives way to its destination, and a pack or unpack absorbs a
// neighbouring pad, extract_slice or pure transpose into its own attributes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds FoldUnpackWithExtractSliceOp, FoldPadWithPackOp,
/// FoldProducerPackWithConsumerLinalgTransposeOp,
/// FoldConsumerPackWithProducerLinalgTransposeOp,
/// FoldConsumerUnPackWithProducerLinalgTransposeOp and
/// FoldProducerUnPackWithConsumerLinalgTransposeOp, in that order, each with
/// its own copy of `controlFn`; a set function that answers false vetoes the
/// fold through the operand it is asked about.
void populateFoldIntoPackAndUnpackPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn = nullptr);

/// Adds SimplifyPackToExpandShape and SimplifyUnPackToCollapseShape: a pack
/// or unpack on tensors that moves no data becomes an expand_shape or a
/// collapse_shape (or its source, when the types already agree).
void populateSimplifyPackAndUnpackPatterns(RewritePatternSet &patterns);

/// Adds FoldEmptyTensorWithPackOp and FoldEmptyTensorWithUnPackOp: a pack
/// without padding value or an unpack on tensors whose source is a
/// tensor.empty is replaced by its destination.
void populateFoldPackUnpackIntoTensorEmptyPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
