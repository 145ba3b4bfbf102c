//===- WinogradConv2D.cpp - Winograd form of 2-D convolutions -------------===//
//
// Rewrites a `linalg.conv_2d_nhwc_fhwc` with unit strides and dilations on
// static tensors into the Winograd F(m, r) form: the filter and the input
// (padded at the high end to whole tiles) go through their transform ops,
// a batched matmul over the alpha x alpha points sums over the input
// channels, and the output transform writes m x m tiles into the (padded)
// output. A filter side of extent 1 is not tiled.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Winograd.h>
#include <linalg-transforms/Transforms/Winograd.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

/// True when every element of `attr` is 1 (an empty or absent one too).
bool hasAllOneValues(DenseIntElementsAttr attr) {
  // A missing attribute counts as unit strides or dilations, and returning here also keeps the
  // loop below from reading a null attribute.
  if (!attr)
    return true;
  for (int64_t value : attr.getValues<int64_t>())
    if (value != 1)
      return false;
  return true;
}

/// `value` padded with zeros at the high end to the static `alignedShape`.
Value padToAlignedTensor(RewriterBase &rewriter, Location loc, Value value,
                         ArrayRef<int64_t> alignedShape) {
  auto valueType = cast<ShapedType>(value.getType());
  Type elementType = valueType.getElementType();
  // No extent of the aligned shape may be smaller than that of the value, since padding at the
  // high end can grow a dimension but not cut it. winogradConv2DHelper keeps to this by cropping
  // the input to the aligned extents first and by rounding the output extents up to whole tiles.
  auto alignedType = RankedTensorType::get(alignedShape, elementType);
  Value padValue = rewriter.create<arith::ConstantOp>(
      loc, elementType, cast<TypedAttr>(rewriter.getZeroAttr(elementType)));
  return makeComposedPadHighOp(rewriter, loc, alignedType, value, padValue,
                               /*nofold=*/false);
}

/// The window of `value` at offset 0 with the shape of `extractedType`.
Value extractFromAlignedTensor(RewriterBase &rewriter, Location loc,
                               Value value, RankedTensorType extractedType) {
  OpFoldResult zeroIndex = rewriter.getIndexAttr(0);
  OpFoldResult oneIndex = rewriter.getIndexAttr(1);
  // The offsets and strides have four entries, so both the value and the extracted type must be of
  // rank 4. The sizes come from the extracted type, which therefore has to be static.
  SmallVector<OpFoldResult, 4> offsets(4, zeroIndex);
  SmallVector<OpFoldResult, 4> strides(4, oneIndex);
  SmallVector<OpFoldResult, 4> sizes;
  for (int64_t size : extractedType.getShape())
    sizes.push_back(rewriter.getIndexAttr(size));
  return rewriter
      .create<tensor::ExtractSliceOp>(loc, extractedType, value, offsets, sizes,
                                      strides)
      .getResult();
}

/// The product, per alpha x alpha point, of the transformed input tiles
/// (alphaH, alphaW, tileH, tileW, N, IC) with the transformed filter
/// (alphaH, alphaW, IC, F): (alphaH, alphaW, tileH, tileW, N, F).
Value matrixMultiply(RewriterBase &rewriter, Location loc,
                     Value transformedFilter, Value transformedInput,
                     Type outputElementType) {
  auto filterType = cast<ShapedType>(transformedFilter.getType());
  ArrayRef<int64_t> filterShape = filterType.getShape();
  // The two alpha dimensions become one batch dimension, because the points are independent of
  // each other. With F(2, 3), a 3 x 3 filter, 3 input channels and 8 filters, (4, 4, 3, 8)
  // collapses to (16, 3, 8).
  auto filterCollapsedType = RankedTensorType::get(
      {filterShape[0] * filterShape[1], filterShape[2], filterShape[3]},
      filterType.getElementType());
  SmallVector<ReassociationIndices> filterGroups = {{0, 1}, {2}, {3}};
  Value collapseFilter =
      rewriter
          .create<tensor::CollapseShapeOp>(loc, filterCollapsedType,
                                           transformedFilter, filterGroups)
          .getResult();

  auto inputType = cast<ShapedType>(transformedInput.getType());
  ArrayRef<int64_t> inputShape = inputType.getShape();
  // Tiles and images are folded into the row dimension while the channels stay last. With 2 x 2
  // tiles, one image and 3 channels, (4, 4, 2, 2, 1, 3) collapses to (16, 4, 3).
  auto inputCollapsedType = RankedTensorType::get(
      {inputShape[0] * inputShape[1],
       inputShape[2] * inputShape[3] * inputShape[4], inputShape[5]},
      inputType.getElementType());
  SmallVector<ReassociationIndices> inputGroups = {{0, 1}, {2, 3, 4}, {5}};
  Value collapseInput =
      rewriter
          .create<tensor::CollapseShapeOp>(loc, inputCollapsedType,
                                           transformedInput, inputGroups)
          .getResult();

  SmallVector<int64_t> productShape = {inputCollapsedType.getDimSize(0),
                                       inputCollapsedType.getDimSize(1),
                                       filterCollapsedType.getDimSize(2)};
  auto productType = RankedTensorType::get(productShape, outputElementType);
  Value empty =
      rewriter.create<tensor::EmptyOp>(loc, productShape, outputElementType)
          .getResult();
  // The batched matmul adds into its init, so the init has to be zero. An uninitialized
  // tensor.empty would leak undefined values into the sums.
  Value zero = rewriter.create<arith::ConstantOp>(
      loc, outputElementType,
      cast<TypedAttr>(rewriter.getZeroAttr(outputElementType)));
  Value init = rewriter.create<FillOp>(loc, zero, empty)->getResult(0);
  // The input is the left operand, so its trailing channel dimension meets the channel rows of the
  // filter: (16, 4, 3) times (16, 3, 8) gives (16, 4, 8).
  Value product =
      rewriter
          .create<BatchMatmulOp>(loc, TypeRange{productType},
                                 ValueRange{collapseInput, collapseFilter},
                                 ValueRange{init})
          ->getResult(0);

  // The input grouping fits the product as well, since batch and rows are unchanged and just the
  // last dimension went from channels to filters: (16, 4, 8) expands to (4, 4, 2, 2, 1, 8).
  auto expandedType =
      RankedTensorType::get({inputShape[0], inputShape[1], inputShape[2],
                             inputShape[3], inputShape[4], filterShape[3]},
                            outputElementType);
  return rewriter
      .create<tensor::ExpandShapeOp>(loc, expandedType, product, inputGroups)
      .getResult();
}

/// True when `type` is a ranked shaped type without dynamic extents.
bool isStaticRanked(Type type) {
  // The rank is tested before the shape, as an unranked type has no extents to ask about.
  auto shaped = dyn_cast<ShapedType>(type);
  return shaped && shaped.hasRank() && shaped.hasStaticShape();
}

FailureOr<Operation *> winogradConv2DHelper(RewriterBase &rewriter,
                                            Conv2DNhwcFhwcOp convOp,
                                            WinogradConv2DFmr fmr) {
  // The checks run before the first op is created, so a failed match leaves the IR as it was. A
  // new precondition belongs above the filter transform for the same reason.
  Operation *op = convOp.getOperation();
  bool anyTensor = false;
  bool anyMemref = false;
  for (Value operand : op->getOperands()) {
    anyTensor |= isa<TensorType>(operand.getType());
    anyMemref |= isa<BaseMemRefType>(operand.getType());
  }
  if (anyMemref || !anyTensor)
    return rewriter.notifyMatchFailure(
        op, "expected pure tensor semantics for linalg.conv_2d_nhwc_fhwc");

  Value input = convOp.getDpsInputs()[0];
  Value filter = convOp.getDpsInputs()[1];
  Value output = convOp.getDpsInits()[0];
  if (!isStaticRanked(input.getType()))
    return rewriter.notifyMatchFailure(op,
                                       "expected a static shape for the input");
  if (!isStaticRanked(filter.getType()))
    return rewriter.notifyMatchFailure(
        op, "expected a static shape for the filter");
  if (!hasAllOneValues(convOp.getDilations()))
    return rewriter.notifyMatchFailure(op, "expected all ones for dilations");
  if (!hasAllOneValues(convOp.getStrides()))
    return rewriter.notifyMatchFailure(op, "expected all ones for strides");

  auto filterType = cast<ShapedType>(filter.getType());
  ArrayRef<int64_t> filterShape = filterType.getShape();
  int64_t filterF = filterShape[0];
  int64_t filterH = filterShape[1];
  int64_t filterW = filterShape[2];
  int64_t filterC = filterShape[3];
  auto [m, r] = getFmrFromWinogradConv2DFmr(fmr);
  // An m of 0 marks a variant that has no tile size. The remaining test admits 1 x r, r x 1 and r
  // x r; a 3 x 5 filter, for example, matches neither r = 3 nor r = 5.
  if (m == 0 || !((filterH == 1 && filterW == r) ||
                  (filterH == r && (filterW == 1 || filterW == filterH))))
    return rewriter.notifyMatchFailure(
        op, "only support filter (r x r), (r x 1) or (1 x r)");

  // The shapes built below need every output extent. The transforms
  // multiply by fractional constants, which only float element types
  // represent: an integer convolution would come out inexact.
  auto outputType = dyn_cast<RankedTensorType>(output.getType());
  // The single result is required because the op is replaced by exactly one value at the end.
  if (!outputType || !outputType.hasStaticShape() || op->getNumResults() != 1)
    return rewriter.notifyMatchFailure(
        op, "expected a static shape for the output");
  auto inputType = cast<ShapedType>(input.getType());
  Type inputElementType = inputType.getElementType();
  Type filterElementType = filterType.getElementType();
  Type outputElementType = outputType.getElementType();
  if (!isa<FloatType>(inputElementType) || !isa<FloatType>(filterElementType) ||
      !isa<FloatType>(outputElementType))
    return rewriter.notifyMatchFailure(op, "expected float element types");

  ArrayRef<int64_t> inputShape = inputType.getShape();
  int64_t inputN = inputShape[0];
  int64_t inputH = inputShape[1];
  int64_t inputW = inputShape[2];
  int64_t inputC = inputShape[3];
  ArrayRef<int64_t> outputShape = outputType.getShape();
  int64_t outputN = outputShape[0];
  int64_t outputH = outputShape[1];
  int64_t outputW = outputShape[2];
  int64_t outputF = outputShape[3];

  // Multiplying a tile from the left mixes its rows, so the left transform belongs to the height
  // and the right one to the width. A side of extent 1 gets m = r = 1 below, which makes its alpha
  // 1 and its tile count equal to the output extent.
  bool leftTransform = filterH != 1;
  bool rightTransform = filterW != 1;
  int64_t heightM = leftTransform ? m : 1;
  int64_t widthM = rightTransform ? m : 1;
  int64_t heightR = leftTransform ? r : 1;
  int64_t widthR = rightTransform ? r : 1;
  int64_t alphaH = heightM + heightR - 1;
  int64_t alphaW = widthM + widthR - 1;
  // This rounds up, so a partly filled last tile is counted too: an output height of 5 with m = 2
  // gives (5 + 1) / 2 = 3 tiles.
  int64_t tileH = (outputH + heightM - 1) / heightM;
  int64_t tileW = (outputW + widthM - 1) / widthM;

  Location loc = op->getLoc();

  // Filter transform: (F, KH, KW, IC) -> (alphaH, alphaW, IC, F).
  Value filterInit =
      rewriter
          .create<tensor::EmptyOp>(
              loc, ArrayRef<int64_t>{alphaH, alphaW, filterC, filterF},
              filterElementType)
          .getResult();
  // The transformed filter has channels before filters, the order matrixMultiply needs for its
  // right operand. For a 3 x 1 filter under F(2, 3) the leading extents are 4 and 1.
  Value transformedFilter =
      rewriter
          .create<WinogradFilterTransformOp>(loc, filterInit.getType(), filter,
                                             filterInit, fmr)
          .getResult();

  // The input covers whole tiles plus the filter's overlap. Rows and
  // columns that no output element reads (an input larger than the
  // convolution needs) are cut off first; the rest is padded up.
  int64_t alignedInputH = tileH * heightM + heightR - 1;
  // With 3 tiles of m = 2 and r = 3 the aligned extent is 3 * 2 + 2 = 8. A 5-wide output needs
  // just 7 input columns, so one column of padding is added; an input of 10 columns would be cut
  // to 8 instead.
  int64_t alignedInputW = tileW * widthM + widthR - 1;
  int64_t keptInputH = std::min(inputH, alignedInputH);
  int64_t keptInputW = std::min(inputW, alignedInputW);
  if (keptInputH != inputH || keptInputW != inputW)
    input = extractFromAlignedTensor(
        rewriter, loc, input,
        RankedTensorType::get({inputN, keptInputH, keptInputW, inputC},
                              inputElementType));
  // After the crop the kept extents do not exceed the aligned ones, so padding is all that can
  // remain. One side may be cropped while the other is padded. The added zeros lie beyond what
  // real output elements read; they feed output rows and columns that are sliced off at the end.
  if (alignedInputH != keptInputH || alignedInputW != keptInputW)
    input = padToAlignedTensor(rewriter, loc, input,
                               {inputN, alignedInputH, alignedInputW, inputC});

  // The extents order must agree with the grouping in matrixMultiply: two alpha dimensions, then
  // tiles and images, then channels.
  Value inputInit =
      rewriter
          .create<tensor::EmptyOp>(
              loc,
              ArrayRef<int64_t>{alphaH, alphaW, tileH, tileW, inputN, inputC},
              inputElementType)
          .getResult();
  Value transformedInput =
      rewriter
          .create<WinogradInputTransformOp>(loc, inputInit.getType(), input,
                                            inputInit, fmr)
          .getResult();

  Value product = matrixMultiply(rewriter, loc, transformedFilter,
                                 transformedInput, outputElementType);

  Value replacement;
  // When the tiles cover the output exactly, the transform can add straight into the original
  // init. Both sides must fit, or the last tile would reach past the output.
  if (tileH * heightM == outputH && tileW * widthM == outputW) {
    replacement = rewriter
                      .create<WinogradOutputTransformOp>(loc, outputType,
                                                         product, output, fmr)
                      .getResult();
  } else {
    auto paddedType = RankedTensorType::get(
        {outputN, tileH * heightM, tileW * widthM, outputF}, outputElementType);
    // The init is padded rather than replaced by a fresh tensor, because the convolution
    // accumulates into it and its values must survive. For a height of 5 the padded output has 6
    // rows.
    Value paddedOutput =
        padToAlignedTensor(rewriter, loc, output, paddedType.getShape());
    Value transformed = rewriter
                            .create<WinogradOutputTransformOp>(
                                loc, paddedType, product, paddedOutput, fmr)
                            .getResult();
    // Slicing from offset 0 drops the surplus rows and columns and restores the original result
    // type, which the users of the convolution expect.
    replacement =
        extractFromAlignedTensor(rewriter, loc, transformed, outputType);
  }

  rewriter.replaceOp(op, ValueRange{replacement});
  // The returned op is the output transform when the tiles fit, and the final slice otherwise, so
  // a caller cannot assume one op kind.
  return replacement.getDefiningOp();
}

class WinogradConv2DNhwcFhwc final : public OpRewritePattern<Conv2DNhwcFhwcOp> {
public:
  // The variant is fixed when the pattern is built, so one pattern instance tries one F(m, r) and
  // declines convolutions whose filter does not suit it.
  WinogradConv2DNhwcFhwc(NorvContext *context, WinogradConv2DFmr fmr)
      : OpRewritePattern<Conv2DNhwcFhwcOp>(context), fmr(fmr) {}

  LogicalResult matchAndRewrite(Conv2DNhwcFhwcOp op,
                                PatternRewriter &rewriter) const override {
    return winogradConv2DHelper(rewriter, op, fmr);
  }

private:
  WinogradConv2DFmr fmr;
};

} // namespace

// Applies the rewrite to one chosen convolution, through the same helper and with the same checks
// as the pattern.
FailureOr<Operation *> norv::linalg::winogradConv2D(RewriterBase &rewriter,
                                                    Conv2DNhwcFhwcOp op,
                                                    WinogradConv2DFmr fmr) {
  return winogradConv2DHelper(rewriter, op, fmr);
}

void norv::linalg::populateWinogradConv2DPatterns(RewritePatternSet &patterns,
                                                  WinogradConv2DFmr fmr) {
  // F2x3 and F4x3 both accept filters with r = 3, so a set populated with both holds two patterns
  // that compete for the same convolutions.
  patterns.add<WinogradConv2DNhwcFhwc>(patterns.getContext(), fmr);
}
