//===- DataLayout.h - Propagation of relayouts and slices ------*- C++ -*-===//
//
// Patterns that move linalg.pack up and linalg.unpack down through generic
// ops, pads and reshapes, and partial slices down through generic ops.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

namespace norv {
class RewritePatternSet;

namespace linalg {
/// Adds the six propagation patterns in this order: packs bubble up through
/// pads and reshapes, unpacks sink through pads and reshapes, packs bubble
/// up through generics, unpacks sink through generics. With
/// `allowPoisonPadding` the generic patterns may pack operands whose tiles
/// do not divide them, padding with poison.
void populateDataLayoutPropagationPatterns(RewritePatternSet &patterns,
                                           const OperandControlFn &controlFn,
                                           bool allowPoisonPadding = false);
/// Adds PushDownExtractSliceOpThroughGenericOp with its own copy of
/// `controlFn`.
void populateExtractSliceSinkingPatterns(RewritePatternSet &patterns,
                                         const OperandControlFn &controlFn);
} // namespace linalg
} // namespace norv
