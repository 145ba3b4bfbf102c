//===- TensorUtils.cpp - Helpers that build tensor ops --------------------===//
//
// Sizes of tensor values, destinations, padding helpers, canonical
// rank-reducing slices, transposed types and bubbling a slice through a
// pad.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/IRMapping.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

#include <algorithm>

using namespace norv;
using namespace norv::tensor;

//===----------------------------------------------------------------------===//
// Sizes
//===----------------------------------------------------------------------===//

OpFoldResult tensor::getMixedSize(OpBuilder &b, Location loc, Value value,
                                  int64_t dim) {
  // The value must have a ranked tensor type, because the cast does not tolerate anything else.
  auto type = wexo::cast<RankedTensorType>(value.getType());
  // A static extent becomes an attribute and creates no op, which keeps later arithmetic on it
  // foldable. Only a dynamic extent asks for a tensor.dim, and that may still fold.
  if (!type.isDynamicDim(dim))
    return b.getIndexAttr(type.getDimSize(dim));
  return b.createOrFold<DimOp>(loc, value, dim);
}

// Returns one entry per dimension in order. For tensor<4x?> that is the attribute 4 followed by
// the size of dimension 1.
SmallVector<OpFoldResult> tensor::getMixedSizes(OpBuilder &b, Location loc,
                                                Value value) {
  auto type = wexo::cast<RankedTensorType>(value.getType());
  SmallVector<OpFoldResult> sizes;
  for (int64_t d = 0; d < type.getRank(); ++d)
    sizes.push_back(getMixedSize(b, loc, value, d));
  return sizes;
}

// Static dimensions are skipped, so entry k belongs to the k-th dynamic dimension, not to
// dimension k: tensor<?x4x?> yields two values, for dimensions 0 and 2. Ops that take only their
// dynamic extents as operands expect this form; getMixedSizes gives the full list.
SmallVector<Value> tensor::createDynamicDimValues(OpBuilder &b, Location loc,
                                                  Value value) {
  auto type = wexo::cast<RankedTensorType>(value.getType());
  SmallVector<Value> dims;
  for (int64_t d = 0; d < type.getRank(); ++d)
    if (type.isDynamicDim(d))
      dims.push_back(b.create<DimOp>(loc, value, d).getResult());
  return dims;
}

//===----------------------------------------------------------------------===//
// Destinations
//===----------------------------------------------------------------------===//

FailureOr<Value> tensor::getOrCreateDestination(OpBuilder &b, Location loc,
                                                OpResult opResult) {
  // An unranked tensor or a non-tensor result has no shape to build a destination from, so it is a
  // failure.
  auto tensorType = wexo::dyn_cast<RankedTensorType>(opResult.getType());
  if (!tensorType)
    return failure();
  Operation *op = opResult.getOwner();
  // An op in destination style already names the tensor it writes to. The tied init is returned as
  // it is and nothing is created; a result without a tied operand fails instead of getting a fresh
  // tensor.
  if (auto dps = wexo::dyn_cast<DestinationStyleOpInterface>(op)) {
    if (OpOperand *init = dps.getTiedOpOperand(opResult))
      return init->get();
    return failure();
  }
  SmallVector<OpFoldResult> sizes;
  // Dynamic extents have to be computed from the op's operands through reification, so an op that
  // cannot reify its shapes fails here. The guard gives the caller its insertion point back when
  // this block ends, also on the early return.
  if (!tensorType.hasStaticShape()) {
    OpBuilder::InsertionGuard guard(b);
    b.setInsertionPoint(op);
    ReifiedRankedShapedTypeDims shapes;
    if (failed(reifyResultShapes(b, op, shapes)))
      return failure();
    // Reified shapes are listed per result, hence the lookup by result number.
    sizes = shapes[opResult.getResultNumber()];
  } else {
    // A static shape needs no reification, so this path also works for ops that cannot reify their
    // result shapes.
    for (int64_t extent : tensorType.getShape())
      sizes.push_back(b.getIndexAttr(extent));
  }
  return Value(b.create<EmptyOp>(loc, sizes, tensorType.getElementType(),
                                 tensorType.getEncoding())
                   .getResult());
}

// Appends one destination for each tensor result and skips the others, so positions in the list
// match result numbers only if all results are tensors. On failure, destinations found for earlier
// results remain in the list.
LogicalResult tensor::getOrCreateDestinations(OpBuilder &b, Location loc,
                                              Operation *op,
                                              SmallVectorImpl<Value> &result) {
  for (OpResult opResult : op->getResults()) {
    if (!wexo::isa<TensorType>(opResult.getType()))
      continue;
    // An unranked tensor passes the type test above but is rejected here, which fails the whole
    // call.
    FailureOr<Value> dest = getOrCreateDestination(b, loc, opResult);
    if (failed(dest))
      return failure();
    result.push_back(*dest);
  }
  return success();
}

//===----------------------------------------------------------------------===//
// Padding and slices
//===----------------------------------------------------------------------===//

PadOp tensor::createPadHighOp(RankedTensorType resultType, Value source,
                              Value pad, bool nofold, Location loc,
                              OpBuilder &b, ValueRange dynOutDims) {
  // All padding goes to the high side: low is zero everywhere, and high is the target extent minus
  // the source extent. A source extent of 5 with a result extent of 8 gives a high padding of 3.
  auto sourceType = wexo::cast<RankedTensorType>(source.getType());
  SmallVector<OpFoldResult> low(static_cast<size_t>(resultType.getRank()),
                                OpFoldResult(b.getIndexAttr(0)));
  SmallVector<OpFoldResult> high;
  AffineExpr d0 = getAffineDimExpr(0, b.getContext());
  AffineExpr d1 = getAffineDimExpr(1, b.getContext());
  // Position in dynOutDims, advanced only at dynamic result dimensions. The caller therefore
  // passes extents for the dynamic dimensions alone, in order.
  size_t nextDynOut = 0;
  for (int64_t d = 0; d < resultType.getRank(); ++d) {
    OpFoldResult target;
    if (!resultType.isDynamicDim(d)) {
      target = b.getIndexAttr(resultType.getDimSize(d));
    } else if (nextDynOut < dynOutDims.size()) {
      target = dynOutDims[nextDynOut++];
    } else {
      // No padding along a dynamic dimension without a given extent.
      high.push_back(b.getIndexAttr(0));
      continue;
    }
    OpFoldResult srcSize = getMixedSize(b, loc, source, d);
    // d0 binds to the target and d1 to the source size, so the operand order matters. When both
    // are constants the difference can fold to an attribute.
    high.push_back(makeFoldedAffineApply(b, loc, d0 - d1, {target, srcSize}));
  }
  (void)sourceType;
  return b.create<PadOp>(loc, resultType, source, low, high, pad, nofold);
}

Value tensor::createCanonicalRankReducingExtractSliceOp(
    OpBuilder &b, Location loc, Value tensor, RankedTensorType targetType) {
  // The slice covers the whole tensor, with zero offsets, unit strides and full sizes, so its only
  // effect is to drop unit dimensions, as from 1x8x1x4 to 8x4.
  auto type = wexo::cast<RankedTensorType>(tensor.getType());
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(type.getShape(), targetType.getShape());
  // A null Value reports that the target shape is not a rank reduction of this tensor's shape, or
  // that the element types differ. Callers have to test for it before using the result.
  if (!mask || type.getElementType() != targetType.getElementType())
    return Value();
  int64_t rank = type.getRank();
  SmallVector<OpFoldResult> offsets(rank, OpFoldResult(b.getIndexAttr(0)));
  SmallVector<OpFoldResult> strides(rank, OpFoldResult(b.getIndexAttr(1)));
  SmallVector<OpFoldResult> sizes = getMixedSizes(b, loc, tensor);
  return b.createOrFold<ExtractSliceOp>(loc, targetType, tensor, offsets, sizes,
                                        strides);
}

Value tensor::createCanonicalRankReducingInsertSliceOp(OpBuilder &b,
                                                       Location loc,
                                                       Value tensor,
                                                       Value dest) {
  // The counterpart of the extract helper. Offsets, sizes and strides describe the destination,
  // not the inserted tensor, so the insert overwrites all of dest and a tensor of lower rank
  // regains its unit dimensions. The shapes are not compared here.
  auto destType = wexo::cast<RankedTensorType>(dest.getType());
  int64_t rank = destType.getRank();
  SmallVector<OpFoldResult> offsets(rank, OpFoldResult(b.getIndexAttr(0)));
  SmallVector<OpFoldResult> strides(rank, OpFoldResult(b.getIndexAttr(1)));
  SmallVector<OpFoldResult> sizes = getMixedSizes(b, loc, dest);
  return b.createOrFold<InsertSliceOp>(loc, tensor, dest, offsets, sizes,
                                       strides);
}

FailureOr<RankedTensorType>
tensor::computeTransposedType(RankedTensorType rankedTensorType,
                              ArrayRef<int64_t> transposeVector) {
  // An empty vector stands for the identity. This is also how a rank-0 type gets through.
  if (transposeVector.empty())
    return rankedTensorType;
  int64_t rank = rankedTensorType.getRank();
  // The right length, entries within range and no repeats together prove that the vector is a
  // permutation.
  if (static_cast<int64_t>(transposeVector.size()) != rank)
    return failure();
  SmallVector<bool> seen(static_cast<size_t>(rank), false);
  SmallVector<int64_t> shape;
  for (int64_t p : transposeVector) {
    if (p < 0 || p >= rank || seen[p])
      return failure();
    seen[p] = true;
    // Entry i names the source dimension that ends up at position i: shape 2x3x4 with [2, 0, 1]
    // becomes 4x2x3.
    shape.push_back(rankedTensorType.getDimSize(p));
  }
  return RankedTensorType::get(shape, rankedTensorType.getElementType(),
                               rankedTensorType.getEncoding());
}

Value tensor::dropGivenUnitDims(OpBuilder &b, Location loc, Value src,
                                const wexo::SmallBitVector &dropDims) {
  auto type = wexo::cast<RankedTensorType>(src.getType());
  int64_t rank = type.getRank();
  // With nothing to drop, the source itself is returned and no op is created.
  if (dropDims.none())
    return src;
  for (unsigned d : dropDims.set_bits()) {
    (void)d;
    // A dynamic dimension fails this check as well, even if its extent would turn out to be 1 at
    // run time.
    assert(type.getDimSize(d) == 1 && "dropping a non-unit dimension");
  }
  // Each kept dim forms a group with the dropped dims before it; trailing
  // dropped dims join the last group.
  SmallVector<ReassociationIndices> reassociation;
  // Dimensions seen since the last kept one. For 1x4x1x8x1 with dimensions 0, 2 and 4 dropped, the
  // loop closes the groups [0,1] and [2,3] and leaves [4] pending, which then joins the last group
  // as [2,3,4]. The result is 4x8.
  ReassociationIndices pending;
  for (int64_t d = 0; d < rank; ++d) {
    pending.push_back(d);
    if (!dropDims.test(static_cast<unsigned>(d))) {
      reassociation.push_back(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) {
    // Every dimension was dropped, so there is no group for the pending ones to join. An empty
    // reassociation collapses the tensor to rank 0.
    if (reassociation.empty())
      return b
          .create<CollapseShapeOp>(loc, src, ArrayRef<ReassociationIndices>{})
          .getResult();
    reassociation.back().append(pending.begin(), pending.end());
  }
  return b.create<CollapseShapeOp>(loc, src, reassociation).getResult();
}

// Copies the attributes whose names are not elided, in their original order. Used when an op is
// rebuilt and its extra attributes have to survive.
SmallVector<NamedAttribute>
tensor::getPrunedAttributeList(Operation *op, ArrayRef<StringRef> elided) {
  SmallVector<NamedAttribute> result;
  for (const NamedAttribute &attr : op->getAttrs()) {
    StringRef name = attr.getNameStr();
    if (std::find(elided.begin(), elided.end(), name) != elided.end())
      continue;
    result.push_back(attr);
  }
  return result;
}

// Both overloads return an OpFoldResult, so a constant outcome can stay an attribute. Code that
// later asks for constant sizes, such as bubbleUpPadSlice, depends on this.
OpFoldResult tensor::makeFoldedAffineApply(OpBuilder &b, Location loc,
                                           AffineMap map,
                                           ArrayRef<OpFoldResult> operands) {
  return affine::makeComposedFoldedAffineApply(b, loc, map, operands);
}

OpFoldResult tensor::makeFoldedAffineApply(OpBuilder &b, Location loc,
                                           AffineExpr expr,
                                           ArrayRef<OpFoldResult> operands) {
  return affine::makeComposedFoldedAffineApply(b, loc, expr, operands);
}

//===----------------------------------------------------------------------===//
// bubbleUpPadSlice
//===----------------------------------------------------------------------===//

namespace {
// The map has no dimensions, only symbols, so operands bind to s0, s1 and s2 in order. numSyms
// must equal the number of operands.
OpFoldResult foldedMax(OpBuilder &b, Location loc, ArrayRef<AffineExpr> exprs,
                       unsigned numSyms, ArrayRef<OpFoldResult> operands) {
  AffineMap map = AffineMap::get(0, numSyms, exprs, b.getContext());
  return affine::makeComposedFoldedAffineMax(b, loc, map, operands);
}
OpFoldResult foldedMin(OpBuilder &b, Location loc, ArrayRef<AffineExpr> exprs,
                       unsigned numSyms, ArrayRef<OpFoldResult> operands) {
  AffineMap map = AffineMap::get(0, numSyms, exprs, b.getContext());
  return affine::makeComposedFoldedAffineMin(b, loc, map, operands);
}
// False means "not known to be equal": a run-time value gives false even if it happens to hold
// that number.
bool isConstantIntOfr(OpFoldResult ofr, int64_t value) {
  std::optional<int64_t> c = getConstantIndexOrInt(ofr);
  return c && *c == value;
}
} // namespace

// Rewrites slice(pad(source)) as pad(slice(source)), one dimension at a time. Offsets and sizes
// are in coordinates of the padded result. The outcome is a tensor.generate if the tile is known
// to miss the source, an scf.if choosing between the two if that is known only at run time and a
// guard was asked for, and a plain pad of a slice otherwise.
FailureOr<PadSliceTilingResult> tensor::bubbleUpPadSlice(
    OpBuilder &b, PadOp padOp, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, bool generateZeroSliceGuard) {
  Location loc = padOp.getLoc();
  Value source = padOp.getSource();
  int64_t rank = padOp.getSourceType().getRank();
  if (static_cast<int64_t>(offsets.size()) != rank ||
      static_cast<int64_t>(sizes.size()) != rank)
    return failure();
  // Null when the padding cannot be given as one value. The generate needs such a value, so both
  // zero-length paths test it.
  Value padValue = padOp.getConstantPaddingValue();
  SmallVector<OpFoldResult> low = padOp.getMixedLowPad();
  SmallVector<OpFoldResult> high = padOp.getMixedHighPad();
  NorvContext *ctx = b.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, ctx);
  AffineExpr s1 = getAffineSymbolExpr(1, ctx);
  AffineExpr s2 = getAffineSymbolExpr(2, ctx);
  AffineExpr zero = getAffineConstantExpr(0, ctx);

  SmallVector<OpFoldResult> newLows, newHighs, newOffsets, newLengths,
      newStrides;
  // Set as soon as one dimension is statically empty, since one empty dimension makes the whole
  // source slice empty.
  bool hasZeroLen = false;
  // Stays null until some length is dynamic; then it is the "or" of all run-time tests for zero.
  Value dynHasZeroLenCond;
  for (int64_t d = 0; d < rank; ++d) {
    OpFoldResult offset = offsets[d], length = sizes[d];
    // Padding counts as absent only if it is the constant 0. A dynamic amount is treated as
    // present, so the clamps are built for it.
    bool hasLowPad = !isConstantIntOfr(low[d], 0);
    bool hasHighPad = !isConstantIntOfr(high[d], 0);
    OpFoldResult srcSize = getMixedSize(b, loc, source, d);
    // Low padding of the tile: max(0, low - offset).
    OpFoldResult newLow =
        hasLowPad ? foldedMax(b, loc, {s0 - s1, zero}, 2, {low[d], offset})
                  : OpFoldResult(b.getIndexAttr(0));
    // Example: source extent 10, low 3, high 5. A tile at offset 1 of length 4 gets low padding 2,
    // source offset 0, source end 2, length 2 and high padding 0. A tile at offset 12 of length 4
    // gets low padding 0, source offset 9, end 13 clamped to 10, length 1 and high padding 3.
    newLows.push_back(newLow);
    // Start of the tile in the source: min(max(offset - low, 0), srcSize).
    OpFoldResult srcIndex =
        hasLowPad ? foldedMax(b, loc, {s0 - s1, zero}, 2, {offset, low[d]})
                  : offset;
    // Clamping to the source size keeps a tile that starts in the high padding from pointing past
    // the source. Without padding in this dimension the clamp is left out, which relies on the
    // tile lying within the padded result.
    OpFoldResult newOffset =
        hasLowPad || hasHighPad
            ? foldedMin(b, loc, {s0, s1}, 2, {srcIndex, srcSize})
            : srcIndex;
    newOffsets.push_back(newOffset);
    // End of the tile in the source: min(max(offset - low + length, 0),
    // srcSize).
    OpFoldResult endLoc =
        hasLowPad ? foldedMax(b, loc, {s0 - s1 + s2, zero}, 3,
                              {offset, low[d], length})
                  : makeFoldedAffineApply(b, loc, s0 + s1, {offset, length});
    OpFoldResult clampedEnd =
        hasLowPad || hasHighPad
            ? foldedMin(b, loc, {s0, s1}, 2, {endLoc, srcSize})
            : endLoc;
    // Both ends were clamped to the same range, so a tile wholly in the high padding has length 0:
    // with source 10, low 3 and offset 14, start and end both become 10.
    OpFoldResult newLength =
        makeFoldedAffineApply(b, loc, s0 - s1, {clampedEnd, newOffset});
    newLengths.push_back(newLength);
    if (isConstantIntOfr(newLength, 0)) {
      hasZeroLen = true;
    } else if (!hasZeroLen && !getConstantIndexOrInt(newLength)) {
      Value lengthValue = getValueOrCreateConstantIndexOp(b, loc, newLength);
      Value zeroValue = b.create<arith::ConstantIndexOp>(loc, 0);
      Value isZero = b.create<arith::CmpIOp>(loc, arith::CmpIPredicate::eq,
                                             lengthValue, zeroValue);
      // The first test is used directly; later ones are joined to it, so a single condition covers
      // all dimensions.
      dynHasZeroLenCond =
          dynHasZeroLenCond
              ? Value(b.create<arith::OrIOp>(loc, isZero, dynHasZeroLenCond))
              : isZero;
    }
    // High padding of the tile: length - newLength - newLow.
    newHighs.push_back(makeFoldedAffineApply(b, loc, s0 - s1 - s2,
                                             {length, newLength, newLow}));
    // The source is read with unit strides, since the tile is a contiguous block.
    newStrides.push_back(b.getIndexAttr(1));
  }

  // The tile type: static where the tile size is constant.
  SmallVector<int64_t> tileShape;
  for (OpFoldResult size : sizes) {
    std::optional<int64_t> c = getConstantIndexOrInt(size);
    tileShape.push_back(c ? *c : ShapedType::kDynamic);
  }
  // Shared by all outcomes, so both branches of the scf.if yield the same type.
  auto resultType =
      RankedTensorType::get(tileShape, padOp.getType().getElementType());

  // A tile entirely in the padding: a generate of the padding value.
  auto createGenerateOp = [&]() -> Operation * {
    SmallVector<Value> dynDims;
    // One extent for each dynamic entry of the tile type, in dimension order. Constant sizes are
    // already part of the type.
    for (size_t d = 0; d < sizes.size(); ++d)
      if (ShapedType::isDynamic(tileShape[d]))
        dynDims.push_back(getValueOrCreateConstantIndexOp(b, loc, sizes[d]));
    auto generate = b.create<GenerateOp>(
        loc, resultType, dynDims,
        [&](OpBuilder &nested, Location nestedLoc, ValueRange) {
          nested.create<YieldOp>(nestedLoc, padValue);
        });
    return generate.getOperation();
  };

  PadSliceTilingResult result;
  // A tile that overlaps the source: pad(slice(source)).
  auto createPadOfExtractSlice = [&]() -> std::pair<Value, Operation *> {
    // This and the ops below go wherever b currently stands, so a caller that wants them inside a
    // region has to move b first.
    auto slice = b.create<ExtractSliceOp>(loc, source, newOffsets, newLengths,
                                          newStrides);
    result.generatedSlices.push_back(slice.getOperation());
    // The names that PadOp declares are filtered out because the new pad sets its own low, high
    // and nofold. Other attributes on the original are carried over.
    auto newPad = b.create<PadOp>(
        loc, Type(), slice.getResult(), newLows, newHighs, padOp.getNofold(),
        getPrunedAttributeList(padOp, PadOp::getAttributeNames()));
    // Move a copy of the original body into the new pad.
    IRMapping mapping;
    Region &newRegion = newPad.getBodyRegion();
    // Emptied first so that the cloned body is the only content of the region.
    newRegion.getBlocks().clear();
    b.cloneRegionBefore(padOp.getBodyRegion(), newRegion, newRegion.end(),
                        mapping);
    Value value = newPad.getResult();
    // The new pad's own type can be less or differently static than the tile type, so it is cast
    // where the two differ.
    if (value.getType() != resultType)
      value = b.create<CastOp>(loc, resultType, value).getResult();
    return {value, newPad.getOperation()};
  };

  // The source is not read at all here, so generatedSlices stays empty. Without a single padding
  // value this outcome cannot be expressed and the call fails.
  if (hasZeroLen) {
    if (!padValue)
      return failure();
    Operation *generate = createGenerateOp();
    result.tiledOps.push_back(generate);
    result.tiledValues.push_back(generate->getResult(0));
    return result;
  }
  // If the caller declines the guard or there is no single padding value, control falls through to
  // the unconditional pad below, and the slice may then have a zero length at run time.
  if (dynHasZeroLenCond && generateZeroSliceGuard && padValue) {
    // Filled in by the else branch while the scf.if is being built, because the pad exists only
    // inside that branch.
    Operation *padTiled = nullptr;
    auto ifOp = b.create<scf::IfOp>(
        loc, TypeRange(Type(resultType)), dynHasZeroLenCond,
        [&](OpBuilder &nested, Location nestedLoc) {
          // The helper lambdas build through b, not through the nested builder, so b is moved into
          // the branch for their duration. Without this their ops would land outside the scf.if.
          // The guard puts b back afterwards.
          OpBuilder::InsertionGuard guard(b);
          b.setInsertionPoint(nested.getInsertionBlock(),
                              nested.getInsertionPoint());
          Operation *generate = createGenerateOp();
          nested.create<scf::YieldOp>(nestedLoc, generate->getResult(0));
        },
        [&](OpBuilder &nested, Location nestedLoc) {
          OpBuilder::InsertionGuard guard(b);
          b.setInsertionPoint(nested.getInsertionBlock(),
                              nested.getInsertionPoint());
          auto [value, pad] = createPadOfExtractSlice();
          padTiled = pad;
          nested.create<scf::YieldOp>(nestedLoc, value);
        });
    // The tiled op is the pad inside the else branch, while the tiled value is the result of the
    // scf.if. Callers must not assume that the value is defined by the op.
    result.tiledOps.push_back(padTiled);
    result.tiledValues.push_back(ifOp->getResult(0));
    return result;
  }
  auto [value, pad] = createPadOfExtractSlice();
  result.tiledOps.push_back(pad);
  result.tiledValues.push_back(value);
  return result;
}
