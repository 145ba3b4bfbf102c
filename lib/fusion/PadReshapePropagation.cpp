//===- PadReshapePropagation.cpp - Moving pads across reshapes -----------===//
//
// Four patterns that move a `tensor.pad` to the other side of an adjacent
// `tensor.collapse_shape` or `tensor.expand_shape`, so that a pad between a
// reshape and a structured op does not stop the reshape from moving on. A
// pad moves only when it pads no dimension that the reshape splits or
// merges and its padding value is a constant. The "by expansion" pair leaves
// the pad on the expanded side, the "by collapsing" pair on the collapsed
// side.
//
//===----------------------------------------------------------------------===//
#include "ReshapePatterns.h"

#include <linalg-transforms/Patterns/Reshape.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The shape and padding amounts of a pad moved to the other side of a
/// reshape, one entry per dimension of that side.
struct PadReshapeInfo {
  SmallVector<int64_t> newShape;
  SmallVector<OpFoldResult> newLow;
  SmallVector<OpFoldResult> newHigh;
};

/// True when the static low and high padding of dimension `dim` are both 0
/// (a dynamic amount counts as non-zero).
bool hasZeroStaticPadding(tensor::PadOp padOp, int64_t dim) {
  return padOp.getStaticLow()[dim] == 0 && padOp.getStaticHigh()[dim] == 0;
}

/// The padding of `padOp` (collapsed side) moved to the expanded side of
/// shape `expandedShape`: only one-member groups may be padded.
FailureOr<PadReshapeInfo>
computeExpandedPadding(tensor::PadOp padOp, ArrayRef<int64_t> expandedShape,
                       ArrayRef<ReassociationGroup> reassociation,
                       PatternRewriter &rewriter) {
  if (!padOp.getConstantPaddingValue())
    return failure();
  for (auto [i, group] : wexo::enumerate(reassociation))
    if (group.size() > 1 && !hasZeroStaticPadding(padOp, i))
      return failure();

  PadReshapeInfo info;
  info.newShape.assign(expandedShape.begin(), expandedShape.end());
  info.newLow.assign(expandedShape.size(), rewriter.getIndexAttr(0));
  info.newHigh.assign(expandedShape.size(), rewriter.getIndexAttr(0));
  SmallVector<OpFoldResult> low = padOp.getMixedLowPad();
  SmallVector<OpFoldResult> high = padOp.getMixedHighPad();
  ArrayRef<int64_t> paddedShape = padOp.getResultType().getShape();
  for (auto [i, group] : wexo::enumerate(reassociation)) {
    if (group.size() != 1)
      continue;
    int64_t member = group.front();
    info.newShape[member] = paddedShape[i];
    info.newLow[member] = low[i];
    info.newHigh[member] = high[i];
  }
  return info;
}

/// The padding of `padOp` (expanded side) moved to the collapsed side: only
/// dimensions of one-member groups may be padded.
FailureOr<PadReshapeInfo>
computeCollapsedPadding(tensor::PadOp padOp,
                        ArrayRef<ReassociationGroup> reassociation,
                        PatternRewriter &rewriter) {
  if (!padOp.getConstantPaddingValue())
    return failure();
  for (const ReassociationGroup &group : reassociation) {
    if (group.size() <= 1)
      continue;
    for (int64_t dim : group)
      if (!hasZeroStaticPadding(padOp, dim))
        return failure();
  }

  PadReshapeInfo info;
  info.newLow.assign(reassociation.size(), rewriter.getIndexAttr(0));
  info.newHigh.assign(reassociation.size(), rewriter.getIndexAttr(0));
  SmallVector<OpFoldResult> low = padOp.getMixedLowPad();
  SmallVector<OpFoldResult> high = padOp.getMixedHighPad();
  ArrayRef<int64_t> paddedShape = padOp.getResultType().getShape();
  for (auto [i, group] : wexo::enumerate(reassociation)) {
    if (group.size() == 1) {
      info.newLow[i] = low[group.front()];
      info.newHigh[i] = high[group.front()];
    }
    // A zero extent makes the group empty whatever the other extents are.
    bool hasZero = false, hasDynamic = false;
    int64_t product = 1;
    for (int64_t dim : group) {
      int64_t extent = paddedShape[dim];
      if (extent == 0)
        hasZero = true;
      else if (ShapedType::isDynamic(extent))
        hasDynamic = true;
      else
        product *= extent;
    }
    info.newShape.push_back(hasZero      ? 0
                            : hasDynamic ? ShapedType::kDynamic
                                         : product);
  }
  return info;
}

RankedTensorType withShape(RankedTensorType type, ArrayRef<int64_t> shape) {
  return RankedTensorType::get(shape, type.getElementType(),
                               type.getEncoding());
}

/// Creates a pad of `source` with the padding value of `padOp`. When that
/// value is computed in `padOp`'s body, the ops computing it are cloned into
/// the new body: the new pad must not read into a region that goes away
/// with `padOp`.
tensor::PadOp createPadWithValueOf(PatternRewriter &rewriter, Location loc,
                                   RankedTensorType type, Value source,
                                   ArrayRef<OpFoldResult> low,
                                   ArrayRef<OpFoldResult> high,
                                   tensor::PadOp padOp) {
  Value padValue = padOp.getConstantPaddingValue();
  Block *body = padOp.getBody();
  Operation *def = padValue.getDefiningOp();
  if (!def || !body->findAncestorOpInBlock(*def))
    return rewriter.create<tensor::PadOp>(loc, type, source, low, high,
                                          padValue, padOp.getNofold());

  // The ops of the body that the value depends on, found backwards.
  SmallVector<Operation *> needed;
  DenseSet<Operation *> neededSet;
  neededSet.insert(body->findAncestorOpInBlock(*def));
  for (Operation &op : wexo::reverse(*body)) {
    if (!neededSet.contains(&op))
      continue;
    needed.push_back(&op);
    op.walk([&](Operation *nested) {
      for (Value operand : nested->getOperands())
        if (Operation *operandDef = operand.getDefiningOp())
          if (operandDef->getBlock() == body)
            neededSet.insert(operandDef);
    });
  }

  auto newPad = rewriter.create<tensor::PadOp>(loc, type, source, low, high,
                                               padOp.getNofold());
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPointToEnd(newPad.getBody());
  IRMapping mapping;
  for (Operation *op : wexo::reverse(needed))
    rewriter.clone(*op, mapping);
  rewriter.create<tensor::YieldOp>(loc, mapping.lookupOrDefault(padValue));
  return newPad;
}

/// The pad moved to the other side of a reshape: `source` padded by the
/// amounts of `info` to `padOp`'s result type with `info`'s shape.
tensor::PadOp createMovedPad(PatternRewriter &rewriter, Location loc,
                             tensor::PadOp padOp, Value source,
                             const PadReshapeInfo &info) {
  return createPadWithValueOf(rewriter, loc,
                              withShape(padOp.getResultType(), info.newShape),
                              source, info.newLow, info.newHigh, padOp);
}

/// The base of the four pad patterns: each keeps the control function that
/// decides which reshapes may move.
template <typename OpTy>
class PadReshapePattern : public OpRewritePattern<OpTy> {
public:
  PadReshapePattern(NorvContext *context, OperandControlFn controlFn,
                    PatternBenefit benefit = 1)
      : OpRewritePattern<OpTy>(context, benefit),
        controlFoldingReshapes(std::move(controlFn)) {}

protected:
  OperandControlFn controlFoldingReshapes;
};

/// pad(collapse_shape(x)) -> collapse_shape(pad'(x)).
class FoldPadWithProducerReshapeOpByExpansion
    : public PadReshapePattern<tensor::PadOp> {
public:
  using PadReshapePattern::PadReshapePattern;

  LogicalResult matchAndRewrite(tensor::PadOp padOp,
                                PatternRewriter &rewriter) const override {
    auto reshapeOp = padOp.getSource().getDefiningOp<tensor::CollapseShapeOp>();
    if (!reshapeOp)
      return failure();
    if (!controlFoldingReshapes(&padOp.getSourceMutable()))
      return rewriter.notifyMatchFailure(padOp,
                                         "fusion blocked by control function");

    SmallVector<ReassociationGroup> reassociation =
        reshapeOp.getReassociationIndices();
    FailureOr<PadReshapeInfo> info = computeExpandedPadding(
        padOp, reshapeOp.getSrcType().getShape(), reassociation, rewriter);
    if (failed(info))
      return failure();

    Location loc = padOp.getLoc();
    tensor::PadOp newPad =
        createMovedPad(rewriter, loc, padOp, reshapeOp.getSrc(), *info);
    rewriter.replaceOpWithNewOp<tensor::CollapseShapeOp>(
        padOp, padOp.getResultType(), newPad.getResult(), reassociation);
    return success();
  }
};

/// True when every value among `mixedSizes` is defined before `op`.
bool allDominate(ArrayRef<OpFoldResult> mixedSizes, Operation *op) {
  DominanceInfo dominance(op->getParentOp());
  for (OpFoldResult size : mixedSizes) {
    Value value = size.dyn_cast<Value>();
    if (value && !dominance.properlyDominates(value, op))
      return false;
  }
  return true;
}

/// expand_shape(pad(x)) -> pad'(expand_shape'(x)).
class FoldReshapeWithProducerPadOpByExpansion
    : public PadReshapePattern<tensor::ExpandShapeOp> {
public:
  using PadReshapePattern::PadReshapePattern;

  LogicalResult matchAndRewrite(tensor::ExpandShapeOp expandOp,
                                PatternRewriter &rewriter) const override {
    auto padOp = expandOp.getSrc().getDefiningOp<tensor::PadOp>();
    if (!padOp)
      return failure();
    if (!controlFoldingReshapes(&expandOp->getOpOperand(0)))
      return rewriter.notifyMatchFailure(expandOp,
                                         "fusion blocked by control function");

    SmallVector<ReassociationGroup> reassociation =
        expandOp.getReassociationIndices();
    FailureOr<PadReshapeInfo> info = computeExpandedPadding(
        padOp, expandOp.getResultType().getShape(), reassociation, rewriter);
    if (failed(info))
      return failure();

    SmallVector<OpFoldResult> outputShape = expandOp.getMixedOutputShape();
    SmallVector<int64_t> staticShape(expandOp.getResultType().getShape());

    // The new expand goes right after the pad's source so that it may fuse
    // further up.
    Location loc = expandOp.getLoc();
    Value padSource = padOp.getSource();
    rewriter.setInsertionPointAfterValue(padSource);
    SmallVector<OpFoldResult> sourceSizes =
        tensor::getMixedSizes(rewriter, loc, padSource);
    ArrayRef<int64_t> sourceShape = padOp.getSourceType().getShape();
    for (auto [i, group] : wexo::enumerate(reassociation)) {
      if (group.size() != 1)
        continue;
      staticShape[group.front()] = sourceShape[i];
      outputShape[group.front()] = sourceSizes[i];
    }
    auto newExpand = rewriter.create<tensor::ExpandShapeOp>(
        loc, withShape(expandOp.getResultType(), staticShape), padSource,
        reassociation, outputShape);
    // The sizes of split groups come from the old expand and may be defined
    // after the pad's source; the new expand then waits until they exist.
    if (!allDominate(outputShape, newExpand))
      rewriter.moveOpBefore(newExpand, expandOp);

    rewriter.setInsertionPoint(expandOp);
    tensor::PadOp newPad =
        createMovedPad(rewriter, loc, padOp, newExpand.getResult(), *info);
    rewriter.replaceOp(expandOp, newPad.getResult());
    return success();
  }
};

/// pad(expand_shape(x)) -> expand_shape'(pad'(x)).
class FoldPadWithProducerReshapeOpByCollapsing
    : public PadReshapePattern<tensor::PadOp> {
public:
  using PadReshapePattern::PadReshapePattern;

  LogicalResult matchAndRewrite(tensor::PadOp padOp,
                                PatternRewriter &rewriter) const override {
    auto reshapeOp = padOp.getSource().getDefiningOp<tensor::ExpandShapeOp>();
    if (!reshapeOp)
      return failure();
    if (!controlFoldingReshapes(&padOp.getSourceMutable()))
      return rewriter.notifyMatchFailure(padOp,
                                         "fusion blocked by control function");

    SmallVector<ReassociationGroup> reassociation =
        reshapeOp.getReassociationIndices();
    FailureOr<PadReshapeInfo> info =
        computeCollapsedPadding(padOp, reassociation, rewriter);
    if (failed(info))
      return failure();

    // A merged group holding a zero extent beside a dynamic one has the
    // static extent 0, but an expansion of a static extent into a dynamic
    // one is invalid: such a group keeps the (equal) extent of the source.
    ArrayRef<int64_t> paddedShape = padOp.getResultType().getShape();
    for (auto [i, group] : wexo::enumerate(reassociation)) {
      if (group.size() > 1 && ShapedType::isStatic(info->newShape[i]) &&
          wexo::any_of(group, [&](int64_t dim) {
            return ShapedType::isDynamic(paddedShape[dim]);
          }))
        info->newShape[i] = reshapeOp.getSrcType().getDimSize(i);
    }

    Location reshapeLoc = reshapeOp.getLoc();
    SmallVector<OpFoldResult> outputShape = reshapeOp.getMixedOutputShape();
    AffineExpr d0, d1, d2;
    bindDims(rewriter.getContext(), d0, d1, d2);
    for (auto [i, group] : wexo::enumerate(reassociation)) {
      if (group.size() != 1)
        continue;
      int64_t member = group.front();
      outputShape[member] = affine::makeComposedFoldedAffineApply(
          rewriter, reshapeLoc, d0 + d1 + d2,
          {info->newLow[i], info->newHigh[i], outputShape[member]});
    }

    tensor::PadOp newPad =
        createMovedPad(rewriter, reshapeLoc, padOp, reshapeOp.getSrc(), *info);
    rewriter.replaceOpWithNewOp<tensor::ExpandShapeOp>(
        padOp, padOp.getResultType(), newPad.getResult(), reassociation,
        outputShape);
    return success();
  }
};

/// collapse_shape(pad(x)) -> pad'(collapse_shape'(x)).
class FoldReshapeWithProducerPadOpByCollapsing
    : public PadReshapePattern<tensor::CollapseShapeOp> {
public:
  using PadReshapePattern::PadReshapePattern;

  LogicalResult matchAndRewrite(tensor::CollapseShapeOp collapseOp,
                                PatternRewriter &rewriter) const override {
    auto padOp = collapseOp.getSrc().getDefiningOp<tensor::PadOp>();
    if (!padOp)
      return failure();
    if (!controlFoldingReshapes(&collapseOp->getOpOperand(0)))
      return rewriter.notifyMatchFailure(padOp,
                                         "fusion blocked by control function");

    SmallVector<ReassociationGroup> reassociation =
        collapseOp.getReassociationIndices();
    FailureOr<PadReshapeInfo> info =
        computeCollapsedPadding(padOp, reassociation, rewriter);
    if (failed(info))
      return failure();

    Location loc = collapseOp.getLoc();
    auto newCollapse = rewriter.create<tensor::CollapseShapeOp>(
        loc, padOp.getSource(), reassociation);
    tensor::PadOp newPad = createPadWithValueOf(
        rewriter, loc, collapseOp.getResultType(), newCollapse.getResult(),
        info->newLow, info->newHigh, padOp);
    rewriter.replaceOp(collapseOp, newPad.getResult());
    return success();
  }
};

} // namespace

void norv::linalg::detail::addFoldPadWithProducerReshapeOpByExpansion(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  patterns.add<FoldPadWithProducerReshapeOpByExpansion>(patterns.getContext(),
                                                        controlFn);
}

void norv::linalg::detail::addFoldReshapeWithProducerPadOpByExpansion(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  patterns.add<FoldReshapeWithProducerPadOpByExpansion>(patterns.getContext(),
                                                        controlFn);
}

void norv::linalg::detail::addFoldPadWithProducerReshapeOpByCollapsing(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  patterns.add<FoldPadWithProducerReshapeOpByCollapsing>(patterns.getContext(),
                                                         controlFn);
}

void norv::linalg::detail::addFoldReshapeWithProducerPadOpByCollapsing(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  patterns.add<FoldReshapeWithProducerPadOpByCollapsing>(patterns.getContext(),
                                                         controlFn);
}

void norv::linalg::populateFoldPadReshapeOpsByExpansionPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  detail::addFoldPadWithProducerReshapeOpByExpansion(patterns, controlFn);
  detail::addFoldReshapeWithProducerPadOpByExpansion(patterns, controlFn);
}

void norv::linalg::populateFoldPadReshapeOpsByCollapsingPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  detail::addFoldPadWithProducerReshapeOpByCollapsing(patterns, controlFn);
  detail::addFoldReshapeWithProducerPadOpByCollapsing(patterns, controlFn);
}
