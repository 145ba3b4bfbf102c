//===- ComplexOps.h - The complex dialect and its ops -----------*- C++ -*-===//
//
// The "complex" dialect: complex numbers of float elements (`complex<f32>`).
// `complex.create` builds one from its parts, `complex.re`/`complex.im`
// take them apart, `complex.constant` holds "value" = [re, im] (an array of
// two attributes of the element type), and add/sub/mul/div compute. All ops
// are pure and elementwise on scalars. Folds: parts of a `create` or of a
// constant, `create(re(z), im(z))` = z. Folded parts are materialized as
// `arith.constant`, folded complex values as `complex.constant`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Support/Wexo.h>

namespace norv::complex {

class ComplexDialect : public Dialect {
public:
  explicit ComplexDialect(NorvContext *context);
  ~ComplexDialect() override;
  static StringRef getDialectNamespace() { return "complex"; }

  /// `complex.constant` for an [re, im] array of a complex type,
  /// `arith.constant` for a scalar; null otherwise.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

/// `complex.constant` of "value" = [re, im].
class ConstantOp
    : public Op<ConstantOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "complex.constant"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, Type type,
                    ArrayAttr value);
  /// True when `value` is an [re, im] array fitting complex type `type`.
  static bool isBuildableWith(Attribute value, Type type);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  ArrayAttr getValue();
};

/// `complex.create(re, im)`.
class CreateOp
    : public Op<CreateOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "complex.create"; }
  static void build(OpBuilder &builder, OperationState &state, Type type,
                    Value real, Value imaginary);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  Value getReal() { return getOperand(0); }
  Value getImaginary() { return getOperand(1); }
};

namespace detail {
/// Checks `op`'s operands and result against `complex<elem>`.
LogicalResult verifyComplexPart(Operation *op);
LogicalResult verifyComplexOperands(Operation *op);

template <typename ConcreteOp>
class PartOpBase
    : public Op<ConcreteOp, OpTrait::OneOperand, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::OneOperand, OpTrait::OneResult,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure>;
  using OpBaseT::OpBaseT;
  /// The part of `complex`, typed as its element type.
  static void build(OpBuilder &, OperationState &state, Value complex) {
    state.addOperands(complex);
    state.addTypes(wexo::cast<ComplexType>(complex.getType()).getElementType());
  }
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }
  LogicalResult verify() { return verifyComplexPart(this->getOperation()); }
  Value getComplex() { return this->getOperation()->getOperand(0); }
};

template <typename ConcreteOp>
class BinaryOpBase
    : public Op<ConcreteOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameOperandsAndResultType, OpTrait::Elementwise,
                OpTrait::Pure> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
         OpTrait::SameOperandsAndResultType, OpTrait::Elementwise,
         OpTrait::Pure>;
  using OpBaseT::OpBaseT;
  static void build(OpBuilder &, OperationState &state, Value lhs, Value rhs) {
    state.addOperands({lhs, rhs});
    state.addTypes(lhs.getType());
  }
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }
  LogicalResult verify() { return verifyComplexOperands(this->getOperation()); }
  Value getLhs() { return this->getOperation()->getOperand(0); }
  Value getRhs() { return this->getOperation()->getOperand(1); }
};
} // namespace detail

/// `complex.re(z)` and `complex.im(z)`.
class ReOp : public detail::PartOpBase<ReOp> {
public:
  using detail::PartOpBase<ReOp>::PartOpBase;
  static StringRef getOperationName() { return "complex.re"; }
  OpFoldResult fold(FoldAdaptor adaptor);
};
class ImOp : public detail::PartOpBase<ImOp> {
public:
  using detail::PartOpBase<ImOp>::PartOpBase;
  static StringRef getOperationName() { return "complex.im"; }
  OpFoldResult fold(FoldAdaptor adaptor);
};

#define NORV_COMPLEX_BINARY_OP(CLASS, NAME)                                    \
  class CLASS : public detail::BinaryOpBase<CLASS> {                           \
  public:                                                                      \
    using detail::BinaryOpBase<CLASS>::BinaryOpBase;                           \
    static StringRef getOperationName() { return NAME; }                       \
  };
NORV_COMPLEX_BINARY_OP(AddOp, "complex.add")
NORV_COMPLEX_BINARY_OP(SubOp, "complex.sub")
NORV_COMPLEX_BINARY_OP(MulOp, "complex.mul")
NORV_COMPLEX_BINARY_OP(DivOp, "complex.div")
#undef NORV_COMPLEX_BINARY_OP

} // namespace norv::complex
