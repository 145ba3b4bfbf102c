//===- APIntTest.cpp - Tests of fixed-width arbitrary-precision integers --===//
//
// Wide arithmetic is checked against the compiler's 128-bit integers on
// random operands (at full and odd widths), and against known decimal values
// at 256 bits; the rest are tables of edge cases around the sign bit and the
// 64-bit word boundary.
//
//===----------------------------------------------------------------------===//
#include <wexo/APInt.h>

#include <gtest/gtest.h>

#include <random>

using namespace wexo;

namespace {
using U128 = unsigned __int128;
using S128 = __int128;

// Splits v low word first, the same order in which toU128 reads the words back. The word
// constructor drops whatever lies at or above width, so with width 100 only the low 36 bits of the
// second word survive.
APInt fromU128(U128 v, unsigned width = 128) {
  uint64_t words[2] = {uint64_t(v), uint64_t(v >> 64)};
  return APInt(width, std::span<const uint64_t>(words, 2));
}

// Reads the raw words instead of an extracted value, so a result that left stray bits above its
// width differs from the masked expectation. At width 100, for example, a carry left in bit 100
// would show up here. Values of more than 128 bits lose their upper words.
U128 toU128(const APInt &v) {
  const uint64_t *w = v.getRawData();
  U128 r = w[0];
  // Widths up to 64 have a single word, so w[1] may only be read after this check.
  if (v.getNumWords() > 1)
    r |= U128(w[1]) << 64;
  return r;
}

/// Random 128-bit values with a random number of significant bits, so that
/// small divisors, equal sizes and single-word values all occur.
U128 randomU128(std::mt19937_64 &rng) {
  U128 v = (U128(rng()) << 64) | rng();
  // The count runs from 0 to 128 and is an upper bound, since the kept top bit may itself be zero.
  // A count of 0 gives the value 0, which is why callers test a divisor before dividing.
  unsigned bits = unsigned(rng() % 129);
  // Shifting a 128-bit integer by 128 is undefined, so the full-width case returns v without
  // building a mask.
  return bits == 128 ? v : v & ((U128(1) << bits) - 1);
}

APInt dec(unsigned width, const char *text) { return APInt(width, text, 10); }

TEST(APIntTest, ConstructionAndExtension) {
  // width, value and isSigned go to the constructor; zext and sext are the unsigned and signed
  // readings expected from the same stored bits.
  struct Case {
    unsigned width;
    uint64_t value;
    bool isSigned;
    uint64_t zext;
    int64_t sext;
  };
  // Bits above the width are dropped before either reading: 0x17F at 8 bits becomes 0x7F, whose
  // top bit is clear, so both readings are 127. At width 1 the only bit is also the sign bit, so 1
  // reads as -1.
  const Case cases[] = {
      {1, 1, false, 1, -1},
      {8, 0xFF, false, 0xFF, -1},
      {8, 0x17F, false, 0x7F, 127},
      {8, uint64_t(-128), true, 0x80, -128},
      {64, uint64_t(-1), false, UINT64_MAX, -1},
      {33, uint64_t(-5), true, (uint64_t(1) << 33) - 5, -5},
  };
  for (const Case &c : cases) {
    APInt v(c.width, c.value, c.isSigned);
    EXPECT_EQ(v.getZExtValue(), c.zext) << c.width << " " << c.value;
    EXPECT_EQ(v.getSExtValue(), c.sext) << c.width << " " << c.value;
  }

  // Signed construction fills the words above 64 with the sign.
  APInt wideNeg(130, uint64_t(-2), /*isSigned=*/true);
  EXPECT_EQ(wideNeg.getSExtValue(), -2);
  // -2 has only bit 0 clear, so 129 of the 130 bits are leading ones. The next check builds the
  // same word without isSigned: the words above it stay zero and 64 bits are active.
  EXPECT_EQ(wideNeg.countLeadingOnes(), 129u);
  EXPECT_EQ(APInt(130, uint64_t(-2)).getActiveBits(), 64u);

  // Extension and truncation across the word boundary.
  APInt m1(8, 0xFF);
  EXPECT_TRUE(m1.sext(128).isAllOnes());
  EXPECT_EQ(m1.zext(128).getZExtValue(), 0xFFu);
  EXPECT_EQ(m1.sext(128).getSExtValue(), -1);
  APInt big = dec(128, "340282366920938463463374607431768211455"); // 2^128-1
  EXPECT_TRUE(big.isAllOnes());
  EXPECT_EQ(big.trunc(8).getZExtValue(), 0xFFu);
  EXPECT_EQ(big.trunc(65).getActiveBits(), 65u);
  // The shift clears bit 127, the sign bit, so sign extension adds zeros and 127 bits stay active.
  // Without the shift, the next line expects the ones to run up to all 200 bits.
  EXPECT_EQ(big.lshr(1).sextOrTrunc(200).getActiveBits(), 127u);
  EXPECT_EQ(big.sextOrTrunc(200).getActiveBits(), 200u);
  EXPECT_EQ(big.zextOrTrunc(200).getActiveBits(), 128u);
  EXPECT_EQ(APInt(64, uint64_t(-7), true).sext(65).getSExtValue(), -7);
  // The low three bits of 7 are 0b111, which is -1 as a 3-bit signed value, so the narrowing
  // changes the sign.
  EXPECT_EQ(APInt(64, 7).sextOrTrunc(3).getSExtValue(), -1);

  // Words beyond the width are dropped; missing words are zero.
  uint64_t words[3] = {1, 2, ~uint64_t(0)};
  APInt fromWords(130, std::span<const uint64_t>(words, 3));
  // The third word of a 130-bit value holds only bits 128 and 129, so the all-ones input is cut to
  // 3. The set bits are then one from 1, one from 2 and two from 3, four in all.
  EXPECT_EQ(fromWords.getRawData()[2], 3u);
  EXPECT_EQ(fromWords.popcount(), 4u);
  EXPECT_EQ(APInt(200, std::span<const uint64_t>(words, 1)).getZExtValue(), 1u);
}

TEST(APIntTest, LimitsPerWidth) {
  // The widths sit on both sides of the 64-bit and 128-bit word limits. Width 1 is the extreme
  // case: the signed maximum is 0 and the signed minimum is the single set bit.
  for (unsigned width : {1u, 2u, 8u, 63u, 64u, 65u, 128u, 129u}) {
    SCOPED_TRACE(width);
    APInt smin = APInt::getSignedMinValue(width);
    APInt smax = APInt::getSignedMaxValue(width);
    EXPECT_TRUE(smin.isMinSignedValue());
    EXPECT_TRUE(smax.isMaxSignedValue());
    EXPECT_TRUE(smin.isNegative());
    EXPECT_FALSE(smax.isNegative());
    EXPECT_TRUE(smin.slt(smax));
    // The same bit patterns order the other way when read as unsigned: at 8 bits 0x80 is above
    // 0x7F, although -128 is below 127.
    EXPECT_TRUE(smin.ugt(smax));
    EXPECT_EQ(smax + 1, smin);
    // Negation wraps for the signed minimum: at 8 bits, inverting 0x80 gives 0x7F and adding one
    // gives 0x80 again.
    EXPECT_EQ(-smin, smin);
    EXPECT_TRUE(APInt::getMaxValue(width).isAllOnes());
    EXPECT_TRUE((APInt::getMaxValue(width) + 1).isZero());
    EXPECT_TRUE(APInt::getMinValue(width).isZero());
    EXPECT_EQ(APInt::getAllOnes(width).popcount(), width);
    // Counts the bits a signed reading needs, sign bit included. The minimum needs the full width,
    // while -1 needs one bit at any width.
    EXPECT_EQ(smin.getSignificantBits(), width);
    EXPECT_EQ(APInt::getAllOnes(width).getSignificantBits(), 1u);
    EXPECT_EQ(APInt::getOneBitSet(width, width - 1), smin);
    EXPECT_EQ(APInt::getHighBitsSet(width, 1), smin);
    EXPECT_EQ(APInt::getLowBitsSet(width, width - 1), smax);
    EXPECT_TRUE(APInt::getZero(width).isZero());
    EXPECT_EQ(APInt(width, 1).isOne(), true);
  }
  EXPECT_TRUE(APInt(1, 1).isAllOnes());
  EXPECT_TRUE(APInt(1, 1).isMinSignedValue());
  EXPECT_TRUE(APInt(1, 0).isMaxSignedValue());
}

TEST(APIntTest, RandomArithmeticMatches128BitIntegers) {
  // The fixed seed makes a failing operand pair come up again on the next run.
  std::mt19937_64 rng(42);
  for (unsigned width : {128u, 100u, 65u}) {
    // Width 128 gets its own branch because U128(1) << 128 is undefined.
    U128 mask = width == 128 ? ~U128(0) : (U128(1) << width) - 1;
    for (int i = 0; i < 3000; ++i) {
      // The operands are reduced to the width first, so the plain comparisons, quotients and
      // bitwise results further down need no mask of their own.
      U128 a = randomU128(rng) & mask, b = randomU128(rng) & mask;
      APInt x = fromU128(a, width), y = fromU128(b, width);
      SCOPED_TRACE(x.toString(16, false) + " " + y.toString(16, false));
      // The builtin result is exact modulo 2^128. Because 2^width divides 2^128, masking it
      // afterwards gives the result modulo 2^width, also for subtraction below zero and for
      // products.
      EXPECT_EQ(toU128(x + y), (a + b) & mask);
      EXPECT_EQ(toU128(x - y), (a - b) & mask);
      EXPECT_EQ(toU128(x * y), (a * b) & mask);
      EXPECT_EQ(toU128(x & y), a & b);
      EXPECT_EQ(toU128(x | y), a | b);
      EXPECT_EQ(toU128(x ^ y), a ^ b);
      EXPECT_EQ(toU128(~x), ~a & mask);
      EXPECT_EQ(x.ult(y), a < b);
      EXPECT_EQ(x.compare(y), a < b ? -1 : a > b ? 1 : 0);
      if (b != 0) {
        EXPECT_EQ(toU128(x.udiv(y)), a / b);
        EXPECT_EQ(toU128(x.urem(y)), a % b);
      }
      // The amount runs from 0 to width + 1, so shifts by exactly the width and by one more also
      // occur. The expected values handle those apart, because shifting the builtin type by 128 or
      // more is undefined.
      unsigned sh = unsigned(rng() % (width + 2));
      EXPECT_EQ(toU128(x.shl(sh)), sh >= width ? 0 : (a << sh) & mask);
      EXPECT_EQ(toU128(x.lshr(sh)), sh >= width ? 0 : a >> sh);
      // The sign bit of S128 is bit 127, so converting a narrower operand would read a negative
      // value as positive. The remaining checks therefore run at width 128 only.
      if (width != 128)
        continue;
      // Signed reading at full width.
      S128 sa = S128(a), sb = S128(b);
      EXPECT_EQ(x.slt(y), sa < sb);
      EXPECT_EQ(S128(toU128(x.ashr(sh))),
                sh >= 128 ? (sa < 0 ? -1 : 0) : sa >> sh);
      // -2^127 / -1 is 2^127, which S128 cannot hold, so the builtin division would be undefined.
      // The 8-bit table in SignedDivisionRounding covers that case with -128 / -1.
      bool minByMinusOne = a == U128(1) << 127 && b == ~U128(0);
      if (b != 0 && !minByMinusOne) {
        EXPECT_EQ(S128(toU128(x.sdiv(y))), sa / sb);
        EXPECT_EQ(S128(toU128(x.srem(y))), sa % sb);
      }
    }
  }
}

TEST(APIntTest, WideKnownValues) {
  // 2^128 and (2^128 - 1)^2 at 256 bits.
  APInt two128 = APInt::getOneBitSet(256, 128);
  EXPECT_EQ(two128.toString(), "340282366920938463463374607431768211456");
  APInt m = two128 - 1;
  // The square is 2^256 - 2^129 + 1. It fits in 256 bits but has bit 255 set, so it must be
  // printed as unsigned.
  EXPECT_EQ((m * m).toString(10, false),
            "115792089237316195423570985008687907852589419931798687112530834"
            "793049593217025");
  // 2^255 - 19 divided by a multi-word divisor.
  APInt p = APInt::getOneBitSet(256, 255) - 19;
  EXPECT_EQ(p.toString(16, false),
            "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  // The divisor is above 2^64 and takes two words, so the division cannot be done with a
  // single-word divisor.
  APInt d = dec(256, "1000000000000000000000000000000007");
  APInt q, r;
  // q and r start out default-constructed and are filled here. The signed checks below reuse them,
  // so they have to run before the random loop overwrites both.
  APInt::udivrem(p, d, q, r);
  EXPECT_EQ(q * d + r, p);
  EXPECT_TRUE(r.ult(d));
  EXPECT_EQ(q.toString(), "57896044618658097711785492504343548654322661");
  // Signed 256-bit: the negative of the prime, and its signed quotient.
  EXPECT_EQ((-p).toString(10, true),
            "-578960446186580977117854925043439539266349923328202820197287920"
            "03956564819949");
  // Signed division truncates toward zero and the remainder takes the sign of the dividend, so
  // negating only the dividend negates both results.
  EXPECT_EQ((-p).sdiv(d), -q);
  EXPECT_EQ((-p).srem(d), -r);

  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    uint64_t words[4], dwords[4];
    for (auto &w : words)
      w = rng();
    // The divisor gets one to four random words, each shifted right by 0 to 63, so its length in
    // words and the leading zeros of its top word both vary. All the words can still come out as
    // zero, hence the check before dividing.
    unsigned dn = 1 + unsigned(rng() % 4);
    for (unsigned k = 0; k < 4; ++k)
      dwords[k] = k < dn ? rng() >> (rng() % 64) : 0;
    APInt a(256, std::span<const uint64_t>(words, 4));
    APInt b(256, std::span<const uint64_t>(dwords, 4));
    if (b.isZero())
      continue;
    APInt::udivrem(a, b, q, r);
    // With no builtin 256-bit type to compare against, the division is checked by its defining
    // identity, together with the remainder being below the divisor.
    EXPECT_EQ(q * b + r, a);
    EXPECT_TRUE(r.ult(b));
  }
}

TEST(APIntTest, SignedDivisionRounding) {
  struct Case {
    int64_t a, b, sdiv, srem, floor, ceil;
  };
  // -7 / 2 is -3.5: truncation gives -3 with remainder -1, floor gives -4 and ceiling -3. For 127
  // / -128 the truncated quotient is 0 while the floor is -1. -128 / -1 would be 128, which wraps
  // to -128 in 8 bits under each rounding.
  const Case cases[] = {
      {7, 2, 3, 1, 3, 4},           {-7, 2, -3, -1, -4, -3},
      {7, -2, -3, 1, -4, -3},       {-7, -2, 3, -1, 3, 4},
      {6, 3, 2, 0, 2, 2},           {-6, 3, -2, 0, -2, -2},
      {0, -5, 0, 0, 0, 0},          {-128, -1, -128, 0, -128, -128},
      {-128, 3, -42, -2, -43, -42}, {127, -128, 0, 127, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    APInt a(8, uint64_t(c.a), true), b(8, uint64_t(c.b), true);
    EXPECT_EQ(a.sdiv(b).getSExtValue(), c.sdiv);
    EXPECT_EQ(a.srem(b).getSExtValue(), c.srem);
    EXPECT_EQ(APIntOps::floorDivSigned(a, b).getSExtValue(), c.floor);
    EXPECT_EQ(APIntOps::ceilDivSigned(a, b).getSExtValue(), c.ceil);
    EXPECT_EQ(APIntOps::RoundingSDiv(a, b, APInt::Rounding::TOWARD_ZERO)
                  .getSExtValue(),
              c.sdiv);
  }
  // Wider than a word.
  APInt a = APInt(100, uint64_t(-7), true), b(100, 2);
  EXPECT_EQ(APIntOps::floorDivSigned(a, b).getSExtValue(), -4);
  EXPECT_EQ(APIntOps::ceilDivSigned(a, b).getSExtValue(), -3);
  // 7 / 2 is 3.5, so rounding up gives 4 where plain unsigned division would give 3.
  EXPECT_EQ(
      APIntOps::RoundingUDiv(APInt(8, 7), APInt(8, 2), APInt::Rounding::UP)
          .getZExtValue(),
      4u);
  EXPECT_EQ(APIntOps::GreatestCommonDivisor(APInt(64, 84), APInt(64, 36))
                .getZExtValue(),
            12u);
}

TEST(APIntTest, OverflowReportingOps) {
  using Op = APInt (APInt::*)(const APInt &, bool &) const;
  struct Case {
    Op op;
    const char *name;
    int64_t a, b, result;
    bool overflow;
  };
  // Values are at 8 bits, and result holds the wrapped value even when overflow is set: 100 + 28
  // is 128, stored as -128, and 16 * 16 is 256, stored as 0. Signed limits apply to the s rows and
  // 0 to 255 to the u rows.
  const Case cases[] = {
      {&APInt::sadd_ov, "sadd", 100, 27, 127, false},
      {&APInt::sadd_ov, "sadd", 100, 28, -128, true},
      {&APInt::sadd_ov, "sadd", -100, -29, 127, true},
      {&APInt::uadd_ov, "uadd", 200, 55, 255, false},
      {&APInt::uadd_ov, "uadd", 200, 56, 0, true},
      {&APInt::ssub_ov, "ssub", -100, 28, -128, false},
      {&APInt::ssub_ov, "ssub", -100, 29, 127, true},
      {&APInt::ssub_ov, "ssub", 0, -128, -128, true},
      {&APInt::usub_ov, "usub", 1, 2, 255, true},
      {&APInt::usub_ov, "usub", 2, 2, 0, false},
      {&APInt::smul_ov, "smul", -16, 8, -128, false},
      {&APInt::smul_ov, "smul", 16, 8, -128, true},
      {&APInt::smul_ov, "smul", -1, -128, -128, true},
      {&APInt::umul_ov, "umul", 15, 17, 255, false},
      {&APInt::umul_ov, "umul", 16, 16, 0, true},
      {&APInt::sdiv_ov, "sdiv", -128, -1, -128, true},
      {&APInt::sdiv_ov, "sdiv", -128, 1, -128, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " +
                 std::to_string(c.b));
    // Starts as the opposite of the expected flag, so an operation that fails to write it, even
    // for a result without overflow, is caught.
    bool overflow = !c.overflow;
    APInt a(8, uint64_t(c.a), true), b(8, uint64_t(c.b), true);
    APInt r = (a.*c.op)(b, overflow);
    // Comparing as 8-bit values lets one column serve both signs, since 255 and -1 have the same
    // low 8 bits.
    EXPECT_EQ(r, APInt(8, uint64_t(c.result), true));
    EXPECT_EQ(overflow, c.overflow);
  }
  bool ov;
  APInt::getSignedMaxValue(128).sadd_ov(APInt(128, 1), ov);
  EXPECT_TRUE(ov);
  // 2^64 * 2^63 is 2^127 and fits in 128 unsigned bits; the next product, 2^128, is the first
  // power of two that does not.
  APInt::getOneBitSet(128, 64).umul_ov(APInt::getOneBitSet(128, 63), ov);
  EXPECT_FALSE(ov);
  APInt::getOneBitSet(128, 64).umul_ov(APInt::getOneBitSet(128, 64), ov);
  EXPECT_TRUE(ov);
  // For a signed shift, 1 << 6 is 64 and fits, while 1 << 7 is 128 and would turn negative. The
  // unsigned shift by 7 fits, and so does -1 << 7, which is exactly -128.
  EXPECT_EQ(APInt(8, 1).sshl_ov(6, ov).getZExtValue(), 64u);
  EXPECT_FALSE(ov);
  APInt(8, 1).sshl_ov(7, ov);
  EXPECT_TRUE(ov);
  APInt(8, 1).ushl_ov(7, ov);
  EXPECT_FALSE(ov);
  APInt(8, uint64_t(-1), true).sshl_ov(7, ov);
  EXPECT_FALSE(ov);
}

TEST(APIntTest, ShiftsAcrossWords) {
  APInt one(130, 1);
  EXPECT_EQ(one.shl(129), APInt::getSignedMinValue(130));
  EXPECT_TRUE(one.shl(130).isZero());
  APInt top = APInt::getSignedMinValue(130);
  // The amounts lie at and next to the word limits of a 130-bit value, which spans three words,
  // where bits move between words or whole words move.
  for (unsigned s : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u}) {
    SCOPED_TRACE(s);
    // The single bit starts at 129 and lands at 129 - s. The arithmetic shift below also keeps the
    // sign copies, leaving s + 1 high bits set.
    EXPECT_EQ(top.lshr(s), APInt::getOneBitSet(130, 129 - s));
    EXPECT_EQ(top.ashr(s), APInt::getHighBitsSet(130, s + 1));
    EXPECT_EQ(one.shl(s).countTrailingZeros(), s);
    EXPECT_EQ(one.shl(s).logBase2(), s);
  }
  // An amount beyond the width is allowed and leaves only copies of the sign bit.
  EXPECT_TRUE(top.ashr(500).isAllOnes());
  EXPECT_EQ(top.rotl(1), one);
  EXPECT_EQ(one.rotr(1), top);
  EXPECT_EQ(one.shl(APInt(130, 64)), APInt::getOneBitSet(130, 64));
  // 0x81 has bits 7 and 0 set; bit 7 wraps round to bit 0 and bit 0 moves to bit 1, giving 0x03.
  EXPECT_EQ(APInt(8, 0x81).rotl(1).getZExtValue(), 0x03u);
}

TEST(APIntTest, BitQueries) {
  // Bits 150, 3 and 2 are set. Above bit 150 lie 199 - 150 = 49 zeros, and the rounded-up
  // logarithm is 151 because the value is more than 2^150.
  APInt v = APInt::getOneBitSet(200, 150) | APInt(200, 0b1100);
  EXPECT_EQ(v.countLeadingZeros(), 49u);
  EXPECT_EQ(v.countTrailingZeros(), 2u);
  EXPECT_EQ(v.popcount(), 3u);
  EXPECT_EQ(v.getActiveBits(), 151u);
  EXPECT_EQ(v.logBase2(), 150u);
  EXPECT_FALSE(v.isPowerOf2());
  EXPECT_TRUE(APInt::getOneBitSet(200, 150).isPowerOf2());
  EXPECT_EQ(APInt::getOneBitSet(200, 150).exactLogBase2(), 150);
  EXPECT_EQ(v.exactLogBase2(), -1);
  EXPECT_EQ(v.ceilLogBase2(), 151u);
  EXPECT_EQ(APInt(200, 0).countLeadingZeros(), 200u);
  EXPECT_EQ(APInt(200, 0).countTrailingZeros(), 200u);
  EXPECT_EQ(APInt::getAllOnes(200).countTrailingOnes(), 200u);
  // Takes bits 148 to 151; bit 150 ends up at index 2.
  EXPECT_EQ(v.extractBits(4, 148).getZExtValue(), 0b0100u);
  APInt w(200, 0);
  // The eight bits land at 60 to 67 and so straddle the first two words: 0xB fills bits 60 to 63
  // and 0xA starts the second word. The top 140 bits begin at bit 60 and therefore read 0xAB
  // again.
  w.insertBits(APInt(8, 0xAB), 60);
  EXPECT_EQ(w.lshr(60).getZExtValue(), 0xABu);
  EXPECT_EQ(w.getHiBits(140).getZExtValue(), 0xABu);
  EXPECT_EQ(w.getLoBits(64).getZExtValue(), uint64_t(0xB) << 60);
  EXPECT_EQ(APInt(200, 100).getLimitedValue(50), 50u);
  EXPECT_EQ(APInt::getOneBitSet(200, 100).getLimitedValue(), UINT64_MAX);
  EXPECT_FALSE(APInt::getOneBitSet(200, 100).tryZExtValue().has_value());
  EXPECT_EQ(APInt(200, uint64_t(-3), true).trySExtValue(), int64_t(-3));
  // 64-bit comparisons against values wider than a word.
  EXPECT_TRUE(APInt::getOneBitSet(200, 100).ugt(UINT64_MAX));
  EXPECT_TRUE(APInt(200, uint64_t(-3), true).slt(int64_t(-2)));
  EXPECT_TRUE(APInt::getSignedMinValue(200).slt(INT64_MIN));
  // The low word of 2^100 is zero, so a comparison that looked at that word alone would wrongly
  // call them equal.
  EXPECT_FALSE(APInt::getOneBitSet(200, 100) == uint64_t(0));
  EXPECT_TRUE(APInt::isSameValue(APInt(8, 5), APInt(200, 5)));
  EXPECT_FALSE(APInt::isSameValue(APInt(8, 5), APInt(200, 6)));
}

TEST(APIntTest, StringsInEveryRadix) {
  struct Case {
    unsigned width;
    const char *text;
    unsigned radix;
    const char *unsignedDecimal;
  };
  // Parsing reduces the value to the width, and a minus sign gives the two's complement: "-8000"
  // in hex at 16 bits reads back as 32768. "zz" in radix 36 is 35 * 36 + 35 = 1295.
  const Case cases[] = {
      {8, "-1", 10, "255"},
      {8, "377", 8, "255"},
      {16, "-8000", 16, "32768"},
      {32, "zz", 36, "1295"},
      {64, "1111111111111111111111111111111111111111111111111111111111111111",
       2, "18446744073709551615"},
      {70, "+3fffffffffffffffff", 16, "1180591620717411303423"},
      {8, "256", 10, "0"}, // wraps
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<APInt> v = APInt::fromString(c.width, c.text, c.radix);
    // ASSERT leaves the test on an empty result, so v is not dereferenced below.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->toString(10, false), c.unsignedDecimal);
  }
  EXPECT_EQ(APInt(8, 200).toString(10, true), "-56");
  EXPECT_EQ(APInt(8, 200).toString(16, false), "c8");
  EXPECT_EQ(APInt(8, 200).toString(2, false), "11001000");
  EXPECT_EQ(APInt(8, 0).toString(), "0");
  EXPECT_EQ(APInt::getSignedMinValue(128).toString(),
            "-170141183460469231731687303715884105728");
  EXPECT_EQ(APInt::getSignedMinValue(128).toString(36, false),
            "7ksyyizzkutudzbv8aqztecjk");
  // 10^19 is a chunk boundary of the decimal printer.
  EXPECT_EQ(dec(128, "10000000000000000000000000000000000000").toString(),
            "10000000000000000000000000000000000000");
  // With chunks of 19 digits this splits into 1 and 0, so the lower chunk must be padded with
  // zeros; otherwise the text would be "10".
  EXPECT_EQ(dec(128, "10000000000000000000").toString(),
            "10000000000000000000");

  // Refused are an empty text, a sign without digits, a digit outside the radix, an inner space
  // and a radix prefix.
  for (const char *bad : {"", "-", "12a", "1 2", "0x10"})
    EXPECT_FALSE(APInt::fromString(32, bad, 10).has_value()) << bad;
  EXPECT_FALSE(APInt::fromString(32, "10", 7).has_value());

  // Unsigned text counts value bits only, so 255 needs 8. Text with a minus sign counts two's
  // complement bits, so -128 fits in 8 and -129 needs 9. Zero still takes one bit, and 0 is the
  // answer for invalid text.
  EXPECT_EQ(APInt::getBitsNeeded("255", 10), 8u);
  EXPECT_EQ(APInt::getBitsNeeded("256", 10), 9u);
  EXPECT_EQ(APInt::getBitsNeeded("-128", 10), 8u);
  EXPECT_EQ(APInt::getBitsNeeded("-129", 10), 9u);
  EXPECT_EQ(APInt::getBitsNeeded("0", 10), 1u);
  EXPECT_EQ(APInt::getBitsNeeded("x", 10), 0u);
}

TEST(APIntTest, CopyMoveAndHash) {
  APInt a = APInt::getOneBitSet(300, 299);
  APInt b = a;
  EXPECT_EQ(a, b);
  // Changing the copy must leave a untouched, which shows that the two do not share their words.
  b.setBit(0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a[299]);
  EXPECT_FALSE(a[0]);
  APInt c = std::move(b);
  EXPECT_TRUE(c[0] && c[299]);
  c = APInt(8, 3); // wide to narrow
  EXPECT_EQ(c.getBitWidth(), 8u);
  c = a; // narrow to wide
  EXPECT_EQ(c, a);
  // Assigning an integer keeps the width at 300 and clears the old high bits, bit 299 included;
  // assigning another APInt, as above, takes over its width.
  c = 5;
  EXPECT_EQ(c.getBitWidth(), 300u);
  EXPECT_EQ(c.getZExtValue(), 5u);
  EXPECT_EQ(hash_value(APInt(300, 5)), hash_value(c));
  // The width takes part in the hash, so equal numbers of different widths are told apart.
  EXPECT_NE(hash_value(APInt(8, 5)), hash_value(APInt(9, 5)));
  EXPECT_NE(hash_value(APInt(8, 5)), hash_value(APInt(8, 6)));

  APSInt s(APInt(8, 0xFF), /*isUnsigned=*/false);
  EXPECT_EQ(s.getExtValue(), -1);
  EXPECT_EQ(s.extOrTrunc(16).getExtValue(), -1);
  EXPECT_TRUE(s < APSInt(APInt(8, 0), false));
  APSInt u(APInt(8, 0xFF), /*isUnsigned=*/true);
  EXPECT_EQ(u.getExtValue(), 255);
  EXPECT_EQ(u.toString(), "255");

  // 0xFF is -1 when signed and 255 when unsigned, so the signed and unsigned forms choose opposite
  // operands.
  EXPECT_EQ(APIntOps::smax(APInt(8, 0xFF), APInt(8, 1)).getZExtValue(), 1u);
  EXPECT_EQ(APIntOps::umax(APInt(8, 0xFF), APInt(8, 1)).getZExtValue(), 0xFFu);
  EXPECT_EQ(APIntOps::smin(APInt(8, 0xFF), APInt(8, 1)).getZExtValue(), 0xFFu);
  EXPECT_EQ(APIntOps::umin(APInt(8, 0xFF), APInt(8, 1)).getZExtValue(), 1u);
}
} // namespace
