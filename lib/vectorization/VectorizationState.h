//===- VectorizationState.h - Shape and masks of one call -----*- C++ -*-===//
//
// The record that one `vectorize` call keeps for the structured op it
// vectorizes: the canonical vector shape (one size and one scalable flag per
// loop), the extent of every loop as an index value, and the masks that
// guard vector ops whose vectors may be larger than the loop extents. Masks
// are created once per masking map and reused. The record also restores the
// rewriter's insertion point when the call returns.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>

#include <cstdint>
#include <optional>

namespace norv::linalg::detail {

/// Vectorization state of one op, living on the stack of one `vectorize`
/// call. For ops other than structured ops it is constructed but never
/// initialized; it then only restores the insertion point.
class VectorizationState {
public:
  /// Records the rewriter's insertion point; restores it on destruction.
  explicit VectorizationState(RewriterBase &rewriter)
      : insertionGuard(rewriter) {}

  /// Fixes the canonical shape (`vectorSizes`, or the static loop ranges when
  /// empty) and materializes the loop extents before `op`, where the
  /// rewriter's insertion point is left. Fails when the canonical shape
  /// would be dynamic, when a dynamic loop has no operand dimension that
  /// gives its extent, or when the flag list does not fit the sizes.
  LogicalResult initState(RewriterBase &rewriter, LinalgOp op,
                          ArrayRef<int64_t> vectorSizes,
                          ArrayRef<bool> scalableDims,
                          bool dynamicDimsEqualVectorSizes);

  /// The canonical vector type of `elementType`, or its permutation or
  /// projection by `map` (a projected permutation of the loops).
  VectorType
  getCanonicalVecType(Type elementType,
                      std::optional<AffineMap> map = std::nullopt) const;

  /// Wraps `targetOp` into vector.mask when a mask is needed under
  /// `maskingMap` (identity over the loops when absent; constant-zero results
  /// are dropped first) and moves the uses of its results to the mask's.
  /// Returns the op that now produces the results (the mask or `targetOp`).
  Operation *maskOperation(RewriterBase &rewriter, Operation *targetOp,
                           LinalgOp linalgOp,
                           std::optional<AffineMap> maskingMap = std::nullopt);

  /// True when some vector lane may lie outside the iteration space: a
  /// size other than its static loop range, a dynamic loop (unless its
  /// extent was promised to equal the size) or a scalable dimension. Body
  /// ops then also compute on those lanes.
  bool hasPaddingLanes() const;

  ArrayRef<int64_t> getCanonicalVecShape() const {
    return canonicalVectorShape;
  }
  ArrayRef<bool> getScalableVecDims() const { return scalableDims; }

private:
  /// One index value per loop: a constant or a dim of an operand.
  LogicalResult precomputeIterSpaceValueSizes(RewriterBase &rewriter,
                                              LinalgOp linalgOp);

  /// The mask of `targetOp` under `maskingMap`, created (and cached) on the
  /// first request; null when the op is not maskable or needs no mask.
  Value getOrCreateMaskFor(RewriterBase &rewriter, Operation *targetOp,
                           LinalgOp linalgOp,
                           std::optional<AffineMap> maskingMap);

  /// Marks the dynamic dimensions of an unmasked transfer in bounds (used
  /// when the caller promised that dynamic extents equal the vector sizes).
  void markDynamicDimsInBounds(RewriterBase &rewriter, Operation *targetOp);

  SmallVector<int64_t> staticLoopSizes;
  SmallVector<Value> loopSizeValues;
  SmallVector<int64_t> canonicalVectorShape;
  SmallVector<bool> scalableDims;
  /// Masking map (zero results dropped) to its mask; null when no mask is
  /// needed under that map.
  wexo::DenseMap<AffineMap, Value> maskCache;
  OpBuilder::InsertionGuard insertionGuard;
  bool dynamicDimsEqualVectorSizes = false;
};

} // namespace norv::linalg::detail
