//===- ConvertConv2DToImg2Col.cpp - Im2col rewrites of 2-D convolutions ---===//
//
// Rewrites 2-D convolutions on tensors into an im2col gather (a copying
// `linalg.generic` whose input map reads each window element at its
// position in a flattened (output pixel, window element) matrix) followed
// by a matrix-multiplication-like contraction. The regular forms collapse
// the filter and the output to matrices and expand the result back; the
// depthwise form goes through channel-first transposes and
// `linalg.batch_matvec`.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Im2col.h>
#include <linalg-transforms/Transforms/Im2col.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The im2col loop dimensions split into the operand indices they stand
/// for.
struct Im2ColToOperandsExprs {
  // The first three fields come from splitting the window-element loop and the last two from
  // splitting the pixel loop. All five are expressions over the three gather loops, not over the
  // four contraction loops, whose numbering differs.
  AffineExpr fhIndex;
  AffineExpr fwIndex;
  AffineExpr icIndex;
  AffineExpr ohIndex;
  AffineExpr owIndex;
};

/// The indices of the convolution input read for one im2col element.
struct Im2ColInputIndices {
  // These are named by role rather than by position, so one computation serves both layouts;
  // rewriteRegular puts them in NHWC or NCHW order when it builds the input map.
  AffineExpr bIndex;
  AffineExpr hIndex;
  AffineExpr wIndex;
  AffineExpr cIndex;
};

/// True when every element (sign-extended) is 1; an absent or empty
/// attribute passes.
bool hasAllOneValues(DenseIntElementsAttr attr) {
  // An absent attribute means no dilation was requested, so it counts as all ones. The gather
  // depends on this check: getStridedSum adds the filter index with coefficient 1 and has no place
  // for a dilation factor.
  if (!attr)
    return true;
  for (int64_t value : attr.getValues<int64_t>())
    if (value != 1)
      return false;
  return true;
}

/// outputIndex * stride + filterIndex, built as (d0 * stride + d1) composed
/// with the map of the two indices.
AffineExpr getStridedSum(AffineExpr outputIndex, AffineExpr filterIndex,
                         int64_t stride, NorvContext *ctx) {
  // Here d0 and d1 are only placeholders for the two arguments and are unrelated to the gather's
  // d0 and d1. The composition below substitutes the real expressions, so with stride 2,
  // outputIndex `d1 floordiv 4` and filterIndex `d2 floordiv 6` the result is `(d1 floordiv 4) * 2
  // + d2 floordiv 6`.
  AffineExpr pattern =
      getAffineDimExpr(0, ctx) * stride + getAffineDimExpr(1, ctx);
  SmallVector<AffineExpr> operands = {outputIndex, filterIndex};
  SmallVector<AffineMap, 4> maps = AffineMap::inferFromExprList(
      ArrayRef<SmallVector<AffineExpr>>(
          SmallVector<SmallVector<AffineExpr>>{operands}),
      ctx);
  return pattern.compose(maps.front());
}

/// The input indices of the gather: batch d0, rows and columns of the
/// output pixel scaled by the strides plus the window offset, the channel.
Im2ColInputIndices getIm2ColInputExpressions(const Im2ColToOperandsExprs &exprs,
                                             ArrayRef<int64_t> strides,
                                             RewriterBase &rewriter) {
  NorvContext *ctx = rewriter.getContext();
  Im2ColInputIndices indices;
  indices.bIndex = getAffineDimExpr(0, ctx);
  // strides[0] belongs to the rows and strides[1] to the columns in both layouts. With a row
  // stride of 2, output row 1 and window row 1 read input row 1 * 2 + 1 = 3.
  indices.hIndex = getStridedSum(exprs.ohIndex, exprs.fhIndex, strides[0], ctx);
  indices.wIndex = getStridedSum(exprs.owIndex, exprs.fwIndex, strides[1], ctx);
  indices.cIndex = exprs.icIndex;
  return indices;
}

/// `x * y` in `accType`, both converted to it first as the convolution's
/// body does (signed unless `unsignedCast`; booleans unsigned).
Value createMul(Location loc, Value x, Value y, Type accType, OpBuilder &b,
                bool unsignedCast = false) {
  // Converting before multiplying matters for narrow types: an i8 product computed in i8 would
  // wrap, while the same product in an i32 accumulator keeps its full value.
  Value xConverted =
      convertScalarAsStructuredOp(b, loc, x, accType, unsignedCast);
  Value yConverted =
      convertScalarAsStructuredOp(b, loc, y, accType, unsignedCast);
  // The complex test and the integer test pick the op kind; whatever is left is treated as
  // floating point, so an accumulator type must belong to one of these three groups.
  if (isa<ComplexType>(accType))
    return b.create<complex::MulOp>(loc, xConverted, yConverted).getResult();
  if (accType.isIntOrIndex())
    return b.create<arith::MulIOp>(loc, xConverted, yConverted).getResult();
  return b.create<arith::MulFOp>(loc, xConverted, yConverted).getResult();
}

/// `x + y` with the add of the value's kind; on i1 the add of the named
/// convolutions is `ori` (a product of i1 values is `andi`, which `muli`
/// equals).
Value createAdd(Location loc, Value x, Value y, OpBuilder &b) {
  Type type = x.getType();
  // This test has to come before the general integer one, because i1 is an integer type too. With
  // `addi`, two true contributions would wrap to 0 and cancel; `ori` keeps the sum at 1.
  if (type.isInteger(1))
    return b.create<arith::OrIOp>(loc, x, y).getResult();
  if (type.isIntOrIndex())
    return b.create<arith::AddIOp>(loc, x, y).getResult();
  if (isa<ComplexType>(type))
    return b.create<complex::AddOp>(loc, x, y).getResult();
  return b.create<arith::AddFOp>(loc, x, y).getResult();
}

// False for an unranked tensor, for a type that is not a tensor at all and for a tensor with any
// dynamic extent. Callers may therefore use cast<RankedTensorType> and read extents as plain
// integers once this has passed.
bool isStaticRanked(Type type) {
  auto ranked = dyn_cast<RankedTensorType>(type);
  return ranked && ranked.hasStaticShape();
}

/// The checks shared by all forms; each failure leaves a note and no
/// change. The output shape must be static too: the collapsed and gathered
/// extents are products of output extents.
template <typename ConvOp>
LogicalResult checkConvolution(RewriterBase &rewriter, ConvOp convOp) {
  Operation *op = convOp.getOperation();
  auto linalgOp = cast<LinalgOp>(op);
  // Runs before the shape checks so that a convolution on buffers is reported as such. Every check
  // here only inspects the op, which lets the callers return failure without having to undo any
  // IR.
  if (!linalgOp.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(
        op, "expected op to have pure tensor semantics");
  if (!isStaticRanked(linalgOp.getDpsInputs()[1].getType()))
    return rewriter.notifyMatchFailure(
        op, "expected a static shape for the filter");
  if (!isStaticRanked(linalgOp.getDpsInputs()[0].getType()))
    return rewriter.notifyMatchFailure(op,
                                       "expected a static shape for the input");
  if (!hasAllOneValues(convOp.getDilations()))
    return rewriter.notifyMatchFailure(op, "expected all ones for dilations");
  // The collapsed result types and the gather shape are computed as integer products, such as oh *
  // ow, so a dynamic output extent could not be carried through them.
  if (!isStaticRanked(linalgOp.getDpsInits()[0].getType()))
    return rewriter.notifyMatchFailure(
        op, "expected a static shape for the output");
  return success();
}

/// A `linalg.generic` that copies its one input through `inputMap` into
/// `init` over parallel loops.
GenericOp createCopyGeneric(RewriterBase &rewriter, Location loc, Value input,
                            Value init, AffineMap inputMap) {
  // The loop count is taken from the input map, and the output map is the identity over those
  // loops. `init` must therefore have exactly one dimension per loop, and each of its elements is
  // written once, which is why a `tensor.empty` is good enough as the destination.
  unsigned numLoops = inputMap.getNumDims();
  SmallVector<AffineMap> maps = {
      inputMap,
      AffineMap::getMultiDimIdentityMap(numLoops, rewriter.getContext())};
  SmallVector<utils::IteratorType> iterators(numLoops,
                                             utils::IteratorType::parallel);
  return rewriter.create<GenericOp>(
      loc, TypeRange{init.getType()}, ValueRange{input}, ValueRange{init},
      ArrayRef<AffineMap>(maps), ArrayRef<utils::IteratorType>(iterators),
      [](OpBuilder &b, Location nestedLoc, ValueRange args) {
        // args[1] is the old destination element; it is ignored, so this is a pure copy with no
        // accumulation.
        b.create<YieldOp>(nestedLoc, ValueRange{args[0]});
      });
}

/// How one regular form lays out its operands.
struct RegularLayout {
  bool channelsFirst; // NCHW input, [F, IC*KH*KW] x [IC*KH*KW, OH*OW].
  // Each collapsed shape must list, group by group, the product of the extents its reassociation
  // joins. For the groups {{0}, {1, 2}, {3}}, an output of 1x3x3x4 collapses to 1x9x4.
  SmallVector<ReassociationIndices> filterGroups;
  SmallVector<int64_t> collapsedFilterShape;
  SmallVector<ReassociationIndices> outputGroups;
  SmallVector<int64_t> collapsedOutputShape;
  SmallVector<int64_t> im2colShape;
  // Written in the gather's loop numbering, where d1 and d2 are pixel and window element, or the
  // reverse for channels-first. The contraction maps below use a numbering of their own, so
  // expressions must not be moved between the two.
  Im2ColToOperandsExprs exprs;
  // Contraction maps over (d0, d1, d2, d3) of its first and second input.
  SmallVector<AffineExpr> lhsExprs;
  // lhsExprs and rhsExprs are matched to the contraction's inputs by position: the gathered matrix
  // comes first for channels-last layouts, the collapsed filter first for channels-first ones. In
  // both, d3 must be the window element, since it is the loop that gets reduced.
  SmallVector<AffineExpr> rhsExprs;
};

/// Steps shared by the three regular forms: collapse the filter and the
/// output, gather the windows, contract and expand the result.
FailureOr<std::pair<Operation *, Operation *>>
rewriteRegular(RewriterBase &rewriter, Operation *op,
               const RegularLayout &layout, ArrayRef<int64_t> strides,
               bool unsignedCast) {
  // There is no failing path from here on: every precondition has to be settled by
  // checkConvolution before the layout is built. All operands and types are read up front, while
  // the op still exists.
  auto linalgOp = cast<LinalgOp>(op);
  Location loc = op->getLoc();
  NorvContext *ctx = rewriter.getContext();
  Value input = linalgOp.getDpsInputs()[0];
  Value filter = linalgOp.getDpsInputs()[1];
  Value output = linalgOp.getDpsInits()[0];
  auto inputType = cast<RankedTensorType>(input.getType());
  auto filterType = cast<RankedTensorType>(filter.getType());
  auto outputType = cast<RankedTensorType>(output.getType());

  auto collapsedFilterType = RankedTensorType::get(layout.collapsedFilterShape,
                                                   filterType.getElementType(),
                                                   filterType.getEncoding());
  Value collapsedFilter =
      rewriter
          .create<tensor::CollapseShapeOp>(loc, collapsedFilterType, filter,
                                           layout.filterGroups)
          .getResult();
  auto collapsedOutputType = RankedTensorType::get(layout.collapsedOutputShape,
                                                   outputType.getElementType());
  // The convolution adds into its output operand, so the existing values are collapsed and used as
  // the contraction's starting point. Starting from an empty or zero tensor instead would lose
  // them.
  Value collapsedOutput =
      rewriter
          .create<tensor::CollapseShapeOp>(loc, collapsedOutputType, output,
                                           layout.outputGroups)
          .getResult();

  // Takes the input's element type, not the accumulator's: the gather only moves values, and the
  // widening happens later in createMul.
  Value im2colInit = rewriter
                         .create<tensor::EmptyOp>(loc, layout.im2colShape,
                                                  inputType.getElementType())
                         .getResult();
  Im2ColInputIndices indices =
      getIm2ColInputExpressions(layout.exprs, strides, rewriter);
  SmallVector<AffineExpr> inputExprs;
  if (layout.channelsFirst)
    inputExprs = {indices.bIndex, indices.cIndex, indices.hIndex,
                  indices.wIndex};
  else
    inputExprs = {indices.bIndex, indices.hIndex, indices.wIndex,
                  indices.cIndex};
  // The number of loops is inferred from the highest dim that occurs. That is d2 in every layout,
  // because the leading quotient of its split is always part of a row or channel index, so the map
  // has the three loops that im2colShape needs.
  AffineMap inputMap = AffineMap::inferFromExprList(
      ArrayRef<SmallVector<AffineExpr>>(
          SmallVector<SmallVector<AffineExpr>>{inputExprs}),
      ctx)[0];
  GenericOp im2colOp =
      createCopyGeneric(rewriter, loc, input, im2colInit, inputMap);
  Value im2col = im2colOp->getResult(0);

  // The third map sends d0, d1 and d2 straight to the collapsed output and leaves out d3, so all
  // window elements of one output value are summed into it.
  SmallVector<AffineMap> maps = {
      AffineMap::get(4, 0, layout.lhsExprs, ctx),
      AffineMap::get(4, 0, layout.rhsExprs, ctx),
      AffineMap::get(4, 0,
                     {getAffineDimExpr(0, ctx), getAffineDimExpr(1, ctx),
                      getAffineDimExpr(2, ctx)},
                     ctx)};
  SmallVector<utils::IteratorType> iterators = {
      utils::IteratorType::parallel, utils::IteratorType::parallel,
      utils::IteratorType::parallel, utils::IteratorType::reduction};
  SmallVector<Value> contractionInputs;
  // This order has to agree with lhsExprs and rhsExprs, because the maps above are attached to the
  // operands by position.
  if (layout.channelsFirst)
    contractionInputs = {collapsedFilter, im2col};
  else
    contractionInputs = {im2col, collapsedFilter};
  auto contraction = rewriter.create<GenericOp>(
      loc, TypeRange{collapsedOutputType}, ValueRange(contractionInputs),
      ValueRange{collapsedOutput}, ArrayRef<AffineMap>(maps),
      ArrayRef<utils::IteratorType>(iterators),
      [&](OpBuilder &b, Location, ValueRange args) {
        // args[2] is the running sum. Its type, the output's element type, decides the arithmetic,
        // so an i8 by i8 convolution into i32 multiplies and adds in i32.
        Value mul = createMul(loc, args[0], args[1], args[2].getType(), b,
                              unsignedCast);
        Value add = createAdd(loc, mul, args[2], b);
        b.create<YieldOp>(loc, ValueRange{add});
      });

  // Reusing outputGroups undoes the earlier collapse exactly, and passing the original output type
  // gives the value the type that the users of the replaced op expect.
  auto expanded = rewriter.create<tensor::ExpandShapeOp>(
      loc, outputType, contraction->getResult(0), layout.outputGroups);
  rewriter.replaceOp(op, ValueRange{expanded.getResult()});
  // Callers receive the gather and the final reshape, not the contraction between them; that one
  // can be reached through the reshape's operand.
  return std::make_pair(im2colOp.getOperation(), expanded.getOperation());
}

template <typename ConvOp> bool usesUnsignedCast(ConvOp convOp) {
  // The cast kind changes results for narrow integers: the i8 bit pattern 0xFF widens to 255 when
  // unsigned and to -1 when signed.
  return convOp.getCast() == TypeFn::cast_unsigned;
}

/// Applies the im2col overload of `ConvOp`; succeeds exactly when it does.
template <typename ConvOp>
struct Im2colPatternBase : public OpRewritePattern<ConvOp> {
  using OpRewritePattern<ConvOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(ConvOp op,
                                PatternRewriter &rewriter) const override {
    return success(succeeded(rewriteInIm2Col(rewriter, op)));
  }
};

struct ConvertConv2DNhwcHwcf final : Im2colPatternBase<Conv2DNhwcHwcfOp> {
  using Im2colPatternBase::Im2colPatternBase;
};
struct ConvertDepthwiseConv2DNhwcHwc final
    : Im2colPatternBase<DepthwiseConv2DNhwcHwcOp> {
  using Im2colPatternBase::Im2colPatternBase;
};
struct ConvertConv2DNchwFchw final : Im2colPatternBase<Conv2DNchwFchwOp> {
  using Im2colPatternBase::Im2colPatternBase;
};
struct ConvertConv2DNhwcFhwc final : Im2colPatternBase<Conv2DNhwcFhwcOp> {
  using Im2colPatternBase::Im2colPatternBase;
};

} // namespace

// As an example, an input of 1x5x5x2 with a 3x3x2x4 filter and unit strides has a 1x3x3x4 output.
// The gather yields 1x9x18, the filter becomes 18x4, their contraction gives 1x9x4, and the
// expansion restores 1x3x3x4.
FailureOr<std::pair<Operation *, Operation *>>
norv::linalg::rewriteInIm2Col(RewriterBase &rewriter, Conv2DNhwcHwcfOp convOp) {
  if (failed(checkConvolution(rewriter, convOp)))
    return failure();
  auto linalgOp = cast<LinalgOp>(convOp.getOperation());
  ArrayRef<int64_t> filterShape =
      cast<RankedTensorType>(linalgOp.getDpsInputs()[1].getType()).getShape();
  ArrayRef<int64_t> outputShape =
      cast<RankedTensorType>(linalgOp.getDpsInits()[0].getType()).getShape();
  int64_t n = outputShape[0], oh = outputShape[1], ow = outputShape[2],
          f = outputShape[3];
  int64_t kh = filterShape[0], kw = filterShape[1], ic = filterShape[2];
  NorvContext *ctx = rewriter.getContext();
  AffineExpr d0 = getAffineDimExpr(0, ctx), d1 = getAffineDimExpr(1, ctx),
             d2 = getAffineDimExpr(2, ctx), d3 = getAffineDimExpr(3, ctx);

  RegularLayout layout;
  layout.channelsFirst = false;
  layout.filterGroups = {{0, 1, 2}, {3}};
  layout.collapsedFilterShape = {kh * kw * ic, f};
  layout.outputGroups = {{0}, {1, 2}, {3}};
  layout.collapsedOutputShape = {n, oh * ow, f};
  layout.im2colShape = {n, oh * ow, kh * kw * ic};
  // The list holds the step of each index, not its extent, and so ends in 1. With ow = 4, pixel 6
  // splits into row 1 and column 2.
  SmallVector<AffineExpr> pixel = delinearize(d1, ArrayRef<int64_t>{ow, 1});
  // The order row, column, channel must match the row-major order in which the filter's dimensions
  // 0 to 2 are collapsed; otherwise inputs would meet the wrong weights. With kw = 3 and ic = 2
  // the steps are 6, 2, 1, and element 9 is row 1, column 1, channel 1.
  SmallVector<AffineExpr> window =
      delinearize(d2, ArrayRef<int64_t>{kw * ic, ic, 1});
  layout.exprs = {window[0], window[1], window[2], pixel[0], pixel[1]};
  // The contraction loops are image, pixel, output channel and window element. The collapsed
  // filter keeps its output channel last, hence {d3, d2} on the right.
  layout.lhsExprs = {d0, d1, d3};
  layout.rhsExprs = {d3, d2};
  return rewriteRegular(rewriter, convOp.getOperation(), layout,
                        convOp.getStridesValues(), usesUnsignedCast(convOp));
}

FailureOr<std::pair<Operation *, Operation *>>
norv::linalg::rewriteInIm2Col(RewriterBase &rewriter, Conv2DNchwFchwOp convOp) {
  if (failed(checkConvolution(rewriter, convOp)))
    return failure();
  auto linalgOp = cast<LinalgOp>(convOp.getOperation());
  ArrayRef<int64_t> filterShape =
      cast<RankedTensorType>(linalgOp.getDpsInputs()[1].getType()).getShape();
  ArrayRef<int64_t> outputShape =
      cast<RankedTensorType>(linalgOp.getDpsInits()[0].getType()).getShape();
  int64_t n = outputShape[0], f = outputShape[1], oh = outputShape[2],
          ow = outputShape[3];
  int64_t ic = filterShape[1], kh = filterShape[2], kw = filterShape[3];
  NorvContext *ctx = rewriter.getContext();
  AffineExpr d0 = getAffineDimExpr(0, ctx), d1 = getAffineDimExpr(1, ctx),
             d2 = getAffineDimExpr(2, ctx), d3 = getAffineDimExpr(3, ctx);

  RegularLayout layout;
  layout.channelsFirst = true;
  layout.filterGroups = {{0}, {1, 2, 3}};
  layout.collapsedFilterShape = {f, ic * kh * kw};
  layout.outputGroups = {{0}, {1}, {2, 3}};
  layout.collapsedOutputShape = {n, f, oh * ow};
  layout.im2colShape = {n, ic * kh * kw, oh * ow};
  // The filter's collapsed dimensions run channel, row, column here, so the channel has the
  // largest step. With kh = kw = 3 the steps are 9, 3, 1, and element 14 is channel 1, row 1,
  // column 2.
  SmallVector<AffineExpr> window =
      delinearize(d1, ArrayRef<int64_t>{kh * kw, kw, 1});
  SmallVector<AffineExpr> pixel = delinearize(d2, ArrayRef<int64_t>{ow, 1});
  // window[0] is the channel in this layout, so the parts are reordered to fit the struct's row,
  // column, channel order.
  layout.exprs = {window[1], window[2], window[0], pixel[0], pixel[1]};
  // In the contraction d1 is the output channel and d2 the pixel, whereas in the gather above d1
  // is the window element. The filter is the left operand, so it is the one read at {d1, d3}.
  layout.lhsExprs = {d1, d3};
  layout.rhsExprs = {d0, d3, d2};
  return rewriteRegular(rewriter, convOp.getOperation(), layout,
                        convOp.getStridesValues(), usesUnsignedCast(convOp));
}

FailureOr<std::pair<Operation *, Operation *>>
norv::linalg::rewriteInIm2Col(RewriterBase &rewriter, Conv2DNhwcFhwcOp convOp) {
  if (failed(checkConvolution(rewriter, convOp)))
    return failure();
  auto linalgOp = cast<LinalgOp>(convOp.getOperation());
  ArrayRef<int64_t> filterShape =
      cast<RankedTensorType>(linalgOp.getDpsInputs()[1].getType()).getShape();
  ArrayRef<int64_t> outputShape =
      cast<RankedTensorType>(linalgOp.getDpsInits()[0].getType()).getShape();
  int64_t n = outputShape[0], oh = outputShape[1], ow = outputShape[2],
          f = outputShape[3];
  int64_t kh = filterShape[1], kw = filterShape[2], ic = filterShape[3];
  NorvContext *ctx = rewriter.getContext();
  AffineExpr d0 = getAffineDimExpr(0, ctx), d1 = getAffineDimExpr(1, ctx),
             d2 = getAffineDimExpr(2, ctx), d3 = getAffineDimExpr(3, ctx);

  RegularLayout layout;
  layout.channelsFirst = false;
  // The output channel leads this filter, so the groups and the collapsed shape are swapped
  // compared with the HWCF form. The window still runs row, column, channel, which lets the gather
  // stay the same.
  layout.filterGroups = {{0}, {1, 2, 3}};
  layout.collapsedFilterShape = {f, kh * kw * ic};
  layout.outputGroups = {{0}, {1, 2}, {3}};
  layout.collapsedOutputShape = {n, oh * ow, f};
  layout.im2colShape = {n, oh * ow, kh * kw * ic};
  SmallVector<AffineExpr> pixel = delinearize(d1, ArrayRef<int64_t>{ow, 1});
  SmallVector<AffineExpr> window =
      delinearize(d2, ArrayRef<int64_t>{kw * ic, ic, 1});
  layout.exprs = {window[0], window[1], window[2], pixel[0], pixel[1]};
  layout.lhsExprs = {d0, d1, d3};
  // Read as (output channel, window element), the transpose of the HWCF case; no data has to be
  // moved to bring the filter into that form.
  layout.rhsExprs = {d2, d3};
  return rewriteRegular(rewriter, convOp.getOperation(), layout,
                        convOp.getStridesValues(), usesUnsignedCast(convOp));
}

FailureOr<std::pair<Operation *, Operation *>>
norv::linalg::rewriteInIm2Col(RewriterBase &rewriter,
                              DepthwiseConv2DNhwcHwcOp convOp) {
  if (failed(checkConvolution(rewriter, convOp)))
    return failure();
  Operation *op = convOp.getOperation();
  auto linalgOp = cast<LinalgOp>(op);
  Value input = linalgOp.getDpsInputs()[0];
  Value filter = linalgOp.getDpsInputs()[1];
  Value output = linalgOp.getDpsInits()[0];
  // The batch test below runs before any IR is created. With two images and four channels, the
  // gathered side would have 8 batches while the filter has only 4 rows, and the matvec needs one
  // filter row per batch.
  auto outputType = cast<RankedTensorType>(output.getType());
  // The channels of all images share one filter, so the per-channel
  // batch of the matvec holds a single image.
  if (outputType.getDimSize(0) != 1)
    return rewriter.notifyMatchFailure(op, "expected a unit batch extent");

  Location loc = op->getLoc();
  NorvContext *ctx = rewriter.getContext();

  // Result extent i is the extent p[i] of `value`.
  auto transposeByGeneric = [&](Value value, ArrayRef<int64_t> perm) -> Value {
    auto type = cast<RankedTensorType>(value.getType());
    SmallVector<int64_t> shape;
    SmallVector<AffineExpr> exprs;
    for (int64_t src : perm) {
      shape.push_back(type.getDimSize(static_cast<unsigned>(src)));
      exprs.push_back(getAffineDimExpr(static_cast<unsigned>(src), ctx));
    }
    Value init =
        rewriter.create<tensor::EmptyOp>(loc, shape, type.getElementType())
            .getResult();
    // `exprs` says which source dimension each result dimension comes from, but the copy loops
    // over the result and needs the opposite. For {0, 3, 1, 2} the inverse is (d0, d2, d3, d1):
    // source rows are read at d2, columns at d3 and channels at d1.
    AffineMap readMap = inversePermutation(
        AffineMap::get(static_cast<unsigned>(perm.size()), 0, exprs, ctx));
    return createCopyGeneric(rewriter, loc, value, init, readMap)->getResult(0);
  };

  // Moving the channel ahead of the spatial dimensions makes it the batch of the matvec, since
  // each channel is convolved with its own window and nothing is summed across channels.
  Value inputT = transposeByGeneric(input, {0, 3, 1, 2});
  Value filterT = transposeByGeneric(filter, {2, 0, 1});
  // The output is transposed as well because its old values are the matvec's starting point and
  // have to line up with the channel-first result.
  Value outputT = transposeByGeneric(output, {0, 3, 1, 2});
  // This is the type before the transpose, so only its element type may be used below; its extents
  // are still in NHWC order.
  auto inputType = cast<RankedTensorType>(input.getType());
  auto filterTType = cast<RankedTensorType>(filterT.getType());
  auto outputTType = cast<RankedTensorType>(outputT.getType());
  int64_t n = outputTType.getDimSize(0), ic = outputTType.getDimSize(1),
          oh = outputTType.getDimSize(2), ow = outputTType.getDimSize(3);
  int64_t kh = filterTType.getDimSize(1), kw = filterTType.getDimSize(2);

  SmallVector<int64_t> strides = convOp.getStridesValues();
  Value im2colInit = rewriter
                         .create<tensor::EmptyOp>(
                             loc, ArrayRef<int64_t>{n, ic, oh, ow, kh, kw},
                             inputType.getElementType())
                         .getResult();
  SmallVector<AffineExpr> d;
  for (unsigned i = 0; i < 6; ++i)
    d.push_back(getAffineDimExpr(i, ctx));
  // Rows, columns and window offsets keep separate loops here, so no index has to be split as in
  // the regular forms. The gather is flattened by a collapse afterwards.
  AffineMap inputMap = AffineMap::get(
      6, 0, {d[0], d[1], d[2] * strides[0] + d[4], d[3] * strides[1] + d[5]},
      ctx);
  GenericOp im2colOp =
      createCopyGeneric(rewriter, loc, inputT, im2colInit, inputMap);

  auto collapsedIm2colType = RankedTensorType::get({n * ic, oh * ow, kh * kw},
                                                   inputType.getElementType());
  // Joins image with channel, row with column, and window row with window column. A 1x8x3x3x2x2
  // gather turns into 8x9x4: per channel, a matrix with one row per pixel and one column per
  // window element.
  Value collapsedIm2col =
      rewriter
          .create<tensor::CollapseShapeOp>(
              loc, collapsedIm2colType, im2colOp->getResult(0),
              SmallVector<ReassociationIndices>{{0, 1}, {2, 3}, {4, 5}})
          .getResult();
  auto collapsedFilterType =
      RankedTensorType::get({ic, kh * kw}, filterTType.getElementType());
  // The window is flattened in the same row-major order as the last group of the gather, so
  // element k of a filter row multiplies column k of that channel's matrix.
  Value collapsedFilter =
      rewriter
          .create<tensor::CollapseShapeOp>(
              loc, collapsedFilterType, filterT,
              SmallVector<ReassociationIndices>{{0}, {1, 2}})
          .getResult();
  SmallVector<ReassociationIndices> outputGroups = {{0, 1}, {2, 3}};
  auto collapsedOutputType =
      RankedTensorType::get({n * ic, oh * ow}, outputTType.getElementType());
  Value collapsedOutput =
      rewriter
          .create<tensor::CollapseShapeOp>(loc, collapsedOutputType, outputT,
                                           outputGroups)
          .getResult();

  // The matvec converts its operands as the convolution did.
  SmallVector<NamedAttribute> attrs = getCastAttributeList(op);
  auto matvec = rewriter.create<BatchMatvecOp>(
      loc, TypeRange{collapsedOutputType},
      ValueRange{collapsedIm2col, collapsedFilter}, ValueRange{collapsedOutput},
      ArrayRef<NamedAttribute>(attrs));
  // Expands to the channel-first shape, using the same groups as the collapse; the transpose that
  // follows brings the result back to the NHWC order of the replaced op.
  Value expanded = rewriter
                       .create<tensor::ExpandShapeOp>(
                           loc, outputTType, matvec->getResult(0), outputGroups)
                       .getResult();
  Value result = transposeByGeneric(expanded, {0, 2, 3, 1});
  rewriter.replaceOp(op, ValueRange{result});
  // The second op returned is the closing transpose, where the regular forms return their reshape.
  return std::make_pair(im2colOp.getOperation(), result.getDefiningOp());
}

void norv::linalg::populateConvertConv2DToImg2ColPatterns(
    RewritePatternSet &patterns) {
  NorvContext *ctx = patterns.getContext();
  // Each pattern matches a different named op, so no two of them compete for the same convolution
  // and the order of registration does not decide which one applies.
  patterns.add<ConvertConv2DNhwcHwcf>(ctx);
  patterns.add<ConvertDepthwiseConv2DNhwcHwc>(ctx);
  patterns.add<ConvertConv2DNchwFchw>(ctx);
  patterns.add<ConvertConv2DNhwcFhwc>(ctx);
}
