//===- Tiling.cpp - Loop-nest tiling of structured ops --------------------===//
//
// Tiles a structured op into a nest of scf.for loops (or scf.parallel on
// buffers): every loop with a non-zero tile size steps over its range by
// that size, and inside the innermost loop a clone of the op works on
// slices of its operands; on tensors the tiled results are inserted back
// into the loop-carried inits. Loops can be interchanged and the leading
// parallel loops distributed over processors.
//
//===----------------------------------------------------------------------===//
#include "TilingImpl.h"

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/OpDefinition.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The block that receives the constants of `setTileSizes` for `op`: the
/// entry block of the region of the closest enclosing function or other
/// isolated-from-above op that contains `op` (values from further out would
/// not be visible). Null when `op` has no such ancestor.
Block *getConstantBlockFor(Operation *op) {
  for (Operation *child = op, *parent = op->getParentOp(); parent;
       child = parent, parent = parent->getParentOp()) {
    if (!isa<func::FuncOp>(parent) &&
        !parent->hasTrait<OpTrait::IsIsolatedFromAbove>())
      continue;
    Region *region = child->getParentRegion();
    if (!region || region->empty())
      return nullptr;
    return &region->front();
  }
  return nullptr;
}

/// True when `interchange`, once the entries naming untiled loops are
/// dropped, names every tiled loop exactly once (an empty interchange is
/// fine).
bool isValidInterchange(ArrayRef<unsigned> interchange,
                        const TiledLoopToRangeMap &loopToRange) {
  if (interchange.empty())
    return true;
  SmallVector<bool> seen(loopToRange.size(), false);
  unsigned count = 0;
  for (unsigned loop : interchange) {
    auto it = loopToRange.find(loop);
    if (it == loopToRange.end())
      continue;
    if (seen[it->second])
      return false;
    seen[it->second] = true;
    ++count;
  }
  return count == loopToRange.size();
}

/// The loop-to-range map that `makeTiledLoopRanges` will build, computed from
/// the tile sizes alone so that preconditions can be checked before any op
/// is created.
TiledLoopToRangeMap computeLoopToRangeMap(ArrayRef<OpFoldResult> tileSizes) {
  TiledLoopToRangeMap map;
  unsigned next = 0;
  for (auto [loop, size] : wexo::enumerate(tileSizes))
    if (!isZeroInteger(size))
      map[static_cast<unsigned>(loop)] = next++;
  return map;
}

/// Builds the loop nest with the generator of `LoopTy`.
template <typename LoopTy>
void generateLoops(OpBuilder &b, Location loc, ArrayRef<Range> ranges,
                   LinalgOp op, ArrayRef<utils::IteratorType> iteratorTypes,
                   LoopNestBodyFn body, ArrayRef<ProcInfo> procInfo) {
  GenerateLoopNest<LoopTy>::doit(b, loc, ranges, op, iteratorTypes, body,
                                 procInfo);
}

} // namespace

LinalgTilingOptions &
LinalgTilingOptions::setTileSizes(ArrayRef<int64_t> sizes) {
  SmallVector<int64_t, 4> ownedSizes(sizes.begin(), sizes.end());
  tileSizeFn = [ownedSizes](OpBuilder &b, Operation *op) {
    OpBuilder::InsertionGuard guard(b);
    // Without an enclosing function the constants go in front of the op.
    if (Block *block = getConstantBlockFor(op))
      b.setInsertionPoint(block, block->begin());
    else if (!b.getInsertionBlock())
      b.setInsertionPoint(op);
    SmallVector<Value, 4> values;
    for (int64_t size : ownedSizes)
      values.push_back(b.create<arith::ConstantIndexOp>(op->getLoc(), size));
    return values;
  };
  return *this;
}

namespace {

/// The ranges of the tiled loops among loops of sizes `loopSizes`, and the
/// map from tiled loop to range.
std::pair<SmallVector<Range, 4>, TiledLoopToRangeMap>
makeTiledLoopRangesFromSizes(Builder &b, SmallVector<OpFoldResult> loopSizes,
                             ArrayRef<OpFoldResult> allTileSizes) {
  SmallVector<OpFoldResult> tileSizes(allTileSizes.begin(), allTileSizes.end());
  TiledLoopToRangeMap loopToRange;
  // Untiled loops are dropped from both lists; `zeros` counts them so that
  // each tiled loop knows its position among the remaining ranges.
  unsigned zeros = 0;
  for (unsigned loop = 0, e = allTileSizes.size(); loop < e; ++loop) {
    unsigned position = loop - zeros;
    if (isZeroInteger(tileSizes[position])) {
      tileSizes.erase(tileSizes.begin() + position);
      if (position < loopSizes.size())
        loopSizes.erase(loopSizes.begin() + position);
      ++zeros;
      continue;
    }
    loopToRange[loop] = position;
  }

  SmallVector<Range, 4> ranges;
  for (auto [index, tileSize] : wexo::enumerate(tileSizes)) {
    if (index >= loopSizes.size())
      break;
    ranges.push_back(Range{b.getIndexAttr(0), loopSizes[index], tileSize});
  }
  return {ranges, loopToRange};
}

} // namespace

std::pair<SmallVector<Range, 4>, TiledLoopToRangeMap>
norv::linalg::makeTiledLoopRanges(RewriterBase &b, Location loc, AffineMap map,
                                  ArrayRef<OpFoldResult> allShapeSizes,
                                  ArrayRef<OpFoldResult> allTileSizes) {
  return makeTiledLoopRangesFromSizes(
      b,
      affine::makeComposedFoldedMultiResultAffineApply(b, loc, map,
                                                       allShapeSizes),
      allTileSizes);
}

void norv::linalg::transformIndexOps(
    RewriterBase &b, LinalgOp op, SmallVectorImpl<Value> &ivs,
    const TiledLoopToRangeMap &loopIndexToRangeIndex) {
  SmallVector<OpFoldResult> offsets(op.getNumLoops(), OpFoldResult());
  for (auto [loop, range] : loopIndexToRangeIndex)
    if (loop < offsets.size() && range < ivs.size())
      offsets[loop] = ivs[range];
  offsetIndices(b, op, offsets);
}

FailureOr<TiledLinalgOp> norv::linalg::detail::tileLinalgOpImpl(
    RewriterBase &b, LinalgOp op, ArrayRef<OpFoldResult> tileSizes,
    const LinalgTilingOptions &options, TilingLoopKind loopKind) {
  OpBuilder::InsertionGuard guard(b);
  size_t numLoops = op.getNumLoops();
  SmallVector<OpFoldResult> sizes(tileSizes.begin(),
                                  tileSizes.begin() +
                                      std::min(numLoops, tileSizes.size()));
  // A negative constant size has no loop to build; refused before anything
  // is created.
  if (wexo::any_of(sizes, [](OpFoldResult size) {
        std::optional<int64_t> value = getConstantIntValue(size);
        return value && *value < 0;
      }))
    return failure();

  if (wexo::all_of(sizes,
                   [](OpFoldResult size) { return isZeroInteger(size); })) {
    Operation *clone = b.clone(*op.getOperation());
    LinalgOp tiled = cast<LinalgOp>(clone);
    SmallVector<Value, 4> results(clone->getResults().begin(),
                                  clone->getResults().end());
    return TiledLinalgOp{tiled, {}, results};
  }

  // Preconditions are checked before the first op is created.
  AffineMap shapesToLoops = op.getShapesToLoopsMap();
  if (!shapesToLoops)
    return failure();
  TiledLoopToRangeMap expectedMap = computeLoopToRangeMap(sizes);
  if (!isValidInterchange(options.interchange, expectedMap))
    return failure();
  if (options.processorMapping && !options.processorMapping->distributionFn)
    return failure();

  Location loc = op->getLoc();
  SmallVector<OpFoldResult> allShapeSizes =
      op.createFlatListOfOperandDims(b, loc);
  SmallVector<OpFoldResult> allLoopSizes =
      affine::makeComposedFoldedMultiResultAffineApply(b, loc, shapesToLoops,
                                                       allShapeSizes);
  // Constant loop sizes serve as the bounds of the tiles too; sizes computed
  // by ops are computed again inside the nest, where the tiles use them.
  bool constantLoopSizes = wexo::all_of(
      allLoopSizes, [](OpFoldResult size) { return isa<Attribute>(size); });
  auto [loopRanges, loopToRange] =
      makeTiledLoopRangesFromSizes(b, allLoopSizes, sizes);
  if (loopRanges.size() != loopToRange.size())
    return failure();

  SmallVector<utils::IteratorType> allIterators = op.getIteratorTypesArray();
  SmallVector<utils::IteratorType> iteratorTypes;
  for (auto [loop, iterator] : wexo::enumerate(allIterators))
    if (loopToRange.count(static_cast<unsigned>(loop)))
      iteratorTypes.push_back(iterator);

  // Interchange: `permutation[j]` is the range that loop j of the nest runs
  // over; the inverse map recovers the induction values in range order.
  AffineMap invPermutation;
  if (!options.interchange.empty()) {
    SmallVector<unsigned> permutation;
    for (unsigned loop : options.interchange) {
      auto it = loopToRange.find(loop);
      if (it != loopToRange.end())
        permutation.push_back(it->second);
    }
    invPermutation = inversePermutation(
        AffineMap::getPermutationMap(permutation, b.getContext()));
    if (!invPermutation)
      return failure();
    SmallVector<Range, 4> permutedRanges;
    SmallVector<utils::IteratorType> permutedIterators;
    for (unsigned range : permutation) {
      permutedRanges.push_back(loopRanges[range]);
      permutedIterators.push_back(iteratorTypes[range]);
    }
    loopRanges = std::move(permutedRanges);
    iteratorTypes = std::move(permutedIterators);
  }

  // Distribution of the leading parallel loops.
  SmallVector<ProcInfo> procInfo;
  if (options.processorMapping) {
    procInfo.assign(loopRanges.size(), ProcInfo{});
    SmallVector<Range> parallelRanges;
    for (auto [range, iterator] : wexo::zip(loopRanges, iteratorTypes)) {
      if (!isParallelIterator(iterator))
        break;
      parallelRanges.push_back(range);
    }
    SmallVector<ProcInfo> given =
        options.processorMapping->distributionFn(b, loc, parallelRanges);
    if (given.size() < parallelRanges.size())
      return failure();
    for (unsigned i = 0, e = parallelRanges.size(); i < e; ++i)
      procInfo[i] = given[i];
  }

  SmallVector<Value> ivs;
  SmallVector<Value> bodyResults;
  LinalgOp tiledOp;
  auto body = [&](OpBuilder &builder, Location bodyLoc, ValueRange localIvs,
                  ValueRange operandValues) -> scf::ValueVector {
    ivs.assign(localIvs.begin(), localIvs.end());
    SmallVector<OpFoldResult> offsets;
    if (invPermutation) {
      for (AffineExpr expr : invPermutation.getResults()) {
        unsigned position = cast<AffineDimExpr>(expr).getPosition();
        offsets.push_back(ivs[position]);
      }
    } else {
      for (Value iv : ivs)
        offsets.push_back(iv);
    }
    SmallVector<OpFoldResult> sizeBounds =
        constantLoopSizes ? allLoopSizes
                          : affine::makeComposedFoldedMultiResultAffineApply(
                                builder, bodyLoc, shapesToLoops, allShapeSizes);
    SmallVector<Value> tiledOperands =
        makeTiledShapes(builder, bodyLoc, op, operandValues, offsets, sizes,
                        sizeBounds, /*omitPartialTileCheck=*/false);
    SmallVector<Type> resultTypes = getTensorOutputTypes(op, tiledOperands);
    tiledOp = cast<LinalgOp>(
        norv::clone(builder, op.getOperation(), resultTypes, tiledOperands));
    bodyResults = insertSlicesBack(builder, bodyLoc, op, tiledOperands,
                                   tiledOp->getResults());
    return scf::ValueVector(bodyResults.begin(), bodyResults.end());
  };
  if (loopKind == TilingLoopKind::ScfParallel)
    generateLoops<scf::ParallelOp>(b, loc, loopRanges, op, iteratorTypes, body,
                                   procInfo);
  else
    generateLoops<scf::ForOp>(b, loc, loopRanges, op, iteratorTypes, body,
                              procInfo);

  // The induction values in range order, whatever order the loops run in.
  SmallVector<Value> rangeOrderIvs;
  if (invPermutation) {
    for (AffineExpr expr : invPermutation.getResults())
      rangeOrderIvs.push_back(ivs[cast<AffineDimExpr>(expr).getPosition()]);
  } else {
    rangeOrderIvs = ivs;
  }
  transformIndexOps(b, tiledOp, rangeOrderIvs, loopToRange);

  TiledLinalgOp result;
  result.tiledOp = tiledOp;
  for (Value iv : ivs) {
    auto arg = dyn_cast<BlockArgument>(iv);
    result.loops.push_back(arg ? arg.getOwner()->getParentOp() : nullptr);
  }
  Operation *outermost = nullptr;
  for (Operation *loop : result.loops)
    if (loop) {
      outermost = loop;
      break;
    }
  if (outermost)
    result.resultValues.assign(outermost->getResults().begin(),
                               outermost->getResults().end());
  else
    result.resultValues.assign(bodyResults.begin(), bodyResults.end());
  return result;
}

FailureOr<TiledLinalgOp>
norv::linalg::tileLinalgOp(RewriterBase &b, LinalgOp op,
                           const LinalgTilingOptions &options) {
  if (options.loopKind != TilingLoopKind::ScfFor &&
      options.loopKind != TilingLoopKind::ScfParallel)
    return failure();
  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPoint(op);
  if (!options.tileSizeFn)
    return failure();
  // Checked before the callback runs, since the callback may create ops.
  if (op.getNumLoops() > 0 && !op.getShapesToLoopsMap())
    return failure();
  if (options.processorMapping && !options.processorMapping->distributionFn)
    return failure();

  unsigned numLoops = op.getNumLoops();
  SmallVector<Value, 4> sizeValues = options.tileSizeFn(b, op);
  SmallVector<OpFoldResult> tileSizes;
  for (Value value : sizeValues)
    tileSizes.push_back(getAsOpFoldResult(value));
  while (tileSizes.size() < numLoops)
    tileSizes.push_back(b.getIndexAttr(0));
  return detail::tileLinalgOpImpl(b, op, tileSizes, options, options.loopKind);
}
