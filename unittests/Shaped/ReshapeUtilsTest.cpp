//===- ReshapeUtilsTest.cpp - Reassociation inference and checks ----------===//
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;

namespace {

// Checks the helpers that work out how a reshape groups dimensions, validate such groupings,
// compare shapes under them and find the unit dims a rank reduction drops. The tests pass plain
// shapes and types and build no ops; a context is created just where types or diagnostics need
// one. Optional results are turned into short strings, so that expected values can be written as
// literals and a mismatch is readable.
constexpr int64_t kDyn = ShapedType::kDynamic;

// Groups {0, 1} and {2} become "[0,1][2]". An absent result gives "none", which keeps it apart
// from a present but empty list, printed as "".
std::string str(const std::optional<SmallVector<ReassociationIndices>> &r) {
  if (!r)
    return "none";
  std::string s;
  for (const ReassociationIndices &group : *r) {
    s += "[";
    for (size_t i = 0; i < group.size(); ++i)
      s += (i ? "," : "") + std::to_string(group[i]);
    s += "]";
  }
  return s;
}

TEST(ReshapeUtilsTest, CollapseReassociationInference) {
  struct Case {
    SmallVector<int64_t> source, target;
    const char *expected;
  } cases[] = {
      {{2, 3, 4}, {6, 4}, "[0,1][2]"},
      {{2, 3, 4}, {2, 12}, "[0][1,2]"},
      {{1, 4, 1, 8}, {4, 8}, "[0,1][2,3]"},
      {{4, 1}, {4}, "[0,1]"},
      {{1, 1}, {}, ""},
      {{2, 3}, {5}, "none"},
      {{2, 3, 4}, {4, 6}, "none"},
      // A dynamic collapsed extent takes one dynamic extent and unit dims.
      {{kDyn, 4}, {kDyn, 4}, "[0][1]"},
      {{1, kDyn, 1, 4}, {kDyn, 4}, "[0,1][2,3]"},
      {{kDyn, kDyn}, {kDyn}, "none"},
      // A static non-unit extent cannot join a dynamic group.
      {{4, kDyn}, {kDyn}, "none"},
      {{kDyn, 4}, {8}, "none"},
  };
  // In the table a group closes when its product reaches the target extent: for 2x3x4 to 4x6, 2 is
  // too small and 2 * 3 = 6 passes 4, so there is no answer. Leading unit dims join the group that
  // follows, trailing ones the last group.
  for (const Case &c : cases)
    EXPECT_EQ(str(getReassociationIndicesForCollapse(c.source, c.target)),
              c.expected);
}

TEST(ReshapeUtilsTest, ReshapeInferenceGoesEitherWay) {
  NorvContext ctx;
  Type f32 = Float32Type::get(&ctx);
  auto a = RankedTensorType::get({2, 3, 4}, f32);
  auto b = RankedTensorType::get({6, 4}, f32);
  EXPECT_EQ(str(getReassociationIndicesForReshape(a, b)), "[0,1][2]");
  // The grouping is given in terms of the higher-rank side, so swapping the arguments changes
  // nothing. Equal ranks, as in the next check, give no grouping.
  EXPECT_EQ(str(getReassociationIndicesForReshape(b, a)), "[0,1][2]");
  EXPECT_EQ(str(getReassociationIndicesForReshape(b, b)), "none");
}

TEST(ReshapeUtilsTest, ReassociationValidity) {
  // Shared by the calls below. The expected values 0, 2 and 1 differ from one call to the next, so
  // a stale value cannot pass.
  int bad = -1;
  EXPECT_TRUE(isReassociationValid({{0, 1}, {2}}, 3));
  EXPECT_FALSE(isReassociationValid({{0, 2}, {1}}, 3, &bad));
  EXPECT_EQ(bad, 0);
  EXPECT_FALSE(isReassociationValid({{0}, {1}}, 3, &bad));
  // Both groups are fine in themselves but dim 2 is not covered, so the index reported is one past
  // the last group.
  EXPECT_EQ(bad, 2);
  EXPECT_FALSE(isReassociationValid({{0}, {}, {1}}, 2, &bad));
  EXPECT_EQ(bad, 1);
}

TEST(ReshapeUtilsTest, ShapeCompatibility) {
  NorvContext ctx;
  std::string message;
  auto emit = [&](const Twine &msg) {
    message = msg.str();
    return emitError(UnknownLoc::get(&ctx));
  };
  // Returning success marks a diagnostic as handled, which keeps the expected errors out of the
  // test output.
  ScopedDiagnosticHandler quiet(&ctx, [](Diagnostic &) { return success(); });
  EXPECT_TRUE(succeeded(reshapeLikeShapesAreCompatible(
      emit, {8, 16}, {2, 4, 16}, {{0, 1}, {2}}, true)));
  EXPECT_TRUE(failed(reshapeLikeShapesAreCompatible(emit, {8, 16}, {2, 3, 16},
                                                    {{0, 1}, {2}}, true)));
  // A static collapsed extent with a dynamic group: invalid for expansions.
  EXPECT_TRUE(failed(
      reshapeLikeShapesAreCompatible(emit, {8}, {kDyn, 4}, {{0, 1}}, true)));
  EXPECT_TRUE(succeeded(
      reshapeLikeShapesAreCompatible(emit, {kDyn}, {kDyn, 4}, {{0, 1}}, true)));
  // A dynamic collapsed extent needs a dynamic dim in its group; 2 * 4 is fully static.
  EXPECT_TRUE(failed(
      reshapeLikeShapesAreCompatible(emit, {kDyn}, {2, 4}, {{0, 1}}, false)));
}

TEST(ReshapeUtilsTest, RankReductionMask) {
  auto mask = [](ArrayRef<int64_t> original, ArrayRef<int64_t> reduced) {
    std::optional<wexo::SmallBitVector> m =
        computeRankReductionMask(original, reduced);
    if (!m)
      return std::string("none");
    std::string s;
    // Character i is '1' if original dim i is dropped, so "1010" drops dims 0 and 2.
    for (unsigned i = 0; i < m->size(); ++i)
      s += m->test(i) ? '1' : '0';
    return s;
  };
  EXPECT_EQ(mask({1, 4, 1, 8}, {4, 8}), "1010");
  // Either unit dim could go; matching from the front keeps dim 1 and drops dim 2.
  EXPECT_EQ(mask({4, 1, 1}, {4, 1}), "001");
  EXPECT_EQ(mask({kDyn, 1}, {kDyn}), "01");
  EXPECT_EQ(mask({4, 8}, {8}), "none");
  EXPECT_EQ(mask({4, 8}, {4, 8}), "00");
}

} // namespace
