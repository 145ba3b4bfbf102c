//===- DenseElementsTest.cpp - Dense elements attributes -----------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>

#include <gtest/gtest.h>

#include <vector>

using namespace norv;

namespace {
// Builds dense elements attributes from C++ values, APInt, APFloat or attributes and reads them
// back in other forms through `collect`. Contents are stored in the element type, so inputs that
// end up with the same bits for the same shape give the same uniqued attribute. Equal elements are
// reduced to a splat, a single stored value that still reads back once per element. The tests rely
// on both: they compare handles to show that two ways of building agree, and collect values to
// show that nothing was lost.
class DenseElementsTest : public ::testing::Test {
protected:
  // Declared before the types because their initialisers take its address.
  NorvContext ctx;
  Type i1 = IntegerType::get(&ctx, 1);
  Type i16 = IntegerType::get(&ctx, 16);
  Type i32 = IntegerType::get(&ctx, 32);
  Type index = IndexType::get(&ctx);
  Type f32 = Float32Type::get(&ctx);
  Type bf16 = BFloat16Type::get(&ctx);

  // `T` selects how the stored elements are decoded. The result has one entry per element of the
  // shape, even for a splat: {7} in a tensor of three yields 7, 7, 7.
  template <typename T> std::vector<T> collect(DenseElementsAttr attr) {
    std::vector<T> out;
    for (T v : attr.getValues<T>())
      out.push_back(v);
    return out;
  }
};

TEST_F(DenseElementsTest, IntegerElementsReadBackInEveryForm) {
  auto type = RankedTensorType::get({2, 2}, i16);
  // -32768 is the smallest i16 value, so it has just the top bit set.
  auto attr = DenseElementsAttr::get(type, {1, -2, 300, -32768});
  EXPECT_FALSE(attr.isSplat());
  EXPECT_EQ(attr.getNumElements(), 4);
  EXPECT_EQ(attr.getType(), ShapedType(type));
  EXPECT_EQ(collect<int64_t>(attr), (std::vector<int64_t>{1, -2, 300, -32768}));
  // Read as unsigned, the same 16 bits give 65536 - 2 = 65534 and 32768.
  EXPECT_EQ(collect<uint16_t>(attr),
            (std::vector<uint16_t>{1, 65534, 300, 32768}));
  std::vector<wexo::APInt> ints = collect<wexo::APInt>(attr);
  ASSERT_EQ(ints.size(), 4u);
  EXPECT_EQ(ints[1].getBitWidth(), 16u);
  EXPECT_EQ(ints[1].getSExtValue(), -2);
  // Attribute elements are integer attributes of the element type.
  Attribute third = attr.getValues<Attribute>()[2];
  // Indexing is flat across the shape: index 2 is the third value in the list that built the
  // attribute.
  EXPECT_EQ(third, Attribute(IntegerAttr::get(i16, 300)));
  EXPECT_EQ(attr.getValues<IntegerAttr>()[3].getInt(), -32768);
  // Built from APInt values, the same contents give the same attribute.
  std::vector<wexo::APInt> apints = {
      wexo::APInt(16, 1), wexo::APInt(16, -2, true), wexo::APInt(16, 300),
      wexo::APInt(16, 32768)};
  // 32768 in 16 bits is the same pattern as -32768, so the attribute built from int values is
  // found again.
  EXPECT_EQ(DenseElementsAttr::get(type, wexo::ArrayRef<wexo::APInt>(apints)),
            attr);
  EXPECT_TRUE(isa<DenseIntElementsAttr>(Attribute(attr)));
  EXPECT_TRUE(isa<DenseTypedElementsAttr>(Attribute(attr)));
  EXPECT_FALSE(isa<DenseFPElementsAttr>(Attribute(attr)));
}

TEST_F(DenseElementsTest, EqualElementsAreStoredAsSplat) {
  auto type = RankedTensorType::get({3}, i32);
  // A single value fills the whole shape, while the full list below is recognised as repeating.
  // Both must end in the same storage, or the uniqued attributes would differ.
  auto splat = DenseElementsAttr::get(type, {7});
  auto full = DenseElementsAttr::get(type, {7, 7, 7});
  EXPECT_TRUE(splat.isSplat());
  EXPECT_EQ(splat, full);
  EXPECT_EQ(collect<int32_t>(splat), (std::vector<int32_t>{7, 7, 7}));
  EXPECT_EQ(splat.getSplatValue<int64_t>(), 7);
  EXPECT_EQ(splat.getSplatValue<Attribute>(),
            Attribute(IntegerAttr::get(i32, 7)));

  // A one-element shape is a splat; an empty shape has no splat.
  EXPECT_TRUE(
      DenseElementsAttr::get(RankedTensorType::get({1}, i32), {4}).isSplat());
  auto empty = DenseElementsAttr::get(RankedTensorType::get({0}, f32),
                                      wexo::ArrayRef<double>());
  // With no elements there is no value to repeat, so code has to rule out emptiness or check
  // `isSplat` before it asks for a splat value.
  EXPECT_FALSE(empty.isSplat());
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(collect<float>(empty).empty());

  // Splats of i1 (true masks) and of index.
  auto mask = DenseElementsAttr::get(VectorType::get({2, 4}, i1), true);
  EXPECT_TRUE(mask.isSplat());
  EXPECT_TRUE(mask.getSplatValue<bool>());
  EXPECT_EQ(collect<bool>(mask), std::vector<bool>(8, true));
  // The single bit of an i1 is also its sign bit, so true becomes -1 when widened to a signed
  // integer. Reading it as bool gives true.
  EXPECT_EQ(mask.getSplatValue<int64_t>(), -1);
  auto idx = DenseElementsAttr::get(RankedTensorType::get({2}, index), {0, 5});
  EXPECT_EQ(collect<int64_t>(idx), (std::vector<int64_t>{0, 5}));
  EXPECT_TRUE(isa<DenseIntElementsAttr>(Attribute(idx)));
  // Index elements are not of the integer-or-float kind.
  EXPECT_FALSE(isa<DenseTypedElementsAttr>(Attribute(idx)));
}

TEST_F(DenseElementsTest, FloatElements) {
  auto type = RankedTensorType::get({3}, bf16);
  auto attr = DenseElementsAttr::get(type, {1.0, 0.1, -2.5});
  std::vector<double> values = collect<double>(attr);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], 1.0);
  // bf16 has 8 significant bits: 0.1 times 2048 is 204.8, which rounds to 205, and 205 / 2048 is
  // 0.10009765625.
  EXPECT_EQ(values[1], 0.10009765625); // 0.1 rounded to bf16
  EXPECT_EQ(values[2], -2.5);
  std::vector<wexo::APFloat> floats = collect<wexo::APFloat>(attr);
  // Compared by address, since there is one semantics object per float format.
  EXPECT_EQ(&floats[0].getSemantics(), &wexo::APFloat::BFloat());
  EXPECT_EQ(attr.getValues<FloatAttr>()[2], FloatAttr::get(bf16, -2.5));
  EXPECT_TRUE(isa<DenseFPElementsAttr>(Attribute(attr)));

  // Attribute and APFloat inputs give the same uniqued attribute.
  auto f32Type = RankedTensorType::get({2}, f32);
  Attribute half = FloatAttr::get(f32, 0.5);
  EXPECT_EQ(DenseElementsAttr::get(f32Type, {half, half}),
            DenseElementsAttr::get(f32Type, {0.5f, 0.5f}));
  EXPECT_TRUE(DenseElementsAttr::get(f32Type, half).isSplat());

  // The `try` forms report a mismatch of element kind as a failure the caller can handle. Integer
  // elements are not converted to double; the request fails, while APInt matches them.
  EXPECT_TRUE(succeeded(attr.tryGetFloatValues()));
  auto ints = DenseElementsAttr::get(RankedTensorType::get({2}, i32), {1, 2});
  EXPECT_TRUE(failed(ints.tryGetFloatValues()));
  EXPECT_TRUE(failed(ints.tryGetValues<double>()));
  EXPECT_TRUE(succeeded(ints.tryGetValues<wexo::APInt>()));
}

// Reshaping reinterprets the same sequence under another shape, so the counts must agree: 2 * 3 =
// 6. Going back gives the original uniqued attribute.
TEST_F(DenseElementsTest, ReshapeKeepsTheElements) {
  auto attr = DenseElementsAttr::get(RankedTensorType::get({2, 3}, i32),
                                     {1, 2, 3, 4, 5, 6});
  auto flat = attr.reshape(RankedTensorType::get({6}, i32));
  EXPECT_EQ(flat.getType().getShape(), (wexo::ArrayRef<int64_t>{6}));
  EXPECT_EQ(collect<int64_t>(flat), collect<int64_t>(attr));
  EXPECT_EQ(flat.reshape(RankedTensorType::get({2, 3}, i32)), attr);

  auto splat = DenseElementsAttr::get(RankedTensorType::get({4}, f32), {2.0f});
  // This changes the element count from 4 to 2 * 8 = 16, which works because a splat's one value
  // covers any number of elements. A list of differing values would have nothing to put in the new
  // places.
  auto resized = splat.resizeSplat(RankedTensorType::get({2, 8}, f32));
  EXPECT_TRUE(resized.isSplat());
  EXPECT_EQ(resized.getNumElements(), 16);
  EXPECT_EQ(resized.getSplatValue<float>(), 2.0f);
}

TEST_F(DenseElementsTest, WideIntegersRoundTrip) {
  Type i100 = IntegerType::get(&ctx, 100);
  // Has bits on both sides of the 64-bit boundary: 12345 in the low word and bit 99, which is bit
  // 35 of the second word. Dropping or swapping a word would change the value.
  wexo::APInt big =
      wexo::APInt::getOneBitSet(100, 99) + wexo::APInt(100, 12345);
  auto attr = DenseElementsAttr::get(RankedTensorType::get({2}, i100),
                                     {big, wexo::APInt(100, 1)});
  std::vector<wexo::APInt> back = collect<wexo::APInt>(attr);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], big);
  // The small neighbour shows that the wide element before it does not spill into the next one.
  EXPECT_EQ(back[1], wexo::APInt(100, 1));
}

} // namespace
