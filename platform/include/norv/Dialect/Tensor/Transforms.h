//===- Transforms.h - Pattern sets of the tensor dialect --------*- C++ -*-===//
//
// Populations of rewrite patterns over tensor ops that passes pick from, on
// top of the ops' canonicalization patterns.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

namespace norv {
class RewritePatternSet;
} // namespace norv

namespace norv::tensor {

/// Folds reshapes and slices of `tensor.empty` into new `tensor.empty` ops
/// (`expand_shape(empty)`, `collapse_shape(empty)`, `extract_slice(empty)`).
/// With `foldSingleUseOnly`, only empties with one use are folded.
void populateFoldTensorEmptyPatterns(RewritePatternSet &patterns,
                                     bool foldSingleUseOnly = false);

/// Moves `tensor.expand_shape` above the collapse_shape it consumes when
/// the two reshape disjoint groups, so that reshape pairs can meet.
void populateBubbleUpExpandShapePatterns(RewritePatternSet &patterns);

/// Folds `tensor.expand_shape`/`collapse_shape` pairs and reshapes of
/// constants.
void populateReassociativeReshapeFoldingPatterns(RewritePatternSet &patterns);

} // namespace norv::tensor
