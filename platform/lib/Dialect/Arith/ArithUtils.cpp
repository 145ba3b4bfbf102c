//===- ArithUtils.cpp - Constants, OpFoldResults and arith helpers -------===//
//
// Reading and materializing constants, neutral elements of combiners, the
// int-or-float builder and scalar conversions.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/Utils.h>
#include <norv/IR/Matchers.h>

using namespace norv;
using wexo::APFloat;
using wexo::APInt;

//===----------------------------------------------------------------------===//
// Integer constants of OpFoldResults
//===----------------------------------------------------------------------===//

std::optional<int64_t> norv::getConstantIntValue(OpFoldResult ofr) {
  // Exactly one of the two branches below fills this in. Every path that leaves it unset returns
  // nullopt first.
  APInt value;
  if (Attribute attr = ofr.dyn_cast<Attribute>()) {
    if (!norv::detail::getIntOrSplatInt(attr, value))
      return std::nullopt;
  } else if (Value v = ofr.dyn_cast<Value>()) {
    if (!matchPattern(v, m_ConstantInt(&value)))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  // getSExtValue needs a value that fits in 64 signed bits. Narrower widths always fit; wider ones
  // pass only if the number itself is small, so an i128 constant 5 is read as 5 while 2^70 gives
  // nullopt.
  if (value.getBitWidth() > 64 && !value.isSignedIntN(64))
    return std::nullopt;
  // The bits are read as signed whatever the type: an i8 constant 255 comes back as -1, and an i1
  // true is -1 too, so isOneInteger does not hold for it.
  return value.getSExtValue();
}

// All or nothing: the first entry that is not a constant discards the values gathered so far. An
// empty list gives an empty vector, not nullopt.
std::optional<SmallVector<int64_t>>
norv::getConstantIntValues(ArrayRef<OpFoldResult> ofrs) {
  SmallVector<int64_t> values;
  for (OpFoldResult ofr : ofrs) {
    std::optional<int64_t> value = getConstantIntValue(ofr);
    if (!value)
      return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

// False covers both a different constant and a value that is not known, so a caller must not take
// it as proof of inequality.
bool norv::isConstantIntValue(OpFoldResult ofr, int64_t value) {
  std::optional<int64_t> constant = getConstantIntValue(ofr);
  return constant && *constant == value;
}

// Holds for an empty list, since no entry contradicts it.
bool norv::areAllConstantIntValue(ArrayRef<OpFoldResult> ofrs, int64_t value) {
  for (OpFoldResult ofr : ofrs)
    if (!isConstantIntValue(ofr, value))
      return false;
  return true;
}

bool norv::isZeroInteger(OpFoldResult ofr) {
  return isConstantIntValue(ofr, 0);
}

bool norv::isOneInteger(OpFoldResult ofr) { return isConstantIntValue(ofr, 1); }

bool norv::isZeroIntegerOrFloat(OpFoldResult ofr) {
  // Integers are settled first; only what is not an integer zero goes on to the float test.
  if (isZeroInteger(ofr))
    return true;
  Attribute attr = ofr.dyn_cast<Attribute>();
  // An SSA value has no attribute of its own, so the constant behind it is fetched into attr. If
  // it is not a constant, attr stays null and the result is false.
  if (!attr)
    if (Value v = ofr.dyn_cast<Value>())
      matchPattern(v, m_Constant(&attr));
  // APFloat cannot be built without semantics, so single precision only serves to give the output
  // argument a valid start. isZero accepts both +0.0 and -0.0.
  APFloat value(APFloat::IEEEsingle());
  return attr && norv::detail::getFloatOrSplatFloat(attr, value) &&
         value.isZero();
}

bool norv::isEqualConstantIntOrValue(OpFoldResult a, OpFoldResult b) {
  std::optional<int64_t> ca = getConstantIntValue(a);
  std::optional<int64_t> cb = getConstantIntValue(b);
  // Two known integers are compared by number alone, so an attribute 4 equals a value defined by a
  // constant 4, and the integer types are not compared.
  if (ca && cb)
    return *ca == *cb;
  // Otherwise only the same SSA value counts as equal. The null test matters: two attributes that
  // are not integer constants would both give a null Value here and compare equal without it.
  Value va = a.dyn_cast<Value>(), vb = b.dyn_cast<Value>();
  return va && va == vb;
}

bool norv::isEqualConstantIntOrValueArray(ArrayRef<OpFoldResult> a,
                                          ArrayRef<OpFoldResult> b) {
  // Must come first, as the loop indexes b with the bounds of a.
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!isEqualConstantIntOrValue(a[i], b[i]))
      return false;
  return true;
}

//===----------------------------------------------------------------------===//
// Converting between values, attributes and OpFoldResults
//===----------------------------------------------------------------------===//

OpFoldResult norv::getAsOpFoldResult(Value value) {
  Attribute attr;
  // A null value skips the match and is returned wrapped as it is. Any constant is folded to its
  // attribute, not only integers.
  if (value && matchPattern(value, m_Constant(&attr)))
    return attr;
  return value;
}

SmallVector<OpFoldResult> norv::getAsOpFoldResult(ValueRange values) {
  SmallVector<OpFoldResult> result;
  for (Value value : values)
    result.push_back(getAsOpFoldResult(value));
  return result;
}

SmallVector<OpFoldResult> norv::getAsOpFoldResult(ArrayAttr arrayAttr) {
  SmallVector<OpFoldResult> result;
  for (Attribute attr : arrayAttr)
    result.push_back(attr);
  return result;
}

OpFoldResult norv::getAsIndexOpFoldResult(NorvContext *ctx, int64_t value) {
  return Builder(ctx).getIndexAttr(value);
}

SmallVector<OpFoldResult>
norv::getAsIndexOpFoldResult(NorvContext *ctx, ArrayRef<int64_t> values) {
  SmallVector<OpFoldResult> result;
  for (int64_t value : values)
    result.push_back(getAsIndexOpFoldResult(ctx, value));
  return result;
}

// Reuses an existing value unchanged, whatever its type, and creates an op only for an attribute.
// That attribute must be an IntegerAttr; the new constant is of index type even if the attribute
// was, say, an i32 7.
Value norv::getValueOrCreateConstantIndexOp(OpBuilder &b, Location loc,
                                            OpFoldResult ofr) {
  if (Value value = ofr.dyn_cast<Value>())
    return value;
  auto attr = wexo::cast<IntegerAttr>(ofr.get<Attribute>());
  return b.create<arith::ConstantIndexOp>(loc, attr.getValue().getSExtValue());
}

SmallVector<Value>
norv::getValueOrCreateConstantIndexOp(OpBuilder &b, Location loc,
                                      ArrayRef<OpFoldResult> ofrs) {
  SmallVector<Value> values;
  for (OpFoldResult ofr : ofrs)
    values.push_back(getValueOrCreateConstantIndexOp(b, loc, ofr));
  return values;
}

// Splits mixed entries into a static list of full length and a shorter list of the dynamic values
// in order: [4, %n, 8] becomes {4, kDynamic, 8} and {%n}. getMixedValues puts them together again.
std::pair<SmallVector<int64_t>, SmallVector<Value>>
norv::decomposeMixedValues(ArrayRef<OpFoldResult> mixedValues) {
  SmallVector<int64_t> staticValues;
  SmallVector<Value> dynamicValues;
  for (OpFoldResult ofr : mixedValues) {
    // The split goes by the form of the entry. A Value defined by a constant op still lands in the
    // dynamic list; call getAsOpFoldResult first to have it folded.
    if (Attribute attr = ofr.dyn_cast<Attribute>()) {
      staticValues.push_back(wexo::cast<IntegerAttr>(attr).getInt());
    } else {
      staticValues.push_back(ShapedType::kDynamic);
      dynamicValues.push_back(ofr.get<Value>());
    }
  }
  return {staticValues, dynamicValues};
}

SmallVector<OpFoldResult> norv::getMixedValues(ArrayRef<int64_t> staticValues,
                                               ValueRange dynamicValues,
                                               Builder &b) {
  SmallVector<OpFoldResult> result;
  // Index of the next unused dynamic value. It advances only at a kDynamic marker, so
  // dynamicValues must hold at least one value per marker, in the same order.
  size_t next = 0;
  for (int64_t value : staticValues) {
    if (ShapedType::isDynamic(value))
      result.push_back(dynamicValues[next++]);
    else
      result.push_back(b.getIndexAttr(value));
  }
  return result;
}

std::pair<int64_t, OpFoldResult>
norv::getSimplifiedOfrAndStaticSizePair(OpFoldResult ofr, Builder &b) {
  // A constant is returned in both forms, and a Value that was constant is replaced by an index
  // attribute. For the rest, kDynamic in the first member tells the caller to use the second.
  if (std::optional<int64_t> value = getConstantIntValue(ofr))
    return {*value, b.getIndexAttr(*value)};
  return {ShapedType::kDynamic, ofr};
}

//===----------------------------------------------------------------------===//
// Scalar conversion
//===----------------------------------------------------------------------===//

namespace {
/// Creates the op `name` generically (for dialects this library does not
/// link, such as complex).
Value createByName(OpBuilder &b, Location loc, StringRef name, Type type,
                   ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
  // The result type is stated by the caller rather than inferred, and the op must have a result,
  // since result 0 is returned.
  OperationState state(loc, name);
  state.addOperands(operands);
  state.addTypes(type);
  state.addAttributes(attrs);
  return b.create(state)->getResult(0);
}

// Converts by trying pairs of type kinds in turn, calling itself for the parts of complex numbers
// and for conversions that need a step through i64. isUnsigned is passed down each time, so all
// steps agree on how the bits are read. A null Value means there is no conversion.
Value convertScalar(OpBuilder &b, Location loc, Value operand, Type toType,
                    bool isUnsigned) {
  Type fromType = operand.getType();
  // Equal types end the recursion without creating an op.
  if (fromType == toType)
    return operand;
  if (auto complexTo = wexo::dyn_cast<ComplexType>(toType)) {
    Type elem = complexTo.getElementType();
    Value re, im;
    // Complex to complex converts the two parts on their own, for example f32 parts to f64 parts.
    // Any other source becomes the real part, with a zero imaginary part.
    if (auto complexFrom = wexo::dyn_cast<ComplexType>(fromType)) {
      Type fromElem = complexFrom.getElementType();
      re = convertScalar(b, loc,
                         createByName(b, loc, "complex.re", fromElem, operand),
                         elem, isUnsigned);
      im = convertScalar(b, loc,
                         createByName(b, loc, "complex.im", fromElem, operand),
                         elem, isUnsigned);
    } else {
      re = convertScalar(b, loc, operand, elem, isUnsigned);
      im = arith::getZeroConstant(b, loc, elem);
    }
    // Testing re is enough: im is either a zero constant or converted between the same two types
    // as re, so it fails only when re does.
    if (!re)
      return Value();
    return createByName(b, loc, "complex.create", toType, {re, im});
  }
  bool fromInt = wexo::isa<IntegerType>(fromType);
  bool toInt = wexo::isa<IntegerType>(toType);
  bool fromFloat = wexo::isa<FloatType>(fromType);
  bool toFloat = wexo::isa<FloatType>(toType);
  // The width of index is not known from its type, so the width comparison used for integers below
  // cannot choose between truncation and extension; the index casts cover both.
  if ((fromType.isIndex() && toInt) || (fromInt && toType.isIndex())) {
    if (isUnsigned)
      return b.create<arith::IndexCastUIOp>(loc, toType, operand);
    return b.create<arith::IndexCastOp>(loc, toType, operand);
  }
  // Goes through i64: index to f32 becomes an index cast to i64 followed by an integer to float
  // conversion. Neither step involves index and float together, so the recursion stops after one
  // level.
  if (fromType.isIndex() && toFloat) {
    Value asInt = convertScalar(b, loc, operand, b.getI64Type(), isUnsigned);
    return convertScalar(b, loc, asInt, toType, isUnsigned);
  }
  // The mirror of the case above: float to i64, then i64 to index.
  if (fromFloat && toType.isIndex()) {
    Value asInt = convertScalar(b, loc, operand, b.getI64Type(), isUnsigned);
    return convertScalar(b, loc, asInt, toType, isUnsigned);
  }
  if (fromInt && toInt) {
    unsigned fromWidth = wexo::cast<IntegerType>(fromType).getWidth();
    unsigned toWidth = wexo::cast<IntegerType>(toType).getWidth();
    // Truncation keeps the low bits, so signedness plays no part: an i32 300 becomes the i8 44
    // either way.
    if (toWidth < fromWidth)
      return b.create<arith::TruncIOp>(loc, toType, operand);
    // Here the sign matters: the i8 bits 0xFF widen to the i32 255 when unsigned and to -1 when
    // signed.
    if (isUnsigned)
      return b.create<arith::ExtUIOp>(loc, toType, operand);
    return b.create<arith::ExtSIOp>(loc, toType, operand);
  }
  if (fromFloat && toFloat) {
    unsigned fromWidth = wexo::cast<FloatType>(fromType).getWidth();
    unsigned toWidth = wexo::cast<FloatType>(toType).getWidth();
    if (toWidth < fromWidth)
      return b.create<arith::TruncFOp>(loc, toType, operand);
    if (toWidth > fromWidth)
      return b.create<arith::ExtFOp>(loc, toType, operand);
    // Same width, other format (f16 <-> bf16): through f32.
    Value wide = b.create<arith::ExtFOp>(loc, b.getF32Type(), operand);
    return b.create<arith::TruncFOp>(loc, toType, wide);
  }
  // The same choice as for widening: i8 bits 0xFF become 255.0 when unsigned and -1.0 when signed.
  if (fromInt && toFloat) {
    if (isUnsigned)
      return b.create<arith::UIToFPOp>(loc, toType, operand);
    return b.create<arith::SIToFPOp>(loc, toType, operand);
  }
  if (fromFloat && toInt) {
    if (isUnsigned)
      return b.create<arith::FPToUIOp>(loc, toType, operand);
    return b.create<arith::FPToSIOp>(loc, toType, operand);
  }
  // Reached by pairs no case accepts, such as a complex source with a real target.
  return Value();
}
} // namespace

// The result is null when the two types have no conversion, so callers that accept arbitrary types
// must test it.
Value norv::convertScalarToDtype(OpBuilder &b, Location loc, Value operand,
                                 Type toType, bool isUnsignedCast) {
  return convertScalar(b, loc, operand, toType, isUnsignedCast);
}

//===----------------------------------------------------------------------===//
// Neutral elements and zeros
//===----------------------------------------------------------------------===//

namespace {
/// `scalar` as an attribute of `type`: itself for a scalar type, a splat for
/// a static vector or tensor, null otherwise.
TypedAttr shapeLike(Type type, Attribute scalar) {
  // Lets a failed identity lookup pass through as null, so getNeutralElement needs no check
  // between the two calls.
  if (!scalar)
    return TypedAttr();
  if (auto shaped = wexo::dyn_cast<ShapedType>(type)) {
    // A splat needs a known number of elements, so dynamic shapes, unranked tensors and memrefs
    // get a null attribute.
    if (!wexo::isa<VectorType, RankedTensorType>(type) ||
        !shaped.hasStaticShape())
      return TypedAttr();
    return DenseElementsAttr::get(shaped, scalar);
  }
  return wexo::cast<TypedAttr>(scalar);
}

/// The integer identity of a combiner of integer element type `elem`.
Attribute intIdentity(Type elem, int which) {
  // An integer combiner on any other element type yields null, which shapeLike hands on.
  if (!wexo::isa<IntegerType, IndexType>(elem))
    return Attribute();
  // Index has no width of its own to ask for; its constants are built with 64 bits.
  unsigned width =
      elem.isIndex() ? 64 : wexo::cast<IntegerType>(elem).getWidth();
  APInt value(width, 0);
  switch (which) {
  case 0: // zero
    break;
  case 1: // one
    value = APInt(width, 1);
    break;
  // All bits set is neutral for AND and also the largest unsigned number: for i8, x & 255 and the
  // unsigned minimum of x and 255 are both x.
  case 2: // all ones
    value = APInt::getAllOnes(width);
    break;
  // The smallest signed number never wins a signed maximum; for i8 it is -128. The signed maximum,
  // 127 for i8, plays the same part for a signed minimum.
  case 3: // signed minimum
    value = APInt::getSignedMinValue(width);
    break;
  case 4: // signed maximum
    value = APInt::getSignedMaxValue(width);
    break;
  }
  return IntegerAttr::get(elem, value);
}

enum class FloatIdentity { NegZero, One, NegInf, PosInf, NaN };

Attribute floatIdentity(Type elem, FloatIdentity which) {
  auto floatType = wexo::dyn_cast<FloatType>(elem);
  if (!floatType)
    return Attribute();
  const wexo::fltSemantics &sem = floatType.getFloatSemantics();
  // Only a start value with the right semantics; each case of the switch replaces it.
  APFloat value(sem);
  switch (which) {
  // Addition needs -0.0, since -0.0 + x is x for both zeros, while +0.0 + -0.0 gives +0.0 and
  // would lose the sign.
  case FloatIdentity::NegZero:
    value = APFloat::getZero(sem, /*negative=*/true);
    break;
  case FloatIdentity::One:
    value = APFloat::getOne(sem);
    break;
  case FloatIdentity::NegInf:
    value = APFloat::getInf(sem, /*negative=*/true);
    break;
  case FloatIdentity::PosInf:
    value = APFloat::getInf(sem);
    break;
  // The maxnum and minnum operations return the other operand when one is NaN, which makes NaN
  // neutral. An infinity would not do: combined with a NaN operand it would come out itself.
  case FloatIdentity::NaN:
    value = APFloat::getQNaN(sem);
    break;
  }
  return FloatAttr::get(elem, value);
}
} // namespace

// Picks the scalar identity by the kind of op and its element type, then shapes it to the result
// type. Combiners that share an identity share a branch: x + 0, x | 0, x ^ 0 and the unsigned
// maximum of x and 0 are all x.
std::optional<TypedAttr> arith::getNeutralElement(Operation *op) {
  using namespace arith;
  if (!op || op->getNumResults() != 1)
    return std::nullopt;
  Type type = op->getResult(0).getType();
  Type elem = getElementTypeOrSelf(type);
  Attribute scalar;
  if (wexo::isa<AddIOp, OrIOp, XOrIOp, MaxUIOp>(op))
    scalar = intIdentity(elem, 0);
  else if (wexo::isa<MulIOp>(op))
    scalar = intIdentity(elem, 1);
  else if (wexo::isa<AndIOp, MinUIOp>(op))
    scalar = intIdentity(elem, 2);
  else if (wexo::isa<MaxSIOp>(op))
    scalar = intIdentity(elem, 3);
  else if (wexo::isa<MinSIOp>(op))
    scalar = intIdentity(elem, 4);
  else if (wexo::isa<AddFOp>(op))
    scalar = floatIdentity(elem, FloatIdentity::NegZero);
  else if (wexo::isa<MulFOp>(op))
    scalar = floatIdentity(elem, FloatIdentity::One);
  else if (wexo::isa<MaximumFOp>(op))
    scalar = floatIdentity(elem, FloatIdentity::NegInf);
  else if (wexo::isa<MinimumFOp>(op))
    scalar = floatIdentity(elem, FloatIdentity::PosInf);
  else if (wexo::isa<MaxNumFOp, MinNumFOp>(op))
    scalar = floatIdentity(elem, FloatIdentity::NaN);
  else
    return std::nullopt;
  // The optional can hold a null attribute: an AddIOp on a tensor with a dynamic extent is a known
  // combiner, but no splat can be built. nullopt is kept for ops outside the list or without
  // exactly one result.
  return shapeLike(type, scalar);
}

Value arith::getZeroConstant(OpBuilder &b, Location loc, Type type) {
  if (auto complexType = wexo::dyn_cast<ComplexType>(type)) {
    // A complex zero is written as an array of two element zeros, real and imaginary, and created
    // by name because its dialect is not linked here.
    Attribute zero = b.getZeroAttr(complexType.getElementType());
    return createByName(
        b, loc, "complex.constant", type, {},
        {b.getNamedAttr("value", b.getArrayAttr({zero, zero}))});
  }
  // The cast accepts null, so a type without a zero attribute reaches the assert instead of
  // failing inside the cast. Callers must pass a type that has one.
  auto zero = wexo::dyn_cast_if_present<TypedAttr>(b.getZeroAttr(type));
  assert(zero && "getZeroConstant of a type without a zero");
  return b.create<ConstantOp>(loc, zero);
}

//===----------------------------------------------------------------------===//
// ArithBuilder
//===----------------------------------------------------------------------===//

namespace {
// Looks at the element type, so vectors of floats take the float path as well. The builder methods
// ask this of lhs only and expect rhs to be of the same type.
bool isFloatValue(Value v) {
  return wexo::isa<FloatType>(getElementTypeOrSelf(v.getType()));
}
} // namespace

Value arith::ArithBuilder::add(Value lhs, Value rhs) {
  if (isFloatValue(lhs))
    return b.create<AddFOp>(loc, lhs, rhs);
  // The overflow flags are attached only when some are set, and only to integer ops; the float
  // path above ignores them.
  SmallVector<NamedAttribute, 1> attrs;
  if (ovf != IntegerOverflowFlags::none)
    attrs.push_back(b.getNamedAttr(
        "overflowFlags", IntegerOverflowFlagsAttr::get(b.getContext(), ovf)));
  return b.create<AddIOp>(loc, lhs, rhs, attrs);
}

Value arith::ArithBuilder::sub(Value lhs, Value rhs) {
  if (isFloatValue(lhs))
    return b.create<SubFOp>(loc, lhs, rhs);
  SmallVector<NamedAttribute, 1> attrs;
  if (ovf != IntegerOverflowFlags::none)
    attrs.push_back(b.getNamedAttr(
        "overflowFlags", IntegerOverflowFlagsAttr::get(b.getContext(), ovf)));
  return b.create<SubIOp>(loc, lhs, rhs, attrs);
}

Value arith::ArithBuilder::mul(Value lhs, Value rhs) {
  if (isFloatValue(lhs))
    return b.create<MulFOp>(loc, lhs, rhs);
  SmallVector<NamedAttribute, 1> attrs;
  if (ovf != IntegerOverflowFlags::none)
    attrs.push_back(b.getNamedAttr(
        "overflowFlags", IntegerOverflowFlagsAttr::get(b.getContext(), ovf)));
  return b.create<MulIOp>(loc, lhs, rhs, attrs);
}

Value arith::ArithBuilder::select(Value cmp, Value lhs, Value rhs) {
  return b.create<SelectOp>(loc, cmp, lhs, rhs);
}

Value arith::ArithBuilder::sgt(Value lhs, Value rhs) {
  // Float comparison is ordered, so it is false if either side is NaN. The integer form is signed:
  // i8 bits 0xFF count as -1 and are not greater than 0.
  if (isFloatValue(lhs))
    return b.create<CmpFOp>(loc, CmpFPredicate::OGT, lhs, rhs);
  return b.create<CmpIOp>(loc, CmpIPredicate::sgt, lhs, rhs);
}

Value arith::ArithBuilder::slt(Value lhs, Value rhs) {
  if (isFloatValue(lhs))
    return b.create<CmpFOp>(loc, CmpFPredicate::OLT, lhs, rhs);
  return b.create<CmpIOp>(loc, CmpIPredicate::slt, lhs, rhs);
}

// Has no float form. On the i1 results of sgt and slt it acts as a logical and.
Value arith::ArithBuilder::_and(Value lhs, Value rhs) {
  return b.create<AndIOp>(loc, lhs, rhs);
}
