//===- APFloatTest.cpp - Arithmetic, comparison and special values --------===//
//
// Arithmetic is checked against the hardware on random operands: directly
// for f64 (and fma, fmod, remainder), and for f16, bf16 and f32 through
// double, whose precision is more than twice theirs plus two, so that
// rounding the exact double result again gives the correctly rounded one.
// Tables cover status flags, signed zeros, NaNs and the per-format limits.
//
//===----------------------------------------------------------------------===//
#include <wexo/APFloat.h>

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <random>

using namespace wexo;

namespace {
// Checks arithmetic, remainders, rounding to integers, comparison, minimum and maximum, sign
// operations and hashing of software floating-point values. Random encodings, drawn to hit
// subnormals, overflow and cancellation often, go through the software operation and through the
// same operation on hardware doubles, and the results must agree bit for bit unless both are NaN.
// Tables then fix what random operands seldom reach, such as status flags, signed zeros and NaN
// payloads. Arithmetic works in place on its left operand, so tests copy a value before each
// operation. Tests that switch the hardware rounding mode go through one helper that sets it back
// to nearest.
const fltSemantics &half() { return APFloat::IEEEhalf(); }
const fltSemantics &bf16() { return APFloat::BFloat(); }
const fltSemantics &single() { return APFloat::IEEEsingle(); }
const fltSemantics &dbl() { return APFloat::IEEEdouble(); }

constexpr auto kEven = RoundingMode::NearestTiesToEven;

// Takes the raw encoding in the low bits, as wide as the format: 0x3C01 for half() is the value
// just above 1.0.
APFloat fromBits(const fltSemantics &sem, uint64_t bits) {
  return APFloat(sem, APInt(APFloat::getSizeInBits(sem), bits));
}

// Reads the encoding through a 64-bit accessor, which is wide enough for all four formats used
// here.
uint64_t bitsOf(const APFloat &v) { return v.bitcastToAPInt().getZExtValue(); }

// Rounds once, to nearest even; for f64 nothing changes. Whether the step was exact is dropped,
// since callers compare only the value.
APFloat toSem(double d, const fltSemantics &sem) {
  APFloat v(d);
  bool losesInfo;
  v.convert(sem, kEven, &losesInfo);
  return v;
}

enum class Op { Add, Sub, Mul, Div };

// Overwrites a with the result and returns the status flags, so callers keep a copy of the operand
// if they need it again.
APFloat::opStatus apply(APFloat &a, const APFloat &b, Op op,
                        RoundingMode rm = kEven) {
  switch (op) {
  case Op::Add:
    return a.add(b, rm);
  case Op::Sub:
    return a.subtract(b, rm);
  case Op::Mul:
    return a.multiply(b, rm);
  case Op::Div:
    return a.divide(b, rm);
  }
  return APFloat::opOK;
}

// Computes in whatever rounding mode the hardware is in at the moment; hardwareUnder depends on
// that.
double applyDouble(double a, double b, Op op) {
  switch (op) {
  case Op::Add:
    return a + b;
  case Op::Sub:
    return a - b;
  case Op::Mul:
    return a * b;
  case Op::Div:
    return a / b;
  }
  return 0;
}

/// Random encodings with the exponent field drawn so that subnormals,
/// cancellation and overflow all occur often.
uint64_t randomBits(std::mt19937_64 &rng, const fltSemantics &sem) {
  unsigned size = APFloat::getSizeInBits(sem);
  unsigned fracBits = APFloat::semanticsPrecision(sem) - 1;
  // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined in C++.
  uint64_t bits =
      rng() & (size == 64 ? ~uint64_t(0) : (uint64_t(1) << size) - 1);
  // The all-ones exponent field, which marks infinities and NaNs: for f16, (1 << (16-1-10)) - 1 =
  // 31.
  uint64_t expMax = (uint64_t(1) << (size - 1 - fracBits)) - 1;
  uint64_t field;
  switch (rng() % 4) {
  case 0:
    field = rng() % 3; // zero, subnormal, smallest normal
    break;
  // Gives the three highest finite exponent fields, 28 to 30 for f16, so sums and products often
  // pass the largest value.
  case 1:
    field = expMax - 1 - rng() % 3; // near overflow
    break;
  case 2:
    // expMax / 2 is the field of 1.0, 15 for f16, so magnitudes lie from 1 up to 256. Close
    // exponents make subtraction cancel leading bits.
    field = expMax / 2 + rng() % 8; // near one, for cancellation
    break;
  default:
    // The + 1 lets the all-ones field come up as well, so infinities and NaNs are among the
    // operands.
    field = rng() % (expMax + 1);
  }
  // Only the exponent field is replaced; sign and fraction stay as first drawn, and the three
  // parts do not overlap.
  uint64_t fracMask = (uint64_t(1) << fracBits) - 1;
  uint64_t sign = bits & (uint64_t(1) << (size - 1));
  return sign | (field << fracBits) | (bits & fracMask);
}

// NaNs count as equal whatever their sign and payload, which hardware may choose differently.
// Everything else must match in each bit, so 0.0 and -0.0 are different results.
bool sameResult(const APFloat &a, const APFloat &b) {
  return a.bitwiseIsEqual(b) || (a.isNaN() && b.isNaN());
}

TEST(APFloatTest, ArithmeticMatchesHardwareInEveryFormat) {
  std::mt19937_64 rng(11);
  for (const fltSemantics *sem : {&half(), &bf16(), &single(), &dbl()}) {
    for (int i = 0; i < 40000; ++i) {
      APFloat a = fromBits(*sem, randomBits(rng, *sem));
      APFloat b = fromBits(*sem, randomBits(rng, *sem));
      for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div}) {
        // A fresh copy per operation, as apply overwrites its left operand and a is needed again
        // for the expected value.
        APFloat r = a;
        apply(r, b, op);
        // Widening the operands to double is exact, so the hardware sees the same numbers. toSem
        // then rounds its result to the format under test.
        APFloat expect = toSem(
            applyDouble(a.convertToDouble(), b.convertToDouble(), op), *sem);
        ASSERT_TRUE(sameResult(r, expect))
            << sem->name << " op " << int(op) << " " << a.toString() << " "
            << b.toString() << " got " << r.toString() << " want "
            << expect.toString();
      }
    }
  }
}

/// `a op b` computed by the hardware under rounding mode `mode`.
double hardwareUnder(int mode, double a, double b, Op op) {
  // volatile forces the operands to be read and the result to be stored at run time. Without it
  // the compiler could fold the operation or move it across the fesetround calls, and it would run
  // in the wrong mode.
  volatile double x = a, y = b;
  std::fesetround(mode);
  volatile double r = applyDouble(x, y, op);
  // Nearest mode has to be back before the caller goes on, because other hardware arithmetic in
  // these tests counts on it.
  std::fesetround(FE_TONEAREST);
  return r;
}

TEST(APFloatTest, DirectedRoundingMatchesHardware) {
  // Make sure the hardware mode switch takes effect at all.
  ASSERT_NE(hardwareUnder(FE_UPWARD, 1, 3, Op::Div),
            hardwareUnder(FE_DOWNWARD, 1, 3, Op::Div));
  // Pairs each hardware mode with its software counterpart. Rounding to nearest is left to the
  // test above.
  const std::pair<int, RoundingMode> modes[] = {
      {FE_TOWARDZERO, RoundingMode::TowardZero},
      {FE_UPWARD, RoundingMode::TowardPositive},
      {FE_DOWNWARD, RoundingMode::TowardNegative},
  };
  std::mt19937_64 rng(13);
  for (int i = 0; i < 30000; ++i) {
    APFloat a = fromBits(dbl(), randomBits(rng, dbl()));
    APFloat b = fromBits(dbl(), randomBits(rng, dbl()));
    // Every fourth round scales b down by up to 199 binary places. b then often lies wholly below
    // the last bit of a and can affect a sum only through the rounding direction: 1 + 2^-150
    // rounded upward is the next double after 1.
    if (i % 4 == 0) // far apart exponents: everything of b is sticky
      b = APFloat(std::ldexp(b.convertToDouble(), -int(rng() % 200)));
    for (auto [hwMode, rm] : modes) {
      for (Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div}) {
        APFloat r = a;
        apply(r, b, op, rm);
        // All operands are f64, so the hardware result is compared directly, with no second
        // rounding.
        double expect =
            hardwareUnder(hwMode, a.convertToDouble(), b.convertToDouble(), op);
        ASSERT_TRUE(sameResult(r, APFloat(expect)))
            << a.toString() << " op " << int(op) << " " << b.toString()
            << " mode " << int(rm) << " got " << r.toString();
      }
    }
  }
}

TEST(APFloatTest, FusedAndRemainderOpsMatchHardware) {
  std::mt19937_64 rng(12);
  for (int i = 0; i < 100000; ++i) {
    APFloat a = fromBits(dbl(), randomBits(rng, dbl()));
    APFloat b = fromBits(dbl(), randomBits(rng, dbl()));
    APFloat c = fromBits(dbl(), randomBits(rng, dbl()));
    double x = a.convertToDouble(), y = b.convertToDouble(),
           z = c.convertToDouble();
    // z is minus the rounded product, so the exact x*y + z is just the rounding error of that
    // product. Multiplying and adding in two steps would give 0 and lose it. c has to be rebuilt
    // from z so that both sides use the same addend.
    if (i % 3 == 0) {
      // An addend that nearly cancels the product.
      z = -(x * y);
      c = APFloat(z);
    }
    APFloat r = a;
    r.fusedMultiplyAdd(b, c, kEven);
    ASSERT_TRUE(sameResult(r, APFloat(std::fma(x, y, z))))
        << x << " " << y << " " << z;
    // mod and remainder take no rounding mode. Both subtract an integer multiple of b from a and
    // the result is exact; they differ only in how the quotient is rounded, toward zero or to
    // nearest even.
    APFloat m = a;
    m.mod(b);
    ASSERT_TRUE(sameResult(m, APFloat(std::fmod(x, y)))) << x << " " << y;
    APFloat rem = a;
    rem.remainder(b);
    ASSERT_TRUE(sameResult(rem, APFloat(std::remainder(x, y))))
        << x << " " << y;
  }
  // fma rounds once: (1 + 2^-52)(1 - 2^-52) - 1 is -2^-104, not 0.
  APFloat f(1 + 0x1p-52);
  f.fusedMultiplyAdd(APFloat(1 - 0x1p-52), APFloat(-1.0), kEven);
  EXPECT_TRUE(f.isExactlyValue(-0x1p-104));
  // Same in f16 with a product far below the addend's last bit.
  APFloat h = APFloat::getSmallest(half());
  // The product is 2^-24 * 2^-24 = 2^-48, while the step above 1.0 is 2^-10. Rounding upward must
  // still move to the next value, 0x3C01. The tiny product raises no underflow, as the final
  // result is a normal number.
  APFloat::opStatus st =
      h.fusedMultiplyAdd(APFloat::getSmallest(half()), APFloat::getOne(half()),
                         RoundingMode::TowardPositive);
  EXPECT_EQ(st, APFloat::opInexact);
  EXPECT_EQ(bitsOf(h), 0x3C01u);
}

TEST(APFloatTest, StatusFlagsAndSpecialResults) {
  using S = APFloat::opStatus;
  const S ok = APFloat::opOK, inexact = APFloat::opInexact,
          invalid = APFloat::opInvalidOp, divByZero = APFloat::opDivByZero;
  const S over = S(APFloat::opOverflow | APFloat::opInexact);
  const S under = S(APFloat::opUnderflow | APFloat::opInexact);
  // max is the largest finite double.
  const double inf = INFINITY, max = 0x1.fffffffffffffp1023;
  struct Case {
    double a, b;
    Op op;
    RoundingMode rm;
    double expect; // NaN means "some quiet NaN"
    S status;
  };
  // A finite non-zero value divided by zero gives an exact infinity and only opDivByZero, whereas
  // 0/0 and inf/inf are invalid. Overflow is flagged even where the mode stops at max instead of
  // infinity. 2^-1074 / 2 is a tie with zero, so it vanishes in nearest mode but stays 2^-1074
  // when rounding upward. An exact subnormal such as 2^-1023 raises nothing. Sums that cancel
  // exactly give +0, or -0 under TowardNegative.
  const Case cases[] = {
      {1, 1, Op::Add, kEven, 2, ok},
      {1, 3, Op::Div, kEven, 1.0 / 3, inexact},
      {1, 0, Op::Div, kEven, inf, divByZero},
      {-1, 0, Op::Div, kEven, -inf, divByZero},
      {1, -0.0, Op::Div, kEven, -inf, divByZero},
      {0, 0, Op::Div, kEven, NAN, invalid},
      {inf, inf, Op::Div, kEven, NAN, invalid},
      {inf, 0, Op::Mul, kEven, NAN, invalid},
      {inf, inf, Op::Sub, kEven, NAN, invalid},
      {inf, -inf, Op::Add, kEven, NAN, invalid},
      {inf, inf, Op::Add, kEven, inf, ok},
      {inf, 0, Op::Div, kEven, inf, ok},
      {5, inf, Op::Div, kEven, 0, ok},
      {max, 2, Op::Mul, kEven, inf, over},
      {max, 2, Op::Mul, RoundingMode::TowardZero, max, over},
      {-max, 2, Op::Mul, RoundingMode::TowardPositive, -max, over},
      {max, max, Op::Add, RoundingMode::TowardNegative, max, over},
      {0x1p-1074, 2, Op::Div, kEven, 0, under},
      {0x1p-1074, 2, Op::Div, RoundingMode::TowardPositive, 0x1p-1074, under},
      {0x1p-1022, 0x1p-1023, Op::Sub, kEven, 0x1p-1023, ok}, // exact
      // Signed zeros.
      {0.0, -0.0, Op::Add, kEven, 0.0, ok},
      {-0.0, -0.0, Op::Add, kEven, -0.0, ok},
      {0.0, -0.0, Op::Add, RoundingMode::TowardNegative, -0.0, ok},
      {1, 1, Op::Sub, kEven, 0.0, ok},
      {1, 1, Op::Sub, RoundingMode::TowardNegative, -0.0, ok},
      {-0.0, 0.0, Op::Sub, kEven, -0.0, ok},
      {-2, 0.0, Op::Mul, kEven, -0.0, ok},
      {-0.0, -5, Op::Div, kEven, 0.0, ok},
      {-0.0, 1, Op::Add, kEven, 1, ok},
      {3, -0.0, Op::Sub, kEven, 3, ok},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " op" + std::to_string(int(c.op)) + " " +
                 std::to_string(c.b) + " mode " + std::to_string(int(c.rm)));
    APFloat r(c.a);
    EXPECT_EQ(apply(r, APFloat(c.b), c.op, c.rm), c.status);
    // NaN results are tested by kind, because a bit comparison would also tie the test to one
    // payload. All others are compared bit by bit, which tells -0.0 from 0.0.
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(r.isNaN());
      EXPECT_FALSE(r.isSignaling());
    } else {
      EXPECT_TRUE(r.bitwiseIsEqual(APFloat(c.expect))) << r.toString();
    }
  }

  // NaN operands: the first NaN's payload, made quiet; a signaling one is
  // an invalid operation.
  APFloat qnan = APFloat::getNaN(single(), false, 7);
  // A negative signaling NaN with payload 1. Made quiet, it becomes 0xFFC00001, the encoding
  // expected after the multiplication below.
  APFloat snan = APFloat::getSNaN(single(), true);
  APFloat one = APFloat::getOne(single());
  APFloat r = one;
  EXPECT_EQ(r.add(qnan, kEven), ok);
  EXPECT_EQ(bitsOf(r), 0x7FC00007u);
  // Both operands are NaNs: the left one supplies sign and payload, and the status is invalid
  // because it was signaling.
  r = snan;
  EXPECT_EQ(r.multiply(qnan, kEven), invalid);
  EXPECT_EQ(bitsOf(r), 0xFFC00001u);
  // The signaling NaN is only the addend, so the result keeps payload 7 from the first operand,
  // yet the operation is still invalid.
  r = qnan;
  EXPECT_EQ(r.fusedMultiplyAdd(one, snan, kEven), invalid);
  EXPECT_EQ(bitsOf(r), 0x7FC00007u);
  r = one;
  EXPECT_EQ(r.mod(APFloat::getZero(single())), invalid);
  EXPECT_TRUE(r.isNaN());
  // An infinite dividend is invalid, while an infinite divisor leaves a finite dividend as it is:
  // 2.5 stays 2.5.
  r = APFloat::getInf(single());
  EXPECT_EQ(r.remainder(one), invalid);
  r = APFloat(2.5f);
  EXPECT_EQ(r.remainder(APFloat::getInf(single())), ok);
  EXPECT_TRUE(r.isExactlyValue(2.5));
}

TEST(APFloatTest, RemainderAndModTables) {
  struct Case {
    double a, b, fmod, remainder;
  };
  // 5.5 / 2 is 2.75: mod takes quotient 2 and leaves 1.5, remainder takes 3 and leaves -0.5. The
  // last row is a tie in units of 2^-1074: 3 / 2 = 1.5, so mod uses 1 and leaves 1, while
  // remainder goes to the even 2 and leaves -1. A zero result keeps the sign of the dividend, as
  // -4 and 2 show. Rows with far apart exponents, such as 2^1000 and 3, need the exact result
  // despite a huge quotient.
  const Case cases[] = {
      {5.5, 2, 1.5, -0.5},
      {-5.5, 2, -1.5, 0.5},
      {6.5, 2, 0.5, 0.5},
      {7.5, 2, 1.5, -0.5},
      {1, 3, 1, 1},
      {2, 3, 2, -1},
      {-0.0, 3, -0.0, -0.0},
      {4, 2, 0, 0},
      {-4, 2, -0.0, -0.0},
      {0x1p1000, 3, 1, 1},
      {0x1p-1070, 0x1p-1073, 0, 0},
      {1e300, 0x1p-1074, 0, 0},
      {0x1.8p-1073, 0x1p-1073, 0x1p-1074, -0x1p-1074},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    APFloat m(c.a), r(c.a);
    // Every row expects opOK: the divisors are finite and non-zero, and both operations are exact
    // even with subnormal results.
    EXPECT_EQ(m.mod(APFloat(c.b)), APFloat::opOK);
    EXPECT_EQ(r.remainder(APFloat(c.b)), APFloat::opOK);
    EXPECT_TRUE(m.bitwiseIsEqual(APFloat(c.fmod))) << m.toString();
    EXPECT_TRUE(r.bitwiseIsEqual(APFloat(c.remainder))) << r.toString();
  }
}

TEST(APFloatTest, RoundToIntegral) {
  struct Case {
    double value;
    RoundingMode rm;
    double expect;
  };
  const RoundingMode tz = RoundingMode::TowardZero,
                     up = RoundingMode::TowardPositive,
                     down = RoundingMode::TowardNegative,
                     away = RoundingMode::NearestTiesToAway;
  // Results that round to zero keep the sign of the input, so -0.3 upward is -0.0.
  // 4503599627370495.5 is 2^52 - 0.5, the largest double with a fraction; its tie goes to the even
  // 2^52. From there on every double is an integer, so 2^60 + 2^8 must pass unchanged.
  const Case cases[] = {
      {2.5, kEven, 2},
      {3.5, kEven, 4},
      {2.5, away, 3},
      {-2.5, away, -3},
      {-2.5, up, -2},
      {-2.5, down, -3},
      {2.7, tz, 2},
      {-2.7, tz, -2},
      {0.3, up, 1},
      {-0.3, up, -0.0},
      {-0.3, kEven, -0.0},
      {0.3, down, 0.0},
      {-0.7, kEven, -1},
      {0x1p-1074, up, 1},
      {0x1p60 + 0x1p8, tz, 0x1p60 + 0x1p8},
      {4503599627370495.5, kEven, 4503599627370496.0},
      {-0.0, up, -0.0},
      {INFINITY, tz, INFINITY},
  };
  for (const Case &c : cases) {
    APFloat v(c.value);
    APFloat::opStatus st = v.roundToIntegral(c.rm);
    EXPECT_TRUE(v.bitwiseIsEqual(APFloat(c.expect)))
        << c.value << " mode " << int(c.rm) << " got " << v.toString();
    // Inexact is due exactly when rounding changed the value. -0.3 becoming -0.0 counts as a
    // change, while infinity and -0.0 stay equal to themselves and report opOK.
    EXPECT_EQ(st, c.value == c.expect ? APFloat::opOK : APFloat::opInexact)
        << c.value;
  }
  APFloat h(half(), "1.5");
  h.roundToIntegral(kEven);
  EXPECT_EQ(bitsOf(h), 0x4000u);
  EXPECT_TRUE(APFloat(3.0).isInteger());
  EXPECT_FALSE(APFloat(3.5).isInteger());
  EXPECT_FALSE(APFloat::getInf(dbl()).isInteger());
}

TEST(APFloatTest, LimitsPerFormat) {
  struct Case {
    const fltSemantics &(*sem)();
    uint64_t zero, negZero, one, inf, qnan, largest, smallest, smallestNormal;
  };
  const Case cases[] = {
      {half, 0, 0x8000, 0x3C00, 0x7C00, 0x7E00, 0x7BFF, 0x0001, 0x0400},
      {bf16, 0, 0x8000, 0x3F80, 0x7F80, 0x7FC0, 0x7F7F, 0x0001, 0x0080},
      {single, 0, 0x80000000, 0x3F800000, 0x7F800000, 0x7FC00000, 0x7F7FFFFF,
       0x00000001, 0x00800000},
      {dbl, 0, 0x8000000000000000ull, 0x3FF0000000000000ull,
       0x7FF0000000000000ull, 0x7FF8000000000000ull, 0x7FEFFFFFFFFFFFFFull, 1,
       0x0010000000000000ull},
  };
  for (const Case &c : cases) {
    const fltSemantics &sem = c.sem();
    SCOPED_TRACE(sem.name);
    // The top bit of the encoding; or-ing it onto a positive encoding from the table gives the
    // negative counterpart.
    uint64_t sign = uint64_t(1) << (APFloat::getSizeInBits(sem) - 1);
    EXPECT_EQ(bitsOf(APFloat::getZero(sem)), c.zero);
    EXPECT_EQ(bitsOf(APFloat(sem)), c.zero);
    EXPECT_EQ(bitsOf(APFloat::getZero(sem, true)), c.negZero);
    EXPECT_EQ(bitsOf(APFloat::getOne(sem)), c.one);
    // An integer argument is a value to convert, so 1 means 1.0 and not encoding 1, which would be
    // the smallest subnormal.
    EXPECT_EQ(bitsOf(APFloat(sem, uint64_t(1))), c.one);
    EXPECT_EQ(bitsOf(APFloat(sem, "1.0")), c.one);
    EXPECT_EQ(bitsOf(APFloat::getOne(sem, true)), c.one | sign);
    EXPECT_EQ(bitsOf(APFloat::getInf(sem, true)), c.inf | sign);
    EXPECT_EQ(bitsOf(APFloat::getNaN(sem)), c.qnan);
    EXPECT_EQ(bitsOf(APFloat::getQNaN(sem)), c.qnan);
    EXPECT_EQ(bitsOf(APFloat::getLargest(sem, true)), c.largest | sign);
    EXPECT_EQ(bitsOf(APFloat::getSmallest(sem)), c.smallest);
    EXPECT_EQ(bitsOf(APFloat::getSmallestNormalized(sem)), c.smallestNormal);

    APFloat largest = APFloat::getLargest(sem);
    APFloat smallest = APFloat::getSmallest(sem);
    APFloat normal = APFloat::getSmallestNormalized(sem);
    EXPECT_TRUE(largest.isLargest() && largest.isNormal());
    EXPECT_TRUE(smallest.isSmallest() && smallest.isDenormal());
    EXPECT_FALSE(smallest.isNormal());
    EXPECT_TRUE(normal.isSmallestNormalized() && normal.isNormal());
    EXPECT_TRUE(APFloat::getSNaN(sem).isSignaling());
    EXPECT_FALSE(APFloat::getQNaN(sem).isSignaling());
    EXPECT_TRUE(APFloat::getZero(sem, true).isNegZero());
    EXPECT_TRUE(APFloat::getZero(sem).isPosZero());
    EXPECT_EQ(APFloat::getInf(sem).getCategory(), APFloat::fcInfinity);
    EXPECT_EQ(APFloat::getNaN(sem).getCategory(), APFloat::fcNaN);
    // Subnormals share the category fcNormal with the normal numbers, although isNormal() is false
    // for them. Code that needs the distinction has to ask isNormal() or isDenormal().
    EXPECT_EQ(smallest.getCategory(), APFloat::fcNormal);
    EXPECT_FALSE(APFloat::getInf(sem).isFinite());
    EXPECT_TRUE(APFloat::getOne(sem).isExactlyValue(1.0));
    // isExactlyValue is stricter than ==: -0 does not match 0.0. NaN matches nothing, itself
    // included.
    EXPECT_FALSE(APFloat::getZero(sem, true).isExactlyValue(0.0));
    EXPECT_FALSE(APFloat::getNaN(sem).isExactlyValue(NAN));

    // One past the largest overflows; half the smallest underflows to zero.
    APFloat next = largest;
    // 1 is less than half a step at the largest value of each format (the f16 step at 65504 is
    // 32), so nearest rounding would give the same value back. Rounding upward is what makes it
    // overflow.
    EXPECT_EQ(next.add(APFloat::getOne(sem), RoundingMode::TowardPositive),
              APFloat::opOverflow | APFloat::opInexact);
    EXPECT_TRUE(next.isPosInfinity());
    APFloat half2 = smallest;
    // Half the smallest subnormal lies midway between 0 and encoding 1, and the tie goes to the
    // even 0.
    half2.divide(APFloat(sem, uint64_t(2)), kEven);
    EXPECT_TRUE(half2.isPosZero());
  }
  // 0.1f widened to double is not the double nearest to 0.1, so the two differ. 0.5 is exact in
  // both formats.
  EXPECT_FALSE(APFloat(0.1).isExactlyValue(0.1f));
  EXPECT_TRUE(APFloat(0.5f).isExactlyValue(0.5));
  EXPECT_EQ(APFloat(0.1).convertToFloat(), 0.1f);
  // The f16 nearest to 0.1 is 0x2E66, which is 1638 / 16384 = 0.0999755859375.
  EXPECT_EQ(APFloat(half(), "0.1").convertToDouble(), 0.0999755859375);
}

TEST(APFloatTest, CompareAndMinMax) {
  const APFloat nan = APFloat::getNaN(dbl());
  // Differs from nan in sign and payload, so the checks below can tell which of two NaNs was
  // returned.
  const APFloat nan2 = APFloat::getNaN(dbl(), true, 3);
  const APFloat pz(0.0), nz(-0.0), one(1.0), mone(-1.0);
  const APFloat inf = APFloat::getInf(dbl()), ninf = APFloat::getInf(dbl(), 1);
  EXPECT_EQ(nan.compare(one), APFloat::cmpUnordered);
  EXPECT_EQ(one.compare(nan), APFloat::cmpUnordered);
  EXPECT_EQ(nan.compare(nan), APFloat::cmpUnordered);
  EXPECT_EQ(pz.compare(nz), APFloat::cmpEqual);
  EXPECT_EQ(mone.compare(nz), APFloat::cmpLessThan);
  EXPECT_EQ(ninf.compare(mone), APFloat::cmpLessThan);
  EXPECT_EQ(inf.compare(APFloat::getLargest(dbl())), APFloat::cmpGreaterThan);
  EXPECT_EQ(APFloat(-2.0).compare(mone), APFloat::cmpLessThan);
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
  // With a NaN operand all four ordered comparisons are false, so a >= b cannot be rewritten as
  // !(a < b).
  EXPECT_FALSE(nan < one || nan > one || nan <= one || nan >= one);
  EXPECT_TRUE(pz == nz);
  EXPECT_FALSE(pz.bitwiseIsEqual(nz));
  EXPECT_TRUE(nan.bitwiseIsEqual(APFloat::getNaN(dbl())));
  // Both are 1.0, but bitwise equality also requires the same format.
  EXPECT_FALSE(APFloat(1.0f).bitwiseIsEqual(APFloat(1.0)));

  // The helper compares bits because == treats 0.0 and -0.0 as equal and is false for a NaN
  // compared with itself.
  auto same = [](const APFloat &a, const APFloat &b) {
    return a.bitwiseIsEqual(b);
  };
  // NaN-ignoring.
  EXPECT_TRUE(same(minnum(nan, one), one));
  EXPECT_TRUE(same(minnum(one, nan), one));
  EXPECT_TRUE(same(maxnum(nan, mone), mone));
  // With two NaNs there is no number to fall back on, and the first operand is returned.
  EXPECT_TRUE(same(minnum(nan, nan2), nan));
  // compare() calls the two zeros equal, yet minnum and maxnum order -0 below +0. Both argument
  // orders are tried so that a result that merely picks one side would fail.
  EXPECT_TRUE(same(minnum(pz, nz), nz));
  EXPECT_TRUE(same(minnum(nz, pz), nz));
  EXPECT_TRUE(same(maxnum(nz, pz), pz));
  EXPECT_TRUE(same(maxnum(pz, nz), pz));
  EXPECT_TRUE(same(minnum(one, mone), mone));
  EXPECT_TRUE(same(maxnum(ninf, one), one));
  // NaN-propagating.
  EXPECT_TRUE(same(minimum(nan, one), nan));
  EXPECT_TRUE(same(minimum(one, nan2), nan2));
  EXPECT_TRUE(same(maximum(one, nan), nan));
  // Of two NaNs the first operand comes back with its sign and payload.
  EXPECT_TRUE(same(maximum(nan2, nan), nan2));
  EXPECT_TRUE(same(minimum(pz, nz), nz));
  EXPECT_TRUE(same(minimum(nz, pz), nz));
  EXPECT_TRUE(same(maximum(nz, pz), pz));
  EXPECT_TRUE(same(maximum(pz, nz), pz));
  EXPECT_TRUE(same(maximum(mone, ninf), mone));
  EXPECT_TRUE(same(minimum(inf, one), one));
}

TEST(APFloatTest, SignOpsAndHashing) {
  APFloat v(2.5);
  v.changeSign();
  EXPECT_TRUE(v.isExactlyValue(-2.5));
  v.clearSign();
  EXPECT_TRUE(v.isExactlyValue(2.5));
  // Only the sign is taken from the argument, so a negative zero works as a source.
  v.copySign(APFloat(-0.0));
  EXPECT_TRUE(v.isExactlyValue(-2.5));
  // abs, neg and unary minus return new values; v itself remains -2.5, which the following lines
  // rely on.
  EXPECT_TRUE(abs(v).isExactlyValue(2.5));
  EXPECT_TRUE(neg(v).isExactlyValue(2.5));
  EXPECT_TRUE((-v).isExactlyValue(2.5));
  EXPECT_TRUE(APFloat::copySign(APFloat(3.0), v).isExactlyValue(-3.0));
  // Sign operations touch NaNs too, without raising anything.
  APFloat n = APFloat::getNaN(half());
  n.changeSign();
  EXPECT_TRUE(n.isNaN() && n.isNegative());
  EXPECT_TRUE((APFloat(1.5) + APFloat(2.0)).isExactlyValue(3.5));
  EXPECT_TRUE((APFloat(1.5) - APFloat(2.0)).isExactlyValue(-0.5));
  EXPECT_TRUE((APFloat(1.5) * APFloat(2.0)).isExactlyValue(3.0));
  EXPECT_TRUE((APFloat(1.5) / APFloat(2.0)).isExactlyValue(0.75));

  // The same value in the same format must hash alike however it was built, here from a double and
  // from text.
  EXPECT_EQ(hash_value(APFloat(1.0)), hash_value(APFloat(dbl(), "1")));
  // The hash follows bitwise identity rather than ==. The two zeros compare equal but hash
  // differently, and so do equal values of different formats, so a hash table keyed this way needs
  // bitwiseIsEqual as its equality.
  EXPECT_NE(hash_value(APFloat(0.0)), hash_value(APFloat(-0.0)));
  EXPECT_NE(hash_value(APFloat::getOne(half())),
            hash_value(APFloat::getOne(bf16())));
}
} // namespace
