//===- DataLayoutPatterns.h - Pad and reshape relayouts ---------*- C++ -*-===//
//
// The four patterns that move packs and unpacks through pads and reshapes;
// the data-layout propagation set adds them before its generic patterns.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

namespace norv {
class RewritePatternSet;

namespace linalg {
/// Adds, in this order: BubbleUpPackThroughPadOp,
/// BubbleUpPackOpThroughReshapeOp, PushDownUnPackThroughPadOp,
/// PushDownUnPackOpThroughReshapeOp.
void populatePackPadReshapePropagationPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);
} // namespace linalg
} // namespace norv
