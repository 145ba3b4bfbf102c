//===- ConvolutionVectorization.cpp - 1-D convolution vectorizer ----------===//
//
// Vectorizes one-dimensional convolutions and poolings. The op is recognised
// as one of eleven named computations (or an equivalent generic op); a
// generator then tries six layouts in turn (W, NWC and NCW convolutions, NWC
// and NCW poolings, NWC depthwise convolutions). The layout that fits reads
// every operand whole, unrolls the computation over the filter width (and
// over the output width when the stride is not 1) into static slices,
// combines each slice with a contraction, an outer product, a
// multiply-accumulate or the body's own combiner, inserts the slices back and
// writes the output with one transfer write. The only dynamic extent handled
// is the channel of a depthwise convolution, through masks and, on request,
// a scalable channel dimension. Also holds the pattern that runs the
// vectorizer on every structured op it is offered.
//
//===----------------------------------------------------------------------===//
#include "ConvolutionVectorization.h"
#include "VectorizationUtils.h"

#include <linalg-transforms/Patterns/ConvVectorization.h>
#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Utils/StructuredOpsUtils.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/Interfaces/CastInterfaces.h>
#include <norv/Rewrite/RewritePattern.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The layout handed to `Conv1DGenerator::conv`.
enum class Conv1DOpOrder {
  /// No batch or channel dimension.
  W = 0,
  /// Batch, channel, width.
  Ncw = 1,
  /// Batch, width, channel.
  Nwc = 2,
};

/// Whether the combiner accumulates a product (convolution) or folds the
/// (possibly widened) input element into the accumulator (pooling).
enum class Conv1DKind { Convolution = 0, Pooling = 1 };

/// Input NCW to NWC.
constexpr int64_t permLhs[] = {0, 2, 1};
/// Filter FCW to WCF.
constexpr int64_t permRhs[] = {2, 1, 0};
/// Output NFW to NWF.
constexpr int64_t permRes[] = {0, 2, 1};
/// Result NWF back to NFW.
constexpr int64_t perm[] = {0, 2, 1};

using utils::IteratorType;
constexpr IteratorType kPar = IteratorType::parallel;
constexpr IteratorType kRed = IteratorType::reduction;

/// The element type of `type`, or `type` itself when it has none.
Type elementTypeOf(Type type) {
  if (auto shaped = dyn_cast<ShapedType>(type))
    return shaped.getElementType();
  return type;
}

/// True when every entry is a static extent of at least 1.
bool allStaticPositive(ArrayRef<int64_t> extents) {
  for (int64_t extent : extents)
    if (ShapedType::isDynamic(extent) || extent < 1)
      return false;
  return true;
}

/// Builds the vectors of one-dimensional convolutions and poolings for one
/// `vectorizeConvolution` call. Lives on the caller's stack and owns nothing
/// in the IR.
class Conv1DGenerator {
public:
  Conv1DGenerator(RewriterBase &rewriter, LinalgOp linalgOp, int32_t stride,
                  int32_t dilation)
      : rewriter(rewriter), context(linalgOp->getLoc().getContext()),
        loc(linalgOp->getLoc()), iterators(linalgOp.getIteratorTypesArray()),
        op(linalgOp), stride(stride), dilation(dilation) {
    for (AffineMap map : linalgOp.getIndexingMapsArray())
      maps.push_back(map);
    lhs = linalgOp.getDpsInputOperand(0)->get();
    rhs = linalgOp.getDpsInputOperand(1)->get();
    res = linalgOp.getDpsInit(0);
    lhsType = dyn_cast<ShapedType>(lhs.getType());
    rhsType = dyn_cast<ShapedType>(rhs.getType());
    resType = dyn_cast<ShapedType>(res.getType());
    lhsUnsigned = linalg::detail::hasUnsignedInputCast(linalgOp, 0);
    rhsUnsigned = linalg::detail::hasUnsignedInputCast(linalgOp, 1);
  }

  /// Reads the combiner of the body and decides convolution or pooling.
  /// Fails when the init has no single combiner or it has no combining kind.
  LogicalResult analyzeBody();

  Conv1DKind getKind() const { return kind; }
  /// True once an attempt found its layout; its result is then final.
  bool hasMatchedLayout() const { return layoutMatched; }

  // The six layout attempts. Each sends its note on `op` and creates
  // nothing when the op's iterators or maps are not those of the layout.
  FailureOr<Operation *> generateNonChanneledConv();
  FailureOr<Operation *> generateNwcConv();
  FailureOr<Operation *> generateNcwConv();
  FailureOr<Operation *> generateNwcPooling();
  FailureOr<Operation *> generateNcwPooling();
  FailureOr<Operation *> generateDilatedConv(uint64_t channelVectorSize,
                                             bool channelScalable,
                                             bool flatten);

  /// Emits the vector code of a W, NWC or NCW convolution or pooling and
  /// returns the transfer write of the output. Fails, with nothing created,
  /// when an extent is not static or an operand cannot be promoted to the
  /// output element type.
  FailureOr<Operation *> conv(Conv1DOpOrder order);

  /// Emits the vector code of an NWC depthwise convolution; see
  /// `generateDilatedConv`.
  FailureOr<Operation *> depthwiseConv(uint64_t channelVectorSize,
                                       bool channelScalable, bool flatten);

  /// `value` widened to the element type of `type`: unchanged for equal
  /// element types, extf between floats, uitofp or extui for an input the
  /// body widens as unsigned, sitofp or extsi for every other; null
  /// otherwise.
  static Value promote(RewriterBase &rewriter, Location loc, Value value,
                       Type type, bool isUnsigned);

  /// The multiply-accumulate of one depthwise slice: an fma on floats, a
  /// multiply and an add on integers. With `flatten` the filter slice is
  /// first repeated along the flattened width. Null when a promotion fails.
  Value depthwiseConv1dSliceAsMulAcc(RewriterBase &rewriter, Location loc,
                                     Value lhsSlice, Value rhsSlice,
                                     Value resSlice, bool flatten);

private:
  bool itersMatch(ArrayRef<IteratorType> expected) const;
  /// True when the op's maps are exactly `expected` (each a result list over
  /// `numDims` dims).
  bool mapsMatch(unsigned numDims,
                 ArrayRef<SmallVector<AffineExpr>> expected) const;
  /// `out * stride + window * dilation`.
  AffineExpr windowed(AffineExpr out, AffineExpr window) const {
    return out * stride + window * dilation;
  }
  AffineExpr dim(unsigned position) const {
    return getAffineDimExpr(position, context);
  }

  Value readWhole(Value source, VectorType type, Value zero);
  /// Wraps `transfer` into a vector.mask over its base's extents when the
  /// depthwise channel is masked; returns the op that yields its results.
  Operation *maskChannelTransfer(Operation *transfer, VectorType type);

  RewriterBase &rewriter;
  NorvContext *context;
  Location loc;
  SmallVector<IteratorType> iterators;
  SmallVector<AffineMap, 4> maps;
  LinalgOp op;
  Conv1DKind kind = Conv1DKind::Convolution;
  std::optional<OperationName> reductionOpName;
  std::optional<OperationName> poolExtOpName;
  bool hasPoolExt = false;
  int32_t stride;
  int32_t dilation;
  Value lhs;
  Value rhs;
  Value res;
  ShapedType lhsType;
  ShapedType rhsType;
  ShapedType resType;
  /// Whether the body widens the input or the filter as unsigned values.
  bool lhsUnsigned = false;
  bool rhsUnsigned = false;
  vector::CombiningKind combiningKind = vector::CombiningKind::Add;
  /// Set while the depthwise attempt masks its channel.
  bool maskChannel = false;
  bool layoutMatched = false;
};

LogicalResult Conv1DGenerator::analyzeBody() {
  Operation *reduction =
      linalg::detail::matchLinalgReduction(op.getDpsInitOperand(0));
  if (!reduction)
    return failure();
  std::optional<vector::CombiningKind> reductionKind =
      getCombinerOpKind(reduction);
  if (!reductionKind)
    return failure();
  reductionOpName = reduction->getName();
  combiningKind = *reductionKind;

  Block *body = op.getBlock();
  auto isBodyArg = [&](Value value) {
    auto arg = dyn_cast<BlockArgument>(value);
    return arg && arg.getOwner() == body;
  };
  unsigned numArgOperands = 0;
  Value nonArg;
  for (Value operand : reduction->getOperands()) {
    if (isBodyArg(operand)) {
      ++numArgOperands;
    } else if (!nonArg) {
      nonArg = operand;
    }
  }

  if (numArgOperands != 1) {
    kind = Conv1DKind::Pooling;
    return success();
  }
  Operation *feeder = nonArg ? nonArg.getDefiningOp() : nullptr;
  if (feeder && isa<CastOpInterface>(feeder) && feeder->getNumOperands() == 1 &&
      isBodyArg(feeder->getOperand(0))) {
    kind = Conv1DKind::Pooling;
    hasPoolExt = true;
    poolExtOpName = feeder->getName();
    return success();
  }
  kind = Conv1DKind::Convolution;
  return success();
}

bool Conv1DGenerator::itersMatch(ArrayRef<IteratorType> expected) const {
  if (iterators.size() != expected.size())
    return false;
  for (size_t i = 0, e = expected.size(); i < e; ++i)
    if (iterators[i] != expected[i])
      return false;
  return true;
}

bool Conv1DGenerator::mapsMatch(
    unsigned numDims, ArrayRef<SmallVector<AffineExpr>> expected) const {
  if (maps.size() != expected.size())
    return false;
  for (size_t i = 0, e = expected.size(); i < e; ++i)
    if (maps[i] != AffineMap::get(numDims, 0, expected[i], context))
      return false;
  return true;
}

FailureOr<Operation *> Conv1DGenerator::generateNonChanneledConv() {
  if (!itersMatch({kPar, kRed}))
    return rewriter.notifyMatchFailure(op, "failed to match conv::W 1-par "
                                           "1-red");
  // (w, kw)
  AffineExpr w = dim(0), kw = dim(1);
  if (!mapsMatch(2, {{w + kw}, {kw}, {w}}))
    return rewriter.notifyMatchFailure(op, "not a conv::W layout");
  layoutMatched = true;
  return conv(Conv1DOpOrder::W);
}

FailureOr<Operation *> Conv1DGenerator::generateNwcConv() {
  if (!itersMatch({kPar, kPar, kPar, kRed, kRed}))
    return rewriter.notifyMatchFailure(op, "failed to match conv::Nwc 3-par "
                                           "2-red");
  // (n, w, f, kw, c)
  AffineExpr n = dim(0), w = dim(1), f = dim(2), kw = dim(3), c = dim(4);
  if (!mapsMatch(5, {{n, windowed(w, kw), c}, {kw, c, f}, {n, w, f}}))
    return rewriter.notifyMatchFailure(op, "not a conv::Nwc layout");
  layoutMatched = true;
  return conv(Conv1DOpOrder::Nwc);
}

FailureOr<Operation *> Conv1DGenerator::generateNcwConv() {
  if (!itersMatch({kPar, kPar, kPar, kRed, kRed}))
    return rewriter.notifyMatchFailure(op, "failed to match conv::Ncw 3-par "
                                           "2-red");
  // (n, f, w, c, kw)
  AffineExpr n = dim(0), f = dim(1), w = dim(2), c = dim(3), kw = dim(4);
  if (!mapsMatch(5, {{n, c, windowed(w, kw)}, {f, c, kw}, {n, f, w}}))
    return rewriter.notifyMatchFailure(op, "not a conv::Ncw layout");
  layoutMatched = true;
  return conv(Conv1DOpOrder::Ncw);
}

FailureOr<Operation *> Conv1DGenerator::generateNwcPooling() {
  if (!itersMatch({kPar, kPar, kPar, kRed}))
    return rewriter.notifyMatchFailure(op,
                                       "failed to match pooling 3-par 1-red");
  // (n, w, c, kw)
  AffineExpr n = dim(0), w = dim(1), c = dim(2), kw = dim(3);
  if (!mapsMatch(4, {{n, windowed(w, kw), c}, {kw}, {n, w, c}}))
    return rewriter.notifyMatchFailure(op, "not a pooling::Nwc layout");
  layoutMatched = true;
  return conv(Conv1DOpOrder::Nwc);
}

FailureOr<Operation *> Conv1DGenerator::generateNcwPooling() {
  if (!itersMatch({kPar, kPar, kPar, kRed}))
    return rewriter.notifyMatchFailure(op,
                                       "failed to match pooling 3-par 1-red");
  // (n, c, w, kw)
  AffineExpr n = dim(0), c = dim(1), w = dim(2), kw = dim(3);
  if (!mapsMatch(4, {{n, c, windowed(w, kw)}, {kw}, {n, c, w}}))
    return rewriter.notifyMatchFailure(op, "not a pooling::Ncw layout");
  layoutMatched = true;
  return conv(Conv1DOpOrder::Ncw);
}

FailureOr<Operation *>
Conv1DGenerator::generateDilatedConv(uint64_t channelVectorSize,
                                     bool channelScalable, bool flatten) {
  if (!itersMatch({kPar, kPar, kPar, kRed}))
    return rewriter.notifyMatchFailure(
        op, "failed to match depthwise::Nwc conv 3-par 1-red");
  // (n, w, c, kw)
  AffineExpr n = dim(0), w = dim(1), c = dim(2), kw = dim(3);
  if (!mapsMatch(4, {{n, windowed(w, kw), c}, {kw, c}, {n, w, c}}))
    return rewriter.notifyMatchFailure(op, "not a depthwise::Nwc layout");
  layoutMatched = true;
  return depthwiseConv(channelVectorSize, channelScalable, flatten);
}

Value Conv1DGenerator::promote(RewriterBase &rewriter, Location loc,
                               Value value, Type type, bool isUnsigned) {
  return linalg::detail::widenElementType(rewriter, loc, value,
                                          elementTypeOf(type), isUnsigned);
}

Value Conv1DGenerator::readWhole(Value source, VectorType type, Value zero) {
  auto sourceType = cast<ShapedType>(source.getType());
  Value padding =
      arith::getZeroConstant(rewriter, loc, sourceType.getElementType());
  SmallVector<Value> indices(sourceType.getRank(), zero);
  return rewriter
      .create<vector::TransferReadOp>(loc, type, source, ValueRange(indices),
                                      padding)
      .getResult();
}

FailureOr<Operation *> Conv1DGenerator::conv(Conv1DOpOrder order) {
  // Everything below is checked before the first op is created: the
  // generator either emits the whole computation or nothing.
  if (!lhsType || !rhsType || !resType || !lhsType.hasRank() ||
      !rhsType.hasRank() || !resType.hasRank() || stride < 1 || dilation < 1)
    return failure();
  bool isConv = kind == Conv1DKind::Convolution;
  ArrayRef<int64_t> resShape = resType.getShape();
  ArrayRef<int64_t> rhsShape = rhsType.getShape();
  int64_t n = 1, w = 0, f = 1, c = 1, kw = 0;
  switch (order) {
  case Conv1DOpOrder::W:
    if (resShape.size() != 1 || rhsShape.size() != 1)
      return failure();
    w = resShape[0];
    kw = rhsShape[0];
    break;
  case Conv1DOpOrder::Nwc:
    if (resShape.size() != 3 || rhsShape.size() != (isConv ? 3u : 1u))
      return failure();
    n = resShape[0];
    w = resShape[1];
    f = resShape[2];
    kw = rhsShape[0];
    c = isConv ? rhsShape[1] : f;
    break;
  case Conv1DOpOrder::Ncw:
    if (resShape.size() != 3 || rhsShape.size() != (isConv ? 3u : 1u))
      return failure();
    n = resShape[0];
    f = resShape[1];
    w = resShape[2];
    kw = isConv ? rhsShape[2] : rhsShape[0];
    c = isConv ? rhsShape[1] : f;
    break;
  }
  if (!allStaticPositive({n, w, f, c, kw}))
    return failure();

  Type lhsElement = lhsType.getElementType();
  Type rhsElement = rhsType.getElementType();
  Type resElement = resType.getElementType();
  if (isConv) {
    if (!linalg::detail::canWidenElementType(lhsElement, resElement) ||
        !linalg::detail::canWidenElementType(rhsElement, resElement))
      return failure();
  } else if (!hasPoolExt && lhsElement != resElement) {
    return failure();
  }

  int64_t inputWidth = (w - 1) * stride + (kw - 1) * dilation + 1;
  int64_t wStep = stride == 1 ? w : 1;
  Value zero = rewriter.create<arith::ConstantIndexOp>(loc, 0).getResult();

  SmallVector<int64_t> lhsShape, filterShape, outShape;
  switch (order) {
  case Conv1DOpOrder::W:
    lhsShape = {w + kw - 1};
    filterShape = {kw};
    outShape = {w};
    break;
  case Conv1DOpOrder::Nwc:
    lhsShape = {n, inputWidth, c};
    if (isConv)
      filterShape = {kw, c, f};
    else
      filterShape = {kw};
    outShape = {n, w, f};
    break;
  case Conv1DOpOrder::Ncw:
    lhsShape = {n, c, inputWidth};
    if (isConv)
      filterShape = {f, c, kw};
    else
      filterShape = {kw};
    outShape = {n, f, w};
    break;
  }
  auto lhsVecType = VectorType::get(lhsShape, lhsElement);
  auto rhsVecType = VectorType::get(filterShape, rhsElement);
  auto resVecType = VectorType::get(outShape, resElement);

  Value lhsVec = readWhole(lhs, lhsVecType, zero);
  Value rhsVec = isConv ? readWhole(rhs, rhsVecType, zero) : Value();
  Value resVec = readWhole(res, resVecType, zero);

  if (order == Conv1DOpOrder::Ncw) {
    lhsVec =
        rewriter.create<vector::TransposeOp>(loc, lhsVec, permLhs).getResult();
    if (isConv)
      rhsVec = rewriter.create<vector::TransposeOp>(loc, rhsVec, permRhs)
                   .getResult();
    resVec =
        rewriter.create<vector::TransposeOp>(loc, resVec, permRes).getResult();
  }
  bool is1D = order == Conv1DOpOrder::W;

  // Input slices, kw-major: slice (kwPos, wPos) sits at index
  // kwPos * (w / wStep) + wPos / wStep.
  SmallVector<Value> lhsSlices;
  for (int64_t kwPos = 0; kwPos < kw; ++kwPos) {
    for (int64_t wPos = 0; wPos < w; wPos += wStep) {
      int64_t offset = wPos * stride + kwPos * dilation;
      if (is1D)
        lhsSlices.push_back(rewriter
                                .create<vector::ExtractStridedSliceOp>(
                                    loc, lhsVec, ArrayRef<int64_t>{offset},
                                    ArrayRef<int64_t>{wStep},
                                    ArrayRef<int64_t>{1})
                                .getResult());
      else
        lhsSlices.push_back(
            rewriter
                .create<vector::ExtractStridedSliceOp>(
                    loc, lhsVec, ArrayRef<int64_t>{0, offset, 0},
                    ArrayRef<int64_t>{n, wStep, c}, ArrayRef<int64_t>{1, 1, 1})
                .getResult());
    }
  }
  SmallVector<Value> rhsSlices;
  if (isConv)
    for (int64_t kwPos = 0; kwPos < kw; ++kwPos)
      rhsSlices.push_back(
          rewriter
              .create<vector::ExtractOp>(loc, rhsVec, ArrayRef<int64_t>{kwPos})
              .getResult());
  SmallVector<Value> resSlices;
  for (int64_t wPos = 0; wPos < w; wPos += wStep) {
    if (is1D)
      resSlices.push_back(rewriter
                              .create<vector::ExtractStridedSliceOp>(
                                  loc, resVec, ArrayRef<int64_t>{wPos},
                                  ArrayRef<int64_t>{wStep},
                                  ArrayRef<int64_t>{1})
                              .getResult());
    else
      resSlices.push_back(rewriter
                              .create<vector::ExtractStridedSliceOp>(
                                  loc, resVec, ArrayRef<int64_t>{0, wPos, 0},
                                  ArrayRef<int64_t>{n, wStep, f},
                                  ArrayRef<int64_t>{1, 1, 1})
                              .getResult());
  }

  // The contraction of one NWC slice: (n, w, c) x (c, f) -> (n, w, f).
  AffineExpr dn = dim(0), dw = dim(1), df = dim(2), dc = dim(3);
  SmallVector<AffineMap> contractMaps = {
      AffineMap::get(4, 0, {dn, dw, dc}, context),
      AffineMap::get(4, 0, {dc, df}, context),
      AffineMap::get(4, 0, {dn, dw, df}, context)};
  SmallVector<vector::IteratorType> contractIters = {
      vector::IteratorType::parallel, vector::IteratorType::parallel,
      vector::IteratorType::parallel, vector::IteratorType::reduction};

  int64_t numWSlices = w / wStep;
  for (int64_t kwPos = 0; kwPos < kw; ++kwPos) {
    for (int64_t wIdx = 0; wIdx < numWSlices; ++wIdx) {
      Value lhsSlice = lhsSlices[kwPos * numWSlices + wIdx];
      Value &resSlice = resSlices[wIdx];
      Type sliceType = resSlice.getType();
      if (kind == Conv1DKind::Convolution && !is1D) {
        Value promotedLhs =
            promote(rewriter, loc, lhsSlice, sliceType, lhsUnsigned);
        Value promotedRhs =
            promote(rewriter, loc, rhsSlices[kwPos], sliceType, rhsUnsigned);
        auto contract = rewriter.create<vector::ContractionOp>(
            loc, promotedLhs, promotedRhs, resSlice,
            ArrayRef<AffineMap>(contractMaps),
            ArrayRef<vector::IteratorType>(contractIters));
        contract.setKind(combiningKind);
        resSlice = contract.getResult();
      } else if (kind == Conv1DKind::Convolution) {
        Value promotedLhs =
            promote(rewriter, loc, lhsSlice, sliceType, lhsUnsigned);
        Value promotedRhs =
            promote(rewriter, loc, rhsSlices[kwPos], sliceType, rhsUnsigned);
        // The body's combiner, not always an add: a boolean convolution
        // combines its and-products with ori.
        resSlice = rewriter
                       .create<vector::OuterProductOp>(loc, sliceType,
                                                       promotedLhs, promotedRhs,
                                                       resSlice, combiningKind)
                       .getResult();
      } else {
        Value input = lhsSlice;
        if (hasPoolExt) {
          OperationState extState(loc, *poolExtOpName);
          extState.addOperands(input);
          extState.addTypes(sliceType);
          input = rewriter.create(extState)->getResult(0);
        }
        OperationState combineState(loc, *reductionOpName);
        combineState.addOperands({input, resSlice});
        combineState.addTypes(sliceType);
        resSlice = rewriter.create(combineState)->getResult(0);
      }
    }
  }

  Value result = resVec;
  for (int64_t wIdx = 0; wIdx < numWSlices; ++wIdx) {
    int64_t wPos = wIdx * wStep;
    if (is1D)
      result = rewriter
                   .create<vector::InsertStridedSliceOp>(
                       loc, resSlices[wIdx], result, ArrayRef<int64_t>{wPos},
                       ArrayRef<int64_t>{1})
                   .getResult();
    else
      result =
          rewriter
              .create<vector::InsertStridedSliceOp>(
                  loc, resSlices[wIdx], result, ArrayRef<int64_t>{0, wPos, 0},
                  ArrayRef<int64_t>{1, 1, 1})
              .getResult();
  }
  if (order == Conv1DOpOrder::Ncw)
    result =
        rewriter.create<vector::TransposeOp>(loc, result, perm).getResult();

  SmallVector<Value> writeIndices(resType.getRank(), zero);
  return rewriter
      .create<vector::TransferWriteOp>(loc, result, res,
                                       ValueRange(writeIndices))
      .getOperation();
}

Operation *Conv1DGenerator::maskChannelTransfer(Operation *transfer,
                                                VectorType type) {
  if (!maskChannel)
    return transfer;
  auto maskType = VectorType::get(type.getShape(), rewriter.getIntegerType(1),
                                  type.getScalableDims());
  SmallVector<bool> allTrue(type.getRank(), true);
  transfer->setAttr(vector::TransferReadOp::getInBoundsAttrName(),
                    rewriter.getBoolArrayAttr(allTrue));
  SmallVector<OpFoldResult> sizes = vector::getMixedSizesXfer(
      op.hasPureTensorSemantics(), transfer, rewriter);
  Value mask = rewriter
                   .create<vector::CreateMaskOp>(loc, maskType,
                                                 ArrayRef<OpFoldResult>(sizes))
                   .getResult();
  return vector::maskOperation(rewriter, transfer, mask);
}

Value Conv1DGenerator::depthwiseConv1dSliceAsMulAcc(
    RewriterBase &rewriter, Location loc, Value lhsSlice, Value rhsSlice,
    Value resSlice, bool flatten) {
  auto resSliceType = cast<VectorType>(resSlice.getType());
  auto rhsSliceType = cast<VectorType>(rhsSlice.getType());
  Value promotedLhs =
      promote(rewriter, loc, lhsSlice, resSliceType, lhsUnsigned);

  if (flatten) {
    int64_t repeat = rhsSliceType.getShape()[0];
    int64_t flatWidth = resSliceType.getShape()[1];
    SmallVector<int64_t> indices;
    for (int64_t i = 0, e = flatWidth / repeat; i < e; ++i)
      for (int64_t j = 0; j < repeat; ++j)
        indices.push_back(j);
    rhsSlice = rewriter
                   .create<vector::ShuffleOp>(loc, rhsSlice, rhsSlice,
                                              ArrayRef<int64_t>(indices))
                   .getResult();
  }
  VectorType broadcastType =
      VectorType::get(resSliceType.getShape(), rhsSliceType.getElementType(),
                      resSliceType.getScalableDims());
  Value broadcastRhs =
      rewriter.create<vector::BroadcastOp>(loc, broadcastType, rhsSlice)
          .getResult();
  Value promotedRhs =
      promote(rewriter, loc, broadcastRhs, resSliceType, rhsUnsigned);
  if (!promotedLhs || !promotedRhs)
    return Value();

  if (isa<FloatType>(resSliceType.getElementType()))
    return rewriter
        .create<vector::FMAOp>(loc, promotedLhs, promotedRhs, resSlice)
        .getResult();
  Value product =
      rewriter.create<arith::MulIOp>(loc, promotedLhs, promotedRhs).getResult();
  return vector::makeArithReduction(rewriter, loc, combiningKind, product,
                                    resSlice);
}

FailureOr<Operation *>
Conv1DGenerator::depthwiseConv(uint64_t channelVectorSize, bool channelScalable,
                               bool flatten) {
  if (!lhsType || !rhsType || !resType || !lhsType.hasRank() ||
      !rhsType.hasRank() || !resType.hasRank() || rhsType.getRank() != 2 ||
      resType.getRank() != 3 || stride < 1 || dilation < 1)
    return failure();
  int64_t kw = rhsType.getShape()[0];
  int64_t c = rhsType.getShape()[1];
  int64_t n = resType.getShape()[0];
  int64_t w = resType.getShape()[1];
  bool scalable = false;
  maskChannel = false;
  if (ShapedType::isDynamic(c)) {
    // Without a channel vector size a dynamic channel cannot be vectorized.
    if (int64_t(channelVectorSize) == ShapedType::kDynamic)
      return failure();
    c = int64_t(channelVectorSize);
    maskChannel = true;
    scalable = channelScalable;
    // Flattening mixes the channel into the width and cannot be masked.
    flatten = false;
  }
  if (!allStaticPositive({n, w, c, kw}))
    return failure();

  // Ops created from here on lie, in order, between `before` and the
  // insertion point; a failed multiply-accumulate erases them again.
  Block *block = rewriter.getInsertionBlock();
  if (!block)
    return failure();
  Block::iterator insertPoint = rewriter.getInsertionPoint();
  Operation *stop = insertPoint == block->end() ? nullptr : &*insertPoint;
  Operation *before =
      stop ? stop->getPrevNode() : (block->empty() ? nullptr : &block->back());

  Value zero = rewriter.create<arith::ConstantIndexOp>(loc, 0).getResult();
  int64_t wStep = stride == 1 ? w : 1;
  int64_t inputWidth = (w - 1) * stride + (kw - 1) * dilation + 1;

  Type lhsElement = lhsType.getElementType();
  Type rhsElement = rhsType.getElementType();
  Type resElement = resType.getElementType();
  auto lhsVecType =
      VectorType::get({n, inputWidth, c}, lhsElement, {false, false, scalable});
  auto rhsVecType = VectorType::get({kw, c}, rhsElement, {false, scalable});
  auto resVecType =
      VectorType::get({n, w, c}, resElement, {false, false, scalable});

  auto readMasked = [&](Value source, VectorType type) {
    Value read = readWhole(source, type, zero);
    return maskChannelTransfer(read.getDefiningOp(), type)->getResult(0);
  };
  Value lhsVec = readMasked(lhs, lhsVecType);
  Value rhsVec = readMasked(rhs, rhsVecType);
  Value resVec = readMasked(res, resVecType);

  SmallVector<Value> lhsSlices;
  for (int64_t kwPos = 0; kwPos < kw; ++kwPos)
    for (int64_t wPos = 0; wPos < w; wPos += wStep)
      lhsSlices.push_back(
          rewriter
              .create<vector::ExtractStridedSliceOp>(
                  loc, lhsVec,
                  ArrayRef<int64_t>{0, wPos * stride + kwPos * dilation, 0},
                  ArrayRef<int64_t>{n, wStep, c}, ArrayRef<int64_t>{1, 1, 1})
              .getResult());
  SmallVector<Value> rhsSlices;
  for (int64_t kwPos = 0; kwPos < kw; ++kwPos)
    rhsSlices.push_back(
        rewriter
            .create<vector::ExtractOp>(loc, rhsVec, ArrayRef<int64_t>{kwPos})
            .getResult());
  SmallVector<Value> resSlices;
  for (int64_t wPos = 0; wPos < w; wPos += wStep)
    resSlices.push_back(rewriter
                            .create<vector::ExtractStridedSliceOp>(
                                loc, resVec, ArrayRef<int64_t>{0, wPos, 0},
                                ArrayRef<int64_t>{n, wStep, c},
                                ArrayRef<int64_t>{1, 1, 1})
                            .getResult());

  auto lhsFlatType = VectorType::get({n, wStep * c}, lhsElement);
  auto resFlatType = VectorType::get({n, wStep * c}, resElement);
  auto resSliceType =
      VectorType::get({n, wStep, c}, resElement, {false, false, scalable});
  int64_t numWSlices = w / wStep;
  bool macFailed = false;
  for (int64_t kwPos = 0; kwPos < kw && !macFailed; ++kwPos) {
    for (int64_t wIdx = 0; wIdx < numWSlices; ++wIdx) {
      Value lhsSlice = lhsSlices[kwPos * numWSlices + wIdx];
      Value &resSlice = resSlices[wIdx];
      Value updated;
      if (flatten) {
        Value flatLhs =
            rewriter.create<vector::ShapeCastOp>(loc, lhsFlatType, lhsSlice)
                .getResult();
        Value flatRes =
            rewriter.create<vector::ShapeCastOp>(loc, resFlatType, resSlice)
                .getResult();
        Value mac = depthwiseConv1dSliceAsMulAcc(
            rewriter, loc, flatLhs, rhsSlices[kwPos], flatRes, true);
        if (mac)
          updated = rewriter.create<vector::ShapeCastOp>(loc, resSliceType, mac)
                        .getResult();
      } else {
        updated = depthwiseConv1dSliceAsMulAcc(
            rewriter, loc, lhsSlice, rhsSlices[kwPos], resSlice, false);
      }
      if (!updated) {
        macFailed = true;
        break;
      }
      resSlice = updated;
    }
  }

  if (macFailed) {
    SmallVector<Operation *> created;
    for (Operation *it = before ? before->getNextNode() : &block->front();
         it && it != stop; it = it->getNextNode())
      created.push_back(it);
    for (auto it = created.rbegin(), e = created.rend(); it != e; ++it)
      rewriter.eraseOp(*it);
    return rewriter.notifyMatchFailure(op, "failed to create FMA");
  }

  Value result = resVec;
  for (int64_t wIdx = 0; wIdx < numWSlices; ++wIdx)
    result = rewriter
                 .create<vector::InsertStridedSliceOp>(
                     loc, resSlices[wIdx], result,
                     ArrayRef<int64_t>{0, wIdx * wStep, 0},
                     ArrayRef<int64_t>{1, 1, 1})
                 .getResult();
  SmallVector<Value> writeIndices(3, zero);
  Operation *write = rewriter
                         .create<vector::TransferWriteOp>(
                             loc, result, res, ValueRange(writeIndices))
                         .getOperation();
  return maskChannelTransfer(write, resVecType);
}

/// The eleven computations the vectorizer recognises, in the order they are
/// tried; the first four are convolutions, the others poolings.
std::optional<DilationsAndStrides> matchOneDimConv(LinalgOp op,
                                                   bool &isPooling) {
  auto tryOps = [&](auto... matchers) {
    std::optional<DilationsAndStrides> found;
    unsigned index = 0;
    auto attempt = [&](auto matcher) {
      if (!found) {
        found = matcher(op);
        if (found)
          isPooling = index >= 4;
      }
      ++index;
    };
    (attempt(matchers), ...);
    return found;
  };
  return tryOps(matchConvolutionOpOfType<Conv1DOp>,
                matchConvolutionOpOfType<Conv1DNwcWcfOp>,
                matchConvolutionOpOfType<Conv1DNcwFcwOp>,
                matchConvolutionOpOfType<DepthwiseConv1DNwcWcOp>,
                matchConvolutionOpOfType<PoolingNwcSumOp>,
                matchConvolutionOpOfType<PoolingNwcMaxOp>,
                matchConvolutionOpOfType<PoolingNwcMaxUnsignedOp>,
                matchConvolutionOpOfType<PoolingNwcMinOp>,
                matchConvolutionOpOfType<PoolingNwcMinUnsignedOp>,
                matchConvolutionOpOfType<PoolingNcwSumOp>,
                matchConvolutionOpOfType<PoolingNcwMaxOp>);
}

/// Runs `vectorizeConvolution` on every structured op it is offered and
/// replaces the op with the written tensor (or erases an op on buffers).
class VectorizeConvolution : public OpInterfaceRewritePattern<LinalgOp> {
public:
  VectorizeConvolution(NorvContext *context, PatternBenefit benefit)
      : OpInterfaceRewritePattern(context, benefit) {
    setDebugName("VectorizeConvolution");
  }

  LogicalResult matchAndRewrite(LinalgOp op,
                                PatternRewriter &rewriter) const override {
    rewriter.setInsertionPoint(op.getOperation());
    FailureOr<Operation *> written = linalg::detail::vectorizeConvolution(
        rewriter, op, /*vectorSizes=*/{}, /*scalableDims=*/{},
        /*flattenDepthwiseChannels=*/false);
    if (failed(written))
      return failure();
    if ((*written)->getNumResults() > 0)
      rewriter.replaceOp(op.getOperation(), (*written)->getResult(0));
    else
      rewriter.eraseOp(op.getOperation());
    return success();
  }
};

} // namespace

FailureOr<Operation *> norv::linalg::detail::vectorizeConvolution(
    RewriterBase &rewriter, LinalgOp op, ArrayRef<int64_t> vectorSizes,
    ArrayRef<bool> scalableDims, bool flattenDepthwiseChannels) {
  if (!op || op.getNumDpsInputs() < 2 || op.getNumDpsInits() < 1)
    return failure();
  bool isPooling = false;
  std::optional<DilationsAndStrides> params = matchOneDimConv(op, isPooling);
  if (!params || params->strides.empty() || params->dilations.empty())
    return failure();
  // The generator computes in 32-bit strides and dilations.
  auto fitsGenerator = [](int64_t value) {
    return value >= 1 && value <= std::numeric_limits<int32_t>::max();
  };
  if (!fitsGenerator(params->strides.front()) ||
      !fitsGenerator(params->dilations.front()))
    return failure();

  Conv1DGenerator generator(rewriter, op,
                            static_cast<int32_t>(params->strides.front()),
                            static_cast<int32_t>(params->dilations.front()));
  if (failed(generator.analyzeBody()))
    return failure();
  // A body whose combiner shape disagrees with the recognised computation
  // (a pooling input reached through several casts reads as a product)
  // would be vectorized as the wrong computation.
  if (isPooling != (generator.getKind() == Conv1DKind::Pooling))
    return failure();

  // The first layout that fits decides: when its code cannot be built
  // (shapes not static, operands that cannot be widened) no later layout
  // is tried.
  using Attempt = FailureOr<Operation *> (Conv1DGenerator::*)();
  for (Attempt attempt :
       {&Conv1DGenerator::generateNonChanneledConv,
        &Conv1DGenerator::generateNwcConv, &Conv1DGenerator::generateNcwConv,
        &Conv1DGenerator::generateNwcPooling,
        &Conv1DGenerator::generateNcwPooling}) {
    FailureOr<Operation *> result = (generator.*attempt)();
    if (succeeded(result) || generator.hasMatchedLayout())
      return result;
  }

  uint64_t channelVectorSize = uint64_t(ShapedType::kDynamic);
  bool channelScalable = false;
  if (!vectorSizes.empty()) {
    size_t channelIndex =
        isaConvolutionOpOfType<DepthwiseConv1DNwcWcOp>(op) ? 2 : 0;
    if (channelIndex < vectorSizes.size())
      channelVectorSize = uint64_t(vectorSizes[channelIndex]);
    if (channelIndex < scalableDims.size())
      channelScalable = scalableDims[channelIndex];
  }
  return generator.generateDilatedConv(channelVectorSize, channelScalable,
                                       flattenDepthwiseChannels);
}

void norv::linalg::populateConvolutionVectorizationPatterns(
    RewritePatternSet &patterns, PatternBenefit benefit) {
  patterns.add<VectorizeConvolution>(patterns.getContext(), benefit);
}
