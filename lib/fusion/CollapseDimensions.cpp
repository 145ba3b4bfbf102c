//===- CollapseDimensions.cpp - Merging loops of structured ops -----------===//
//
// Rewrites a structured op so that chosen groups of its loops become single
// loops: operands are collapsed along the merged loops, indexing maps and
// iterator types are rebuilt over the fewer loops, loop-index reads in the
// body are recomputed from the merged index by division and remainder, and
// results whose rank changed are expanded back to their former shape.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Reshape.h>
#include <linalg-transforms/Transforms/Reshape.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

bool norv::linalg::isDimSequencePreserved(AffineMap map,
                                          ReassociationIndicesRef sequence) {
  // An empty group merges nothing, so it cannot be broken by any map.
  if (sequence.empty())
    return true;
  if (!map.isProjectedPermutation())
    return false;
  unsigned numResults = map.getNumResults();
  for (unsigned i = 0; i < numResults; ++i) {
    int64_t loop = map.getDimPosition(i);
    if (loop == sequence.front()) {
      if (i + sequence.size() > numResults)
        return false;
      for (auto [k, member] : wexo::enumerate(sequence))
        if (static_cast<int64_t>(map.getDimPosition(i + k)) != member)
          return false;
      return true;
    }
    // A later member showing up before the first breaks the order.
    if (wexo::is_contained(sequence, loop))
      return false;
  }
  return true;
}

bool norv::linalg::areDimSequencesPreserved(
    ArrayRef<AffineMap> maps, ArrayRef<ReassociationGroup> groups) {
  return wexo::all_of(maps, [&](AffineMap map) {
    return wexo::all_of(groups, [&](const ReassociationGroup &group) {
      return isDimSequencePreserved(map, group);
    });
  });
}

namespace {

/// How the loops of the op map to the loops of the collapsed op.
class CollapsingInfo {
public:
  /// Fills the mapping for an op with `numLoops` loops; fails when a group
  /// names a loop outside the op or a loop twice.
  LogicalResult initialize(unsigned numLoops,
                           ArrayRef<ReassociationGroup> foldedIterationDims) {
    SmallVector<bool> seen(numLoops, false);
    for (const ReassociationGroup &group : foldedIterationDims) {
      if (group.empty())
        continue;
      for (int64_t loop : group) {
        if (loop < 0 || loop >= static_cast<int64_t>(numLoops) || seen[loop])
          return failure();
        seen[loop] = true;
      }
      foldedLoopsOfCollapsedLoop.push_back(group);
    }
    for (unsigned loop = 0; loop < numLoops; ++loop)
      if (!seen[loop])
        foldedLoopsOfCollapsedLoop.push_back({static_cast<int64_t>(loop)});
    // Order the groups by their first loop; first loops are distinct.
    SmallVector<unsigned> order;
    for (unsigned g = 0; g < foldedLoopsOfCollapsedLoop.size(); ++g)
      order.push_back(g);
    std::sort(order.begin(), order.end(), [&](unsigned lhs, unsigned rhs) {
      return foldedLoopsOfCollapsedLoop[lhs].front() <
             foldedLoopsOfCollapsedLoop[rhs].front();
    });
    SmallVector<ReassociationGroup, 1> sorted;
    for (unsigned g : order)
      sorted.push_back(foldedLoopsOfCollapsedLoop[g]);
    foldedLoopsOfCollapsedLoop = std::move(sorted);
    collapsedPositionOfLoop.resize(numLoops);
    for (auto [g, group] : wexo::enumerate(foldedLoopsOfCollapsedLoop))
      for (auto [j, loop] : wexo::enumerate(group))
        collapsedPositionOfLoop[loop] = {static_cast<int64_t>(g),
                                         static_cast<unsigned>(j)};
    return success();
  }

  ArrayRef<ReassociationGroup> getCollapsedOpToOrigOpMapping() const {
    return foldedLoopsOfCollapsedLoop;
  }
  ArrayRef<std::pair<int64_t, unsigned>> getOrigOpToCollapsedOpMapping() const {
    return collapsedPositionOfLoop;
  }
  unsigned getCollapsedOpIterationRank() const {
    return foldedLoopsOfCollapsedLoop.size();
  }

private:
  SmallVector<ReassociationGroup, 1> foldedLoopsOfCollapsedLoop;
  SmallVector<std::pair<int64_t, unsigned>, 3> collapsedPositionOfLoop;
};

/// The reassociation that collapses an operand with indexing map
/// `indexingMap`: one group per collapsed loop that the map reads.
SmallVector<ReassociationGroup>
getOperandReassociation(AffineMap indexingMap,
                        const CollapsingInfo &collapsingInfo) {
  SmallVector<ReassociationGroup> reassociation;
  unsigned counter = 0;
  auto origToCollapsed = collapsingInfo.getOrigOpToCollapsedOpMapping();
  auto collapsedToOrig = collapsingInfo.getCollapsedOpToOrigOpMapping();
  while (counter < indexingMap.getNumResults()) {
    unsigned loop = indexingMap.getDimPosition(counter);
    auto [group, position] = origToCollapsed[loop];
    size_t groupSize = collapsedToOrig[group].size();
    if (position == 0) {
      ReassociationGroup operandGroup;
      for (size_t k = 0; k < groupSize; ++k)
        operandGroup.push_back(counter + k);
      reassociation.push_back(std::move(operandGroup));
    }
    counter += groupSize;
  }
  return reassociation;
}

/// The value of `opOperand` collapsed along the merged loops (the value
/// itself when nothing merges in it).
Value getCollapsedOpOperand(Location loc, LinalgOp op, OpOperand *opOperand,
                            const CollapsingInfo &collapsingInfo,
                            OpBuilder &builder) {
  AffineMap indexingMap = op.getMatchingIndexingMap(opOperand);
  SmallVector<ReassociationGroup> reassociation =
      getOperandReassociation(indexingMap, collapsingInfo);
  Value operand = opOperand->get();
  if (reassociation.size() == indexingMap.getNumResults())
    return operand;
  if (isa<MemRefType>(operand.getType()))
    return builder.create<memref::CollapseShapeOp>(loc, operand, reassociation)
        .getResult();
  return builder.create<tensor::CollapseShapeOp>(loc, operand, reassociation)
      .getResult();
}

struct CollapsedOperands {
  SmallVector<Value> inputs;
  SmallVector<Value> inits;
  SmallVector<Type> resultTypes;
};

CollapsedOperands collapseOperandsAndResults(LinalgOp op,
                                             const CollapsingInfo &info,
                                             RewriterBase &rewriter) {
  CollapsedOperands collapsed;
  Location loc = op->getLoc();
  for (OpOperand *input : op.getDpsInputOperands())
    collapsed.inputs.push_back(
        getCollapsedOpOperand(loc, op, input, info, rewriter));
  bool bufferSemantics = op.hasPureBufferSemantics();
  for (OpOperand &init : op.getDpsInitsMutable()) {
    Value value = getCollapsedOpOperand(loc, op, &init, info, rewriter);
    collapsed.inits.push_back(value);
    if (!bufferSemantics)
      collapsed.resultTypes.push_back(value.getType());
  }
  return collapsed;
}

/// `indexingMap` over the collapsed loops: each merged group is read through
/// its first loop only.
AffineMap getCollapsedOpIndexingMap(AffineMap indexingMap,
                                    const CollapsingInfo &info) {
  NorvContext *context = indexingMap.getContext();
  auto origToCollapsed = info.getOrigOpToCollapsedOpMapping();
  SmallVector<AffineExpr> results;
  for (unsigned i = 0, e = indexingMap.getNumResults(); i < e; ++i) {
    auto [group, position] = origToCollapsed[indexingMap.getDimPosition(i)];
    if (position == 0)
      results.push_back(getAffineDimExpr(group, context));
  }
  return AffineMap::get(info.getCollapsedOpIterationRank(), 0, results,
                        context);
}

/// Replaces the loop-index reads of `block` by their values recomputed from
/// the merged indices: for a group (i0, i1, i2) with extents (e0, e1, e2)
/// and merged index m, i2 = m rem e2, i1 = (m div e2) rem e1 and
/// i0 = (m div e2) div e1.
void generateCollapsedIndexingRegion(Location loc, Block *block,
                                     const CollapsingInfo &collapsingInfo,
                                     ArrayRef<OpFoldResult> loopRange,
                                     RewriterBase &rewriter) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPointToStart(block);
  SmallVector<IndexOp> indexOps;
  collectLoopIndexOps(*block, indexOps);

  SmallVector<Value> origIndices(
      collapsingInfo.getOrigOpToCollapsedOpMapping().size());
  for (auto [collapsedLoop, group] :
       wexo::enumerate(collapsingInfo.getCollapsedOpToOrigOpMapping())) {
    Value index = rewriter.create<IndexOp>(loc, collapsedLoop).getResult();
    for (int64_t member :
         wexo::reverse(ArrayRef<int64_t>(group).drop_front())) {
      Value extent =
          getValueOrCreateConstantIndexOp(rewriter, loc, loopRange[member]);
      origIndices[member] =
          rewriter.createOrFold<arith::RemSIOp>(loc, index, extent);
      index = rewriter.createOrFold<arith::DivSIOp>(loc, index, extent);
    }
    origIndices[group.front()] = index;
  }
  for (IndexOp indexOp : indexOps)
    rewriter.replaceOp(indexOp, origIndices[indexOp.getDim()]);
}

/// Builds the collapsed "linalg.generic" and moves the op's body into it.
GenericOp cloneToCollapsedOp(RewriterBase &rewriter, GenericOp origOp,
                             const CollapsingInfo &collapsingInfo,
                             const CollapsedOperands &operands) {
  SmallVector<AffineMap> indexingMaps;
  for (AffineMap map : origOp.getIndexingMapsArray())
    indexingMaps.push_back(getCollapsedOpIndexingMap(map, collapsingInfo));
  SmallVector<utils::IteratorType> origIterators =
      origOp.getIteratorTypesArray();
  SmallVector<utils::IteratorType> iterators;
  for (const ReassociationGroup &group :
       collapsingInfo.getCollapsedOpToOrigOpMapping())
    iterators.push_back(origIterators[group.front()]);

  auto collapsedOp = rewriter.create<GenericOp>(
      origOp.getLoc(), TypeRange(operands.resultTypes),
      ValueRange(operands.inputs), ValueRange(operands.inits), indexingMaps,
      iterators, [](OpBuilder &, Location, ValueRange) {});
  Block *origBlock = &origOp->getRegion(0).front();
  Block *collapsedBlock = &collapsedOp->getRegion(0).front();
  rewriter.mergeBlocks(origBlock, collapsedBlock,
                       collapsedBlock->getArguments());
  return collapsedOp;
}

/// True when every loop of each group has the iterator type of the group's
/// first loop.
bool groupsShareIteratorTypes(LinalgOp op,
                              ArrayRef<ReassociationGroup> groups) {
  SmallVector<utils::IteratorType> iterators = op.getIteratorTypesArray();
  return wexo::all_of(groups, [&](const ReassociationGroup &group) {
    return wexo::all_of(group, [&](int64_t loop) {
      return iterators[loop] == iterators[group.front()];
    });
  });
}

} // namespace

FailureOr<CollapseDimsResult> norv::linalg::collapseOpIterationDims(
    LinalgOp op, ArrayRef<ReassociationGroup> foldedIterationDims,
    RewriterBase &rewriter) {
  if (op.getNumLoops() <= 1 || foldedIterationDims.empty() ||
      wexo::all_of(foldedIterationDims, [](const ReassociationGroup &group) {
        return group.size() <= 1;
      }))
    return failure();

  // A merged loop has one iterator type, so a group mixing parallel and
  // reduction loops would silently change what the op computes.
  CollapsingInfo collapsingInfo;
  if (failed(
          collapsingInfo.initialize(op.getNumLoops(), foldedIterationDims)) ||
      !groupsShareIteratorTypes(op, foldedIterationDims))
    return rewriter.notifyMatchFailure(
        op, "illegal to collapse specified dimensions");

  if (op.hasPureBufferSemantics()) {
    for (OpOperand &operand : op->getOpOperands()) {
      auto memrefType = dyn_cast<MemRefType>(operand.get().getType());
      if (!memrefType)
        continue;
      SmallVector<ReassociationGroup> reassociation = getOperandReassociation(
          op.getMatchingIndexingMap(&operand), collapsingInfo);
      if (!memref::CollapseShapeOp::isGuaranteedCollapsible(memrefType,
                                                            reassociation))
        return rewriter.notifyMatchFailure(
            op, "memref is not guaranteed collapsible");
    }
  }

  Location loc = op->getLoc();
  SmallVector<Range> loopRanges = op.createLoopRanges(rewriter, loc);
  if (!wexo::all_of(loopRanges, [](const Range &range) {
        return isConstantIntValue(range.offset, 0) &&
               isConstantIntValue(range.stride, 1);
      }))
    return rewriter.notifyMatchFailure(
        op, "expected all loop ranges to have zero start and unit stride");

  CollapsedOperands operands =
      collapseOperandsAndResults(op, collapsingInfo, rewriter);
  LinalgOp collapsedOp;
  if (auto genericOp = dyn_cast<GenericOp>(op.getOperation())) {
    collapsedOp =
        cloneToCollapsedOp(rewriter, genericOp, collapsingInfo, operands);
  } else {
    SmallVector<Value> newOperands(operands.inputs);
    newOperands.append(operands.inits.begin(), operands.inits.end());
    collapsedOp = cast<LinalgOp>(
        clone(rewriter, op.getOperation(), operands.resultTypes, newOperands));
  }

  SmallVector<OpFoldResult> loopBound;
  for (const Range &range : loopRanges)
    loopBound.push_back(range.size);

  if (collapsedOp.hasIndexSemantics()) {
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(collapsedOp);
    generateCollapsedIndexingRegion(loc, collapsedOp.getBlock(), collapsingInfo,
                                    loopBound, rewriter);
  }

  SmallVector<Value, 6> results;
  for (auto [index, origResult] : wexo::enumerate(op->getResults())) {
    Value collapsedResult = collapsedOp->getResult(index);
    auto origType = cast<ShapedType>(origResult.getType());
    auto collapsedType = cast<ShapedType>(collapsedResult.getType());
    if (origType.getRank() == collapsedType.getRank()) {
      results.push_back(collapsedResult);
      continue;
    }
    AffineMap indexingMap = op.getIndexingMapMatchingResult(origResult);
    SmallVector<ReassociationGroup> reassociation =
        getOperandReassociation(indexingMap, collapsingInfo);
    SmallVector<OpFoldResult> resultShape =
        applyPermutationMap(indexingMap, ArrayRef<OpFoldResult>(loopBound));
    if (isa<MemRefType>(collapsedResult.getType()))
      results.push_back(
          rewriter
              .create<memref::ExpandShapeOp>(loc, origType, collapsedResult,
                                             reassociation, resultShape)
              .getResult());
    else
      results.push_back(
          rewriter
              .create<tensor::ExpandShapeOp>(loc, origType, collapsedResult,
                                             reassociation, resultShape)
              .getResult());
  }
  return CollapseDimsResult{std::move(results), collapsedOp};
}

namespace {

/// Merges the loops of a generic or copy op by the groups that the callback
/// gives.
template <typename LinalgType>
class CollapseLinalgDimensions : public OpRewritePattern<LinalgType> {
public:
  CollapseLinalgDimensions(NorvContext *context, CollapseDimensionsFn fun,
                           PatternBenefit benefit = 1)
      : OpRewritePattern<LinalgType>(context, benefit),
        controlCollapseDimension(std::move(fun)) {}

  LogicalResult matchAndRewrite(LinalgType op,
                                PatternRewriter &rewriter) const override {
    auto linalgOp = cast<LinalgOp>(op.getOperation());
    SmallVector<ReassociationGroup, 1> collapsableIterationDims =
        controlCollapseDimension(linalgOp);
    if (collapsableIterationDims.empty())
      return failure();

    if (!areDimSequencesPreserved(linalgOp.getIndexingMapsArray(),
                                  collapsableIterationDims))
      return rewriter.notifyMatchFailure(
          op, "specified dimensions cannot be collapsed");

    FailureOr<CollapseDimsResult> collapseResult =
        collapseOpIterationDims(linalgOp, collapsableIterationDims, rewriter);
    if (failed(collapseResult))
      return rewriter.notifyMatchFailure(op, "failed to collapse dimensions");
    rewriter.replaceOp(op, collapseResult->results);
    return success();
  }

private:
  CollapseDimensionsFn controlCollapseDimension;
};

} // namespace

void norv::linalg::populateCollapseDimensions(
    RewritePatternSet &patterns,
    const CollapseDimensionsFn &controlCollapseDimension) {
  patterns.add<CollapseLinalgDimensions<GenericOp>,
               CollapseLinalgDimensions<CopyOp>>(patterns.getContext(),
                                                 controlCollapseDimension);
}
