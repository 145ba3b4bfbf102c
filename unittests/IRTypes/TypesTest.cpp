//===- TypesTest.cpp - Uniquing and queries of the builtin types ---------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace norv;

namespace {
// Checks that builtin types are uniqued within a context, that their queries answer correctly, and
// that equivalent spellings of vector and memref types collapse into one type. Since equal
// parameters yield equal handles, the tests compare types directly with == instead of field by
// field. The fixture supplies a context and a few common element types. The stride tests go from a
// layout attribute through a memref type to numeric strides and an offset, where this constant
// marks a value not known statically.
constexpr int64_t kDyn = ShapedType::kDynamic;

class TypesTest : public ::testing::Test {
protected:
  // Declared before the types, which are created in it during member initialisation.
  NorvContext ctx;
  Type i32 = IntegerType::get(&ctx, 32);
  Type f32 = Float32Type::get(&ctx);
  Type index = IndexType::get(&ctx);
};

TEST_F(TypesTest, SameParametersGiveTheSameType) {
  EXPECT_EQ(IntegerType::get(&ctx, 32), i32);
  EXPECT_NE(IntegerType::get(&ctx, 64), i32);
  EXPECT_EQ(RankedTensorType::get({4, kDyn}, f32),
            RankedTensorType::get({4, kDyn}, f32));
  EXPECT_NE(RankedTensorType::get({4, kDyn}, f32),
            RankedTensorType::get({4, 8}, f32));
  // The encoding is part of the key.
  Attribute enc = StringAttr::get(&ctx, "enc");
  EXPECT_NE(RankedTensorType::get({4}, f32, enc),
            RankedTensorType::get({4}, f32));
  EXPECT_EQ(RankedTensorType::get({4}, f32, enc).getEncoding(), enc);
  EXPECT_EQ(FunctionType::get(&ctx, {i32, f32}, {index}),
            FunctionType::get(&ctx, {i32, f32}, {index}));
  // Both signatures list i32, f32, index in that order, so only the split between inputs and
  // results tells them apart; the key has to record it.
  EXPECT_NE(FunctionType::get(&ctx, {i32}, {f32, index}),
            FunctionType::get(&ctx, {i32, f32}, {index}));
  EXPECT_EQ(TupleType::get(&ctx, {i32, f32}).getType(1), f32);
  EXPECT_EQ(ComplexType::get(f32).getElementType(), f32);
  // Other contexts have their own types.
  NorvContext other;
  EXPECT_NE(Type(IntegerType::get(&other, 32)), i32);
  EXPECT_EQ(IntegerType::get(&other, 32).getContext(), &other);
}

TEST_F(TypesTest, UniquingIsThreadSafe) {
  constexpr int kThreads = 8;
  // Sized up front so that each thread appends to its own inner vector and the outer one does not
  // change; the recording therefore needs no lock.
  std::vector<std::vector<Type>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The threads walk the widths in the same order, which makes first requests for one type
      // likely to coincide.
      for (unsigned width = 1; width <= 128; ++width) {
        Type elem = IntegerType::get(&ctx, width);
        seen[t].push_back(elem);
        seen[t].push_back(RankedTensorType::get({width, kDyn}, elem));
        seen[t].push_back(VectorType::get({4}, elem));
      }
    });
  // The results may be read only once the writers have finished.
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 1; t < kThreads; ++t)
    EXPECT_EQ(seen[t], seen[0]);
  // Each width adds three entries starting at width 1, so the integer of width 32 sits at index 3
  // * 31 = 93.
  EXPECT_EQ(seen[0][3 * 31], i32);
}

TEST_F(TypesTest, ScalarPredicates) {
  Type bf16 = BFloat16Type::get(&ctx);
  EXPECT_TRUE(i32.isInteger(32) && i32.isSignlessInteger() &&
              i32.isIntOrFloat());
  EXPECT_TRUE(index.isIndex() && index.isIntOrIndex());
  // Index is neither an integer nor a float type here, so code that accepts it needs one of the
  // predicates that name it.
  EXPECT_FALSE(index.isIntOrFloat());
  EXPECT_TRUE(index.isIntOrIndexOrFloat());
  EXPECT_TRUE(bf16.isBF16() && bf16.isFloat() && !bf16.isF16());
  EXPECT_EQ(bf16.getIntOrFloatBitWidth(), 16u);
  // The width counts the implicit leading bit: 7 stored bits plus 1.
  EXPECT_EQ(cast<FloatType>(bf16).getFPMantissaWidth(), 8u);
  // Semantics are compared by address, as there is one shared object per format.
  EXPECT_EQ(&cast<FloatType>(Float64Type::get(&ctx)).getFloatSemantics(),
            &wexo::APFloat::IEEEdouble());
  EXPECT_TRUE(isa<FloatType>(f32));
  EXPECT_FALSE(isa<FloatType>(i32));
  EXPECT_TRUE(isa<IntegerType>(Type(IntegerType::get(&ctx, 1))));
}

TEST_F(TypesTest, ShapedTypeQueries) {
  auto tensor = RankedTensorType::get({2, kDyn, 3, kDyn}, f32);
  // The queries below go through the general shaped type, not the tensor class.
  ShapedType shaped = tensor;
  EXPECT_TRUE(shaped.hasRank());
  EXPECT_EQ(shaped.getRank(), 4);
  EXPECT_FALSE(shaped.hasStaticShape());
  EXPECT_EQ(shaped.getNumDynamicDims(), 2);
  EXPECT_TRUE(shaped.isDynamicDim(1));
  EXPECT_EQ(shaped.getDimSize(2), 3);
  // Counts dynamic dimensions only: dimension 1 is number 0, so dimension 3 is number 1.
  EXPECT_EQ(shaped.getDynamicDimIndex(3), 1u);
  EXPECT_EQ(shaped.getElementType(), f32);

  auto unranked = UnrankedTensorType::get(f32);
  EXPECT_FALSE(unranked.hasRank());
  // An unranked type also reports an empty shape, as rank 0 does, so hasRank has to be asked to
  // tell them apart.
  EXPECT_TRUE(unranked.getShape().empty());
  EXPECT_TRUE(isa<TensorType>(Type(unranked)));
  EXPECT_FALSE(isa<RankedTensorType>(Type(unranked)));

  auto rank0 = RankedTensorType::get({}, i32);
  EXPECT_TRUE(rank0.hasStaticShape());
  // The product over no dimensions is 1: a rank 0 tensor holds one element, whereas a zero extent,
  // as in the next check, gives 2 * 0 * 5 = 0.
  EXPECT_EQ(rank0.getNumElements(), 1);
  EXPECT_EQ(RankedTensorType::get({2, 0, 5}, i32).getNumElements(), 0);

  // clone keeps the kind.
  EXPECT_EQ(shaped.clone({6}), Type(RankedTensorType::get({6}, f32)));
  EXPECT_EQ(shaped.clone(i32),
            Type(RankedTensorType::get({2, kDyn, 3, kDyn}, i32)));
  // Giving an unranked tensor a shape produces a ranked tensor; it stays a tensor but not an
  // unranked one.
  EXPECT_EQ(ShapedType(unranked).clone({3}),
            Type(RankedTensorType::get({3}, f32)));

  EXPECT_EQ(getElementTypeOrSelf(tensor), f32);
  EXPECT_EQ(getElementTypeOrSelf(i32), i32);
  EXPECT_FALSE(isa<ShapedType>(i32));
  EXPECT_TRUE(isa<ShapedType>(Type(VectorType::get({4}, f32))));
}

TEST_F(TypesTest, VectorScalableFlags) {
  auto fixed = VectorType::get({2, 4}, f32);
  EXPECT_FALSE(fixed.isScalable());
  // Fixed vectors carry one flag per dimension too, so the list can be indexed without checking
  // isScalable first.
  EXPECT_EQ(fixed.getScalableDims().size(), 2u);
  // Explicit all-false flags are the same type as none.
  EXPECT_EQ(VectorType::get({2, 4}, f32, {false, false}), fixed);
  auto scalable = VectorType::get({2, 4}, f32, {false, true});
  EXPECT_NE(scalable, fixed);
  EXPECT_TRUE(scalable.isScalable());
  EXPECT_EQ(scalable.getNumScalableDims(), 1u);
  EXPECT_EQ(VectorType::get({}, f32).getRank(), 0);
  // clone keeps the flags at the same rank.
  EXPECT_EQ(ShapedType(scalable).clone(i32),
            Type(VectorType::get({2, 4}, i32, {false, true})));

  EXPECT_TRUE(VectorType::isValidElementType(i32));
  EXPECT_TRUE(VectorType::isValidElementType(index));
  EXPECT_TRUE(VectorType::isValidElementType(f32));
  // Vectors do not nest, and containers are refused as elements; so is complex, although its own
  // element type would be accepted.
  EXPECT_FALSE(VectorType::isValidElementType(fixed));
  EXPECT_FALSE(VectorType::isValidElementType(RankedTensorType::get({2}, f32)));
  EXPECT_FALSE(VectorType::isValidElementType(MemRefType::get({2}, f32)));
  EXPECT_FALSE(VectorType::isValidElementType(ComplexType::get(f32)));
}

TEST_F(TypesTest, MemRefCanonicalForms) {
  auto plain = MemRefType::get({4, 8}, f32);
  EXPECT_TRUE(plain.getLayout().isIdentity());
  // An omitted layout is stored as an identity map attribute, so getLayout can be used without a
  // null check.
  EXPECT_TRUE(isa<AffineMapAttr>(plain.getLayout()));
  // An explicit identity map and an integer memory space 0 are the defaults.
  AffineMap identity = AffineMap::getMultiDimIdentityMap(2, &ctx);
  EXPECT_EQ(MemRefType::get({4, 8}, f32, identity), plain);
  Attribute space0 = IntegerAttr::get(IntegerType::get(&ctx, 64), 0);
  EXPECT_EQ(MemRefType::get({4, 8}, f32, Attribute(), space0), plain);
  // Space 0 is stored as a null attribute, and the integer query turns that null back into 0.
  EXPECT_FALSE(plain.getMemorySpace());
  EXPECT_EQ(plain.getMemorySpaceAsInt(), 0u);

  Attribute space3 = IntegerAttr::get(IntegerType::get(&ctx, 64), 3);
  auto inSpace3 = MemRefType::get({4, 8}, f32, Attribute(), space3);
  EXPECT_NE(inSpace3, plain);
  EXPECT_EQ(inSpace3.getMemorySpaceAsInt(), 3u);
  EXPECT_EQ(cast<BaseMemRefType>(Type(inSpace3)).getMemorySpace(), space3);
  auto unranked = UnrankedMemRefType::get(f32, space3);
  EXPECT_EQ(unranked.getMemorySpace(), space3);
  // Unranked memrefs drop an explicit space 0 in the same way.
  EXPECT_EQ(UnrankedMemRefType::get(f32, space0), UnrankedMemRefType::get(f32));

  // A strided layout equal in meaning to the identity stays distinct.
  auto strided1 =
      MemRefType::get({4}, f32, StridedLayoutAttr::get(&ctx, 0, {1}));
  EXPECT_NE(strided1, MemRefType::get({4}, f32));
  // This query judges meaning: offset 0 with stride 1 places element i at i. Type equality is
  // stricter, so a true answer does not imply the same type as the default layout.
  EXPECT_TRUE(strided1.getLayout().isIdentity());
}

// One layout with the decomposition expected from it. The expected strides and offset are read
// only when strided is true; the other cases fill them with placeholders.
struct StridesCase {
  const char *name;
  std::vector<int64_t> shape;
  // Builds the layout (null for the identity).
  std::function<Attribute(NorvContext *)> layout;
  bool strided;
  // Outermost dimension first, in elements.
  std::vector<int64_t> strides;
  int64_t offset;
};

TEST_F(TypesTest, StridesAndOffset) {
  // Short builders for dimension and symbol expressions. The layout lambdas capture them by
  // reference, so the cases must be used within this test.
  auto d = [&](unsigned i) { return getAffineDimExpr(i, &ctx); };
  auto s = [&](unsigned i) { return getAffineSymbolExpr(i, &ctx); };
  // Identity strides are products of the inner extents: {4, 8, 2} gives 8 * 2 = 16, then 2, then
  // 1. With a dynamic middle extent the outer product is unknown and becomes kDyn, while the inner
  // strides stay known. Rank 0 is strided with an empty list.
  std::vector<StridesCase> cases = {
      {"identity", {4, 8, 2}, nullptr, true, {16, 2, 1}, 0},
      {"identity dynamic", {4, kDyn, 2}, nullptr, true, {kDyn, 2, 1}, 0},
      {"identity rank 0", {}, nullptr, true, {}, 0},
      {"strided",
       {4, 8},
       [](NorvContext *c) {
         // A strided layout states its numbers directly, so the result does not follow from the
         // extents 4 and 8.
         return StridedLayoutAttr::get(c, 5, {kDyn, 1});
       },
       true,
       {kDyn, 1},
       5},
      {"affine static",
       {4, 8},
       [&](NorvContext *) {
         // The coefficients become the strides and the constant the offset: element [1, 2] lies at
         // 16 + 2 + 3 = 21.
         return AffineMapAttr::get(AffineMap::get(2, 0, d(0) * 16 + d(1) + 3));
       },
       true,
       {16, 1},
       3},
      {"affine symbolic",
       {4, 8},
       [&](NorvContext *) {
         // A symbol has no static value, so both the stride it scales and the offset it adds come
         // back as kDyn; d(1) keeps its known coefficient 1.
         return AffineMapAttr::get(
             AffineMap::get(2, 2, d(0) * s(1) + s(0) + d(1)));
       },
       true,
       {kDyn, 1},
       kDyn},
      {"affine unused dim",
       {4, 8},
       [&](NorvContext *) {
         // The second dimension does not appear in the map, so moving along it changes no address
         // and its stride is 0.
         return AffineMapAttr::get(AffineMap::get(2, 0, d(0) * 2));
       },
       true,
       {2, 0},
       0},
      {"affine floordiv",
       {8},
       [&](NorvContext *) {
         // Indices 0 and 1 both map to 0 and index 2 maps to 1, so no single step per index exists
         // and the query must fail.
         return AffineMapAttr::get(AffineMap::get(1, 0, d(0).floorDiv(2)));
       },
       false,
       {},
       0},
      {"affine permutation",
       {4, 8},
       [&](NorvContext *c) {
         // This map has two results in swapped order instead of one linear address; unlike the
         // identity it is not decomposed.
         return AffineMapAttr::get(
             AffineMap::getPermutationMap(wexo::ArrayRef<unsigned>({1, 0}), c));
       },
       false,
       {},
       0},
  };
  for (const StridesCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto type =
        MemRefType::get(c.shape, f32, c.layout ? c.layout(&ctx) : Attribute());
    wexo::SmallVector<int64_t> strides;
    // Starts at a value no case expects, so a query that succeeds without writing the offset is
    // noticed.
    int64_t offset = -1;
    bool ok = succeeded(type.getStridesAndOffset(strides, offset));
    ASSERT_EQ(ok, c.strided);
    EXPECT_EQ(type.isStrided(), c.strided);
    // After a failed query the output arguments carry no expectation.
    if (!ok)
      continue;
    EXPECT_EQ(std::vector<int64_t>(strides.begin(), strides.end()), c.strides);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST_F(TypesTest, StridedLayoutMapRoundTrips) {
  // The map of a strided layout decomposes back into the same strides.
  auto layout = StridedLayoutAttr::get(&ctx, kDyn, {kDyn, 4, 1});
  AffineMap map = layout.getAffineMap();
  // One symbol for the unknown offset and one for the unknown first stride; 4 and 1 enter the map
  // as constants.
  EXPECT_EQ(map.getNumSymbols(), 2u);
  auto viaMap = MemRefType::get({2, 3, 4}, f32, map);
  wexo::SmallVector<int64_t> strides;
  int64_t offset = 0;
  ASSERT_TRUE(succeeded(viaMap.getStridesAndOffset(strides, offset)));
  EXPECT_EQ(std::vector<int64_t>(strides.begin(), strides.end()),
            (std::vector<int64_t>{kDyn, 4, 1}));
  EXPECT_EQ(offset, kDyn);

  EXPECT_TRUE(MemRefType::get({2, 4}, f32).isLastDimUnitStride());
  EXPECT_TRUE(MemRefType::get({2, 4}, f32).areTrailingDimsContiguous(2));
  auto gap =
      MemRefType::get({2, 4}, f32, StridedLayoutAttr::get(&ctx, 0, {8, 1}));
  // Rows hold 4 elements but start 8 apart. The last dimension alone is contiguous, but the two
  // together are not because of the gap after each row.
  EXPECT_TRUE(gap.areTrailingDimsContiguous(1));
  EXPECT_FALSE(gap.areTrailingDimsContiguous(2));
  // Neighbours in the last dimension are 2 apart, so a loop over it cannot assume adjacent
  // elements.
  auto columns =
      MemRefType::get({2, 4}, f32, StridedLayoutAttr::get(&ctx, 0, {1, 2}));
  EXPECT_FALSE(columns.isLastDimUnitStride());
}

} // namespace
