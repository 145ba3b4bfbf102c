//===- ArithOps.h - Ops of the arith dialect --------------------*- C++ -*-===//
//
// The op classes of "arith". All but `arith.constant` are elementwise
// mappable: they take scalars, or vectors or tensors of one shape, and apply
// to each element. The families share their structure and differ only in
// name, traits and folder, so each family is one base template and the ops
// are stamped out from a table:
//  - integer binary ops (`addi` ... `shrui`), operands and result of one
//    integer-or-index type; add/sub/mul/shl take "overflowFlags";
//  - float binary ops (`addf` ... `minnumf`) and `negf`, with "fastmath";
//  - casts (`extsi` ... `bitcast`), which implement CastOpInterface;
//  - `cmpi`/`cmpf` ("predicate", i1 results) and `select`.
// Division and remainder by zero, and shifts by the bit width or more, are
// undefined; they are NoMemoryEffect but not Pure (not speculatable), and are
// never folded.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/CastInterfaces.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

namespace norv::arith {

//===----------------------------------------------------------------------===//
// ConstantOp
//===----------------------------------------------------------------------===//

/// `arith.constant` holds "value": an integer, float or dense elements
/// attribute whose type is the result type.
class ConstantOp
    : public Op<ConstantOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "arith.constant"; }
  static ArrayRef<StringRef> getAttributeNames();

  static void build(OpBuilder &builder, OperationState &state, TypedAttr value);
  /// The generic form: `value` must have type `type`.
  static void build(OpBuilder &builder, OperationState &state, Type type,
                    TypedAttr value);

  /// True when `value` can be held by an `arith.constant` of type `type`.
  static bool isBuildableWith(Attribute value, Type type);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);

  TypedAttr getValue();
};

/// An `arith.constant` of index type; `isa` tests the type too.
class ConstantIndexOp : public ConstantOp {
public:
  using ConstantOp::ConstantOp;
  static void build(OpBuilder &builder, OperationState &state, int64_t value);
  int64_t value();
  static bool classof(Operation *op);
};

/// An `arith.constant` of integer type (not index).
class ConstantIntOp : public ConstantOp {
public:
  using ConstantOp::ConstantOp;
  /// `value` truncated (or sign-extended) to the width of `type`.
  static void build(OpBuilder &builder, OperationState &state, Type type,
                    int64_t value);
  static void build(OpBuilder &builder, OperationState &state, Type type,
                    const wexo::APInt &value);
  /// `value` of an i`width` type.
  static void build(OpBuilder &builder, OperationState &state, int64_t value,
                    unsigned width);
  int64_t value();
  static bool classof(Operation *op);
};

/// An `arith.constant` of float type.
class ConstantFloatOp : public ConstantOp {
public:
  using ConstantOp::ConstantOp;
  static void build(OpBuilder &builder, OperationState &state, FloatType type,
                    const wexo::APFloat &value);
  wexo::APFloat value();
  static bool classof(Operation *op);
};

//===----------------------------------------------------------------------===//
// Family bases
//===----------------------------------------------------------------------===//

namespace detail {

/// Verifies that every operand and result of `op` has elements accepted by
/// `pred` (scalars, or vectors/tensors of them); `what` names them.
LogicalResult verifyElementTypes(Operation *op, bool (*pred)(Type),
                                 StringRef what);
bool isIntegerLike(Type elementType);
bool isFloatLike(Type elementType);
/// The type of the i1 result of a comparison of values of `type` (i1, or a
/// vector/tensor of i1 of the same shape).
Type getI1SameShape(Type type);
/// Fails with an error on `op` when its "fastmath" attribute is present but
/// not a `#arith.fastmath<...>` flag set.
LogicalResult verifyFastmathAttr(Operation *op);
/// Fails with an error on `op` when its "overflowFlags" attribute is present
/// but not an `#arith.overflow<...>` flag set.
LogicalResult verifyOverflowFlagsAttr(Operation *op);

template <typename ConcreteOp, template <typename> class... Extra>
class BinaryOpBase
    : public Op<ConcreteOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameOperandsAndResultType, OpTrait::Elementwise,
                OpTrait::Scalarizable, OpTrait::Vectorizable,
                OpTrait::Tensorizable, Extra...> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
         OpTrait::SameOperandsAndResultType, OpTrait::Elementwise,
         OpTrait::Scalarizable, OpTrait::Vectorizable, OpTrait::Tensorizable,
         Extra...>;
  using OpBaseT::OpBaseT;

  /// `lhs op rhs`, of the operands' type, with extra attributes `attrs`.
  static void build(OpBuilder &, OperationState &state, Value lhs, Value rhs,
                    ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands({lhs, rhs});
    state.addTypes(lhs.getType());
    state.addAttributes(attrs);
  }
  /// The generic form.
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }

  Value getLhs() { return this->getOperation()->getOperand(0); }
  Value getRhs() { return this->getOperation()->getOperand(1); }
};

/// Integer binary ops.
template <typename ConcreteOp, template <typename> class... Extra>
class IntBinaryOp : public BinaryOpBase<ConcreteOp, Extra...> {
public:
  using BinaryOpBase<ConcreteOp, Extra...>::BinaryOpBase;
  LogicalResult verify() {
    return verifyElementTypes(this->getOperation(), &isIntegerLike,
                              "signless-integer-like");
  }
};

/// Integer binary ops with "overflowFlags".
template <typename ConcreteOp, template <typename> class... Extra>
class IntBinaryOpWithOverflow : public IntBinaryOp<ConcreteOp, Extra...> {
public:
  using IntBinaryOp<ConcreteOp, Extra...>::IntBinaryOp;
  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"overflowFlags"};
    return names;
  }
  LogicalResult verify() {
    if (failed(IntBinaryOp<ConcreteOp, Extra...>::verify()))
      return failure();
    return verifyOverflowFlagsAttr(this->getOperation());
  }
  /// The overflow flags (none when the attribute is absent).
  IntegerOverflowFlags getOverflowFlags() {
    if (auto attr = this->getOperation()
                        ->template getAttrOfType<IntegerOverflowFlagsAttr>(
                            "overflowFlags"))
      return attr.getValue();
    return IntegerOverflowFlags::none;
  }
};

/// Float binary ops with "fastmath".
template <typename ConcreteOp, template <typename> class... Extra>
class FloatBinaryOp : public BinaryOpBase<ConcreteOp, Extra...> {
public:
  using BinaryOpBase<ConcreteOp, Extra...>::BinaryOpBase;
  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"fastmath"};
    return names;
  }
  LogicalResult verify() {
    if (failed(verifyElementTypes(this->getOperation(), &isFloatLike,
                                  "floating-point-like")))
      return failure();
    return verifyFastmathAttr(this->getOperation());
  }
  /// The fast-math flags (none when the attribute is absent).
  FastMathFlags getFastmath() {
    if (auto attr =
            this->getOperation()->template getAttrOfType<FastMathFlagsAttr>(
                "fastmath"))
      return attr.getValue();
    return FastMathFlags::none;
  }
};

/// Casts: one operand, one result of the same shape, CastOpInterface.
template <typename ConcreteOp>
class CastOpBase
    : public Op<ConcreteOp, OpTrait::OneOperand, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameOperandsAndResultShape, OpTrait::Elementwise,
                OpTrait::Scalarizable, OpTrait::Vectorizable,
                OpTrait::Tensorizable, OpTrait::Pure, CastOpInterface::Trait> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::OneOperand, OpTrait::OneResult,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
         OpTrait::SameOperandsAndResultShape, OpTrait::Elementwise,
         OpTrait::Scalarizable, OpTrait::Vectorizable, OpTrait::Tensorizable,
         OpTrait::Pure, CastOpInterface::Trait>;
  using OpBaseT::OpBaseT;

  /// Casts `in` to `resultType`.
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    Value in, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(in);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }
  /// The generic form.
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }

  Value getIn() { return this->getOperation()->getOperand(0); }
  Value getOut() { return this->getOperation()->getResult(0); }
};

} // namespace detail

//===----------------------------------------------------------------------===//
// Integer binary ops
//===----------------------------------------------------------------------===//

#define NORV_ARITH_BINARY_OP(CLASS, NAME, BASE, ...)                           \
  class CLASS : public detail::BASE<CLASS __VA_OPT__(, ) __VA_ARGS__> {        \
  public:                                                                      \
    using detail::BASE<CLASS __VA_OPT__(, ) __VA_ARGS__>::BASE;                \
    static StringRef getOperationName() { return NAME; }                       \
    OpFoldResult fold(FoldAdaptor adaptor);                                    \
  };

NORV_ARITH_BINARY_OP(AddIOp, "arith.addi", IntBinaryOpWithOverflow,
                     OpTrait::Pure, OpTrait::Commutative)
NORV_ARITH_BINARY_OP(SubIOp, "arith.subi", IntBinaryOpWithOverflow,
                     OpTrait::Pure)
NORV_ARITH_BINARY_OP(MulIOp, "arith.muli", IntBinaryOpWithOverflow,
                     OpTrait::Pure, OpTrait::Commutative)
NORV_ARITH_BINARY_OP(DivSIOp, "arith.divsi", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(DivUIOp, "arith.divui", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(RemSIOp, "arith.remsi", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(RemUIOp, "arith.remui", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(CeilDivSIOp, "arith.ceildivsi", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(CeilDivUIOp, "arith.ceildivui", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(FloorDivSIOp, "arith.floordivsi", IntBinaryOp,
                     OpTrait::NoMemoryEffect)
NORV_ARITH_BINARY_OP(AndIOp, "arith.andi", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(OrIOp, "arith.ori", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(XOrIOp, "arith.xori", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(MaxSIOp, "arith.maxsi", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(MaxUIOp, "arith.maxui", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(MinSIOp, "arith.minsi", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(MinUIOp, "arith.minui", IntBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(ShLIOp, "arith.shli", IntBinaryOpWithOverflow,
                     OpTrait::Pure)
NORV_ARITH_BINARY_OP(ShRSIOp, "arith.shrsi", IntBinaryOp, OpTrait::Pure)
NORV_ARITH_BINARY_OP(ShRUIOp, "arith.shrui", IntBinaryOp, OpTrait::Pure)

//===----------------------------------------------------------------------===//
// Float ops
//===----------------------------------------------------------------------===//

NORV_ARITH_BINARY_OP(AddFOp, "arith.addf", FloatBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(SubFOp, "arith.subf", FloatBinaryOp, OpTrait::Pure)
NORV_ARITH_BINARY_OP(MulFOp, "arith.mulf", FloatBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(DivFOp, "arith.divf", FloatBinaryOp, OpTrait::Pure)
NORV_ARITH_BINARY_OP(RemFOp, "arith.remf", FloatBinaryOp, OpTrait::Pure)
/// IEEE maximum/minimum: NaN if either operand is NaN; -0 < +0.
NORV_ARITH_BINARY_OP(MaximumFOp, "arith.maximumf", FloatBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(MinimumFOp, "arith.minimumf", FloatBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
/// IEEE maxNum/minNum: a NaN operand is ignored (NaN only if both are).
NORV_ARITH_BINARY_OP(MaxNumFOp, "arith.maxnumf", FloatBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)
NORV_ARITH_BINARY_OP(MinNumFOp, "arith.minnumf", FloatBinaryOp, OpTrait::Pure,
                     OpTrait::Commutative)

#undef NORV_ARITH_BINARY_OP

/// `arith.negf`: flips the sign (of NaN too).
class NegFOp
    : public Op<NegFOp, OpTrait::OneOperand, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameOperandsAndResultType, OpTrait::Elementwise,
                OpTrait::Scalarizable, OpTrait::Vectorizable,
                OpTrait::Tensorizable, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "arith.negf"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, Value operand,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &builder, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {});
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  FastMathFlags getFastmath();
};

//===----------------------------------------------------------------------===//
// Comparisons and select
//===----------------------------------------------------------------------===//

/// `arith.cmpi`: compares integers by "predicate"; i1 (shaped like the
/// operands) result.
class CmpIOp
    : public Op<CmpIOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameTypeOperands, OpTrait::Elementwise,
                OpTrait::Scalarizable, OpTrait::Vectorizable,
                OpTrait::Tensorizable, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "arith.cmpi"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state,
                    CmpIPredicate predicate, Value lhs, Value rhs);
  static void build(OpBuilder &builder, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {});
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  CmpIPredicate getPredicate();
  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
};

/// `arith.cmpf`: compares floats by "predicate".
class CmpFOp
    : public Op<CmpFOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::SameTypeOperands, OpTrait::Elementwise,
                OpTrait::Scalarizable, OpTrait::Vectorizable,
                OpTrait::Tensorizable, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "arith.cmpf"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state,
                    CmpFPredicate predicate, Value lhs, Value rhs);
  static void build(OpBuilder &builder, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {});
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  CmpFPredicate getPredicate();
  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
};

/// `arith.select(cond, t, f)`: `cond` is i1 (choosing whole values) or an
/// i1 vector/tensor of the result's shape (choosing element by element).
class SelectOp
    : public Op<SelectOp, OpTrait::NOperands<3>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::Elementwise, OpTrait::Scalarizable,
                OpTrait::Vectorizable, OpTrait::Tensorizable, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "arith.select"; }
  static void build(OpBuilder &builder, OperationState &state, Value condition,
                    Value trueValue, Value falseValue);
  static void build(OpBuilder &builder, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {});
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  Value getCondition() { return getOperand(0); }
  Value getTrueValue() { return getOperand(1); }
  Value getFalseValue() { return getOperand(2); }
};

//===----------------------------------------------------------------------===//
// Casts
//===----------------------------------------------------------------------===//

#define NORV_ARITH_CAST_OP(CLASS, NAME)                                        \
  class CLASS : public detail::CastOpBase<CLASS> {                             \
  public:                                                                      \
    using detail::CastOpBase<CLASS>::CastOpBase;                               \
    static StringRef getOperationName() { return NAME; }                       \
    static bool areCastCompatible(TypeRange inputs, TypeRange outputs);        \
    OpFoldResult fold(FoldAdaptor adaptor);                                    \
  };

/// Integer widening (signed / unsigned) and narrowing.
NORV_ARITH_CAST_OP(ExtSIOp, "arith.extsi")
NORV_ARITH_CAST_OP(ExtUIOp, "arith.extui")
NORV_ARITH_CAST_OP(TruncIOp, "arith.trunci")
/// Float widening and narrowing (round to nearest, ties to even).
NORV_ARITH_CAST_OP(ExtFOp, "arith.extf")
NORV_ARITH_CAST_OP(TruncFOp, "arith.truncf")
/// Integer to float (rounded to nearest even) and float to integer
/// (rounded toward zero; out of range or NaN is poison and never folded).
NORV_ARITH_CAST_OP(SIToFPOp, "arith.sitofp")
NORV_ARITH_CAST_OP(UIToFPOp, "arith.uitofp")
NORV_ARITH_CAST_OP(FPToSIOp, "arith.fptosi")
NORV_ARITH_CAST_OP(FPToUIOp, "arith.fptoui")
/// Between index and integers: sign- (index_cast) or zero- (index_castui)
/// extended, or truncated.
NORV_ARITH_CAST_OP(IndexCastOp, "arith.index_cast")
NORV_ARITH_CAST_OP(IndexCastUIOp, "arith.index_castui")
/// Reinterprets the bits between types of one width.
NORV_ARITH_CAST_OP(BitcastOp, "arith.bitcast")

#undef NORV_ARITH_CAST_OP

} // namespace norv::arith
