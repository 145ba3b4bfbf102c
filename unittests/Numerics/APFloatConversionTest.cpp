//===- APFloatConversionTest.cpp - Rounding between formats and text -----===//
//
// Tables of format conversions with the exact expected encodings (ties,
// subnormal boundaries, overflow thresholds), text parsing checked against
// the C library for f32/f64 and against exact midpoints for every pair of
// adjacent f16 and bf16 values, and the shortest-string round trip over all
// 16-bit encodings.
//
//===----------------------------------------------------------------------===//
#include <wexo/APFloat.h>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>

using namespace wexo;

namespace {
// Checks how values move between the f16, bf16, f32 and f64 formats, to and from integers, and to
// and from decimal or hexadecimal text. Expected results are raw encodings written in tables, or
// come from the C library, the hardware cast or exact decimal expansions worked out here. Two
// helpers carry the traffic: one turns an encoding into a value, the other parses text and hands
// back value and status, and tests then compare encodings so that the sign of zero and the last
// bit count. The random tests use fixed generator seeds, so a failing input comes up again on the
// next run.
const fltSemantics &half() { return APFloat::IEEEhalf(); }
const fltSemantics &bf16() { return APFloat::BFloat(); }
const fltSemantics &single() { return APFloat::IEEEsingle(); }
const fltSemantics &dbl() { return APFloat::IEEEdouble(); }

constexpr auto kEven = RoundingMode::NearestTiesToEven;

// Builds the integer exactly as wide as the format, so callers pass the raw encoding in the low
// bits: 0x3C00 with half() is 1.0. This constructor takes an encoding, unlike the one taking a
// uint64_t, which converts a numeric value.
APFloat fromBits(const fltSemantics &sem, uint64_t bits) {
  return APFloat(sem, APInt(APFloat::getSizeInBits(sem), bits));
}

/// The value parsed from `text` into `sem`; asserts that the text is valid.
APFloat parse(const fltSemantics &sem, std::string_view text,
              RoundingMode rm = kEven, APFloat::opStatus *status = nullptr) {
  // A rejected text is recorded with EXPECT, because gtest's ASSERT macros need a function
  // returning void. The caller then still gets a value back, and *status keeps whatever it held
  // before the call.
  APFloat v(sem);
  std::optional<APFloat::opStatus> s = v.convertFromString(text, rm);
  EXPECT_TRUE(s.has_value()) << text;
  if (status && s)
    *status = *s;
  return v;
}

/// The exact decimal expansion of a double, in scientific form.
std::string exactDecimal(double d) {
  // 1100 digits after the point are enough for any double, whose longest exact expansion has 767
  // significant digits. With a sign, the leading digit, the point and an exponent such as e-324
  // the text stays under 1110 characters, so the buffer cannot run out.
  char buf[1200];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), d,
                                         std::chars_format::scientific, 1100);
  std::string s(buf, r.ptr);
  // The text is split at the exponent so that zeros are trimmed from the mantissa alone. d has to
  // be finite: "inf" contains no 'e' to split at, and substr would throw.
  size_t e = s.find('e');
  std::string mant = s.substr(0, e), exp = s.substr(e);
  // The mantissa always has a point at this stage, so the loop stops there at the latest and never
  // eats integer digits. 1.0 goes from "1.000...0e+00" to "1.e+00" and then "1e+00".
  // checkAllMidpoints relies on the last digit left being non-zero.
  while (mant.back() == '0')
    mant.pop_back();
  if (mant.back() == '.')
    mant.pop_back();
  return mant + exp;
}

TEST(APFloatConversionTest, DoubleToNarrowFormatsTable) {
  using S = APFloat::opStatus;
  const S ok = APFloat::opOK, inexact = APFloat::opInexact;
  // Underflow is expected only together with inexact, and only when the rounded result is still
  // below the smallest normal. 2^-24 is a subnormal f16 but exact, hence ok; 0x1.ffcp-15 is
  // inexact but rounds up to the normal 0x0400, hence no underflow.
  const S under = S(APFloat::opUnderflow | APFloat::opInexact);
  const S over = S(APFloat::opOverflow | APFloat::opInexact);
  struct Case {
    // A pointer to one of the accessors above, called when the row is run.
    const fltSemantics &(*sem)();
    double value;
    uint64_t bits;
    APFloat::opStatus status;
  };
  // Ties are placed next to both even and odd neighbours, so that always rounding down or always
  // rounding up would fail. For bf16, 0x1.03p0 is 1 + 3*2^-8, halfway between 0x3F81 and 0x3F82,
  // and the even 0x3F82 wins. 65520 is halfway between 65504 and 65536; 0x7BFF is odd, so the tie
  // goes up and overflows.
  const Case cases[] = {
      // f16: ties to even around 1.0.
      {half, 1.0, 0x3C00, ok},
      {half, 0x1.002p0, 0x3C00, inexact},        // 1 + 2^-11, tie, even
      {half, 0x1.006p0, 0x3C02, inexact},        // 1 + 3*2^-11, tie, even
      {half, 0x1.0020000001p0, 0x3C01, inexact}, // just above the tie
      {half, 0x1.001fffffffp0, 0x3C00, inexact}, // just below the tie
      {half, -0x1.006p0, 0xBC02, inexact},
      // f16: overflow threshold (max 65504, next would be 65536).
      {half, 65504.0, 0x7BFF, ok},
      {half, 65519.99, 0x7BFF, inexact},
      {half, 65520.0, 0x7C00, over},
      {half, -1e10, 0xFC00, over},
      // f16: subnormals (smallest 2^-24, smallest normal 2^-14).
      {half, 0x1p-24, 0x0001, ok},
      {half, 0x1p-25, 0x0000, under}, // tie with zero
      {half, 0x1.000002p-25, 0x0001, under},
      {half, 0x1.8p-24, 0x0002, under}, // 1.5 ulps, tie, even
      {half, 0x1.4p-24, 0x0001, under},
      {half, 0x1.ff8p-15, 0x03FF, ok},      // largest subnormal
      {half, 0x1.ffcp-15, 0x0400, inexact}, // tie up to a normal
      {half, 0x1p-14, 0x0400, ok},
      {half, -0x1p-30, 0x8000, under}, // signed zero
      // bf16.
      {bf16, 0x1.01p0, 0x3F80, inexact}, // 1 + 2^-8, tie, even
      {bf16, 0x1.03p0, 0x3F82, inexact},
      {bf16, 0x1.fep127, 0x7F7F, ok},   // largest
      {bf16, 0x1.ffp127, 0x7F80, over}, // tie to 2^128
      {bf16, 0x1.fefffp127, 0x7F7F, inexact},
      {bf16, 0x1p-133, 0x0001, ok}, // smallest subnormal
      {bf16, 0x1p-134, 0x0000, under},
      {bf16, 0x1.8p-133, 0x0002, under},
      {bf16, 0x1p-126, 0x0080, ok},
      // f32.
      {single, 0x1.000001p0, 0x3F800000, inexact}, // 1 + 2^-24, tie
      {single, 0x1.000003p0, 0x3F800002, inexact},
      {single, 0x1.fffffep127, 0x7F7FFFFF, ok},
      {single, 0x1.ffffffp127, 0x7F800000, over},
      {single, 0x1p-149, 0x00000001, ok},
      {single, 0x1p-150, 0x00000000, under},
      {single, 0x1.0000000000001p-150, 0x00000001, under},
      {single, 0x1.fffffep-127, 0x00800000, inexact}, // tie up to normal
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sem().name) + " " + exactDecimal(c.value));
    APFloat v(c.value);
    bool losesInfo = false;
    APFloat::opStatus status = v.convert(c.sem(), kEven, &losesInfo);
    EXPECT_EQ(v.bitcastToAPInt().getZExtValue(), c.bits);
    EXPECT_EQ(status, c.status);
    // For numbers, information is lost exactly when the status is not ok, since the overflow and
    // underflow rows are inexact too. NaNs do not follow this: cutting a payload sets the flag
    // while the status can stay opOK, as the NaN test below shows.
    EXPECT_EQ(losesInfo, c.status != ok);
  }
}

TEST(APFloatConversionTest, DirectedRoundingModes) {
  struct Case {
    double value;
    RoundingMode rm;
    uint64_t halfBits;
  };
  // The f16 step at 1.0 is 2^-10, and 0x24/0x10000 is 0.5625 of it. Rounding to nearest would
  // therefore give 0x3C01, so the rows expecting 0x3C00 prove that the requested mode is really
  // used.
  const double x = 0x1.0024p0; // between 0x3C00 and 0x3C01, above the tie
  // Most inputs appear with both signs because the directed modes act on the value, not the
  // magnitude: TowardNegative shrinks x to 0x3C00 but grows -x to 0xBC01. The NearestTiesToAway
  // rows use the exact tie 0x1.002p0, which ties-to-even would send to 0x3C00.
  const Case cases[] = {
      {x, RoundingMode::TowardZero, 0x3C00},
      {x, RoundingMode::TowardPositive, 0x3C01},
      {x, RoundingMode::TowardNegative, 0x3C00},
      {-x, RoundingMode::TowardNegative, 0xBC01},
      {-x, RoundingMode::TowardPositive, 0xBC00},
      {0x1.002p0, RoundingMode::NearestTiesToAway, 0x3C01},
      {-0x1.002p0, RoundingMode::NearestTiesToAway, 0xBC01},
      // Overflow goes to the largest finite value when rounding toward zero
      // or away from the infinity of that sign.
      {1e6, RoundingMode::TowardZero, 0x7BFF},
      {1e6, RoundingMode::TowardNegative, 0x7BFF},
      {1e6, RoundingMode::TowardPositive, 0x7C00},
      {-1e6, RoundingMode::TowardPositive, 0xFBFF},
      {-1e6, RoundingMode::TowardNegative, 0xFC00},
      // Tiny values go to zero or to the smallest subnormal.
      {0x1p-40, RoundingMode::TowardPositive, 0x0001},
      {0x1p-40, RoundingMode::TowardZero, 0x0000},
      {-0x1p-40, RoundingMode::TowardNegative, 0x8001},
  };
  for (const Case &c : cases) {
    APFloat v(c.value);
    bool losesInfo;
    v.convert(half(), c.rm, &losesInfo);
    EXPECT_EQ(v.bitcastToAPInt().getZExtValue(), c.halfBits)
        << exactDecimal(c.value) << " mode " << int(c.rm);
  }
}

TEST(APFloatConversionTest, NaNsStayNaNsAndBecomeQuiet) {
  bool losesInfo;
  // Quiet bit plus payload bit 0. Narrowing to f32 keeps the top 23 of 52 fraction bits, so bit 0
  // falls off. The status stays opOK because a quiet NaN raises nothing; only losesInfo reports
  // the cut.
  APFloat qnan = fromBits(dbl(), 0x7FF8000000000001ull);
  EXPECT_EQ(qnan.convert(single(), kEven, &losesInfo), APFloat::opOK);
  EXPECT_EQ(qnan.bitcastToAPInt().getZExtValue(), 0x7FC00000u);
  EXPECT_TRUE(losesInfo); // the low payload bit is gone

  // A negative signaling NaN: bit 51, the quiet bit, is clear and bit 50 is set. Narrowing to f16
  // shifts the fraction right by 42, moving bit 50 to bit 8 (0x100); the quiet bit adds 0x200,
  // which gives 0xFC00 + 0x300 = 0xFF00.
  APFloat snan = fromBits(dbl(), 0xFFF4000000000000ull);
  EXPECT_EQ(snan.convert(half(), kEven, &losesInfo), APFloat::opInvalidOp);
  EXPECT_EQ(snan.bitcastToAPInt().getZExtValue(), 0xFF00u); // quiet, payload
  EXPECT_FALSE(snan.isSignaling());

  // Widening shifts the fraction left by 29, so payload bit 0 lands on bit 29 (0x20000000) and the
  // quiet bit on bit 51. Nothing is dropped, so losesInfo must be false.
  APFloat payload = fromBits(single(), 0x7FC00001);
  payload.convert(dbl(), kEven, &losesInfo);
  EXPECT_EQ(payload.bitcastToAPInt().getZExtValue(), 0x7FF8000020000000ull);
  EXPECT_FALSE(losesInfo);

  // A signaling NaN whose payload sits only in bits that are cut off must
  // not turn into an infinity.
  APFloat lowPayload = fromBits(dbl(), 0x7FF0000000000001ull);
  lowPayload.convert(bf16(), kEven, &losesInfo);
  // bf16 keeps 7 fraction bits, so the 45 low ones go, the payload with them. An all-ones exponent
  // with a zero fraction encodes infinity; the quiet bit set by the conversion keeps the fraction
  // non-zero.
  EXPECT_TRUE(lowPayload.isNaN());
}

TEST(APFloatConversionTest, WideningIsExactAndReversible) {
  // Every f16 and bf16 encoding widens exactly and narrows back unchanged.
  for (const fltSemantics *sem : {&half(), &bf16()}) {
    // The precision p counts the implicit leading bit: 11 for f16 and 8 for bf16. That leaves 10
    // or 7 stored fraction bits and 16 - p = 5 or 8 exponent bits. The largest exponent, 15 or
    // 127, doubles as the bias.
    const unsigned p = APFloat::semanticsPrecision(*sem);
    const unsigned fracBits = p - 1;
    const int bias = APFloat::semanticsMaxExponent(*sem);
    for (uint64_t bits = 0; bits < 0x10000; ++bits) {
      APFloat v = fromBits(*sem, bits);
      // NaNs are left out because a signaling one comes back quiet and with opInvalidOp, so it
      // could not return to the same bits.
      if (v.isNaN())
        continue;
      // Reference value from the fields.
      uint64_t field = (bits >> fracBits) & ((1u << (16 - p)) - 1);
      uint64_t frac = bits & ((1u << fracBits) - 1);
      // NaNs are gone, so an all-ones exponent field means infinity. A zero field has no implicit
      // bit and uses exponent 1 - bias: f16 encoding 1 is 1 * 2^(1-15-10) = 2^-24. Other fields
      // add the implicit bit: 0x3C00 is 1024 * 2^(15-15-10) = 1. ldexp is exact here, as a double
      // holds every f16 and bf16 value.
      double expect;
      if (field == (1u << (16 - p)) - 1)
        expect = INFINITY;
      else if (field == 0)
        expect = std::ldexp(double(frac), 1 - bias - int(fracBits));
      else
        expect = std::ldexp(double(frac | (1u << fracBits)),
                            int(field) - bias - int(fracBits));
      if (bits >> 15)
        expect = -expect;
      // Compares bit patterns, since == would accept 0.0 where -0.0 is due.
      ASSERT_EQ(std::bit_cast<uint64_t>(v.convertToDouble()),
                std::bit_cast<uint64_t>(expect))
          << sem->name << " " << bits;
      for (const fltSemantics *wide : {&single(), &dbl()}) {
        APFloat w = v;
        // Starts as true so that the widening call has to clear it for the check below to pass.
        bool losesInfo = true;
        ASSERT_EQ(w.convert(*wide, kEven, &losesInfo), APFloat::opOK);
        ASSERT_FALSE(losesInfo);
        ASSERT_EQ(w.convert(*sem, kEven, &losesInfo), APFloat::opOK);
        ASSERT_EQ(w.bitcastToAPInt().getZExtValue(), bits);
      }
    }
  }
}

TEST(APFloatConversionTest, DoubleToFloatMatchesHardware) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 200000; ++i) {
    // Random encodings, biased toward the f32 range and its edges.
    uint64_t bits = rng();
    // Odd rounds keep sign and fraction but replace the exponent field by 863 to 1162, that is,
    // exponents -160 to 139. This spans the f32 subnormals from 2^-149, the vanishing values below
    // them and the overflow at 2^128. Even rounds keep the raw encoding, spread over the whole f64
    // range.
    if (i % 2)
      bits = (bits & 0x800FFFFFFFFFFFFFull) |
             (uint64_t(1023 - 160 + rng() % 300) << 52);
    double d = std::bit_cast<double>(bits);
    if (std::isnan(d))
      continue;
    APFloat v(d);
    bool losesInfo;
    v.convert(single(), kEven, &losesInfo);
    float f = float(d);
    ASSERT_EQ(uint32_t(v.bitcastToAPInt().getZExtValue()),
              std::bit_cast<uint32_t>(f))
        << exactDecimal(d);
    // Widening a float is exact, so the cast lost something exactly when the way back differs.
    // This also covers overflow to infinity and underflow to zero, while an infinite d compares
    // equal and loses nothing.
    ASSERT_EQ(losesInfo, double(f) != d);
  }
}

TEST(APFloatConversionTest, IntegerConversions) {
  struct Case {
    double value;
    unsigned width;
    bool isSigned;
    RoundingMode rm;
    int64_t expect;
    APFloat::opStatus status;
  };
  const auto ok = APFloat::opOK, inexact = APFloat::opInexact,
             invalid = APFloat::opInvalidOp;
  const auto tz = RoundingMode::TowardZero;
  // The range check applies to the rounded integer, not to the input: 127.9 toward zero is 127 and
  // fits i8, and -0.5 becomes 0 and fits an unsigned type. Out of range gives opInvalidOp alone
  // and the nearest limit, infinity included, while NaN gives 0. 2^63 is one past INT64_MAX, yet
  // -2^63 is exactly INT64_MIN.
  const Case cases[] = {
      {3.7, 32, true, tz, 3, inexact},
      {3.7, 32, true, kEven, 4, inexact},
      {-3.7, 32, true, tz, -3, inexact},
      {2.5, 32, true, kEven, 2, inexact},
      {3.5, 32, true, kEven, 4, inexact},
      {-2.5, 32, true, RoundingMode::NearestTiesToAway, -3, inexact},
      {-2.5, 32, true, RoundingMode::TowardPositive, -2, inexact},
      {127.0, 8, true, tz, 127, ok},
      {127.9, 8, true, tz, 127, inexact},
      {128.0, 8, true, tz, 127, invalid}, // saturates
      {-128.9, 8, true, tz, -128, inexact},
      {-129.0, 8, true, tz, -128, invalid},
      {255.0, 8, false, tz, 255, ok},
      {256.0, 8, false, tz, 255, invalid},
      {-1.0, 8, false, tz, 0, invalid},
      {-0.5, 8, false, tz, 0, inexact}, // rounds to 0: in range
      {-0.0, 8, false, tz, 0, ok},
      {0x1p63, 64, true, tz, INT64_MAX, invalid},
      {-0x1p63, 64, true, tz, INT64_MIN, ok},
      {1e-300, 64, true, RoundingMode::TowardPositive, 1, inexact},
      {INFINITY, 16, true, tz, 32767, invalid},
      {NAN, 16, true, tz, 0, invalid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " i" + std::to_string(c.width));
    APInt result;
    bool isExact = false;
    APFloat::opStatus status = APFloat(c.value).convertToInteger(
        result, c.width, c.isSigned, c.rm, &isExact);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result.getBitWidth(), c.width);
    // The result has to be read by its signedness: the i8 pattern 0xFF is 255 zero-extended but -1
    // sign-extended.
    EXPECT_EQ(c.isSigned ? result.getSExtValue()
                         : int64_t(result.getZExtValue()),
              c.expect);
    // Exactness must go along with opOK. That includes -0.0, which turns into integer 0 and still
    // counts as exact.
    EXPECT_EQ(isExact, c.status == ok);
  }
  // A wide target.
  APInt wide;
  EXPECT_EQ(APFloat(0x1p100).convertToInteger(wide, 128, true, tz, nullptr),
            ok);
  // Compared as a whole integer, because bit 100 is out of reach of the 64-bit accessors used in
  // the table.
  EXPECT_EQ(wide, APInt::getOneBitSet(128, 100));
  // This overload is given neither width nor signedness; the APSInt brings both, so it must be set
  // up as signed 16-bit before the call.
  APSInt s(APInt(16, 0), /*isUnsigned=*/false);
  EXPECT_EQ(APFloat(-42.0f).convertToInteger(s, tz, nullptr), ok);
  EXPECT_EQ(s.getExtValue(), -42);

  // From integers: rounding of values wider than the significand.
  APFloat f(single());
  // 64 one bits read as unsigned are 2^64 - 1. An f32 significand has 24 bits, so the value rounds
  // up to 2^64. The same bits read as signed below are -1, which is exact.
  EXPECT_EQ(f.convertFromAPInt(APInt::getAllOnes(64), false, kEven),
            APFloat::opInexact);
  EXPECT_TRUE(f.isExactlyValue(0x1p64));
  EXPECT_EQ(f.convertFromAPInt(APInt::getAllOnes(64), true, kEven),
            APFloat::opOK);
  EXPECT_TRUE(f.isExactlyValue(-1.0));
  // The magnitude 128 does not fit a signed 8-bit integer, so this catches a conversion that
  // negates the value and then still reads it as signed.
  EXPECT_EQ(f.convertFromAPInt(APInt::getSignedMinValue(8), true, kEven),
            APFloat::opOK);
  EXPECT_TRUE(f.isExactlyValue(-128.0));
  // 2^24 + 1 is a tie between 2^24 and 2^24 + 2: even wins.
  f.convertFromAPInt(APInt(32, (1u << 24) + 1), false, kEven);
  EXPECT_TRUE(f.isExactlyValue(0x1p24));
  // 2^24 + 3 lies halfway between 2^24 + 2 and 2^24 + 4. The f32 step here is 2, and 2^24 + 2 has
  // an odd significand, so this tie goes up where the previous one went down.
  f.convertFromAPInt(APInt(32, (1u << 24) + 3), false, kEven);
  EXPECT_TRUE(f.isExactlyValue(0x1p24 + 4));
  f.convertFromAPInt(APInt(32, (1u << 24) + 1), false,
                     RoundingMode::TowardPositive);
  EXPECT_TRUE(f.isExactlyValue(0x1p24 + 2));
  APFloat h(half());
  // The f16 overflow threshold is 65520, so 70000 becomes infinity.
  EXPECT_EQ(h.convertFromAPInt(APInt(32, 70000), false, kEven),
            APFloat::opOverflow | APFloat::opInexact);
  EXPECT_TRUE(h.isInfinity());
  // Wider than 64 bits, with the dropped bits only just non-zero.
  APFloat d(dbl());
  // At 2^150 the f64 step is 2^98, so 2^97 is exactly half a step and alone would tie to the even
  // 2^150. The added 1, 97 bits further down, must still be noticed and push the result up to
  // 2^150 + 2^98.
  d.convertFromAPInt(APInt::getOneBitSet(200, 150) +
                         APInt::getOneBitSet(200, 97) + 1,
                     false, kEven);
  EXPECT_TRUE(d.isExactlyValue(0x1p150 + 0x1p98));
  // The uint64_t constructor converts the number 2049, not an encoding. f16 values are 2 apart
  // from 2048 on, so it is a tie between 2048 and 2050.
  EXPECT_EQ(APFloat(half(), uint64_t(2049)).bitcastToAPInt().getZExtValue(),
            0x6800u); // 2048, tie to even
}

TEST(APFloatConversionTest, TextParsingTable) {
  using S = APFloat::opStatus;
  struct Case {
    const fltSemantics &(*sem)();
    const char *text;
    uint64_t bits;
    S status;
  };
  const S ok = APFloat::opOK, inexact = APFloat::opInexact;
  const S over = S(APFloat::opOverflow | APFloat::opInexact);
  const S under = S(APFloat::opUnderflow | APFloat::opInexact);
  // Several rows sit right at a rounding boundary. 9007199254740993 is 2^53 + 1, a tie that goes
  // to the even 2^53, while the same number with a 1 far behind the point must go up to 2^53 + 2.
  // Huge exponents must not upset the result: 0e100000 is an exact zero, 1e100000 overflows and
  // 1e-100000 underflows to zero.
  const Case cases[] = {
      {half, "1", 0x3C00, ok},
      {half, "-2.5", 0xC100, ok},
      {half, "+0.5e1", 0x4500, ok},
      {half, ".25", 0x3400, ok},
      {half, "4.", 0x4400, ok},
      {half, "1.00048828125", 0x3C00, inexact}, // exact tie, even
      // Just above the tie by less than a double ulp: reading through a
      // double first would round twice and give 0x3C00.
      {half, "1.00048828125000000001", 0x3C01, inexact},
      {half, "1.00146484375", 0x3C02, inexact},
      {half, "65504", 0x7BFF, ok},
      {half, "65519.999999999999999", 0x7BFF, inexact},
      {half, "65520", 0x7C00, over},
      {half, "5.9604644775390625e-8", 0x0001, ok},
      {half, "2.98023223876953125e-8", 0x0000, under}, // 2^-25, tie
      {half, "2.98023223876953125000000001e-8", 0x0001, under},
      {half, "-0", 0x8000, ok},
      {half, "0e100000", 0x0000, ok},
      {half, "1e-100000", 0x0000, under},
      {half, "1e100000", 0x7C00, over},
      {half, "-Inf", 0xFC00, ok},
      {half, "NaN", 0x7E00, ok},
      {half, "0x1.002p0", 0x3C00, inexact},
      {half, "0x1.0021p0", 0x3C01, inexact},
      {half, "0X1P-24", 0x0001, ok},
      {half, "0x.8p1", 0x3C00, ok},
      {bf16, "3.3895313892515355e38", 0x7F7F, inexact},
      {bf16, "0.1", 0x3DCD, inexact},
      {single, "0.1", 0x3DCCCCCD, inexact},
      {single, "3.4028235677973366e38", 0x7F7FFFFF, inexact},
      {single, "3.4028235677973367e38", 0x7F800000, over},
      {single, "1.4e-45", 0x00000001, under},
      {dbl, "0x1.fffffffffffffp1023", 0x7FEFFFFFFFFFFFFFull, ok},
      {dbl, "0x1.fffffffffffff8p1023", 0x7FF0000000000000ull, over},
      {dbl, "4.9406564584124654e-324", 0x0000000000000001ull, under},
      {dbl, "2.4703282292062328e-324", 0x0000000000000001ull, under},
      {dbl, "2.4703282292062327e-324", 0x0000000000000000ull, under},
      {dbl, "2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull, under},
      {dbl, "1e23", 0x44B52D02C7E14AF6ull, inexact},
      {dbl, "9007199254740993", 0x4340000000000000ull, inexact},
      {dbl, "9007199254740993.0000000000000000000000000000001",
       0x4340000000000001ull, inexact},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sem().name) + " " + c.text);
    APFloat::opStatus status = APFloat::opOK;
    APFloat v = parse(c.sem(), c.text, kEven, &status);
    EXPECT_EQ(v.bitcastToAPInt().getZExtValue(), c.bits);
    EXPECT_EQ(status, c.status);
  }
  // The whole text has to match: leading or trailing blanks, a suffix as in "1f" and a longer word
  // such as "infinite" are all refused. A hexadecimal number needs a digit as well as a 'p'
  // exponent with digits.
  for (const char *bad :
       {"", "-", "abc", "1.2.3", "1e", "1e+", "0x1.8", "0x", "--1", "1 ", " 1",
        "1f", "0xp1", ".", "e5", "infinite", "0x1.8p"}) {
    APFloat v(single());
    EXPECT_FALSE(v.convertFromString(bad, kEven).has_value()) << bad;
    // A rejected text must leave the value at its initial +0; a sign already read, as in "-" or
    // "--1", must not show up in it.
    EXPECT_TRUE(v.isPosZero()) << bad;
  }
  // Directed rounding of text.
  EXPECT_EQ(parse(single(), "0.1", RoundingMode::TowardZero)
                .bitcastToAPInt()
                .getZExtValue(),
            0x3DCCCCCCu);
  // The f32 nearest to 0.1 is 0x3DCCCCCD, slightly above it. For -0.1, TowardPositive means toward
  // zero, so the magnitude takes the encoding below, ending in CC.
  EXPECT_EQ(parse(single(), "-0.1", RoundingMode::TowardPositive)
                .bitcastToAPInt()
                .getZExtValue(),
            0xBDCCCCCCu);
  // Overflow toward zero stops at the largest finite f16, 65504, instead of infinity.
  EXPECT_EQ(parse(half(), "1e10", RoundingMode::TowardZero)
                .bitcastToAPInt()
                .getZExtValue(),
            0x7BFFu);
}

TEST(APFloatConversionTest, TextMatchesCLibrary) {
  std::mt19937_64 rng(3);
  char buf[128];
  for (int i = 0; i < 40000; ++i) {
    // Random digit strings of 1 to 40 digits with exponents that cover the
    // subnormal and overflow ranges of both formats.
    unsigned n = 1 + unsigned(rng() % 40);
    std::string digits;
    for (unsigned k = 0; k < n; ++k)
      digits.push_back(char('0' + rng() % 10));
    int exp = int(rng() % 700) - 350;
    // The wide range of -350 to 349 covers the f64 limits but would leave f32 mostly at zero or
    // infinity. Every third round therefore draws from -60 to 39, around the f32 limits near 1e-45
    // and 3e38.
    if (i % 3 == 0)
      exp = int(rng() % 100) - 60;
    // The first digit goes before the point and the rest after it. A single digit yields text like
    // "7.e12", and a first digit of 0 gives leading zeros, so both forms are parsed too.
    std::snprintf(buf, sizeof(buf), "%s.%se%d", digits.substr(0, 1).c_str(),
                  digits.substr(1).c_str(), exp);
    double d = std::strtod(buf, nullptr);
    // strtof reads the text itself; casting d to float would round twice and could differ in the
    // last bit.
    float f = std::strtof(buf, nullptr);
    ASSERT_EQ(parse(dbl(), buf).bitcastToAPInt().getZExtValue(),
              std::bit_cast<uint64_t>(d))
        << buf;
    ASSERT_EQ(parse(single(), buf).bitcastToAPInt().getZExtValue(),
              std::bit_cast<uint32_t>(f))
        << buf;
  }
}

/// Text just below, at and just above the midpoint of every pair of adjacent
/// finite encodings reads as the lower, the even and the upper one.
void checkAllMidpoints(const fltSemantics &sem) {
  for (uint64_t bits = 0; bits + 1 < 0x10000; ++bits) {
    APFloat lo = fromBits(sem, bits), hi = fromBits(sem, bits + 1);
    // Skips the step from 0x7FFF to 0x8000, which are not neighbours in value, and pairs that
    // contain an infinity or a NaN.
    if ((bits >> 15) != ((bits + 1) >> 15) || !lo.isFinite() || !hi.isFinite())
      continue;
    // Exact in double: the midpoint needs one significant bit more than the format's 11 or 8, and
    // even 2^-134, half the smallest bf16, is a normal double.
    double mid = (lo.convertToDouble() + hi.convertToDouble()) / 2;
    std::string text = exactDecimal(mid);
    size_t e = text.find('e');
    std::string mant = text.substr(0, e), exp = text.substr(e);
    // Appended digits only make a tiny increase behind a point: "3" followed directly by zeros and
    // a 1 would become a huge integer. So a point is inserted when the mantissa has none.
    std::string above = mant +
                        (mant.find('.') == std::string::npos ? "." : "") +
                        "000000000000000000000001" + exp;
    // exactDecimal leaves a non-zero last digit, so it can be lowered without a borrow: "1.5"
    // becomes "1.4" and then "1.4999...". For negative values the text gets smaller in magnitude,
    // which is why the checks below speak of small and large encodings.
    std::string below = mant;
    // Decrement the last digit, then append nines.
    below.back() = char(below.back() - 1);
    if (below.find('.') == std::string::npos)
      below += ".";
    below += "99999999999999999999" + exp;
    // Encodings grow with the magnitude for either sign.
    uint64_t small = bits, large = bits + 1;
    // Adjacent encodings differ by one, so exactly one of them has a zero last bit, and the tie
    // must go there.
    uint64_t even = (bits & 1) ? bits + 1 : bits;
    ASSERT_EQ(parse(sem, text).bitcastToAPInt().getZExtValue(), even)
        << sem.name << " " << text;
    ASSERT_EQ(parse(sem, above).bitcastToAPInt().getZExtValue() & 0x7FFF,
              large & 0x7FFF)
        << sem.name << " " << above;
    ASSERT_EQ(parse(sem, below).bitcastToAPInt().getZExtValue() & 0x7FFF,
              small & 0x7FFF)
        << sem.name << " " << below;
  }
}

TEST(APFloatConversionTest, HalfMidpointsRoundCorrectly) {
  checkAllMidpoints(half());
}

TEST(APFloatConversionTest, BFloatMidpointsRoundCorrectly) {
  checkAllMidpoints(bf16());
}

/// The exact decimal of odd * 2^-1075 (a midpoint between two adjacent
/// subnormal doubles): odd * 5^1075 * 10^-1075.
std::string subnormalMidpoint(uint64_t odd) {
  // 5^1075 takes 2497 bits and the factors used here are at most 7, so 4096 bits hold the product
  // without wrapping.
  APInt v(4096, odd);
  for (int i = 0; i < 1075; ++i)
    v *= 5;
  return v.toString(10, false);
}

TEST(APFloatConversionTest, LongDecimalsRoundOnTheirFullValue) {
  // Midpoints between the smallest subnormals have hundreds of significant
  // digits; a non-zero digit far behind them decides the direction.
  struct Case {
    uint64_t odd;
    const char *tail;
    uint64_t bits;
  };
  // odd * 2^-1075 is odd/2 steps of the smallest subnormal. 5 means 2.5 steps: the bare tie goes
  // to the even 2, and any tail makes it 3. 3 means 1.5 steps and gives 2 either way, as 2 is
  // already the even neighbour.
  const Case cases[] = {
      {1, "", 0}, {1, "1", 1}, {3, "", 2}, {3, "1", 2},
      {5, "", 2}, {5, "1", 3}, {7, "", 4},
  };
  for (const Case &c : cases) {
    std::string digits = subnormalMidpoint(c.odd);
    ASSERT_GT(digits.size(), 700u);
    std::string text = digits;
    if (*c.tail)
      text += std::string(2000, '0') + c.tail;
    // Each appended digit multiplies the digit string by ten, so the exponent drops by the same
    // count and the midpoint keeps its value. With 2000 zeros and a 1 it becomes -1075 - 2001 =
    // -3076.
    int64_t exp = -1075 - int64_t(text.size() - digits.size());
    text += "e" + std::to_string(exp);
    EXPECT_EQ(parse(dbl(), text).bitcastToAPInt().getZExtValue(), c.bits)
        << c.odd << " " << c.tail;
  }
  // Just below the midpoint between 2 and 3 ulps, by far less than the last
  // kept digit: ...(d-1)999...9.
  std::string digits = subnormalMidpoint(5);
  std::string below = digits;
  // An odd multiple of a power of five ends in 5, so the last digit goes to 4 without a borrow.
  // The 2000 nines that follow bring the value back to just under the midpoint.
  below.back() = char(below.back() - 1);
  below += std::string(2000, '9');
  below += "e" + std::to_string(-1075 - 2000);
  EXPECT_EQ(parse(dbl(), below).bitcastToAPInt().getZExtValue(), 2u);
  // Many leading zeros and many integer digits.
  EXPECT_TRUE(
      parse(dbl(), "0." + std::string(400, '0') + "1e401").isExactlyValue(1.0));
  // The digits alone stand for 10^1500, far beyond f64, so digit count and written exponent have
  // to be combined before any overflow is decided.
  EXPECT_TRUE(parse(dbl(), "1" + std::string(1500, '0') + "e-1500")
                  .isExactlyValue(1.0));
}

TEST(APFloatConversionTest, ShortestStringsTable) {
  struct Case {
    const fltSemantics &(*sem)();
    uint64_t bits;
    const char *text;
  };
  // The text holds just enough digits to read back as the same encoding. 0x7BFF is 65504, but its
  // lower neighbour is 65472, so 65500 already identifies it. Likewise 1.0e-45 stands for the
  // smallest f32, about 1.4e-45. At least one digit follows the point. 0.0001 and 10^15 are
  // written out, while 10^-6 and 10^20 get an exponent of at least two digits.
  const Case cases[] = {
      {half, 0x3C00, "1.0"},
      {half, 0xC000, "-2.0"},
      {half, 0x2E66, "0.1"},
      {half, 0x7BFF, "65500.0"},
      {half, 0x0001, "6.0e-08"},
      {half, 0x0400, "6.104e-05"},
      {half, 0x3555, "0.3333"},
      {half, 0x8000, "-0.0"},
      {half, 0x7C00, "inf"},
      {half, 0xFC00, "-inf"},
      {half, 0x7E00, "nan"},
      {bf16, 0x3DCD, "0.1"},
      {bf16, 0x7F7F, "3.39e+38"},
      {bf16, 0x4780, "65500.0"},
      {single, 0x3DCCCCCD, "0.1"},
      {single, 0x4B000000, "8388608.0"},
      {single, 0x00000001, "1.0e-45"},
      {single, 0x7F7FFFFF, "3.4028235e+38"},
      {dbl, 0x3FB999999999999Aull, "0.1"},
      {dbl, 0x4415AF1D78B58C40ull, "1.0e+20"},
      {dbl, 0x430C6BF526340000ull, "1000000000000000.0"},
      {dbl, 0x3EB0C6F7A0B5ED8Dull, "1.0e-06"},
      {dbl, 0x3F1A36E2EB1C432Dull, "0.0001"},
      {dbl, 0x0000000000000001ull, "5.0e-324"},
      {dbl, 0xC00921FB54442D18ull, "-3.141592653589793"},
  };
  for (const Case &c : cases) {
    APFloat v = fromBits(c.sem(), c.bits);
    EXPECT_EQ(v.toString(), c.text) << c.sem().name << " " << c.bits;
  }
}

TEST(APFloatConversionTest, ShortestStringsReadBack) {
  // All 16-bit encodings of both narrow formats.
  for (const fltSemantics *sem : {&half(), &bf16()}) {
    size_t totalDigits = 0;
    for (uint64_t bits = 0; bits < 0x10000; ++bits) {
      APFloat v = fromBits(*sem, bits);
      // Infinities have no point in their text, and "nan" does not carry a payload that could be
      // read back.
      if (!v.isFinite())
        continue;
      std::string text = v.toString();
      ASSERT_NE(text.find('.'), std::string::npos) << text;
      // Comparing encodings also demands that "-0.0" comes back as negative zero.
      ASSERT_EQ(parse(*sem, text).bitcastToAPInt().getZExtValue(), bits)
          << sem->name << " " << text;
      totalDigits += text.size();
    }
    // Fails if the loop skipped every encoding and so checked nothing.
    EXPECT_GT(totalDigits, 0u);
  }
  // Random f32 and f64 encodings.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    for (const fltSemantics *sem : {&single(), &dbl()}) {
      // f32 uses the upper half of the random word. Comparing addresses tells the formats apart
      // because each accessor returns a reference to one shared object.
      uint64_t b = sem == &single() ? bits >> 32 : bits;
      APFloat v = fromBits(*sem, b);
      if (!v.isFinite())
        continue;
      ASSERT_EQ(parse(*sem, v.toString()).bitcastToAPInt().getZExtValue(), b)
          << v.toString();
    }
  }
}
} // namespace
