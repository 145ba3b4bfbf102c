//===- Transforms.cpp - Packing of structured ops and its transposition ---===//
//
// `pack` data-tiles a structured op: each loop given a packed size is split
// into a tile-counting outer loop and an in-tile inner loop, every operand
// that such a loop indexes is relaid out by a `linalg.pack` with one
// trailing dimension per packed loop, and packed results are brought back
// by `linalg.unpack`. `packTranspose` then permutes the outer dimensions
// and inner tiles of one of those packs, rewriting its consumer's map and
// the unpack of the matching result so that nothing else changes.
//
//===----------------------------------------------------------------------===//
#include "PackedShapes.h"

#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// One packed loop: the loop, its new in-tile loop, its packed size and, per
/// operand (in operand order), the operand dimension that the loop indexes,
/// if any.
struct PackedOperandsDim {
  unsigned loop = 0;
  unsigned innerLoop = 0;
  OpFoldResult tileSize;
  SmallVector<std::optional<int64_t>, 3> operandDimPositions;
};

/// The outcome of the metadata phase of `pack`: the extended maps and
/// iterator types, and one record per packed loop in loop order.
struct PackingPlan {
  SmallVector<AffineMap> indexingMaps;
  SmallVector<utils::IteratorType> iteratorTypes;
  SmallVector<PackedOperandsDim> packedDims;
};

bool isConstantZero(OpFoldResult size) {
  std::optional<int64_t> constant = getConstantIntValue(size);
  return constant && *constant == 0;
}

/// Adds the inner loop `innerLoop` of packed loop `loop` to `map`: one more
/// dimension and, when a result involves `loop`, one more result indexing
/// the tile. Returns the new map and the position of the tiled result.
/// Fails when the first result involving `loop` is a compound expression,
/// and when a later result involves it too: that result would read the
/// tile count where the loop's full value is meant.
FailureOr<std::pair<AffineMap, std::optional<int64_t>>>
extendMapForPackedLoop(AffineMap map, unsigned loop, unsigned innerLoop) {
  NorvContext *context = map.getContext();
  SmallVector<AffineExpr> results(map.getResults().begin(),
                                  map.getResults().end());
  std::optional<int64_t> position;
  for (auto [index, expr] : wexo::enumerate(map.getResults())) {
    if (!expr.isFunctionOfDim(loop))
      continue;
    auto dimExpr = dyn_cast<AffineDimExpr>(expr);
    if (position || !dimExpr || dimExpr.getPosition() != loop)
      return failure();
    position = static_cast<int64_t>(index);
  }
  if (position)
    results.push_back(getAffineDimExpr(innerLoop, context));
  AffineMap extended = AffineMap::get(map.getNumDims() + 1, map.getNumSymbols(),
                                      results, context);
  return std::make_pair(extended, position);
}

/// Computes the packed maps and iterator types without touching the IR.
FailureOr<PackingPlan> planPacking(LinalgOp op,
                                   ArrayRef<OpFoldResult> loopTileSizes) {
  PackingPlan plan;
  plan.indexingMaps = op.getIndexingMapsArray();
  plan.iteratorTypes = op.getIteratorTypesArray();
  unsigned numLoops = op.getNumLoops();
  for (unsigned loop = 0; loop < numLoops; ++loop) {
    if (isConstantZero(loopTileSizes[loop]))
      continue;
    // A negative size has no packed layout.
    if (std::optional<int64_t> size = getConstantIntValue(loopTileSizes[loop]);
        size && *size < 0)
      return failure();
    unsigned innerLoop = static_cast<unsigned>(plan.iteratorTypes.size());
    plan.iteratorTypes.push_back(plan.iteratorTypes[loop]);
    PackedOperandsDim packedDim;
    packedDim.loop = loop;
    packedDim.innerLoop = innerLoop;
    packedDim.tileSize = loopTileSizes[loop];
    for (AffineMap &map : plan.indexingMaps) {
      auto extended = extendMapForPackedLoop(map, loop, innerLoop);
      if (failed(extended))
        return failure();
      map = extended->first;
      packedDim.operandDimPositions.push_back(extended->second);
    }
    plan.packedDims.push_back(std::move(packedDim));
  }
  return plan;
}

/// True when every operand that some packed loop indexes is a ranked
/// tensor, the only kind of value the packs built here can relay out.
bool packedOperandsAreRankedTensors(LinalgOp op, const PackingPlan &plan) {
  for (OpOperand &operand : op.getOperation()->getOpOperands()) {
    unsigned number = operand.getOperandNumber();
    bool isPacked = false;
    for (const PackedOperandsDim &packedDim : plan.packedDims)
      isPacked |= packedDim.operandDimPositions[number].has_value();
    if (isPacked && !isa<RankedTensorType>(operand.get().getType()))
      return false;
  }
  return true;
}

/// True when a packed reduction loop may end in a partial tile: its tile is
/// not a constant, or some operand dim it indexes is dynamic or not a
/// multiple of the tile. The zero padding of that tile then takes part in
/// the reduction.
bool mayPadReductionLoop(LinalgOp op, const PackingPlan &plan) {
  for (const PackedOperandsDim &packedDim : plan.packedDims) {
    if (!isReductionIterator(plan.iteratorTypes[packedDim.loop]))
      continue;
    std::optional<int64_t> tile = getConstantIntValue(packedDim.tileSize);
    if (!tile || *tile <= 0)
      return true;
    for (OpOperand &operand : op.getOperation()->getOpOperands()) {
      std::optional<int64_t> position =
          packedDim.operandDimPositions[operand.getOperandNumber()];
      if (!position)
        continue;
      auto type = dyn_cast<ShapedType>(operand.get().getType());
      if (!type)
        return true;
      int64_t extent = type.getDimSize(static_cast<unsigned>(*position));
      if (ShapedType::isDynamic(extent) || extent % *tile != 0)
        return true;
    }
  }
  return false;
}

/// The padding value of a pack of `source`: none when all tiles are static
/// and divide a fully static source, a zero of the element type otherwise.
std::optional<Value> getPaddingValue(RewriterBase &rewriter, Location loc,
                                     Value source, Value dest,
                                     ArrayRef<int64_t> innerDimsPos,
                                     ArrayRef<OpFoldResult> innerTiles) {
  bool allTilesConstant = true;
  for (OpFoldResult tile : innerTiles)
    allTilesConstant &= getConstantIntValue(tile).has_value();
  auto sourceType = dyn_cast<ShapedType>(source.getType());
  auto destType = cast<ShapedType>(dest.getType());
  if (allTilesConstant && sourceType && sourceType.hasStaticShape() &&
      !PackOp::requirePaddingValue(sourceType.getShape(), innerDimsPos,
                                   destType.getShape(), {}, innerTiles))
    return std::nullopt;
  Type elementType = getElementTypeOrSelf(destType);
  auto zero = cast<TypedAttr>(rewriter.getZeroAttr(elementType));
  return Value(rewriter.create<arith::ConstantOp>(loc, zero).getResult());
}

/// Creates a `linalg.generic` over `operands` (inputs, then the last
/// `numInits` as inits) with one result per tensor init and moves `body`
/// into it.
GenericOp createGenericWithBody(RewriterBase &rewriter, Location loc,
                                ArrayRef<Value> operands, int64_t numInits,
                                ArrayRef<AffineMap> indexingMaps,
                                ArrayRef<utils::IteratorType> iteratorTypes,
                                Region &body) {
  int64_t numInputs = static_cast<int64_t>(operands.size()) - numInits;
  ValueRange allValues(operands);
  ValueRange inputs = allValues.take_front(numInputs);
  ValueRange inits = allValues.drop_front(numInputs);
  SmallVector<Type> resultTypes;
  for (Value init : inits)
    if (isa<TensorType>(init.getType()))
      resultTypes.push_back(init.getType());
  auto genericOp = rewriter.create<GenericOp>(
      loc, TypeRange(resultTypes), inputs, inits, indexingMaps, iteratorTypes);
  Region &newRegion = genericOp.getOperation()->getRegion(0);
  rewriter.inlineRegionBefore(body, newRegion, newRegion.end());
  return genericOp;
}

/// In the packed op a packed loop counts tiles; a `linalg.index` of it that
/// the moved body still reads is rebuilt as tile count x tile size + the
/// index of its in-tile loop, the position the original op meant.
void rebuildPackedIndices(RewriterBase &rewriter, GenericOp packedOp,
                          ArrayRef<PackedOperandsDim> packedDims) {
  SmallVector<IndexOp> indexOps;
  collectLoopIndexOps(*packedOp.getBlock(), indexOps);
  OpBuilder::InsertionGuard guard(rewriter);
  AffineExpr outer, inner, tile;
  bindDims(rewriter.getContext(), outer, inner);
  bindSymbols(rewriter.getContext(), tile);
  for (IndexOp indexOp : indexOps) {
    const PackedOperandsDim *packedDim = nullptr;
    for (const PackedOperandsDim &candidate : packedDims)
      if (candidate.loop == indexOp.getDim())
        packedDim = &candidate;
    if (!packedDim)
      continue;
    Location loc = indexOp.getLoc();
    rewriter.setInsertionPointAfter(indexOp);
    Value innerIndex =
        rewriter.create<IndexOp>(loc, packedDim->innerLoop).getResult();
    OpFoldResult position = affine::makeComposedFoldedAffineApply(
        rewriter, loc, outer * tile + inner,
        {indexOp.getResult(), innerIndex, packedDim->tileSize});
    Value positionValue =
        getValueOrCreateConstantIndexOp(rewriter, loc, position);
    rewriter.replaceAllUsesExcept(indexOp.getResult(), positionValue,
                                  positionValue.getDefiningOp());
  }
}

} // namespace

FailureOr<PackResult> norv::linalg::pack(RewriterBase &rewriter, LinalgOp op,
                                         ArrayRef<OpFoldResult> loopTileSizes) {
  Operation *operation = op.getOperation();
  if (loopTileSizes.size() != op.getNumLoops())
    return rewriter.notifyMatchFailure(operation,
                                       "incorrect number of pack sizes");
  FailureOr<PackingPlan> plan = planPacking(op, loopTileSizes);
  if (failed(plan) || !packedOperandsAreRankedTensors(op, *plan))
    return failure();
  // Zero padding is neutral only in a sum of products: a partial reduction
  // tile of any other body (a max, a sum of exponentials, a body reading
  // its indices) would fold the padding into the result.
  if (mayPadReductionLoop(op, *plan) && !isaContractionOpInterface(op))
    return failure();

  // The packed dims and tiles of operand `number`.
  auto getOperandTiles = [&](unsigned number,
                             SmallVectorImpl<int64_t> &innerDimsPos,
                             SmallVectorImpl<OpFoldResult> &innerTiles) {
    for (const PackedOperandsDim &packedDim : plan->packedDims) {
      if (std::optional<int64_t> position =
              packedDim.operandDimPositions[number]) {
        innerDimsPos.push_back(*position);
        innerTiles.push_back(packedDim.tileSize);
      }
    }
  };
  for (OpOperand &operand : operation->getOpOperands()) {
    SmallVector<int64_t> innerDimsPos;
    SmallVector<OpFoldResult> innerTiles;
    getOperandTiles(operand.getOperandNumber(), innerDimsPos, innerTiles);
    SmallVector<std::optional<int64_t>> tiles;
    for (OpFoldResult tile : innerTiles)
      tiles.push_back(getConstantIntValue(tile));
    if (!packedShapeFits(operand.get().getType(), innerDimsPos, tiles))
      return rewriter.notifyMatchFailure(
          operation, "packed operand has more elements than fit in 64 bits");
  }

  // Pack the operands, inputs first, then inits (the operand order).
  Location loc = operation->getLoc();
  PackResult result;
  SmallVector<Value> operandValues;
  SmallVector<std::optional<PackOp>> operandPackOps;
  for (OpOperand &operand : operation->getOpOperands()) {
    unsigned number = operand.getOperandNumber();
    SmallVector<int64_t> innerDimsPos;
    SmallVector<OpFoldResult> innerTiles;
    getOperandTiles(number, innerDimsPos, innerTiles);
    Value source = operand.get();
    if (innerDimsPos.empty()) {
      operandValues.push_back(source);
      operandPackOps.push_back(std::nullopt);
      continue;
    }
    Value dest = PackOp::createDestinationTensor(rewriter, loc, source,
                                                 innerTiles, innerDimsPos, {});
    std::optional<Value> paddingValue =
        getPaddingValue(rewriter, loc, source, dest, innerDimsPos, innerTiles);
    auto packOp = rewriter.create<PackOp>(loc, source, dest, innerDimsPos,
                                          innerTiles, paddingValue);
    result.operandPacks.push_back(packOp);
    operandValues.push_back(packOp.getResult());
    operandPackOps.push_back(packOp);
  }

  int64_t numInputs = op.getNumDpsInputs();
  GenericOp packedOp = createGenericWithBody(
      rewriter, loc, operandValues, op.getNumDpsInits(), plan->indexingMaps,
      plan->iteratorTypes, operation->getRegion(0));
  rebuildPackedIndices(rewriter, packedOp, plan->packedDims);

  // Unpack every result whose init was packed, into the original init.
  SmallVector<Value> replacements;
  for (OpResult packedResult : packedOp.getOperation()->getResults()) {
    unsigned initNumber =
        static_cast<unsigned>(numInputs) + packedResult.getResultNumber();
    std::optional<PackOp> initPack = operandPackOps[initNumber];
    if (!initPack) {
      replacements.push_back(packedResult);
      continue;
    }
    auto unpackOp = rewriter.create<UnPackOp>(
        loc, packedResult, initPack->getSource(), initPack->getInnerDimsPos(),
        ArrayRef<OpFoldResult>(initPack->getMixedTiles()));
    result.resultUnpacks.push_back(unpackOp);
    replacements.push_back(unpackOp.getResult());
  }

  rewriter.replaceOp(operation, replacements);
  result.packedOp = LinalgOp(packedOp.getOperation());
  return result;
}

FailureOr<TransposedPackResult>
norv::linalg::packTranspose(RewriterBase &rewriter, PackOp packOp,
                            LinalgOp linalgOp, UnPackOp unPackOrNull,
                            ArrayRef<int64_t> outerDimsPermutation,
                            ArrayRef<int64_t> innerTilesPermutation) {
  Operation *consumer = linalgOp.getOperation();
  Value packed = packOp.getResult();
  if (packOp.hasPureBufferSemantics() || !packed || !packed.hasOneUse())
    return rewriter.notifyMatchFailure(consumer, "expect single pack use");
  OpOperand &packUse = *packed.getUses().begin();
  if (packUse.getOwner() != consumer)
    return rewriter.notifyMatchFailure(
        consumer, "not a single use by the LinalgOp target");
  if (unPackOrNull &&
      (!linalgOp.isDpsInit(&packUse) ||
       unPackOrNull.getSource() != linalgOp.getTiedOpResult(&packUse)))
    return rewriter.notifyMatchFailure(consumer,
                                       "not produced by the LinalgOp target");
  // A transposed init gives a transposed result: its users can only be
  // served through the unpack that undoes the transposition.
  if (!unPackOrNull && linalgOp.isDpsInit(&packUse)) {
    OpResult tied = linalgOp.getTiedOpResult(&packUse);
    if (tied && !tied.use_empty())
      return failure();
  }

  // The permutation of the packed dims: the outer dims first, then the
  // inner tiles after them.
  int64_t sourceRank = packOp.getSourceRank();
  int64_t numTiles = static_cast<int64_t>(packOp.getInnerDimsPos().size());
  SmallVector<int64_t> permutation;
  if (outerDimsPermutation.empty())
    for (int64_t dim = 0; dim < sourceRank; ++dim)
      permutation.push_back(dim);
  else
    permutation.append(outerDimsPermutation.begin(),
                       outerDimsPermutation.end());
  if (innerTilesPermutation.empty())
    for (int64_t tile = 0; tile < numTiles; ++tile)
      permutation.push_back(sourceRank + tile);
  else
    for (int64_t tile : innerTilesPermutation) {
      // Out-of-range entries are no permutation; kept out of the sum.
      if (tile < 0 || tile >= numTiles)
        return rewriter.notifyMatchFailure(consumer, "invalid permutation");
      permutation.push_back(sourceRank + tile);
    }
  // Lists of the wrong length could still combine into a permutation, but
  // the transposed clones need one entry per outer dim and per tile.
  bool lengthsMatch =
      (outerDimsPermutation.empty() ||
       static_cast<int64_t>(outerDimsPermutation.size()) == sourceRank) &&
      (innerTilesPermutation.empty() ||
       static_cast<int64_t>(innerTilesPermutation.size()) == numTiles);
  if (!lengthsMatch || !isPermutationVector(permutation))
    return rewriter.notifyMatchFailure(consumer, "invalid permutation");

  Location loc = consumer->getLoc();
  rewriter.setInsertionPoint(packOp.getOperation());
  PackOp transposedPack = packOp.createTransposedClone(
      rewriter, loc, innerTilesPermutation, outerDimsPermutation);

  // The consumer reads the operand through the permuted layout: result j of
  // the new map is result permutation[j] of the old one.
  rewriter.setInsertionPoint(consumer);
  unsigned packedOperandNumber = packUse.getOperandNumber();
  SmallVector<AffineMap> indexingMaps = linalgOp.getIndexingMapsArray();
  AffineMap permutationMap =
      AffineMap::getPermutationMap(permutation, rewriter.getContext());
  indexingMaps[packedOperandNumber] =
      permutationMap.compose(indexingMaps[packedOperandNumber]);
  SmallVector<Value> operands(consumer->getOperands().begin(),
                              consumer->getOperands().end());
  operands[packedOperandNumber] = transposedPack.getResult();
  GenericOp transposedOp = createGenericWithBody(
      rewriter, loc, operands, linalgOp.getNumDpsInits(), indexingMaps,
      linalgOp.getIteratorTypesArray(), consumer->getRegion(0));
  rewriter.replaceOp(consumer, transposedOp.getOperation()->getResults());

  UnPackOp transposedUnPack;
  if (unPackOrNull) {
    rewriter.setInsertionPoint(unPackOrNull.getOperation());
    OpResult transposedResult =
        LinalgOp(transposedOp.getOperation())
            .getTiedOpResult(&transposedOp.getOperation()->getOpOperand(
                packedOperandNumber));
    transposedUnPack = unPackOrNull.createTransposedClone(
        rewriter, loc, transposedResult, innerTilesPermutation,
        outerDimsPermutation);
    rewriter.replaceOp(unPackOrNull.getOperation(),
                       transposedUnPack.getOperation()->getResults());
  }

  if (packOp.hasPureTensorSemantics())
    rewriter.replaceOp(packOp.getOperation(),
                       transposedPack.getOperation()->getResults());
  else
    rewriter.eraseOp(packOp.getOperation());

  return TransposedPackResult{
      transposedPack, LinalgOp(transposedOp.getOperation()), transposedUnPack};
}
