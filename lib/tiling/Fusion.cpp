//===- Fusion.cpp - Fusion of structured producers into tensor slices -----===//
//
// A consumer that reads a tile of a producer's result through
// tensor.extract_slice gets a copy of the producer, created right before
// it, that computes only that tile. The tile follows the slice of the
// producer's result: each init-map dimension of the result is a producer
// loop, which takes the slice's offset and extent there; loops the slice
// does not constrain are computed whole. Strided slices recompute the
// contiguous span they touch and take every stride-th element of it;
// further slices on top of that slice are applied again to the new tile.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/ProducerFusion.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/IRMapping.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The tensor.extract_slice ops leading from `producerResult` to `value`,
/// the one reading the producer's result first; empty when `value` does not
/// read `producerResult` through slices only.
SmallVector<tensor::ExtractSliceOp> getSliceChain(Value value,
                                                  OpResult producerResult) {
  SmallVector<tensor::ExtractSliceOp> chain;
  while (auto slice = value.getDefiningOp<tensor::ExtractSliceOp>()) {
    chain.push_back(slice);
    value = slice.getSource();
    if (value == producerResult) {
      std::reverse(chain.begin(), chain.end());
      return chain;
    }
  }
  return {};
}

/// The range of one producer loop in the fused tile.
struct LoopTile {
  OpFoldResult offset;
  OpFoldResult size;
  OpFoldResult stride;
};

/// For each loop of `producer`, the range that `slice` (of the result tied
/// to `init`) constrains it to, or nullopt for a loop the slice does not
/// reach. Fails when a result of the init's map is not a plain loop, or
/// names a loop twice (the slice would then fix one loop to two ranges).
FailureOr<SmallVector<std::optional<LoopTile>>>
computeLoopTiles(LinalgOp producer, OpOperand *init,
                 tensor::ExtractSliceOp slice) {
  AffineMap map = producer.getMatchingIndexingMap(init);
  SmallVector<OpFoldResult> offsets = slice.getMixedOffsets();
  SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
  SmallVector<OpFoldResult> strides = slice.getMixedStrides();
  if (map.getNumResults() != offsets.size())
    return failure();
  SmallVector<std::optional<LoopTile>> tiles(producer.getNumLoops());
  for (auto [position, expr] : wexo::enumerate(map.getResults())) {
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim || dim.getPosition() >= tiles.size() || tiles[dim.getPosition()])
      return failure();
    tiles[dim.getPosition()] =
        LoopTile{offsets[position], sizes[position], strides[position]};
  }
  return tiles;
}

/// For each loop, the operand value and dimension giving its extent: the
/// first operand, in operand order, whose map has the plain loop as a
/// result. Loops without one get nullopt.
SmallVector<std::optional<std::pair<Value, int64_t>>>
findLoopExtents(LinalgOp producer) {
  SmallVector<std::optional<std::pair<Value, int64_t>>> extents(
      producer.getNumLoops());
  for (OpOperand &operand : producer->getOpOperands()) {
    AffineMap map = producer.getMatchingIndexingMap(&operand);
    for (auto [position, expr] : wexo::enumerate(map.getResults())) {
      auto dim = dyn_cast<AffineDimExpr>(expr);
      if (dim && dim.getPosition() < extents.size() &&
          !extents[dim.getPosition()])
        extents[dim.getPosition()] = {operand.get(),
                                      static_cast<int64_t>(position)};
    }
  }
  return extents;
}

/// `tile` (the fused result, of the unsliced rank) made into the value of
/// `slice`'s type that the slice would have read from the producer.
Value matchSliceType(OpBuilder &b, Location loc, Value tile,
                     tensor::ExtractSliceOp slice) {
  RankedTensorType sliceType = slice.getResultType();
  auto tileType = cast<RankedTensorType>(tile.getType());
  if (!slice.hasUnitStride()) {
    // The tile spans the strided slice contiguously; pick its elements.
    SmallVector<OpFoldResult> zeros(tileType.getRank(), b.getIndexAttr(0));
    return b.create<tensor::ExtractSliceOp>(loc, sliceType, tile, zeros,
                                            slice.getMixedSizes(),
                                            slice.getMixedStrides());
  }
  if (tileType.getRank() != sliceType.getRank()) {
    wexo::SmallBitVector dropped = slice.getDroppedDims();
    bool staticUnits = true;
    for (int64_t dim = 0, e = tileType.getRank(); dim < e; ++dim)
      if (dropped.test(dim) && tileType.getDimSize(dim) != 1)
        staticUnits = false;
    if (staticUnits) {
      tile = tensor::dropGivenUnitDims(b, loc, tile, dropped);
    } else {
      SmallVector<OpFoldResult> zeros(tileType.getRank(), b.getIndexAttr(0));
      SmallVector<OpFoldResult> ones(tileType.getRank(), b.getIndexAttr(1));
      return b.create<tensor::ExtractSliceOp>(loc, sliceType, tile, zeros,
                                              slice.getMixedSizes(), ones);
    }
  }
  if (tile.getType() != sliceType)
    tile = b.create<tensor::CastOp>(loc, sliceType, tile);
  return tile;
}

} // namespace

FailureOr<ProducerFusionResult>
norv::linalg::fuseProducerOfTensor(OpBuilder &b, OpResult producerOpResult,
                                   OpOperand &consumerOpOperand) {
  auto producer = dyn_cast<LinalgOp>(producerOpResult.getOwner());
  auto consumer = dyn_cast<LinalgOp>(consumerOpOperand.getOwner());
  if (!producer || !consumer)
    return failure();
  Value operandValue = consumerOpOperand.get();
  if (!operandValue.getDefiningOp<tensor::ExtractSliceOp>())
    return failure();
  if (operandValue.getParentBlock() == producerOpResult.getParentBlock())
    return failure();
  SmallVector<tensor::ExtractSliceOp> chain =
      getSliceChain(operandValue, producerOpResult);
  if (chain.empty())
    return failure();
  tensor::ExtractSliceOp slice = chain.front();

  OpOperand *init = producer.getTiedOpOperand(producerOpResult);
  if (!init)
    return failure();
  FailureOr<SmallVector<std::optional<LoopTile>>> loopTiles =
      computeLoopTiles(producer, init, slice);
  if (failed(loopTiles))
    return failure();
  SmallVector<std::optional<std::pair<Value, int64_t>>> extents =
      findLoopExtents(producer);
  for (auto [tile, extent] : wexo::zip(*loopTiles, extents))
    if (!tile && !extent)
      return failure();

  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPoint(consumer.getOperation());
  Location loc = producer->getLoc();
  AffineExpr s0, s1;
  bindSymbols(b.getContext(), s0, s1);

  // A loop the slice constrains runs over the span the slice touches
  // ((size - 1) * stride + 1 elements from its offset); the others run whole.
  SmallVector<OpFoldResult> tileOffsets, tileSizes, sizeBounds;
  for (auto [tile, extent] : wexo::zip(*loopTiles, extents)) {
    OpFoldResult bound =
        extent ? createFoldedDimOp(b, loc, extent->first, extent->second)
               : tile->size;
    sizeBounds.push_back(bound);
    if (!tile) {
      tileOffsets.push_back(b.getIndexAttr(0));
      tileSizes.push_back(b.getIndexAttr(0));
      continue;
    }
    tileOffsets.push_back(tile->offset);
    if (isOneInteger(tile->stride))
      tileSizes.push_back(tile->size);
    else
      tileSizes.push_back(affine::makeComposedFoldedAffineApply(
          b, loc, (s0 - 1) * s1 + 1, {tile->size, tile->stride}));
  }

  SmallVector<Value> operands(producer->getOperands().begin(),
                              producer->getOperands().end());
  SmallVector<Value> tiledOperands =
      makeTiledShapes(b, loc, producer, operands, tileOffsets, tileSizes,
                      sizeBounds, /*omitPartialTileCheck=*/false);
  SmallVector<Type> resultTypes = getTensorOutputTypes(producer, tiledOperands);
  auto fusedProducer = cast<LinalgOp>(
      norv::clone(b, producer.getOperation(), resultTypes, tiledOperands));
  offsetIndices(b, fusedProducer, tileOffsets);

  Value fused = fusedProducer->getResult(producerOpResult.getResultNumber());
  fused = matchSliceType(b, loc, fused, slice);
  // Slices taken of the producer's slice read the new tile the same way.
  for (tensor::ExtractSliceOp outer : wexo::drop_begin(chain)) {
    IRMapping mapping;
    mapping.map(outer.getSource(), fused);
    fused = b.clone(*outer.getOperation(), mapping)->getResult(0);
  }
  if (fused.getType() != operandValue.getType())
    fused = b.create<tensor::CastOp>(loc, operandValue.getType(), fused);
  consumerOpOperand.set(fused);
  return ProducerFusionResult{producer, fusedProducer};
}

FailureOr<ProducerFusionResult>
norv::linalg::fuseProducerOfTensor(OpBuilder &b, OpOperand &consumerOpOperand) {
  Value value = consumerOpOperand.get();
  if (!isa<RankedTensorType>(value.getType()))
    return failure();
  while (true) {
    auto result = dyn_cast<OpResult>(value);
    if (!result)
      return failure();
    if (isa<LinalgOp>(result.getOwner()))
      return fuseProducerOfTensor(b, result, consumerOpOperand);
    auto slice = dyn_cast<tensor::ExtractSliceOp>(result.getOwner());
    if (!slice)
      return failure();
    value = slice.getSource();
  }
}
