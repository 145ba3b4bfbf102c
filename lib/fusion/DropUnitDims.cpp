//===- DropUnitDims.cpp - Dropping of unit-extent dimensions --------------===//
//
// A loop is dropped when the operand dimension that the inverse of the
// op's maps names for it has static extent 1 and the control function
// allows it. Every operand is then reshaped to the dims it keeps: a dim of
// extent 1 goes when its map result is a dropped loop or folds to 0 once
// the dropped loops are 0. Leading dropped dims join the first kept dim's
// group, each kept dim takes the dropped dims that follow it.
//
//===----------------------------------------------------------------------===//
#include "DataLayoutUtils.h"

#include <linalg-transforms/Patterns/UnitDims.h>
#include <linalg-transforms/Transforms/UnitDims.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

using RankReductionKind = ControlDropUnitDims::RankReductionKind;

// The default choice allows dropping at each position: the loops of a generic op, or the source
// dims of a pad, so a pad of a rank-3 source gives 0, 1, 2. Any other op, and one with no loops or
// rank 0, gets an empty list, which both dropUnitDims and DropPadUnitDims take as a refusal.
SmallVector<unsigned, 12> ControlDropUnitDims::defaultControlFn(Operation *op) {
  SmallVector<unsigned, 12> positions;
  unsigned count = 0;
  if (auto generic = dyn_cast<GenericOp>(op))
    count = static_cast<unsigned>(generic.getIteratorTypesArray().size());
  else if (auto pad = dyn_cast<tensor::PadOp>(op))
    count = static_cast<unsigned>(pad.getSourceType().getRank());
  for (unsigned i = 0; i < count; ++i)
    positions.push_back(i);
  return positions;
}

// Brings an operand down to targetShape, where reassociation has one group of old dims for each
// kept dim. The slice form works from the target shape alone and ignores the groups. Fails for
// types other than memrefs and ranked tensors, and no op is created on the failing paths here.
FailureOr<Value>
ControlDropUnitDims::collapseValue(RewriterBase &rewriter, Location loc,
                                   Value operand, ArrayRef<int64_t> targetShape,
                                   ArrayRef<ReassociationIndices> reassociation,
                                   const ControlDropUnitDims &options) {
  bool sliceInsert =
      options.rankReductionKind == RankReductionKind::SliceInsert;
  if (auto memref = dyn_cast<MemRefType>(operand.getType())) {
    // The collapsed type below is built with an empty layout, so a strided or otherwise mapped
    // memref would lose its layout; such operands are refused for both kinds of rank reduction.
    if (!memref.getLayout().isIdentity())
      return failure();
    if (sliceInsert)
      return memref::SubViewOp::rankReduceIfNeeded(rewriter, loc, operand,
                                                   targetShape);
    // The memory space is carried over, since a collapse changes the shape of the view and not
    // where the buffer lives.
    auto type = MemRefType::get(targetShape, memref.getElementType(),
                                Attribute(), memref.getMemorySpace());
    return rewriter
        .create<memref::CollapseShapeOp>(loc, type, operand, reassociation)
        .getResult();
  }
  if (auto tensor = dyn_cast<RankedTensorType>(operand.getType())) {
    // The new tensor type is built from shape and element type, so an encoding would be dropped
    // silently; such tensors are refused.
    if (tensor.getEncoding())
      return failure();
    if (sliceInsert)
      return tensor::ExtractSliceOp::rankReduceIfNeeded(rewriter, loc, operand,
                                                        targetShape);
    auto type = RankedTensorType::get(targetShape, tensor.getElementType());
    return rewriter
        .create<tensor::CollapseShapeOp>(loc, type, operand, reassociation)
        .getResult();
  }
  return failure();
}

// Undoes collapseValue for a result: gives it back the type of destination, which has the full
// rank. The reshape form reads just the type of destination, while the slice form uses its value,
// so there it must be a tensor that may appear as an operand of the new ops. Memref destinations
// fail.
FailureOr<Value>
ControlDropUnitDims::expandValue(RewriterBase &rewriter, Location loc,
                                 Value result, Value destination,
                                 ArrayRef<ReassociationIndices> reassociation,
                                 const ControlDropUnitDims &options) {
  auto destType = dyn_cast<RankedTensorType>(destination.getType());
  if (!destType || destType.getEncoding())
    return failure();
  // The low-rank result is inserted at offset 0 with stride 1 and the full sizes of destination,
  // so it overwrites all of it. For example, an 8xf32 result goes into a 1x8xf32 destination with
  // offsets [0, 0], sizes [1, 8] and strides [1, 1]; the missing dim is the one of size 1.
  if (options.rankReductionKind == RankReductionKind::SliceInsert) {
    int64_t rank = destType.getRank();
    SmallVector<OpFoldResult> offsets(static_cast<size_t>(rank),
                                      rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(static_cast<size_t>(rank),
                                      rewriter.getIndexAttr(1));
    SmallVector<OpFoldResult> sizes =
        tensor::getMixedSizes(rewriter, loc, destination);
    return rewriter.createOrFold<tensor::InsertSliceOp>(
        loc, result, destination, ArrayRef<OpFoldResult>(offsets),
        ArrayRef<OpFoldResult>(sizes), ArrayRef<OpFoldResult>(strides));
  }
  return rewriter
      .create<tensor::ExpandShapeOp>(loc, destType, result, reassociation)
      .getResult();
}

namespace {

/// What one operand becomes: its map over the kept loops, the grouping of
/// its dims into the kept ones and the static sizes it keeps.
struct UnitExtentReplacementInfo {
  // The old map with dropped loops set to 0 and kept loops renumbered, less the results of the
  // dropped dims.
  AffineMap indexingMap;
  // One group of old dims for each kept dim, in order. Empty when all dims go, which describes a
  // reshape to rank 0.
  SmallVector<ReassociationIndices> reassociation;
  // Entry k is the old extent of the kept dim in group k, so its length matches the reassociation
  // and the results of the map.
  SmallVector<int64_t> targetShape;
};

/// Groups the dims of one operand: a dim is dropped when its extent is 1
/// and its map result is a dropped loop, or a non-dim expression that
/// becomes 0 with the dropped loops at 0.
UnitExtentReplacementInfo dropUnitExtentFromOperandMetadata(
    NorvContext *context, AffineMap map, ArrayRef<int64_t> shape,
    const wexo::SmallSet<unsigned, 4> &droppedLoops,
    ArrayRef<AffineExpr> dimReplacements, unsigned numKeptLoops) {
  UnitExtentReplacementInfo info;
  ArrayRef<AffineExpr> exprs = map.getResults();
  // Extent 1 alone is not enough: a dim indexed by a kept loop stays, because that loop may still
  // need it to define its range. An expression such as d0 + d1 goes when both loops are dropped,
  // as it then folds to 0, and a constant 0 result goes even if no loop is dropped.
  auto isDroppable = [&](size_t d) {
    if (shape[d] != 1)
      return false;
    AffineExpr expr = exprs[d];
    if (auto dim = dyn_cast<AffineDimExpr>(expr))
      return droppedLoops.contains(dim.getPosition());
    AffineExpr replaced = expr.replaceDimsAndSymbols(dimReplacements, {});
    auto constant = dyn_cast<AffineConstantExpr>(replaced);
    return constant && constant.getValue() == 0;
  };

  SmallVector<AffineExpr> newExprs;
  ReassociationIndices group;
  size_t rank = exprs.size();
  size_t d = 0;
  // Leading dropped dims have no kept dim before them, so they wait in the group that the first
  // kept dim joins. If no kept dim follows, the group is discarded and the reassociation stays
  // empty.
  while (d < rank && isDroppable(d))
    group.push_back(static_cast<int64_t>(d++));
  // For map results (d0, d1, d2, d3), shape 1x8x1x4 and loops 0 and 2 dropped, the replacements
  // are [0, d0, 0, d1]. Dim 0 is already in the group, dim 1 is kept and dim 2 follows it, giving
  // group [0, 1, 2]; dim 3 gives [3]. The target shape is [8, 4] and the new results are (d0, d1).
  while (d < rank) {
    group.push_back(static_cast<int64_t>(d));
    // A kept dim can still be indexed by a dropped loop, for example when its own extent is
    // dynamic; its result then becomes the constant 0.
    newExprs.push_back(exprs[d].replaceDimsAndSymbols(dimReplacements, {}));
    info.targetShape.push_back(shape[d]);
    ++d;
    while (d < rank && isDroppable(d))
      group.push_back(static_cast<int64_t>(d++));
    info.reassociation.push_back(std::move(group));
    group = ReassociationIndices();
  }
  info.indexingMap =
      AffineMap::get(numKeptLoops, map.getNumSymbols(), newExprs, context);
  return info;
}

bool contains(ArrayRef<unsigned> list, unsigned value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

/// Rebuilds a generic op over the kept loops with the old body; its index
/// ops are renumbered, those of dropped loops become 0.
IndexingMapOpInterface
buildReducedGeneric(Location loc, OpBuilder &b, IndexingMapOpInterface op,
                    ArrayRef<Value> newOperands, ArrayRef<AffineMap> newMaps,
                    const wexo::SmallSet<unsigned, 4> &droppedLoops) {
  // The cast means this builder accepts generic ops and nothing else; other ops need their own
  // builder passed to dropUnitDims.
  auto generic = cast<GenericOp>(op.getOperation());
  SmallVector<utils::IteratorType> iterators;
  for (auto [i, it] : wexo::enumerate(generic.getIteratorTypesArray()))
    if (!droppedLoops.contains(static_cast<unsigned>(i)))
      iterators.push_back(it);
  auto linalgOp = cast<LinalgOp>(op.getOperation());
  size_t numInits = static_cast<size_t>(linalgOp.getNumDpsInits());
  // Operands keep their old order, inputs first and inits last, so the split point follows from
  // the number of inits.
  size_t numInputs = newOperands.size() - numInits;
  SmallVector<Value> inputs(newOperands.begin(),
                            newOperands.begin() + numInputs);
  SmallVector<Value> inits(newOperands.begin() + numInputs, newOperands.end());
  SmallVector<Type> resultTypes;
  // Result k takes the type of init k, which may now have a lower rank. An op without results, as
  // on memrefs, gets none here either.
  for (size_t k = 0; k < generic->getNumResults(); ++k)
    resultTypes.push_back(inits[k].getType());

  auto reduced =
      b.create<GenericOp>(loc, TypeRange(resultTypes), ValueRange(inputs),
                          ValueRange(inits), newMaps, iterators);
  Region &region = reduced->getRegion(0);
  // The body can be cloned unchanged because operand count, order and element types stay the same,
  // so its block arguments still match. The old op keeps its own body until the caller replaces
  // it.
  b.cloneRegionBefore(generic->getRegion(0), region, region.end());

  // The insertion point is moved on this rewriter and not on b, which the caller goes on using
  // after the op is built.
  IRRewriter rewriter(b);
  // Every index op that names a loop of this op is renumbered, also inside
  // regions of body ops; those of nested structured ops name their loops.
  SmallVector<IndexOp> indexOps;
  reduced->walk([&](IndexOp index) {
    Operation *owner = index->getParentOp();
    while (owner != reduced.getOperation() && !isa<LinalgOp>(owner))
      owner = owner->getParentOp();
    if (owner == reduced.getOperation())
      indexOps.push_back(index);
  });
  // The index ops were gathered first because replacing them during the walk would erase ops the
  // walk is still visiting.
  for (IndexOp index : indexOps) {
    unsigned dim = static_cast<unsigned>(index.getDim());
    rewriter.setInsertionPoint(index.getOperation());
    // A dropped loop runs once, at index 0, so a constant gives the same value.
    if (droppedLoops.contains(dim)) {
      Value zero = rewriter.create<arith::ConstantIndexOp>(index.getLoc(), 0);
      rewriter.replaceOp(index.getOperation(), zero);
      continue;
    }
    // The new number is the old one less the dropped loops below it: with loops 0 and 2 dropped,
    // index 3 becomes 3 - 2 = 1. With none below, the number is still right and the op stays.
    unsigned droppedBelow = 0;
    for (unsigned l = 0; l < dim; ++l)
      droppedBelow += droppedLoops.contains(l) ? 1 : 0;
    if (droppedBelow == 0)
      continue;
    auto renumbered = rewriter.create<IndexOp>(
        index.getLoc(), static_cast<int64_t>(dim - droppedBelow));
    rewriter.replaceOp(index.getOperation(), renumbered->getResults());
  }
  return IndexingMapOpInterface(reduced.getOperation());
}

} // namespace

// Builds the reduced op and a full-rank value for each of its results, but leaves the old op in
// place: the caller must replace it with the returned replacements. The builder must keep the
// operand order and tie result k to init k, since results are matched to inits by position below.
FailureOr<UnitDimsDropResult>
linalg::dropUnitDims(RewriterBase &rewriter, IndexingMapOpInterface op,
                     const ReducedOpBuilderFn &builder,
                     const ControlDropUnitDims &options) {
  Operation *raw = op.getOperation();
  auto dps = dyn_cast<DestinationStyleOpInterface>(raw);
  if (!dps)
    return rewriter.notifyMatchFailure(
        raw, "op should implement DestinationStyleOpInterface");

  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  if (maps.empty())
    return failure();
  // Each loop needs an operand dim that gives its range. The inverse of the concatenated maps
  // names that dim by its position among all map results, and without an inverse some loop would
  // have no known extent.
  AffineMap invertedMap = inversePermutation(concatAffineMaps(maps));
  if (!invertedMap)
    return rewriter.notifyMatchFailure(raw,
                                       "invalid indexing maps for operation");

  // The extents are listed in operand order, the same order as the concatenated map results, so a
  // position from the inverted map indexes directly into this list.
  SmallVector<int64_t> allShapeSizes;
  for (OpOperand &operand : raw->getOpOperands()) {
    SmallVector<int64_t> shape = op.getStaticOperandShape(&operand);
    allShapeSizes.append(shape.begin(), shape.end());
  }

  SmallVector<unsigned, 12> allowed = options.controlFn(raw);
  if (allowed.empty())
    return rewriter.notifyMatchFailure(
        raw, "control function returns no allowed unit dims to prune");

  wexo::SmallSet<unsigned, 4> droppedLoops;
  // With map results (d1) and (d0) and operand shapes [8] and [1], the sizes are [8, 1] and the
  // inverse is (d1, d0). Loop 0 therefore reads size 1 and may be dropped, while loop 1 reads size
  // 8 and stays. A dynamic extent does not equal 1, so its loop stays too.
  for (auto [loop, expr] : wexo::enumerate(invertedMap.getResults())) {
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim || dim.getPosition() >= allShapeSizes.size())
      continue;
    if (allShapeSizes[dim.getPosition()] == 1 &&
        contains(allowed, static_cast<unsigned>(loop)))
      droppedLoops.insert(static_cast<unsigned>(loop));
  }

  NorvContext *context = raw->getContext();
  size_t numLoops = op.getStaticLoopRanges().size();
  // One entry for each old loop: 0 for a dropped one, the next free number for a kept one. With
  // four loops and loop 1 dropped this is [d0, 0, d1, d2] and numKept ends at 3, the dim count of
  // the new maps.
  SmallVector<AffineExpr> dimReplacements;
  unsigned numKept = 0;
  for (size_t j = 0; j < numLoops; ++j) {
    if (droppedLoops.contains(static_cast<unsigned>(j)))
      dimReplacements.push_back(getAffineConstantExpr(0, context));
    else
      dimReplacements.push_back(getAffineDimExpr(numKept++, context));
  }

  SmallVector<UnitExtentReplacementInfo> infos;
  SmallVector<AffineMap> newMaps;
  SmallVector<bool> collapsed;
  for (OpOperand &operand : raw->getOpOperands()) {
    AffineMap map = maps[operand.getOperandNumber()];
    SmallVector<int64_t> shape = op.getStaticOperandShape(&operand);
    infos.push_back(dropUnitExtentFromOperandMetadata(
        context, map, shape, droppedLoops, dimReplacements, numKept));
    // An operand that loses no dim still needs its new map, as the loops have been renumbered; the
    // collapsed flag tells whether its value must be reshaped as well.
    newMaps.push_back(infos.back().indexingMap);
    collapsed.push_back(infos.back().indexingMap.getNumResults() <
                        map.getNumResults());
  }
  // Unchanged maps mean there is nothing to drop. Reporting failure here keeps a pattern driver
  // from rebuilding the same op again and again. The test compares maps rather than looking at
  // droppedLoops, because a unit dim indexed by constant 0 can go with no loop dropped.
  if (newMaps == maps)
    return failure();
  // Each kept loop must still get its range from some remaining operand dim. This is checked
  // before the first reshape is created.
  if (!inversePermutation(concatAffineMaps(newMaps)))
    return failure();

  Location loc = raw->getLoc();
  SmallVector<Value> newOperands;
  // One new operand is pushed for each old one, reshaped or not, so positions stay aligned with
  // newMaps.
  for (OpOperand &operand : raw->getOpOperands()) {
    unsigned number = operand.getOperandNumber();
    if (!collapsed[number]) {
      newOperands.push_back(operand.get());
      continue;
    }
    const UnitExtentReplacementInfo &info = infos[number];
    FailureOr<Value> reduced =
        options.collapseFn(rewriter, loc, operand.get(), info.targetShape,
                           info.reassociation, options);
    if (failed(reduced))
      return failure();
    newOperands.push_back(*reduced);
  }

  IndexingMapOpInterface newOp =
      builder(loc, rewriter, op, newOperands, newMaps, droppedLoops);

  UnitDimsDropResult result;
  result.resultOp = newOp;
  unsigned numOperands = raw->getNumOperands();
  unsigned numInits = static_cast<unsigned>(dps.getDpsInitsMutable().size());
  for (unsigned k = 0; k < newOp->getNumResults(); ++k) {
    // Inits are the last operands and result k belongs to init k: with 3 operands of which 1 is an
    // init, result 0 maps to operand 2. The destination is the old init at full rank, not its
    // collapsed form.
    unsigned operandNumber = numOperands - numInits + k;
    Value destination = raw->getOperand(operandNumber);
    Value newResult = newOp->getResult(k);
    // The init kept its shape, so the new result already has the type the users expect.
    if (!collapsed[operandNumber]) {
      result.replacements.push_back(newResult);
      continue;
    }
    FailureOr<Value> expanded =
        options.expandFn(rewriter, loc, newResult, destination,
                         infos[operandNumber].reassociation, options);
    if (failed(expanded))
      return failure();
    result.replacements.push_back(*expanded);
  }
  return result;
}

FailureOr<UnitDimsDropResult>
linalg::dropUnitDims(RewriterBase &rewriter, GenericOp op,
                     const ControlDropUnitDims &options) {
  return dropUnitDims(rewriter, IndexingMapOpInterface(op.getOperation()),
                      buildReducedGeneric, options);
}

namespace {

struct DropUnitDims : OpRewritePattern<GenericOp> {
  DropUnitDims(NorvContext *context, ControlDropUnitDims options)
      : OpRewritePattern(context), options(std::move(options)) {}

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    FailureOr<UnitDimsDropResult> result = dropUnitDims(rewriter, op, options);
    if (failed(result))
      return failure();
    rewriter.replaceOp(op.getOperation(), result->replacements);
    return success();
  }

private:
  ControlDropUnitDims options;
};

// Does for tensor.pad what dropUnitDims does for ops with indexing maps. A pad has no maps, so the
// positions from the control function are source dims, and the pad is rebuilt on the collapsed
// source and its result expanded again.
struct DropPadUnitDims : OpRewritePattern<tensor::PadOp> {
  DropPadUnitDims(NorvContext *context, ControlDropUnitDims options)
      : OpRewritePattern(context), options(std::move(options)) {}

  LogicalResult matchAndRewrite(tensor::PadOp pad,
                                PatternRewriter &rewriter) const override {
    Operation *raw = pad.getOperation();
    SmallVector<unsigned, 12> allowed = options.controlFn(raw);
    if (allowed.empty())
      return rewriter.notifyMatchFailure(
          raw, "control function returns no allowed unit dims to prune");
    RankedTensorType sourceType = pad.getSourceType();
    RankedTensorType resultType = pad.getResultType();
    if (sourceType.getEncoding())
      return rewriter.notifyMatchFailure(
          raw, "cannot collapse dims of tensor with encoding");
    // A value computed in the pad's body cannot pad the new pad.
    Value padValue = pad.getConstantPaddingValue();
    // The padding value is null when the pad does not yield one constant value for all positions;
    // there is then no single value to give to the new pad.
    if (!padValue || !isPadValueUsableOutside(pad, padValue))
      return rewriter.notifyMatchFailure(
          raw, "unimplemented: non-constant padding value");

    SmallVector<OpFoldResult> low = pad.getMixedLowPad();
    SmallVector<OpFoldResult> high = pad.getMixedHighPad();
    int64_t rank = sourceType.getRank();
    SmallVector<bool> unitDim(static_cast<size_t>(rank), false);
    SmallVector<int64_t> newSourceShape, newResultShape;
    SmallVector<OpFoldResult> newLow, newHigh;
    for (int64_t i = 0; i < rank; ++i) {
      unsigned d = static_cast<unsigned>(i);
      std::optional<int64_t> lowPad = getConstantIntValue(low[d]);
      std::optional<int64_t> highPad = getConstantIntValue(high[d]);
      // Both paddings must be known to be 0, so that the result extent is 1 like the source extent
      // and the same grouping fits both. A source of 1x5x1 with low [0, 2, 0] and high [0, 1, 0]
      // keeps dim 1: the new source is [5], the new result [8]. An unknown padding amount keeps
      // its dim.
      if (contains(allowed, d) && sourceType.getDimSize(d) == 1 && lowPad &&
          *lowPad == 0 && highPad && *highPad == 0) {
        unitDim[d] = true;
        continue;
      }
      newSourceShape.push_back(sourceType.getDimSize(d));
      newResultShape.push_back(resultType.getDimSize(d));
      newLow.push_back(low[d]);
      newHigh.push_back(high[d]);
    }
    if (std::none_of(unitDim.begin(), unitDim.end(), [](bool b) { return b; }))
      return rewriter.notifyMatchFailure(raw, "no unit dims to collapse");

    // The same grouping rule as for operands of generic ops: leading unit dims join the first kept
    // dim, later ones the kept dim before them. If all dims are units, the reassociation stays
    // empty and the new pad has rank 0.
    SmallVector<ReassociationIndices> reassociation;
    ReassociationIndices group;
    int64_t d = 0;
    while (d < rank && unitDim[static_cast<size_t>(d)])
      group.push_back(d++);
    while (d < rank) {
      group.push_back(d++);
      while (d < rank && unitDim[static_cast<size_t>(d)])
        group.push_back(d++);
      reassociation.push_back(std::move(group));
      group = ReassociationIndices();
    }

    Location loc = pad.getLoc();
    FailureOr<Value> collapsedSource = options.collapseFn(
        rewriter, loc, pad.getSource(), newSourceShape, reassociation, options);
    if (failed(collapsedSource))
      return rewriter.notifyMatchFailure(raw, "Failed to collapse source");

    // A constant in the old pad's body is cloned here, ahead of the new pad that uses it and
    // before the old pad is replaced.
    padValue = materializePadValue(rewriter, pad, padValue);
    auto newResultType =
        RankedTensorType::get(newResultShape, resultType.getElementType());
    auto newPad = rewriter.create<tensor::PadOp>(
        loc, newResultType, *collapsedSource, ArrayRef<OpFoldResult>(newLow),
        ArrayRef<OpFoldResult>(newHigh), padValue, pad.getNofold());

    Value destination = pad.getResult();
    // The slice form needs a tensor to insert into. The old pad's result would not do, as the
    // replacement value would then depend on the op it replaces, so an empty tensor of the same
    // shape is made; the insert overwrites all of it.
    if (options.rankReductionKind == RankReductionKind::SliceInsert) {
      SmallVector<OpFoldResult> sizes;
      int64_t unitsBelow = 0;
      for (int64_t i = 0; i < resultType.getRank(); ++i) {
        if (unitDim[static_cast<size_t>(i)]) {
          sizes.push_back(rewriter.getIndexAttr(1));
          ++unitsBelow;
          continue;
        }
        // Dim i of the old result is dim i less the unit dims below it in the new pad: with dims 0
        // and 2 dropped, old dim 3 is new dim 3 - 2 = 1. Reading the size from the new pad avoids
        // a use of the old one.
        sizes.push_back(tensor::getMixedSize(rewriter, loc, newPad.getResult(),
                                             i - unitsBelow));
      }
      destination =
          rewriter
              .create<tensor::EmptyOp>(loc, ArrayRef<OpFoldResult>(sizes),
                                       resultType.getElementType())
              .getResult();
    }
    FailureOr<Value> expanded = options.expandFn(
        rewriter, loc, newPad.getResult(), destination, reassociation, options);
    if (failed(expanded))
      return rewriter.notifyMatchFailure(raw, "Failed to expand result");
    rewriter.replaceOp(raw, *expanded);
    return success();
  }

private:
  ControlDropUnitDims options;
};

} // namespace

// Both pattern constructors take the options by value, so each pattern holds its own copy and
// later changes to the caller's object do not reach them.
void linalg::populateFoldUnitExtentDimsPatterns(RewritePatternSet &patterns,
                                                ControlDropUnitDims &options) {
  NorvContext *context = patterns.getContext();
  patterns.add<DropUnitDims>(context, options);
  patterns.add<DropPadUnitDims>(context, options);
}
