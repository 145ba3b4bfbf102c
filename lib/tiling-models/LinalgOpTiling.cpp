//===- LinalgOpTiling.cpp - Tiling model of the structured ops ------------===//
//
// The operations of the structured-op `TilingInterface` model: the
// iteration domain, tiled clones on operand slices, result tile positions,
// the mapping of operand and result tiles back to iteration-space tiles,
// and the scalar implementation on buffers. Everything reads the op through
// `LinalgOp`, so the 91 model instances share this code.
//
//===----------------------------------------------------------------------===//
#include "TilingModels.h"

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/IRMapping.h>

#include <wexo/DenseMap.h>

#include <limits>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The offset and size each loop gets from a list of operand (or result)
/// tiles read through `maps`.
struct LoopTiles {
  wexo::DenseMap<unsigned, OpFoldResult> offsets;
  wexo::DenseMap<unsigned, OpFoldResult> sizes;
};

/// Records, for every loop a map result names, the offset and size of the
/// tile dimension it indexes. Fails when a result is not a plain loop
/// dimension or one loop is given two different offsets or sizes. Creates
/// no IR.
FailureOr<LoopTiles> collectLoopTiles(ArrayRef<AffineMap> maps,
                                      ArrayRef<SmallVector<OpFoldResult>> offs,
                                      ArrayRef<SmallVector<OpFoldResult>> szs) {
  if (offs.size() < maps.size() || szs.size() < maps.size())
    return failure();
  LoopTiles tiles;
  for (auto [k, map] : wexo::enumerate(maps)) {
    if (offs[k].size() < map.getNumResults() ||
        szs[k].size() < map.getNumResults())
      return failure();
    for (auto [j, expr] : wexo::enumerate(map.getResults())) {
      auto dimExpr = dyn_cast<AffineDimExpr>(expr);
      if (!dimExpr)
        return failure();
      unsigned pos = dimExpr.getPosition();
      auto known = tiles.offsets.find(pos);
      if (known == tiles.offsets.end()) {
        tiles.offsets[pos] = offs[k][j];
        tiles.sizes[pos] = szs[k][j];
        continue;
      }
      if (known->second != offs[k][j] || tiles.sizes[pos] != szs[k][j])
        return failure();
    }
  }
  return tiles;
}

/// Maps operand or result tiles to one iteration-space tile; loops that no
/// map names take their full range from the iteration domain.
LogicalResult getMappedOffsetAndSize(LinalgOp op, OpBuilder &b,
                                     ArrayRef<AffineMap> maps,
                                     ArrayRef<SmallVector<OpFoldResult>> offs,
                                     ArrayRef<SmallVector<OpFoldResult>> szs,
                                     SmallVectorImpl<OpFoldResult> &mappedOffs,
                                     SmallVectorImpl<OpFoldResult> &mappedSzs) {
  FailureOr<LoopTiles> tiles = collectLoopTiles(maps, offs, szs);
  if (failed(tiles))
    return failure();
  SmallVector<Range> domain =
      cast<TilingInterface>(op.getOperation()).getIterationDomain(b);
  mappedOffs.clear();
  mappedSzs.clear();
  for (auto [loop, range] : wexo::enumerate(domain)) {
    unsigned pos = static_cast<unsigned>(loop);
    auto offset = tiles->offsets.find(pos);
    if (offset == tiles->offsets.end()) {
      mappedOffs.push_back(range.offset);
      mappedSzs.push_back(range.size);
      continue;
    }
    mappedOffs.push_back(offset->second);
    mappedSzs.push_back(tiles->sizes[pos]);
  }
  return success();
}

/// The matching indexing maps of the listed operands, in list order; fails
/// on an operand number the op does not have.
FailureOr<SmallVector<AffineMap>>
getOperandMaps(LinalgOp op, ArrayRef<unsigned> operandNumbers) {
  SmallVector<AffineMap> maps;
  for (unsigned number : operandNumbers) {
    if (number >= op->getNumOperands())
      return failure();
    maps.push_back(op.getMatchingIndexingMap(&op->getOpOperand(number)));
  }
  return maps;
}

/// One `affine.apply` per result of `map` on the loop indices, neither
/// composed nor folded.
SmallVector<Value> getIndicesForAccess(OpBuilder &b, Location loc,
                                       AffineMap map, ValueRange ivs) {
  SmallVector<Value> indices;
  indices.reserve(map.getNumResults());
  for (unsigned i = 0, e = map.getNumResults(); i < e; ++i)
    indices.push_back(
        b.create<affine::AffineApplyOp>(loc, map.getSubMap({i}), ivs));
  return indices;
}

/// Copies the body of `op` for one point: block arguments become
/// `argValues`, `linalg.index` becomes the loop index, and each yielded
/// value is stored into its init.
LogicalResult inlinePayload(OpBuilder &b, LinalgOp op, ValueRange ivs,
                            ArrayRef<Value> argValues) {
  Block *body = op.getBlock();
  IRMapping mapping;
  for (auto [arg, value] : wexo::zip(body->getArguments(), argValues))
    if (value)
      mapping.map(arg, value);
  for (Operation &nested : body->without_terminator()) {
    if (auto indexOp = dyn_cast<IndexOp>(&nested)) {
      mapping.map(indexOp->getResult(0), ivs[indexOp.getDim()]);
      continue;
    }
    Operation *copy = b.clone(nested, mapping);
    // Index ops inside a payload op's regions read the same loops.
    SmallVector<IndexOp> nestedIndexOps;
    collectNestedLoopIndexOps(copy, nestedIndexOps);
    for (IndexOp indexOp : nestedIndexOps) {
      indexOp->getResult(0).replaceAllUsesWith(ivs[indexOp.getDim()]);
      indexOp->erase();
    }
  }
  Operation *terminator = body->getTerminator();
  Location loc = terminator->getLoc();
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (auto [k, yielded] : wexo::enumerate(terminator->getOperands())) {
    OpOperand *init = op.getDpsInitOperand(static_cast<int64_t>(k));
    SmallVector<Value> indices =
        getIndicesForAccess(b, loc, maps[init->getOperandNumber()], ivs);
    b.create<memref::StoreOp>(loc, mapping.lookupOrDefault(yielded),
                              init->get(), indices);
  }
  return success();
}

} // namespace

SmallVector<OpFoldResult>
tiling_models::getLastTileIndices(OpBuilder &b, Location loc,
                                  ArrayRef<OpFoldResult> sizes) {
  AffineExpr d0;
  bindDims(b.getContext(), d0);
  SmallVector<OpFoldResult> lastIndices;
  lastIndices.reserve(sizes.size());
  for (OpFoldResult size : sizes) {
    // An attribute size needs no composition (the common static tile).
    std::optional<int64_t> constant;
    if (isa<Attribute>(size))
      constant = getConstantIntValue(size);
    lastIndices.push_back(
        constant && *constant != std::numeric_limits<int64_t>::min()
            ? OpFoldResult(b.getIndexAttr(*constant - 1))
            : affine::makeComposedFoldedAffineApply(b, loc, d0 - 1, {size}));
  }
  return lastIndices;
}

SmallVector<Range> tiling_models::getIterationDomain(LinalgOp op,
                                                     OpBuilder &b) {
  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPoint(op.getOperation());
  Location loc = op.getLoc();
  SmallVector<OpFoldResult> allShapeSizes =
      op.createFlatListOfOperandDims(b, loc);
  AffineMap shapesToLoops = op.getShapesToLoopsMap();
  SmallVector<Range> domain;
  if (!shapesToLoops)
    return domain;
  for (unsigned i = 0, e = shapesToLoops.getNumResults(); i < e; ++i) {
    // A loop that is a static operand dim has that dim as its size; only
    // other loops need the composition.
    auto dim = dyn_cast<AffineDimExpr>(shapesToLoops.getResult(i));
    std::optional<int64_t> staticSize;
    if (dim && dim.getPosition() < allShapeSizes.size() &&
        isa<Attribute>(allShapeSizes[dim.getPosition()]))
      staticSize = getConstantIntValue(allShapeSizes[dim.getPosition()]);
    OpFoldResult size =
        staticSize ? OpFoldResult(b.getIndexAttr(*staticSize))
                   : affine::makeComposedFoldedAffineApply(
                         b, loc, shapesToLoops.getSubMap({i}), allShapeSizes);
    domain.push_back(Range{b.getIndexAttr(0), size, b.getIndexAttr(1)});
  }
  return domain;
}

SmallVector<Operation *>
tiling_models::getGeneratedSlices(ArrayRef<Value> original,
                                  ArrayRef<Value> tiled) {
  SmallVector<Operation *> slices;
  for (auto [originalValue, tiledValue] : wexo::zip(original, tiled)) {
    Operation *def = tiledValue.getDefiningOp();
    if (tiledValue != originalValue && def &&
        isa<tensor::ExtractSliceOp, memref::SubViewOp>(def))
      slices.push_back(def);
  }
  return slices;
}

FailureOr<TilingResult>
tiling_models::getTiledImplementation(LinalgOp op, OpBuilder &b,
                                      ArrayRef<OpFoldResult> offsets,
                                      ArrayRef<OpFoldResult> sizes) {
  if (hasNegativeConstant(offsets) || hasNegativeConstant(sizes))
    return failure();
  Location loc = op.getLoc();
  SmallVector<Value> valuesToTile(op->getOperands().begin(),
                                  op->getOperands().end());
  SmallVector<Value> tiledOperands =
      makeTiledShapes(b, loc, op, valuesToTile, offsets, sizes,
                      /*sizeBounds=*/{}, /*omitPartialTileCheck=*/true);
  SmallVector<Operation *> generatedSlices =
      getGeneratedSlices(valuesToTile, tiledOperands);

  SmallVector<Type> resultTypes = getTensorOutputTypes(op, tiledOperands);
  Operation *tiledOp = clone(b, op.getOperation(), resultTypes, tiledOperands);
  offsetIndices(b, cast<LinalgOp>(tiledOp), offsets);
  return makeTilingResult(tiledOp, std::move(generatedSlices));
}

LogicalResult tiling_models::getResultTilePosition(
    LinalgOp op, OpBuilder &b, unsigned resultNumber,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
    SmallVector<OpFoldResult> &resultOffsets,
    SmallVector<OpFoldResult> &resultSizes) {
  if (hasNegativeConstant(offsets) || hasNegativeConstant(sizes))
    return failure();
  if (resultNumber >= static_cast<unsigned>(op.getNumDpsInits()))
    return failure();
  Location loc = op.getLoc();
  SmallVector<OpFoldResult> lastIndices = getLastTileIndices(b, loc, sizes);

  OpOperand *init = op.getDpsInitOperand(resultNumber);
  SliceParameters slice = computeSliceParameters(
      b, loc, init->get(), sizes, op.getMatchingIndexingMap(init), offsets,
      /*ubs=*/{}, lastIndices, /*omitPartialTileCheck=*/true);
  resultOffsets = slice.offsets;
  resultSizes = slice.sizes;
  return success();
}

FailureOr<TilingResult> tiling_models::generateResultTileValue(
    LinalgOp op, OpBuilder &b, unsigned resultNumber,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes) {
  if (hasNegativeConstant(offsets) || hasNegativeConstant(sizes))
    return failure();
  SmallVector<OpFoldResult> mappedOffsets, mappedSizes;
  if (failed(getIterationDomainTileFromResultTile(
          op, b, resultNumber, offsets, sizes, mappedOffsets, mappedSizes)))
    return failure();
  FailureOr<TilingResult> tiled =
      cast<TilingInterface>(op.getOperation())
          .getTiledImplementation(b, mappedOffsets, mappedSizes);
  if (failed(tiled))
    return failure();
  if (tiled->tiledOps.size() != 1 ||
      tiled->tiledValues.size() <= resultNumber) {
    return op->emitOpError("failed to generate tiled implementation");
  }
  TilingResult result;
  result.tiledOps = tiled->tiledOps;
  result.tiledValues.push_back(tiled->tiledValues[resultNumber]);
  result.generatedSlices = tiled->generatedSlices;
  return result;
}

FailureOr<TilingResult> tiling_models::getTiledImplementationFromOperandTiles(
    LinalgOp op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes) {
  SmallVector<OpFoldResult> mappedOffsets, mappedSizes;
  if (failed(getIterationDomainTileFromOperandTiles(
          op, b, operandNumbers, allOffsets, allSizes, mappedOffsets,
          mappedSizes)))
    return failure();
  return getTiledImplementation(op, b, mappedOffsets, mappedSizes);
}

LogicalResult tiling_models::getIterationDomainTileFromOperandTiles(
    LinalgOp op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes,
    SmallVectorImpl<OpFoldResult> &domainOffsets,
    SmallVectorImpl<OpFoldResult> &domainSizes) {
  FailureOr<SmallVector<AffineMap>> maps = getOperandMaps(op, operandNumbers);
  if (failed(maps))
    return failure();
  return getMappedOffsetAndSize(op, b, *maps, allOffsets, allSizes,
                                domainOffsets, domainSizes);
}

LogicalResult tiling_models::getIterationDomainTileFromResultTile(
    LinalgOp op, OpBuilder &b, unsigned resultNumber,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
    SmallVectorImpl<OpFoldResult> &domainOffsets,
    SmallVectorImpl<OpFoldResult> &domainSizes) {
  if (resultNumber >= op->getNumResults())
    return failure();
  AffineMap map = op.getIndexingMapMatchingResult(op->getResult(resultNumber));
  if (!map.isProjectedPermutation()) {
    return op->emitOpError(
        "unhandled tiled implementation generation when "
        "result is not accessed using a permuted projection");
  }
  SmallVector<SmallVector<OpFoldResult>> offs = {
      SmallVector<OpFoldResult>(offsets.begin(), offsets.end())};
  SmallVector<SmallVector<OpFoldResult>> szs = {
      SmallVector<OpFoldResult>(sizes.begin(), sizes.end())};
  return getMappedOffsetAndSize(op, b, {map}, offs, szs, domainOffsets,
                                domainSizes);
}

LogicalResult tiling_models::generateScalarImplementation(LinalgOp op,
                                                          OpBuilder &b,
                                                          Location,
                                                          ValueRange ivs) {
  if (!op.hasPureBufferSemantics())
    return op->emitOpError("expected operation to have buffer semantics");
  if (ivs.size() != op.getNumLoops())
    return failure();

  Location loc = op.getLoc();
  SmallVector<Value> argValues;
  argValues.reserve(op->getNumOperands());
  // Read once: a named op builds its maps on every query.
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (OpOperand &operand : op->getOpOperands()) {
    if (!op.payloadUsesValueFromOperand(&operand)) {
      argValues.push_back(Value());
      continue;
    }
    Type type = operand.get().getType();
    if (!isa<BaseMemRefType, TensorType>(type)) {
      argValues.push_back(operand.get());
      continue;
    }
    SmallVector<Value> indices =
        getIndicesForAccess(b, loc, maps[operand.getOperandNumber()], ivs);
    argValues.push_back(
        b.create<memref::LoadOp>(loc, operand.get(), indices)->getResult(0));
  }
  return inlinePayload(b, op, ivs, argValues);
}

bool tiling_models::isOpFusableWithProducerSlices(
    LinalgOp op, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes) {
  // The mapping can only fail while the tiles are collected, before the
  // iteration domain is built, so the answer needs no new IR.
  FailureOr<SmallVector<AffineMap>> maps = getOperandMaps(op, operandNumbers);
  return succeeded(maps) &&
         succeeded(collectLoopTiles(*maps, allOffsets, allSizes));
}
