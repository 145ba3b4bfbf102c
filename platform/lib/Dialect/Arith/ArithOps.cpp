//===- ArithOps.cpp - Verifiers, builders and folders of arith ops -------===//
//
// Folders are exact: integer results wrap to the type's width, float
// results are rounded to nearest (ties to even) in the type's semantics, and
// anything undefined (division by zero, signed division overflow, shifts by
// the width or more, float-to-integer conversions out of range) is left
// unfolded. Identities hold for every input, NaN and signed zeros included.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/ConstantFold.h>
#include <norv/IR/Matchers.h>

using namespace norv;
using namespace norv::arith;
using wexo::APFloat;
using wexo::APInt;

//===----------------------------------------------------------------------===//
// Shared helpers
//===----------------------------------------------------------------------===//

bool arith::detail::isIntegerLike(Type type) {
  // Accepts only a scalar integer or index type. Vectors and tensors are rejected here, so callers
  // take out the element type first.
  return wexo::isa<IntegerType, IndexType>(type);
}

bool arith::detail::isFloatLike(Type type) {
  return wexo::isa<FloatType>(type);
}

// Applies `pred` to the element type of each operand and then each result, and emits one error for
// the first mismatch. `what` goes into the message as text only, so it has to describe the same
// set of types that `pred` accepts.
LogicalResult arith::detail::verifyElementTypes(Operation *op,
                                                bool (*pred)(Type),
                                                StringRef what) {
  // Shared by both loops below, so operands and results follow the same unwrapping rule.
  auto check = [&](Type type) {
    Type element = type;
    // Only vectors and tensors are unwrapped. Other shaped types fail outright, even when their
    // element type would satisfy `pred`.
    if (wexo::isa<VectorType, TensorType>(type))
      element = wexo::cast<ShapedType>(type).getElementType();
    else if (wexo::isa<ShapedType>(type))
      return failure();
    return success(pred(element));
  };
  for (unsigned i = 0, e = op->getNumOperands(); i < e; ++i)
    if (failed(check(op->getOperand(i).getType())))
      return op->emitOpError()
             << "operand #" << i << " must be " << what
             << " (a scalar, or a vector or tensor of one), but got "
             << op->getOperand(i).getType();
  for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
    if (failed(check(op->getResult(i).getType())))
      return op->emitOpError()
             << "result #" << i << " must be " << what
             << " (a scalar, or a vector or tensor of one), but got "
             << op->getResult(i).getType();
  return success();
}

namespace {
/// Fails on `op` when its attribute `name` is present but not an `AttrT`.
template <typename AttrT>
LogicalResult verifyOptionalFlags(Operation *op, StringRef name) {
  // A missing flag attribute is valid, and a reader such as NegFOp::getFastmath then falls back to
  // no flags. Only an attribute of the wrong class is an error.
  Attribute attr = op->getAttr(name);
  if (!attr || wexo::isa<AttrT>(attr))
    return success();
  return op->emitOpError() << "attribute '" << name << "' must be an '#"
                           << AttrT::getDialectNamespace() << "."
                           << AttrT::getMnemonic() << "' flag set, but got "
                           << attr;
}
} // namespace

LogicalResult arith::detail::verifyFastmathAttr(Operation *op) {
  return verifyOptionalFlags<FastMathFlagsAttr>(op, "fastmath");
}

LogicalResult arith::detail::verifyOverflowFlagsAttr(Operation *op) {
  return verifyOptionalFlags<IntegerOverflowFlagsAttr>(op, "overflowFlags");
}

// Maps a type to the matching comparison result: f32 gives i1, and vector<4xf32> gives
// vector<4xi1>. The builders and verifiers of the comparisons both use it, so a built op has the
// result type its verifier expects.
Type arith::detail::getI1SameShape(Type type) {
  IntegerType i1 = IntegerType::get(type.getContext(), 1);
  // Cloning with a new element type keeps the container kind and its dimensions.
  if (auto shaped = wexo::dyn_cast<ShapedType>(type))
    return shaped.clone(i1);
  return i1;
}

namespace {
using arith::detail::getI1SameShape;
using arith::detail::isFloatLike;
using arith::detail::isIntegerLike;

/// The integer of a scalar or splat constant attribute.
std::optional<APInt> getIntOrSplat(Attribute attr) {
  // `value` is an out parameter and is returned only when the lookup reports success. A null
  // attribute, which stands for an operand that is not constant, gives nullopt, so callers need no
  // null check of their own.
  APInt value;
  if (attr && norv::detail::getIntOrSplatInt(attr, value))
    return value;
  return std::nullopt;
}
/// The float of a scalar or splat constant attribute.
std::optional<APFloat> getFloatOrSplat(Attribute attr) {
  // The starting semantics are a placeholder, since the value is returned only when the lookup
  // succeeds.
  APFloat value(APFloat::IEEEsingle());
  if (attr && norv::detail::getFloatOrSplatFloat(attr, value))
    return value;
  return std::nullopt;
}

// Base of the integer attribute tests below. It is false for a null attribute and for anything
// that is not a scalar or splat integer, so a folder can test an operand without knowing whether
// it is constant.
bool isIntWhere(Attribute attr, bool (*pred)(const APInt &)) {
  std::optional<APInt> value = getIntOrSplat(attr);
  return value && pred(*value);
}
bool isZeroAttr(Attribute attr) {
  return isIntWhere(attr, [](const APInt &v) { return v.isZero(); });
}
// For i1 the set bit is both one and all ones, so this test and isAllOnesAttr both match `true`.
bool isOneAttr(Attribute attr) {
  return isIntWhere(attr, [](const APInt &v) { return v.isOne(); });
}
// The unsigned maximum of the type, such as 255 for i8, and also -1 when read as signed.
bool isAllOnesAttr(Attribute attr) {
  return isIntWhere(attr, [](const APInt &v) { return v.isAllOnes(); });
}
// For i8 this matches 127.
bool isSignedMaxAttr(Attribute attr) {
  return isIntWhere(attr, [](const APInt &v) { return v.isMaxSignedValue(); });
}
// For i8 this matches -128.
bool isSignedMinAttr(Attribute attr) {
  return isIntWhere(attr, [](const APInt &v) { return v.isMinSignedValue(); });
}

// Float counterpart of isIntWhere, with the same false answer for operands that are not constant.
bool isFloatWhere(Attribute attr, bool (*pred)(const APFloat &)) {
  std::optional<APFloat> value = getFloatOrSplat(attr);
  return value && pred(*value);
}

/// The zero attribute of `type` (scalar or static shape), or null.
Attribute getZeroOf(Type type) {
  // A dense attribute needs a known number of elements. Callers must test for null and go on to
  // their other folds when the shape is dynamic.
  if (auto shaped = wexo::dyn_cast<ShapedType>(type))
    if (!shaped.hasStaticShape())
      return Attribute();
  return Builder(type.getContext()).getZeroAttr(type);
}

/// A boolean constant of the i1-like `type`, or null.
Attribute getBoolOf(Type type, bool value) {
  IntegerType i1 = IntegerType::get(type.getContext(), 1);
  // The result is stored in a single bit, matching the i1 element type.
  APInt bit(1, value ? 1 : 0);
  if (auto shaped = wexo::dyn_cast<ShapedType>(type)) {
    if (!shaped.hasStaticShape())
      return Attribute();
    // One value for the whole shape makes a splat, so the list does not have to match the element
    // count.
    return DenseElementsAttr::get(shaped, ArrayRef<APInt>(bit));
  }
  return IntegerAttr::get(i1, bit);
}

using IntFn = std::optional<APInt> (*)(const APInt &, const APInt &);
using FloatFn = std::optional<APFloat> (*)(const APFloat &, const APFloat &);

// Adapts a two-argument function to the elementwise folder, which hands over one element of each
// operand as an array. `fn` returns nullopt when the operation is undefined for that pair of
// values, and the op is then left unfolded.
Attribute foldIntBinary(ArrayRef<Attribute> operands, Type type, IntFn fn) {
  return constFoldElementwise<APInt, APInt>(
      operands, type, [fn](ArrayRef<APInt> a) -> std::optional<APInt> {
        return fn(a[0], a[1]);
      });
}
// Same adapter for floats. The FloatFn passed in does its own rounding.
Attribute foldFloatBinary(ArrayRef<Attribute> operands, Type type, FloatFn fn) {
  return constFoldElementwise<APFloat, APFloat>(
      operands, type, [fn](ArrayRef<APFloat> a) -> std::optional<APFloat> {
        return fn(a[0], a[1]);
      });
}

/// The result type of a single-result op.
Type resultTypeOf(Operation *op) { return op->getResult(0).getType(); }

/// The bit width of an integer or index type (index is 64 bits).
unsigned intWidth(Type type) {
  // Index has to be handled before the cast below, which accepts only IntegerType.
  if (wexo::isa<IndexType>(type))
    return 64;
  return wexo::cast<IntegerType>(type).getWidth();
}

/// The common part of the binary folders: the operands' constants, the
/// result type, and the op's own values.
struct BinaryFoldContext {
  // The attributes are null for operands without a known constant, while the values are always
  // set. Identities test the attributes, and checks such as `lhs == rhs` compare the SSA values,
  // so `x - x` is recognised without knowing x.
  Attribute lhsAttr, rhsAttr;
  Value lhs, rhs;
  Type type;
  BinaryFoldContext(Operation *op, ArrayRef<Attribute> operands)
      : lhsAttr(operands[0]), rhsAttr(operands[1]), lhs(op->getOperand(0)),
        rhs(op->getOperand(1)), type(resultTypeOf(op)) {}
};
} // namespace

//===----------------------------------------------------------------------===//
// ConstantOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ConstantOp::getAttributeNames() {
  // Static storage is required because the returned ArrayRef only points at the array and does not
  // own it.
  static const StringRef names[] = {"value"};
  return names;
}

// Decides whether a constant op may hold `value` with result type `type`. Null arguments are
// accepted and give false. The verifier calls it too, so a kind of attribute added here becomes
// legal in the op as well.
bool ConstantOp::isBuildableWith(Attribute value, Type type) {
  auto typed = wexo::dyn_cast_if_present<TypedAttr>(value);
  // The type match is checked first, so the tests below only have to ask whether the kind of
  // attribute suits the type.
  if (!typed || !type || typed.getType() != type)
    return false;
  if (wexo::isa<IntegerAttr>(value))
    return isIntegerLike(type);
  if (wexo::isa<FloatAttr>(value))
    return isFloatLike(type);
  // Dense values need a vector or ranked tensor type, and their elements must be integer, index or
  // float.
  if (auto dense = wexo::dyn_cast<DenseElementsAttr>(value))
    return wexo::isa<VectorType, RankedTensorType>(type) &&
           (isIntegerLike(dense.getElementType()) ||
            isFloatLike(dense.getElementType()));
  return false;
}

// Takes the result type from the attribute, so the two cannot disagree.
void ConstantOp::build(OpBuilder &builder, OperationState &state,
                       TypedAttr value) {
  build(builder, state, value.getType(), value);
}

// Stores the type and value without comparing them; a mismatch is reported by verify.
void ConstantOp::build(OpBuilder &, OperationState &state, Type type,
                       TypedAttr value) {
  state.addAttribute("value", value);
  state.addTypes(type);
}

// The checks run from general to specific, so each message can rely on the earlier ones: the
// attribute exists, it has a type, that type equals the result type, and its kind is one the op
// can hold.
LogicalResult ConstantOp::verify() {
  Attribute value = getOperation()->getAttr("value");
  if (!value)
    return emitOpError("requires attribute 'value'");
  auto typed = wexo::dyn_cast<TypedAttr>(value);
  if (!typed)
    return emitOpError("requires a typed attribute as 'value'");
  if (typed.getType() != getType())
    return emitOpError() << "requires the attribute type " << typed.getType()
                         << " to match the result type " << getType();
  // The types are known to match here, so a failure means that the attribute kind or element type
  // is unsupported.
  if (!isBuildableWith(value, getType()))
    return emitOpError() << "cannot hold " << value << " (expected an integer, "
                         << "float or dense elements attribute)";
  return success();
}

// A constant folds to its own attribute, needing no operands.
OpFoldResult ConstantOp::fold(FoldAdaptor) { return getValue(); }

// Requires a typed `value` attribute, which verify establishes. The cast does not handle a missing
// or untyped one.
TypedAttr ConstantOp::getValue() {
  return wexo::cast<TypedAttr>(getOperation()->getAttr("value"));
}

void ConstantIndexOp::build(OpBuilder &builder, OperationState &state,
                            int64_t value) {
  ConstantOp::build(builder, state, builder.getIndexAttr(value));
}

int64_t ConstantIndexOp::value() {
  return wexo::cast<IntegerAttr>(getValue()).getInt();
}

// The specialised constants add no operation of their own. They are ConstantOp seen through a
// narrower result type, so this test is what makes a cast to ConstantIndexOp match.
bool ConstantIndexOp::classof(Operation *op) {
  return ConstantOp::classof(op) && op->getResult(0).getType().isIndex();
}

// `type` must be a scalar integer or index, as intWidth reads its width. The value is treated as
// signed, so -1 in a 128-bit type sets all 128 bits and not just the low 64.
void ConstantIntOp::build(OpBuilder &builder, OperationState &state, Type type,
                          int64_t value) {
  ConstantOp::build(
      builder, state,
      IntegerAttr::get(type, APInt(intWidth(type), uint64_t(value), true)));
}

// The width of `value` has to match `type`; nothing is extended or truncated here.
void ConstantIntOp::build(OpBuilder &builder, OperationState &state, Type type,
                          const APInt &value) {
  ConstantOp::build(builder, state, IntegerAttr::get(type, value));
}

// Builds the integer type from `width` and hands over to the overload that sign-extends the value.
void ConstantIntOp::build(OpBuilder &builder, OperationState &state,
                          int64_t value, unsigned width) {
  build(builder, state, builder.getIntegerType(width), value);
}

int64_t ConstantIntOp::value() {
  return wexo::cast<IntegerAttr>(getValue()).getInt();
}

// Matches scalar integer results only. Index constants belong to ConstantIndexOp, and a vector of
// integers is a plain ConstantOp.
bool ConstantIntOp::classof(Operation *op) {
  return ConstantOp::classof(op) &&
         wexo::isa<IntegerType>(op->getResult(0).getType());
}

// `value` must already be in the semantics of `type`, as no conversion takes place here.
void ConstantFloatOp::build(OpBuilder &builder, OperationState &state,
                            FloatType type, const APFloat &value) {
  ConstantOp::build(builder, state, FloatAttr::get(type, value));
}

APFloat ConstantFloatOp::value() {
  return wexo::cast<FloatAttr>(getValue()).getValue();
}

// Scalar floats only; a dense float constant does not match.
bool ConstantFloatOp::classof(Operation *op) {
  return ConstantOp::classof(op) &&
         wexo::isa<FloatType>(op->getResult(0).getType());
}

//===----------------------------------------------------------------------===//
// Integer binary ops
//===----------------------------------------------------------------------===//

OpFoldResult AddIOp::fold(FoldAdaptor adaptor) {
  // The identities come before the constant folding because they need only one constant operand,
  // and they return the other operand whatever it is.
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isZeroAttr(c.rhsAttr))
    return c.lhs;
  if (isZeroAttr(c.lhsAttr))
    return c.rhs;
  // The sum is taken modulo two to the width: for i8, 200 + 100 gives 300 - 256 = 44.
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        return a + b;
      });
}

OpFoldResult SubIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // Holds for the same SSA value even when it is unknown. With a dynamic shape no zero attribute
  // can be made, and control falls through to the other folds.
  if (c.lhs == c.rhs)
    if (Attribute zero = getZeroOf(c.type))
      return zero;
  if (isZeroAttr(c.rhsAttr))
    return c.lhs;
  // A negative difference wraps: for i8, 5 - 10 is stored as 251, which reads as -5 when signed.
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        return a - b;
      });
}

OpFoldResult MulIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // The zero operand's own attribute is returned, which avoids building a new one and so also
  // works where getZeroOf would give null.
  if (isZeroAttr(c.rhsAttr))
    return c.rhsAttr;
  if (isZeroAttr(c.lhsAttr))
    return c.lhsAttr;
  if (isOneAttr(c.rhsAttr))
    return c.lhs;
  if (isOneAttr(c.lhsAttr))
    return c.rhs;
  // Only the low bits of the product are kept: for i8, 20 * 20 is 400, which becomes 400 - 256 =
  // 144.
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        return a * b;
      });
}

namespace {
/// Signed division `a / b` truncated toward zero; nullopt when undefined
/// (b == 0, or the minimum divided by -1).
std::optional<APInt> checkedSDiv(const APInt &a, const APInt &b) {
  // The second case overflows: for i8, -128 / -1 would be 128, but the largest value is 127. The
  // all-ones pattern is -1 in signed reading.
  if (b.isZero() || (a.isMinSignedValue() && b.isAllOnes()))
    return std::nullopt;
  return a.sdiv(b);
}
} // namespace

// Division by one needs no check on the dividend. Constant pairs go through checkedSDiv, which
// refuses the undefined ones.
OpFoldResult DivSIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isOneAttr(c.rhsAttr))
    return c.lhs;
  return foldIntBinary(adaptor.getOperands(), c.type, &checkedSDiv);
}

OpFoldResult DivUIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isOneAttr(c.rhsAttr))
    return c.lhs;
  // Unsigned division has no overflow case, so the zero divisor is the only one refused.
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        if (b.isZero())
          return std::nullopt;
        return a.udiv(b);
      });
}

OpFoldResult RemSIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // Any remainder by one is zero. If the shape is dynamic there is no zero attribute to return,
  // and the op goes on to the elementwise fold.
  if (isOneAttr(c.rhsAttr))
    if (Attribute zero = getZeroOf(c.type))
      return zero;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        if (b.isZero())
          return std::nullopt;
        // The remainder takes the sign of the dividend, in step with division that truncates
        // toward zero: -7 rem 2 is -1.
        return a.srem(b);
      });
}

OpFoldResult RemUIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // Here too a null zero attribute falls through instead of being returned as a result.
  if (isOneAttr(c.rhsAttr))
    if (Attribute zero = getZeroOf(c.type))
      return zero;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        if (b.isZero())
          return std::nullopt;
        // Both operands are read as unsigned, so for i8 the pattern of -1 counts as 255, and 255
        // rem 10 is 5.
        return a.urem(b);
      });
}

// Rounds the quotient toward positive infinity by correcting a truncated division. 7 / 2 truncates
// to 3 with remainder 1 and equal signs, so it becomes 4. -7 / 2 truncates to -3, which is already
// the ceiling and stays.
OpFoldResult CeilDivSIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isOneAttr(c.rhsAttr))
    return c.lhs;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        // Reusing the checked division keeps the undefined cases in one place; they must be ruled
        // out before the remainder below is taken.
        std::optional<APInt> q = checkedSDiv(a, b);
        if (!q)
          return std::nullopt;
        // Truncation rounded toward zero; round up when the exact quotient
        // is positive and inexact.
        if (!a.srem(b).isZero() && a.isNegative() == b.isNegative())
          *q += 1;
        return q;
      });
}

OpFoldResult CeilDivUIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isOneAttr(c.rhsAttr))
    return c.lhs;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        if (b.isZero())
          return std::nullopt;
        APInt q = a.udiv(b);
        // The truncated unsigned quotient is already the floor, so a nonzero remainder means one
        // more: 7 / 2 gives 3 remainder 1, hence 4, while 8 / 2 stays 4. Adding b - 1 to the
        // dividend first could wrap, which this form avoids.
        if (!a.urem(b).isZero())
          q += 1;
        return q;
      });
}

// Mirror image of CeilDivSIOp, rounding toward negative infinity. -7 / 2 truncates to -3 with a
// remainder and differing signs, so it becomes -4. 7 / 2 stays 3.
OpFoldResult FloorDivSIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isOneAttr(c.rhsAttr))
    return c.lhs;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        // A nullopt here also covers the zero divisor, so the remainder below is never taken with
        // b == 0.
        std::optional<APInt> q = checkedSDiv(a, b);
        if (!q)
          return std::nullopt;
        // Round down when the exact quotient is negative and inexact.
        if (!a.srem(b).isZero() && a.isNegative() != b.isNegative())
          *q -= 1;
        return q;
      });
}

OpFoldResult AndIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // Zero decides the result whatever the other operand is, so its own attribute is returned.
  if (isZeroAttr(c.rhsAttr))
    return c.rhsAttr;
  if (isZeroAttr(c.lhsAttr))
    return c.lhsAttr;
  // All ones is the identity of AND, and AND of a value with itself changes nothing, so both cases
  // give the left operand.
  if (isAllOnesAttr(c.rhsAttr) || c.lhs == c.rhs)
    return c.lhs;
  if (isAllOnesAttr(c.lhsAttr))
    return c.rhs;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        return a & b;
      });
}

OpFoldResult OrIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // The roles are swapped compared with AndIOp: all ones decides the result, and zero leaves the
  // other operand unchanged.
  if (isAllOnesAttr(c.rhsAttr))
    return c.rhsAttr;
  if (isAllOnesAttr(c.lhsAttr))
    return c.lhsAttr;
  if (isZeroAttr(c.rhsAttr) || c.lhs == c.rhs)
    return c.lhs;
  if (isZeroAttr(c.lhsAttr))
    return c.rhs;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        return a | b;
      });
}

OpFoldResult XOrIOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // Each bit cancels against itself. As in SubIOp, a dynamic shape has no zero attribute and falls
  // through.
  if (c.lhs == c.rhs)
    if (Attribute zero = getZeroOf(c.type))
      return zero;
  if (isZeroAttr(c.rhsAttr))
    return c.lhs;
  if (isZeroAttr(c.lhsAttr))
    return c.rhs;
  return foldIntBinary(
      adaptor.getOperands(), c.type,
      [](const APInt &a, const APInt &b) -> std::optional<APInt> {
        return a ^ b;
      });
}

namespace {
/// The folder of a min/max op: equal operands; an operand at the bound that
/// always wins (`absorbing`) or always loses (`neutral`); constants.
OpFoldResult foldMinMax(Operation *op, ArrayRef<Attribute> operands,
                        bool (*absorbing)(Attribute),
                        bool (*neutral)(Attribute), IntFn fn) {
  BinaryFoldContext c(op, operands);
  // The order of the tests does not change the value, since each rule holds on its own. The
  // identities need at most one constant, and `fn` is used only when none of them applies.
  if (c.lhs == c.rhs)
    return c.lhs;
  if (absorbing(c.rhsAttr))
    return c.rhsAttr;
  if (absorbing(c.lhsAttr))
    return c.lhsAttr;
  if (neutral(c.rhsAttr))
    return c.lhs;
  if (neutral(c.lhsAttr))
    return c.rhs;
  return foldIntBinary(operands, c.type, fn);
}
} // namespace

// For i8, 127 absorbs and -128 is neutral: max(x, 127) is 127 and max(x, -128) is x. The two
// predicates must be exchanged for the minimum, as MinSIOp does.
OpFoldResult MaxSIOp::fold(FoldAdaptor adaptor) {
  return foldMinMax(*this, adaptor.getOperands(), &isSignedMaxAttr,
                    &isSignedMinAttr,
                    [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                      return a.sge(b) ? a : b;
                    });
}

// In unsigned order all ones is the largest value and zero the smallest, so for i8 max(x, 255) is
// 255 and max(x, 0) is x.
OpFoldResult MaxUIOp::fold(FoldAdaptor adaptor) {
  return foldMinMax(*this, adaptor.getOperands(), &isAllOnesAttr, &isZeroAttr,
                    [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                      return a.uge(b) ? a : b;
                    });
}

OpFoldResult MinSIOp::fold(FoldAdaptor adaptor) {
  return foldMinMax(*this, adaptor.getOperands(), &isSignedMinAttr,
                    &isSignedMaxAttr,
                    [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                      return a.sle(b) ? a : b;
                    });
}

// The predicates of MaxUIOp in reverse: zero absorbs and all ones is neutral.
OpFoldResult MinUIOp::fold(FoldAdaptor adaptor) {
  return foldMinMax(*this, adaptor.getOperands(), &isZeroAttr, &isAllOnesAttr,
                    [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                      return a.ule(b) ? a : b;
                    });
}

namespace {
/// The folder of a shift: by zero is the identity; amounts of the width or
/// more are poison and stay unfolded.
OpFoldResult foldShift(Operation *op, ArrayRef<Attribute> operands, IntFn fn) {
  // Only the shift amount is tested for an identity. The callers differ in `fn`, which must itself
  // refuse amounts that are too large.
  BinaryFoldContext c(op, operands);
  if (isZeroAttr(c.rhsAttr))
    return c.lhs;
  return foldIntBinary(operands, c.type, fn);
}
} // namespace

OpFoldResult ShLIOp::fold(FoldAdaptor adaptor) {
  return foldShift(*this, adaptor.getOperands(),
                   [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                     // The comparison is unsigned and uses the full amount, so a negative amount
                     // counts as a huge one. It must come before the narrowing to `unsigned`
                     // below, which could otherwise turn a large amount into a small one. For i8,
                     // 7 is the largest amount folded.
                     if (b.uge(uint64_t(a.getBitWidth())))
                       return std::nullopt;
                     return a.shl(unsigned(b.getZExtValue()));
                   });
}

OpFoldResult ShRSIOp::fold(FoldAdaptor adaptor) {
  return foldShift(*this, adaptor.getOperands(),
                   [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                     if (b.uge(uint64_t(a.getBitWidth())))
                       return std::nullopt;
                     // Copies of the sign bit move in from the left, so for i8 -128 shifted by 1
                     // is -64 (0x80 becomes 0xC0).
                     return a.ashr(unsigned(b.getZExtValue()));
                   });
}

OpFoldResult ShRUIOp::fold(FoldAdaptor adaptor) {
  return foldShift(*this, adaptor.getOperands(),
                   [](const APInt &a, const APInt &b) -> std::optional<APInt> {
                     if (b.uge(uint64_t(a.getBitWidth())))
                       return std::nullopt;
                     // Zeros move in from the left, so for i8 0x80 shifted by 1 is 0x40, or 64.
                     return a.lshr(unsigned(b.getZExtValue()));
                   });
}

//===----------------------------------------------------------------------===//
// Float ops
//===----------------------------------------------------------------------===//

namespace {
// Used by the inexact float folds below, so constant arithmetic and conversions round alike. Float
// to integer is the exception and truncates.
constexpr wexo::RoundingMode kRound = wexo::RoundingMode::NearestTiesToEven;

// The zero tests respect the sign, which the identities depend on: adding -0.0 is neutral, but
// adding +0.0 is not.
bool isNegZero(const APFloat &v) { return v.isNegZero(); }
bool isPosZero(const APFloat &v) { return v.isPosZero(); }
bool isOneFloat(const APFloat &v) { return v.isExactlyValue(1.0); }
bool isNegInf(const APFloat &v) { return v.isNegInfinity(); }
bool isPosInf(const APFloat &v) { return v.isPosInfinity(); }
bool isNaNFloat(const APFloat &v) { return v.isNaN(); }
} // namespace

OpFoldResult AddFOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // x + -0.0 == x for every x (+0.0 would turn -0.0 into +0.0).
  if (isFloatWhere(c.rhsAttr, &isNegZero))
    return c.lhs;
  if (isFloatWhere(c.lhsAttr, &isNegZero))
    return c.rhs;
  // `add` works in place, so the lambda changes a copy and leaves the input element alone.
  return foldFloatBinary(
      adaptor.getOperands(), c.type,
      [](const APFloat &a, const APFloat &b) -> std::optional<APFloat> {
        APFloat r = a;
        r.add(b, kRound);
        return r;
      });
}

OpFoldResult SubFOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  // x - +0.0 == x for every x.
  if (isFloatWhere(c.rhsAttr, &isPosZero))
    return c.lhs;
  // There is no shortcut for x - x, which is NaN when x is NaN or infinite. Subtracting -0.0 is no
  // identity either: -0.0 - -0.0 is +0.0.
  return foldFloatBinary(
      adaptor.getOperands(), c.type,
      [](const APFloat &a, const APFloat &b) -> std::optional<APFloat> {
        APFloat r = a;
        r.subtract(b, kRound);
        return r;
      });
}

// One is the only identity used. Multiplying by 0.0 does not always give +0.0: the result is NaN
// for an infinite or NaN operand and -0.0 for a negative finite one.
OpFoldResult MulFOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isFloatWhere(c.rhsAttr, &isOneFloat))
    return c.lhs;
  if (isFloatWhere(c.lhsAttr, &isOneFloat))
    return c.rhs;
  return foldFloatBinary(
      adaptor.getOperands(), c.type,
      [](const APFloat &a, const APFloat &b) -> std::optional<APFloat> {
        APFloat r = a;
        r.multiply(b, kRound);
        return r;
      });
}

// Only a divisor of one is an identity; x / x would be NaN for a zero, infinite or NaN x.
OpFoldResult DivFOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  if (isFloatWhere(c.rhsAttr, &isOneFloat))
    return c.lhs;
  return foldFloatBinary(
      adaptor.getOperands(), c.type,
      [](const APFloat &a, const APFloat &b) -> std::optional<APFloat> {
        APFloat r = a;
        r.divide(b, kRound);
        return r;
      });
}

// There is no identity to try, so both operands must be constant. The remainder takes the sign of
// the dividend: 5.5 rem 2.0 is 1.5, and -5.5 rem 2.0 is -1.5.
OpFoldResult RemFOp::fold(FoldAdaptor adaptor) {
  BinaryFoldContext c(*this, adaptor.getOperands());
  return foldFloatBinary(
      adaptor.getOperands(), c.type,
      [](const APFloat &a, const APFloat &b) -> std::optional<APFloat> {
        APFloat r = a;
        r.mod(b);
        return r;
      });
}

namespace {
/// Folds a float min/max op: x op x is x, an operand that never wins
/// (`isAbsorbed`: -inf for maximumf, NaN for maxnumf, ...) yields the other
/// operand, and two constants combine through `Combine`.
template <APFloat (*Combine)(const APFloat &, const APFloat &)>
OpFoldResult foldFloatMinMax(Operation *op, ArrayRef<Attribute> operands,
                             bool (*isAbsorbed)(const APFloat &)) {
  // `isAbsorbed` has to match `Combine`, because the identity is applied to an operand that may be
  // NaN at run time. A predicate that holds for ordinary numbers but not for NaN would change
  // results.
  BinaryFoldContext c(op, operands);
  if (c.lhs == c.rhs || isFloatWhere(c.rhsAttr, isAbsorbed))
    return c.lhs;
  if (isFloatWhere(c.lhsAttr, isAbsorbed))
    return c.rhs;
  return foldFloatBinary(
      operands, c.type,
      [](const APFloat &x, const APFloat &y) -> std::optional<APFloat> {
        return Combine(x, y);
      });
}
} // namespace

// maximum/minimum propagate NaN, so only the infinity on the losing side is
// absorbed; maxnum/minnum ignore a NaN operand (but -inf is not neutral for
// maxnum: maxnum(NaN, -inf) is -inf).
OpFoldResult MaximumFOp::fold(FoldAdaptor adaptor) {
  return foldFloatMinMax<&wexo::maximum>(*this, adaptor.getOperands(),
                                         &isNegInf);
}

// Positive infinity is the neutral bound for a minimum: min(x, +inf) is x, and a NaN x stays NaN
// as this op requires.
OpFoldResult MinimumFOp::fold(FoldAdaptor adaptor) {
  return foldFloatMinMax<&wexo::minimum>(*this, adaptor.getOperands(),
                                         &isPosInf);
}

OpFoldResult MaxNumFOp::fold(FoldAdaptor adaptor) {
  return foldFloatMinMax<&wexo::maxnum>(*this, adaptor.getOperands(),
                                        &isNaNFloat);
}

OpFoldResult MinNumFOp::fold(FoldAdaptor adaptor) {
  return foldFloatMinMax<&wexo::minnum>(*this, adaptor.getOperands(),
                                        &isNaNFloat);
}

ArrayRef<StringRef> NegFOp::getAttributeNames() {
  static const StringRef names[] = {"fastmath"};
  return names;
}

// Negation keeps its type, so this overload takes the result type from the operand.
void NegFOp::build(OpBuilder &, OperationState &state, Value operand,
                   ArrayRef<NamedAttribute> attrs) {
  state.addOperands(operand);
  state.addTypes(operand.getType());
  state.addAttributes(attrs);
}

// General overload with an explicit result type; its consistency is left to the verifiers.
void NegFOp::build(OpBuilder &, OperationState &state, Type resultType,
                   ValueRange operands, ArrayRef<NamedAttribute> attrs) {
  state.addOperands(operands);
  state.addTypes(resultType);
  state.addAttributes(attrs);
}

LogicalResult NegFOp::verify() {
  if (failed(arith::detail::verifyElementTypes(*this, &isFloatLike,
                                               "floating-point-like")))
    return failure();
  return arith::detail::verifyFastmathAttr(*this);
}

OpFoldResult NegFOp::fold(FoldAdaptor adaptor) {
  // Two negations cancel exactly, as each only flips the sign, so the value under the inner op is
  // returned even when it is not constant.
  if (auto inner = getOperand().getDefiningOp<NegFOp>())
    return inner.getOperand();
  return constFoldElementwise<APFloat, APFloat>(
      adaptor.getOperands(), getType(),
      [](ArrayRef<APFloat> a) -> std::optional<APFloat> {
        return wexo::neg(a[0]);
      });
}

// An absent attribute means no flags, in line with the verifier, which treats it as optional.
FastMathFlags NegFOp::getFastmath() {
  if (auto attr = getOperation()->getAttrOfType<FastMathFlagsAttr>("fastmath"))
    return attr.getValue();
  return FastMathFlags::none;
}

//===----------------------------------------------------------------------===//
// Comparisons
//===----------------------------------------------------------------------===//

namespace {
/// Verifies a comparison: operands of `pred`'s kind, an i1 result of the
/// operands' shape, and a predicate attribute of class `AttrT`.
template <typename AttrT>
LogicalResult verifyCompare(Operation *op, bool (*pred)(Type), StringRef what) {
  // A missing predicate and one of the wrong class both come back null, so they share one error.
  auto attr = op->getAttrOfType<AttrT>("predicate");
  if (!attr)
    return op->emitOpError("requires a '")
           << AttrT::getMnemonic() << "' attribute named 'predicate'";
  for (unsigned i = 0; i < 2; ++i) {
    Type type = op->getOperand(i).getType();
    Type element = type;
    // Same unwrapping rule as verifyElementTypes. Other shaped types leave a null element type,
    // which the test below turns into an error before `pred` sees it.
    if (wexo::isa<VectorType, TensorType>(type))
      element = wexo::cast<ShapedType>(type).getElementType();
    else if (wexo::isa<ShapedType>(type))
      element = Type();
    if (!element || !pred(element))
      return op->emitOpError()
             << "operand #" << i << " must be " << what << ", but got " << type;
  }
  // The expected type is computed with the helper that the builders use, so changing one side
  // without the other would make freshly built comparisons fail.
  Type expected = getI1SameShape(op->getOperand(0).getType());
  if (op->getResult(0).getType() != expected)
    return op->emitOpError() << "result type must be " << expected
                             << ", but got " << op->getResult(0).getType();
  return success();
}
} // namespace

ArrayRef<StringRef> CmpIOp::getAttributeNames() {
  static const StringRef names[] = {"predicate"};
  return names;
}

// The result type follows from the left operand: comparing two vector<4xi32> values yields
// vector<4xi1>.
void CmpIOp::build(OpBuilder &builder, OperationState &state,
                   CmpIPredicate predicate, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  state.addTypes(getI1SameShape(lhs.getType()));
  state.addAttribute("predicate",
                     CmpIPredicateAttr::get(builder.getContext(), predicate));
}

void CmpIOp::build(OpBuilder &, OperationState &state, Type resultType,
                   ValueRange operands, ArrayRef<NamedAttribute> attrs) {
  state.addOperands(operands);
  state.addTypes(resultType);
  state.addAttributes(attrs);
}

LogicalResult CmpIOp::verify() {
  return verifyCompare<CmpIPredicateAttr>(*this, &isIntegerLike,
                                          "signless-integer-like");
}

// Dereferences the attribute without a test, so the op must already carry a valid predicate, as
// verify demands.
CmpIPredicate CmpIOp::getPredicate() {
  return getOperation()
      ->getAttrOfType<CmpIPredicateAttr>("predicate")
      .getValue();
}

OpFoldResult CmpIOp::fold(FoldAdaptor adaptor) {
  CmpIPredicate pred = getPredicate();
  Type type = getType();
  if (getLhs() == getRhs()) {
    // Comparing a value with itself needs only the predicate: those that include equality are
    // true, and the rest (ne and the strict orders) are false.
    bool reflexive = pred == CmpIPredicate::eq || pred == CmpIPredicate::sle ||
                     pred == CmpIPredicate::sge || pred == CmpIPredicate::ule ||
                     pred == CmpIPredicate::uge;
    // Null for a dynamic shape, in which case the elementwise fold is still tried.
    if (Attribute result = getBoolOf(type, reflexive))
      return result;
  }
  // The operand elements are integers of the operand's width, but each result is a single bit,
  // which is why a new APInt of width 1 is made.
  return constFoldElementwise<APInt, APInt>(
      adaptor.getOperands(), type,
      [pred](ArrayRef<APInt> a) -> std::optional<APInt> {
        return APInt(1, applyCmpPredicate(pred, a[0], a[1]) ? 1 : 0);
      });
}

ArrayRef<StringRef> CmpFOp::getAttributeNames() {
  static const StringRef names[] = {"fastmath", "predicate"};
  return names;
}

void CmpFOp::build(OpBuilder &builder, OperationState &state,
                   CmpFPredicate predicate, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  state.addTypes(getI1SameShape(lhs.getType()));
  state.addAttribute("predicate",
                     CmpFPredicateAttr::get(builder.getContext(), predicate));
}

void CmpFOp::build(OpBuilder &, OperationState &state, Type resultType,
                   ValueRange operands, ArrayRef<NamedAttribute> attrs) {
  state.addOperands(operands);
  state.addTypes(resultType);
  state.addAttributes(attrs);
}

// The comparison rules are checked before the optional fastmath attribute, so a wrong type or
// predicate is reported first.
LogicalResult CmpFOp::verify() {
  if (failed(verifyCompare<CmpFPredicateAttr>(*this, &isFloatLike,
                                              "floating-point-like")))
    return failure();
  return arith::detail::verifyFastmathAttr(*this);
}

CmpFPredicate CmpFOp::getPredicate() {
  return getOperation()
      ->getAttrOfType<CmpFPredicateAttr>("predicate")
      .getValue();
}

OpFoldResult CmpFOp::fold(FoldAdaptor adaptor) {
  CmpFPredicate pred = getPredicate();
  // These two predicates ignore their operands, so they fold without constants, NaN included.
  if (pred == CmpFPredicate::AlwaysFalse || pred == CmpFPredicate::AlwaysTrue)
    if (Attribute result =
            getBoolOf(getType(), pred == CmpFPredicate::AlwaysTrue))
      return result;
  // Unlike CmpIOp, there is no rule for equal operands: x may be NaN, and an ordered equality of
  // NaN with itself is false.
  return constFoldElementwise<APFloat, APInt>(
      adaptor.getOperands(), getType(),
      [pred](ArrayRef<APFloat> a) -> std::optional<APInt> {
        return APInt(1, applyCmpPredicate(pred, a[0], a[1]) ? 1 : 0);
      });
}

//===----------------------------------------------------------------------===//
// SelectOp
//===----------------------------------------------------------------------===//

void SelectOp::build(OpBuilder &, OperationState &state, Value condition,
                     Value trueValue, Value falseValue) {
  state.addOperands({condition, trueValue, falseValue});
  // The result type is taken from the true value; verify then requires the false value to have the
  // same type.
  state.addTypes(trueValue.getType());
}

void SelectOp::build(OpBuilder &, OperationState &state, Type resultType,
                     ValueRange operands, ArrayRef<NamedAttribute> attrs) {
  state.addOperands(operands);
  state.addTypes(resultType);
  state.addAttributes(attrs);
}

// Accepts two forms of condition. A scalar i1 chooses one of the two values as a whole, even when
// they are vectors or tensors, while a shaped i1 chooses element by element and must match the
// result's shape.
LogicalResult SelectOp::verify() {
  Type type = getType();
  if (getTrueValue().getType() != type || getFalseValue().getType() != type)
    return emitOpError("requires both choices to have the result type");
  // Other shaped types are refused here whichever form the condition takes.
  if (wexo::isa<ShapedType>(type) && !wexo::isa<VectorType, TensorType>(type))
    return emitOpError() << "result must be a scalar, vector or tensor, but "
                         << "got " << type;
  Type condType = getCondition().getType();
  if (condType.isInteger(1))
    return success();
  if (wexo::isa<ShapedType>(condType) && condType == getI1SameShape(type))
    return success();
  return emitOpError() << "condition must be i1 or an i1 vector or tensor of "
                       << "the result's shape, but got " << condType;
}

OpFoldResult SelectOp::fold(FoldAdaptor adaptor) {
  Value t = getTrueValue(), f = getFalseValue();
  // With equal choices the condition does not matter, so it need not be constant.
  if (t == f)
    return t;
  Attribute condAttr = adaptor.getOperand(0);
  // A splat condition makes the same choice for each element, so one whole operand can be
  // returned. A dense condition with mixed bits yields nullopt here and moves on to the next rule.
  if (std::optional<APInt> cond = getIntOrSplat(condAttr))
    return cond->isZero() ? f : t;
  // select(c, true, false) == c and select(c, false, true) == !c; only the
  // first is a fold.
  if (getCondition().getType() == getType() &&
      isOneAttr(adaptor.getOperand(1)) && isZeroAttr(adaptor.getOperand(2)))
    return getCondition();
  // An empty result means that nothing was folded.
  return {};
}

//===----------------------------------------------------------------------===//
// Casts
//===----------------------------------------------------------------------===//

namespace {
/// The element types of a one-to-one cast between matching containers
/// (scalars, vectors or tensors), or nulls.
std::pair<Type, Type> castElementTypes(TypeRange inputs, TypeRange outputs) {
  // The null pair makes the callers' isInt and isFloat tests fail, so a malformed cast is rejected
  // without separate error handling.
  if (inputs.size() != 1 || outputs.size() != 1)
    return {};
  Type in = inputs.front(), out = outputs.front();
  // Vectors and tensors are also shaped types, so they must be tested before the general
  // ShapedType case. The number describes only the kind of container, not its dimensions.
  auto kind = [](Type t) {
    if (wexo::isa<VectorType>(t))
      return 1;
    if (wexo::isa<TensorType>(t))
      return 2;
    if (wexo::isa<ShapedType>(t))
      return 3;
    return 0;
  };
  // Kind 3 is rejected even when both sides have it, so casts work on scalars, vectors and tensors
  // only.
  if (kind(in) != kind(out) || kind(in) == 3)
    return {};
  return {getElementTypeOrSelf(in), getElementTypeOrSelf(out)};
}

// Stricter than isIntegerLike: index is not accepted, and a null type gives false. Index values
// are converted by the index casts further down.
bool isInt(Type t) { return t && wexo::isa<IntegerType>(t); }
bool isFloat(Type t) { return t && wexo::isa<FloatType>(t); }
unsigned floatWidth(Type t) { return wexo::cast<FloatType>(t).getWidth(); }
const wexo::fltSemantics &semanticsOf(Type t) {
  return wexo::cast<FloatType>(getElementTypeOrSelf(t)).getFloatSemantics();
}

/// Folds a cast of integer elements through `fn(value, resultWidth)`.
template <typename Fn>
Attribute foldIntCast(Operation *op, Attribute operand, Fn fn) {
  // The target width comes from the result's element type, so one helper serves widening,
  // narrowing and index casts, with `fn` deciding how bits are added or dropped.
  Type resultType = resultTypeOf(op);
  unsigned width = intWidth(getElementTypeOrSelf(resultType));
  return constFoldElementwise<APInt, APInt>(
      ArrayRef<Attribute>(operand), resultType,
      [&](ArrayRef<APInt> a) -> std::optional<APInt> {
        return fn(a[0], width);
      });
}
} // namespace

// The result must be strictly wider. A cast to the same width is rejected, as is a cast that
// involves index.
bool ExtSIOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isInt(in) && isInt(out) && intWidth(out) > intWidth(in);
}

OpFoldResult ExtSIOp::fold(FoldAdaptor adaptor) {
  // extsi(extsi(x)) extends x at once.
  if (auto inner = getIn().getDefiningOp<ExtSIOp>()) {
    // The op is changed in place to read the inner source, and returning its own result reports
    // that change. For i8 to i16 to i32 it becomes i8 to i32, which is still a widening cast.
    getOperation()->setOperand(0, inner.getIn());
    return getOut();
  }
  // The sign bit fills the new bits: i8 0x80 becomes i16 0xFF80, still -128.
  return foldIntCast(*this, adaptor.getOperand(0),
                     [](const APInt &v, unsigned w) { return v.sext(w); });
}

bool ExtUIOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isInt(in) && isInt(out) && intWidth(out) > intWidth(in);
}

OpFoldResult ExtUIOp::fold(FoldAdaptor adaptor) {
  // Two zero extensions merge in the same way. An inner ExtSIOp is not matched, because its copied
  // sign bits would be lost if the source were zero-extended directly.
  if (auto inner = getIn().getDefiningOp<ExtUIOp>()) {
    getOperation()->setOperand(0, inner.getIn());
    return getOut();
  }
  // New bits are zero: i8 0x80 becomes i16 0x0080, or 128.
  return foldIntCast(*this, adaptor.getOperand(0),
                     [](const APInt &v, unsigned w) { return v.zext(w); });
}

bool TruncIOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isInt(in) && isInt(out) && intWidth(out) < intWidth(in);
}

OpFoldResult TruncIOp::fold(FoldAdaptor adaptor) {
  // trunci(ext(x)) == x when x already has the result type.
  Operation *def = getIn().getDefiningOp();
  // Both extensions keep the source in the low bits, so their difference does not matter here. i8
  // to i32 to i8 gives back the source, but i8 to i32 to i16 does not match, since the types
  // differ.
  if (def && wexo::isa<ExtSIOp, ExtUIOp>(def) &&
      def->getOperand(0).getType() == getType())
    return def->getOperand(0);
  // Only the low bits remain: i16 0x1234 truncated to i8 is 0x34.
  return foldIntCast(*this, adaptor.getOperand(0),
                     [](const APInt &v, unsigned w) { return v.trunc(w); });
}

// The comparison is by bit width and strict, so two float formats of the same width are neither an
// extension nor a truncation.
bool ExtFOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isFloat(in) && isFloat(out) && floatWidth(out) > floatWidth(in);
}

namespace {
/// Converts float elements to the result's semantics, rounding to nearest.
Attribute foldFloatConvert(Operation *op, Attribute operand) {
  // The direction of the conversion lies only in the result type, so the widening and narrowing
  // casts share this code.
  Type resultType = resultTypeOf(op);
  const wexo::fltSemantics &sem = semanticsOf(resultType);
  return constFoldElementwise<APFloat, APFloat>(
      ArrayRef<Attribute>(operand), resultType,
      [&](ArrayRef<APFloat> a) -> std::optional<APFloat> {
        APFloat v = a[0];
        // Required by `convert` but not consulted: a value that cannot be represented exactly
        // still folds, rounded by kRound.
        bool losesInfo = false;
        v.convert(sem, kRound, &losesInfo);
        return v;
      });
}
} // namespace

OpFoldResult ExtFOp::fold(FoldAdaptor adaptor) {
  return foldFloatConvert(*this, adaptor.getOperand(0));
}

bool TruncFOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isFloat(in) && isFloat(out) && floatWidth(out) < floatWidth(in);
}

// Inexact constants fold too: the f64 nearest to 0.1 becomes the f32 nearest to that f64.
OpFoldResult TruncFOp::fold(FoldAdaptor adaptor) {
  return foldFloatConvert(*this, adaptor.getOperand(0));
}

namespace {
// `isSigned` decides how the bits are read: i8 0xFF becomes -1.0 when signed and 255.0 when
// unsigned.
Attribute foldIntToFloat(Operation *op, Attribute operand, bool isSigned) {
  Type resultType = resultTypeOf(op);
  const wexo::fltSemantics &sem = semanticsOf(resultType);
  return constFoldElementwise<APInt, APFloat>(
      ArrayRef<Attribute>(operand), resultType,
      [&](ArrayRef<APInt> a) -> std::optional<APFloat> {
        APFloat v(sem);
        // Large integers may not fit the significand and are rounded: 16777217 lies halfway
        // between two f32 values and becomes 16777216, the one with the even significand.
        v.convertFromAPInt(a[0], isSigned, kRound);
        return v;
      });
}

// Converts with truncation toward zero, so 3.9 becomes 3 and -3.9 becomes -3 in a signed type.
Attribute foldFloatToInt(Operation *op, Attribute operand, bool isSigned) {
  Type resultType = resultTypeOf(op);
  unsigned width = intWidth(getElementTypeOrSelf(resultType));
  return constFoldElementwise<APFloat, APInt>(
      ArrayRef<Attribute>(operand), resultType,
      [&](ArrayRef<APFloat> a) -> std::optional<APInt> {
        APInt v(width, 0);
        bool isExact = false;
        // A fractional value is inexact but still valid, so `isExact` is not consulted and only
        // the status decides.
        APFloat::opStatus status = a[0].convertToInteger(
            v, width, isSigned, wexo::RoundingMode::TowardZero, &isExact);
        // Set for NaN, infinities and values outside the target range. For signed i8, 127.9
        // truncates to 127 and folds, while 128.0 is refused.
        if (status & APFloat::opInvalidOp)
          return std::nullopt;
        return v;
      });
}
} // namespace

bool SIToFPOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isInt(in) && isFloat(out);
}

OpFoldResult SIToFPOp::fold(FoldAdaptor adaptor) {
  return foldIntToFloat(*this, adaptor.getOperand(0), /*isSigned=*/true);
}

bool UIToFPOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isInt(in) && isFloat(out);
}

OpFoldResult UIToFPOp::fold(FoldAdaptor adaptor) {
  return foldIntToFloat(*this, adaptor.getOperand(0), /*isSigned=*/false);
}

// No widths are compared, because a conversion between float and integer is meaningful for any
// pair of them.
bool FPToSIOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isFloat(in) && isInt(out);
}

OpFoldResult FPToSIOp::fold(FoldAdaptor adaptor) {
  return foldFloatToInt(*this, adaptor.getOperand(0), /*isSigned=*/true);
}

bool FPToUIOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  return isFloat(in) && isInt(out);
}

OpFoldResult FPToUIOp::fold(FoldAdaptor adaptor) {
  return foldFloatToInt(*this, adaptor.getOperand(0), /*isSigned=*/false);
}

namespace {
bool indexCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  // The null test has to come first, since isIndex below is called on the types directly.
  if (!in || !out)
    return false;
  // Exactly one side is index and the other an integer, so index to index and integer to integer
  // are both refused.
  return (in.isIndex() && isInt(out)) || (isInt(in) && out.isIndex());
}

/// index_cast(index_cast(x)) == x when the inner cast widened (so the
/// outer one only drops the bits the inner one added).
template <typename CastT> Value foldIndexCastPair(CastT op) {
  // Matches only an inner cast of the same op class, so signed and unsigned index casts are not
  // mixed.
  auto inner = op.getIn().template getDefiningOp<CastT>();
  if (!inner)
    return Value();
  Value source = inner.getIn();
  // The value can be returned only if it already has the result type.
  if (source.getType() != op.getType())
    return Value();
  unsigned sourceWidth = intWidth(getElementTypeOrSelf(source.getType()));
  unsigned midWidth = intWidth(getElementTypeOrSelf(inner.getType()));
  // With index at 64 bits, i32 to index to i32 passes (64 >= 32) and returns the source. Index to
  // i32 to index does not (32 < 64), because the inner cast dropped the upper 32 bits.
  return midWidth >= sourceWidth ? source : Value();
}
} // namespace

bool IndexCastOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  return indexCastCompatible(inputs, outputs);
}

OpFoldResult IndexCastOp::fold(FoldAdaptor adaptor) {
  if (Value source = foldIndexCastPair(*this))
    return source;
  // Whether this extends or truncates depends on the two widths. From i32 to index the sign is
  // kept, so -1 stays -1.
  return foldIntCast(
      *this, adaptor.getOperand(0),
      [](const APInt &v, unsigned w) { return v.sextOrTrunc(w); });
}

bool IndexCastUIOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  return indexCastCompatible(inputs, outputs);
}

OpFoldResult IndexCastUIOp::fold(FoldAdaptor adaptor) {
  if (Value source = foldIndexCastPair(*this))
    return source;
  // Differs from IndexCastOp only when widening: the i32 pattern 0xFFFFFFFF becomes 4294967295
  // instead of -1.
  return foldIntCast(
      *this, adaptor.getOperand(0),
      [](const APInt &v, unsigned w) { return v.zextOrTrunc(w); });
}

// Accepts any mix of integer and float elements of equal bit width, such as f32 and i32. Index is
// refused, since isInt does not match it.
bool BitcastOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  auto [in, out] = castElementTypes(inputs, outputs);
  if (!(isInt(in) || isFloat(in)) || !(isInt(out) || isFloat(out)))
    return false;
  return in.getIntOrFloatBitWidth() == out.getIntOrFloatBitWidth();
}

OpFoldResult BitcastOp::fold(FoldAdaptor adaptor) {
  // A cast to the same type changes nothing, so the operand is returned whether or not it is
  // constant.
  if (getIn().getType() == getType())
    return getIn();
  // A round trip such as f32 to i32 to f32 returns the first value, since neither cast changes a
  // bit.
  if (auto inner = getIn().getDefiningOp<BitcastOp>())
    if (inner.getIn().getType() == getType())
      return inner.getIn();
  Attribute operand = adaptor.getOperand(0);
  // The remaining folds need the operand's constant.
  if (!operand)
    return {};
  Type resultType = getType();
  Type outElement = getElementTypeOrSelf(resultType);
  // Source and result can each be integer or float, and each of the four pairs needs its own
  // element types for constFoldElementwise. The branches below differ only in how they read and
  // write the same bits.
  bool fromFloat = isFloat(getElementTypeOrSelf(getIn().getType()));
  auto toResult = [&](const APInt &bits) -> std::optional<APInt> {
    return bits;
  };
  if (isFloat(outElement)) {
    const wexo::fltSemantics &sem = semanticsOf(resultType);
    if (fromFloat)
      return constFoldElementwise<APFloat, APFloat>(
          ArrayRef<Attribute>(operand), resultType,
          [&](ArrayRef<APFloat> a) -> std::optional<APFloat> {
            // Goes through the raw bits on purpose. Unlike foldFloatConvert it keeps the pattern
            // and not the numeric value.
            return APFloat(sem, a[0].bitcastToAPInt());
          });
    return constFoldElementwise<APInt, APFloat>(
        ArrayRef<Attribute>(operand), resultType,
        [&](ArrayRef<APInt> a) -> std::optional<APFloat> {
          // Reads the integer as a bit pattern: 1065353216 (0x3F800000) becomes 1.0 in f32,
          // whereas SIToFPOp would give 1065353216.0.
          return APFloat(sem, a[0]);
        });
  }
  // The opposite direction, where an f32 1.0 yields the integer 0x3F800000.
  if (fromFloat)
    return constFoldElementwise<APFloat, APInt>(
        ArrayRef<Attribute>(operand), resultType,
        [&](ArrayRef<APFloat> a) { return toResult(a[0].bitcastToAPInt()); });
  return constFoldElementwise<APInt, APInt>(
      ArrayRef<Attribute>(operand), resultType,
      [&](ArrayRef<APInt> a) { return toResult(a[0]); });
}
