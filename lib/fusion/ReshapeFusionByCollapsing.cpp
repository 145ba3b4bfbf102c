//===- ReshapeFusionByCollapsing.cpp - Reshape fusion by loop merging -----===//
//
// The counterpart of reshape fusion by expansion: instead of splitting the
// loops of a generic op to match the expanded side of a reshape, it merges
// the loops that the reshape splits, so that the op works on the collapsed
// side. An expand_shape producing an operand of a generic, and a
// collapse_shape consuming a result of one, are handled; the reshape pairs
// left behind are folded by the reshape canonicalizations.
//
//===----------------------------------------------------------------------===//
#include "ReshapePatterns.h"

#include <linalg-transforms/Patterns/Reshape.h>
#include <linalg-transforms/Transforms/Reshape.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The groups of loops of `genericOp` that `reassociation`, given over the
/// dimensions of `fusableOperand`, lets merge: each group's loops share an
/// iterator type, merged reductions are consecutive reduction loops, and
/// every operand reads the group whole and in order. Empty when nothing can
/// be merged.
SmallVector<ReassociationGroup, 1>
getCollapsableIterationSpaceDims(GenericOp genericOp, OpOperand *fusableOperand,
                                 ArrayRef<ReassociationGroup> reassociation) {
  auto linalgOp = cast<LinalgOp>(genericOp.getOperation());
  if (!linalgOp.hasPureTensorSemantics())
    return {};
  SmallVector<AffineMap> indexingMaps = linalgOp.getIndexingMapsArray();
  if (!wexo::all_of(indexingMaps,
                    [](AffineMap map) { return map.isProjectedPermutation(); }))
    return {};

  SmallVector<unsigned> reductionDims;
  linalgOp.getReductionDims(reductionDims);
  SmallVector<utils::IteratorType> iteratorTypes =
      linalgOp.getIteratorTypesArray();
  AffineMap indexingMap = linalgOp.getMatchingIndexingMap(fusableOperand);

  SmallVector<bool> processedLoops(linalgOp.getNumLoops(), false);
  SmallVector<ReassociationGroup, 1> iterationSpaceReassociation;
  for (const ReassociationGroup &group : reassociation) {
    if (group.size() == 1)
      continue;
    ReassociationGroup foldedLoops;
    for (int64_t dim : group)
      foldedLoops.push_back(indexingMap.getDimPosition(dim));
    if (wexo::any_of(foldedLoops,
                     [&](int64_t loop) { return processedLoops[loop]; }))
      continue;

    utils::IteratorType startType = iteratorTypes[foldedLoops.front()];
    if (!wexo::all_of(foldedLoops, [&](int64_t loop) {
          return iteratorTypes[loop] == startType;
        }))
      continue;

    // Merged reductions must follow each other in the reduction-loop list.
    if (startType == utils::IteratorType::reduction) {
      auto it = std::find(reductionDims.begin(), reductionDims.end(),
                          static_cast<unsigned>(foldedLoops.front()));
      if (it == reductionDims.end() ||
          static_cast<size_t>(reductionDims.end() - it) < foldedLoops.size())
        continue;
      bool consecutive = true;
      for (auto [k, loop] : wexo::enumerate(foldedLoops))
        consecutive &= static_cast<int64_t>(*(it + k)) == loop;
      if (!consecutive)
        continue;
    }

    if (!wexo::all_of(indexingMaps, [&](AffineMap map) {
          return isDimSequencePreserved(map, foldedLoops);
        }))
      continue;

    for (int64_t loop : foldedLoops)
      processedLoops[loop] = true;
    iterationSpaceReassociation.push_back(std::move(foldedLoops));
  }
  return iterationSpaceReassociation;
}

/// Merges the loops of a generic that an expand_shape producing one of its
/// operands splits.
class FoldWithProducerReshapeOpByCollapsing
    : public OpRewritePattern<GenericOp> {
public:
  FoldWithProducerReshapeOpByCollapsing(NorvContext *context,
                                        OperandControlFn foldReshapes,
                                        PatternBenefit benefit = 1)
      : OpRewritePattern<GenericOp>(context, benefit),
        controlFoldingReshapes(std::move(foldReshapes)) {}

  LogicalResult matchAndRewrite(GenericOp genericOp,
                                PatternRewriter &rewriter) const override {
    for (OpOperand &opOperand : genericOp->getOpOperands()) {
      auto reshapeOp = opOperand.get().getDefiningOp<tensor::ExpandShapeOp>();
      if (!reshapeOp)
        continue;
      SmallVector<ReassociationGroup, 1> collapsableIterationDims =
          getCollapsableIterationSpaceDims(genericOp, &opOperand,
                                           reshapeOp.getReassociationIndices());
      if (collapsableIterationDims.empty() ||
          !controlFoldingReshapes(&opOperand))
        continue;

      FailureOr<CollapseDimsResult> collapseResult =
          collapseOpIterationDims(cast<LinalgOp>(genericOp.getOperation()),
                                  collapsableIterationDims, rewriter);
      if (failed(collapseResult))
        return rewriter.notifyMatchFailure(
            genericOp, "failed to do the fusion by collapsing transformation");
      rewriter.replaceOp(genericOp, collapseResult->results);
      return success();
    }
    return failure();
  }

private:
  OperandControlFn controlFoldingReshapes;
};

/// Merges, in the generic that produces its source, the loops that a
/// collapse_shape merges.
class FoldReshapeWithGenericOpByCollapsing
    : public OpRewritePattern<tensor::CollapseShapeOp> {
public:
  FoldReshapeWithGenericOpByCollapsing(NorvContext *context,
                                       OperandControlFn foldReshapes,
                                       PatternBenefit benefit = 1)
      : OpRewritePattern<tensor::CollapseShapeOp>(context, benefit),
        controlFoldingReshapes(std::move(foldReshapes)) {}

  LogicalResult matchAndRewrite(tensor::CollapseShapeOp reshapeOp,
                                PatternRewriter &rewriter) const override {
    auto producerResult = dyn_cast<OpResult>(reshapeOp.getSrc());
    if (!producerResult)
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "source not produced by an operation");
    auto producer = dyn_cast<GenericOp>(producerResult.getOwner());
    if (!producer)
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "producer not a generic op");
    auto linalgProducer = cast<LinalgOp>(producer.getOperation());
    SmallVector<ReassociationGroup, 1> collapsableIterationDims =
        getCollapsableIterationSpaceDims(
            producer,
            linalgProducer.getDpsInitOperand(producerResult.getResultNumber()),
            reshapeOp.getReassociationIndices());
    if (collapsableIterationDims.empty())
      return rewriter.notifyMatchFailure(
          reshapeOp, "failed preconditions of fusion with producer generic op");
    if (!controlFoldingReshapes(&reshapeOp->getOpOperand(0)))
      return rewriter.notifyMatchFailure(reshapeOp,
                                         "fusion blocked by control function");

    rewriter.setInsertionPointAfter(producer);
    FailureOr<CollapseDimsResult> collapseResult = collapseOpIterationDims(
        linalgProducer, collapsableIterationDims, rewriter);
    if (failed(collapseResult))
      return rewriter.notifyMatchFailure(
          producer, "failed to do the fusion by collapsing transformation");
    rewriter.replaceOp(producer, collapseResult->results);
    return success();
  }

private:
  OperandControlFn controlFoldingReshapes;
};

} // namespace

void norv::linalg::populateFoldReshapeOpsByCollapsingPatterns(
    RewritePatternSet &patterns,
    const OperandControlFn &controlFoldingReshapes) {
  patterns.add<FoldWithProducerReshapeOpByCollapsing>(patterns.getContext(),
                                                      controlFoldingReshapes);
  detail::addFoldPadWithProducerReshapeOpByCollapsing(patterns,
                                                      controlFoldingReshapes);
  detail::addFoldReshapeWithProducerPadOpByCollapsing(patterns,
                                                      controlFoldingReshapes);
  patterns.add<FoldReshapeWithGenericOpByCollapsing>(patterns.getContext(),
                                                     controlFoldingReshapes);
}
