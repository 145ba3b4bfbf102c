//===- MathOps.h - The math dialect and its ops -----------------*- C++ -*-===//
//
// The "math" dialect: elementary functions of floats, element by element on
// scalars, vectors and tensors. Every op is pure and takes an optional
// "fastmath" attribute (`#arith.fastmath<...>`). The unary ops share one
// base template and are stamped out from a table; `math.powf` is binary.
// Folders are exact: `absf`, `ceil`, `floor`, `round` and `sqrt` fold
// constants (sqrt correctly rounded); the transcendental functions do not
// fold, since no exact evaluation is available.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Support/Wexo.h>

namespace norv::math {

class MathDialect : public Dialect {
public:
  explicit MathDialect(NorvContext *context);
  ~MathDialect() override;
  static StringRef getDialectNamespace() { return "math"; }

  /// Folded values become `arith.constant` ops.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

namespace detail {

/// Checks that all operands and results have float elements and that
/// "fastmath", when present, is an `#arith.fastmath` flag set.
LogicalResult verifyFloatOperands(Operation *op);
/// The "fastmath" flags of `op` (none when absent).
arith::FastMathFlags getFastmathOf(Operation *op);

template <typename ConcreteOp, template <typename> class NumOperands>
class MathOpBase
    : public Op<ConcreteOp, NumOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameOperandsAndResultType, OpTrait::Elementwise,
                OpTrait::Scalarizable, OpTrait::Vectorizable,
                OpTrait::Tensorizable, OpTrait::Pure> {
public:
  using OpBaseT =
      Op<ConcreteOp, NumOperands, OpTrait::OneResult, OpTrait::ZeroRegions,
         OpTrait::ZeroSuccessors, OpTrait::SameOperandsAndResultType,
         OpTrait::Elementwise, OpTrait::Scalarizable, OpTrait::Vectorizable,
         OpTrait::Tensorizable, OpTrait::Pure>;
  using OpBaseT::OpBaseT;

  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"fastmath"};
    return names;
  }
  /// The op on `operands`, typed as the first one.
  static void build(OpBuilder &, OperationState &state, ValueRange operands,
                    ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(operands.front().getType());
    state.addAttributes(attrs);
  }
  static void build(OpBuilder &b, OperationState &state, Value operand,
                    ArrayRef<NamedAttribute> attrs = {}) {
    build(b, state, ValueRange(operand), attrs);
  }
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs,
                    ArrayRef<NamedAttribute> attrs = {}) {
    build(b, state, ValueRange({lhs, rhs}), attrs);
  }
  /// The generic form.
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }

  LogicalResult verify() { return verifyFloatOperands(this->getOperation()); }
  arith::FastMathFlags getFastmath() {
    return getFastmathOf(this->getOperation());
  }
};

} // namespace detail

#define NORV_MATH_UNARY_OP(CLASS, NAME)                                        \
  class CLASS : public detail::MathOpBase<CLASS, OpTrait::OneOperand> {        \
  public:                                                                      \
    using detail::MathOpBase<CLASS, OpTrait::OneOperand>::MathOpBase;          \
    static StringRef getOperationName() { return NAME; }                       \
    OpFoldResult fold(FoldAdaptor adaptor);                                    \
  };

NORV_MATH_UNARY_OP(AbsFOp, "math.absf")
NORV_MATH_UNARY_OP(CeilOp, "math.ceil")
NORV_MATH_UNARY_OP(FloorOp, "math.floor")
/// Rounds half away from zero.
NORV_MATH_UNARY_OP(RoundOp, "math.round")
NORV_MATH_UNARY_OP(SqrtOp, "math.sqrt")
NORV_MATH_UNARY_OP(RsqrtOp, "math.rsqrt")
NORV_MATH_UNARY_OP(ExpOp, "math.exp")
NORV_MATH_UNARY_OP(LogOp, "math.log")
NORV_MATH_UNARY_OP(Log10Op, "math.log10")
NORV_MATH_UNARY_OP(Log1pOp, "math.log1p")
NORV_MATH_UNARY_OP(Log2Op, "math.log2")
NORV_MATH_UNARY_OP(TanhOp, "math.tanh")
NORV_MATH_UNARY_OP(ErfOp, "math.erf")
NORV_MATH_UNARY_OP(SinOp, "math.sin")
NORV_MATH_UNARY_OP(CosOp, "math.cos")
NORV_MATH_UNARY_OP(TanOp, "math.tan")
NORV_MATH_UNARY_OP(AcosOp, "math.acos")
NORV_MATH_UNARY_OP(AcoshOp, "math.acosh")
NORV_MATH_UNARY_OP(AsinOp, "math.asin")
NORV_MATH_UNARY_OP(AsinhOp, "math.asinh")
NORV_MATH_UNARY_OP(AtanOp, "math.atan")
NORV_MATH_UNARY_OP(AtanhOp, "math.atanh")

#undef NORV_MATH_UNARY_OP

/// `math.powf(base, exponent)`; `x ** 1.0` folds to `x`.
class PowFOp : public detail::MathOpBase<PowFOp, OpTrait::NOperands<2>::Impl> {
public:
  using detail::MathOpBase<PowFOp, OpTrait::NOperands<2>::Impl>::MathOpBase;
  static StringRef getOperationName() { return "math.powf"; }
  OpFoldResult fold(FoldAdaptor adaptor);
  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
};

} // namespace norv::math
