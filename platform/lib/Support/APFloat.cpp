//===- APFloat.cpp - IEEE binary floating-point values --------------------===//
//
// An `APFloat` is its encoding plus a format. Every operation decodes its
// operands into sign, integer significand and binary exponent, computes the
// exact result (or enough of it: the leading bits plus a "sticky" flag that
// says whether anything non-zero was cut off), and hands that to one rounding
// routine, `roundToFormat`, which applies the rounding mode, subnormals and
// overflow and encodes the result. Decimal text is converted exactly with
// big-integer arithmetic, so no value is ever rounded twice.
//
//===----------------------------------------------------------------------===//
#include <wexo/APFloat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

using namespace wexo;

namespace {
using U128 = unsigned __int128;
using opStatus = APFloat::opStatus;

// The numbers are the total size in bits, the precision counting the implied leading bit, and the
// largest and smallest exponents of normal values. The largest exponent also serves as the
// exponent bias in Layout.
constexpr fltSemantics kHalf{16, 11, 15, -14, "IEEEhalf"};
constexpr fltSemantics kBFloat{16, 8, 127, -126, "BFloat"};
constexpr fltSemantics kSingle{32, 24, 127, -126, "IEEEsingle"};
constexpr fltSemantics kDouble{64, 53, 1023, -1022, "IEEEdouble"};

/// Field layout of one format.
struct Layout {
  // For IEEEhalf these are size 16, precision 11, 10 stored fraction bits and 5 exponent bits. The
  // precision is one more than the fraction because the leading bit of a normal value is implied.
  unsigned size, precision, fracBits, expBits;
  int bias, minExp, maxExp;
  // Masks derived from the fields above, so they must stay declared after them: members are
  // initialized in declaration order. For IEEEhalf fracMask is 0x3FF, expFieldMax 31, signBit
  // 0x8000 and quietBit 0x200.
  uint64_t fracMask, expFieldMax, signBit, quietBit;

  explicit Layout(const fltSemantics &sem)
      : size(sem.sizeInBits), precision(sem.precision),
        fracBits(sem.precision - 1), expBits(sem.sizeInBits - sem.precision),
        bias(sem.maxExponent), minExp(sem.minExponent), maxExp(sem.maxExponent),
        fracMask((uint64_t(1) << fracBits) - 1),
        expFieldMax((uint64_t(1) << expBits) - 1),
        signBit(uint64_t(1) << (size - 1)),
        quietBit(uint64_t(1) << (fracBits - 1)) {}

  uint64_t expField(uint64_t bits) const {
    return (bits >> fracBits) & expFieldMax;
  }
  // Infinity has an all-ones exponent field and a zero fraction; a non-zero fraction under the
  // same field would be a NaN.
  uint64_t infBits(bool negative) const {
    return (negative ? signBit : 0) | (expFieldMax << fracBits);
  }
  // One below the all-ones exponent field, with a full fraction. For IEEEhalf that is (30 << 10) |
  // 0x3FF = 0x7BFF, which is 65504.
  uint64_t largestBits(bool negative) const {
    return (negative ? signBit : 0) | ((expFieldMax - 1) << fracBits) |
           fracMask;
  }
  // Positive, with the quiet bit as its whole payload.
  uint64_t defaultNaN() const { return infBits(false) | quietBit; }
  bool isNaN(uint64_t bits) const {
    return expField(bits) == expFieldMax && (bits & fracMask);
  }
  // The top fraction bit tells the two NaN kinds apart: set means quiet, clear means signaling.
  bool isSignalingNaN(uint64_t bits) const {
    return isNaN(bits) && !(bits & quietBit);
  }
  // Drops the sign. Because the exponent field lies above the fraction, magnitudes of non-NaN
  // values order like plain integers, which compare and remainderOp rely on.
  uint64_t magnitude(uint64_t bits) const { return bits & ~signBit; }
};

/// A decoded value: category, sign and, for finite non-zero values,
/// `mant * 2^exp` exactly.
struct Decoded {
  APFloat::fltCategory category;
  bool sign;
  // Includes the implied bit for normal values. For a NaN it holds the raw fraction, which convert
  // uses as the payload.
  uint64_t mant;
  int exp;
};

// Subnormals come out as fcNormal with a short significand, so callers need no separate case for
// them. For example, 1.0 in IEEEhalf has field 15 and fraction 0, giving mant 1024 and exp 15 - 15
// - 10 = -10.
Decoded decode(const Layout &l, uint64_t bits) {
  Decoded d{APFloat::fcNormal, (bits & l.signBit) != 0, 0, 0};
  uint64_t field = l.expField(bits), frac = bits & l.fracMask;
  // The weight of the last fraction bit at the bottom of the range, -14 - 10 = -24 for IEEEhalf.
  // Subnormals and the smallest normals share it, so no gap opens between them.
  int lsbExp = l.minExp - int(l.fracBits);
  if (field == 0) {
    d.category = frac ? APFloat::fcNormal : APFloat::fcZero;
    d.mant = frac;
    d.exp = lsbExp;
  } else if (field == l.expFieldMax) {
    d.category = frac ? APFloat::fcNaN : APFloat::fcInfinity;
    d.mant = frac;
  } else {
    // Restores the implied leading bit that the encoding leaves out.
    d.mant = frac | (uint64_t(1) << l.fracBits);
    d.exp = int(field) - l.bias - int(l.fracBits);
  }
  return d;
}

/// Whether a result cut at some bit is rounded up in magnitude, given the
/// bit kept last, the first bit dropped and whether any later bit is set.
bool roundsUp(RoundingMode rm, bool negative, bool lastKeptOdd, bool roundBit,
              bool sticky) {
  switch (rm) {
  case RoundingMode::NearestTiesToEven:
    // On an exact tie the last kept bit decides: 2.5 keeps 2, which is even, and stays; 3.5 keeps
    // 3, which is odd, and goes up to 4.
    return roundBit && (sticky || lastKeptOdd);
  case RoundingMode::NearestTiesToAway:
    return roundBit;
  case RoundingMode::TowardZero:
    return false;
  case RoundingMode::TowardPositive:
    // Directed modes move away from zero when anything at all was cut off, but just for the sign
    // whose magnitude grows in that direction.
    return !negative && (roundBit || sticky);
  case RoundingMode::TowardNegative:
    return negative && (roundBit || sticky);
  }
  return false;
}

// The finished encoding, sign included, and the exceptions raised while producing it.
struct Rounded {
  uint64_t bits;
  opStatus status;
};

/// Rounds (-1)^negative * (m * 2^e + t) into the format, where 0 <= t < 2^e
/// and `sticky` says t != 0. When `sticky` is set, `m` must carry at least
/// one bit more than the format keeps (callers give it 64 significant bits).
Rounded roundToFormat(const Layout &l, bool negative, uint64_t m, int64_t e,
                      bool sticky, RoundingMode rm) {
  uint64_t sign = negative ? l.signBit : 0;
  if (m == 0) {
    assert(!sticky && "a sticky remainder needs leading bits");
    return {sign, APFloat::opOK};
  }
  int64_t p = l.precision;
  int64_t msb = 63 - std::countl_zero(m);
  // The exponent of the leading bit, held at minExp for smaller values. That clamp makes
  // subnormals work: their significand loses leading bits instead of the exponent going lower.
  int64_t exp = std::max<int64_t>(msb + e, l.minExp);
  // The number of low bits of m to drop so that p bits remain, or fewer for a subnormal. For 2049
  // in IEEEhalf, msb is 11, so exp is 11 and shift is 11 - 10 - 0 = 1.
  int64_t shift = exp - (p - 1) - e;
  uint64_t r;
  bool roundBit = false;
  if (shift <= 0) {
    assert(!sticky && "a sticky remainder needs leading bits");
    // The value has no more bits than the format keeps, so it is exact and just moves up into
    // place.
    r = m << -shift;
  } else if (shift > 64) {
    // Even the rounding bit lies above m's top bit here, so all of m counts as sticky. A directed
    // mode can still turn this zero into the smallest subnormal.
    r = 0;
    sticky |= m != 0;
  } else {
    // Shifting a 64-bit value by 64 is undefined, so that case is written out. The rounding bit is
    // then m's top bit.
    r = shift == 64 ? 0 : m >> shift;
    roundBit = (m >> (shift - 1)) & 1;
    // Masks the shift - 1 bits under the rounding bit. With shift 1 there are none, and the mask
    // expression would itself shift by 64.
    uint64_t below = shift == 1 ? 0 : m & ((~uint64_t(0)) >> (65 - shift));
    sticky |= below != 0;
  }
  bool inexact = roundBit || sticky;
  if (roundsUp(rm, negative, r & 1, roundBit, sticky))
    ++r;
  // Rounding up an all-ones significand carries into one bit too many. For 4095 in IEEEhalf, r is
  // 2047 plus a tie, becomes 2048, and is halved to 1024 with exp raised from 11 to 12, giving
  // 4096.
  if (r >> p) {
    r >>= 1;
    ++exp;
  }
  // Tested after the carry, since rounding itself can push a value out of range. In IEEEhalf 65520
  // rounds to 2048 * 32 and overflows to nearest, while toward zero it stays 65504 and is merely
  // inexact.
  if (exp > l.maxExp) {
    // The nearest modes, and a directed mode pointing away from zero, give infinity; the others
    // stop at the largest finite value.
    bool toInf = rm == RoundingMode::NearestTiesToEven ||
                 rm == RoundingMode::NearestTiesToAway ||
                 (rm == RoundingMode::TowardPositive && !negative) ||
                 (rm == RoundingMode::TowardNegative && negative);
    return {toInf ? l.infBits(negative) : l.largestBits(negative),
            opStatus(APFloat::opOverflow | APFloat::opInexact)};
  }
  // A subnormal that rounded up to 2^(p-1) has this bit set. Its field is then minExp + bias = 1,
  // so it becomes the smallest normal value without special handling.
  bool normal = (r >> (p - 1)) & 1;
  uint64_t field = normal ? uint64_t(exp + l.bias) : 0;
  uint64_t bits = sign | (field << l.fracBits) | (r & l.fracMask);
  opStatus status = inexact ? APFloat::opInexact : APFloat::opOK;
  // Underflow needs both a loss and a subnormal or zero result. An exact subnormal raises nothing,
  // and neither does a value that rounded up to the smallest normal raise underflow.
  if (inexact && !normal)
    status = status | APFloat::opUnderflow;
  return {bits, status};
}

/// Reduces a 128-bit exact significand to 64 bits, folding what is cut off
/// into `sticky`.
void narrow128(U128 m, uint64_t &out, int64_t &e, bool &sticky) {
  // A value whose upper half is empty already fits, and then e and sticky keep what the caller put
  // in them. Callers must therefore initialize both first.
  uint64_t hi = uint64_t(m >> 64);
  if (!hi) {
    out = uint64_t(m);
    return;
  }
  // The count of significant bits in the upper half, so exactly 64 remain after the shift. Sticky
  // must be taken from m before those low bits go.
  int shift = 64 - std::countl_zero(hi);
  sticky |= (m & ((U128(1) << shift) - 1)) != 0;
  out = uint64_t(m >> shift);
  e += shift;
}

/// Same for an APInt significand.
void narrowAPInt(const APInt &m, uint64_t &out, int64_t &e, bool &sticky) {
  // The APInt is read as unsigned. Zero has no active bits and gives out = 0, which callers test
  // for before or after rounding.
  unsigned active = m.getActiveBits();
  if (active <= 64) {
    out = active ? m.getRawData()[0] : 0;
    return;
  }
  unsigned shift = active - 64;
  // Fewer trailing zeros than dropped bits means that at least one dropped bit was set.
  sticky |= m.countTrailingZeros() < shift;
  out = m.lshr(shift).getRawData()[0];
  e += shift;
}

/// The quiet NaN that an operation on NaN operands gives: the first NaN's
/// payload made quiet; signaling operands raise opInvalidOp.
Rounded propagateNaN(const Layout &l, uint64_t a, uint64_t b, bool bIsNaN,
                     uint64_t c = 0, bool cIsNaN = false) {
  opStatus status = APFloat::opOK;
  // All given operands are checked, not just the one whose payload is returned, so a quiet first
  // NaN does not hide a signaling second one.
  if (l.isSignalingNaN(a) || (bIsNaN && l.isSignalingNaN(b)) ||
      (cIsNaN && l.isSignalingNaN(c)))
    status = APFloat::opInvalidOp;
  // Operand order decides: a, then b, then c. The sign of the chosen NaN is kept along with its
  // payload. Callers make sure at least one operand is a NaN, as the last choice is not tested.
  uint64_t pick = l.isNaN(a) ? a : (bIsNaN && l.isNaN(b)) ? b : c;
  return {pick | l.quietBit, status};
}

// The result for operations without a meaningful value, such as infinity minus infinity, when no
// operand was a NaN.
Rounded invalid(const Layout &l) {
  return {l.defaultNaN(), APFloat::opInvalidOp};
}

uint64_t zeroBits(const Layout &l, bool negative) {
  return negative ? l.signBit : 0;
}

/// The integral part of mant * 2^exp (exp < 0) rounded by `rm`, and whether
/// rounding changed the value. The result fits in 64 bits.
uint64_t roundToInteger(uint64_t mant, int exp, bool negative, RoundingMode rm,
                        bool &inexact) {
  assert(exp < 0);
  // The number of fraction bits. With mant 5 and exp -1, which is 2.5, k is 1, ip is 2, the
  // rounding bit is 1 and nothing is sticky, so ties-to-even gives 2 and ties-to-away gives 3.
  unsigned k = unsigned(-exp);
  uint64_t ip = k >= 64 ? 0 : mant >> k;
  // The limits at 64 avoid undefined shifts. Small values have a large k; their rounding bit lies
  // above mant and the whole significand is sticky.
  bool roundBit = k - 1 < 64 ? (mant >> (k - 1)) & 1 : false;
  bool sticky;
  if (k - 1 >= 64)
    sticky = mant != 0;
  else
    sticky = (mant & ((uint64_t(1) << (k - 1)) - 1)) != 0;
  inexact = roundBit || sticky;
  if (roundsUp(rm, negative, ip & 1, roundBit, sticky))
    ++ip;
  return ip;
}

//===----------------------------------------------------------------------===//
// Text to value
//===----------------------------------------------------------------------===//

bool equalsLower(std::string_view s, std::string_view lower) {
  // The second argument must already be lower case, as just s is folded. The folding covers ASCII
  // letters and does not depend on the locale.
  if (s.size() != lower.size())
    return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    if (c != lower[i])
      return false;
  }
  return true;
}

/// Reads [+-]digits at the start of `s` into `value`, saturating at a bound
/// far beyond any exponent that matters. False if there is no digit.
bool parseExponent(std::string_view s, int64_t &value) {
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    negative = s[i++] == '-';
  // A lone sign or an empty string has no digits to read.
  if (i == s.size())
    return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    // Any other character fails, so the text must hold nothing but digits up to its end. On
    // failure value is left as it was.
    if (s[i] < '0' || s[i] > '9')
      return false;
    // Clamping at every step keeps v * 10 far from overflowing, however many digits follow.
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), 1000000000);
  }
  value = negative ? -v : v;
  return true;
}

/// 10^k as an APInt of `width` bits (which must be large enough).
APInt powerOfTen(unsigned width, unsigned k) {
  APInt result(width, 1), base(width, 10);
  // Square and multiply over the bits of k. For k = 5 the result becomes 10, base goes to 10^2 and
  // 10^4, and the result ends as 10 * 10^4 = 10^5.
  while (k) {
    if (k & 1)
      result *= base;
    k >>= 1;
    // Skipped after the last bit, where the larger square would not be used.
    if (k)
      base *= base;
  }
  return result;
}

/// Exact significand of a decimal: value = digits * 10^exp10, plus `sticky`
/// when non-zero digits past the kept ones were dropped.
struct DecimalParts {
  // Kept without leading zeros; an empty string means that the value is zero.
  std::string digits;
  int64_t exp10 = 0;
  bool sticky = false;
};

/// Enough digits that no rounding boundary of any supported format lies
/// strictly between a truncated decimal and the full one.
constexpr size_t kMaxDecimalDigits = 1100;

bool parseDecimal(std::string_view s, DecimalParts &out) {
  size_t i = 0;
  bool sawDigit = false, sawPoint = false;
  int64_t pointAdjust = 0; // digits kept after the point
  int64_t droppedInteger = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (sawPoint)
        return false;
      sawPoint = true;
      continue;
    }
    if (c < '0' || c > '9')
      break;
    sawDigit = true;
    // Leading zeros take no room in the digits, but those after the point still scale the value.
    // For 0.0012 pointAdjust reaches 4, so the parts are 12 and -4.
    if (out.digits.empty() && c == '0') {
      if (sawPoint)
        ++pointAdjust;
      continue;
    }
    if (out.digits.size() < kMaxDecimalDigits) {
      out.digits.push_back(c);
      if (sawPoint)
        ++pointAdjust;
    } else {
      out.sticky |= c != '0';
      // A dropped digit before the point still makes the value ten times larger, which exp10 makes
      // up for. One after the point changes no scale.
      if (!sawPoint)
        ++droppedInteger;
    }
  }
  // Rejects empty text, a lone point and text that starts with an exponent.
  if (!sawDigit)
    return false;
  int64_t exp = 0;
  if (i < s.size()) {
    // The exponent mark is the one thing that may follow the digits; trailing blanks or suffixes
    // are errors.
    if (s[i] != 'e' && s[i] != 'E')
      return false;
    if (!parseExponent(s.substr(i + 1), exp))
      return false;
  }
  // Shorter digits let more inputs take the fast path. Each zero removed raises exp10 by one: 1200
  // becomes 12 with exp10 = 2. The count may go negative.
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    --pointAdjust;
  }
  out.exp10 = exp - pointAdjust + droppedInteger;
  return true;
}

/// Converts digits * 10^exp10 (+ sticky) into a 64-bit significand and a
/// binary exponent with a sticky flag, exactly.
void decimalToBinary(const DecimalParts &d, uint64_t &m, int64_t &e,
                     bool &sticky) {
  int64_t n = int64_t(d.digits.size());
  // The decimal exponent of the first digit: 12 with exp10 = -4 is 1.2e-3, and 2 - 4 - 1 = -3.
  // Size is judged by this and not by exp10, because many digits can offset a large negative
  // exponent.
  int64_t leadExp = n + d.exp10 - 1;
  sticky = d.sticky;
  // Far outside every format's range: any huge or tiny stand-in rounds the
  // same way as the real value.
  if (leadExp > 400) {
    m = uint64_t(1) << 63;
    e = 4000;
    return;
  }
  if (leadExp < -400) {
    m = uint64_t(1) << 63;
    e = -6000;
    sticky = true;
    return;
  }
  // Short decimals with small exponents fit in 128-bit arithmetic.
  if (n <= 19 && d.exp10 >= -19 && d.exp10 <= 19) {
    // Nineteen digits stay under 10^19, which is less than 2^64, and so does the largest power
    // used here. Neither loop can overflow, and the product of the two fits in 128 bits.
    uint64_t digits = 0, pow10 = 1;
    for (char c : d.digits)
      digits = digits * 10 + uint64_t(c - '0');
    for (int64_t i = 0, k = d.exp10 < 0 ? -d.exp10 : d.exp10; i < k; ++i)
      pow10 *= 10;
    e = 0;
    if (d.exp10 >= 0) {
      narrow128(U128(digits) * pow10, m, e, sticky);
      return;
    }
    // Scale so that the quotient has at least 62 bits.
    int s =
        62 + (64 - std::countl_zero(pow10)) - (64 - std::countl_zero(digits));
    s = std::max(s, 0);
    // After scaling, the numerator has 62 bits more than pow10, at most 126. For 0.1, digits has 1
    // bit and pow10 has 4, so s is 65 and the quotient 2^65 / 10 has 62 bits.
    U128 num = U128(digits) << s;
    sticky = (num % pow10) != 0;
    // The quotient is 2^s too large, which the exponent takes back. It must be set before
    // narrow128, which adds to it.
    e = -s;
    narrow128(num / pow10, m, e, sticky);
    return;
  }
  // Four bits per decimal digit are enough, since 10 is less than 16.
  unsigned digitBits = unsigned(n) * 4 + 8;
  int64_t absExp = d.exp10 < 0 ? -d.exp10 : d.exp10;
  unsigned powBits = unsigned(absExp) * 4 + 8;
  // Room for the digits times the power, or for the digits scaled up for the division, in whole
  // 64-bit words. Twenty digits with exp10 = -5 need 88 + 28 + 140 bits, giving 256.
  unsigned width = (digitBits + powBits + 140 + 63) / 64 * 64;
  APInt value(width, std::string_view(d.digits), 10);
  e = 0;
  if (d.exp10 >= 0) {
    value *= powerOfTen(width, unsigned(d.exp10));
    narrowAPInt(value, m, e, sticky);
    return;
  }
  APInt denominator = powerOfTen(width, unsigned(-d.exp10));
  // Makes the numerator 66 bits longer than the denominator, so the quotient has at least 66 bits,
  // more than any format here keeps.
  int64_t s = int64_t(denominator.getActiveBits()) -
              int64_t(value.getActiveBits()) + 66;
  // The digits are already long enough against the denominator, so no scaling is needed and the
  // quotient is longer still.
  if (s < 0)
    s = 0;
  value = value.shl(unsigned(s));
  APInt q, r;
  APInt::udivrem(value, denominator, q, r);
  // A remainder means that the true value lies a little above the quotient; rounding needs to know
  // this to tell a tie from something past it.
  sticky |= !r.isZero();
  e = -s;
  narrowAPInt(q, m, e, sticky);
}

/// Converts hexadecimal significand digits and a binary exponent ("1.8p3"
/// after the "0x") into a significand, exponent and sticky flag.
bool parseHex(std::string_view s, uint64_t &m, int64_t &e, bool &sticky) {
  APInt value(128, 0);
  unsigned kept = 0;
  bool sawDigit = false, sawPoint = false;
  int64_t shift = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (sawPoint)
        return false;
      sawPoint = true;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = unsigned(c - 'a') + 10;
    else if (c >= 'A' && c <= 'F')
      digit = unsigned(c - 'A') + 10;
    else
      break;
    sawDigit = true;
    // Leading zeros are skipped so that they do not use up the kept digits, but after the point
    // each still divides the value by 16.
    if (kept == 0 && digit == 0) {
      if (sawPoint)
        shift -= 4;
      continue;
    }
    // Thirty digits take 120 of the 128 bits. The first is non-zero, so at least 117 bits are
    // significant and any later digit can safely be reduced to the sticky flag.
    if (kept < 30) {
      value = value.shl(4) | APInt(128, digit);
      ++kept;
      if (sawPoint)
        shift -= 4;
    } else {
      sticky |= digit != 0;
      // A digit dropped before the point still multiplies the value by 16.
      if (!sawPoint)
        shift += 4;
    }
  }
  // The binary exponent is mandatory, so 0x18 without a p is rejected.
  if (!sawDigit || i == s.size() || (s[i] != 'p' && s[i] != 'P'))
    return false;
  int64_t exp;
  if (!parseExponent(s.substr(i + 1), exp))
    return false;
  // For 1.8p3 the digits give 0x18 = 24 and shift is -4, so e = 3 - 4 = -1 and the value is 24 / 2
  // = 12. An all-zero significand gives m = 0, which the caller handles.
  e = exp + shift;
  narrowAPInt(value, m, e, sticky);
  return true;
}

//===----------------------------------------------------------------------===//
// Value to text
//===----------------------------------------------------------------------===//

/// Formats digits (no leading or trailing zeros) times 10^x, where x is the
/// exponent of the first digit, as a literal that always has a '.'.
std::string formatDecimal(bool negative, const std::string &digits, int64_t x) {
  std::string out = negative ? "-" : "";
  // Values in this range are written out in full; the rest use an exponent.
  if (x >= -4 && x <= 15) {
    if (x < 0) {
      out += "0.";
      // Zeros between the point and the first digit: digits 15 with x = -2 print as 0.015.
      out.append(size_t(-x - 1), '0');
      out += digits;
      return out;
    }
    size_t intDigits = size_t(x) + 1;
    // The digits end at or before the point, so zeros fill up the integer part: 15 with x = 3
    // prints as 1500.0.
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, intDigits);
      out += '.';
      out += digits.substr(intDigits);
    }
    return out;
  }
  out += digits[0];
  out += '.';
  // A single digit still gets a fraction, so 1 with x = 20 prints as 1.0e+20.
  out += digits.size() > 1 ? digits.substr(1) : "0";
  out += x < 0 ? "e-" : "e+";
  std::string ex = std::to_string(x < 0 ? -x : x);
  // Exponents have at least two digits, as in 1.0e-07.
  if (ex.size() < 2)
    out += '0';
  out += ex;
  return out;
}

/// Splits "d.ddde[+-]xx" into its digits (trailing zeros dropped) and the
/// exponent of the first digit.
void splitScientific(std::string_view text, std::string &digits, int64_t &x) {
  // The text must contain an e, as the scientific format of std::to_chars does. For 1.50e+03 the
  // digits become 15 and x is 3.
  size_t ePos = text.find('e');
  std::string_view mant = text.substr(0, ePos);
  digits.clear();
  for (char c : mant)
    if (c >= '0' && c <= '9')
      digits.push_back(c);
  int64_t ex = 0;
  parseExponent(text.substr(ePos + 1), ex);
  x = ex;
  // The last digit is kept even if it is zero, so callers can index the first one.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
}

/// The digits and exponent of the integer `v` times 10^exp10.
void splitInteger(uint64_t v, int64_t exp10, std::string &digits, int64_t &x) {
  digits = std::to_string(v);
  // Computed before zeros are dropped, because the first digit's exponent depends on the full
  // length. For 120 and exp10 = -3, x is -3 + 3 - 1 = -1 and the digits become 12, which is 0.12.
  x = exp10 + int64_t(digits.size()) - 1;
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
}
} // namespace

//===----------------------------------------------------------------------===//
// Semantics and construction
//===----------------------------------------------------------------------===//

const fltSemantics &APFloat::IEEEhalf() { return kHalf; }
// These accessors return the same objects on each call, so formats are compared by address, as the
// arithmetic asserts and toString do.
const fltSemantics &APFloat::BFloat() { return kBFloat; }
const fltSemantics &APFloat::IEEEsingle() { return kSingle; }
const fltSemantics &APFloat::IEEEdouble() { return kDouble; }

APFloat::APFloat(double d) : sem(&kDouble), bits(std::bit_cast<uint64_t>(d)) {}

// The 32 encoding bits sit at the bottom of the 64-bit field, with zeros above.
APFloat::APFloat(float f) : sem(&kSingle), bits(std::bit_cast<uint32_t>(f)) {}

// Takes the bits as an encoding, without any numeric conversion.
APFloat::APFloat(const fltSemantics &s, const APInt &encoding)
    : sem(&s), bits(0) {
  assert(encoding.getBitWidth() == s.sizeInBits &&
         "encoding width does not match the format");
  // One word is enough, since no format here is wider than 64 bits.
  bits = encoding.getRawData()[0];
}

// Converts the number, in contrast to the encoding constructor, and may round: 2049 in IEEEhalf is
// a tie and becomes 2048. The status is not reported.
APFloat::APFloat(const fltSemantics &s, uint64_t value) : sem(&s), bits(0) {
  convertFromAPInt(APInt(64, value), /*isSigned=*/false, rmNearestTiesToEven);
}

APFloat::APFloat(const fltSemantics &s, std::string_view text)
    : sem(&s), bits(0) {
  // A failed parse returns before writing bits, so with asserts disabled invalid text leaves the
  // value at positive zero.
  std::optional<opStatus> status = convertFromString(text, rmNearestTiesToEven);
  assert(status && "invalid floating-point text");
  (void)status;
}

APFloat APFloat::getZero(const fltSemantics &s, bool negative) {
  return APFloat(s, zeroBits(Layout(s), negative), 0);
}

APFloat APFloat::getOne(const fltSemantics &s, bool negative) {
  Layout l(s);
  // An exponent field equal to the bias means 2^0, and an empty fraction means a significand of
  // one. For IEEEhalf this is 15 << 10 = 0x3C00.
  return APFloat(s, zeroBits(l, negative) | (uint64_t(l.bias) << l.fracBits),
                 0);
}

APFloat APFloat::getInf(const fltSemantics &s, bool negative) {
  return APFloat(s, Layout(s).infBits(negative), 0);
}

APFloat APFloat::getNaN(const fltSemantics &s, bool negative,
                        uint64_t payload) {
  Layout l(s);
  // The payload is masked to the bits under the quiet bit, so it cannot reach the exponent or
  // sign. Higher payload bits are dropped.
  return APFloat(
      s, l.infBits(negative) | l.quietBit | (payload & (l.quietBit - 1)), 0);
}

APFloat APFloat::getQNaN(const fltSemantics &s, bool negative,
                         const APInt *payload) {
  return getNaN(s, negative, payload ? payload->getRawData()[0] : 0);
}

APFloat APFloat::getSNaN(const fltSemantics &s, bool negative,
                         const APInt *payload) {
  Layout l(s);
  uint64_t frac = payload ? payload->getRawData()[0] & (l.quietBit - 1) : 0;
  // With the quiet bit clear, an empty fraction would encode infinity, so the lowest bit is set to
  // keep it a NaN.
  if (!frac)
    frac = 1;
  return APFloat(s, l.infBits(negative) | frac, 0);
}

APFloat APFloat::getLargest(const fltSemantics &s, bool negative) {
  return APFloat(s, Layout(s).largestBits(negative), 0);
}

APFloat APFloat::getSmallest(const fltSemantics &s, bool negative) {
  // The lowest fraction bit alone, which is the smallest subnormal: 2^-24 for IEEEhalf.
  return APFloat(s, zeroBits(Layout(s), negative) | 1, 0);
}

APFloat APFloat::getSmallestNormalized(const fltSemantics &s, bool negative) {
  Layout l(s);
  // Exponent field 1 with an empty fraction, 2^-14 for IEEEhalf.
  return APFloat(s, zeroBits(l, negative) | (uint64_t(1) << l.fracBits), 0);
}

// Accepts one optional sign, then inf, infinity or nan in any letter case, a hexadecimal literal
// or a decimal one. Invalid text gives nullopt and leaves the value as it was; otherwise the
// status tells whether rounding lost anything.
std::optional<opStatus> APFloat::convertFromString(std::string_view text,
                                                   RoundingMode rm) {
  Layout l(*sem);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (equalsLower(text, "inf") || equalsLower(text, "infinity")) {
    bits = l.infBits(negative);
    return opOK;
  }
  if (equalsLower(text, "nan")) {
    bits = l.defaultNaN() | (negative ? l.signBit : 0);
    return opOK;
  }
  uint64_t m = 0;
  int64_t e = 0;
  bool sticky = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (!parseHex(text.substr(2), m, e, sticky))
      return std::nullopt;
  } else {
    DecimalParts parts;
    if (!parseDecimal(text, parts))
      return std::nullopt;
    // Zero keeps its sign and ignores the exponent, so -0e99 is negative zero.
    if (parts.digits.empty()) {
      bits = zeroBits(l, negative);
      return opOK;
    }
    decimalToBinary(parts, m, e, sticky);
  }
  // Reached for a hexadecimal zero, which parseHex does not single out.
  if (m == 0) {
    bits = zeroBits(l, negative);
    return opOK;
  }
  Rounded r = roundToFormat(l, negative, m, e, sticky, rm);
  bits = r.bits;
  return r.status;
}

//===----------------------------------------------------------------------===//
// Arithmetic
//===----------------------------------------------------------------------===//

namespace wexo {
/// Operations that need the private representation.
struct APFloatImpl {
  static Rounded addOrSubtract(const APFloat &a, const APFloat &b,
                               bool subtract, RoundingMode rm) {
    Layout l(*a.sem);
    Decoded x = decode(l, a.bits), y = decode(l, b.bits);
    // NaNs are handled before the sign of b is flipped, so subtracting a NaN returns it with its
    // own sign.
    if (x.category == APFloat::fcNaN || y.category == APFloat::fcNaN)
      return propagateNaN(l, a.bits, b.bits, true);
    if (subtract)
      y.sign = !y.sign;
    if (x.category == APFloat::fcInfinity) {
      // Compared after the flip: infinities of opposite effective sign have no defined sum.
      if (y.category == APFloat::fcInfinity && x.sign != y.sign)
        return invalid(l);
      return {l.infBits(x.sign), APFloat::opOK};
    }
    if (y.category == APFloat::fcInfinity)
      return {l.infBits(y.sign), APFloat::opOK};
    if (x.category == APFloat::fcZero && y.category == APFloat::fcZero) {
      // Zeros of equal sign keep it; opposite zeros give positive zero, or negative zero when
      // rounding toward negative.
      bool negative =
          x.sign == y.sign ? x.sign : rm == RoundingMode::TowardNegative;
      return {zeroBits(l, negative), APFloat::opOK};
    }
    // The sum is exactly b, but its sign must come from y, because b.bits does not show the flip
    // of a subtraction.
    if (x.category == APFloat::fcZero)
      return {l.magnitude(b.bits) | (y.sign ? l.signBit : 0), APFloat::opOK};
    if (y.category == APFloat::fcZero)
      return {a.bits, APFloat::opOK};
    return addFinite(l, x, y, rm);
  }

  /// Sum of two finite non-zero values.
  static Rounded addFinite(const Layout &l, Decoded x, Decoded y,
                           RoundingMode rm) {
    // Gives x the larger exponent, so y is the one shifted down. A larger exponent means that x is
    // normal, so its leading bit stays well above any bits lost from y.
    if (x.exp < y.exp)
      std::swap(x, y);
    // x's significand goes 64 bits up; y is aligned to it. Bits of y that
    // fall off the bottom become a set lowest bit, far below where the sum
    // is rounded.
    U128 big = U128(x.mant) << 64;
    U128 small = U128(y.mant) << 64;
    int64_t d = int64_t(x.exp) - y.exp;
    if (d >= 128) {
      // A shift of 128 or more is undefined. Since y is not zero, a single lowest bit stands for
      // it, so directed modes still see a difference.
      small = 1;
    } else if (d > 0) {
      bool lost = (small & ((U128(1) << d) - 1)) != 0;
      small >>= d;
      if (lost)
        small |= 1;
    }
    // Undoes the 64-bit upward shift of both significands.
    int64_t e = int64_t(x.exp) - 64;
    U128 sum;
    bool negative;
    if (x.sign == y.sign) {
      sum = big + small;
      negative = x.sign;
    } else if (big >= small) {
      sum = big - small;
      negative = x.sign;
    } else {
      sum = small - big;
      negative = y.sign;
    }
    // Exact cancellation: 1 - 1 is positive zero except when rounding toward negative.
    if (sum == 0)
      return {zeroBits(l, rm == RoundingMode::TowardNegative), APFloat::opOK};
    uint64_t m;
    bool sticky = false;
    narrow128(sum, m, e, sticky);
    return roundToFormat(l, negative, m, e, sticky, rm);
  }

  static Rounded multiply(const APFloat &a, const APFloat &b, RoundingMode rm) {
    Layout l(*a.sem);
    Decoded x = decode(l, a.bits), y = decode(l, b.bits);
    if (x.category == APFloat::fcNaN || y.category == APFloat::fcNaN)
      return propagateNaN(l, a.bits, b.bits, true);
    bool negative = x.sign != y.sign;
    if (x.category == APFloat::fcInfinity ||
        y.category == APFloat::fcInfinity) {
      // Zero times infinity is undefined and must be caught before the infinity result below.
      if (x.category == APFloat::fcZero || y.category == APFloat::fcZero)
        return invalid(l);
      return {l.infBits(negative), APFloat::opOK};
    }
    if (x.category == APFloat::fcZero || y.category == APFloat::fcZero)
      return {zeroBits(l, negative), APFloat::opOK};
    uint64_t m;
    int64_t e = int64_t(x.exp) + y.exp;
    bool sticky = false;
    // Two significands of at most 53 bits give at most 106, so the product is exact and is rounded
    // once.
    narrow128(U128(x.mant) * y.mant, m, e, sticky);
    return roundToFormat(l, negative, m, e, sticky, rm);
  }

  static Rounded divide(const APFloat &a, const APFloat &b, RoundingMode rm) {
    Layout l(*a.sem);
    Decoded x = decode(l, a.bits), y = decode(l, b.bits);
    if (x.category == APFloat::fcNaN || y.category == APFloat::fcNaN)
      return propagateNaN(l, a.bits, b.bits, true);
    bool negative = x.sign != y.sign;
    // Infinite dividends come before the zero-divisor test, so infinity divided by zero is
    // infinity without opDivByZero.
    if (x.category == APFloat::fcInfinity) {
      if (y.category == APFloat::fcInfinity)
        return invalid(l);
      return {l.infBits(negative), APFloat::opOK};
    }
    if (y.category == APFloat::fcInfinity)
      return {zeroBits(l, negative), APFloat::opOK};
    if (y.category == APFloat::fcZero) {
      // Zero over zero is invalid; a finite non-zero dividend over zero gives a signed infinity
      // and its own status.
      if (x.category == APFloat::fcZero)
        return invalid(l);
      return {l.infBits(negative), APFloat::opDivByZero};
    }
    if (x.category == APFloat::fcZero)
      return {zeroBits(l, negative), APFloat::opOK};
    // Put the dividend's top bit at 126 so that the quotient has at least
    // 73 bits; the remainder becomes the sticky flag.
    int s = 126 - (63 - std::countl_zero(x.mant));
    U128 num = U128(x.mant) << s;
    U128 q = num / y.mant;
    bool sticky = (num % y.mant) != 0;
    uint64_t m;
    // The scaling by 2^s is taken back here. For 1.0 / 3.0 in IEEEdouble the dividend's top bit is
    // at 52, so s is 74.
    int64_t e = int64_t(x.exp) - y.exp - s;
    narrow128(q, m, e, sticky);
    return roundToFormat(l, negative, m, e, sticky, rm);
  }

  /// fmod (ieeeRemainder = false) or IEEE remainder (true).
  static Rounded remainderOp(const APFloat &a, const APFloat &b,
                             bool ieeeRemainder) {
    Layout l(*a.sem);
    Decoded x = decode(l, a.bits), y = decode(l, b.bits);
    if (x.category == APFloat::fcNaN || y.category == APFloat::fcNaN)
      return propagateNaN(l, a.bits, b.bits, true);
    if (x.category == APFloat::fcInfinity || y.category == APFloat::fcZero)
      return invalid(l);
    // The dividend is its own remainder here, sign included, so -0.0 stays -0.0.
    if (x.category == APFloat::fcZero || y.category == APFloat::fcInfinity)
      return {a.bits, APFloat::opOK};
    // r = |a| mod |b| at exponent e0, with the parity of the quotient.
    U128 r, divisor;
    int e0;
    bool quotientOdd;
    // The quotient's integer part is zero. That settles fmod at once, but the IEEE remainder may
    // still round the quotient up to one.
    if (l.magnitude(a.bits) < l.magnitude(b.bits)) {
      if (!ieeeRemainder)
        return {a.bits, APFloat::opOK};
      // |b| > 2|a| when b's exponent is far above: a is the remainder.
      if (int64_t(y.exp) - x.exp > int64_t(l.precision) + 1)
        return {a.bits, APFloat::opOK};
      // The test above limits this shift to the precision plus one, so the divisor has at most 107
      // bits in IEEEdouble and fits.
      int shift = std::max(0, y.exp - x.exp);
      e0 = std::min(x.exp, y.exp);
      divisor = U128(y.mant) << shift;
      r = U128(x.mant) << std::max(0, x.exp - y.exp);
      quotientOdd = false;
    } else if (x.exp >= y.exp) {
      // Long division, up to 64 quotient bits a step. The remainder is below 2^53, so the shifted
      // value stays under 2^117. For 5 * 2^2 by 3 the first remainder is 2, then 8 / 3 leaves 2,
      // which is 20 mod 3.
      uint64_t rem = x.mant % y.mant;
      quotientOdd = (x.mant / y.mant) & 1;
      for (int k = x.exp - y.exp; k > 0;) {
        int c = std::min(k, 64);
        U128 t = U128(rem) << c;
        // Overwritten at each step because earlier quotient bits are shifted up by at least one
        // and cannot affect parity. In 20 / 3 the first part 1 is odd, but the last part 2 shows
        // that the quotient 6 is even.
        quotientOdd = (t / y.mant) & 1;
        rem = uint64_t(t % y.mant);
        k -= c;
      }
      r = rem;
      divisor = y.mant;
      e0 = y.exp;
    } else {
      // |b| <= |a| < 2^(x.exp + p), so the shifted divisor fits.
      divisor = U128(y.mant) << (y.exp - x.exp);
      r = U128(x.mant) % divisor;
      quotientOdd = (U128(x.mant) / divisor) & 1;
      e0 = x.exp;
    }
    bool negative = x.sign;
    // Rounds the quotient to nearest, ties to even, by stepping to the next multiple and flipping
    // the sign. 5 by 3 has r = 2, and 4 > 3 gives -1. 3 by 2 is a tie with odd quotient 1 and also
    // gives -1.
    if (ieeeRemainder &&
        (2 * r > divisor || (2 * r == divisor && quotientOdd))) {
      r = divisor - r;
      negative = !negative;
    }
    // A zero remainder takes the dividend's sign.
    if (r == 0)
      return {zeroBits(l, x.sign), APFloat::opOK};
    uint64_t m;
    int64_t e = e0;
    bool sticky = false;
    narrow128(r, m, e, sticky);
    Rounded out = roundToFormat(l, negative, m, e, sticky,
                                RoundingMode::NearestTiesToEven);
    assert(out.status == APFloat::opOK && "remainders are exact");
    return out;
  }

  static Rounded fusedMultiplyAdd(const APFloat &a, const APFloat &b,
                                  const APFloat &c, RoundingMode rm) {
    Layout l(*a.sem);
    Decoded x = decode(l, a.bits), y = decode(l, b.bits), z = decode(l, c.bits);
    // Checked first, so infinity times zero plus a quiet NaN returns that NaN without raising
    // opInvalidOp.
    if (x.category == APFloat::fcNaN || y.category == APFloat::fcNaN ||
        z.category == APFloat::fcNaN)
      return propagateNaN(l, a.bits, b.bits, true, c.bits, true);
    bool productNegative = x.sign != y.sign;
    bool productInf =
        x.category == APFloat::fcInfinity || y.category == APFloat::fcInfinity;
    bool productZero =
        x.category == APFloat::fcZero || y.category == APFloat::fcZero;
    if (productInf) {
      if (productZero)
        return invalid(l);
      // An infinite product and an opposite infinity cancel, which has no defined result.
      if (z.category == APFloat::fcInfinity && z.sign != productNegative)
        return invalid(l);
      return {l.infBits(productNegative), APFloat::opOK};
    }
    if (z.category == APFloat::fcInfinity)
      return {c.bits, APFloat::opOK};
    if (productZero) {
      if (z.category == APFloat::fcZero) {
        bool negative = productNegative == z.sign
                            ? z.sign
                            : rm == RoundingMode::TowardNegative;
        return {zeroBits(l, negative), APFloat::opOK};
      }
      // Adding a zero product leaves the addend exact. When both are zero the signs decide, as in
      // addOrSubtract.
      return {c.bits, APFloat::opOK};
    }
    // A zero addend cannot change a non-zero product, so one rounding of the product is enough.
    if (z.category == APFloat::fcZero)
      return multiply(a, b, rm);

    // Exact sum in 256 bits: the operand with the higher top bit is placed
    // with its top at bit 200; the other is aligned to it, and bits lost off
    // the bottom become a set lowest bit, far below the rounding point.
    constexpr unsigned kWidth = 256, kTop = 200;
    APInt prod(kWidth, 0);
    {
      U128 p = U128(x.mant) * y.mant;
      uint64_t words[2] = {uint64_t(p), uint64_t(p >> 64)};
      prod = APInt(kWidth, std::span<const uint64_t>(words, 2));
    }
    int64_t prodExp = int64_t(x.exp) + y.exp;
    APInt addend(kWidth, z.mant);
    int64_t addendExp = z.exp;
    // One past the exponent of each operand's top bit, which compares their sizes to within a
    // factor of two. Equal tops do not tell which is larger.
    int64_t prodTop = prodExp + prod.getActiveBits();
    int64_t addendTop = addendExp + addend.getActiveBits();
    bool prodIsBig = prodTop >= addendTop;
    // References to the originals, so the shifts below change prod and addend in place.
    APInt &big = prodIsBig ? prod : addend;
    APInt &small = prodIsBig ? addend : prod;
    int64_t bigExp = prodIsBig ? prodExp : addendExp;
    int64_t smallExp = prodIsBig ? addendExp : prodExp;
    bool bigNeg = prodIsBig ? productNegative : z.sign;
    bool smallNeg = prodIsBig ? z.sign : productNegative;

    // The product has at most 106 bits, so this shift is positive. With the top at bit 200 a carry
    // reaches bit 201 at most, inside the 256 bits.
    unsigned up = kTop - (big.getActiveBits() - 1);
    big = big.shl(up);
    int64_t base = bigExp - up;
    // Where the smaller operand's lowest bit falls relative to the new unit 2^base; negative means
    // that some of it lies below.
    int64_t s = smallExp - base;
    if (s >= 0) {
      small = small.shl(unsigned(s));
    } else if (-s >= int64_t(kWidth)) {
      // Shifted out completely, but known to be non-zero, so it leaves a trace in the lowest bit.
      small = APInt(kWidth, 1);
    } else {
      // Bits can be lost just when the smaller operand sits far down, its at most 106 bits moved
      // right. A subtraction then cannot cancel the leading bits, and narrowAPInt turns the lowest
      // bit into sticky.
      bool lost = small.countTrailingZeros() < unsigned(-s);
      small = small.lshr(unsigned(-s));
      if (lost)
        small.setBit(0);
    }
    APInt sum(kWidth, 0);
    bool negative;
    if (bigNeg == smallNeg) {
      sum = big + small;
      negative = bigNeg;
    } else if (big.uge(small)) {
      // Needed although big has the higher or equal top bit: with equal tops the other significand
      // may be larger.
      sum = big - small;
      negative = bigNeg;
    } else {
      sum = small - big;
      negative = smallNeg;
    }
    if (sum.isZero())
      return {zeroBits(l, rm == RoundingMode::TowardNegative), APFloat::opOK};
    uint64_t m;
    int64_t e = base;
    bool sticky = false;
    narrowAPInt(sum, m, e, sticky);
    return roundToFormat(l, negative, m, e, sticky, rm);
  }
};
} // namespace wexo

opStatus APFloat::add(const APFloat &rhs, RoundingMode rm) {
  assert(sem == rhs.sem && "format mismatch");
  // The result is computed in full before bits is written, so rhs may be this same object.
  Rounded r = APFloatImpl::addOrSubtract(*this, rhs, false, rm);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::subtract(const APFloat &rhs, RoundingMode rm) {
  assert(sem == rhs.sem && "format mismatch");
  Rounded r = APFloatImpl::addOrSubtract(*this, rhs, true, rm);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::multiply(const APFloat &rhs, RoundingMode rm) {
  assert(sem == rhs.sem && "format mismatch");
  Rounded r = APFloatImpl::multiply(*this, rhs, rm);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::divide(const APFloat &rhs, RoundingMode rm) {
  assert(sem == rhs.sem && "format mismatch");
  Rounded r = APFloatImpl::divide(*this, rhs, rm);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::mod(const APFloat &rhs) {
  assert(sem == rhs.sem && "format mismatch");
  // Truncates the quotient, so the result has the dividend's sign: 5 mod 3 is 2 and -5 mod 3 is
  // -2. There is no rounding mode because the result is exact.
  Rounded r = APFloatImpl::remainderOp(*this, rhs, false);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::remainder(const APFloat &rhs) {
  assert(sem == rhs.sem && "format mismatch");
  // Rounds the quotient to nearest instead, so the result may have the opposite sign to the
  // dividend: 5 by 3 gives -1.
  Rounded r = APFloatImpl::remainderOp(*this, rhs, true);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::fusedMultiplyAdd(const APFloat &multiplicand,
                                   const APFloat &addend, RoundingMode rm) {
  assert(sem == multiplicand.sem && sem == addend.sem && "format mismatch");
  Rounded r = APFloatImpl::fusedMultiplyAdd(*this, multiplicand, addend, rm);
  bits = r.bits;
  return r.status;
}

opStatus APFloat::roundToIntegral(RoundingMode rm) {
  Layout l(*sem);
  Decoded d = decode(l, bits);
  if (d.category == fcNaN) {
    // Read before the next line sets the quiet bit, after which a signaling NaN could no longer be
    // recognized.
    opStatus status = l.isSignalingNaN(bits) ? opInvalidOp : opOK;
    bits |= l.quietBit;
    return status;
  }
  // Zeros, infinities and values whose last significand bit weighs at least one are already
  // integral.
  if (d.category != fcNormal || d.exp >= 0)
    return opOK;
  bool inexact;
  uint64_t ip = roundToInteger(d.mant, d.exp, d.sign, rm, inexact);
  // Keeps the sign of a value that rounds to zero: -0.25 becomes -0.0. Any other result fits the
  // precision, so encoding it again is exact and its status is not needed.
  if (ip == 0)
    bits = zeroBits(l, d.sign);
  else
    bits = roundToFormat(l, d.sign, ip, 0, false, rm).bits;
  return inexact ? opInexact : opOK;
}

//===----------------------------------------------------------------------===//
// Conversions
//===----------------------------------------------------------------------===//

opStatus APFloat::convert(const fltSemantics &toSem, RoundingMode rm,
                          bool *losesInfo) {
  Layout from(*sem), to(toSem);
  Decoded d = decode(from, bits);
  bool loses = false;
  opStatus status = opOK;
  switch (d.category) {
  case fcNaN: {
    // Keep the payload's leading bits; make it quiet.
    uint64_t frac = d.mant;
    // Payloads are aligned at their top bit, so the quiet bit lands on the quiet bit of the target
    // format.
    if (to.fracBits >= from.fracBits) {
      frac <<= to.fracBits - from.fracBits;
    } else {
      unsigned drop = from.fracBits - to.fracBits;
      loses = (frac & ((uint64_t(1) << drop) - 1)) != 0;
      frac >>= drop;
    }
    // Tests the old encoding, so it must come before bits is replaced.
    if (from.isSignalingNaN(bits))
      status = opInvalidOp;
    // Setting the quiet bit also keeps the result a NaN when every payload bit was dropped.
    bits = to.infBits(d.sign) | frac | to.quietBit;
    break;
  }
  case fcInfinity:
    bits = to.infBits(d.sign);
    break;
  case fcZero:
    bits = zeroBits(to, d.sign);
    break;
  case fcNormal: {
    Rounded r = roundToFormat(to, d.sign, d.mant, d.exp, false, rm);
    bits = r.bits;
    status = r.status;
    // Any rounding, underflow or overflow counts as a loss, whereas a signaling NaN made quiet
    // does not set the flag by itself.
    loses = status != opOK;
    break;
  }
  }
  // Changed last, together with bits, so the two agree. The address is stored, so toSem must
  // outlive this value.
  sem = &toSem;
  if (losesInfo)
    *losesInfo = loses;
  return status;
}

opStatus APFloat::convertToInteger(APInt &result, unsigned width, bool isSigned,
                                   RoundingMode rm, bool *isExact) const {
  assert(width >= 1 && "integer width must be at least 1");
  Layout l(*sem);
  Decoded d = decode(l, bits);
  if (isExact)
    *isExact = false;
  // Out-of-range values give the nearest limit of the target type, and negative values give zero
  // for unsigned targets. isExact has already been set to false.
  auto saturate = [&](bool negative) {
    if (isSigned)
      result = negative ? APInt::getSignedMinValue(width)
                        : APInt::getSignedMaxValue(width);
    else
      result = negative ? APInt(width, 0) : APInt::getMaxValue(width);
    return opInvalidOp;
  };
  if (d.category == fcNaN) {
    result = APInt(width, 0);
    return opInvalidOp;
  }
  if (d.category == fcInfinity)
    return saturate(d.sign);
  if (d.category == fcZero) {
    // Negative zero converts to plain zero and still counts as exact.
    result = APInt(width, 0);
    if (isExact)
      *isExact = true;
    return opOK;
  }
  // The rounded magnitude, in one more bit than the target.
  unsigned wide = width + 1;
  bool inexact = false;
  // The extra bit lets 2^width itself be represented, which the unsigned range check compares
  // against.
  APInt magnitude(wide, 0);
  if (d.exp >= 0) {
    unsigned mantBits = 64 - unsigned(std::countl_zero(d.mant));
    // Rejects magnitudes too long for the wide integer before shifting, since the shift would push
    // their top bits out and make them look small.
    if (int64_t(mantBits) + d.exp > int64_t(wide))
      return saturate(d.sign);
    magnitude = APInt(wide, d.mant).shl(unsigned(d.exp));
  } else {
    uint64_t ip = roundToInteger(d.mant, d.exp, d.sign, rm, inexact);
    // The same guard for the rounded integer part, which would otherwise be cut when stored.
    if (64 - std::countl_zero(ip) > int(wide))
      return saturate(d.sign);
    magnitude = APInt(wide, ip);
  }
  bool inRange;
  // The signed range has one more negative value: with width 8, magnitude 128 is allowed for -128
  // but not for 128. A negative value fits an unsigned type if it rounds to zero, as -0.25 does
  // toward zero.
  if (isSigned)
    inRange = d.sign ? magnitude.ule(APInt::getOneBitSet(wide, width - 1))
                     : magnitude.ult(APInt::getOneBitSet(wide, width - 1));
  else
    inRange = d.sign ? magnitude.isZero()
                     : magnitude.ult(APInt::getOneBitSet(wide, width));
  if (!inRange)
    return saturate(d.sign);
  // Negated in the wide type; truncating then gives the two's complement form in the target width.
  if (d.sign)
    magnitude.negate();
  result = magnitude.trunc(width);
  if (isExact)
    *isExact = !inexact;
  return inexact ? opInexact : opOK;
}

opStatus APFloat::convertToInteger(APSInt &result, RoundingMode rm,
                                   bool *isExact) const {
  APInt value;
  // The width and signedness of the incoming result choose the target type, and both are kept in
  // the new value.
  opStatus status = convertToInteger(value, result.getBitWidth(),
                                     result.isSigned(), rm, isExact);
  result = APSInt(std::move(value), result.isUnsigned());
  return status;
}

opStatus APFloat::convertFromAPInt(const APInt &value, bool isSigned,
                                   RoundingMode rm) {
  Layout l(*sem);
  bool negative = isSigned && value.isNegative();
  // Negating the minimum wraps to the same bits, which is still right because the magnitude is
  // read as unsigned: 8-bit -128 gives 128.
  APInt magnitude = negative ? -value : value;
  uint64_t m;
  int64_t e = 0;
  bool sticky = false;
  narrowAPInt(magnitude, m, e, sticky);
  if (m == 0) {
    // An integer zero has no sign, so it becomes positive zero in every rounding mode.
    bits = 0;
    return opOK;
  }
  Rounded r = roundToFormat(l, negative, m, e, sticky, rm);
  bits = r.bits;
  return r.status;
}

double APFloat::convertToDouble() const {
  // Works on a copy, as convert changes the format in place. Widening from the smaller formats is
  // exact.
  APFloat t = *this;
  bool loses;
  t.convert(kDouble, rmNearestTiesToEven, &loses);
  return std::bit_cast<double>(t.bits);
}

float APFloat::convertToFloat() const {
  APFloat t = *this;
  bool loses;
  // An IEEEdouble value may round, overflow to infinity or underflow here, and the caller is not
  // told.
  t.convert(kSingle, rmNearestTiesToEven, &loses);
  return std::bit_cast<float>(uint32_t(t.bits));
}

APInt APFloat::bitcastToAPInt() const { return APInt(sem->sizeInBits, bits); }

//===----------------------------------------------------------------------===//
// Queries
//===----------------------------------------------------------------------===//

APFloat::fltCategory APFloat::getCategory() const {
  return decode(Layout(*sem), bits).category;
}

bool APFloat::isSignaling() const { return Layout(*sem).isSignalingNaN(bits); }

bool APFloat::isDenormal() const {
  Layout l(*sem);
  return l.expField(bits) == 0 && (bits & l.fracMask) != 0;
}

bool APFloat::isLargest() const {
  Layout l(*sem);
  // Ignores the sign, so the most negative finite value counts too.
  return l.magnitude(bits) == l.largestBits(false);
}

bool APFloat::isSmallest() const { return Layout(*sem).magnitude(bits) == 1; }

bool APFloat::isSmallestNormalized() const {
  Layout l(*sem);
  return l.magnitude(bits) == uint64_t(1) << l.fracBits;
}

bool APFloat::isInteger() const {
  if (!isFinite())
    return false;
  APFloat t = *this;
  // Truncation reports opInexact if there was a fraction, so opOK means that the value was
  // integral. Zeros count as integers.
  return t.roundToIntegral(rmTowardZero) == opOK;
}

bool APFloat::isExactlyValue(double v) const {
  if (isNaN())
    return false;
  APFloat t(v);
  bool loses;
  t.convert(*sem, rmNearestTiesToEven, &loses);
  // The double must survive conversion to this format and match bit for bit. So 0.1 does not match
  // an IEEEsingle value, and 0.0 does not match -0.0.
  return !loses && bitwiseIsEqual(t);
}

APFloat::cmpResult APFloat::compare(const APFloat &rhs) const {
  assert(sem == rhs.sem && "format mismatch");
  Layout l(*sem);
  if (l.isNaN(bits) || l.isNaN(rhs.bits))
    return cmpUnordered;
  uint64_t ma = l.magnitude(bits), mb = l.magnitude(rhs.bits);
  // The two zeros are equal whatever their signs.
  if (ma == 0 && mb == 0)
    return cmpEqual;
  // Turns sign and magnitude into a signed integer with the same order. Magnitudes stay below
  // 2^63, so the cast and the negation cannot overflow.
  int64_t ka = isNegative() ? -int64_t(ma) : int64_t(ma);
  int64_t kb = rhs.isNegative() ? -int64_t(mb) : int64_t(mb);
  if (ka < kb)
    return cmpLessThan;
  return ka == kb ? cmpEqual : cmpGreaterThan;
}

//===----------------------------------------------------------------------===//
// Printing
//===----------------------------------------------------------------------===//

std::string APFloat::toString() const {
  Layout l(*sem);
  Decoded d = decode(l, bits);
  switch (d.category) {
  case fcNaN:
    // The payload is not printed, so the text of a NaN may not restore its encoding.
    return d.sign ? "-nan" : "nan";
  case fcInfinity:
    return d.sign ? "-inf" : "inf";
  case fcZero:
    return d.sign ? "-0.0" : "0.0";
  case fcNormal:
    break;
  }
  char buf[64];
  std::string digits;
  int64_t x;
  // Exact for the narrow formats. The sign is left out here and added by formatDecimal.
  double magnitude = std::abs(convertToDouble());
  // Without a precision argument std::to_chars gives the shortest text that reads back. It must
  // see a float for IEEEsingle, or 0.1f would print the extra digits of its double value.
  if (sem == &kDouble || sem == &kSingle) {
    std::to_chars_result res =
        sem == &kDouble
            ? std::to_chars(buf, buf + sizeof(buf), magnitude,
                            std::chars_format::scientific)
            : std::to_chars(buf, buf + sizeof(buf), float(magnitude),
                            std::chars_format::scientific);
    splitScientific(std::string_view(buf, size_t(res.ptr - buf)), digits, x);
    return formatDecimal(d.sign, digits, x);
  }
  // Narrow formats: the fewest digits n for which the nearest n-digit
  // decimal, or one of its neighbours, reads back to this value.
  uint64_t target = l.magnitude(bits);
  for (int n = 1; n <= 17; ++n) {
    // The precision counts digits after the point, so n - 1 gives n in total. The IEEEhalf value
    // nearest 0.1 is 0.0999755859375; with n = 1 it yields 1e-01, which reads back, so 0.1 is
    // printed.
    std::to_chars_result res =
        std::to_chars(buf, buf + sizeof(buf), magnitude,
                      std::chars_format::scientific, n - 1);
    std::string near;
    int64_t nearExp;
    splitScientific(std::string_view(buf, size_t(res.ptr - buf)), near,
                    nearExp);
    // splitScientific dropped trailing zeros; they are put back so that base has n digits and
    // exp10 below fits it.
    near.append(size_t(n) - std::min<size_t>(near.size(), size_t(n)), '0');
    uint64_t base = std::stoull(near);
    int64_t exp10 = nearExp - (n - 1);
    // The nearest decimal comes first, so a neighbour is used just when that one fails. Adding -1
    // as an unsigned value wraps and subtracts one.
    for (int64_t delta : {0, 1, -1}) {
      uint64_t candidate = base + uint64_t(delta);
      if (candidate == 0)
        continue;
      std::string text =
          std::to_string(candidate) + "e" + std::to_string(exp10);
      APFloat back(*sem);
      back.convertFromString(text, rmNearestTiesToEven);
      // Compares with the sign removed, since the candidate text is unsigned.
      if (back.bits != target)
        continue;
      // A candidate may have gained a digit, such as 9 + 1 = 10, so digits and exponent are worked
      // out afresh.
      splitInteger(candidate, exp10, digits, x);
      return formatDecimal(d.sign, digits, x);
    }
  }
  assert(false && "no decimal reads back to the value");
  return "nan";
}

//===----------------------------------------------------------------------===//
// Free functions
//===----------------------------------------------------------------------===//

size_t wexo::hash_value(const APFloat &value) {
  // Hashes the encoding, so 0.0 and -0.0 may hash differently although compare calls them equal.
  // Size and precision are mixed in to separate formats that share a bit pattern, such as the two
  // 16-bit ones.
  size_t h = std::hash<uint64_t>()(value.getRawBits());
  return h ^ (size_t(value.getSemantics().sizeInBits * 131 +
                     value.getSemantics().precision) *
              0x9e3779b97f4a7c15ull);
}

APFloat wexo::minnum(const APFloat &a, const APFloat &b) {
  // A single NaN is ignored in favour of the number; with two, a is returned unchanged.
  if (a.isNaN())
    return b.isNaN() ? a : b;
  if (b.isNaN())
    return a;
  // Comparison cannot tell the zeros apart, so the negative one is chosen here by its sign.
  if (a.isZero() && b.isZero() && a.isNegative() != b.isNegative())
    return a.isNegative() ? a : b;
  return b < a ? b : a;
}

APFloat wexo::maxnum(const APFloat &a, const APFloat &b) {
  if (a.isNaN())
    return b.isNaN() ? a : b;
  if (b.isNaN())
    return a;
  // The mirror of minnum: the positive zero wins.
  if (a.isZero() && b.isZero() && a.isNegative() != b.isNegative())
    return a.isNegative() ? b : a;
  return a < b ? b : a;
}

APFloat wexo::minimum(const APFloat &a, const APFloat &b) {
  // Unlike minnum, a NaN operand wins over a number, and the first one is returned without being
  // made quiet.
  if (a.isNaN())
    return a;
  if (b.isNaN())
    return b;
  if (a.isZero() && b.isZero() && a.isNegative() != b.isNegative())
    return a.isNegative() ? a : b;
  return b < a ? b : a;
}

APFloat wexo::maximum(const APFloat &a, const APFloat &b) {
  if (a.isNaN())
    return a;
  if (b.isNaN())
    return b;
  if (a.isZero() && b.isZero() && a.isNegative() != b.isNegative())
    return a.isNegative() ? b : a;
  // Equal operands return a, as in the other three functions.
  return a < b ? b : a;
}
