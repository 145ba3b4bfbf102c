//===- Reshape.h - Collapsing of iteration dimensions -----------*- C++ -*-===//
//
// Functions that merge groups of loops of a structured op into single loops:
// the operands are collapsed along the merged loops, the body's loop-index
// reads are recomputed from the merged index, and the results are expanded
// back to their former shapes. Reshape fusion by collapsing is built on them.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <functional>

namespace norv {
class RewriterBase;

namespace linalg {

/// What `collapseOpIterationDims` built: the values that replace the op's
/// results (each of the old result type, in result order) and the op with
/// the merged loops.
struct CollapseDimsResult {
  SmallVector<Value, 6> results;
  LinalgOp collapsedOp;
};

/// Gives the groups of loops of an op to merge; an empty list leaves the op
/// alone. Each group's loops must share one iterator type.
using CollapseDimensionsFn =
    std::function<SmallVector<ReassociationGroup, 1>(LinalgOp)>;

/// True when `sequence` occurs among the results of the projected
/// permutation `map` whole, in order and contiguous, or not at all. False for
/// a map that is not a projected permutation; an empty sequence is preserved.
bool isDimSequencePreserved(AffineMap map, ReassociationIndicesRef sequence);

/// True when `isDimSequencePreserved` holds for every map and every group.
bool areDimSequencesPreserved(ArrayRef<AffineMap> maps,
                              ArrayRef<ReassociationGroup> groups);

/// Builds, at the rewriter's insertion point, a copy of `op` in which every
/// group of `foldedIterationDims` is one loop, plus the collapses of its
/// operands and the expansions of its results. Nothing is replaced: on
/// success the caller replaces `op` by `results` (a generic's body has been
/// moved into the new op). The groups must be preserved in every indexing
/// map and each group's loops must share one iterator type.
FailureOr<CollapseDimsResult>
collapseOpIterationDims(LinalgOp op,
                        ArrayRef<ReassociationGroup> foldedIterationDims,
                        RewriterBase &rewriter);

} // namespace linalg
} // namespace norv
