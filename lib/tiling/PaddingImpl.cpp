//===- PaddingImpl.cpp - Pieces shared by both paddings -------------------===//
#include "PaddingImpl.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/UB/UBOps.h>
#include <norv/IR/BuiltinTypes.h>

using namespace norv;
using namespace norv::linalg;

// Builds the constants that fill an op's padding, cuts the padded results back to their original
// sizes, and analyses affine expressions. An attribute from getPaddingAttributes can go to
// createPaddingValue, which turns it into a constant op and fails on a null one. isNonDecreasing
// and evaluateChecked recurse over an expression tree without creating any IR, and both give the
// cautious answer (false or nothing) for a form they do not handle.
SmallVector<Attribute> linalg::detail::getPaddingAttributes(
    OpBuilder &b, ArrayRef<Attribute> padValues, ValueRange operands) {
  if (!padValues.empty())
    return SmallVector<Attribute>(padValues.begin(), padValues.end());
  SmallVector<Attribute> zeros;
  for (Value operand : operands)
    zeros.push_back(b.getZeroAttr(getElementTypeOrSelf(operand.getType())));
  return zeros;
}

FailureOr<Value> linalg::detail::createPaddingValue(OpBuilder &b, Location loc,
                                                    Type elementType,
                                                    Attribute attr,
                                                    bool allowPoison) {
  if (!attr)
    return failure();
  // Complex types come first because their value is an ArrayAttr, which is not a TypedAttr and so
  // cannot go into an arith.constant.
  if (isa<ComplexType>(elementType) &&
      complex::ConstantOp::isBuildableWith(attr, elementType))
    return b
        .create<complex::ConstantOp>(loc, elementType, cast<ArrayAttr>(attr))
        .getResult();
  // A poison attribute that is not allowed fails here instead of falling through to the arith
  // case.
  if (auto poison = dyn_cast<ub::PoisonAttrInterface>(attr)) {
    if (!allowPoison)
      return failure();
    return b.create<ub::PoisonOp>(loc, elementType, poison).getResult();
  }
  // Checked before anything is created; it also guards the cast to TypedAttr below.
  if (!arith::ConstantOp::isBuildableWith(attr, elementType))
    return failure();
  return b.create<arith::ConstantOp>(loc, cast<TypedAttr>(attr)).getResult();
}

SmallVector<Value> linalg::detail::sliceToUnpaddedSizes(
    OpBuilder &b, Location loc, Operation *paddedOp,
    const ReifiedRankedShapedTypeDims &reifiedShapes) {
  SmallVector<Value> slices;
  // Results and reifiedShapes are paired by index, so there must be a shape for each result, and
  // each result must be a ranked tensor.
  for (auto [index, result] : wexo::enumerate(paddedOp->getResults())) {
    int64_t rank = cast<RankedTensorType>(result.getType()).getRank();
    SmallVector<OpFoldResult> offsets(rank, b.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(rank, b.getIndexAttr(1));
    slices.push_back(b.create<tensor::ExtractSliceOp>(
        loc, result, offsets, reifiedShapes[index], strides));
  }
  return slices;
}

bool linalg::detail::isNonDecreasing(AffineExpr expr) {
  auto binary = dyn_cast<AffineBinaryOpExpr>(expr);
  if (!binary)
    return true;
  AffineExpr lhs = binary.getLHS();
  AffineExpr rhs = binary.getRHS();
  auto constantAtLeast = [](AffineExpr e, int64_t bound) {
    auto constant = dyn_cast<AffineConstantExpr>(e);
    return constant && constant.getValue() >= bound;
  };
  switch (expr.getKind()) {
  case AffineExprKind::Add:
    return isNonDecreasing(lhs) && isNonDecreasing(rhs);
  // The test is sufficient, not exact: d0 * 2 passes and d0 * -1 does not, but neither does (d0 *
  // -1) * -1.
  case AffineExprKind::Mul:
    return (constantAtLeast(rhs, 0) && isNonDecreasing(lhs)) ||
           (constantAtLeast(lhs, 0) && isNonDecreasing(rhs));
  case AffineExprKind::FloorDiv:
  case AffineExprKind::CeilDiv:
    // Rounding keeps order for a positive divisor. A dimension as divisor is refused, since 8
    // floordiv d0 falls from 8 to 4 as d0 goes from 1 to 2.
    return constantAtLeast(rhs, 1) && isNonDecreasing(lhs);
  // Mod lands here because it wraps: d0 mod 4 drops from 3 to 0.
  default:
    return false;
  }
}

std::optional<int64_t> linalg::detail::evaluateChecked(AffineExpr expr,
                                                       ArrayRef<int64_t> dims) {
  if (auto constant = dyn_cast<AffineConstantExpr>(expr))
    return constant.getValue();
  if (auto dim = dyn_cast<AffineDimExpr>(expr)) {
    if (dim.getPosition() >= dims.size())
      return std::nullopt;
    return dims[dim.getPosition()];
  }
  auto binary = dyn_cast<AffineBinaryOpExpr>(expr);
  // Symbols stop here, as dims holds no values for them.
  if (!binary)
    return std::nullopt;
  std::optional<int64_t> lhs = evaluateChecked(binary.getLHS(), dims);
  std::optional<int64_t> rhs = evaluateChecked(binary.getRHS(), dims);
  if (!lhs || !rhs)
    return std::nullopt;
  int64_t result;
  switch (expr.getKind()) {
  case AffineExprKind::Add:
    if (__builtin_add_overflow(*lhs, *rhs, &result))
      return std::nullopt;
    return result;
  case AffineExprKind::Mul:
    if (__builtin_mul_overflow(*lhs, *rhs, &result))
      return std::nullopt;
    return result;
  default:
    break;
  }
  // Only divisions and mod get this far. Requiring a positive divisor rules out division by zero
  // and the overflow of INT64_MIN / -1.
  if (*rhs <= 0)
    return std::nullopt;
  int64_t quotient = *lhs / *rhs;
  int64_t remainder = *lhs % *rhs;
  switch (expr.getKind()) {
  case AffineExprKind::FloorDiv:
    // C++ division truncates toward zero, so a negative remainder means one step down: -7 / 2
    // gives -3 remainder -1, hence -4. A nonzero remainder implies a divisor of at least 2, so the
    // step cannot overflow.
    return remainder < 0 ? quotient - 1 : quotient;
  case AffineExprKind::CeilDiv:
    return remainder > 0 ? quotient + 1 : quotient;
  default:
    // Mod is brought into the range 0 to rhs - 1: -7 mod 2 has remainder -1, which becomes 1.
    return remainder < 0 ? remainder + *rhs : remainder;
  }
}
