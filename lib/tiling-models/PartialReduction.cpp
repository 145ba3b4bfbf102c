//===- PartialReduction.cpp - Partial-reduction model of structured ops ---===//
//
// Tiling the reduction loops of a structured op on tensors into partial
// results: tensors of partial results filled with the neutral element of
// each reduction, a tiled op that accumulates one tile into slices of them,
// the position of a tile in them, and the `linalg.reduce` ops that fold the
// partial results into the op's own inits.
//
// The partial result of init k is indexed by the init's own map followed by
// one result per reduction dimension (in the order of the dimension set).
// Under the expanded-accumulator strategy it keeps one slot per element of
// a reduction tile; under any other strategy one slot per value of the
// split-reduction induction variables, the slice of a tile being
// rank-reduced along the reduction dimensions.
//
//===----------------------------------------------------------------------===//
#include "TilingModels.h"

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The slice of one partial tensor that one tile accumulates into.
struct PartialInitSlice {
  SmallVector<int64_t> staticShape;
  SmallVector<OpFoldResult> offsets;
  SmallVector<OpFoldResult> sizes;
  SmallVector<OpFoldResult> strides;
};

bool isExpanded(ReductionTilingStrategy strategy) {
  return strategy == ReductionTilingStrategy::ExpandedAccumulator;
}

/// Each init's matching map with one result appended per reduction
/// dimension, in set order.
SmallVector<AffineMap>
getPartialResultAffineMaps(LinalgOp op,
                           const SetVector<unsigned> &reductionDims) {
  SmallVector<AffineMap> maps;
  SmallVector<AffineMap> opMaps = op.getIndexingMapsArray();
  for (OpOperand &init : op.getDpsInitsMutable()) {
    AffineMap map = opMaps[init.getOperandNumber()];
    for (unsigned dim : reductionDims)
      map = map.insertResult(getAffineDimExpr(dim, op->getContext()),
                             map.getNumResults());
    maps.push_back(map);
  }
  return maps;
}

/// True when every result of every partial map is a constant or a loop
/// dimension below `numSizes`: the only shapes the model handles.
bool hasSupportedPartialMaps(ArrayRef<AffineMap> maps, size_t numSizes) {
  for (AffineMap map : maps)
    for (AffineExpr expr : map.getResults()) {
      if (isa<AffineConstantExpr>(expr))
        continue;
      auto dim = dyn_cast<AffineDimExpr>(expr);
      if (!dim || dim.getPosition() >= numSizes)
        return false;
    }
  return true;
}

/// The one combining op of the reduction into init `initIndex`, or null
/// when the body does not reduce through exactly one op.
Operation *getSingleCombiner(LinalgOp op, unsigned initIndex) {
  SmallVector<Operation *, 4> combiners;
  if (!matchReduction(op.getRegionOutputArgs(), initIndex, combiners) ||
      combiners.size() != 1)
    return nullptr;
  return combiners.front();
}

/// The slice of partial tensor `partialMap` for the tile (offsets, sizes);
/// `initSizes` are the sizes of the op's own init. Fails when a reduction
/// dimension has no split-reduction induction variable (other strategies)
/// or a map result is neither a constant nor a loop of the tile.
FailureOr<PartialInitSlice>
getInitSliceInfo(NorvContext *ctx, ReductionTilingStrategy strategy,
                 ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                 const SetVector<unsigned> &reductionDims,
                 ArrayRef<OpFoldResult> splitReductionIvs, AffineMap partialMap,
                 ArrayRef<OpFoldResult> initSizes) {
  Builder attrs(ctx);
  OpFoldResult zero = attrs.getIndexAttr(0);
  OpFoldResult one = attrs.getIndexAttr(1);
  PartialInitSlice slice;
  SmallVector<OpFoldResult> shapeSizes;
  for (auto [j, expr] : wexo::enumerate(partialMap.getResults())) {
    slice.strides.push_back(one);
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim) {
      if (!isa<AffineConstantExpr>(expr) || j >= initSizes.size())
        return failure();
      slice.offsets.push_back(zero);
      slice.sizes.push_back(initSizes[j]);
      shapeSizes.push_back(initSizes[j]);
      continue;
    }
    unsigned d = dim.getPosition();
    if (d >= offsets.size() || d >= sizes.size())
      return failure();
    if (!reductionDims.contains(d)) {
      slice.offsets.push_back(offsets[d]);
      slice.sizes.push_back(sizes[d]);
      shapeSizes.push_back(sizes[d]);
      continue;
    }
    if (isExpanded(strategy)) {
      slice.offsets.push_back(zero);
      slice.sizes.push_back(sizes[d]);
      shapeSizes.push_back(sizes[d]);
      continue;
    }
    // One slot per split-reduction step: the slice drops this dimension.
    auto position = static_cast<size_t>(
        std::find(reductionDims.begin(), reductionDims.end(), d) -
        reductionDims.begin());
    if (position >= splitReductionIvs.size())
      return failure();
    slice.offsets.push_back(splitReductionIvs[position]);
    slice.sizes.push_back(one);
  }
  for (OpFoldResult size : shapeSizes) {
    std::optional<int64_t> constant = getConstantIntValue(size);
    slice.staticShape.push_back(constant ? *constant : ShapedType::kDynamic);
  }
  return slice;
}

/// The inputs of `op` on the tile (offsets, sizes): a slice of every shaped
/// input that some loop of the tile indexes, the input itself otherwise
/// (scalars, inputs indexed only by constants). The inits are not touched.
SmallVector<Value> tileInputs(LinalgOp op, OpBuilder &b, Location loc,
                              ArrayRef<OpFoldResult> offsets,
                              ArrayRef<OpFoldResult> sizes) {
  SmallVector<OpFoldResult> lastIndices =
      tiling_models::getLastTileIndices(b, loc, sizes);
  SmallVector<Value> tiled;
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (OpOperand *input : op.getDpsInputOperands()) {
    Value value = input->get();
    AffineMap map = maps[input->getOperandNumber()];
    bool indexedByTile = false;
    for (AffineExpr expr : map.getResults())
      for (unsigned d = 0; d < sizes.size(); ++d)
        indexedByTile |= expr.isFunctionOfDim(d) && !isZeroInteger(sizes[d]);
    if (!isa<RankedTensorType, MemRefType>(value.getType()) || !indexedByTile) {
      tiled.push_back(value);
      continue;
    }
    Operation *slice =
        makeTiledShape(b, loc, value, sizes, map, offsets, /*ubs=*/{},
                       lastIndices, /*omitPartialTileCheck=*/true);
    tiled.push_back(slice->getResult(0));
  }
  return tiled;
}

} // namespace

FailureOr<SmallVector<Value>>
tiling_models::generateInitialTensorForPartialReduction(
    LinalgOp op, OpBuilder &b, Location loc, ArrayRef<OpFoldResult> sizes,
    const SetVector<unsigned> &reductionDims) {
  OpBuilder::InsertionGuard guard(b);
  if (op.hasPureBufferSemantics()) {
    return op->emitOpError("expected operation to have tensor semantics");
  }
  SmallVector<AffineMap> partialMaps =
      getPartialResultAffineMaps(op, reductionDims);
  // Init maps with results that are neither loops nor constants are
  // outside what the partial results can index; refuse them up front.
  if (!hasSupportedPartialMaps(partialMaps, sizes.size()))
    return failure();

  SmallVector<Value> partialTensors;
  for (unsigned i = 0, e = op->getNumResults(); i < e; ++i) {
    Operation *combiner = getSingleCombiner(op, i);
    if (!combiner) {
      return op->emitOpError("Failed to anaysis the reduction operation.");
    }
    std::optional<TypedAttr> identity = arith::getNeutralElement(combiner);
    if (!identity || !*identity) {
      return op->emitOpError(
          "Failed to get an identity value for the reduction operation.");
    }

    Value init = op.getDpsInitOperand(i)->get();
    SmallVector<OpFoldResult> initSizes = tensor::getMixedSizes(b, loc, init);
    SmallVector<OpFoldResult> shape;
    for (auto [j, expr] : wexo::enumerate(partialMaps[i].getResults())) {
      if (auto dim = dyn_cast<AffineDimExpr>(expr))
        shape.push_back(sizes[dim.getPosition()]);
      else
        shape.push_back(initSizes[j]);
    }
    Type elementType = getElementTypeOrSelf(op->getResult(i).getType());
    Value empty = b.create<tensor::EmptyOp>(loc, shape, elementType);
    Value neutral = b.create<arith::ConstantOp>(loc, *identity);
    Operation *fill = b.create<FillOp>(loc, neutral, empty);
    partialTensors.push_back(fill->getResult(0));
  }
  return partialTensors;
}

FailureOr<TilingResult> tiling_models::tileToPartialReduction(
    LinalgOp op, OpBuilder &b, Location loc, ReductionTilingStrategy strategy,
    ValueRange init, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &reductionDims,
    ArrayRef<OpFoldResult> splitReductionIvs) {
  if (hasNegativeConstant(offsets) || hasNegativeConstant(sizes))
    return failure();
  OpBuilder::InsertionGuard guard(b);
  int64_t numInputs = op.getNumDpsInputs();
  int64_t numInits = op.getNumDpsInits();
  if (static_cast<int64_t>(init.size()) != numInits)
    return failure();

  SmallVector<AffineMap> partialMaps =
      getPartialResultAffineMaps(op, reductionDims);
  SmallVector<AffineMap> newInitMaps;
  if (isExpanded(strategy)) {
    newInitMaps = partialMaps;
  } else {
    for (OpOperand &initOperand : op.getDpsInitsMutable())
      newInitMaps.push_back(op.getMatchingIndexingMap(&initOperand));
  }

  // Check that every init slice can be addressed before creating anything:
  // the slice computation only copies the init extents, so placeholders of
  // the init's rank stand in for them and no `tensor.dim` is made yet.
  for (int64_t k = 0; k < numInits; ++k) {
    Value opInit = op.getDpsInit(k);
    auto initType = dyn_cast<RankedTensorType>(opInit.getType());
    if (!initType || !isa<RankedTensorType>(init[k].getType()))
      return failure();
    SmallVector<OpFoldResult> placeholders(
        static_cast<size_t>(initType.getRank()), b.getIndexAttr(0));
    if (failed(getInitSliceInfo(b.getContext(), strategy, offsets, sizes,
                                reductionDims, splitReductionIvs,
                                partialMaps[k], placeholders)))
      return failure();
  }

  SmallVector<Value> inputs = op.getDpsInputs();
  SmallVector<Value> tiledInputs = tileInputs(op, b, loc, offsets, sizes);

  // Only the slices made for this tile are reported: inputs that pass
  // through unchanged (scalars, untouched operands) are not slices.
  SmallVector<Operation *> generatedSlices =
      getGeneratedSlices(inputs, tiledInputs);

  SmallVector<Value> tiledInits;
  for (int64_t k = 0; k < numInits; ++k) {
    auto partialType = cast<RankedTensorType>(init[k].getType());
    SmallVector<OpFoldResult> initSizes =
        tensor::getMixedSizes(b, loc, op.getDpsInit(k));
    // Cannot fail: the same computation succeeded above.
    PartialInitSlice slice = *getInitSliceInfo(
        b.getContext(), strategy, offsets, sizes, reductionDims,
        splitReductionIvs, partialMaps[k], initSizes);
    auto sliceType =
        RankedTensorType::get(slice.staticShape, partialType.getElementType(),
                              partialType.getEncoding());
    auto extract = b.create<tensor::ExtractSliceOp>(
        loc, sliceType, init[k], slice.offsets, slice.sizes, slice.strides);
    tiledInits.push_back(extract->getResult(0));
    generatedSlices.push_back(extract.getOperation());
  }

  SmallVector<AffineMap> newMaps = op.getIndexingMapsArray();
  for (int64_t k = 0; k < numInits; ++k)
    newMaps[numInputs + k] = newInitMaps[k];
  SmallVector<utils::IteratorType> newIterators = op.getIteratorTypesArray();
  SmallVector<Type> resultTypes;
  for (Value tiledInit : tiledInits)
    resultTypes.push_back(tiledInit.getType());

  Operation *tiledOp = nullptr;
  if (isExpanded(strategy)) {
    // Every tile accumulates elementwise into the same slots, so the
    // reduction loops run as parallel loops of a new generic.
    for (unsigned dim : reductionDims)
      if (dim < newIterators.size())
        newIterators[dim] = utils::IteratorType::parallel;
    auto generic = b.create<GenericOp>(
        loc, TypeRange(resultTypes), ValueRange(tiledInputs),
        ValueRange(tiledInits), newMaps, newIterators);
    b.cloneRegionBefore(op->getRegion(0), generic->getRegion(0),
                        generic->getRegion(0).end());
    tiledOp = generic.getOperation();
  } else {
    SmallVector<Value> operands = tiledInputs;
    operands.append(tiledInits.begin(), tiledInits.end());
    tiledOp = clone(b, op.getOperation(), resultTypes, operands);
  }
  offsetIndices(b, cast<LinalgOp>(tiledOp), offsets);
  return makeTilingResult(tiledOp, std::move(generatedSlices));
}

FailureOr<MergeResult>
tiling_models::mergeReductions(LinalgOp op, OpBuilder &b, Location loc,
                               ValueRange partialReduce,
                               const SetVector<unsigned> &reductionDims) {
  int64_t numInits = op.getNumDpsInits();
  if (static_cast<int64_t>(partialReduce.size()) != numInits)
    return failure();
  // Match every reduction before creating anything: a body that no longer
  // reduces through one combining op cannot be merged.
  SmallVector<Operation *> combiners;
  for (int64_t k = 0; k < numInits; ++k) {
    Operation *combiner = getSingleCombiner(op, static_cast<unsigned>(k));
    if (!combiner)
      return failure();
    combiners.push_back(combiner);
  }

  SmallVector<AffineMap> partialMaps =
      getPartialResultAffineMaps(op, reductionDims);
  MergeResult result;
  for (int64_t k = 0; k < numInits; ++k) {
    SmallVector<int64_t> dimsToReduce;
    for (auto [j, expr] : wexo::enumerate(partialMaps[k].getResults())) {
      auto dim = dyn_cast<AffineDimExpr>(expr);
      if (dim && reductionDims.contains(dim.getPosition()))
        dimsToReduce.push_back(static_cast<int64_t>(j));
    }
    Operation *combiner = combiners[k];
    auto reduce = b.create<ReduceOp>(
        loc, ValueRange{partialReduce[k]}, ValueRange{op.getDpsInit(k)},
        dimsToReduce,
        [&](OpBuilder &nested, Location nestedLoc, ValueRange args) {
          Operation *combined = nested.clone(*combiner);
          combined->setOperand(0, args[0]);
          combined->setOperand(1, args[1]);
          nested.create<YieldOp>(nestedLoc, combined->getResult(0));
        });
    result.mergeOps.push_back(reduce.getOperation());
    result.replacements.push_back(reduce->getResult(0));
  }
  return result;
}

LogicalResult tiling_models::getPartialResultTilePosition(
    LinalgOp op, OpBuilder &b, unsigned resultNumber,
    ReductionTilingStrategy strategy, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &reductionDims,
    ArrayRef<OpFoldResult> splitReductionIvs,
    SmallVector<OpFoldResult> &resultOffsets,
    SmallVector<OpFoldResult> &resultSizes) {
  if (resultNumber >= static_cast<unsigned>(op.getNumDpsInits()))
    return failure();
  SmallVector<OpFoldResult> initSizes =
      tensor::getMixedSizes(b, op.getLoc(), op.getDpsInit(resultNumber));
  SmallVector<AffineMap> partialMaps =
      getPartialResultAffineMaps(op, reductionDims);
  FailureOr<PartialInitSlice> slice =
      getInitSliceInfo(b.getContext(), strategy, offsets, sizes, reductionDims,
                       splitReductionIvs, partialMaps[resultNumber], initSizes);
  if (failed(slice))
    return failure();
  resultOffsets = slice->offsets;
  resultSizes = slice->sizes;
  return success();
}
