//===- MathOps.cpp - Registration, verifiers and folders of math ---------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/ConstantFold.h>
#include <norv/Dialect/Math/MathOps.h>
#include <norv/IR/Matchers.h>

#include <cmath>

using namespace norv;
using namespace norv::math;
using wexo::APFloat;

// Registers the math ops and supplies their verifier, fastmath accessor and constant folders. The
// foldable unary ops hand a constant operand to foldUnary, which maps it element by element: abs
// and the rounding ops stay in APFloat, while sqrt goes through the host's double. The other unary
// ops have folders that give up at once, and powf only drops an exponent of one. An attribute
// produced by a fold becomes an op again through materializeConstant, which builds an
// arith.constant.
MathDialect::MathDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<MathDialect>()) {
  addOperations<AbsFOp, CeilOp, FloorOp, RoundOp, SqrtOp, RsqrtOp, ExpOp, LogOp,
                Log10Op, Log1pOp, Log2Op, TanhOp, ErfOp, SinOp, CosOp, TanOp,
                AcosOp, AcoshOp, AsinOp, AsinhOp, AtanOp, AtanhOp, PowFOp>();
}

MathDialect::~MathDialect() = default;

Operation *MathDialect::materializeConstant(OpBuilder &builder, Attribute value,
                                            Type type, Location loc) {
  // This check has to come before the cast to TypedAttr; an attribute that cannot form a constant
  // of `type` gives null instead of an op.
  if (!arith::ConstantOp::isBuildableWith(value, type))
    return nullptr;
  return builder.create<arith::ConstantOp>(loc, wexo::cast<TypedAttr>(value))
      .getOperation();
}

LogicalResult math::detail::verifyFloatOperands(Operation *op) {
  auto isFloatLike = [](Type type) {
    // Vectors and tensors are judged by their element type, so tensor<4xf32> passes and
    // tensor<4xi32> does not. A memref is not unwrapped and is therefore rejected.
    if (wexo::isa<VectorType, TensorType>(type))
      type = wexo::cast<ShapedType>(type).getElementType();
    return wexo::isa<FloatType>(type);
  };
  for (Value operand : op->getOperands())
    if (!isFloatLike(operand.getType()))
      return op->emitOpError()
             << "operand must be floating-point-like (a scalar, or a vector "
                "or tensor of one), but got "
             << operand.getType();
  return arith::detail::verifyFastmathAttr(op);
}

arith::FastMathFlags math::detail::getFastmathOf(Operation *op) {
  // A missing attribute, or one of another kind, reads as no flags.
  if (auto attr = op->getAttrOfType<arith::FastMathFlagsAttr>("fastmath"))
    return attr.getValue();
  return arith::FastMathFlags::none;
}

namespace {
/// Folds a unary op whose constant operand's elements map through `fn`.
template <typename Fn>
OpFoldResult foldUnary(Operation *op, Attribute operand, Fn fn) {
  // A unary op has one operand, hence a[0]. `fn` may return std::nullopt for a value it cannot
  // compute, as the sqrt folder does for wide formats.
  return arith::constFoldElementwise<APFloat, APFloat>(
      ArrayRef<Attribute>(operand), op->getResult(0).getType(),
      [&](ArrayRef<APFloat> a) -> std::optional<APFloat> { return fn(a[0]); });
}

// Takes `v` by value because roundToIntegral works in place.
std::optional<APFloat> roundWith(APFloat v, wexo::RoundingMode mode) {
  v.roundToIntegral(mode);
  return v;
}
} // namespace

OpFoldResult AbsFOp::fold(FoldAdaptor adaptor) {
  return foldUnary(*this, adaptor.getOperand(0),
                   [](const APFloat &v) { return wexo::abs(v); });
}

OpFoldResult CeilOp::fold(FoldAdaptor adaptor) {
  // Rounds up: 1.2 gives 2 and -1.5 gives -1.
  return foldUnary(*this, adaptor.getOperand(0), [](const APFloat &v) {
    return roundWith(v, wexo::RoundingMode::TowardPositive);
  });
}

OpFoldResult FloorOp::fold(FoldAdaptor adaptor) {
  // Rounds down: 1.8 gives 1 and -1.5 gives -2.
  return foldUnary(*this, adaptor.getOperand(0), [](const APFloat &v) {
    return roundWith(v, wexo::RoundingMode::TowardNegative);
  });
}

OpFoldResult RoundOp::fold(FoldAdaptor adaptor) {
  // Ties move away from zero: 2.5 gives 3 and -2.5 gives -3, where ties-to-even would give 2 and
  // -2.
  return foldUnary(*this, adaptor.getOperand(0), [](const APFloat &v) {
    return roundWith(v, wexo::RoundingMode::NearestTiesToAway);
  });
}

OpFoldResult SqrtOp::fold(FoldAdaptor adaptor) {
  return foldUnary(
      *this, adaptor.getOperand(0),
      [](const APFloat &v) -> std::optional<APFloat> {
        // Every supported format converts to double exactly, and a
        // double square root (correctly rounded, 53 bits) rounds
        // correctly again to formats of at most 24 bits of
        // precision.
        const wexo::fltSemantics &sem = v.getSemantics();
        // A format with more precision than double would lose bits on the way in, so it is left
        // unfolded.
        if (APFloat::semanticsPrecision(sem) > 53)
          return std::nullopt;
        // The host's square root gives a NaN of whatever sign its hardware
        // picks; decide NaN results here so the fold is the same on every
        // host: a quiet NaN operand propagates, a signaling one is quieted,
        // and a negative operand (other than -0) gives the positive quiet
        // NaN.
        if (v.isNaN())
          return v.isSignaling() ? APFloat::getQNaN(sem, v.isNegative()) : v;
        // -0 is let through because its IEEE square root is -0, not a NaN.
        if (v.isNegative() && !v.isZero())
          return APFloat::getQNaN(sem);
        bool losesInfo = false;
        APFloat wide = v;
        wide.convert(APFloat::IEEEdouble(),
                     wexo::RoundingMode::NearestTiesToEven, &losesInfo);
        APFloat result(std::sqrt(wide.convertToDouble()));
        // This is the second rounding; for f64 it changes nothing.
        result.convert(sem, wexo::RoundingMode::NearestTiesToEven, &losesInfo);
        return result;
      });
}

// An empty result means "no fold", so these ops stay in the IR even when their operand is
// constant.
#define NORV_MATH_NO_FOLD(CLASS)                                               \
  OpFoldResult CLASS::fold(FoldAdaptor) { return {}; }
NORV_MATH_NO_FOLD(RsqrtOp)
NORV_MATH_NO_FOLD(ExpOp)
NORV_MATH_NO_FOLD(LogOp)
NORV_MATH_NO_FOLD(Log10Op)
NORV_MATH_NO_FOLD(Log1pOp)
NORV_MATH_NO_FOLD(Log2Op)
NORV_MATH_NO_FOLD(TanhOp)
NORV_MATH_NO_FOLD(ErfOp)
NORV_MATH_NO_FOLD(SinOp)
NORV_MATH_NO_FOLD(CosOp)
NORV_MATH_NO_FOLD(TanOp)
NORV_MATH_NO_FOLD(AcosOp)
NORV_MATH_NO_FOLD(AcoshOp)
NORV_MATH_NO_FOLD(AsinOp)
NORV_MATH_NO_FOLD(AsinhOp)
NORV_MATH_NO_FOLD(AtanOp)
NORV_MATH_NO_FOLD(AtanhOp)
#undef NORV_MATH_NO_FOLD

OpFoldResult PowFOp::fold(FoldAdaptor adaptor) {
  APFloat exponent(APFloat::IEEEsingle());
  Attribute rhs = adaptor.getOperand(1);
  // `rhs` is null when the exponent is not constant. A splat counts too, so a vector exponent of
  // all ones also folds. The base is returned as a value and need not be constant.
  if (rhs && norv::detail::getFloatOrSplatFloat(rhs, exponent) &&
      exponent.isExactlyValue(1.0))
    return getLhs();
  return {};
}
