//===- Split.cpp - Splitting of an iteration domain in two parts ----------===//
//
// Cuts the iteration domain of a tileable op along one loop at a split point
// and replaces the op by two tiled copies: the first computes the iterations
// before the split point into the op's destinations, the second the rest
// into the first part's results. The op's own tiling model builds each part.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Tiling.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Builds one part of the split: the tiled implementation of `op` on the
/// domain (`offsets`, `sizes`) with the entry of `dimension` replaced by
/// (`partOffset`, `partSize`), and one insert_slice per tiled value into the
/// matching value of `insertInto`, collected in `results`. Returns null when
/// the tiling model fails (inserts made for earlier results stay).
TilingInterface buildPart(RewriterBase &b, TilingInterface op,
                          ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes, ValueRange insertInto,
                          unsigned dimension, OpFoldResult partOffset,
                          OpFoldResult partSize,
                          SmallVectorImpl<Value> &results) {
  SmallVector<OpFoldResult> partOffsets(offsets.begin(), offsets.end());
  SmallVector<OpFoldResult> partSizes(sizes.begin(), sizes.end());
  partOffsets[dimension] = partOffset;
  partSizes[dimension] = partSize;

  FailureOr<TilingResult> tiled =
      op.getTiledImplementation(b, partOffsets, partSizes);
  if (failed(tiled) || tiled->tiledOps.empty())
    return TilingInterface();
  // One tiled value per result, each with a destination to go into.
  if (tiled->tiledValues.size() != op->getNumResults() ||
      tiled->tiledValues.size() > insertInto.size())
    return TilingInterface();

  for (auto [index, tiledValue] : wexo::enumerate(tiled->tiledValues)) {
    SmallVector<OpFoldResult> resultOffsets, resultSizes;
    if (failed(op.getResultTilePosition(b, index, partOffsets, partSizes,
                                        resultOffsets, resultSizes)))
      return TilingInterface();
    SmallVector<OpFoldResult> strides(resultOffsets.size(), b.getIndexAttr(1));
    auto insert = b.create<tensor::InsertSliceOp>(
        op->getLoc(), tiledValue, insertInto[index], resultOffsets, resultSizes,
        strides);
    results.push_back(insert.getResult());
  }
  return dyn_cast<TilingInterface>(tiled->tiledOps.front());
}

/// The operands of `op` that hold the destinations of its results (the
/// tied inits of a destination-style op), one per result; empty when the op
/// does not take its destinations as operands.
SmallVector<OpOperand *> getDestinationOperands(Operation *op) {
  SmallVector<OpOperand *> operands;
  auto dps = dyn_cast<DestinationStyleOpInterface>(op);
  if (!dps)
    return operands;
  for (OpResult result : op->getResults())
    if (OpOperand *tied = dps.getTiedOpOperand(result))
      operands.push_back(tied);
  return operands;
}

} // namespace

std::pair<TilingInterface, TilingInterface>
norv::linalg::splitOp(RewriterBase &rewriter, TilingInterface op,
                      unsigned dimension, OpFoldResult splitPoint) {
  // A split point before the range start leaves nothing for the first part.
  std::optional<int64_t> constantSplit = getConstantIntValue(splitPoint);
  if (constantSplit && *constantSplit < 0)
    return {op, TilingInterface()};
  // Affine maps take index values only.
  if (auto value = splitPoint.dyn_cast<Value>();
      value && !value.getType().isIndex())
    return {op, TilingInterface()};

  SmallVector<Range> domain = op.getIterationDomain(rewriter);
  if (dimension >= domain.size())
    return {op, TilingInterface()};

  SmallVector<OpFoldResult> offsets, sizes;
  for (const Range &range : domain) {
    offsets.push_back(range.offset);
    sizes.push_back(range.size);
  }
  OpFoldResult offset = offsets[dimension];
  OpFoldResult size = sizes[dimension];
  Location loc = op->getLoc();
  NorvContext *ctx = rewriter.getContext();

  // The split point is a position within the range [o, o + s): the first
  // part covers [o, p), the second [p, o + s).
  AffineExpr d0, d1, d2;
  bindDims(ctx, d0, d1, d2);
  AffineMap minMap = AffineMap::get(3, 0, {d0, d1 + d2}, ctx);
  OpFoldResult bounded = affine::makeComposedFoldedAffineMin(
      rewriter, loc, minMap, {splitPoint, offset, size});
  OpFoldResult remainder = affine::makeComposedFoldedAffineApply(
      rewriter, loc, d0 + d1 - d2, {offset, size, bounded});
  if (isConstantIntValue(remainder, 0))
    return {op, TilingInterface()};
  OpFoldResult firstSize = affine::makeComposedFoldedAffineApply(
      rewriter, loc, d0 - d1, {bounded, offset});
  // An empty first part is nothing to split off; a tile size of 0 would
  // also be read by the tiling model as "the whole loop".
  std::optional<int64_t> constantFirstSize = getConstantIntValue(firstSize);
  if (constantFirstSize && *constantFirstSize <= 0)
    return {op, TilingInterface()};

  SmallVector<Value> destinations;
  if (failed(tensor::getOrCreateDestinations(rewriter, loc, op, destinations)))
    return {op, TilingInterface()};

  SmallVector<Value> firstResults;
  TilingInterface firstPart =
      buildPart(rewriter, op, offsets, sizes, destinations, dimension, offset,
                firstSize, firstResults);
  if (!firstPart)
    return {TilingInterface(), TilingInterface()};

  // The second part starts from the first part's results: the op's
  // destination operands are pointed at them before the second part is
  // tiled, and pointed back if it can't be built.
  SmallVector<OpOperand *> destinationOperands = getDestinationOperands(op);
  SmallVector<Value> originalDestinations;
  bool rewired = destinationOperands.size() == firstResults.size() &&
                 !firstResults.empty();
  if (rewired) {
    rewriter.modifyOpInPlace(op, [&] {
      for (auto [operand, value] :
           wexo::zip(destinationOperands, firstResults)) {
        originalDestinations.push_back(operand->get());
        operand->set(value);
      }
    });
  }

  SmallVector<Value> secondResults;
  TilingInterface secondPart =
      buildPart(rewriter, op, offsets, sizes, firstResults, dimension, bounded,
                remainder, secondResults);
  if (!secondPart) {
    if (rewired) {
      rewriter.modifyOpInPlace(op, [&] {
        for (auto [operand, value] :
             wexo::zip(destinationOperands, originalDestinations))
          operand->set(value);
      });
    }
    return {TilingInterface(), TilingInterface()};
  }

  rewriter.replaceOp(op, secondResults);
  return {firstPart, secondPart};
}
