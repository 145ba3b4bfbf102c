//===- SplitReduction.cpp - Splitting of reductions -----------------------===//
//
// Both splits build a partial op that reduces chunks of a reduction into an
// intermediate tensor with one extra parallel dimension, filled with the
// neutral element of the reduction, and a combining op that reduces the
// extra dimension into the op's init with a clone of the combiner. The
// partial op takes over the op's region unchanged, so payloads that read
// `linalg.index` are refused: their loops are renumbered and split.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Tiling.h>
#include <linalg-transforms/Transforms/SplitReduction.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/IRMapping.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Refusals shared by both splits, checked after their own checks and before
/// any IR is created: the rewrites create tensor ops and reuse the payload
/// on renumbered loops.
LogicalResult checkTensorOpWithoutIndices(RewriterBase &b, LinalgOp op) {
  for (Value operand : op->getOperands())
    if (isa<BaseMemRefType>(operand.getType()) ||
        isa<UnrankedTensorType>(operand.getType()))
      return b.notifyMatchFailure(op, "expected ranked tensor operands");
  if (op.hasIndexSemantics())
    return b.notifyMatchFailure(op, "payload reads loop indices");
  return success();
}

/// The intermediate tensor of `type` (dynamic extents `dynamicSizes`), a
/// `bufferization.alloc_tensor` or a `tensor.empty`, and its fill with
/// `identity`.
std::pair<Operation *, FillOp>
createFilledIntermediate(RewriterBase &b, Location loc, RankedTensorType type,
                         ValueRange dynamicSizes, TypedAttr identity,
                         bool initWithAllocTensor) {
  Operation *initOrAllocOp;
  if (initWithAllocTensor)
    initOrAllocOp =
        b.create<bufferization::AllocTensorOp>(loc, type, dynamicSizes);
  else
    initOrAllocOp = b.create<tensor::EmptyOp>(
        loc, type.getShape(), type.getElementType(), dynamicSizes);
  Value identityValue = b.create<arith::ConstantOp>(loc, identity);
  auto fillOp =
      b.create<FillOp>(loc, identityValue, initOrAllocOp->getResult(0));
  return {initOrAllocOp, fillOp};
}

/// The partial op: `op`'s iterators with a parallel loop inserted at
/// `newLoop`, on `inputs` and the filled intermediate, taking over `op`'s
/// region unchanged.
GenericOp createPartialOp(RewriterBase &b, Location loc, LinalgOp op,
                          ValueRange inputs, FillOp fillOp,
                          ArrayRef<AffineMap> maps, unsigned newLoop) {
  SmallVector<utils::IteratorType> iterators = op.getIteratorTypesArray();
  iterators.insert(iterators.begin() + newLoop, utils::IteratorType::parallel);
  Value init = fillOp->getResult(0);
  auto partialOp = b.create<GenericOp>(
      loc, TypeRange{init.getType()}, inputs, ValueRange{init}, maps,
      ArrayRef<utils::IteratorType>(iterators));
  b.inlineRegionBefore(op->getRegion(0), partialOp->getRegion(0),
                       partialOp->getRegion(0).begin());
  return partialOp;
}

/// The op reducing dimension `insertIndex` of `partial` into `init` with a
/// clone of `combiner` (partial value first, accumulator second).
GenericOp createCombiningOp(RewriterBase &b, Location loc, Value partial,
                            Value init, unsigned insertIndex,
                            Operation *combiner) {
  auto partialType = cast<RankedTensorType>(partial.getType());
  unsigned rank = partialType.getRank();
  AffineMap identity = b.getMultiDimIdentityMap(rank);
  AffineMap initMap = identity.dropResults(
      ArrayRef<int64_t>{static_cast<int64_t>(insertIndex)});
  SmallVector<utils::IteratorType> iterators(rank,
                                             utils::IteratorType::parallel);
  iterators[insertIndex] = utils::IteratorType::reduction;
  return b.create<GenericOp>(
      loc, TypeRange{init.getType()}, ValueRange{partial}, ValueRange{init},
      ArrayRef<AffineMap>{identity, initMap},
      ArrayRef<utils::IteratorType>(iterators),
      [&](OpBuilder &nested, Location nestedLoc, ValueRange args) {
        Operation *clone = nested.clone(*combiner);
        clone->setOperand(0, args[0]);
        clone->setOperand(1, args[1]);
        nested.create<YieldOp>(nestedLoc, clone->getResult(0));
      });
}

/// The single combiner of the reduction into the payload's first output,
/// or null.
Operation *matchSingleCombiner(LinalgOp op) {
  SmallVector<Operation *, 4> combiners;
  if (!matchReduction(op.getRegionOutputArgs(), 0, combiners) ||
      combiners.size() != 1)
    return nullptr;
  return combiners.front();
}

} // namespace

FailureOr<ReductionSplitResult> norv::linalg::splitReduction(
    RewriterBase &b, LinalgOp op,
    const SplitReductionControlFn &controlSplitReductionFn,
    bool initWithAllocTensor) {
  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPoint(op);

  SplitReductionOptions control = controlSplitReductionFn(op);
  int64_t ratio = control.ratio;
  unsigned insertSplitIndex = control.index;
  if (ratio <= 1)
    return b.notifyMatchFailure(op, "split ratio needs to be greater than 1");

  SmallVector<unsigned> reductionDims;
  op.getReductionDims(reductionDims);
  if (reductionDims.size() != 1)
    return b.notifyMatchFailure(op, "needs a single reduction dimension");
  unsigned reductionDim = reductionDims.front();
  unsigned numLoops = op.getNumLoops();
  unsigned insertSplitDimension =
      control.innerParallel ? reductionDim + 1 : insertSplitIndex;

  SmallVector<int64_t> loopRanges = op.getStaticLoopRanges();
  int64_t reductionDimSize = loopRanges[reductionDim];
  if (ShapedType::isDynamic(reductionDimSize) || reductionDimSize % ratio != 0)
    return b.notifyMatchFailure(
        op, "Reduction dimension not divisible by split ratio");
  if (op.getNumDpsInits() != 1)
    return b.notifyMatchFailure(op, "More than one output in split reduction");

  OpOperand *init = op.getDpsInitOperand(0);
  AffineMap initMap = op.getMatchingIndexingMap(init);
  ArrayRef<int64_t> initShape = op.getShape(init);
  // The new loop must also be a valid loop position (a map may name one loop
  // twice, so the init's rank does not bound the loop count).
  if (insertSplitIndex > initShape.size() || insertSplitDimension > numLoops)
    return b.notifyMatchFailure(op, "Insert dimension position too large "
                                    "compared to intermediate tensor size");

  Operation *reductionOp = matchSingleCombiner(op);
  if (!reductionOp)
    return b.notifyMatchFailure(op, "Cannot match the reduction pattern");
  std::optional<TypedAttr> identity = arith::getNeutralElement(reductionOp);
  if (!identity || !*identity)
    return b.notifyMatchFailure(op, "Unknown identity value for the reduction");

  // The inputs are reshaped by their maps, read as plain loop dimensions.
  for (AffineMap map : op.getIndexingMapsArray())
    for (AffineExpr expr : map.getResults())
      if (!isa<AffineDimExpr>(expr))
        return b.notifyMatchFailure(
            op, "indexing maps must be plain loop dimensions");
  for (OpOperand *input : op.getDpsInputOperands()) {
    if (op.isScalar(input))
      continue;
    AffineMap map = op.getMatchingIndexingMap(input);
    ArrayRef<int64_t> shape = op.getShape(input);
    for (unsigned j = 0; j < map.getNumResults(); ++j)
      if (map.getDimPosition(j) == reductionDim && shape[j] != reductionDimSize)
        return b.notifyMatchFailure(
            op, "input extent along the reduction dimension is not static");
  }
  if (failed(checkTensorOpWithoutIndices(b, op)))
    return failure();

  NorvContext *ctx = op->getContext();
  Location loc = op->getLoc();
  auto renumbered = [&](unsigned dim) {
    return dim < insertSplitDimension ? dim : dim + 1;
  };

  SmallVector<Value> newInputs;
  SmallVector<AffineMap> newMaps;
  for (OpOperand *input : op.getDpsInputOperands()) {
    AffineMap map = op.getMatchingIndexingMap(input);
    SmallVector<int64_t> newShape;
    SmallVector<AffineExpr> exprs;
    SmallVector<ReassociationIndices> reassociation;
    ArrayRef<int64_t> shape = op.getShape(input);
    int64_t next = 0;
    for (unsigned j = 0; j < map.getNumResults(); ++j) {
      unsigned dim = map.getDimPosition(j);
      if (dim != reductionDim) {
        newShape.push_back(shape[j]);
        exprs.push_back(getAffineDimExpr(renumbered(dim), ctx));
        reassociation.push_back({next++});
        continue;
      }
      AffineExpr reduction = getAffineDimExpr(renumbered(dim), ctx);
      AffineExpr split = getAffineDimExpr(insertSplitDimension, ctx);
      if (control.innerParallel) {
        newShape.append({shape[j] / ratio, ratio});
        exprs.append({reduction, split});
      } else {
        newShape.append({ratio, shape[j] / ratio});
        exprs.append({split, reduction});
      }
      reassociation.push_back({next, next + 1});
      next += 2;
    }
    newMaps.push_back(AffineMap::get(numLoops + 1, 0, exprs, ctx));
    Value value = input->get();
    if (newShape != SmallVector<int64_t>(shape.begin(), shape.end())) {
      auto type = RankedTensorType::get(newShape,
                                        getElementTypeOrSelf(value.getType()));
      value = b.create<tensor::ExpandShapeOp>(loc, type, value, reassociation);
    }
    newInputs.push_back(value);
  }

  // The intermediate: the init's shape with `ratio` inserted at the split
  // index; its dynamic extents are the init's own.
  SmallVector<int64_t> intermediateShape;
  SmallVector<AffineExpr> intermediateExprs;
  SmallVector<Value> dynamicSizes;
  for (unsigned p = 0; p <= initShape.size(); ++p) {
    if (p == insertSplitIndex) {
      intermediateShape.push_back(ratio);
      intermediateExprs.push_back(getAffineDimExpr(insertSplitDimension, ctx));
    }
    if (p == initShape.size())
      break;
    intermediateShape.push_back(initShape[p]);
    intermediateExprs.push_back(
        getAffineDimExpr(renumbered(initMap.getDimPosition(p)), ctx));
    if (ShapedType::isDynamic(initShape[p]))
      dynamicSizes.push_back(b.create<tensor::DimOp>(loc, init->get(), p));
  }
  newMaps.push_back(AffineMap::get(numLoops + 1, 0, intermediateExprs, ctx));

  Type elementType = op.getRegionOutputArgs().front().getType();
  auto intermediateType = RankedTensorType::get(intermediateShape, elementType);
  auto [initOrAllocOp, fillOp] = createFilledIntermediate(
      b, loc, intermediateType, dynamicSizes, *identity, initWithAllocTensor);
  GenericOp splitOp = createPartialOp(b, loc, op, newInputs, fillOp, newMaps,
                                      insertSplitDimension);

  GenericOp combiningOp =
      createCombiningOp(b, loc, splitOp->getResult(0), init->get(),
                        insertSplitIndex, reductionOp);
  b.replaceOp(op, combiningOp->getResults());
  return ReductionSplitResult{initOrAllocOp, fillOp, LinalgOp(splitOp),
                              LinalgOp(combiningOp)};
}

FailureOr<ReductionSplitResult> norv::linalg::splitReductionByScaling(
    RewriterBase &b, LinalgOp op,
    const SplitReductionControlFn &controlSplitReductionFn,
    bool initWithAllocTensor) {
  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPoint(op);

  SplitReductionOptions control = controlSplitReductionFn(op);
  if (control.innerParallel)
    return b.notifyMatchFailure(op, "innerParallel not supported");
  int64_t splitFactor = control.ratio;
  unsigned insertSplitIndex = control.index;
  if (splitFactor <= 1)
    return b.notifyMatchFailure(op, "split factor needs to be greater than 1");

  SmallVector<unsigned> reductionDims;
  op.getReductionDims(reductionDims);
  if (reductionDims.empty())
    return b.notifyMatchFailure(op, "needs at least 1 reduction dimension");
  unsigned reductionDimPos = reductionDims.front();
  unsigned numLoops = op.getNumLoops();
  SmallVector<int64_t> loopRanges = op.getStaticLoopRanges();
  int64_t reductionDimSize = loopRanges[reductionDimPos];
  if (ShapedType::isDynamic(reductionDimSize) ||
      reductionDimSize % splitFactor != 0 || insertSplitIndex >= numLoops)
    return b.notifyMatchFailure(
        op, "first reduction dimension not divisible by split factor");

  SmallVector<Operation *> combinerOps;
  if (!matchReduction(op.getRegionOutputArgs(), 0, combinerOps))
    return b.notifyMatchFailure(op, "cannot match a reduction pattern");
  SmallVector<TypedAttr> neutralElements;
  for (Operation *combiner : combinerOps) {
    std::optional<TypedAttr> neutral = arith::getNeutralElement(combiner);
    if (!neutral)
      return b.notifyMatchFailure(op, "cannot find neutral element.");
    neutralElements.push_back(*neutral);
  }
  if (!wexo::all_of(neutralElements, [](TypedAttr attr) { return !!attr; }))
    return b.notifyMatchFailure(op, "unknown reduction neutral");
  // The combiners found are those of the first init only, so an op with
  // more inits would be combined with the wrong ops: one init, one combiner.
  if (op.getNumDpsInits() != 1 || neutralElements.size() != 1)
    return b.notifyMatchFailure(op, "expect one reduction per output");
  OpOperand *init = op.getDpsInitOperand(0);
  if (insertSplitIndex > op.getShape(init).size())
    return b.notifyMatchFailure(op, "Insert dimension position too large "
                                    "compared to intermediate tensor size");
  if (failed(checkTensorOpWithoutIndices(b, op)))
    return failure();

  NorvContext *ctx = op->getContext();
  Location loc = op->getLoc();
  int64_t outerExtent = reductionDimSize / splitFactor;

  // The intermediate init: the init's type with the outer extent inserted.
  auto initType = cast<RankedTensorType>(init->get().getType());
  SmallVector<int64_t> intermediateShape(initType.getShape().begin(),
                                         initType.getShape().end());
  intermediateShape.insert(intermediateShape.begin() + insertSplitIndex,
                           outerExtent);
  auto intermediateType = RankedTensorType::get(
      intermediateShape, initType.getElementType(), initType.getEncoding());
  SmallVector<Value> dynamicSizes =
      tensor::createDynamicDimValues(b, loc, init->get());
  auto [initOrAllocOp, fillOp] =
      createFilledIntermediate(b, loc, intermediateType, dynamicSizes,
                               neutralElements[0], initWithAllocTensor);

  // Loop P becomes the outer loop P and the inner loop P + 1; an input's
  // index along P is outer * factor + inner.
  SmallVector<AffineExpr> inputSubstitution;
  SmallVector<AffineExpr> initSubstitution;
  for (unsigned j = 0; j < numLoops; ++j) {
    unsigned shifted = j <= reductionDimPos ? j : j + 1;
    AffineExpr dim = getAffineDimExpr(shifted, ctx);
    initSubstitution.push_back(dim);
    if (j == reductionDimPos)
      dim = dim * splitFactor + getAffineDimExpr(reductionDimPos + 1, ctx);
    inputSubstitution.push_back(dim);
  }
  AffineMap inputRenumbering =
      AffineMap::get(numLoops + 1, 0, inputSubstitution, ctx);
  AffineMap initRenumbering =
      AffineMap::get(numLoops + 1, 0, initSubstitution, ctx);

  SmallVector<AffineMap> newMaps;
  for (OpOperand *input : op.getDpsInputOperands())
    newMaps.push_back(
        op.getMatchingIndexingMap(input).compose(inputRenumbering));
  newMaps.push_back(AffineMap::get(numLoops + 1, 0,
                                   {getAffineDimExpr(reductionDimPos, ctx),
                                    getAffineDimExpr(reductionDimPos + 1, ctx)},
                                   ctx));
  newMaps.push_back(op.getMatchingIndexingMap(init)
                        .compose(initRenumbering)
                        .insertResult(getAffineDimExpr(reductionDimPos, ctx),
                                      insertSplitIndex));

  SmallVector<Value> newInputs = op.getDpsInputs();
  newInputs.push_back(b.create<tensor::EmptyOp>(
      loc, ArrayRef<int64_t>{outerExtent, splitFactor}, b.getI1Type()));

  GenericOp partialOp =
      createPartialOp(b, loc, op, newInputs, fillOp, newMaps, reductionDimPos);
  partialOp->getRegion(0).front().insertArgument(op.getNumDpsInputs(),
                                                 b.getI1Type(), loc);

  GenericOp combiningOp =
      createCombiningOp(b, loc, partialOp->getResult(0), init->get(),
                        insertSplitIndex, combinerOps.front());
  b.replaceOp(op, combiningOp->getResults());
  return ReductionSplitResult{initOrAllocOp, fillOp, LinalgOp(partialOp),
                              LinalgOp(combiningOp)};
}

namespace {

/// Splits the reduction of every structured op the control callback gives a
/// ratio for. A split whose ratio equals the reduction extent is refused
/// here: its combining op has the same reduction extent as the op, so the
/// same callback would split it again forever.
struct LinalgSplitReduction : public OpInterfaceRewritePattern<LinalgOp> {
  LinalgSplitReduction(NorvContext *context,
                       SplitReductionControlFn controlSplitReductionFn,
                       bool useAlloc = false, PatternBenefit benefit = 1)
      : OpInterfaceRewritePattern<LinalgOp>(context, benefit),
        controlSplitReductionFn(std::move(controlSplitReductionFn)),
        useAlloc(useAlloc) {}

  LogicalResult matchAndRewrite(LinalgOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<unsigned> reductionDims;
    op.getReductionDims(reductionDims);
    if (reductionDims.size() == 1) {
      int64_t extent = op.getStaticLoopRanges()[reductionDims.front()];
      if (extent == controlSplitReductionFn(op).ratio)
        return rewriter.notifyMatchFailure(
            op, "split would not shrink the reduction");
    }
    return success(succeeded(
        splitReduction(rewriter, op, controlSplitReductionFn, useAlloc)));
  }

private:
  SplitReductionControlFn controlSplitReductionFn;
  bool useAlloc;
};

} // namespace

void norv::linalg::populateSplitReductionPattern(
    RewritePatternSet &patterns,
    const SplitReductionControlFn &controlSplitReductionFn, bool useAlloc) {
  patterns.add<LinalgSplitReduction>(patterns.getContext(),
                                     controlSplitReductionFn, useAlloc);
}
