//===- Padding.cpp - Padding of structured ops ----------------------------===//
//
// Each tensor operand of a structured op is padded at the high end along the
// operand dimensions that the chosen loop dimensions reach: to a requested
// size or the constant upper bound of the dimension, rounded up to a
// multiple of the loop's factor. The op is cloned on the padded operands and
// its results are cut back to the unpadded sizes (and optionally copied into
// the op's own inits).
//
// Sizes are checked before anything is created for an operand: a constant
// size below the operand's static extent would need a negative pad, and the
// rounding must not overflow.
//
//===----------------------------------------------------------------------===//
#include "PaddingImpl.h"

#include <linalg-transforms/Transforms/Hoisting.h>
#include <linalg-transforms/Transforms/Padding.h>

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// How one operand dimension is padded.
struct DimPadding {
  int64_t factor = 1;
  /// Requested size, or the dimension's constant bound; none until known.
  OpFoldResult size;
};

/// The padding of one operand, by operand dimension.
using PaddingInfo = SmallVector<std::optional<DimPadding>>;

/// ceil(size / factor) * factor, or nothing on overflow.
std::optional<int64_t> roundUpToMultiple(int64_t size, int64_t factor) {
  int64_t quotient = size / factor + (size % factor > 0 ? 1 : 0);
  int64_t rounded;
  if (__builtin_mul_overflow(quotient, factor, &rounded))
    return std::nullopt;
  return rounded;
}

/// Refuses options that would read out of range or divide by zero.
LogicalResult checkPaddingOptions(RewriterBase &rewriter, LinalgOp op,
                                  const LinalgPaddingOptions &options) {
  int64_t numLoops = op.getNumLoops();
  for (int64_t dim : options.padDims)
    if (dim < 0 || dim >= numLoops)
      return rewriter.notifyMatchFailure(
          op, "pad dimension is not a loop of the op");
  if (!options.padMultiples)
    return success();
  if (options.padMultiples->size() < options.padDims.size())
    return rewriter.notifyMatchFailure(
        op, "fewer pad multiples than pad dimensions");
  for (int64_t factor : *options.padMultiples)
    if (factor < 1)
      return rewriter.notifyMatchFailure(op, "pad multiple must be at least 1");
  return success();
}

/// Pads `operand` of `opToPad` as the options ask, or returns its own value
/// when it already has the shape. Creates nothing before it can succeed,
/// except what the constant bound query and the size computation need.
FailureOr<Value> padOperand(RewriterBase &rewriter, LinalgOp opToPad,
                            OpOperand &operand,
                            const LinalgPaddingOptions &options) {
  Value value = operand.get();
  auto tensorType = dyn_cast<RankedTensorType>(value.getType());
  // Scalars have nothing to pad, nofold or not.
  if (!tensorType)
    return value;
  unsigned operandNumber = operand.getOperandNumber();
  AffineMap map = opToPad.getMatchingIndexingMap(&operand);
  ArrayRef<int64_t> shape = tensorType.getShape();

  bool alreadyShaped = true;
  PaddingInfo info(shape.size());
  for (auto [k, dim] : wexo::enumerate(options.padDims)) {
    for (unsigned j = 0; j < map.getNumResults(); ++j) {
      if (!map.getResult(j).isFunctionOfDim(dim))
        continue;
      DimPadding padding;
      padding.factor = options.padMultiples ? (*options.padMultiples)[k] : 1;
      padding.size = options.padSizes.lookup({operandNumber, j});
      if (ShapedType::isDynamic(shape[j]) || shape[j] % padding.factor != 0 ||
          padding.size)
        alreadyShaped = false;
      info[j] = padding;
    }
  }

  for (unsigned j = 0; j < info.size(); ++j) {
    if (!info[j] || info[j]->size)
      continue;
    FailureOr<int64_t> bound = ValueBoundsConstraintSet::computeConstantBound(
        presburger::BoundType::UB, {value, j}, /*stopCondition=*/nullptr,
        /*closedUB=*/true);
    if (failed(bound)) {
      (void)rewriter.notifyMatchFailure(opToPad,
                                        "--failed to compute padded shape");
      return rewriter.notifyMatchFailure(opToPad,
                                         "operand cannot be bound statically");
    }
    info[j]->size = rewriter.getIndexAttr(*bound);
  }

  bool nofold =
      operandNumber < options.noFold.size() && options.noFold[operandNumber];
  if (!nofold && alreadyShaped)
    return value;
  if (operandNumber >= options.padValues.size()) {
    (void)rewriter.notifyMatchFailure(opToPad, "--no padding value specified");
    return rewriter.notifyMatchFailure(opToPad,
                                       "operand cannot be bound statically");
  }

  // Constant sizes are rounded here, where overflow and negative pads can
  // be refused before anything is created.
  SmallVector<std::optional<int64_t>> constantExtents(shape.size());
  for (unsigned j = 0; j < info.size(); ++j) {
    if (!info[j] || alreadyShaped)
      continue;
    std::optional<int64_t> size = getConstantIntValue(info[j]->size);
    if (!size)
      continue;
    if (*size < 0 || (!ShapedType::isDynamic(shape[j]) && *size < shape[j]))
      return rewriter.notifyMatchFailure(
          opToPad, "padded size is smaller than the operand's extent");
    constantExtents[j] = roundUpToMultiple(*size, info[j]->factor);
    if (!constantExtents[j])
      return rewriter.notifyMatchFailure(opToPad, "padded size overflows");
  }

  Type elementType = tensorType.getElementType();
  FailureOr<Value> padValue = linalg::detail::createPaddingValue(
      rewriter, opToPad->getLoc(), elementType,
      options.padValues[operandNumber], /*allowPoison=*/false);
  if (failed(padValue))
    return rewriter.notifyMatchFailure(
        opToPad, "padding value cannot become a constant of the element type");

  SmallVector<int64_t> paddedShape(shape.begin(), shape.end());
  SmallVector<Value> dynamicSizes;
  if (!alreadyShaped) {
    for (unsigned j = 0; j < shape.size(); ++j) {
      if (!info[j]) {
        if (ShapedType::isDynamic(shape[j]))
          dynamicSizes.push_back(getValueOrCreateConstantIndexOp(
              rewriter, value.getLoc(),
              tensor::getMixedSize(rewriter, value.getLoc(), value, j)));
        continue;
      }
      if (constantExtents[j]) {
        paddedShape[j] = *constantExtents[j];
        continue;
      }
      // A size known only at run time may be below the operand's extent;
      // the pad never shrinks the operand.
      OpFoldResult extent =
          tensor::getMixedSize(rewriter, value.getLoc(), value, j);
      OpFoldResult size = affine::makeComposedFoldedAffineMax(
          rewriter, value.getLoc(),
          AffineMap::get(
              2, 0,
              {rewriter.getAffineDimExpr(0), rewriter.getAffineDimExpr(1)},
              rewriter.getContext()),
          {info[j]->size, extent});
      AffineExpr s0 = rewriter.getAffineSymbolExpr(0);
      OpFoldResult rounded = affine::makeComposedFoldedAffineApply(
          rewriter, value.getLoc(),
          s0.ceilDiv(info[j]->factor) * info[j]->factor, {size});
      if (std::optional<int64_t> extent = getConstantIntValue(rounded)) {
        paddedShape[j] = *extent;
        continue;
      }
      paddedShape[j] = ShapedType::kDynamic;
      dynamicSizes.push_back(cast<Value>(rounded));
    }
  }
  auto paddedType = RankedTensorType::get(paddedShape, elementType);
  return makeComposedPadHighOp(rewriter, opToPad->getLoc(), paddedType, value,
                               *padValue, nofold, dynamicSizes);
}

/// Whether the padded operands make a consistent op: every loop gets one
/// static extent from the operands that index it by the loop alone, and an
/// operand read through a compound result (a window d0 + d1) is large enough
/// for the padded loops. Only static extents are compared.
bool paddedShapesAgree(LinalgOp op, ArrayRef<Value> newOperands) {
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  SmallVector<std::optional<int64_t>> loopExtents(op.getNumLoops());
  for (auto [map, operand] : wexo::zip(maps, newOperands)) {
    auto type = dyn_cast<RankedTensorType>(operand.getType());
    if (!type)
      continue;
    for (unsigned j = 0; j < map.getNumResults(); ++j) {
      auto dim = dyn_cast<AffineDimExpr>(map.getResult(j));
      if (!dim || type.isDynamicDim(j))
        continue;
      std::optional<int64_t> &extent = loopExtents[dim.getPosition()];
      if (extent && *extent != type.getDimSize(j))
        return false;
      extent = type.getDimSize(j);
    }
  }
  for (auto [map, operand] : wexo::zip(maps, newOperands)) {
    auto type = dyn_cast<RankedTensorType>(operand.getType());
    if (!type)
      continue;
    for (unsigned j = 0; j < map.getNumResults(); ++j) {
      AffineExpr result = map.getResult(j);
      if (isa<AffineDimExpr>(result) || type.isDynamicDim(j) ||
          !linalg::detail::isNonDecreasing(result))
        continue;
      SmallVector<int64_t> lastIndices;
      bool known = true;
      for (const std::optional<int64_t> &extent : loopExtents) {
        known &= extent.has_value();
        lastIndices.push_back(extent ? *extent - 1 : 0);
      }
      if (!known)
        continue;
      std::optional<int64_t> reach =
          linalg::detail::evaluateChecked(result, lastIndices);
      if (!reach || *reach >= type.getDimSize(j))
        return false;
    }
  }
  return true;
}

} // namespace

LogicalResult
norv::linalg::rewriteAsPaddedOp(RewriterBase &rewriter, LinalgOp opToPad,
                                const LinalgPaddingOptions &constOptions,
                                LinalgOp &paddedOp,
                                SmallVector<Value, 6> &replacements,
                                SmallVector<tensor::PadOp, 6> &padOps) {
  LinalgPaddingOptions options(constOptions);
  options.padValues = linalg::detail::getPaddingAttributes(
      rewriter, options.padValues, opToPad->getOperands());
  if (!opToPad.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(opToPad,
                                       "expected operation on tensors");
  if (failed(checkPaddingOptions(rewriter, opToPad, options)))
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPointAfter(opToPad);

  SmallVector<Value> newOperands;
  SmallVector<tensor::PadOp, 6> newPadOps;
  for (OpOperand &operand : opToPad->getOpOperands()) {
    FailureOr<Value> padded = padOperand(rewriter, opToPad, operand, options);
    if (failed(padded))
      return failure();
    newOperands.push_back(*padded);
    if (auto pad = padded->getDefiningOp<tensor::PadOp>())
      newPadOps.push_back(pad);
  }

  if (!paddedShapesAgree(opToPad, newOperands))
    return rewriter.notifyMatchFailure(
        opToPad, "padded operands disagree on the extent of a loop");

  ReifiedRankedShapedTypeDims reifiedShapes;
  if (failed(reifyResultShapes(rewriter, opToPad, reifiedShapes)))
    return rewriter.notifyMatchFailure(opToPad,
                                       "failed to reify result shapes");

  SmallVector<Type> resultTypes;
  for (OpOperand &init : opToPad.getDpsInitsMutable())
    resultTypes.push_back(newOperands[init.getOperandNumber()].getType());
  Operation *clone = norv::clone(rewriter, opToPad, resultTypes, newOperands);
  SmallVector<Value> slices = linalg::detail::sliceToUnpaddedSizes(
      rewriter, opToPad->getLoc(), clone, reifiedShapes);

  SmallVector<Value, 6> newReplacements;
  if (options.copyBack == CopyBackKind::NoCopy) {
    newReplacements.append(slices.begin(), slices.end());
  } else {
    for (auto [slice, init] : wexo::zip(slices, opToPad.getDpsInits())) {
      Operation *copy;
      if (options.copyBack == CopyBackKind::ViaLinalgCopy)
        copy = rewriter.create<CopyOp>(opToPad->getLoc(), slice, init);
      else
        copy = rewriter.create<bufferization::MaterializeInDestinationOp>(
            opToPad->getLoc(), slice, init);
      newReplacements.push_back(copy->getResult(0));
    }
  }

  paddedOp = cast<LinalgOp>(clone);
  replacements = std::move(newReplacements);
  padOps.append(newPadOps.begin(), newPadOps.end());
  return success();
}

FailureOr<LinalgOp>
norv::linalg::padAndHoistLinalgOp(RewriterBase &rewriter, LinalgOp op,
                                  const LinalgPaddingOptions &options) {
  if (!op.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(
        op, "only applies to Linalg ops with tensor semantics");

  LinalgOp paddedOp;
  SmallVector<Value, 6> replacements;
  SmallVector<tensor::PadOp, 6> padOps;
  if (failed(rewriteAsPaddedOp(rewriter, op, options, paddedOp, replacements,
                               padOps)))
    return rewriter.notifyMatchFailure(op, "failed to rewrite as a padded op");

  for (auto [index, count] : wexo::enumerate(options.hoistCounts)) {
    if (index >= paddedOp->getNumOperands())
      break;
    OpOperand &operand = paddedOp->getOpOperand(index);
    auto pad = operand.get().getDefiningOp<tensor::PadOp>();
    if (!pad || count <= 0) {
      (void)rewriter.notifyMatchFailure(op, "not a tensor.pad -- skip");
      continue;
    }
    if (wexo::any_of(paddedOp.getShape(&operand), ShapedType::isDynamic)) {
      (void)rewriter.notifyMatchFailure(op, "non static padding shape -- skip");
      continue;
    }
    // Hoisted through the caller's rewriter, so that a driver hears of the
    // loops the hoisting replaces and erases.
    ArrayRef<int64_t> transposeVector;
    if (index < options.transposeVectors.size())
      transposeVector = options.transposeVectors[index];
    tensor::PadOp hoistedOp;
    SmallVector<TransposeOp> transposeOps;
    FailureOr<Value> hoisted = hoistPaddingOnTensors(
        rewriter, pad, count, transposeVector, hoistedOp, transposeOps);
    if (failed(hoisted)) {
      (void)rewriter.notifyMatchFailure(op, "failed to apply hoistPadding");
      continue;
    }
    rewriter.replaceOp(pad.getOperation(), ValueRange{*hoisted});
  }

  rewriter.replaceOp(op, replacements);
  return paddedOp;
}
