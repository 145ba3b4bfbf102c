//===- SwapExtractSliceWithFillPatterns.cpp - Slices of filled tensors ----===//
//
// A slice of a tensor that a `linalg.fill` produces holds the fill value
// everywhere, so it can be computed as a fill of the same slice of the
// fill's init. Moving the slice above the fill lets the fill be tiled
// together with the consumer of the slice.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Tiling.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// `extract_slice(fill(v, init))` becomes `fill(v, extract_slice(init))`
/// when the slice is the fill's only user. The old fill is left without uses
/// for the driver to remove.
struct SwapExtractSliceOfFill final
    : public OpRewritePattern<tensor::ExtractSliceOp> {
  explicit SwapExtractSliceOfFill(NorvContext *context)
      : OpRewritePattern(context, /*benefit=*/1) {
    setDebugName("SwapExtractSliceOfFill");
  }

  LogicalResult matchAndRewrite(tensor::ExtractSliceOp extractOp,
                                PatternRewriter &rewriter) const override {
    auto fillOp = extractOp.getSource().getDefiningOp<FillOp>();
    if (!fillOp || !fillOp->hasOneUse())
      return failure();

    Location loc = extractOp.getLoc();
    auto newSlice = rewriter.create<tensor::ExtractSliceOp>(
        loc, extractOp.getResultType(), fillOp.getDpsInits().front(),
        extractOp.getMixedOffsets(), extractOp.getMixedSizes(),
        extractOp.getMixedStrides());
    auto newFill =
        rewriter.create<FillOp>(loc, ValueRange(fillOp.getDpsInputs()),
                                ValueRange{newSlice.getResult()});
    rewriter.replaceOp(extractOp, newFill.getOperation());
    return success();
  }
};

} // namespace

void norv::linalg::populateSwapExtractSliceWithFillPatterns(
    RewritePatternSet &patterns) {
  patterns.add<SwapExtractSliceOfFill>(patterns.getContext());
}
