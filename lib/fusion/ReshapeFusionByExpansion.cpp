//===- ReshapeFusionByExpansion.cpp - Reshape fusion by loop expansion ----===//
//
// Removes a reshape between a structured op and its neighbour by rebuilding
// the op on the expanded (higher-rank) shapes: every loop that the reshape
// splits is replaced by the group of loops of the reassociation, the indexing
// maps are rewritten over the new loops, the other operands and results are
// wrapped in expand_shape / collapse_shape as needed, and the reshape itself
// goes away. Two cases: a collapse_shape producing an input of the op, and an
// expand_shape consuming a result of the op.
//
//===----------------------------------------------------------------------===//
#include "ReshapePatterns.h"

#include <linalg-transforms/Patterns/Reshape.h>

#include <norv/Analysis/RegionUtils.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>
#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

//===----------------------------------------------------------------------===//
// ExpansionInfo
//===----------------------------------------------------------------------===//

/// How the loops of the op map to the loops of its expanded form.
class ExpansionInfo {
public:
  /// Fills the mapping from the reassociation maps of the fused operand
  /// (one per result of its indexing map) and the expanded shape of that
  /// operand. Fails on an empty reassociation.
  LogicalResult compute(LinalgOp linalgOp, OpOperand *fusableOpOperand,
                        ArrayRef<AffineMap> reassociationMaps,
                        ArrayRef<OpFoldResult> expandedShape,
                        PatternRewriter &rewriter);

  unsigned getExpandedOpNumDims() const { return expandedLoopCount; }
  /// The loops of the expanded op that replace `loop`.
  ReassociationIndicesRef getExpandedDims(unsigned loop) const {
    return expandedDimsOfLoop[loop];
  }
  /// The extents of the loops that replace `loop`.
  ArrayRef<OpFoldResult> getExpandedShapeOfDim(unsigned loop) const {
    return expandedExtentsOfLoop[loop];
  }

private:
  SmallVector<ReassociationGroup, 1> expandedDimsOfLoop;
  SmallVector<SmallVector<OpFoldResult, 6>, 1> expandedExtentsOfLoop;
  SmallVector<OpFoldResult, 6> loopExtents;
  uint32_t expandedLoopCount = 0;
};

LogicalResult ExpansionInfo::compute(LinalgOp linalgOp,
                                     OpOperand *fusableOpOperand,
                                     ArrayRef<AffineMap> reassociationMaps,
                                     ArrayRef<OpFoldResult> expandedShape,
                                     PatternRewriter &rewriter) {
  if (reassociationMaps.empty())
    return failure();
  AffineMap fusedIndexMap = linalgOp.getMatchingIndexingMap(fusableOpOperand);
  unsigned numLoops = fusedIndexMap.getNumDims();

  {
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(linalgOp);
    loopExtents.clear();
    for (const Range &range :
         linalgOp.createLoopRanges(rewriter, linalgOp->getLoc()))
      loopExtents.push_back(range.size);
  }

  SmallVector<unsigned> numExpandedDims(numLoops, 1);
  expandedExtentsOfLoop.clear();
  expandedExtentsOfLoop.resize(numLoops);
  for (unsigned k = 0, e = fusedIndexMap.getNumResults(); k < e; ++k) {
    unsigned loop = fusedIndexMap.getDimPosition(k);
    AffineMap groupMap = reassociationMaps[k];
    unsigned first = groupMap.getDimPosition(0);
    numExpandedDims[loop] = groupMap.getNumResults();
    expandedExtentsOfLoop[loop].assign(expandedShape.begin() + first,
                                       expandedShape.begin() + first +
                                           groupMap.getNumResults());
  }
  for (unsigned loop = 0; loop < numLoops; ++loop)
    if (expandedExtentsOfLoop[loop].empty())
      expandedExtentsOfLoop[loop].push_back(loopExtents[loop]);

  expandedDimsOfLoop.clear();
  int64_t next = 0;
  for (unsigned loop = 0; loop < numLoops; ++loop) {
    ReassociationGroup group;
    for (unsigned k = 0; k < numExpandedDims[loop]; ++k)
      group.push_back(next++);
    expandedDimsOfLoop.push_back(std::move(group));
  }
  expandedLoopCount = next;
  return success();
}

/// `indexingMap` over the expanded loops: each loop is replaced by its group.
AffineMap getIndexingMapInExpandedOp(OpBuilder &builder, AffineMap indexingMap,
                                     const ExpansionInfo &expansionInfo) {
  SmallVector<AffineExpr> newExprs;
  for (unsigned i = 0, e = indexingMap.getNumResults(); i < e; ++i)
    for (int64_t loop :
         expansionInfo.getExpandedDims(indexingMap.getDimPosition(i)))
      newExprs.push_back(builder.getAffineDimExpr(loop));
  return AffineMap::get(expansionInfo.getExpandedOpNumDims(),
                        indexingMap.getNumSymbols(), newExprs,
                        builder.getContext());
}

/// The expanded shape and type of an operand with `originalType` read
/// through `indexingMap`.
std::pair<SmallVector<OpFoldResult, 6>, RankedTensorType>
getExpandedShapeAndType(RankedTensorType originalType, AffineMap indexingMap,
                        const ExpansionInfo &expansionInfo) {
  SmallVector<OpFoldResult, 6> expandedShape;
  for (unsigned i = 0, e = indexingMap.getNumResults(); i < e; ++i) {
    ArrayRef<OpFoldResult> extents =
        expansionInfo.getExpandedShapeOfDim(indexingMap.getDimPosition(i));
    expandedShape.append(extents.begin(), extents.end());
  }
  SmallVector<int64_t> staticShape =
      decomposeMixedValues(ArrayRef<OpFoldResult>(expandedShape)).first;
  return {expandedShape,
          RankedTensorType::get(staticShape, originalType.getElementType())};
}

/// The reassociation that turns an operand read through `indexingMap` into
/// its expanded form.
SmallVector<ReassociationGroup, 1>
getReassociationForExpansion(AffineMap indexingMap,
                             const ExpansionInfo &expansionInfo) {
  SmallVector<ReassociationGroup, 1> reassociation;
  int64_t next = 0;
  for (unsigned i = 0, e = indexingMap.getNumResults(); i < e; ++i) {
    size_t numExpanded =
        expansionInfo.getExpandedDims(indexingMap.getDimPosition(i)).size();
    ReassociationGroup group;
    for (size_t k = 0; k < numExpanded; ++k)
      group.push_back(next++);
    reassociation.push_back(std::move(group));
  }
  return reassociation;
}

SmallVector<int64_t> invertPermutation(ArrayRef<int64_t> permutation) {
  SmallVector<int64_t> inverse(permutation.size());
  for (auto [i, p] : wexo::enumerate(permutation))
    inverse[p] = i;
  return inverse;
}

/// Rewrites the loop-index reads of `block` (the body of the expanded op):
/// the index of a split loop is the row-major linearisation of the indices
/// of its group, the first loop of the group outermost.
void updateExpandedGenericOpRegion(PatternRewriter &rewriter, Location loc,
                                   Block *block,
                                   const ExpansionInfo &expansionInfo) {
  SmallVector<IndexOp> indexOps;
  collectLoopIndexOps(*block, indexOps);
  AffineExpr d0, d1, s0;
  bindDims(rewriter.getContext(), d0, d1);
  bindSymbols(rewriter.getContext(), s0);
  for (IndexOp indexOp : indexOps) {
    unsigned dim = indexOp.getDim();
    ReassociationIndicesRef group = expansionInfo.getExpandedDims(dim);
    if (group.size() == 1 && group.front() == static_cast<int64_t>(dim))
      continue;
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPointAfter(indexOp);
    SmallVector<Value> innerIndices;
    for (int64_t loop : group.drop_front())
      innerIndices.push_back(rewriter.create<IndexOp>(loc, loop).getResult());
    OpFoldResult linear =
        rewriter.create<IndexOp>(loc, group.front()).getResult();
    ArrayRef<OpFoldResult> extents = expansionInfo.getExpandedShapeOfDim(dim);
    for (auto [k, inner] : wexo::enumerate(innerIndices)) {
      if (k + 1 >= extents.size())
        break;
      linear = affine::makeComposedFoldedAffineApply(
          rewriter, indexOp.getLoc(), d0 + d1 * s0,
          {inner, linear, extents[k + 1]});
    }
    rewriter.replaceOp(indexOp, getValueOrCreateConstantIndexOp(
                                    rewriter, indexOp.getLoc(), linear));
  }
}

/// Creates the expanded form of `linalgOp` at the rewriter's insertion
/// point: a transpose stays a transpose with whole groups permuted, fill and
/// copy are cloned, every other op becomes a generic carrying its body.
Operation *createExpandedOp(PatternRewriter &rewriter, LinalgOp linalgOp,
                            TypeRange resultTypes, ArrayRef<Value> inputs,
                            ArrayRef<Value> outputs,
                            ArrayRef<AffineMap> expandedOpIndexingMaps,
                            const ExpansionInfo &expansionInfo) {
  Location loc = linalgOp->getLoc();
  if (auto transposeOp = dyn_cast<TransposeOp>(linalgOp.getOperation())) {
    SmallVector<int64_t> newPermutation;
    for (int64_t loop : invertPermutation(transposeOp.getPermutation())) {
      ReassociationIndicesRef group = expansionInfo.getExpandedDims(loop);
      newPermutation.append(group.begin(), group.end());
    }
    return rewriter
        .create<TransposeOp>(loc, inputs.front(), outputs.front(),
                             invertPermutation(newPermutation))
        .getOperation();
  }
  if (isa<FillOp, CopyOp>(linalgOp.getOperation())) {
    SmallVector<Value> operands(inputs.begin(), inputs.end());
    operands.append(outputs.begin(), outputs.end());
    return clone(rewriter, linalgOp.getOperation(), resultTypes, operands);
  }

  SmallVector<utils::IteratorType> iteratorTypes(
      expansionInfo.getExpandedOpNumDims(), utils::IteratorType::parallel);
  for (auto [loop, type] : wexo::enumerate(linalgOp.getIteratorTypesArray()))
    for (int64_t expanded : expansionInfo.getExpandedDims(loop))
      iteratorTypes[expanded] = type;
  auto fusedOp = rewriter.create<GenericOp>(
      loc, resultTypes, ValueRange(inputs), ValueRange(outputs),
      expandedOpIndexingMaps, iteratorTypes);
  Region &fusedRegion = fusedOp->getRegion(0);
  rewriter.cloneRegionBefore(linalgOp->getRegion(0), fusedRegion,
                             fusedRegion.begin());
  updateExpandedGenericOpRegion(rewriter, loc, &fusedRegion.front(),
                                expansionInfo);
  return fusedOp.getOperation();
}

/// Whether `linalgOp` can be expanded along the dimensions of `operand`.
bool isFusableWithReshapeByDimExpansion(LinalgOp linalgOp,
                                        OpOperand *fusableOpOperand) {
  if (!linalgOp.hasPureTensorSemantics())
    return false;
  if (!wexo::all_of(linalgOp.getIndexingMapsArray(),
                    [](AffineMap map) { return map.isProjectedPermutation(); }))
    return false;
  return linalgOp.getMatchingIndexingMap(fusableOpOperand).getNumResults() > 0;
}

/// Builds the expanded form of `linalgOp` through the reshape `reshapeOp`
/// (an expand_shape consuming a result or a collapse_shape producing an
/// input) and the reshapes around it; returns the values that replace the
/// op's results. Replaces nothing.
std::optional<SmallVector<Value>>
fuseWithReshapeByExpansion(LinalgOp linalgOp, Operation *reshapeOp,
                           OpOperand *fusableOpOperand,
                           PatternRewriter &rewriter) {
  SmallVector<OpFoldResult> expandedShape;
  SmallVector<AffineMap, 4> reassociationMaps;
  Value source;
  if (auto expandOp = dyn_cast<tensor::ExpandShapeOp>(reshapeOp)) {
    if (failed(moveValueDefinitions(rewriter, expandOp.getOutputShape(),
                                    linalgOp.getOperation())))
      return std::nullopt;
    expandedShape = expandOp.getMixedOutputShape();
    reassociationMaps = expandOp.getReassociationMaps();
    source = expandOp.getSrc();
  } else if (auto collapseOp = dyn_cast<tensor::CollapseShapeOp>(reshapeOp)) {
    expandedShape = tensor::getMixedSizes(rewriter, collapseOp.getLoc(),
                                          collapseOp.getSrc());
    reassociationMaps = collapseOp.getReassociationMaps();
    source = collapseOp.getSrc();
  } else {
    return std::nullopt;
  }

  ExpansionInfo expansionInfo;
  if (failed(expansionInfo.compute(linalgOp, fusableOpOperand,
                                   reassociationMaps, expandedShape, rewriter)))
    return std::nullopt;
  SmallVector<AffineMap> expandedOpIndexingMaps;
  for (AffineMap map : linalgOp.getIndexingMapsArray())
    expandedOpIndexingMaps.push_back(
        getIndexingMapInExpandedOp(rewriter, map, expansionInfo));

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(linalgOp);
  Location loc = linalgOp->getLoc();

  // The operand in its expanded form: `nullopt` when the shapes cannot be
  // reconciled.
  auto expandOperand = [&](OpOperand *operand) -> std::optional<Value> {
    Value value = operand->get();
    auto type = dyn_cast<RankedTensorType>(value.getType());
    if (!type)
      return value;
    AffineMap indexingMap = linalgOp.getMatchingIndexingMap(operand);
    auto [shape, expandedType] =
        getExpandedShapeAndType(type, indexingMap, expansionInfo);
    if (expandedType == type)
      return value;
    SmallVector<ReassociationGroup, 1> reassociation =
        getReassociationForExpansion(indexingMap, expansionInfo);
    if (failed(reshapeLikeShapesAreCompatible(
            [&](const Twine &msg) {
              (void)rewriter.notifyMatchFailure(linalgOp, msg);
              return InFlightDiagnostic();
            },
            type.getShape(), expandedType.getShape(), reassociation,
            /*isExpandingReshape=*/true)))
      return std::nullopt;
    return rewriter
        .create<tensor::ExpandShapeOp>(loc, expandedType, value, reassociation,
                                       shape)
        .getResult();
  };

  SmallVector<Value> expandedOpOperands;
  for (OpOperand *operand : linalgOp.getDpsInputOperands()) {
    if (operand == fusableOpOperand) {
      expandedOpOperands.push_back(source);
      continue;
    }
    std::optional<Value> expanded = expandOperand(operand);
    if (!expanded)
      return std::nullopt;
    expandedOpOperands.push_back(*expanded);
  }
  SmallVector<Value> outputs;
  SmallVector<Type> resultTypes;
  for (OpOperand &operand : linalgOp.getDpsInitsMutable()) {
    std::optional<Value> expanded = expandOperand(&operand);
    if (!expanded)
      return std::nullopt;
    outputs.push_back(*expanded);
    resultTypes.push_back(expanded->getType());
  }

  Operation *fusedOp =
      createExpandedOp(rewriter, linalgOp, resultTypes, expandedOpOperands,
                       outputs, expandedOpIndexingMaps, expansionInfo);

  SmallVector<Value> resultVals;
  for (OpResult opResult : linalgOp->getOpResults()) {
    unsigned resultNumber = opResult.getResultNumber();
    Value expandedResult = fusedOp->getResult(resultNumber);
    if (expandedResult.getType() == opResult.getType()) {
      resultVals.push_back(expandedResult);
      continue;
    }
    AffineMap indexingMap = linalgOp.getIndexingMapMatchingResult(opResult);
    SmallVector<ReassociationGroup, 1> reassociation =
        getReassociationForExpansion(indexingMap, expansionInfo);
    resultVals.push_back(
        rewriter
            .create<tensor::CollapseShapeOp>(loc, opResult.getType(),
                                             expandedResult, reassociation)
            .getResult());
  }
  return resultVals;
}

/// Fuses an expand_shape into the structured op that produces its source.
class FoldReshapeWithGenericOpByExpansion
    : public OpRewritePattern<tensor::ExpandShapeOp> {
public:
  FoldReshapeWithGenericOpByExpansion(NorvContext *context,
                                      OperandControlFn foldReshapes,
                                      PatternBenefit benefit = 1)
      : OpRewritePattern<tensor::ExpandShapeOp>(context, benefit),
        controlFoldingReshapes(std::move(foldReshapes)) {}

  LogicalResult matchAndRewrite(tensor::ExpandShapeOp reshapeOp,
                                PatternRewriter &rewriter) const override {
    auto producerResult = dyn_cast<OpResult>(reshapeOp.getSrc());
    if (!producerResult)
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "source not produced by an operation");
    auto producer = dyn_cast<LinalgOp>(producerResult.getOwner());
    if (!producer)
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "producer not a generic op");
    if (!isFusableWithReshapeByDimExpansion(
            producer,
            producer.getDpsInitOperand(producerResult.getResultNumber())))
      return rewriter.notifyMatchFailure(
          reshapeOp, "failed preconditions of fusion with producer generic op");
    if (!controlFoldingReshapes(&reshapeOp->getOpOperand(0)))
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "fusion blocked by control function");

    std::optional<SmallVector<Value>> replacementValues =
        fuseWithReshapeByExpansion(
            producer, reshapeOp,
            producer.getDpsInitOperand(producerResult.getResultNumber()),
            rewriter);
    if (!replacementValues)
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "fusion by expansion failed");

    // The expanded result is what the reshape computed; skip the collapse
    // that brings it back to the producer's type.
    Value reshapeReplacement =
        (*replacementValues)[producerResult.getResultNumber()];
    if (auto collapseOp =
            reshapeReplacement.getDefiningOp<tensor::CollapseShapeOp>())
      reshapeReplacement = collapseOp.getSrc();
    rewriter.replaceOp(reshapeOp, reshapeReplacement);
    rewriter.replaceOp(producer, *replacementValues);
    return success();
  }

private:
  OperandControlFn controlFoldingReshapes;
};

/// Fuses a collapse_shape producing an input of a structured op into it.
class FoldWithProducerReshapeOpByExpansion
    : public OpInterfaceRewritePattern<LinalgOp> {
public:
  FoldWithProducerReshapeOpByExpansion(NorvContext *context,
                                       OperandControlFn foldReshapes,
                                       PatternBenefit benefit = 1)
      : OpInterfaceRewritePattern<LinalgOp>(context, benefit),
        controlFoldingReshapes(std::move(foldReshapes)) {}

  LogicalResult matchAndRewrite(LinalgOp linalgOp,
                                PatternRewriter &rewriter) const override {
    for (OpOperand *opOperand : linalgOp.getDpsInputOperands()) {
      auto reshapeOp =
          opOperand->get().getDefiningOp<tensor::CollapseShapeOp>();
      if (!reshapeOp)
        continue;
      if (!isFusableWithReshapeByDimExpansion(linalgOp, opOperand) ||
          !controlFoldingReshapes(opOperand))
        continue;

      std::optional<SmallVector<Value>> replacementValues =
          fuseWithReshapeByExpansion(linalgOp, reshapeOp, opOperand, rewriter);
      if (!replacementValues)
        return failure();
      rewriter.replaceOp(linalgOp, *replacementValues);
      return success();
    }
    return failure();
  }

private:
  OperandControlFn controlFoldingReshapes;
};

} // namespace

void norv::linalg::populateFoldReshapeOpsByExpansionPatterns(
    RewritePatternSet &patterns,
    const OperandControlFn &controlFoldingReshapes) {
  patterns.add<FoldReshapeWithGenericOpByExpansion>(patterns.getContext(),
                                                    controlFoldingReshapes);
  detail::addFoldPadWithProducerReshapeOpByExpansion(patterns,
                                                     controlFoldingReshapes);
  detail::addFoldReshapeWithProducerPadOpByExpansion(patterns,
                                                     controlFoldingReshapes);
  patterns.add<FoldWithProducerReshapeOpByExpansion>(patterns.getContext(),
                                                     controlFoldingReshapes);
}
