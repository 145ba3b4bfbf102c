//===- BuilderAttributes.cpp - Type, attribute and map getters of Builder -===//
//
// The shorthand getters of `Builder`: each forwards to the uniquing `get` of
// the type, attribute, affine or location class it names.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Builders.h>

#include <wexo/SmallVector.h>

using namespace norv;

//===----------------------------------------------------------------------===//
// Locations
//===----------------------------------------------------------------------===//

Location Builder::getUnknownLoc() { return UnknownLoc::get(context); }

Location Builder::getFusedLoc(ArrayRef<Location> locs, Attribute metadata) {
  return FusedLoc::get(context, locs, metadata);
}

//===----------------------------------------------------------------------===//
// Types
//===----------------------------------------------------------------------===//

FloatType Builder::getBF16Type() { return FloatType::getBF16(context); }
FloatType Builder::getF16Type() { return FloatType::getF16(context); }
FloatType Builder::getF32Type() { return FloatType::getF32(context); }
FloatType Builder::getF64Type() { return FloatType::getF64(context); }
IndexType Builder::getIndexType() { return IndexType::get(context); }
IntegerType Builder::getI1Type() { return IntegerType::get(context, 1); }
IntegerType Builder::getI8Type() { return IntegerType::get(context, 8); }
IntegerType Builder::getI16Type() { return IntegerType::get(context, 16); }
IntegerType Builder::getI32Type() { return IntegerType::get(context, 32); }
IntegerType Builder::getI64Type() { return IntegerType::get(context, 64); }
IntegerType Builder::getIntegerType(unsigned width) {
  return IntegerType::get(context, width);
}

// The ranges are copied into local vectors because the ArrayRefs passed to FunctionType::get need
// contiguous storage. Up to four types per list need no heap allocation.
FunctionType Builder::getFunctionType(TypeRange inputs, TypeRange results) {
  SmallVector<Type, 4> in(inputs.begin(), inputs.end());
  SmallVector<Type, 4> out(results.begin(), results.end());
  return FunctionType::get(context, ArrayRef<Type>(in), ArrayRef<Type>(out));
}

TupleType Builder::getTupleType(TypeRange elementTypes) {
  SmallVector<Type, 4> types(elementTypes.begin(), elementTypes.end());
  return TupleType::get(context, ArrayRef<Type>(types));
}

NoneType Builder::getNoneType() { return NoneType::get(context); }

//===----------------------------------------------------------------------===//
// Scalar and aggregate attributes
//===----------------------------------------------------------------------===//

NamedAttribute Builder::getNamedAttr(StringRef name, Attribute value) {
  return NamedAttribute(getStringAttr(name), value);
}

UnitAttr Builder::getUnitAttr() { return UnitAttr::get(context); }

BoolAttr Builder::getBoolAttr(bool value) {
  return BoolAttr::get(context, value);
}

DictionaryAttr Builder::getDictionaryAttr(ArrayRef<NamedAttribute> value) {
  return DictionaryAttr::get(context, value);
}

IntegerAttr Builder::getIntegerAttr(Type type, int64_t value) {
  return IntegerAttr::get(type, value);
}

IntegerAttr Builder::getIntegerAttr(Type type, const wexo::APInt &value) {
  return IntegerAttr::get(type, value);
}

// value arrives as a double whatever float type is asked for; the APFloat overload takes a value
// that is already in another format.
FloatAttr Builder::getFloatAttr(Type type, double value) {
  return FloatAttr::get(type, value);
}

FloatAttr Builder::getFloatAttr(Type type, const wexo::APFloat &value) {
  return FloatAttr::get(type, value);
}

// A Twine may only refer to its pieces, so str() joins them into one string. That temporary lives
// until get has returned.
StringAttr Builder::getStringAttr(const Twine &bytes) {
  return StringAttr::get(context, bytes.str());
}

ArrayAttr Builder::getArrayAttr(ArrayRef<Attribute> value) {
  return ArrayAttr::get(context, value);
}

TypeAttr Builder::getTypeAttr(Type type) { return TypeAttr::get(type); }

AffineMapAttr Builder::getAffineMapAttr(AffineMap map) {
  return AffineMapAttr::get(map);
}

// The type is part of the attribute: 4 as an index and 4 as an i64 hold the same number but are
// distinct attributes.
IntegerAttr Builder::getIndexAttr(int64_t value) {
  return IntegerAttr::get(getIndexType(), value);
}
IntegerAttr Builder::getI64IntegerAttr(int64_t value) {
  return IntegerAttr::get(getI64Type(), value);
}
IntegerAttr Builder::getI32IntegerAttr(int32_t value) {
  return IntegerAttr::get(getI32Type(), value);
}
IntegerAttr Builder::getI16IntegerAttr(int16_t value) {
  return IntegerAttr::get(getI16Type(), value);
}
IntegerAttr Builder::getI8IntegerAttr(int8_t value) {
  return IntegerAttr::get(getI8Type(), value);
}
FloatAttr Builder::getF32FloatAttr(float value) {
  // The APFloat is made from a float, which gives it the single precision that f32 calls for.
  // Widening to double first would give it another format.
  return FloatAttr::get(getF32Type(), wexo::APFloat(value));
}
FloatAttr Builder::getF64FloatAttr(double value) {
  return FloatAttr::get(getF64Type(), wexo::APFloat(value));
}

//===----------------------------------------------------------------------===//
// Array attributes
//===----------------------------------------------------------------------===//

namespace {
/// An ArrayAttr with one attribute per element of `values`, made by `make`.
template <typename RangeT, typename MakeFn>
ArrayAttr makeArrayAttr(NorvContext *context, const RangeT &values,
                        MakeFn make) {
  // Elements keep their order and their duplicates, and empty input gives an empty array
  // attribute. The vector only has to last until get returns, and up to eight attributes fit in it
  // without heap allocation.
  SmallVector<Attribute, 8> attrs;
  for (const auto &value : values)
    attrs.push_back(make(value));
  return ArrayAttr::get(context, ArrayRef<Attribute>(attrs));
}
} // namespace

// The lambda calls back into the scalar getter, so an element is the same attribute that
// getBoolAttr gives for that value alone. The array getters below follow the same pattern.
ArrayAttr Builder::getBoolArrayAttr(ArrayRef<bool> values) {
  return makeArrayAttr(context, values,
                       [&](bool v) -> Attribute { return getBoolAttr(v); });
}
ArrayAttr Builder::getI32ArrayAttr(ArrayRef<int32_t> values) {
  return makeArrayAttr(context, values, [&](int32_t v) -> Attribute {
    return getI32IntegerAttr(v);
  });
}
ArrayAttr Builder::getI64ArrayAttr(ArrayRef<int64_t> values) {
  return makeArrayAttr(context, values, [&](int64_t v) -> Attribute {
    return getI64IntegerAttr(v);
  });
}
ArrayAttr Builder::getIndexArrayAttr(ArrayRef<int64_t> values) {
  return makeArrayAttr(context, values,
                       [&](int64_t v) -> Attribute { return getIndexAttr(v); });
}
ArrayAttr Builder::getF32ArrayAttr(ArrayRef<float> values) {
  return makeArrayAttr(context, values, [&](float v) -> Attribute {
    return getF32FloatAttr(v);
  });
}
ArrayAttr Builder::getF64ArrayAttr(ArrayRef<double> values) {
  return makeArrayAttr(context, values, [&](double v) -> Attribute {
    return getF64FloatAttr(v);
  });
}
ArrayAttr Builder::getStrArrayAttr(ArrayRef<StringRef> values) {
  return makeArrayAttr(context, values, [&](StringRef v) -> Attribute {
    return getStringAttr(v);
  });
}
ArrayAttr Builder::getTypeArrayAttr(TypeRange values) {
  return makeArrayAttr(context, values,
                       [&](Type v) -> Attribute { return getTypeAttr(v); });
}
ArrayAttr Builder::getAffineMapArrayAttr(ArrayRef<AffineMap> values) {
  return makeArrayAttr(context, values, [&](AffineMap v) -> Attribute {
    return getAffineMapAttr(v);
  });
}

//===----------------------------------------------------------------------===//
// Dense arrays and dense elements
//===----------------------------------------------------------------------===//

DenseI32ArrayAttr Builder::getDenseI32ArrayAttr(ArrayRef<int32_t> values) {
  // The whole list goes into one attribute, without the separate IntegerAttr per element that
  // getI32ArrayAttr makes.
  return DenseI32ArrayAttr::get(context, values);
}
DenseI64ArrayAttr Builder::getDenseI64ArrayAttr(ArrayRef<int64_t> values) {
  return DenseI64ArrayAttr::get(context, values);
}
DenseBoolArrayAttr Builder::getDenseBoolArrayAttr(ArrayRef<bool> values) {
  return DenseBoolArrayAttr::get(context, values);
}

namespace {
// Builds a one-dimensional tensor with one element per value: three values at width 32 give shape
// {3} of i32, and an empty list gives shape {0}.
template <typename IntT>
DenseIntElementsAttr makeIntTensorAttr(Builder &b, ArrayRef<IntT> values,
                                       unsigned width) {
  // The cast to int64_t is needed because a brace list does not allow the narrowing from size_t.
  auto type = RankedTensorType::get({static_cast<int64_t>(values.size())},
                                    b.getIntegerType(width));
  SmallVector<wexo::APInt, 8> ints;
  // The cast to uint64_t sign-extends, so an int32_t of -1 becomes 64 one bits. isSigned tells
  // APInt to read these as -1, which fits in 32 bits, and not as a huge unsigned number.
  for (IntT v : values)
    ints.push_back(wexo::APInt(width, static_cast<uint64_t>(v),
                               /*isSigned=*/true));
  return cast<DenseIntElementsAttr>(
      DenseElementsAttr::get(type, ArrayRef<wexo::APInt>(ints)));
}
} // namespace

DenseIntElementsAttr Builder::getI32TensorAttr(ArrayRef<int32_t> values) {
  return makeIntTensorAttr(*this, values, 32);
}
DenseIntElementsAttr Builder::getI64TensorAttr(ArrayRef<int64_t> values) {
  return makeIntTensorAttr(*this, values, 64);
}

//===----------------------------------------------------------------------===//
// Zero and one
//===----------------------------------------------------------------------===//

namespace {
/// The scalar attribute `value` (0 or 1) of an int, index or float type.
Attribute getScalarConstant(Builder &b, Type type, int64_t value) {
  if (isa<IndexType, IntegerType>(type))
    return b.getIntegerAttr(type, value);
  // The constant is made in the float type's own semantics, so each format gets its value directly
  // and not through a double. Anything other than 0 gives one here, so callers must pass only 0 or
  // 1.
  if (auto floatType = dyn_cast<FloatType>(type))
    return b.getFloatAttr(
        type, value == 0
                  ? wexo::APFloat::getZero(floatType.getFloatSemantics())
                  : wexo::APFloat::getOne(floatType.getFloatSemantics()));
  return Attribute();
}

// Tries scalar types first, then complex, then shaped ones. A null attribute means that the type
// has no such constant, both here and in getScalarConstant.
Attribute getConstantOfType(Builder &b, Type type, int64_t value) {
  if (Attribute scalar = getScalarConstant(b, type, value))
    return scalar;
  if (auto complexType = dyn_cast<ComplexType>(type)) {
    Type elementType = complexType.getElementType();
    Attribute re = getScalarConstant(b, elementType, value);
    // The imaginary part is 0 for both constants, because complex one is 1 + 0i: with f32 elements
    // the result is the array [1.0, 0.0].
    Attribute im = getScalarConstant(b, elementType, 0);
    if (!re || !im)
      return Attribute();
    return b.getArrayAttr({re, im});
  }
  if (auto shapedType = dyn_cast<ShapedType>(type)) {
    // The number of elements must be known, so an unranked type or one with a dynamic dimension
    // gives null. The rank is tested before the shape is looked at.
    if (!shapedType.hasRank() || !shapedType.hasStaticShape())
      return Attribute();
    // Only scalar element types work, as the call goes to getScalarConstant and not back to this
    // function; a tensor of complex elements therefore gives null.
    Attribute element =
        getScalarConstant(b, shapedType.getElementType(), value);
    if (!element)
      return Attribute();
    // One attribute stands for the whole shape, so a 2x3 tensor of ones is given a single 1 and
    // not six.
    return DenseElementsAttr::get(shapedType, ArrayRef<Attribute>(element));
  }
  return Attribute();
}
} // namespace

// The result is null for a type that getConstantOfType cannot fill, such as a function type, so
// callers have to test it.
Attribute Builder::getZeroAttr(Type type) {
  return getConstantOfType(*this, type, 0);
}

// For a shaped type this is one in every element, not an identity matrix.
Attribute Builder::getOneAttr(Type type) {
  return getConstantOfType(*this, type, 1);
}

//===----------------------------------------------------------------------===//
// Affine expressions and maps
//===----------------------------------------------------------------------===//

AffineExpr Builder::getAffineDimExpr(unsigned position) {
  // The norv:: prefix is needed here and in the next two getters: the member hides the free
  // function of the same name, so a plain call would find the member and fail on the extra
  // argument.
  return norv::getAffineDimExpr(position, context);
}
AffineExpr Builder::getAffineSymbolExpr(unsigned position) {
  return norv::getAffineSymbolExpr(position, context);
}
AffineExpr Builder::getAffineConstantExpr(int64_t constant) {
  return norv::getAffineConstantExpr(constant, context);
}
AffineMap Builder::getEmptyAffineMap() { return AffineMap::get(context); }
AffineMap Builder::getConstantAffineMap(int64_t value) {
  return AffineMap::getConstantMap(value, context);
}
AffineMap Builder::getMultiDimIdentityMap(unsigned rank) {
  return AffineMap::getMultiDimIdentityMap(rank, context);
}
AffineMap Builder::getDimIdentityMap() {
  // One dimension, no symbols and d0 as the result give the map (d0) -> (d0). The plain call here
  // is the member, which adds the context.
  return AffineMap::get(1, 0, getAffineDimExpr(0));
}
AffineMap Builder::getSymbolIdentityMap() {
  // No dimensions and one symbol give the map ()[s0] -> (s0).
  return AffineMap::get(0, 1, getAffineSymbolExpr(0));
}
