//===- BitVectorTest.cpp - Tests of BitVector and SmallBitVector ---------===//
#include <wexo/BitVector.h>
#include <wexo/SmallBitVector.h>

#include <gtest/gtest.h>

#include <vector>

using namespace wexo;

namespace {
// Collects the set indices in the order set_bits() yields them, so comparing against a literal
// list checks ascending order as well as membership.
std::vector<unsigned> setBits(const BitVector &bv) {
  std::vector<unsigned> out;
  for (unsigned i : bv.set_bits())
    out.push_back(i);
  return out;
}

TEST(BitVectorTest, SetResetAndSearchAcrossWords) {
  BitVector bv(130);
  EXPECT_TRUE(bv.none());
  EXPECT_EQ(bv.find_first(), -1);
  // Bits 63 and 64 lie on either side of a multiple of 64, and 129 is the last valid index for
  // size 130.
  bv.set(0).set(63).set(64).set(129);
  EXPECT_EQ(bv.count(), 4u);
  EXPECT_EQ(setBits(bv), (std::vector<unsigned>{0, 63, 64, 129}));
  EXPECT_EQ(bv.find_next(0), 63);
  EXPECT_EQ(bv.find_next(64), 129);
  EXPECT_EQ(bv.find_next(129), -1);
  EXPECT_EQ(bv.find_last(), 129);
  EXPECT_EQ(bv.find_first_unset(), 1);

  // Ranges are half-open: 60 to 69 is ten bits, but 63 and 64 were already set, so the count is 4
  // + 10 - 2 = 12.
  bv.set(60, 70);
  EXPECT_EQ(bv.count(), 12u);
  bv.reset(62, 66);
  EXPECT_EQ(setBits(bv),
            (std::vector<unsigned>{0, 60, 61, 66, 67, 68, 69, 129}));

  bv.set();
  EXPECT_TRUE(bv.all());
  EXPECT_EQ(bv.count(), 130u); // Bits past the size stay clear.
  EXPECT_EQ(bv.find_first_unset(), -1);
  // Flipping a full vector fails this check if it turns on storage bits beyond index 129.
  bv.flip();
  EXPECT_TRUE(bv.none());
  bv[5] = true;
  EXPECT_TRUE(bv[5]);
  EXPECT_TRUE(bv.test(5));
}

TEST(BitVectorTest, ResizeAndLogicalOperators) {
  BitVector a(10);
  a.set(1).set(3);
  // The fill value applies to the new bits only: 10 to 69 adds 60 to the two already set, giving
  // 62.
  a.resize(70, true);
  EXPECT_EQ(a.count(), 62u);
  EXPECT_TRUE(a.test(69));
  a.resize(4);
  EXPECT_EQ(setBits(a), (std::vector<unsigned>{1, 3}));
  a.resize(100);
  EXPECT_EQ(a.count(), 2u) << "shrinking must clear the dropped bits";

  BitVector b(100);
  b.set(3).set(90);
  BitVector orBits = a | b, andBits = a & b, xorBits = a ^ b;
  EXPECT_EQ(setBits(orBits), (std::vector<unsigned>{1, 3, 90}));
  EXPECT_EQ(setBits(andBits), (std::vector<unsigned>{3}));
  EXPECT_EQ(setBits(xorBits), (std::vector<unsigned>{1, 90}));
  EXPECT_TRUE(andBits.subsetOf(a));
  EXPECT_TRUE(a.anyCommon(b));
  a.reset(b);
  EXPECT_EQ(setBits(a), (std::vector<unsigned>{1}));

  // A shorter operand reads as zeros; the result takes the larger size.
  BitVector shortBits(3, true);
  // The operands share no index: shortBits holds 0 to 2, b holds 3 and 90.
  shortBits &= b;
  EXPECT_EQ(shortBits.size(), 100u);
  EXPECT_EQ(setBits(shortBits), std::vector<unsigned>{});
}

TEST(BitVectorTest, SmallBitVectorMasks) {
  SmallBitVector dropped(4);
  dropped.set(1);
  SmallBitVector unused(4);
  unused.set(3);
  SmallBitVector both = dropped | unused;
  EXPECT_EQ(both.count(), 2u);
  EXPECT_EQ(both.find_first(), 1);
  // The complement stays within the four valid bits, so {1, 3} becomes {0, 2}.
  EXPECT_EQ((~both).count(), 2u);
  both.flip(1);
  EXPECT_EQ(both, unused);
  SmallBitVector big(300, true);
  big.reset(299);
  EXPECT_EQ(big.count(), 299u);
  EXPECT_FALSE(big.all());
  EXPECT_TRUE(big.any());
}
} // namespace
