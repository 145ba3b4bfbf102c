//===- AttributesTest.cpp - The builtin scalar and container attributes --===//
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace norv;

namespace {
// Builds builtin attributes directly through their `get` functions and checks what makes two of
// them the same object, with no parser or printer involved. Attributes are uniqued in the
// fixture's context, so EXPECT_EQ on two handles asks whether type and contents agree, and
// EXPECT_NE shows what keeps them apart. The types the tests share are created once as members
// from the same context. Many comparisons first convert to `Attribute`, which gives both sides one
// static type and lets `isa` test the kind at run time.
class AttributesTest : public ::testing::Test {
protected:
  // Has to stay the first member: members are initialised in declaration order and the types below
  // are created from this context.
  NorvContext ctx;
  Type i1 = IntegerType::get(&ctx, 1);
  Type i8 = IntegerType::get(&ctx, 8);
  Type i64 = IntegerType::get(&ctx, 64);
  Type index = IndexType::get(&ctx);
  Type f16 = Float16Type::get(&ctx);
  Type f32 = Float32Type::get(&ctx);

  // Makes one dictionary entry, turning the plain name into a uniqued StringAttr.
  NamedAttribute named(StringRef name, Attribute value) {
    return NamedAttribute(StringAttr::get(&ctx, name), value);
  }
};

TEST_F(AttributesTest, IntegersAreUniquedByTypeAndValue) {
  EXPECT_EQ(IntegerAttr::get(i64, 7), IntegerAttr::get(i64, 7));
  // Index and i64 attributes of the same value are different attributes.
  EXPECT_NE(IntegerAttr::get(index, 7), IntegerAttr::get(i64, 7));
  EXPECT_EQ(IntegerAttr::get(index, -1).getInt(), -1);
  // Index has no width of its own in the type, and its values are held in 64 bits.
  EXPECT_EQ(IntegerAttr::get(index, 5).getValue().getBitWidth(), 64u);
  // Values are truncated to the type's width.
  auto wrapped = IntegerAttr::get(i8, 300);
  // 300 is 256 + 44, so the low eight bits leave 44.
  EXPECT_EQ(wrapped.getInt(), 44);
  // The same eight set bits read as 255 when zero-extended and as -1 when sign-extended.
  EXPECT_EQ(IntegerAttr::get(i8, -1).getUInt(), 255u);
  EXPECT_EQ(IntegerAttr::get(i8, -1).getSInt(), -1);
  EXPECT_EQ(wrapped.getType(), i8);
  EXPECT_TRUE(isa<TypedAttr>(Attribute(wrapped)));
}

// A BoolAttr is an i1 IntegerAttr seen through another class, not a separate kind of storage.
// Whether `isa<BoolAttr>` holds depends on the type and not the value: 0 of type i1 is a bool, 1
// of type i8 is not.
TEST_F(AttributesTest, BoolsAreI1Integers) {
  BoolAttr t = BoolAttr::get(&ctx, true);
  EXPECT_TRUE(t.getValue());
  EXPECT_FALSE(BoolAttr::get(&ctx, false).getValue());
  EXPECT_EQ(Attribute(t), Attribute(IntegerAttr::get(i1, 1)));
  EXPECT_TRUE(isa<BoolAttr>(Attribute(IntegerAttr::get(i1, 0))));
  EXPECT_FALSE(isa<BoolAttr>(Attribute(IntegerAttr::get(i8, 1))));
}

TEST_F(AttributesTest, FloatsAreRoundedAndComparedBitwise) {
  // Half precision has 11 significant bits. 1/3 times 4096 is 1365.33, which rounds to 1365, and
  // 1365 / 4096 is 0.333251953125.
  auto third = FloatAttr::get(f16, 1.0 / 3.0);
  // 1/3 rounded to half precision.
  EXPECT_EQ(third.getValueAsDouble(), 0.333251953125);
  EXPECT_EQ(third, FloatAttr::get(f16, 0.333251953125));
  // Comparing bits differs from comparing floats in two ways: 0.0 and -0.0 are equal as numbers
  // but differ in the sign bit, while a NaN is unequal to itself as a number but gives one
  // attribute here.
  EXPECT_NE(FloatAttr::get(f32, 0.0), FloatAttr::get(f32, -0.0));
  EXPECT_EQ(FloatAttr::get(f32, NAN), FloatAttr::get(f32, NAN));
  EXPECT_EQ(&FloatAttr::get(f32, 2.5).getValue().getSemantics(),
            &wexo::APFloat::IEEEsingle());
  // A value handed over as an APFloat made from a C++ double is converted to the semantics of f32,
  // so it meets the attribute made from the plain number.
  EXPECT_EQ(FloatAttr::get(f32, wexo::APFloat(2.5)), FloatAttr::get(f32, 2.5));
}

TEST_F(AttributesTest, StringsArraysAndTypes) {
  StringAttr s = StringAttr::get(&ctx, "text");
  // Put together at run time so that its characters lie in a different buffer from the literal.
  // The match then proves that strings are uniqued by content and not by address.
  std::string temp = "te";
  temp += "xt";
  EXPECT_EQ(StringAttr::get(&ctx, temp), s);
  EXPECT_EQ(s.str(), "text");
  EXPECT_TRUE(StringAttr::get(&ctx, "").empty());

  Attribute one = IntegerAttr::get(i64, 1), two = IntegerAttr::get(i64, 2);
  ArrayAttr array = ArrayAttr::get(&ctx, {one, two});
  EXPECT_EQ(array, ArrayAttr::get(&ctx, {one, two}));
  // Order is part of an array's identity, unlike that of a dictionary.
  EXPECT_NE(array, ArrayAttr::get(&ctx, {two, one}));
  EXPECT_EQ(array.size(), 2u);
  std::vector<int64_t> values;
  for (IntegerAttr attr : array.getAsRange<IntegerAttr>())
    values.push_back(attr.getInt());
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(ArrayAttr::get(&ctx, {}).empty());

  EXPECT_EQ(TypeAttr::get(f32).getValue(), f32);
  EXPECT_EQ(UnitAttr::get(&ctx), UnitAttr::get(&ctx));
  // A TypeAttr holds a type as its value but has no type of its own, so it is not a TypedAttr.
  EXPECT_FALSE(isa<TypedAttr>(Attribute(TypeAttr::get(f32))));
  AffineMap map = AffineMap::getMultiDimIdentityMap(2, &ctx);
  EXPECT_EQ(AffineMapAttr::get(map).getValue(), map);
}

TEST_F(AttributesTest, DictionariesAreSortedWithUniqueNames) {
  Attribute one = IntegerAttr::get(i64, 1), two = IntegerAttr::get(i64, 2);
  Attribute unit = UnitAttr::get(&ctx);
  // Three entries with two names, given out of order: sorting puts "alpha" first, and the two
  // "zeta" entries merge into one.
  DictionaryAttr dict = DictionaryAttr::get(
      &ctx, {named("zeta", one), named("alpha", unit), named("zeta", two)});
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.getValue()[0].getNameStr(), "alpha");
  EXPECT_EQ(dict.getValue()[1].getNameStr(), "zeta");
  // The last entry of a repeated name wins.
  EXPECT_EQ(dict.get("zeta"), two);
  EXPECT_EQ(dict.getAs<IntegerAttr>("zeta").getInt(), 2);
  // The name exists but holds a unit attribute. Asking for the wrong kind gives null, just as a
  // missing name does, so null from `getAs` does not prove absence.
  EXPECT_FALSE(dict.getAs<IntegerAttr>("alpha"));
  EXPECT_FALSE(dict.get("beta"));
  EXPECT_TRUE(dict.contains("alpha"));
  EXPECT_FALSE(dict.getNamed("omega").has_value());
  // The order of the input does not matter.
  EXPECT_EQ(dict, DictionaryAttr::get(
                      &ctx, {named("alpha", unit), named("zeta", two)}));
  EXPECT_TRUE(DictionaryAttr::get(&ctx).empty());
}

// A reference is a root name plus nested names, with the last one as the leaf. It is flat when
// nothing is nested, so `@outer::@inner` is not flat, while a SymbolRefAttr built from one name is
// the same object as the FlatSymbolRefAttr of that name.
TEST_F(AttributesTest, SymbolReferences) {
  FlatSymbolRefAttr inner = FlatSymbolRefAttr::get(&ctx, "inner");
  SymbolRefAttr nested = SymbolRefAttr::get(&ctx, "outer", {inner});
  EXPECT_EQ(nested.getRootReference().getValue(), "outer");
  EXPECT_EQ(nested.getLeafReference().getValue(), "inner");
  ASSERT_EQ(nested.getNestedReferences().size(), 1u);
  EXPECT_EQ(nested.getNestedReferences()[0], inner);
  EXPECT_FALSE(isa<FlatSymbolRefAttr>(Attribute(nested)));
  EXPECT_TRUE(isa<FlatSymbolRefAttr>(Attribute(inner)));
  EXPECT_EQ(Attribute(SymbolRefAttr::get(&ctx, "inner")), Attribute(inner));
  // An empty name is a valid reference.
  EXPECT_EQ(FlatSymbolRefAttr::get(&ctx, "").getValue(), "");
}

TEST_F(AttributesTest, DenseArrays) {
  auto i64s = DenseI64ArrayAttr::get(&ctx, {1, -2, 3});
  EXPECT_EQ(i64s, DenseI64ArrayAttr::get(&ctx, {1, -2, 3}));
  EXPECT_EQ(i64s.size(), 3);
  EXPECT_EQ(i64s[1], -2);
  EXPECT_EQ(i64s.getElementType(), i64);
  std::vector<int64_t> copy(i64s.begin(), i64s.end());
  EXPECT_EQ(copy, (std::vector<int64_t>{1, -2, 3}));

  // Same bytes, different element type: different attributes and kinds.
  auto i32s = DenseI32ArrayAttr::get(&ctx, {2, 1});
  EXPECT_TRUE(isa<DenseI32ArrayAttr>(Attribute(i32s)));
  EXPECT_FALSE(isa<DenseI64ArrayAttr>(Attribute(i32s)));
  auto f32s = DenseF32ArrayAttr::get(&ctx, {1.5f});
  EXPECT_EQ(f32s.asArrayRef()[0], 1.5f);
  auto bools = DenseBoolArrayAttr::get(&ctx, {true, false});
  EXPECT_TRUE(bools[0]);
  EXPECT_FALSE(bools[1]);
  EXPECT_TRUE(DenseI64ArrayAttr::get(&ctx, {}).empty());
  // Neither array holds any bytes, so the element type alone has to keep them apart.
  EXPECT_NE(Attribute(DenseI64ArrayAttr::get(&ctx, {})),
            Attribute(DenseI32ArrayAttr::get(&ctx, {})));
}

} // namespace
