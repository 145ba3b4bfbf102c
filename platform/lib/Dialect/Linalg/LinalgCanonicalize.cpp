//===- LinalgCanonicalize.cpp - Dialect-level linalg rewrites -------------===//
//
// Identity structured ops (a generic whose body only yields arguments over
// identity maps and parallel loops, a copy, an identity transpose, a
// broadcast that adds no dim) are replaced by the operands they forward on
// tensors and erased on buffers when source and destination are the same
// buffer. `tensor.extract_slice` of a `linalg.fill` result becomes a fill
// of an empty tensor of the slice's type, which is exact: every element
// of the slice is the fill value; `tensor.pad` of a fill padded with the
// fill value becomes a fill of the padded shape. Results of a multi-result
// generic that nothing uses and whose inits the body does not read are
// dropped with their inits. linalg.fill's own set moves a reshape of a fill
// onto its init and lets a fill of a fill skip the inner one;
// linalg.transpose's composes a transpose of a transpose.
//
//===----------------------------------------------------------------------===//
#include "LinalgCanonicalize.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <type_traits>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The operands that the results of an identity structured op forward, or
/// failure when `op` computes something. On buffers the op is an identity
/// only when each init is the very buffer it copies from.
FailureOr<SmallVector<Value>> forwardedValues(LinalgOp op) {
  Operation *raw = op.getOperation();
  for (AffineMap map : op.getIndexingMapsArray())
    if (!map.isIdentity())
      return failure();
  for (utils::IteratorType it : op.getIteratorTypesArray())
    if (it != utils::IteratorType::parallel)
      return failure();
  Block *body = &raw->getRegion(0).front();
  if (&body->front() != &body->back())
    return failure();
  Operation *yield = body->getTerminator();
  int64_t numInits = op.getNumDpsInits();
  if (static_cast<int64_t>(yield->getNumOperands()) != numInits)
    return failure();
  SmallVector<Value> forwarded;
  for (int64_t i = 0; i < numInits; ++i) {
    auto arg = dyn_cast<BlockArgument>(yield->getOperand(i));
    if (!arg || arg.getOwner() != body)
      return failure();
    Value source = raw->getOperand(arg.getArgNumber());
    Value init = op.getDpsInitOperand(i)->get();
    if (source.getType() != init.getType())
      return failure();
    if (isa<BaseMemRefType>(init.getType()) && source != init)
      return failure();
    forwarded.push_back(source);
  }
  return forwarded;
}

template <typename OpTy>
struct EraseIdentityStructuredOp : OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;
  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    Operation *raw = op.getOperation();
    LinalgOp linalgOp(raw);
    if (raw->getNumRegions() != 1 || raw->getRegion(0).empty())
      return failure();
    FailureOr<SmallVector<Value>> forwarded = forwardedValues(linalgOp);
    if (failed(forwarded))
      return failure();
    if (linalgOp.hasPureBufferSemantics()) {
      rewriter.eraseOp(raw);
      return success();
    }
    if (!linalgOp.hasPureTensorSemantics())
      return failure();
    SmallVector<Value> replacements;
    for (OpResult result : raw->getResults())
      replacements.push_back(
          (*forwarded)[linalgOp.getTiedOpOperand(result)->getOperandNumber() -
                       linalgOp.getNumDpsInputs()]);
    rewriter.replaceOp(raw, replacements);
    return success();
  }
};

/// extract_slice(fill(v, init)) -> fill(v, tensor.empty(slice type)).
struct FoldFillIntoExtractSlice : OpRewritePattern<tensor::ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tensor::ExtractSliceOp slice,
                                PatternRewriter &rewriter) const override {
    auto fill = slice.getSource().getDefiningOp<FillOp>();
    if (!fill || !fill.hasPureTensorSemantics())
      return failure();
    RankedTensorType type = slice.getResultType();
    SmallVector<OpFoldResult> sizes;
    wexo::SmallBitVector dropped = slice.getDroppedDims();
    SmallVector<OpFoldResult> mixed = slice.getMixedSizes();
    for (size_t i = 0; i < mixed.size(); ++i)
      if (!dropped.test(static_cast<unsigned>(i)))
        sizes.push_back(mixed[i]);
    if (static_cast<int64_t>(sizes.size()) != type.getRank())
      return failure();
    // The empty tensor must get exactly the slice's type.
    for (int64_t d = 0; d < type.getRank(); ++d) {
      std::optional<int64_t> c = getConstantIntValue(sizes[d]);
      int64_t extent = c ? *c : ShapedType::kDynamic;
      if (extent != type.getDimSize(static_cast<unsigned>(d)))
        return failure();
    }
    if (type.getEncoding())
      return failure();
    Value init = rewriter
                     .create<tensor::EmptyOp>(slice.getLoc(),
                                              ArrayRef<OpFoldResult>(sizes),
                                              type.getElementType())
                     .getResult();
    auto newFill = rewriter.create<FillOp>(slice.getLoc(), fill.value(), init);
    rewriter.replaceOp(slice.getOperation(), newFill->getResults());
    return success();
  }
};

/// True when `a` and `b` are the same value or constants of one attribute.
bool isSameScalar(Value a, Value b) {
  if (a == b)
    return true;
  auto ca = a.getDefiningOp<arith::ConstantOp>();
  auto cb = b.getDefiningOp<arith::ConstantOp>();
  return ca && cb && ca.getValue() == cb.getValue();
}

/// pad(fill(v, init), padding v) -> fill(v, tensor.empty(padded shape)):
/// exact when the padding is the fill value, as every element of the padded
/// tensor is then v. A "nofold" pad is kept.
struct FoldFillIntoPad : OpRewritePattern<tensor::PadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tensor::PadOp pad,
                                PatternRewriter &rewriter) const override {
    auto fill = pad.getSource().getDefiningOp<FillOp>();
    if (!fill || !fill.hasPureTensorSemantics() || pad.getNofold())
      return failure();
    Value padding = pad.getConstantPaddingValue();
    RankedTensorType type = pad.getResultType();
    if (!padding || fill.value().getType() != type.getElementType() ||
        !isSameScalar(padding, fill.value()) || type.getEncoding())
      return failure();
    ReifiedRankedShapedTypeDims shapes;
    if (failed(pad.reifyResultShapes(rewriter, shapes)) || shapes.size() != 1)
      return failure();
    Value init = rewriter
                     .create<tensor::EmptyOp>(pad.getLoc(),
                                              ArrayRef<OpFoldResult>(shapes[0]),
                                              type.getElementType())
                     .getResult();
    if (init.getType() != type)
      init =
          rewriter.create<tensor::CastOp>(pad.getLoc(), type, init).getResult();
    auto newFill = rewriter.create<FillOp>(pad.getLoc(), fill.value(), init);
    rewriter.replaceOp(pad.getOperation(), newFill->getResults());
    return success();
  }
};

/// Drops the results of a multi-result generic on tensors that have no use
/// and whose init is not read by the body, together with their inits and
/// yielded values. At least one result stays (a wholly dead op is erased
/// as dead code), and every loop must keep an operand dimension that gives
/// its extent.
struct EraseDeadGenericResults : OpRewritePattern<GenericOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    Operation *raw = op.getOperation();
    if (raw->getNumResults() < 2 || !op.hasPureTensorSemantics() ||
        raw->getRegion(0).empty())
      return failure();
    Block *body = &raw->getRegion(0).front();
    int64_t numInputs = op.getNumDpsInputs();
    int64_t numInits = op.getNumDpsInits();
    if (static_cast<int64_t>(raw->getNumResults()) != numInits)
      return failure();
    SmallVector<bool> dropped(static_cast<size_t>(numInits), false);
    bool any = false, all = true;
    for (int64_t i = 0; i < numInits; ++i) {
      dropped[i] =
          raw->getResult(static_cast<unsigned>(i)).use_empty() &&
          body->getArgument(static_cast<unsigned>(numInputs + i)).use_empty();
      any |= dropped[i];
      all &= dropped[i];
    }
    if (!any || all)
      return failure();
    // The kept operands must still give every loop its extent.
    SmallVector<AffineMap> maps = op.getIndexingMapsArray();
    SmallVector<bool> covered(op.getNumLoops(), false);
    for (size_t i = 0; i < maps.size(); ++i) {
      int64_t init = static_cast<int64_t>(i) - numInputs;
      if (init >= 0 && dropped[init])
        continue;
      for (AffineExpr result : maps[i].getResults())
        if (auto dim = dyn_cast<AffineDimExpr>(result))
          covered[dim.getPosition()] = true;
    }
    if (!wexo::all_of(covered, [](bool c) { return c; }))
      return failure();

    SmallVector<Value> inits;
    SmallVector<Type> resultTypes;
    SmallVector<AffineMap> newMaps(maps.begin(), maps.begin() + numInputs);
    for (int64_t i = 0; i < numInits; ++i) {
      if (dropped[i])
        continue;
      inits.push_back(op.getDpsInitOperand(i)->get());
      resultTypes.push_back(raw->getResult(static_cast<unsigned>(i)).getType());
      newMaps.push_back(maps[numInputs + i]);
    }
    SmallVector<Value> inputs(op.getDpsInputs());
    SmallVector<NamedAttribute> attrs = raw->getDiscardableAttrs();
    auto newOp = rewriter.create<GenericOp>(
        raw->getLoc(), TypeRange(resultTypes), ValueRange(inputs),
        ValueRange(inits), rewriter.getAffineMapArrayAttr(newMaps),
        op.getIteratorTypes(), op.getDocAttr(), op.getLibraryCallAttr(),
        nullptr, attrs);
    Region &newRegion = newOp->getRegion(0);
    rewriter.inlineRegionBefore(raw->getRegion(0), newRegion, newRegion.end());
    Block *moved = &newRegion.front();
    Operation *yield = moved->getTerminator();
    rewriter.modifyOpInPlace(yield, [&] {
      for (int64_t i = numInits - 1; i >= 0; --i)
        if (dropped[i])
          yield->eraseOperand(static_cast<unsigned>(i));
    });
    for (int64_t i = numInits - 1; i >= 0; --i)
      if (dropped[i])
        moved->eraseArgument(static_cast<unsigned>(numInputs + i));
    SmallVector<Value> replacements;
    for (int64_t i = 0, kept = 0; i < numInits; ++i)
      replacements.push_back(
          dropped[i] ? Value()
                     : Value(newOp->getResult(static_cast<unsigned>(kept++))));
    for (int64_t i = 0; i < numInits; ++i)
      if (!dropped[i])
        rewriter.replaceAllUsesWith(raw->getResult(static_cast<unsigned>(i)),
                                    replacements[i]);
    rewriter.eraseOp(raw);
    return success();
  }
};

/// reshape(fill(v, init)) -> fill(v, reshape(init)) for
/// tensor.collapse_shape and tensor.expand_shape: the reshape moves onto
/// the init, whose contents do not matter, so that the fill is seen in the
/// reshaped form.
template <typename ReshapeOp>
struct FoldFillWithTensorReshape : OpRewritePattern<ReshapeOp> {
  using OpRewritePattern<ReshapeOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(ReshapeOp reshape,
                                PatternRewriter &rewriter) const override {
    auto fill = reshape.getSrc().template getDefiningOp<FillOp>();
    if (!fill || !fill.hasPureTensorSemantics())
      return failure();
    Value init = fill.output();
    Value reshapedInit;
    if constexpr (std::is_same_v<ReshapeOp, tensor::ExpandShapeOp>)
      reshapedInit = rewriter
                         .create<tensor::ExpandShapeOp>(
                             reshape.getLoc(), reshape.getResultType(), init,
                             reshape.getReassociationIndices(),
                             reshape.getMixedOutputShape())
                         .getResult();
    else
      reshapedInit = rewriter
                         .create<tensor::CollapseShapeOp>(
                             reshape.getLoc(), reshape.getResultType(), init,
                             reshape.getReassociationIndices())
                         .getResult();
    auto newFill =
        rewriter.create<FillOp>(reshape.getLoc(), fill.value(), reshapedInit);
    rewriter.replaceOp(reshape.getOperation(), newFill->getResults());
    return success();
  }
};

/// fill(v2, fill(v1, init)) -> fill(v2, init) on tensors: the second fill
/// overwrites every element.
struct FoldFillOfFill : OpRewritePattern<FillOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(FillOp fill,
                                PatternRewriter &rewriter) const override {
    auto inner = fill.output().getDefiningOp<FillOp>();
    if (!inner || !fill.hasPureTensorSemantics() ||
        !inner.hasPureTensorSemantics())
      return failure();
    Value init = inner.output();
    rewriter.modifyOpInPlace(fill.getOperation(),
                             [&] { fill.getOperation()->setOperand(1, init); });
    return success();
  }
};

/// transpose(transpose(x, p1), p2) -> transpose(x, q) with q[i] = p1[p2[i]]
/// on tensors: result dim i of the outer op is dim p2[i] of the inner
/// result, which is dim p1[p2[i]] of x.
struct FoldTransposeOfTranspose : OpRewritePattern<TransposeOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(TransposeOp outer,
                                PatternRewriter &rewriter) const override {
    auto inner = outer.getInput().getDefiningOp<TransposeOp>();
    if (!inner || !outer.hasPureTensorSemantics() ||
        !inner.hasPureTensorSemantics())
      return failure();
    ArrayRef<int64_t> p1 = inner.getPermutation();
    ArrayRef<int64_t> p2 = outer.getPermutation();
    if (p1.size() != p2.size())
      return failure();
    SmallVector<int64_t> composed;
    for (int64_t d : p2)
      composed.push_back(p1[d]);
    auto folded = rewriter.create<TransposeOp>(outer.getLoc(), inner.getInput(),
                                               outer.getInit(), composed);
    rewriter.replaceOp(outer.getOperation(), folded->getResults());
    return success();
  }
};

} // namespace

void linalg::detail::populateTransposeCanonicalizations(
    RewritePatternSet &patterns) {
  patterns.add<FoldTransposeOfTranspose>(patterns.getContext());
}

void linalg::detail::populateFillCanonicalizations(
    RewritePatternSet &patterns) {
  patterns
      .add<FoldFillWithTensorReshape<tensor::CollapseShapeOp>,
           FoldFillWithTensorReshape<tensor::ExpandShapeOp>, FoldFillOfFill>(
          patterns.getContext());
}

void linalg::detail::populateLinalgDialectCanonicalizations(
    RewritePatternSet &patterns) {
  NorvContext *ctx = patterns.getContext();
  patterns.add<EraseIdentityStructuredOp<GenericOp>,
               EraseIdentityStructuredOp<CopyOp>,
               EraseIdentityStructuredOp<TransposeOp>,
               EraseIdentityStructuredOp<BroadcastOp>, FoldFillIntoExtractSlice,
               FoldFillIntoPad, EraseDeadGenericResults>(ctx);
}
