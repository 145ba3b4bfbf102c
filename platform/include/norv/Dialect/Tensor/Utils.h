//===- Utils.h - Helpers that build tensor ops ------------------*- C++ -*-===//
//
// Helpers around tensor values: their sizes as mixed lists, destinations of
// destination-style ops, padding to a static shape, canonical rank-reducing
// slices, transposed types, and the bubbling of a slice through a pad.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Support/Wexo.h>

#include <wexo/SmallBitVector.h>

namespace norv::tensor {

/// One entry per dimension of the ranked tensor `value`: an index attribute
/// for a static extent, a `tensor.dim` (created at `b`'s insertion point)
/// otherwise.
SmallVector<OpFoldResult> getMixedSizes(OpBuilder &b, Location loc,
                                        Value value);
/// Same for one dimension.
OpFoldResult getMixedSize(OpBuilder &b, Location loc, Value value, int64_t dim);
/// One `tensor.dim` per dynamic dimension of `value`, in order.
SmallVector<Value> createDynamicDimValues(OpBuilder &b, Location loc,
                                          Value value);

/// The destinations of `op`'s tensor results: for a destination-style op
/// its tensor inits; otherwise, for ops with reifiable result shapes, a new
/// `tensor.empty` per tensor result. Fails when neither applies. `result`
/// receives one value per tensor result.
LogicalResult getOrCreateDestinations(OpBuilder &b, Location loc, Operation *op,
                                      SmallVectorImpl<Value> &result);
/// A destination for one tensor result (see above).
FailureOr<Value> getOrCreateDestination(OpBuilder &b, Location loc,
                                        OpResult opResult);

/// Pads `source` high with `pad` to the (static or dynamic, same rank)
/// `resultType`. Dynamic extents of `resultType` take the source extent
/// (no padding) in that dimension.
PadOp createPadHighOp(RankedTensorType resultType, Value source, Value pad,
                      bool nofold, Location loc, OpBuilder &b,
                      ValueRange dynOutDims = {});

/// A slice of all of `tensor` typed `targetType` (a rank reduction: static
/// unit dimensions dropped). Returns null when `targetType` is not such a
/// reduction of the tensor's type.
Value createCanonicalRankReducingExtractSliceOp(OpBuilder &b, Location loc,
                                                Value tensor,
                                                RankedTensorType targetType);
/// The insertion of `tensor` into all of `dest`, re-adding the unit
/// dimensions `tensor` lacks.
Value createCanonicalRankReducingInsertSliceOp(OpBuilder &b, Location loc,
                                               Value tensor, Value dest);

/// `rankedTensorType` with its dimensions permuted by `transposeVector`
/// (result dim i is source dim transposeVector[i]); the type itself for an
/// empty vector; fails when the vector is not a permutation of the rank.
FailureOr<RankedTensorType>
computeTransposedType(RankedTensorType rankedTensorType,
                      ArrayRef<int64_t> transposeVector);

/// Drops the unit dimensions `dropDims` of `src` with a rank-reducing
/// collapse_shape (or returns `src` when none are dropped). Every dropped
/// dimension must be a static 1.
Value dropGivenUnitDims(OpBuilder &b, Location loc, Value src,
                        const wexo::SmallBitVector &dropDims);

/// The ops and values of tiling a pad by bubbling a slice up through it.
struct PadSliceTilingResult {
  SmallVector<Operation *> tiledOps;
  SmallVector<Value> tiledValues;
  SmallVector<Operation *> generatedSlices;
};

/// Rewrites "slice(pad(x))" at `offsets`/`sizes` of the pad's result into
/// "pad(slice(x))": the slice of the source that overlaps the tile, padded
/// to the tile size. When the tile may not overlap the source at all and
/// `generateZeroSliceGuard` is set, an `scf.if` picks a `tensor.generate` of
/// the padding value in that case (needs a constant padding value).
FailureOr<PadSliceTilingResult>
bubbleUpPadSlice(OpBuilder &b, PadOp padOp, ArrayRef<OpFoldResult> offsets,
                 ArrayRef<OpFoldResult> sizes,
                 bool generateZeroSliceGuard = true);

/// `attrs` without the op's own (inherent) attributes of `op`, i.e. the
/// attributes safe to copy to a new op of another kind.
SmallVector<NamedAttribute> getPrunedAttributeList(Operation *op,
                                                   ArrayRef<StringRef> elided);

/// `affine.apply` of `map` on `operands`, folded: an index attribute when
/// every operand is constant, else a value (composed with producing applies
/// when the affine dialect provides that).
OpFoldResult makeFoldedAffineApply(OpBuilder &b, Location loc, AffineMap map,
                                   ArrayRef<OpFoldResult> operands);
OpFoldResult makeFoldedAffineApply(OpBuilder &b, Location loc, AffineExpr expr,
                                   ArrayRef<OpFoldResult> operands);

} // namespace norv::tensor
