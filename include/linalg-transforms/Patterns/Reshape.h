//===- Reshape.h - Reshape and pad propagation patterns ---------*- C++ -*-===//
//
// Patterns that move tensor reshapes across structured ops (by splitting or
// merging the op's loops) and pads across reshapes, plus the pattern that
// collapses loops of generic and copy ops by a callback's groups.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>
#include <linalg-transforms/Transforms/Reshape.h>

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds the patterns that fold a collapse_shape producer or an expand_shape
/// consumer into a structured op by expanding the op's loops, and the two
/// patterns that move a pad to the expanded side of a reshape. Each asks
/// `controlFn` with the operand it would fuse through.
void populateFoldReshapeOpsByExpansionPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);

/// Adds the patterns that fold an expand_shape producer or a collapse_shape
/// consumer into a generic op by merging the op's loops, and the two
/// patterns that move a pad to the collapsed side of a reshape.
void populateFoldReshapeOpsByCollapsingPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);

/// Adds only the two patterns that move a pad to the expanded side of an
/// adjacent reshape: pad(collapse(x)) and expand(pad(x)).
void populateFoldPadReshapeOpsByExpansionPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);

/// Adds only the two patterns that move a pad to the collapsed side of an
/// adjacent reshape: pad(expand(x)) and collapse(pad(x)).
void populateFoldPadReshapeOpsByCollapsingPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn);

/// Adds the pattern that merges the loops of generic and copy ops by the
/// groups `controlCollapseDimension` gives.
void populateCollapseDimensions(
    RewritePatternSet &patterns,
    const CollapseDimensionsFn &controlCollapseDimension);

} // namespace linalg
} // namespace norv
