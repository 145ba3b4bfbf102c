//===- AffineMapTest.cpp - Construction, queries and utilities of maps ----===//
//
// Composition tables, inversion of permutations and of maps that are not
// permutations, projected permutations with and without zero results,
// compression and projection of dims, permutation application, and the
// reassociation and constant-folding helpers.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/NorvContext.h>

#include <wexo/DenseMap.h>
#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace norv;

namespace {
// Builds affine maps and compares their printed form, or the map handles themselves, with the
// expected result. The printed form shows the dim and symbol counts as well as the results, so a
// test also notices when an operation changes the map's inputs. The fixture's map helper builds
// maps in the fixture's own context from its dims and symbols, and the tests pass these to the
// library's queries, composition, inversion, compression and folding. An operation that has no
// answer is expected to return a null map or an empty optional, which the tests check as false.
std::string str(AffineMap m) {
  std::string s;
  wexo::raw_string_ostream os(s);
  m.print(os);
  os.flush();
  return s;
}

class AffineMapTest : public ::testing::Test {
protected:
  // Declared before the expressions because their initializers use it, and destroyed after them.
  NorvContext ctx;
  AffineExpr d0 = getAffineDimExpr(0, &ctx), d1 = getAffineDimExpr(1, &ctx),
             d2 = getAffineDimExpr(2, &ctx), d3 = getAffineDimExpr(3, &ctx);
  AffineExpr s0 = getAffineSymbolExpr(0, &ctx),
             s1 = getAffineSymbolExpr(1, &ctx);
  AffineExpr c(int64_t v) { return getAffineConstantExpr(v, &ctx); }
  // The counts are given explicitly since a map may have inputs that no result uses. Results
  // should only name dims and symbols below these counts.
  AffineMap map(unsigned dims, unsigned syms,
                wexo::ArrayRef<AffineExpr> results) {
    return AffineMap::get(dims, syms, results, &ctx);
  }
};

TEST_F(AffineMapTest, PrintAndUniquing) {
  EXPECT_EQ(str(map(2, 1, {d0 + s0, d1.floorDiv(2)})),
            "(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2)");
  EXPECT_EQ(str(AffineMap::get(&ctx)), "() -> ()");
  EXPECT_EQ(str(map(2, 0, {})), "(d0, d1) -> ()");
  EXPECT_EQ(str(AffineMap::getConstantMap(-3, &ctx)), "() -> (-3)");
  EXPECT_EQ(str(AffineMap()), "<<NULL AFFINE MAP>>");
  // Entry i of the permutation vector is the dim that result i reads, so {1, 0} gives (d1, d0).
  EXPECT_EQ(map(2, 0, {d1, d0}),
            AffineMap::getPermutationMap(wexo::ArrayRef<unsigned>{1, 0}, &ctx));
  // The counts are part of a map's identity: equal results over 2 and 3 dims are different maps.
  EXPECT_NE(map(2, 0, {d1}), map(3, 0, {d1}));
  EXPECT_NE(map(2, 0, {d1}), map(2, 1, {d1}));
  EXPECT_FALSE(AffineMap());

  wexo::DenseMap<AffineMap, int> counts;
  counts[map(2, 0, {d0})] += 1;
  counts[map(2, 0, {d0})] += 1;
  counts[map(2, 0, {d1})] += 1;
  // The map built twice hashes to one key with count 2, which leaves two keys in total.
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.lookup(map(2, 0, {d0})), 2);
}

TEST_F(AffineMapTest, IdentityFamilies) {
  EXPECT_EQ(str(AffineMap::getMultiDimIdentityMap(3, &ctx)),
            "(d0, d1, d2) -> (d0, d1, d2)");
  // Keeps the last 2 of the 3 dims.
  EXPECT_EQ(str(AffineMap::getMinorIdentityMap(3, 2, &ctx)),
            "(d0, d1, d2) -> (d1, d2)");
  // The predicate's result converts to bool, so the odd positions 1 and 3 are kept.
  EXPECT_EQ(str(AffineMap::getFilteredIdentityMap(
                &ctx, 4, [](AffineDimExpr d) { return d.getPosition() % 2; })),
            "(d0, d1, d2, d3) -> (d1, d3)");
  EXPECT_EQ(
      str(AffineMap::getPermutationMap(wexo::ArrayRef<int64_t>{2, 0, 1}, &ctx)),
      "(d0, d1, d2) -> (d2, d0, d1)");
  EXPECT_EQ(AffineMap::getPermutationMap(wexo::ArrayRef<unsigned>(), &ctx),
            AffineMap::get(&ctx));

  EXPECT_TRUE(AffineMap::getMultiDimIdentityMap(3, &ctx).isIdentity());
  // An identity needs one result for each dim; a plain prefix of the dims is not enough.
  EXPECT_FALSE(map(3, 0, {d0, d1}).isIdentity());
  EXPECT_TRUE(map(3, 0, {d1, d2}).isMinorIdentity());
  // The results must be the trailing dims, and d0, d1 are the leading ones of three.
  EXPECT_FALSE(map(3, 0, {d0, d1}).isMinorIdentity());
  EXPECT_TRUE(map(0, 2, {s0, s1}).isSymbolIdentity());
  EXPECT_TRUE(map(2, 0, {c(1), c(2)}).isConstant());
  EXPECT_EQ(map(2, 0, {c(1), c(-2)}).getConstantResults(),
            (wexo::SmallVector<int64_t>{1, -2}));
  EXPECT_FALSE(map(2, 0, {c(1), d0}).isConstant());
  EXPECT_TRUE(AffineMap::get(&ctx).isEmpty());
}

TEST_F(AffineMapTest, ProjectedPermutations) {
  // What each query should answer for one map. projectedWithZeros is the answer when constant 0
  // results are tolerated; other constants, repeated dims, symbols and compound results are
  // refused either way. A map over 2 dims with no results is still a projected permutation, but
  // not a permutation, which must use every dim.
  struct Case {
    AffineMap m;
    bool projected, projectedWithZeros, permutation;
  };
  const Case cases[] = {
      {map(3, 0, {d2, d0}), true, true, false},
      {map(2, 0, {d1, d0}), true, true, true},
      {map(3, 0, {d2, c(0), d0}), false, true, false},
      {map(3, 0, {d2, c(1)}), false, false, false},
      {map(3, 0, {d1, d1}), false, false, false},
      {map(2, 1, {d1, d0}), false, false, false},
      {map(2, 0, {d0 + d1}), false, false, false},
      {map(1, 0, {d0, c(0), c(0)}), false, false, false},
      {map(2, 0, {}), true, true, false},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(str(tc.m));
    EXPECT_EQ(tc.m.isProjectedPermutation(), tc.projected);
    EXPECT_EQ(tc.m.isProjectedPermutation(/*allowZeroInResults=*/true),
              tc.projectedWithZeros);
    EXPECT_EQ(tc.m.isPermutation(), tc.permutation);
  }
}

// The inner map's results replace the outer map's dims, so their numbers must match. For outer
// (d2, d0) and inner (d1, d0, d1 + d0), d2 becomes d0 + d1 and d0 becomes d1. The composed map has
// the inner map's dims, even when the result is a constant.
TEST_F(AffineMapTest, ComposeIsThisAfterArgument) {
  struct Case {
    AffineMap outer, inner;
    const char *expected;
  };
  const Case cases[] = {
      // Permutations compose to a permutation.
      {map(2, 0, {d1, d0}), map(2, 0, {d1, d0}), "(d0, d1) -> (d0, d1)"},
      {map(3, 0, {d2, d0}), map(2, 0, {d1, d0, d1 + d0}),
       "(d0, d1) -> (d0 + d1, d1)"},
      // Symbols of the inner map come first, then the outer map's.
      {map(1, 1, {d0 + s0}), map(1, 1, {d0 * 2 + s0}),
       "(d0)[s0, s1] -> (d0 * 2 + s0 + s1)"},
      {map(1, 1, {d0.ceilDiv(s0) * s0}), map(1, 0, {d0 + 3}),
       "(d0)[s0] -> ((d0 + 3) ceildiv s0 * s0)"},
      {map(2, 0, {d0 * 4 + d1}), map(1, 0, {d0.floorDiv(4), d0 % 4}),
       "(d0) -> (d0 floordiv 4 * 4 + d0 mod 4)"},
      {map(1, 0, {d0 * 2}), map(3, 0, {c(5)}), "(d0, d1, d2) -> (10)"},
  };
  for (const Case &tc : cases)
    EXPECT_EQ(str(tc.outer.compose(tc.inner)), tc.expected);

  // The values are the dims followed by the symbols: 3 * 2 + 10 = 16 and 4 - 1 = 3.
  EXPECT_EQ(map(2, 1, {d0 * 2 + s0, d1 - 1}).compose({3, 4, 10}),
            (wexo::SmallVector<int64_t, 4>{16, 3}));
}

TEST_F(AffineMapTest, InversePermutation) {
  // Result i of the inverse is the position at which dim i appeared: d0 is at 2, d1 at 0 and d2 at
  // 1.
  EXPECT_EQ(str(inversePermutation(map(3, 0, {d1, d2, d0}))),
            "(d0, d1, d2) -> (d2, d0, d1)");
  // Extra results: the first result naming each dim wins.
  EXPECT_EQ(str(inversePermutation(map(2, 0, {d1, d0, d1, d0 + d1}))),
            "(d0, d1, d2, d3) -> (d1, d0)");
  // Constant and compound results are skipped.
  EXPECT_EQ(str(inversePermutation(map(2, 0, {c(0), d0 * 2, d1, d0}))),
            "(d0, d1, d2, d3) -> (d3, d2)");
  // Some dim is never a plain result: null.
  EXPECT_FALSE(inversePermutation(map(2, 0, {d0})));
  // d1 appears only inside a sum, from which its value cannot be read directly.
  EXPECT_FALSE(inversePermutation(map(2, 0, {d0, d0 + d1})));
  EXPECT_FALSE(inversePermutation(map(2, 0, {d0, d1 * 2})));
  EXPECT_EQ(inversePermutation(AffineMap::get(&ctx)), AffineMap::get(&ctx));

  // The loop-bound test over the concatenated indexing maps of a matmul.
  AffineMap matmul = concatAffineMaps(
      {map(3, 0, {d0, d2}), map(3, 0, {d2, d1}), map(3, 0, {d0, d1})});
  EXPECT_EQ(str(matmul), "(d0, d1, d2) -> (d0, d2, d2, d1, d0, d1)");
  // Picks the first operand dimension that defines each loop: d0 is found at position 0, d1 at 3
  // and d2 at 1. Applied to the list of all operand sizes, this map yields the loop bounds.
  EXPECT_EQ(str(inversePermutation(matmul)),
            "(d0, d1, d2, d3, d4, d5) -> (d0, d3, d1)");
  // No operand mentions d1, so that loop has no bound and the whole inverse is null.
  EXPECT_FALSE(inversePermutation(
      concatAffineMaps({map(3, 0, {d0, d2}), map(3, 0, {d0})})));
  // With no maps there is nothing to take a context from, so the result is null and not an empty
  // map.
  EXPECT_FALSE(concatAffineMaps({}));
  // The combined map takes the largest dim count and the largest symbol count of its inputs.
  EXPECT_EQ(str(concatAffineMaps({map(1, 0, {d0}), map(2, 1, {s0})})),
            "(d0, d1)[s0] -> (d0, s0)");
}

// The inverse has one result per original dim, and a dim that was projected away yields 0 instead
// of making the inverse null. For (d2, d0), d0 is at position 1, d1 is missing and d2 is at
// position 0, giving (d1, 0, d0).
TEST_F(AffineMapTest, InverseAndBroadcast) {
  EXPECT_EQ(str(inverseAndBroadcastProjectedPermutation(map(3, 0, {d2, d0}))),
            "(d0, d1) -> (d1, 0, d0)");
  EXPECT_EQ(str(inverseAndBroadcastProjectedPermutation(map(3, 0, {d1, c(0)}))),
            "(d0, d1) -> (0, d0, 0)");
  EXPECT_EQ(str(inverseAndBroadcastProjectedPermutation(map(2, 0, {d1, d0}))),
            "(d0, d1) -> (d1, d0)");
}

TEST_F(AffineMapTest, UnusedDimsAndCompression) {
  AffineMap m = map(4, 0, {d3, d1 + 2});
  wexo::SmallBitVector unused = getUnusedDimsBitVector({m});
  ASSERT_EQ(unused.size(), 4u);
  EXPECT_TRUE(unused.test(0));
  EXPECT_FALSE(unused.test(1));
  EXPECT_TRUE(unused.test(2));
  EXPECT_FALSE(unused.test(3));
  // The surviving dims are renumbered in order: d1 becomes d0 and d3 becomes d1.
  EXPECT_EQ(str(compressUnusedDims(m)), "(d0, d1) -> (d1, d0 + 2)");

  // Jointly: a dim used by either map is kept in both.
  auto pair = compressUnusedDims(
      wexo::ArrayRef<AffineMap>{map(3, 0, {d2}), map(3, 0, {d0})});
  // Only d1 is unused by both maps, so d2 moves down to d1 in each.
  EXPECT_EQ(str(pair[0]), "(d0, d1) -> (d1)");
  EXPECT_EQ(str(pair[1]), "(d0, d1) -> (d0)");
  EXPECT_TRUE(
      getUnusedDimsBitVector({map(2, 0, {d0}), map(2, 0, {d1})}).none());

  // A removed dim that is still used becomes 0.
  wexo::SmallBitVector drop(3);
  drop.set(1);
  EXPECT_EQ(str(compressDims(map(3, 0, {d0 + d1, d2}), drop)),
            "(d0, d1) -> (d0, d1)");
  // Without the flag, projection puts 0 for d1 but keeps all three dims, so d2 keeps its number.
  // With the flag below, d1 leaves the input list and d2 becomes d1.
  EXPECT_EQ(str(projectDims(map(3, 0, {d0 + d1 * 2, d2}), drop)),
            "(d0, d1, d2) -> (d0, d2)");
  EXPECT_EQ(str(projectDims(map(3, 0, {d0 + d1 * 2, d2}), drop,
                            /*compressDimsFlag=*/true)),
            "(d0, d1) -> (d0, d1)");
  EXPECT_EQ(str(compressUnusedSymbols(map(1, 3, {d0 + s1}))),
            "(d0)[s0] -> (d0 + s0)");
}

TEST_F(AffineMapTest, ResultEditing) {
  AffineMap m = map(3, 0, {d0, c(0), d2, c(0)});
  EXPECT_EQ(str(m.dropZeroResults()), "(d0, d1, d2) -> (d0, d2)");
  EXPECT_EQ(m.getNumOfZeroResults(), 2u);
  // Positions refer to the map before the call: removing 0 and 2 together leaves both zeros.
  EXPECT_EQ(str(m.dropResults(wexo::ArrayRef<int64_t>{0, 2})),
            "(d0, d1, d2) -> (0, 0)");
  wexo::SmallBitVector bits(4);
  bits.set(1);
  EXPECT_EQ(str(m.dropResults(bits)), "(d0, d1, d2) -> (d0, d2, 0)");
  EXPECT_EQ(str(m.dropResult(3)), "(d0, d1, d2) -> (d0, 0, d2)");
  EXPECT_EQ(str(map(2, 0, {d0}).insertResult(d1 * 2, 0)),
            "(d0, d1) -> (d1 * 2, d0)");
  // A position equal to the number of results appends.
  EXPECT_EQ(str(map(2, 0, {d0}).insertResult(d1, 1)), "(d0, d1) -> (d0, d1)");
  EXPECT_EQ(str(map(2, 0, {d0, d1}).shiftDims(1)), "(d0, d1, d2) -> (d1, d2)");
  // With an offset of 1, d0 stays put and d1 moves by 2 to d3; the dim count grows by the shift to
  // 4.
  EXPECT_EQ(str(map(2, 0, {d0, d1}).shiftDims(2, 1)),
            "(d0, d1, d2, d3) -> (d0, d3)");
  // Results are taken in the order listed, result 2 and then result 0.
  EXPECT_EQ(str(map(3, 0, {d2, d0, d1}).getSubMap({2, 0})),
            "(d0, d1, d2) -> (d1, d2)");
  EXPECT_EQ(str(map(3, 0, {d2, d0, d1}).getMinorSubMap(2)),
            "(d0, d1, d2) -> (d0, d1)");
  EXPECT_EQ(map(3, 0, {d2, d0, d1}).getDimPosition(0), 2u);
  // The reverse question to getDimPosition: which result holds this expression. When none does,
  // the answer is empty.
  EXPECT_EQ(map(3, 0, {d2, d0}).getResultPosition(d0), 1u);
  EXPECT_FALSE(map(3, 0, {d2, d0}).getResultPosition(d1));
  EXPECT_TRUE(map(3, 0, {d2 * 2}).isFunctionOfDim(2));
  EXPECT_FALSE(map(3, 0, {d2 * 2}).isFunctionOfDim(0));

  // Matches the whole expression d0 + d1, so the second result, a bare d1, is left alone. The last
  // two arguments are the new dim and symbol counts.
  EXPECT_EQ(str(map(2, 0, {d0 + d1, d1}).replace(d0 + d1, d1 * 3, 2, 0)),
            "(d0, d1) -> (d1 * 3, d1)");
  // s0 is replaced by a constant, so the new map can declare 0 symbols.
  EXPECT_EQ(str(map(2, 1, {d0 + s0}).replaceDimsAndSymbols({d1}, {c(4)}, 2, 0)),
            "(d0, d1) -> (d1 + 4)");
}

// Each result picks the source entry at its dim, so (d2, 0, d0) on {4, 8, 16} gives 16, 0, 4. A
// constant 0 result yields the element type's default value: 0, false, or a null expression.
TEST_F(AffineMapTest, ApplyPermutationMap) {
  AffineMap m = map(3, 0, {d2, c(0), d0});
  wexo::SmallVector<int64_t> sizes{4, 8, 16};
  EXPECT_EQ(applyPermutationMap(m, wexo::ArrayRef<int64_t>(sizes)),
            (wexo::SmallVector<int64_t>{16, 0, 4}));
  bool flags[] = {true, true, false};
  EXPECT_EQ(applyPermutationMap(m, wexo::ArrayRef<bool>(flags)),
            (wexo::SmallVector<bool>{false, false, true}));
  wexo::SmallVector<AffineExpr> exprs{d0, d1, d2};
  auto permuted = applyPermutationMap(m, wexo::ArrayRef<AffineExpr>(exprs));
  EXPECT_EQ(permuted[0], d2);
  // Null, and not the constant expression 0, so callers must test the entry before using it.
  EXPECT_FALSE(permuted[1]);
  EXPECT_EQ(permuted[2], d0);
}

TEST_F(AffineMapTest, InferAndReassociation) {
  // The counts come from the highest positions found in any list, here d2 and s0, and both maps
  // share them. The second map thus has three dims although it names only d1.
  auto maps = AffineMap::inferFromExprList(
      wexo::ArrayRef<wexo::ArrayRef<AffineExpr>>{
          wexo::ArrayRef<AffineExpr>{d0, d2 + s0},
          wexo::ArrayRef<AffineExpr>{d1}},
      &ctx);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(str(maps[0]), "(d0, d1, d2)[s0] -> (d0, d2 + s0)");
  EXPECT_EQ(str(maps[1]), "(d0, d1, d2)[s0] -> (d1)");

  // Each group of indices becomes a list of dims, and the highest index over all groups, 2, makes
  // every map three-dimensional.
  auto exprs = convertReassociationIndicesToExprs(
      &ctx, {ReassociationIndices{0, 1}, ReassociationIndices{2}});
  auto reassociation = getSymbolLessAffineMaps(exprs);
  ASSERT_EQ(reassociation.size(), 2u);
  EXPECT_EQ(str(reassociation[0]), "(d0, d1, d2) -> (d0, d1)");
  EXPECT_EQ(str(reassociation[1]), "(d0, d1, d2) -> (d2)");
}

TEST_F(AffineMapTest, ConstantFolding) {
  AffineMap m = map(2, 1, {d0 * 2 + s0, d1.floorDiv(s0), d1 % 3});
  // Operands are the dims and then the symbol, so d0 = -3, d1 = 7 and s0 = 2. The results are -6 +
  // 2 = -4, 7 floordiv 2 = 3 and 7 mod 3 = 1.
  auto all = m.constantFold({-3, 7, 2});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (wexo::SmallVector<int64_t, 4>{-4, 3, 1}));
  // A symbolic divisor of 0 keeps the result from folding.
  EXPECT_FALSE(m.constantFold({1, 7, 0}));

  wexo::SmallVector<int64_t> values;
  // An empty optional marks an unknown operand. With d1 = 5 and s0 = 1, the first result keeps d0,
  // and the others become 5 floordiv 1 = 5 and 5 mod 3 = 2.
  AffineMap partial = m.partialConstantFold(
      {std::nullopt, std::optional<int64_t>(5), std::optional<int64_t>(1)},
      &values);
  EXPECT_EQ(str(partial), "(d0, d1)[s0] -> (d0 * 2 + 1, 5, 2)");
  // The values are filled in only when every result folds, so one remaining d0 leaves the list
  // empty.
  EXPECT_TRUE(values.empty());
  m.partialConstantFold({std::optional<int64_t>(0), std::optional<int64_t>(5),
                         std::optional<int64_t>(1)},
                        &values);
  EXPECT_EQ(values, (wexo::SmallVector<int64_t>{1, 5, 2}));
}

// The results are already canonical when the map is built: d1 cancels and (d0 * 4 + 8) floordiv 4
// becomes d0 + 2. Simplifying again must return the same object. The unused d1 and s0 stay in the
// input list.
TEST_F(AffineMapTest, SimplifyKeepsCanonicalMaps) {
  AffineMap m = map(2, 1, {d0 + d1 - d1, (d0 * 4 + 8).floorDiv(4), d0 % 0});
  EXPECT_EQ(str(m), "(d0, d1)[s0] -> (d0, d0 + 2, d0 mod 0)");
  EXPECT_EQ(simplifyAffineMap(m), m);
}
} // namespace
