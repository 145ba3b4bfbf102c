//===- PackTiling.cpp - Tiling model of linalg.pack -----------------------===//
//
// A pack of a rank-r source into a rank r + t destination is tiled over
// its r outer destination dimensions: a tile of outer dimensions reads the
// source slice scaled by the inner tile sizes (clamped to the source when
// the pack pads) and writes whole inner tiles of the destination. The model
// also maps source tiles to outer tiles (consumer fusion) and emits the
// scalar loops of a pack on buffers. It reports failures silently.
//
//===----------------------------------------------------------------------===//
#include "TilingModels.h"

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::tiling_models;

// Element i of each list becomes the old element perm[i]: with perm [2, 0, 1], offsets [a, b, c]
// become [c, a, b]. An empty perm stands for the identity, so the lists stay as they are. To undo
// the reordering, pass the inverted permutation.
void tiling_models::applyPermToRange(SmallVector<OpFoldResult> &offsets,
                                     SmallVector<OpFoldResult> &sizes,
                                     ArrayRef<int64_t> perm) {
  if (perm.empty())
    return;
  applyPermutationToVector(offsets, perm);
  applyPermutationToVector(sizes, perm);
}

// Walks the dimensions in ascending order and records where each one occurs in `dimsPos`;
// dimensions that don't occur are skipped. With dimsPos [2, 0] and rank 3, dimension 0 is found at
// 1 and dimension 2 at 0, giving [1, 0]. If `dimsPos` is a full permutation, the result is its
// inverse.
SmallVector<int64_t>
tiling_models::computeInterchangeFromDimPos(ArrayRef<int64_t> dimsPos,
                                            int64_t rank) {
  SmallVector<int64_t> interchange;
  for (int64_t dim = 0; dim < rank; ++dim) {
    const int64_t *found = std::find(dimsPos.begin(), dimsPos.end(), dim);
    if (found != dimsPos.end())
      interchange.push_back(found - dimsPos.begin());
  }
  return interchange;
}

// Sizes of the whole destination, outer dimensions first and then the inner tiles. The shapes
// reified from the op are preferred; the dimensions of `dest` are the fallback.
SmallVector<OpFoldResult>
tiling_models::getPackingDestSizes(OpBuilder &b, Operation *op, Value dest) {
  ReifiedRankedShapedTypeDims shapes;
  // The count is checked before `front()`, because an op that reifies to no shape, or to several,
  // has no single answer here. Such an op takes the fallback below.
  if (succeeded(reifyResultShapes(b, op, shapes)) && shapes.size() == 1)
    return shapes.front();
  SmallVector<OpFoldResult> sizes;
  for (int64_t d = 0, e = cast<ShapedType>(dest.getType()).getRank(); d < e;
       ++d)
    sizes.push_back(createFoldedDimOp(b, op->getLoc(), dest, d));
  return sizes;
}

namespace {

/// A 64-bit integer attribute per entry, all of `value`.
SmallVector<OpFoldResult> i64Attrs(OpBuilder &b, int64_t count, int64_t value) {
  return SmallVector<OpFoldResult>(static_cast<size_t>(count),
                                   b.getI64IntegerAttr(value));
}

/// A new pack of `sourceSlice` into `destSlice` with every attribute of
/// `op`, its padding value and its SSA tiles.
PackOp clonePack(OpBuilder &b, PackOp op, Value sourceSlice, Value destSlice) {
  // The operand order is fixed: source, destination, the optional padding value, then the SSA
  // tiles. The attributes are carried over from `op`, so the operand list must keep the layout
  // they describe.
  SmallVector<Value> operands = {sourceSlice, destSlice};
  if (Value pad = op.getPaddingValue())
    operands.push_back(pad);
  operands.append(op.getInnerTiles().begin(), op.getInnerTiles().end());
  return cast<PackOp>(
      clone(b, op.getOperation(), TypeRange{destSlice.getType()}, operands));
}

/// The destination slice for an outer tile and the new pack writing it.
TilingResult packIntoDestSlice(OpBuilder &b, PackOp op,
                               const PackOpTiling &model,
                               tensor::ExtractSliceOp sourceSlice,
                               ArrayRef<OpFoldResult> outerOffsets,
                               ArrayRef<OpFoldResult> outerSizes) {
  // The offsets and sizes passed in are in destination order, the order getResultTilePosition
  // extends with the inner dimensions. Its status can be dropped because it has no failing path.
  SmallVector<OpFoldResult> destOffsets, destSizes;
  (void)model.getResultTilePosition(op.getOperation(), b, 0, outerOffsets,
                                    outerSizes, destOffsets, destSizes);
  // Both slices are reported next to the tiled op, so the caller can find the ops that feed it.
  auto destSlice = b.create<tensor::ExtractSliceOp>(
      op.getLoc(), op.getDest(), destOffsets, destSizes,
      i64Attrs(b, op.getDestRank(), 1));
  PackOp tiled =
      clonePack(b, op, sourceSlice->getResult(0), destSlice->getResult(0));
  return makeTilingResult(tiled.getOperation(), {sourceSlice.getOperation(),
                                                 destSlice.getOperation()});
}

/// The closed upper bound of `size`, if one can be computed.
FailureOr<int64_t> getClosedUpperBound(OpFoldResult size) {
  // Closed means inclusive: the size may equal the returned value but not exceed it. A size such
  // as min(16, n - iv) can have the bound 16 although it is smaller at run time.
  return ValueBoundsConstraintSet::computeConstantBound(
      presburger::BoundType::UB, ValueBoundsConstraintSet::Variable(size),
      /*stopCondition=*/nullptr, /*closedUB=*/true);
}

/// The loop body of the scalar pack for one destination point `ivs`
/// (destination order): the source element, or the padding value outside
/// the source, stored at `ivs`.
void generatePackOpScalarImplementationBody(PackOp op, OpBuilder &b,
                                            Location loc, ValueRange ivs) {
  // `interchanged` holds the same indices as `ivs`, rearranged so that entry i is the outer index
  // for source dimension i and the entries from r on are the inner indices in ascending order of
  // the source dimension they tile.
  int64_t r = op.getSourceRank();
  SmallVector<Value> interchanged(ivs.begin(), ivs.end());
  // With inner positions [1, 0] the destination stores the tile of dimension 1 first. The order is
  // then [1, 0], which puts the inner index of dimension 0 in front.
  SmallVector<int64_t> innerOrder =
      computeInterchangeFromDimPos(op.getInnerDimsPos(), r);
  for (auto [k, from] : wexo::enumerate(innerOrder))
    interchanged[r + k] = ivs[r + from];
  ArrayRef<int64_t> perm = op.getOuterDimsPerm();
  if (!perm.empty()) {
    // This is the inverse of the outer permutation. With perm [2, 0, 1] it is [1, 2, 0]: source
    // dimension 0 takes its index from destination dimension 1.
    SmallVector<int64_t> outerOrder = computeInterchangeFromDimPos(perm, r);
    for (auto [k, from] : wexo::enumerate(outerOrder))
      interchanged[k] = ivs[from];
  }

  wexo::DenseMap<int64_t, OpFoldResult> tiles = op.getDimAndTileMapping();
  AffineExpr d0, d1, s0;
  bindDims(b.getContext(), d0, d1);
  bindSymbols(b.getContext(), s0);
  SmallVector<Value> sourceIndices;
  // Counts the tiled dimensions passed so far. Since the inner indices were sorted by source
  // dimension, r + tiledCount is the inner index that belongs to dimension i.
  int64_t tiledCount = 0;
  for (int64_t i = 0; i < r; ++i) {
    auto tile = tiles.find(i);
    if (tile == tiles.end()) {
      sourceIndices.push_back(interchanged[i]);
      continue;
    }
    // Source index = outer index * tile size + inner index: outer 2, tile 8 and inner 3 read
    // source element 19. The operands follow the order d0, d1, s0 of the expression.
    OpFoldResult index = affine::makeComposedFoldedAffineApply(
        b, loc, d0 * s0 + d1,
        {interchanged[i], interchanged[r + tiledCount], tile->second});
    sourceIndices.push_back(getValueOrCreateConstantIndexOp(b, loc, index));
    ++tiledCount;
  }

  Value scalar;
  // A padded pack has destination points with no source element. With extent 13 and tile 8, outer
  // 1 and inner 5 give index 13, which is not below 13, so the padding value is stored. The load
  // sits inside the then branch because it must not run for such a point.
  if (Value pad = op.getPaddingValue()) {
    arith::ArithBuilder arithBuilder(b, loc);
    Value inBounds;
    for (auto [i, index] : wexo::enumerate(sourceIndices)) {
      Value extent =
          createOrFoldDimOp(b, loc, op.getSource(), static_cast<int64_t>(i));
      Value less = arithBuilder.slt(index, extent);
      inBounds = inBounds ? arithBuilder._and(inBounds, less) : less;
    }
    auto ifOp = b.create<scf::IfOp>(
        loc, TypeRange{pad.getType()}, inBounds,
        [&](OpBuilder &thenBuilder, Location thenLoc) {
          Value loaded = thenBuilder.create<memref::LoadOp>(
              thenLoc, op.getSource(), sourceIndices);
          thenBuilder.create<scf::YieldOp>(thenLoc, ValueRange{loaded});
        },
        [&](OpBuilder &elseBuilder, Location elseLoc) {
          elseBuilder.create<scf::YieldOp>(elseLoc, ValueRange{pad});
        });
    scalar = ifOp->getResult(0);
  } else {
    // With no padding value the load is unconditional, so each destination point has to map to an
    // element inside the source.
    scalar = b.create<memref::LoadOp>(loc, op.getSource(), sourceIndices);
  }
  // The store uses `ivs`, not the rearranged copy, because the destination is addressed in its own
  // order.
  b.create<memref::StoreOp>(loc, scalar, op.getDest(), ivs);
}

} // namespace

// One loop per source dimension; the inner tile dimensions are not loops of the domain. Different
// outer points write different inner tiles, so the loops can run in any order or in parallel.
SmallVector<utils::IteratorType>
PackOpTiling::getLoopIteratorTypes(Operation *op) const {
  return SmallVector<utils::IteratorType>(
      static_cast<size_t>(cast<PackOp>(op).getSourceRank()),
      utils::IteratorType::parallel);
}

// The loops run over the leading r destination sizes, from 0 in steps of 1, in destination order.
// Offsets and sizes given to getTiledImplementation are therefore in destination order too.
SmallVector<Range> PackOpTiling::getIterationDomain(Operation *op,
                                                    OpBuilder &b) const {
  OpBuilder::InsertionGuard guard(b);
  auto pack = cast<PackOp>(op);
  SmallVector<OpFoldResult> destSizes =
      getPackingDestSizes(b, op, pack.getDest());
  SmallVector<Range> domain;
  for (int64_t i = 0, r = pack.getSourceRank(); i < r; ++i)
    domain.push_back(Range{b.getIndexAttr(0), destSizes[i], b.getIndexAttr(1)});
  return domain;
}

// Turns an outer tile into a source slice, then leaves the destination slice and the new pack to
// packIntoDestSlice. The checks come before any op is created, and tensors are required because
// the tile is expressed with extract_slice ops.
FailureOr<TilingResult>
PackOpTiling::getTiledImplementation(Operation *op, OpBuilder &b,
                                     ArrayRef<OpFoldResult> offsets,
                                     ArrayRef<OpFoldResult> sizes) const {
  auto pack = cast<PackOp>(op);
  int64_t r = pack.getSourceRank();
  if (!pack.hasPureTensorSemantics() ||
      static_cast<int64_t>(offsets.size()) != r ||
      static_cast<int64_t>(sizes.size()) != r)
    return failure();
  if (hasNegativeConstant(offsets) || hasNegativeConstant(sizes))
    return failure();
  Location loc = pack.getLoc();

  // The outer tile comes in destination order; the source is addressed in
  // source order.
  SmallVector<OpFoldResult> srcOrderOffsets(offsets.begin(), offsets.end());
  SmallVector<OpFoldResult> srcOrderSizes(sizes.begin(), sizes.end());
  ArrayRef<int64_t> perm = pack.getOuterDimsPerm();
  // `perm` leads from source order to destination order, so its inverse is applied to the copies.
  // The original `offsets` and `sizes` are kept for the destination slice.
  if (!perm.empty())
    applyPermToRange(srcOrderOffsets, srcOrderSizes,
                     invertPermutationVector(perm));

  SmallVector<OpFoldResult> sourceExtents =
      tensor::getMixedSizes(b, loc, pack.getSource());
  wexo::DenseMap<int64_t, OpFoldResult> tiles = pack.getDimAndTileMapping();
  AffineExpr d0, d1, s0;
  bindDims(b.getContext(), d0, d1);
  bindSymbols(b.getContext(), s0);
  AffineMap minMap = AffineMap::getMultiDimIdentityMap(2, b.getContext());
  Value pad = pack.getPaddingValue();

  SmallVector<OpFoldResult> sourceOffsets, sourceSizes;
  for (int64_t i = 0; i < r; ++i) {
    OpFoldResult offset = srcOrderOffsets[i];
    OpFoldResult size = srcOrderSizes[i];
    auto tile = tiles.find(i);
    // An outer tile counts inner tiles, the source slice counts elements. Outer offset 2 and size
    // 3 with tile 8 become source offset 16 and size 24. Untiled dimensions need no scaling.
    if (tile != tiles.end()) {
      offset = affine::makeComposedFoldedAffineApply(b, loc, d0 * s0,
                                                     {offset, tile->second});
      size = affine::makeComposedFoldedAffineApply(b, loc, d0 * s0,
                                                   {size, tile->second});
    }
    // This must follow the scaling, since `remaining` is measured in source elements. With extent
    // 37, offset 16 leaves 21, so the scaled size 24 is cut to 21 and the new pack pads the rest.
    // Without a padding value no clamp is emitted.
    if (pad) {
      // The last tiles may reach past the source; read only what exists.
      OpFoldResult remaining = affine::makeComposedFoldedAffineApply(
          b, loc, d0 - d1, {sourceExtents[i], offset});
      size = affine::makeComposedFoldedAffineMin(b, loc, minMap,
                                                 {size, remaining});
    }
    sourceOffsets.push_back(offset);
    sourceSizes.push_back(size);
  }

  auto sourceSlice = b.create<tensor::ExtractSliceOp>(
      loc, pack.getSource(), sourceOffsets, sourceSizes, i64Attrs(b, r, 1));
  return packIntoDestSlice(b, pack, *this, sourceSlice, offsets, sizes);
}

// Domain and destination share the order of the outer dimensions, so they are copied as they are.
// Each inner dimension is taken whole: for offsets [4, 0], sizes [2, 3] and one inner tile of 8,
// the result is [4, 0, 0] and [2, 3, 8].
LogicalResult PackOpTiling::getResultTilePosition(
    Operation *op, OpBuilder &b, unsigned, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, SmallVector<OpFoldResult> &resultOffsets,
    SmallVector<OpFoldResult> &resultSizes) const {
  auto pack = cast<PackOp>(op);
  int64_t r = pack.getSourceRank();
  int64_t t = pack.getDestRank() - r;
  SmallVector<OpFoldResult> destSizes =
      getPackingDestSizes(b, op, pack.getDest());
  resultOffsets.assign(offsets.begin(), offsets.end());
  SmallVector<OpFoldResult> innerOffsets = i64Attrs(b, t, 0);
  resultOffsets.append(innerOffsets.begin(), innerOffsets.end());
  resultSizes.assign(sizes.begin(), sizes.end());
  resultSizes.append(destSizes.begin() + r, destSizes.end());
  return success();
}

// Here the tile is given in result coordinates, with r + t entries. Once the inner entries are
// known to cover full inner tiles, the first r entries are a domain tile and
// getTiledImplementation does the rest.
FailureOr<TilingResult>
PackOpTiling::generateResultTileValue(Operation *op, OpBuilder &b, unsigned,
                                      ArrayRef<OpFoldResult> offsets,
                                      ArrayRef<OpFoldResult> sizes) const {
  auto pack = cast<PackOp>(op);
  int64_t r = pack.getSourceRank();
  int64_t t = pack.getDestRank() - r;
  if (static_cast<int64_t>(offsets.size()) != r + t ||
      static_cast<int64_t>(sizes.size()) != r + t)
    return failure();
  // Only tiles made of whole inner tiles can be produced by a smaller pack.
  SmallVector<OpFoldResult> innerTiles = pack.getMixedTiles();
  for (int64_t k = 0; k < t; ++k) {
    if (!isZeroInteger(offsets[r + k]))
      return failure();
    // The size has to be the same constant or the same SSA value as the inner tile. Two different
    // values that merely agree at run time are refused.
    if (!isEqualConstantIntOrValue(sizes[r + k], innerTiles[k]))
      return failure();
  }
  return getTiledImplementation(op, b, offsets.take_front(r),
                                sizes.take_front(r));
}

// The reverse direction of getTiledImplementation: the source tile is given and the outer tile is
// derived from it. The source slice uses the given offsets and sizes unchanged, with no scaling or
// clamping.
FailureOr<TilingResult> PackOpTiling::getTiledImplementationFromOperandTiles(
    Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes) const {
  auto pack = cast<PackOp>(op);
  if (!isSingleSourceTile(operandNumbers, allOffsets, allSizes))
    return failure();
  if (!pack.hasPureTensorSemantics())
    return failure();
  int64_t r = pack.getSourceRank();
  if (static_cast<int64_t>(allOffsets[0].size()) != r ||
      static_cast<int64_t>(allSizes[0].size()) != r)
    return failure();

  auto sourceSlice = b.create<tensor::ExtractSliceOp>(
      pack.getLoc(), pack.getSource(), allOffsets[0], allSizes[0],
      i64Attrs(b, r, 1));
  SmallVector<OpFoldResult> outerOffsets, outerSizes;
  if (failed(getIterationDomainTileFromOperandTiles(op, b, operandNumbers,
                                                    allOffsets, allSizes,
                                                    outerOffsets, outerSizes)))
    return failure();
  return packIntoDestSlice(b, pack, *this, sourceSlice, outerOffsets,
                           outerSizes);
}

// Works dimension by dimension in source order and permutes the result to destination order at the
// end. It fails unless each tiled dimension is either covered completely or made of whole inner
// tiles.
LogicalResult PackOpTiling::getIterationDomainTileFromOperandTiles(
    Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes,
    SmallVectorImpl<OpFoldResult> &domainOffsets,
    SmallVectorImpl<OpFoldResult> &domainSizes) const {
  auto pack = cast<PackOp>(op);
  if (!isSingleSourceTile(operandNumbers, allOffsets, allSizes))
    return failure();
  int64_t r = pack.getSourceRank();
  ArrayRef<OpFoldResult> offsets = allOffsets[0];
  ArrayRef<OpFoldResult> sizes = allSizes[0];
  if (static_cast<int64_t>(offsets.size()) != r ||
      static_cast<int64_t>(sizes.size()) != r)
    return failure();
  Location loc = pack.getLoc();

  // The static outer extents, entry i for the outer dimension that source
  // dimension i becomes; `destPositions[i]` is where that dimension lies in
  // the destination.
  ArrayRef<int64_t> perm = pack.getOuterDimsPerm();
  SmallVector<int64_t> outerExtents(
      pack.getDestType().getShape().take_front(r).begin(),
      pack.getDestType().getShape().take_front(r).end());
  SmallVector<int64_t> destPositions;
  for (int64_t i = 0; i < r; ++i)
    destPositions.push_back(i);
  // The destination shape lists its outer extents in destination order, so the inverse permutation
  // brings them to source order. With perm [2, 0, 1] the inverse is [1, 2, 0], which also says
  // that source dimension 0 lies at destination position 1.
  if (!perm.empty()) {
    SmallVector<int64_t> inverse = invertPermutationVector(perm);
    applyPermutationToVector(outerExtents, inverse);
    destPositions = inverse;
  }

  wexo::DenseMap<int64_t, OpFoldResult> tiles = pack.getDimAndTileMapping();
  ArrayRef<int64_t> sourceShape = pack.getSourceType().getShape();
  AffineExpr d0, s0;
  bindDims(b.getContext(), d0);
  bindSymbols(b.getContext(), s0);
  SmallVector<OpFoldResult> outerOffsets, outerSizes;
  for (int64_t i = 0; i < r; ++i) {
    auto tile = tiles.find(i);
    // A dimension without an inner tile has the same elements in source and destination, so its
    // range carries over unchanged.
    if (tile == tiles.end()) {
      outerOffsets.push_back(offsets[i]);
      outerSizes.push_back(sizes[i]);
      continue;
    }
    FailureOr<int64_t> bound = getClosedUpperBound(sizes[i]);
    if (failed(bound))
      return failure();

    // A tile that is the whole source dimension maps to the whole outer
    // dimension. Only a tile that starts at 0 and has exactly the extent is
    // one: a bound that merely reaches the extent does not make it whole.
    if (!ShapedType::isDynamic(sourceShape[i]) && *bound >= sourceShape[i] &&
        isZeroInteger(offsets[i])) {
      // This case is needed for padded packs whose extent is no multiple of the tile. A source of
      // 13 with tile 8 has outer extent 2; the tile at 0 of size 13 maps to outer offset 0 and
      // size 2, while the divisibility test below would reject 13.
      FailureOr<int64_t> exact = ValueBoundsConstraintSet::computeConstantBound(
          presburger::BoundType::EQ,
          ValueBoundsConstraintSet::Variable(sizes[i]));
      if (succeeded(exact) && *exact == sourceShape[i]) {
        outerOffsets.push_back(b.getIndexAttr(0));
        if (!ShapedType::isDynamic(outerExtents[i]))
          outerSizes.push_back(b.getIndexAttr(outerExtents[i]));
        else
          outerSizes.push_back(b.createOrFold<tensor::DimOp>(
              loc, pack.getDest(), destPositions[i]));
        continue;
      }
    }

    // Otherwise the tile must hold whole inner tiles: a constant tile size
    // that divides the bound and, when the offset is known, the offset.
    std::optional<int64_t> tileSize = getConstantIntValue(tile->second);
    // A dynamic inner tile size ends here too, since divisibility can't be decided without its
    // constant.
    if (!tileSize || *tileSize <= 0 || *bound % *tileSize != 0)
      return failure();
    // A non-constant offset passes without this check. The floor division below is exact only if
    // that offset is a multiple of the tile size at run time.
    std::optional<int64_t> constOffset = getConstantIntValue(offsets[i]);
    if (constOffset && *constOffset % *tileSize != 0)
      return failure();
    // With tile 8, offset 16 gives outer offset 2. The size is rounded up because it may be
    // smaller than its bound: a last tile of 13 under a bound of 16 still touches 2 inner tiles.
    outerOffsets.push_back(affine::makeComposedFoldedAffineApply(
        b, loc, d0.floorDiv(s0), {offsets[i], tile->second}));
    outerSizes.push_back(affine::makeComposedFoldedAffineApply(
        b, loc, d0.ceilDiv(s0), {sizes[i], tile->second}));
  }

  // Applies `perm` itself, not its inverse, since the lists go from source order to destination
  // order. An empty permutation leaves them alone.
  applyPermToRange(outerOffsets, outerSizes, perm);
  domainOffsets.assign(outerOffsets.begin(), outerOffsets.end());
  domainSizes.assign(outerSizes.begin(), outerSizes.end());
  return success();
}

// Declines any request. Result tiles are handled by generateResultTileValue, which does its own
// check of the inner dimensions.
LogicalResult PackOpTiling::getIterationDomainTileFromResultTile(
    Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>, SmallVectorImpl<OpFoldResult> &,
    SmallVectorImpl<OpFoldResult> &) const {
  return failure();
}

// The caller supplies the r outer indices in destination order. This method emits one loop for
// each inner dimension around the scalar body, so a destination of rank 4 with r = 2 gets two
// loops.
LogicalResult PackOpTiling::generateScalarImplementation(Operation *op,
                                                         OpBuilder &b,
                                                         Location loc,
                                                         ValueRange ivs) const {
  auto pack = cast<PackOp>(op);
  int64_t r = pack.getSourceRank();
  int64_t destRank = pack.getDestRank();
  // Loads and stores need buffers, and without inner tiles there is no
  // inner loop to emit: the outer indices already name every element.
  if (!pack.hasPureBufferSemantics() || destRank == r ||
      static_cast<int64_t>(ivs.size()) != r)
    return failure();

  // The insertion point moves into the nested loops below; the guard puts it back where the caller
  // left it.
  OpBuilder::InsertionGuard guard(b);
  // The bounds and constants are created before the first loop, so they are visible at every
  // nesting level.
  SmallVector<Value> bounds;
  for (int64_t d = 0; d < destRank; ++d)
    bounds.push_back(createOrFoldDimOp(b, loc, pack.getDest(), d));
  Value zero = b.create<arith::ConstantIndexOp>(loc, 0);
  Value one = b.create<arith::ConstantIndexOp>(loc, 1);

  SmallVector<Value> indices(ivs.begin(), ivs.end());
  // Emits the inner loops except the last, each inside the one before. The induction variables are
  // appended in destination order, which is the order the body expects.
  for (int64_t d = r; d < destRank - 1; ++d) {
    auto loop = b.create<scf::ForOp>(loc, zero, bounds[d], one);
    b.setInsertionPointToStart(loop.getBody());
    indices.push_back(loop.getInductionVar());
  }
  // The innermost loop is built with a callback that fills its body. The callback adds the last
  // index before generating the scalar code, so `indices` then has one entry per destination
  // dimension, and it ends the body with its own yield.
  b.create<scf::ForOp>(
      loc, zero, bounds[destRank - 1], one, ValueRange{},
      [&](OpBuilder &bodyBuilder, Location bodyLoc, Value iv, ValueRange) {
        indices.push_back(iv);
        generatePackOpScalarImplementationBody(pack, bodyBuilder, bodyLoc,
                                               indices);
        bodyBuilder.create<scf::YieldOp>(bodyLoc);
      });
  return success();
}

// Answers no for any slice, without looking at the op or the tile.
bool PackOpTiling::isOpFusableWithConsumerSlice(Operation *, unsigned,
                                                ArrayRef<OpFoldResult>,
                                                ArrayRef<OpFoldResult>) const {
  return false;
}

bool PackOpTiling::isOpFusableWithProducerSlices(
    Operation *, ArrayRef<unsigned>, ArrayRef<SmallVector<OpFoldResult>>,
    ArrayRef<SmallVector<OpFoldResult>>) const {
  return false;
}
