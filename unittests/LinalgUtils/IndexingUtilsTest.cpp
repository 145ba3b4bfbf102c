//===- IndexingUtilsTest.cpp - Permutation vectors ------------------------===//
//
// Tests, inversion, construction and application of permutation vectors.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Utils/IndexingUtils.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;

namespace {

std::vector<int64_t> vec(ArrayRef<int64_t> v) { return {v.begin(), v.end()}; }

TEST(IndexingUtilsTest, PermutationTests) {
  struct Case {
    std::vector<int64_t> perm;
    bool permutation, identity;
  };
  std::vector<Case> cases = {
      {{}, true, true},          {{0, 1, 2}, true, true},
      {{2, 0, 1}, true, false},  {{0, 0, 1}, false, false},
      {{0, 3, 1}, false, false}, {{-1, 0}, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(isPermutationVector(c.perm), c.permutation);
    EXPECT_EQ(isIdentityPermutation(c.perm), c.identity);
  }
}

TEST(IndexingUtilsTest, InvertAndApply) {
  std::vector<int64_t> perm = {2, 0, 1};
  SmallVector<int64_t> inv = invertPermutationVector(perm);
  EXPECT_EQ(vec(inv), (std::vector<int64_t>{1, 2, 0}));

  SmallVector<std::string> names = {"a", "b", "c"};
  applyPermutationToVector(names, perm);
  EXPECT_EQ(names[0], "c");
  EXPECT_EQ(names[1], "a");
  EXPECT_EQ(names[2], "b");
  // Applying the inverse restores the order.
  applyPermutationToVector(names, inv);
  EXPECT_EQ(names[0], "a");
  EXPECT_EQ(names[2], "c");
}

TEST(IndexingUtilsTest, ComputePermutationKeepsOthersInOrder) {
  // Five loops; move loop 1 to slot 4 and loop 3 to slot 2.
  EXPECT_EQ(vec(computePermutationVector(5, {1, 3}, {4, 2})),
            (std::vector<int64_t>{0, 2, 3, 4, 1}));
  // Moving loops to the slots they already hold is the identity.
  EXPECT_TRUE(
      isIdentityPermutation(computePermutationVector(4, {0, 3}, {0, 3})));
  // Three innermost slots taken by (m, n, k) = loops (2, 0, 4).
  EXPECT_EQ(vec(computePermutationVector(5, {2, 0, 4}, {2, 3, 4})),
            (std::vector<int64_t>{1, 3, 2, 0, 4}));
}

} // namespace
