//===- UnPackTiling.cpp - Tiling model of linalg.unpack -------------------===//
//
// An unpack of a rank r + t packed source into a rank-r destination is
// tiled over every destination dimension. A destination tile made of whole
// inner tiles unpacks straight into a slice of the destination; any other
// tile unpacks the whole inner tiles it touches into a new tensor and
// extracts the requested part. The model also maps source tiles to
// destination tiles (consumer fusion) and emits the scalar access of an
// unpack on buffers. It reports failures silently.
//
//===----------------------------------------------------------------------===//
#include "TilingModels.h"

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Utils/IndexingUtils.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::tiling_models;

namespace {

/// How one destination dimension of a tile maps to the packed source.
struct UnPackDimTile {
  /// The first source tile and the number of source tiles (outer part).
  OpFoldResult sourceOffset;
  OpFoldResult sourceSize;
  /// Where the requested tile starts inside the unpacked whole tiles.
  OpFoldResult destExpandedOffset;
  /// The extent of the unpacked whole tiles.
  OpFoldResult destExpandedSize;
  /// True when the tile starts and ends on inner-tile boundaries.
  bool isAligned = true;
};

/// The mapping of the destination range (offset, size) of a dimension
/// tiled by `tile` to whole source tiles.
UnPackDimTile getUnPackTileDimInfo(OpBuilder &b, Location loc,
                                   OpFoldResult tile, OpFoldResult offset,
                                   OpFoldResult size) {
  AffineExpr d0, d1, s0;
  bindDims(b.getContext(), d0, d1);
  bindSymbols(b.getContext(), s0);
  UnPackDimTile info;

  // A size bound that is a multiple of a constant tile means whole tiles,
  // provided the tile starts on a boundary. Loops stepping from 0 by a
  // multiple of the tile give such offsets; a constant offset that is not
  // on a boundary is a partial tile and takes the general path below.
  FailureOr<int64_t> bound = ValueBoundsConstraintSet::computeConstantBound(
      presburger::BoundType::UB, ValueBoundsConstraintSet::Variable(size),
      /*stopCondition=*/nullptr, /*closedUB=*/true);
  std::optional<int64_t> tileSize = getConstantIntValue(tile);
  std::optional<int64_t> constOffset = getConstantIntValue(offset);
  bool offsetOnBoundary = tileSize && *tileSize > 0 &&
                          (!constOffset || *constOffset % *tileSize == 0);
  if (succeeded(bound) && offsetOnBoundary && *bound % *tileSize == 0) {
    info.sourceOffset = affine::makeComposedFoldedAffineApply(
        b, loc, d0.floorDiv(s0), {offset, tile});
    info.sourceSize = *bound == *tileSize
                          ? OpFoldResult(b.getIndexAttr(1))
                          : affine::makeComposedFoldedAffineApply(
                                b, loc, d0.ceilDiv(s0), {size, tile});
    info.destExpandedOffset = b.getIndexAttr(0);
    info.destExpandedSize = size;
    return info;
  }

  Value tileValue = getValueOrCreateConstantIndexOp(b, loc, tile);
  affine::DivModValue first = affine::getDivMod(
      b, loc, getValueOrCreateConstantIndexOp(b, loc, offset), tileValue);
  OpFoldResult end =
      affine::makeComposedFoldedAffineApply(b, loc, d0 + d1, {offset, size});
  OpFoldResult lastIndex = affine::makeComposedFoldedAffineApply(
      b, loc, d0 - d1, {end, b.getIndexAttr(1)});
  affine::DivModValue last = affine::getDivMod(
      b, loc, getValueOrCreateConstantIndexOp(b, loc, lastIndex), tileValue);
  OpFoldResult span = affine::makeComposedFoldedAffineApply(
      b, loc, d0 - d1, {last.quotient, first.quotient});
  OpFoldResult numTiles = affine::makeComposedFoldedAffineApply(
      b, loc, d0 + d1, {span, b.getIndexAttr(1)});
  info.isAligned = false;
  info.sourceOffset = first.quotient;
  info.sourceSize = numTiles;
  info.destExpandedOffset = getAsOpFoldResult(first.remainder);
  info.destExpandedSize = getAsOpFoldResult(b.createOrFold<arith::MulIOp>(
      loc, getValueOrCreateConstantIndexOp(b, loc, numTiles), tileValue));
  return info;
}

/// A new unpack of `sourceSlice` into `dest` with every attribute of `op`
/// and its SSA tiles.
UnPackOp cloneUnPack(OpBuilder &b, UnPackOp op, Value sourceSlice, Value dest) {
  SmallVector<Value> operands = {sourceSlice, dest};
  operands.append(op.getInnerTiles().begin(), op.getInnerTiles().end());
  return cast<UnPackOp>(
      clone(b, op.getOperation(), TypeRange{dest.getType()}, operands));
}

} // namespace

SmallVector<utils::IteratorType>
UnPackOpTiling::getLoopIteratorTypes(Operation *op) const {
  return SmallVector<utils::IteratorType>(
      static_cast<size_t>(cast<UnPackOp>(op).getDestRank()),
      utils::IteratorType::parallel);
}

SmallVector<Range> UnPackOpTiling::getIterationDomain(Operation *op,
                                                      OpBuilder &b) const {
  OpBuilder::InsertionGuard guard(b);
  SmallVector<Range> domain;
  for (OpFoldResult size :
       getPackingDestSizes(b, op, cast<UnPackOp>(op).getDest()))
    domain.push_back(Range{b.getIndexAttr(0), size, b.getIndexAttr(1)});
  return domain;
}

FailureOr<TilingResult>
UnPackOpTiling::getTiledImplementation(Operation *op, OpBuilder &b,
                                       ArrayRef<OpFoldResult> offsets,
                                       ArrayRef<OpFoldResult> sizes) const {
  auto unpack = cast<UnPackOp>(op);
  int64_t r = unpack.getDestRank();
  int64_t t = unpack.getSourceRank() - r;
  if (!unpack.hasPureTensorSemantics() ||
      static_cast<int64_t>(offsets.size()) != r ||
      static_cast<int64_t>(sizes.size()) != r)
    return failure();
  if (hasNegativeConstant(offsets) || hasNegativeConstant(sizes))
    return failure();
  Location loc = unpack.getLoc();

  wexo::DenseMap<int64_t, OpFoldResult> tiles = unpack.getDimAndTileMapping();
  SmallVector<OpFoldResult> sourceOffsets, sourceSizes, expandedOffsets,
      expandedSizes;
  bool isAligned = true;
  for (int64_t i = 0; i < r; ++i) {
    UnPackDimTile info;
    auto tile = tiles.find(i);
    if (tile == tiles.end()) {
      info.sourceOffset = offsets[i];
      info.sourceSize = sizes[i];
      info.destExpandedOffset = b.getIndexAttr(0);
      info.destExpandedSize = sizes[i];
    } else {
      info = getUnPackTileDimInfo(b, loc, tile->second, offsets[i], sizes[i]);
    }
    sourceOffsets.push_back(info.sourceOffset);
    sourceSizes.push_back(info.sourceSize);
    expandedOffsets.push_back(info.destExpandedOffset);
    expandedSizes.push_back(info.destExpandedSize);
    isAligned &= info.isAligned;
  }

  // Outer source dimensions come in destination order; bring them into
  // source order and take the inner tiles whole.
  applyPermToRange(sourceOffsets, sourceSizes, unpack.getOuterDimsPerm());
  SmallVector<OpFoldResult> innerTiles = unpack.getMixedTiles();
  sourceOffsets.append(static_cast<size_t>(t), b.getIndexAttr(0));
  sourceSizes.append(innerTiles.begin(), innerTiles.end());
  SmallVector<OpFoldResult> sourceStrides(static_cast<size_t>(r + t),
                                          b.getIndexAttr(1));
  auto sourceSlice = b.create<tensor::ExtractSliceOp>(
      loc, unpack.getSource(), sourceOffsets, sourceSizes, sourceStrides);

  SmallVector<OpFoldResult> destStrides(static_cast<size_t>(r),
                                        b.getIndexAttr(1));
  Operation *destSlice = nullptr;
  Value dest;
  if (isAligned) {
    destSlice = b.create<tensor::ExtractSliceOp>(loc, unpack.getDest(), offsets,
                                                 sizes, destStrides);
    dest = destSlice->getResult(0);
  } else {
    dest = b.create<tensor::EmptyOp>(loc, expandedSizes,
                                     unpack.getDestType().getElementType());
  }
  UnPackOp tiled = cloneUnPack(b, unpack, sourceSlice->getResult(0), dest);

  TilingResult result;
  result.tiledOps.push_back(tiled.getOperation());
  result.generatedSlices.push_back(sourceSlice.getOperation());
  if (isAligned) {
    result.tiledValues.assign(tiled->getResults().begin(),
                              tiled->getResults().end());
    result.generatedSlices.push_back(destSlice);
    return result;
  }
  auto part = b.create<tensor::ExtractSliceOp>(
      loc, tiled->getResult(0), expandedOffsets, sizes, destStrides);
  result.tiledValues.push_back(part->getResult(0));
  return result;
}

LogicalResult UnPackOpTiling::getResultTilePosition(
    Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, SmallVector<OpFoldResult> &resultOffsets,
    SmallVector<OpFoldResult> &resultSizes) const {
  resultOffsets.assign(offsets.begin(), offsets.end());
  resultSizes.assign(sizes.begin(), sizes.end());
  return success();
}

FailureOr<TilingResult>
UnPackOpTiling::generateResultTileValue(Operation *op, OpBuilder &b, unsigned,
                                        ArrayRef<OpFoldResult> offsets,
                                        ArrayRef<OpFoldResult> sizes) const {
  return getTiledImplementation(op, b, offsets, sizes);
}

FailureOr<TilingResult> UnPackOpTiling::getTiledImplementationFromOperandTiles(
    Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes) const {
  auto unpack = cast<UnPackOp>(op);
  if (!isSingleSourceTile(operandNumbers, allOffsets, allSizes))
    return failure();
  if (!unpack.hasPureTensorSemantics())
    return failure();
  int64_t r = unpack.getDestRank();
  int64_t t = unpack.getSourceRank() - r;
  ArrayRef<OpFoldResult> sizes = allSizes[0];
  if (static_cast<int64_t>(allOffsets[0].size()) != r + t ||
      static_cast<int64_t>(sizes.size()) != r + t)
    return failure();
  // Only tiles of whole inner tiles unpack into a destination slice.
  SmallVector<OpFoldResult> innerTiles = unpack.getMixedTiles();
  for (int64_t k = 0; k < t; ++k)
    if (!isEqualConstantIntOrValue(sizes[r + k], innerTiles[k]))
      return failure();

  SmallVector<OpFoldResult> destOffsets, destSizes;
  if (failed(getIterationDomainTileFromOperandTiles(
          op, b, operandNumbers, allOffsets, allSizes, destOffsets, destSizes)))
    return failure();

  Location loc = unpack.getLoc();
  OpFoldResult one = b.getI64IntegerAttr(1);
  auto destSlice = b.create<tensor::ExtractSliceOp>(
      loc, unpack.getDest(), destOffsets, destSizes,
      SmallVector<OpFoldResult>(static_cast<size_t>(r), one));
  auto sourceSlice = b.create<tensor::ExtractSliceOp>(
      loc, unpack.getSource(), allOffsets[0], sizes,
      SmallVector<OpFoldResult>(static_cast<size_t>(r + t), one));
  UnPackOp tiled = cloneUnPack(b, unpack, sourceSlice->getResult(0),
                               destSlice->getResult(0));
  return makeTilingResult(tiled.getOperation(), {sourceSlice.getOperation(),
                                                 destSlice.getOperation()});
}

LogicalResult UnPackOpTiling::getIterationDomainTileFromOperandTiles(
    Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes,
    SmallVectorImpl<OpFoldResult> &domainOffsets,
    SmallVectorImpl<OpFoldResult> &domainSizes) const {
  auto unpack = cast<UnPackOp>(op);
  if (operandNumbers.size() != 1 || allOffsets.empty() || allSizes.empty())
    return failure();
  int64_t r = unpack.getDestRank();

  // A destination tile is already a tile of the iteration space.
  if (operandNumbers[0] == 1) {
    if (static_cast<int64_t>(allOffsets[0].size()) != r ||
        static_cast<int64_t>(allSizes[0].size()) != r)
      return failure();
    domainOffsets.assign(allOffsets[0].begin(), allOffsets[0].end());
    domainSizes.assign(allSizes[0].begin(), allSizes[0].end());
    return success();
  }
  if (operandNumbers[0] != 0 ||
      static_cast<int64_t>(allOffsets[0].size()) < r ||
      static_cast<int64_t>(allSizes[0].size()) < r)
    return failure();

  Location loc = unpack.getLoc();
  SmallVector<OpFoldResult> destExtents =
      getPackingDestSizes(b, op, unpack.getDest());
  SmallVector<OpFoldResult> outerOffsets(allOffsets[0].begin(),
                                         allOffsets[0].begin() + r);
  SmallVector<OpFoldResult> outerSizes(allSizes[0].begin(),
                                       allSizes[0].begin() + r);
  ArrayRef<int64_t> perm = unpack.getOuterDimsPerm();
  if (!perm.empty())
    applyPermToRange(outerOffsets, outerSizes, invertPermutationVector(perm));

  wexo::DenseMap<int64_t, OpFoldResult> tiles = unpack.getDimAndTileMapping();
  AffineExpr d0, d1, s0;
  bindDims(b.getContext(), d0, d1);
  bindSymbols(b.getContext(), s0);
  AffineMap minMap = AffineMap::getMultiDimIdentityMap(2, b.getContext());
  SmallVector<OpFoldResult> offsets, sizes;
  for (int64_t i = 0; i < r; ++i) {
    auto tile = tiles.find(i);
    if (tile == tiles.end()) {
      offsets.push_back(outerOffsets[i]);
      sizes.push_back(outerSizes[i]);
      continue;
    }
    // Whole tiles, clipped so that the last partial tile stays inside the
    // destination.
    OpFoldResult offset = affine::makeComposedFoldedAffineApply(
        b, loc, d0 * s0, {outerOffsets[i], tile->second});
    OpFoldResult scaled = affine::makeComposedFoldedAffineApply(
        b, loc, d0 * s0, {outerSizes[i], tile->second});
    OpFoldResult remaining = affine::makeComposedFoldedAffineApply(
        b, loc, d0 - d1, {destExtents[i], offset});
    offsets.push_back(offset);
    sizes.push_back(affine::makeComposedFoldedAffineMin(b, loc, minMap,
                                                        {scaled, remaining}));
  }
  domainOffsets.assign(offsets.begin(), offsets.end());
  domainSizes.assign(sizes.begin(), sizes.end());
  return success();
}

LogicalResult UnPackOpTiling::getIterationDomainTileFromResultTile(
    Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>, SmallVectorImpl<OpFoldResult> &,
    SmallVectorImpl<OpFoldResult> &) const {
  return failure();
}

LogicalResult UnPackOpTiling::generateScalarImplementation(
    Operation *op, OpBuilder &b, Location loc, ValueRange ivs) const {
  auto unpack = cast<UnPackOp>(op);
  int64_t r = unpack.getDestRank();
  if (!unpack.hasPureBufferSemantics() || static_cast<int64_t>(ivs.size()) != r)
    return failure();

  OpBuilder::InsertionGuard guard(b);
  wexo::DenseMap<int64_t, OpFoldResult> tiles = unpack.getDimAndTileMapping();
  SmallVector<Value> outerIndices, pointIndices;
  for (int64_t i = 0; i < r; ++i) {
    auto tile = tiles.find(i);
    if (tile == tiles.end()) {
      outerIndices.push_back(ivs[i]);
      continue;
    }
    affine::DivModValue divMod = affine::getDivMod(
        b, loc, ivs[i], getValueOrCreateConstantIndexOp(b, loc, tile->second));
    outerIndices.push_back(divMod.quotient);
    pointIndices.push_back(divMod.remainder);
  }

  SmallVector<Value> sourceIndices;
  ArrayRef<int64_t> perm = unpack.getOuterDimsPerm();
  for (int64_t j = 0; j < r; ++j)
    sourceIndices.push_back(perm.empty() ? outerIndices[j]
                                         : outerIndices[perm[j]]);
  // The point indices are in increasing destination-dimension order; inner
  // source dimension m holds destination dimension inner_dims_pos[m], so
  // point index k goes to the inner position that names its dimension.
  SmallVector<int64_t> order =
      computeInterchangeFromDimPos(unpack.getInnerDimsPos(), r);
  SmallVector<Value> innerIndices(pointIndices.size());
  for (auto [k, position] : wexo::enumerate(order))
    innerIndices[position] = pointIndices[k];
  sourceIndices.append(innerIndices.begin(), innerIndices.end());

  Value scalar =
      b.create<memref::LoadOp>(loc, unpack.getSource(), sourceIndices);
  b.create<memref::StoreOp>(loc, scalar, unpack.getDest(), ivs);
  return success();
}

bool UnPackOpTiling::isOpFusableWithConsumerSlice(
    Operation *, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>) const {
  return false;
}

bool UnPackOpTiling::isOpFusableWithProducerSlices(
    Operation *, ArrayRef<unsigned>, ArrayRef<SmallVector<OpFoldResult>>,
    ArrayRef<SmallVector<OpFoldResult>>) const {
  return false;
}
