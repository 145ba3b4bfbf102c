//===- PadTilingInterface.cpp - Padding of tiling-interface ops -----------===//
//
// The padded extent of an operand dimension is the largest index its map
// result reaches when every loop runs over its padded size, plus one. For a
// result that grows with a loop (sums of loops scaled by non-negative
// constants, divided by positive constants) that index is reached at the
// last iteration of the padded loop; results that fall or wrap (negative
// coefficients, mod) are refused by the map-based shape callback. No extent
// is ever made smaller than the operand's own static extent.
//
//===----------------------------------------------------------------------===//
#include "PaddingImpl.h"

#include <linalg-transforms/Transforms/Padding.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

#include <algorithm>
#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// True when `expr` divides: the largest index is then not the value at the
/// padded size minus the step.
bool hasDivision(AffineExpr expr) {
  bool found = false;
  expr.walk([&](AffineExpr e) {
    found |= e.getKind() == AffineExprKind::FloorDiv ||
             e.getKind() == AffineExprKind::CeilDiv ||
             e.getKind() == AffineExprKind::Mod;
  });
  return found;
}

/// Whether every constant the padded shape of `indexingMap` computes stays
/// within 64 bits.
bool paddedShapeFitsInt64(AffineMap indexingMap,
                          ArrayRef<OpFoldResult> loopSizes,
                          ArrayRef<OpFoldResult> paddingSizes,
                          bool padToMultiple) {
  for (AffineExpr result : indexingMap.getResults()) {
    int64_t sum = 1;
    for (unsigned i = 0; i < loopSizes.size(); ++i) {
      if (!result.isFunctionOfDim(i))
        continue;
      std::optional<int64_t> pad = getConstantIntValue(paddingSizes[i]);
      std::optional<int64_t> size = getConstantIntValue(loopSizes[i]);
      if (!pad || (padToMultiple && !size))
        continue;
      int64_t padded = size ? std::max(*pad, *size) : *pad;
      if (padToMultiple) {
        if (*pad <= 0)
          return false;
        int64_t quotient = *size / *pad + (*size % *pad > 0 ? 1 : 0);
        if (__builtin_mul_overflow(quotient, *pad, &padded))
          return false;
      }
      SmallVector<AffineExpr> replacements(
          indexingMap.getNumDims(),
          getAffineConstantExpr(0, indexingMap.getContext()));
      replacements[i] = getAffineDimExpr(0, indexingMap.getContext());
      AffineExpr projected = result.replaceDims(replacements);
      std::optional<int64_t> term =
          linalg::detail::evaluateChecked(projected, {padded});
      if (!term || __builtin_add_overflow(sum, *term, &sum))
        return false;
    }
  }
  return true;
}

/// The padding size of every loop: the option's entry, the loop's own size
/// for 0 or a missing entry (factor 1 with `padToMultiple`).
SmallVector<OpFoldResult>
getLoopPaddingSizes(OpBuilder &builder, ArrayRef<OpFoldResult> loopSizes,
                    const PadTilingInterfaceOptions &options) {
  SmallVector<OpFoldResult> sizes;
  for (unsigned i = 0; i < loopSizes.size(); ++i) {
    OpFoldResult size = i < options.padSizes.size() ? options.padSizes[i]
                                                    : builder.getIndexAttr(0);
    if (isZeroInteger(size))
      size = options.padToMultiple ? builder.getIndexAttr(1) : loopSizes[i];
    sizes.push_back(size);
  }
  return sizes;
}

} // namespace

SmallVector<OpFoldResult, 6> norv::linalg::computePaddedShape(
    OpBuilder &builder, TypedValue<RankedTensorType> v, AffineMap indexingMap,
    ArrayRef<OpFoldResult> indexingSizes,
    const PadTilingInterfaceOptions &options) {
  Location loc = v.getLoc();
  NorvContext *ctx = builder.getContext();
  SmallVector<OpFoldResult> paddingSizes =
      getLoopPaddingSizes(builder, indexingSizes, options);
  ArrayRef<int64_t> ownShape = v.getType().getShape();

  SmallVector<OpFoldResult, 6> paddedShape;
  for (unsigned r = 0; r < indexingMap.getNumResults(); ++r) {
    AffineMap subMap = indexingMap.getSubMap({r});
    SmallVector<OpFoldResult> terms;
    for (unsigned i = 0; i < indexingSizes.size(); ++i) {
      if (!subMap.isFunctionOfDim(i))
        continue;
      wexo::SmallBitVector others(subMap.getNumDims(), true);
      others.reset(i);
      AffineMap projected = projectDims(subMap, others, /*compress=*/true);
      AffineExpr d0 = getAffineDimExpr(0, ctx);
      AffineExpr s0 = getAffineSymbolExpr(0, ctx);
      // A loop is never padded below its own size: a smaller size would cut
      // the operands other loops reach.
      OpFoldResult paddedLoopSize = affine::makeComposedFoldedAffineMax(
          builder, loc,
          AffineMap::get(2, 0, {d0, getAffineDimExpr(1, ctx)}, ctx),
          {paddingSizes[i], indexingSizes[i]});
      if (options.padToMultiple)
        paddedLoopSize = affine::makeComposedFoldedAffineApply(
            builder, loc, AffineMap::get(1, 1, d0.ceilDiv(s0) * s0),
            {indexingSizes[i], paddingSizes[i]}, /*composeAffineMin=*/true);
      AffineExpr expr = projected.getResult(0);
      // The largest index: the value at the last iteration. Without a
      // division that is the value at the padded size minus the loop's
      // multiplier, as a product c * d steps by c.
      AffineExpr lastIndex;
      if (hasDivision(expr)) {
        lastIndex = expr.replaceDims({d0 - 1});
      } else {
        int64_t multiplier = 1;
        if (auto product = dyn_cast<AffineBinaryOpExpr>(expr);
            product && expr.getKind() == AffineExprKind::Mul) {
          auto lhsConst = dyn_cast<AffineConstantExpr>(product.getLHS());
          auto rhsConst = dyn_cast<AffineConstantExpr>(product.getRHS());
          if (rhsConst && isa<AffineDimExpr>(product.getLHS()))
            multiplier = rhsConst.getValue();
          else if (lhsConst && isa<AffineDimExpr>(product.getRHS()))
            multiplier = lhsConst.getValue();
        }
        lastIndex = expr - multiplier;
      }
      terms.push_back(affine::makeComposedFoldedAffineApply(
          builder, loc, AffineMap::get(1, 0, lastIndex), {paddedLoopSize}));
    }
    if (terms.empty()) {
      paddedShape.push_back(createFoldedDimOp(builder, loc, v, r));
      continue;
    }
    AffineExpr sum = getAffineConstantExpr(1, ctx);
    for (unsigned t = 0; t < terms.size(); ++t)
      sum = sum + getAffineDimExpr(t, ctx);
    OpFoldResult extent = affine::makeComposedFoldedAffineApply(
        builder, loc, AffineMap::get(terms.size(), 0, sum), terms);
    // An operand may be larger than the loops reach; it is never cut.
    std::optional<int64_t> constant = getConstantIntValue(extent);
    if (constant && r < ownShape.size() &&
        !ShapedType::isDynamic(ownShape[r]) && *constant < ownShape[r])
      extent = builder.getIndexAttr(ownShape[r]);
    paddedShape.push_back(extent);
  }
  return paddedShape;
}

FailureOr<SmallVector<OpFoldResult, 6>>
norv::linalg::computeIndexingMapOpInterfacePaddedShape(
    OpBuilder &builder, OpOperand &operandToPad,
    ArrayRef<Range> iterationDomain, const PadTilingInterfaceOptions &options) {
  auto indexingOp = dyn_cast<LinalgOp>(operandToPad.getOwner());
  if (!indexingOp)
    return failure();
  auto value = dyn_cast<TypedValue<RankedTensorType>>(operandToPad.get());
  if (!value)
    return failure();
  AffineMap map = indexingOp.getMatchingIndexingMap(&operandToPad);
  if (!wexo::all_of(map.getResults(), linalg::detail::isNonDecreasing))
    return failure();
  SmallVector<OpFoldResult> loopSizes;
  for (const Range &range : iterationDomain)
    loopSizes.push_back(range.size);
  if (map.getNumDims() != loopSizes.size())
    return failure();
  if (!paddedShapeFitsInt64(map, loopSizes,
                            getLoopPaddingSizes(builder, loopSizes, options),
                            options.padToMultiple))
    return failure();
  return computePaddedShape(builder, value, map, loopSizes, options);
}

FailureOr<PadTilingInterfaceResult>
norv::linalg::rewriteAsPaddedOp(OpBuilder &builder, TilingInterface toPad,
                                PadTilingInterfaceOptions options,
                                const PaddedShapeFn &computePaddingSizeFun) {
  if (!computePaddingSizeFun)
    return failure();
  options.padValues = linalg::detail::getPaddingAttributes(
      builder, options.padValues, toPad->getOperands());
  for (Value operand : toPad->getOperands())
    if (isa<BaseMemRefType>(operand.getType()))
      return failure();

  SmallVector<Range> iterationDomain = toPad.getIterationDomain(builder);
  Location loc = toPad->getLoc();
  SmallVector<Value> newOperands;
  SmallVector<tensor::PadOp> padOps;
  for (OpOperand &operand : toPad->getOpOperands()) {
    Value value = operand.get();
    auto tensorType = dyn_cast<RankedTensorType>(value.getType());
    if (!tensorType) {
      newOperands.push_back(value);
      continue;
    }
    FailureOr<SmallVector<OpFoldResult, 6>> shape =
        computePaddingSizeFun(builder, operand, iterationDomain, options);
    if (failed(shape) ||
        shape->size() != static_cast<size_t>(tensorType.getRank()))
      return failure();
    unsigned operandNumber = operand.getOperandNumber();
    if (operandNumber >= options.padValues.size())
      return failure();

    SmallVector<int64_t> staticShape;
    SmallVector<Value> dynamicSizes;
    for (auto [dim, extent] : wexo::enumerate(*shape)) {
      std::optional<int64_t> constant = getConstantIntValue(extent);
      int64_t own = tensorType.getDimSize(dim);
      if (constant &&
          (*constant < 0 || (!ShapedType::isDynamic(own) && *constant < own)))
        return failure();
      if (constant) {
        staticShape.push_back(*constant);
        continue;
      }
      auto dynamic = dyn_cast<Value>(extent);
      if (!dynamic)
        return failure();
      staticShape.push_back(ShapedType::kDynamic);
      dynamicSizes.push_back(dynamic);
    }
    FailureOr<Value> padValue = linalg::detail::createPaddingValue(
        builder, loc, tensorType.getElementType(),
        options.padValues[operandNumber], /*allowPoison=*/true);
    if (failed(padValue))
      return failure();
    auto paddedType =
        RankedTensorType::get(staticShape, tensorType.getElementType());
    Value padded =
        makeComposedPadHighOp(builder, loc, paddedType, value, *padValue,
                              /*nofold=*/false, dynamicSizes);
    if (auto pad = padded.getDefiningOp<tensor::PadOp>())
      padOps.push_back(pad);
    newOperands.push_back(padded);
  }

  ReifiedRankedShapedTypeDims reifiedShapes;
  if (failed(reifyResultShapes(builder, toPad, reifiedShapes)))
    return failure();

  // A result takes the type of its tied init; ops without inits take the
  // trailing operands.
  unsigned numResults = toPad->getNumResults();
  SmallVector<Type> resultTypes;
  if (auto dps = dyn_cast<DestinationStyleOpInterface>(toPad.getOperation())) {
    for (OpOperand &init : dps.getDpsInitsMutable())
      resultTypes.push_back(newOperands[init.getOperandNumber()].getType());
  } else {
    if (newOperands.size() < numResults)
      return failure();
    for (Value operand : ArrayRef<Value>(newOperands).take_back(numResults))
      resultTypes.push_back(operand.getType());
  }
  if (resultTypes.size() != numResults)
    return failure();
  Operation *clone = norv::clone(builder, toPad, resultTypes, newOperands);
  SmallVector<Value> replacements =
      linalg::detail::sliceToUnpaddedSizes(builder, loc, clone, reifiedShapes);
  return PadTilingInterfaceResult{
      std::move(padOps), cast<TilingInterface>(clone), std::move(replacements)};
}
