//===- BubbleUpExtractSlice.cpp - Slices moved above their producer -------===//
//
// A unit-stride `tensor.extract_slice` of the only use of a structured op's
// result asks for part of what the op computes. The pattern here computes
// just that part: it re-creates the op on the slices of its operands that
// the matching loop tile reads, so the new op's result is the requested
// slice, and the `tensor.extract_slice` goes away.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Morphing.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Rewrites `extract_slice(linalgOp)` into `linalgOp` on slices of its
/// operands.
struct BubbleUpExtractSliceOpPattern
    : public OpRewritePattern<tensor::ExtractSliceOp> {
  using OpRewritePattern<tensor::ExtractSliceOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(tensor::ExtractSliceOp sliceOp,
                                PatternRewriter &rewriter) const override {
    Operation *slice = sliceOp.getOperation();
    Value source = sliceOp.getSource();
    auto linalgOp = dyn_cast_if_present<LinalgOp>(source.getDefiningOp());
    if (!linalgOp)
      return rewriter.notifyMatchFailure(slice,
                                         "expected source to be linalg op");
    Operation *producer = linalgOp.getOperation();
    if (!producer->hasOneUse())
      return rewriter.notifyMatchFailure(slice,
                                         "expected single use of linalg op");
    if (linalgOp.getNumDpsInits() != 1)
      return rewriter.notifyMatchFailure(slice,
                                         "expected single output of linalg op");
    if (!linalgOp.hasPureTensorSemantics())
      return rewriter.notifyMatchFailure(slice, "expected tensor of linalg op");
    if (!sliceOp.hasUnitStride())
      return rewriter.notifyMatchFailure(slice, "expected unit stride");
    if (sliceOp.getResultRank() != sliceOp.getSourceRank())
      return rewriter.notifyMatchFailure(slice, "expected no rank reduction");

    OpOperand *init = linalgOp.getDpsInitOperand(0);
    AffineMap initMap = linalgOp.getMatchingIndexingMap(init);
    if (!initMap.isProjectedPermutation())
      return rewriter.notifyMatchFailure(
          slice, "expected a projected permutation for output");

    // Checked before any dim op is created, so a failure leaves no trace.
    AffineMap shapesToLoops = linalgOp.getShapesToLoopsMap();
    if (!shapesToLoops)
      return rewriter.notifyMatchFailure(
          producer, "failed to get loops map from shape sizes");
    Location loc = producer->getLoc();
    SmallVector<OpFoldResult> allShapeSizes =
        linalgOp.createFlatListOfOperandDims(rewriter, loc);
    SmallVector<OpFoldResult> sizeBounds =
        affine::makeComposedFoldedMultiResultAffineApply(
            rewriter, loc, shapesToLoops, allShapeSizes);

    // The loop tile whose init slice is the requested one: loops the init
    // indexes take the slice's offset and size; the others stay whole.
    SmallVector<OpFoldResult> tileOffsets(sizeBounds.size(),
                                          rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> tileSizes = sizeBounds;
    SmallVector<OpFoldResult> sliceOffsets = sliceOp.getMixedOffsets();
    SmallVector<OpFoldResult> sliceSizes = sliceOp.getMixedSizes();
    for (unsigned i = 0, e = initMap.getNumResults(); i < e; ++i) {
      unsigned loop = initMap.getDimPosition(i);
      tileOffsets[loop] = sliceOffsets[i];
      tileSizes[loop] = sliceSizes[i];
    }

    SmallVector<Value> operands(producer->getOperands().begin(),
                                producer->getOperands().end());
    SmallVector<Value> tiledOperands = makeTiledShapes(
        rewriter, loc, linalgOp, ValueRange(operands), tileOffsets, tileSizes,
        sizeBounds, /*omitPartialTileCheck=*/true);

    SmallVector<Type> resultTypes;
    for (OpOperand &initOperand : linalgOp.getDpsInitsMutable())
      resultTypes.push_back(
          tiledOperands[initOperand.getOperandNumber()].getType());

    Operation *newProducer = clone(rewriter, producer, TypeRange(resultTypes),
                                   ValueRange(tiledOperands));
    // The new producer's loops start at the tile origin: a body that reads
    // `linalg.index` must see the positions of the original op.
    offsetIndices(rewriter, LinalgOp(newProducer), tileOffsets);
    rewriter.replaceOp(slice, newProducer->getResults());
    return success();
  }
};

} // namespace

void norv::linalg::populateBubbleUpExtractSliceOpPatterns(
    RewritePatternSet &patterns) {
  patterns.add<BubbleUpExtractSliceOpPattern>(patterns.getContext());
}
