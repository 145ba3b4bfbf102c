//===- FusePadOpWithLinalgProducer.cpp - Pads written by their producer ---===//
//
// A tensor.pad of the result of an all-parallel linalg.generic becomes a
// linalg.fill of the padded shape with the padding value, and a clone of
// the generic that writes its result straight into the interior slice of
// that fill. The padding no longer needs a copy of the producer's result.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/PadFusion.h>

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

struct FusePadOp : public OpRewritePattern<tensor::PadOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tensor::PadOp padOp,
                                PatternRewriter &rewriter) const override {
    // The fill is built outside the pad, so a value computed inside the
    // pad's body would not dominate it.
    Value padValue = padOp.getConstantPaddingValue();
    if (!padValue || padValue.getParentRegion() == &padOp.getBodyRegion())
      return rewriter.notifyMatchFailure(padOp, "non constant padding");

    auto source = dyn_cast<OpResult>(padOp.getSource());
    auto producer =
        source ? dyn_cast<GenericOp>(source.getOwner()) : GenericOp();
    if (!producer)
      return rewriter.notifyMatchFailure(
          padOp, "expected source to be linalg.generic op");
    LinalgOp linalgProducer = cast<LinalgOp>(producer.getOperation());
    if (!wexo::all_of(linalgProducer.getIteratorTypesArray(),
                      isParallelIterator))
      return rewriter.notifyMatchFailure(
          padOp, "only supported for ops with all parallel iterator types");
    // The clone starts from a slice of the fill instead of the init, so a
    // body that reads the init would read padding values.
    unsigned resultNumber = source.getResultNumber();
    OpOperand *tiedInit = linalgProducer.getDpsInitOperand(resultNumber);
    if (linalgProducer.payloadUsesValueFromOperand(tiedInit))
      return rewriter.notifyMatchFailure(
          padOp, "the padded result's init is read by the producer's body");

    ReifiedRankedShapedTypeDims reifiedShape;
    if (failed(
            reifyResultShapes(rewriter, padOp.getOperation(), reifiedShape)) ||
        reifiedShape.size() != 1)
      return rewriter.notifyMatchFailure(
          padOp, "failed to get shape of pad op result");

    Location loc = padOp.getLoc();
    RankedTensorType resultType = padOp.getResultType();
    // The empty tensor keeps the pad's own type, whatever the reified sizes
    // fold to.
    SmallVector<Value> dynamicSizes;
    for (int64_t dim = 0, rank = resultType.getRank(); dim < rank; ++dim)
      if (resultType.isDynamicDim(dim))
        dynamicSizes.push_back(getValueOrCreateConstantIndexOp(
            rewriter, loc, reifiedShape.front()[dim]));
    Value empty = rewriter.create<tensor::EmptyOp>(loc, resultType.getShape(),
                                                   resultType.getElementType(),
                                                   ValueRange(dynamicSizes));
    Value filled = rewriter.create<FillOp>(loc, padValue, empty).getResult(0);

    SmallVector<OpFoldResult> offsets = padOp.getMixedLowPad();
    SmallVector<OpFoldResult> sizes =
        tensor::getMixedSizes(rewriter, loc, padOp.getSource());
    SmallVector<OpFoldResult> strides(sizes.size(), rewriter.getIndexAttr(1));
    Value interior = rewriter.create<tensor::ExtractSliceOp>(
        loc, filled, offsets, sizes, strides);

    Operation *clone = rewriter.clone(*producer.getOperation());
    LinalgOp clonedOp = cast<LinalgOp>(clone);
    clonedOp.getDpsInitOperand(resultNumber)->set(interior);
    rewriter.replaceOpWithNewOp<tensor::InsertSliceOp>(
        padOp.getOperation(), clone->getResult(resultNumber), filled, offsets,
        sizes, strides);
    return success();
  }
};

} // namespace

void norv::linalg::populateFuseTensorPadWithProducerLinalgOpPatterns(
    RewritePatternSet &patterns) {
  patterns.add<FusePadOp>(patterns.getContext());
}
