//===- AffineRoundTripTest.cpp - Printed maps read back and fold ----------===//
//
// The printed form of a canonical map, read back by the text parser, gives
// the same uniqued map; and the attribute form of constant folding.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace norv;

namespace {
// Builds affine maps in a fresh context, prints each through this helper, parses the text again
// and compares the results, then folds a map over constant attributes. Equality is meaningful
// because both maps are uniqued in the same context.
std::string str(AffineMap m) {
  std::string s;
  wexo::raw_string_ostream os(s);
  m.print(os);
  os.flush();
  return s;
}

TEST(AffineRoundTripTest, PrintedMapsParseBackToTheSameMap) {
  NorvContext ctx;
  AffineExpr d0, d1, s0, s1;
  bindDims(&ctx, d0, d1);
  bindSymbols(&ctx, s0, s1);
  auto c = [&](int64_t v) { return getAffineConstantExpr(v, &ctx); };
  // The magnitude of this value does not fit in int64_t, so negating it on the way to or from text
  // would overflow.
  int64_t min = std::numeric_limits<int64_t>::min();
  AffineMap maps[] = {
      AffineMap::get(2, 1, {d0 - s0, d1 * -1, -d0 + d1 * 2 - 3}, &ctx),
      AffineMap::get(2, 2, {d0 - d1.floorDiv(2), (d0 + d1) % 4}, &ctx),
      AffineMap::get(1, 2, {s0.floorDiv(s1) * s0, d0 * s0 + s1}, &ctx),
      AffineMap::get(1, 2, {d0.ceilDiv(s0) * s0, d0 - s0 * s1}, &ctx),
      AffineMap::get(1, 0, {c(-5).floorDiv(0), d0 % 0, d0 % 8 % 4}, &ctx),
      AffineMap::get(1, 0, {c(min), d0 + min, d0 * min}, &ctx),
      AffineMap::get(2, 0, {}, &ctx),
      AffineMap::get(&ctx),
  };
  for (AffineMap m : maps) {
    std::string text = "affine_map<" + str(m) + ">";
    SCOPED_TRACE(text);
    // A failed parse gives a null attribute, which the if_present cast passes through to the
    // assertion.
    auto attr =
        wexo::dyn_cast_if_present<AffineMapAttr>(parseAttribute(text, &ctx));
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr.getValue(), m);
  }
}

TEST(AffineRoundTripTest, ConstantFoldOverAttributes) {
  NorvContext ctx;
  AffineExpr d0, s0;
  bindDims(&ctx, d0);
  bindSymbols(&ctx, s0);
  AffineMap m = AffineMap::get(1, 1, {d0 * 3 + s0, d0.floorDiv(s0)}, &ctx);
  Type index = IndexType::get(&ctx);
  Type i32 = IntegerType::get(&ctx, 32);

  wexo::SmallVector<Attribute> results;
  // With d0 = -7 and s0 = 2 the results are -21 + 2 = -19 and floor(-3.5) = -4, not the truncated
  // -3. The i32 operand still yields index results.
  ASSERT_TRUE(wexo::succeeded(m.constantFold(
      {IntegerAttr::get(i32, -7), IntegerAttr::get(index, 2)}, results)));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], IntegerAttr::get(index, -19));
  EXPECT_EQ(results[1], IntegerAttr::get(index, -4));

  results.clear();
  EXPECT_TRUE(wexo::failed(m.constantFold(
      {IntegerAttr::get(index, 1), IntegerAttr::get(index, 0)}, results)));
  // A null attribute stands for an operand that is not constant.
  EXPECT_TRUE(wexo::failed(
      m.constantFold({IntegerAttr::get(index, 1), Attribute()}, results)));
  // With s0 = 0 the first result alone would fold to 3, yet a failed fold must leave no partial
  // results.
  EXPECT_TRUE(results.empty());
}
} // namespace
