//===- DataLayoutPatterns.h - The pad and reshape relayout patterns -*- C++
//-*-===//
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
