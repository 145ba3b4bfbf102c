//===- ReductionTiling.cpp - Reduction tiling into scf.forall -------------===//
//
// Spreads the single reduction loop of a structured op over the threads of
// an scf.forall: each thread reduces its share of the reduction loop into
// its own slot of a partial-result tensor (filled with the reduction's
// neutral value), and after the loop the slots are merged into the op's
// init. Other loops may be spread over threads as well. Optionally each
// thread's share is tiled further by one sequential scf.for distributed over
// the threads. The op is driven through its tiling and partial-reduction
// models.
//
//===----------------------------------------------------------------------===//
#include "TilingImpl.h"

#include <norv/Dialect/Affine/LoopUtils.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>

#include <wexo/SetVector.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The share of one thread: an offset and a size per loop of the domain.
struct ThreadTile {
  SmallVector<OpFoldResult> offsets;
  SmallVector<OpFoldResult> sizes;
};

/// True when thread count `loop` exists and is not the constant 0.
bool isThreaded(ArrayRef<OpFoldResult> numThreads, unsigned loop) {
  return loop < numThreads.size() && !isZeroInteger(numThreads[loop]);
}

/// The tile of each thread along every loop of `domain`: loops with threads
/// are cut into ceildiv(size, threads) pieces at offset + id * piece (the
/// last pieces clamped to the range end, and to 0 when they start past it);
/// other loops are taken whole.
ThreadTile computeThreadTile(OpBuilder &b, Location loc, ArrayRef<Range> domain,
                             ArrayRef<OpFoldResult> numThreads,
                             ValueRange threadIds) {
  NorvContext *ctx = b.getContext();
  AffineExpr d0, d1, d2, d3, s0;
  bindDims(ctx, d0, d1, d2, d3);
  bindSymbols(ctx, s0);
  ThreadTile tile;
  unsigned threadIndex = 0;
  for (auto [loop, range] : wexo::enumerate(domain)) {
    if (!isThreaded(numThreads, static_cast<unsigned>(loop))) {
      tile.offsets.push_back(range.offset);
      tile.sizes.push_back(range.size);
      continue;
    }
    OpFoldResult count = numThreads[loop];
    Value id = threadIds[threadIndex++];
    OpFoldResult size = affine::makeComposedFoldedAffineApply(
        b, loc, d0.ceilDiv(d1), {range.size, count});
    OpFoldResult offset = affine::makeComposedFoldedAffineApply(
        b, loc, d0 + d1 * s0, {range.offset, id, size});

    // The last threads may get less than a full piece: count * piece can
    // exceed the size, in which case each piece is clamped to the range end.
    std::optional<int64_t> constCount = getConstantIntValue(count);
    std::optional<int64_t> constSize = getConstantIntValue(size);
    std::optional<int64_t> constRange = getConstantIntValue(range.size);
    bool exact = constCount && constSize && constRange &&
                 *constCount * *constSize - *constRange == 0;
    if (!exact) {
      AffineMap minMap = AffineMap::get(4, 0, {d0 + d1 - d2, d3}, ctx);
      size = affine::makeComposedFoldedAffineMin(
          b, loc, minMap, {range.offset, range.size, offset, size});
    }
    constSize = getConstantIntValue(size);
    bool nonNegative = constCount && constSize && constRange &&
                       (*constCount - 1) * *constSize < *constRange;
    if (!nonNegative) {
      AffineMap maxMap =
          AffineMap::get(1, 0, {getAffineConstantExpr(0, ctx), d0}, ctx);
      size = affine::makeComposedFoldedAffineMax(b, loc, maxMap, {size});
    }
    tile.offsets.push_back(offset);
    tile.sizes.push_back(size);
  }
  return tile;
}

/// The slot of a thread in the partial tensor `partial` (laid out as the
/// op's init with the reduction dimension appended): offset 0 and the full
/// extent along the init's dimensions, and the single slot `slot` along the
/// (dropped) reduction dimension.
tensor::ExtractSliceOp extractSlot(OpBuilder &b, Location loc, Value partial,
                                   Value slot) {
  SmallVector<OpFoldResult> extents = tensor::getMixedSizes(b, loc, partial);
  size_t rank = extents.size();
  SmallVector<OpFoldResult> offsets(rank, b.getIndexAttr(0));
  SmallVector<OpFoldResult> sizes = extents;
  SmallVector<OpFoldResult> strides(rank, b.getIndexAttr(1));
  offsets[rank - 1] = slot;
  sizes[rank - 1] = b.getIndexAttr(1);

  auto partialType = cast<RankedTensorType>(partial.getType());
  SmallVector<int64_t> shape(partialType.getShape().begin(),
                             partialType.getShape().end() - 1);
  auto sliceType = RankedTensorType::get(shape, partialType.getElementType(),
                                         partialType.getEncoding());
  return b.create<tensor::ExtractSliceOp>(loc, sliceType, partial, offsets,
                                          sizes, strides);
}

} // namespace

FailureOr<ForallReductionTilingResult> norv::linalg::tileReductionUsingForall(
    RewriterBase &b, PartialReductionOpInterface op,
    ArrayRef<OpFoldResult> numThreads, ArrayRef<OpFoldResult> tileSizes,
    std::optional<ArrayAttr> mapping) {
  Location loc = op->getLoc();
  OpBuilder::InsertionGuard guard(b);

  // Preconditions.
  auto isNegative = [](OpFoldResult value) {
    std::optional<int64_t> constant = getConstantIntValue(value);
    return constant && *constant < 0;
  };
  if (wexo::any_of(numThreads, isNegative) ||
      wexo::any_of(tileSizes, isNegative))
    return b.notifyMatchFailure(
        op, "expected non-negative thread counts and tile sizes");
  if (!isa<DestinationStyleOpInterface>(op.getOperation()))
    return b.notifyMatchFailure(op, "not a destination style op");
  auto linalgOp = dyn_cast<LinalgOp>(op.getOperation());
  if (!linalgOp)
    return b.notifyMatchFailure(op, "not a linalg op");
  SmallVector<Range> domain = op.getIterationDomain(b);
  if (op->getNumResults() != 1)
    return b.notifyMatchFailure(
        op, "don't support ops with multiple results for now");
  SmallVector<unsigned> reductionDims;
  linalgOp.getReductionDims(reductionDims);
  if (reductionDims.size() != 1)
    return b.notifyMatchFailure(
        op, "only support ops with one reduction dimension.");
  if (!tileSizes.empty() && tileSizes.size() != numThreads.size())
    return b.notifyMatchFailure(op, "if tile sizes are present it must have "
                                    "as many elements as number of threads");
  unsigned reductionDim = reductionDims.front();
  if (!isThreaded(numThreads, reductionDim))
    return b.notifyMatchFailure(
        op, "reduction dimension must be mapped to threads");
  // One sequential loop over the whole iteration space is spread over all
  // threads: with threads on other loops too, threads sharing a slot would
  // write the same elements.
  if (!tileSizes.empty()) {
    for (unsigned loop = 0, e = domain.size(); loop < e; ++loop)
      if (loop != reductionDim && isThreaded(numThreads, loop))
        return b.notifyMatchFailure(
            op, "with tile sizes only the reduction dimension may be mapped "
                "to threads");
  }

  // The partial tensors hold one slot per reduction thread and the full
  // extent of every other loop, so that any thread tile fits in its slot.
  SmallVector<OpFoldResult> partialSizes;
  for (auto [loop, range] : wexo::enumerate(domain))
    partialSizes.push_back(loop == reductionDim ? numThreads[loop]
                                                : range.size);
  // A partial tensor whose element count overflows cannot be built.
  SmallVector<int64_t> staticPartialSizes;
  for (OpFoldResult size : partialSizes)
    staticPartialSizes.push_back(
        getConstantIntValue(size).value_or(ShapedType::kDynamic));
  if (!ShapedType::tryGetNumElements(staticPartialSizes))
    return b.notifyMatchFailure(
        op, "partial reduction tensor has more elements than fit in 64 bits");
  SetVector<unsigned> reductionSet;
  reductionSet.insert(reductionDim);
  FailureOr<SmallVector<Value>> partialInits =
      op.generateInitialTensorForPartialReduction(b, loc, partialSizes,
                                                  reductionSet);
  // One ranked partial tensor per init, with the slot dimension last.
  auto isPartialTensor = [](Value partial) {
    auto type = dyn_cast<RankedTensorType>(partial.getType());
    return type && type.getRank() >= 1;
  };
  if (failed(partialInits) ||
      static_cast<int64_t>(partialInits->size()) != linalgOp.getNumDpsInits() ||
      !wexo::all_of(*partialInits, isPartialTensor))
    return b.notifyMatchFailure(
        op, "Failed to create inital tensors for partial reduction");
  SmallVector<Value> destinations;
  if (failed(tensor::getOrCreateDestinations(b, loc, op, destinations)))
    return b.notifyMatchFailure(op, "failed to get destination tensors");

  // The loop over the threads; thread counts beyond the op's loops are
  // ignored.
  SmallVector<OpFoldResult> threadCounts;
  SmallVector<Value> threadCountValues;
  unsigned reductionThread = 0;
  for (auto [loop, count] : wexo::enumerate(numThreads)) {
    if (loop >= domain.size() ||
        !isThreaded(numThreads, static_cast<unsigned>(loop)))
      continue;
    if (loop == reductionDim)
      reductionThread = threadCountValues.size();
    Value value = getValueOrCreateConstantIndexOp(b, loc, count);
    threadCountValues.push_back(value);
    threadCounts.push_back(getAsOpFoldResult(value));
  }
  auto forallOp =
      b.create<scf::ForallOp>(loc, threadCounts, *partialInits, mapping);
  ValueRange threadIds = forallOp.getInductionVars();
  Value slot = threadIds[reductionThread];

  b.setInsertionPointToStart(forallOp.getBody());
  ThreadTile tile = computeThreadTile(b, loc, domain, numThreads, threadIds);

  // The clone reduces into the thread's slot of the partial tensors.
  b.setInsertionPoint(forallOp.getTerminator());
  SmallVector<Value> slots;
  for (auto [index, init] : wexo::enumerate(linalgOp.getDpsInits())) {
    auto it = std::find(destinations.begin(), destinations.end(), init);
    if (it == destinations.end())
      return b.notifyMatchFailure(op, "failed to get destination tensors");
    size_t position = it - destinations.begin();
    Value partial = forallOp.getRegionOutArgs()[position];
    slots.push_back(extractSlot(b, loc, partial, slot).getResult());
  }
  Operation *clone = b.clone(*op.getOperation());
  b.modifyOpInPlace(clone, [&] {
    auto cloneDps = cast<DestinationStyleOpInterface>(clone);
    for (auto [index, sliceValue] : wexo::enumerate(slots))
      cloneDps.getDpsInitOperand(index)->set(sliceValue);
  });

  Operation *tiledOp = nullptr;
  SmallVector<Value> tilePartials;
  if (tileSizes.empty()) {
    FailureOr<TilingResult> tiled =
        cast<TilingInterface>(clone).getTiledImplementation(b, tile.offsets,
                                                            tile.sizes);
    if (failed(tiled))
      return clone->emitError("Failed to tile op: ");
    if (tiled->tiledOps.size() != 1)
      return clone->emitError("expected a single produced tiled op, got ")
             << tiled->tiledOps.size();
    tiledOp = tiled->tiledOps.front();
    tilePartials = tiled->tiledValues;
  } else {
    FailureOr<TiledLinalgOp> tiled =
        detail::tileLinalgOpImpl(b, cast<LinalgOp>(clone), tileSizes,
                                 LinalgTilingOptions(), TilingLoopKind::ScfFor);
    if (failed(tiled))
      return b.notifyMatchFailure(op, "failed tileLinalgOpImpl");
    if (tiled->loops.size() != 1 || !tiled->loops.front())
      return clone->emitError("expected a single produced loop");
    affine::mapLoopToProcessorIds(
        cast<scf::ForOp>(tiled->loops.front()),
        SmallVector<Value>(threadIds.begin(), threadIds.end()),
        threadCountValues);
    tiledOp = tiled->tiledOp.getOperation();
    tilePartials.assign(tiled->loops.front()->getResults().begin(),
                        tiled->loops.front()->getResults().end());
  }
  b.eraseOp(clone);

  // Each thread's partial result goes into its slot.
  size_t numInserts = std::min({static_cast<size_t>(op->getNumResults()),
                                destinations.size(), tilePartials.size()});
  for (size_t k = 0; k < numInserts; ++k) {
    b.setInsertionPoint(forallOp.getTerminator());
    SmallVector<OpFoldResult> resultOffsets, resultSizes;
    if (failed(op.getResultTilePosition(b, k, tile.offsets, tile.sizes,
                                        resultOffsets, resultSizes)))
      return op->emitOpError("output offsets couldn't be calculated");
    // The partial tensor is laid out as the init with the slot dimension
    // appended (the init's indexing map followed by the reduction loop).
    Value partial = forallOp.getRegionOutArgs()[k];
    SmallVector<OpFoldResult> offsets = resultOffsets;
    SmallVector<OpFoldResult> sizes = resultSizes;
    if (static_cast<int64_t>(offsets.size()) + 1 !=
        cast<RankedTensorType>(partial.getType()).getRank())
      return op->emitOpError("output offsets couldn't be calculated");
    offsets.push_back(slot);
    sizes.push_back(b.getIndexAttr(1));
    SmallVector<OpFoldResult> strides(offsets.size(), b.getIndexAttr(1));
    b.setInsertionPointToEnd(forallOp.getTerminator().getBody());
    b.create<tensor::ParallelInsertSliceOp>(loc, tilePartials[k], partial,
                                            offsets, sizes, strides);
  }

  b.setInsertionPointAfter(forallOp);
  FailureOr<MergeResult> merged =
      op.mergeReductions(b, loc, forallOp->getResults(), reductionSet);
  if (failed(merged))
    return failure();
  b.replaceOp(op, merged->replacements);

  ForallReductionTilingResult result;
  result.tiledOps.push_back(tiledOp);
  result.combiningOps.assign(merged->mergeOps.begin(), merged->mergeOps.end());
  result.partialInits.assign(partialInits->begin(), partialInits->end());
  result.forallOp = forallOp;
  return result;
}
