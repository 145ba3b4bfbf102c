//===- APInt.cpp - Fixed-width arbitrary-precision integers ---------------===//
//
// Word-array arithmetic behind `APInt`. Values of at most 64 bits take a
// single-word fast path; wider ones run simple loops over the words. Unused
// bits of the top word are kept zero, so equality and counting can look at
// whole words.
//
//===----------------------------------------------------------------------===//
#include <wexo/APInt.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

using namespace wexo;

namespace {
using U128 = unsigned __int128;

constexpr unsigned kWord = APInt::kBitsPerWord;

// Keeps the low `bits` bits: `lowMask(6)` is 0x3F. Counts of 64 or more take the all-ones branch,
// because shifting a 64-bit value by its own width is undefined.
uint64_t lowMask(unsigned bits) {
  return bits >= kWord ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

/// r = a + b (+ carry) over n words; returns the carry out.
uint64_t addWords(uint64_t *r, const uint64_t *a, const uint64_t *b, unsigned n,
                  uint64_t carry = 0) {
  for (unsigned i = 0; i < n; ++i) {
    // Widening to 128 bits keeps the carry in the upper half. Both inputs are read before `r[i]`
    // is written, so `r` may be the same array as `a` or `b`, as `operator+=` relies on.
    U128 s = U128(a[i]) + b[i] + carry;
    r[i] = uint64_t(s);
    carry = uint64_t(s >> 64);
  }
  return carry;
}

/// r = a - b over n words; returns the borrow out.
uint64_t subWords(uint64_t *r, const uint64_t *a, const uint64_t *b,
                  unsigned n) {
  uint64_t borrow = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t d = a[i] - b[i];
    // A borrow arises either from the word subtraction itself or from taking the incoming borrow
    // off a zero difference. With a[i] == b[i] and borrow 1, d is 0, the result is all ones and
    // the borrow carries on. It must be computed before `r[i]` is stored, since `r` may alias an
    // input.
    uint64_t nb = (a[i] < b[i]) || (d < borrow);
    r[i] = d - borrow;
    borrow = nb;
  }
  return borrow;
}

/// r = (a * b) mod 2^(64 n); r must not alias a or b.
void mulWords(uint64_t *r, const uint64_t *a, const uint64_t *b, unsigned n) {
  std::memset(r, 0, n * sizeof(uint64_t));
  for (unsigned i = 0; i < n; ++i) {
    if (a[i] == 0)
      continue;
    uint64_t carry = 0;
    // Columns at or above word n are not computed, which is what reduces the product modulo 2^(64
    // n).
    for (unsigned j = 0; i + j < n; ++j) {
      // This cannot overflow 128 bits: (2^64-1)^2 plus two further terms of 2^64-1 is exactly
      // 2^128-1.
      U128 p = U128(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = uint64_t(p);
      carry = uint64_t(p >> 64);
    }
  }
}

// Scans from the most significant word down, so the first difference decides. Returns -1, 0 or 1
// for unsigned order.
int compareWords(const uint64_t *a, const uint64_t *b, unsigned n) {
  for (unsigned i = n; i-- > 0;) {
    if (a[i] != b[i])
      return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Letters of either case count from 10. ~0u marks both a character that is no digit and a digit
// too large for the radix, such as '8' in radix 8.
unsigned digitValue(char c, unsigned radix) {
  unsigned v;
  if (c >= '0' && c <= '9')
    v = unsigned(c - '0');
  else if (c >= 'a' && c <= 'z')
    v = unsigned(c - 'a') + 10;
  else if (c >= 'A' && c <= 'Z')
    v = unsigned(c - 'A') + 10;
  else
    return ~0u;
  return v < radix ? v : ~0u;
}
} // namespace

//===----------------------------------------------------------------------===//
// Construction and assignment
//===----------------------------------------------------------------------===//

APInt::APInt(unsigned numBits, UninitTag) : bitWidth(numBits) {
  assert(numBits >= 1 && "APInt width must be at least 1");
  if (isSingleWord())
    u.val = 0;
  else
    u.pVal = new uint64_t[getNumWords()]();
}

APInt::APInt(unsigned numBits, uint64_t val, bool isSigned)
    : APInt(numBits, UninitTag{}) {
  uint64_t *w = words();
  w[0] = val;
  // The sign is taken from bit 63 of `val`, not from the top bit of the target width. A negative
  // value fills the higher words with ones, and the final masking trims it to the width, so -1 at
  // 70 bits becomes one full word plus 0x3F.
  if (isSigned && int64_t(val) < 0) {
    for (unsigned i = 1, e = getNumWords(); i < e; ++i)
      w[i] = ~uint64_t(0);
  }
  clearUnusedBits();
}

APInt::APInt(unsigned numBits, std::span<const uint64_t> ws)
    : APInt(numBits, UninitTag{}) {
  uint64_t *w = words();
  // Surplus input words are dropped and absent ones stay zero. `zext` and `trunc` are both built
  // on this behaviour.
  unsigned n = std::min<size_t>(getNumWords(), ws.size());
  for (unsigned i = 0; i < n; ++i)
    w[i] = ws[i];
  clearUnusedBits();
}

APInt::APInt(unsigned numBits, std::string_view str, unsigned radix)
    : APInt(numBits, UninitTag{}) {
  std::optional<APInt> parsed = fromString(numBits, str, radix);
  assert(parsed && "invalid APInt string");
  // With asserts compiled out, a string that fails to parse leaves the value at zero.
  if (parsed)
    *this = std::move(*parsed);
}

// Allocates and copies using this object's own `bitWidth`, so the caller must have set it to the
// source width first. It does not free an earlier array.
void APInt::initSlowCopy(const APInt &other) {
  unsigned n = getNumWords();
  u.pVal = new uint64_t[n];
  std::memcpy(u.pVal, other.u.pVal, n * sizeof(uint64_t));
}

APInt &APInt::operator=(const APInt &other) {
  if (this == &other)
    return *this;
  if (isSingleWord() && other.isSingleWord()) {
    u.val = other.u.val;
    bitWidth = other.bitWidth;
    return *this;
  }
  // The case of two single-word values has already returned, so equal word counts here mean both
  // sides own arrays. The existing array is reused even when the widths differ, for example 70 and
  // 100 bits, which both take two words.
  if (getNumWords() == other.getNumWords()) {
    std::memcpy(u.pVal, other.u.pVal, getNumWords() * sizeof(uint64_t));
    bitWidth = other.bitWidth;
    return *this;
  }
  // The old array has to go before `bitWidth` changes, because `isSingleWord()` depends on the
  // width and tells which union member is active.
  if (!isSingleWord())
    delete[] u.pVal;
  bitWidth = other.bitWidth;
  if (isSingleWord())
    u.val = other.u.val;
  else
    initSlowCopy(other);
  return *this;
}

APInt &APInt::operator=(APInt &&other) noexcept {
  if (this == &other)
    return *this;
  if (!isSingleWord())
    delete[] u.pVal;
  u = other.u;
  bitWidth = other.bitWidth;
  // The source becomes a one-bit zero. That makes it single-word, so it no longer refers to the
  // array that now belongs to this object.
  other.bitWidth = 1;
  other.u.val = 0;
  return *this;
}

// The width stays as it is; `val` is zero-extended or truncated to fit.
APInt &APInt::operator=(uint64_t val) {
  uint64_t *w = words();
  w[0] = val;
  for (unsigned i = 1, e = getNumWords(); i < e; ++i)
    w[i] = 0;
  clearUnusedBits();
  return *this;
}

void APInt::clearUnusedBits() {
  unsigned rem = bitWidth % kWord;
  // A remainder of 0 means the top word is fully used. It has to be skipped, since `lowMask(0)` is
  // 0 and would wipe that word. At 70 bits the remainder is 6 and the second word is masked with
  // 0x3F.
  if (rem)
    words()[getNumWords() - 1] &= lowMask(rem);
}

// Accepts one optional sign followed by at least one digit, and returns nullopt for an unsupported
// radix, a bare sign or a bad digit. A value too large for the width is not an error but wraps:
// "300" at 8 bits gives 44, and "-1" gives 255.
std::optional<APInt> APInt::fromString(unsigned numBits, std::string_view str,
                                       unsigned radix) {
  if (!(radix == 2 || radix == 8 || radix == 10 || radix == 16 || radix == 36))
    return std::nullopt;
  bool negative = false;
  if (!str.empty() && (str[0] == '-' || str[0] == '+')) {
    negative = str[0] == '-';
    str.remove_prefix(1);
  }
  if (str.empty())
    return std::nullopt;
  APInt result(numBits, 0);
  unsigned n = result.getNumWords();
  uint64_t *w = result.words();
  for (char c : str) {
    unsigned d = digitValue(c, radix);
    if (d == ~0u)
      return std::nullopt;
    // result = result * radix + d, wrapping.
    uint64_t carry = d;
    // The new digit enters as the initial carry, so a single pass multiplies and adds. The carry
    // left after the top word is discarded, which gives the wrapping.
    for (unsigned i = 0; i < n; ++i) {
      U128 p = U128(w[i]) * radix + carry;
      w[i] = uint64_t(p);
      carry = uint64_t(p >> 64);
    }
    result.clearUnusedBits();
  }
  if (negative)
    result.negate();
  return result;
}

// Parses at a width that cannot wrap, then measures the result. Invalid text yields 0.
// Non-negative input is counted without a sign bit, negative input with one: "255" and "-128" both
// need 8, and "0" needs 1.
unsigned APInt::getBitsNeeded(std::string_view str, unsigned radix) {
  // Each digit adds at most 6 bits (radix 36); one more for the sign.
  unsigned width = unsigned(str.size()) * 6 + 2;
  std::optional<APInt> v = fromString(width, str, radix);
  if (!v)
    return 0;
  bool negative = !str.empty() && str[0] == '-';
  if (negative)
    return v->getSignificantBits();
  return std::max(1u, v->getActiveBits());
}

// All ones with the sign bit cleared, for example 0x7F at 8 bits.
APInt APInt::getSignedMaxValue(unsigned numBits) {
  APInt r = getAllOnes(numBits);
  r.clearBit(numBits - 1);
  return r;
}

APInt APInt::getSignedMinValue(unsigned numBits) {
  return getOneBitSet(numBits, numBits - 1);
}

APInt APInt::getOneBitSet(unsigned numBits, unsigned bit) {
  APInt r(numBits, 0);
  r.setBit(bit);
  return r;
}

APInt APInt::getLowBitsSet(unsigned numBits, unsigned loBits) {
  assert(loBits <= numBits && "too many bits");
  APInt r(numBits, 0);
  uint64_t *w = r.words();
  for (unsigned i = 0; i < loBits / kWord; ++i)
    w[i] = ~uint64_t(0);
  // The partial word is written only when there is one. If `loBits` is a multiple of 64 and equals
  // the width, index `loBits / kWord` would lie past the last word.
  if (loBits % kWord)
    w[loBits / kWord] = lowMask(loBits % kWord);
  return r;
}

// Complements the low part: 3 high bits of 8 come from ~0x1F, which is 0xE0.
APInt APInt::getHighBitsSet(unsigned numBits, unsigned hiBits) {
  assert(hiBits <= numBits && "too many bits");
  return ~getLowBitsSet(numBits, numBits - hiBits);
}

//===----------------------------------------------------------------------===//
// Queries
//===----------------------------------------------------------------------===//

uint64_t APInt::getZExtValue() const {
  assert(getActiveBits() <= 64 && "value does not fit in 64 bits");
  return getRawData()[0];
}

int64_t APInt::getSExtValue() const {
  assert(getSignificantBits() <= 64 && "value does not fit in 64 bits");
  if (bitWidth >= kWord)
    return int64_t(getRawData()[0]);
  // Moves the sign bit up to bit 63, then shifts back arithmetically to copy it downwards. At 8
  // bits, 0xFF is shifted by 56 both ways and becomes -1.
  unsigned shift = kWord - bitWidth;
  return int64_t(u.val << shift) >> shift;
}

std::optional<uint64_t> APInt::tryZExtValue() const {
  if (getActiveBits() > 64)
    return std::nullopt;
  return getZExtValue();
}

std::optional<int64_t> APInt::trySExtValue() const {
  if (getSignificantBits() > 64)
    return std::nullopt;
  return getSExtValue();
}

// Saturates at `limit`, including for values that do not fit in 64 bits. `clampAmount` uses this
// to turn a wide shift amount into an `unsigned`.
uint64_t APInt::getLimitedValue(uint64_t limit) const {
  if (getActiveBits() > 64)
    return limit;
  uint64_t v = getRawData()[0];
  return v > limit ? limit : v;
}

bool APInt::isZero() const {
  const uint64_t *w = getRawData();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    if (w[i])
      return false;
  return true;
}

bool APInt::isOne() const {
  // The low word alone is not enough, since a wide value could have higher bits set; the
  // active-bit count rules that out.
  return getRawData()[0] == 1 && getActiveBits() == 1;
}

bool APInt::isAllOnes() const { return countTrailingOnes() == bitWidth; }

// The minimum has the sign bit as its lone set bit, so exactly `bitWidth - 1` zeros lie below it.
bool APInt::isMinSignedValue() const {
  return isNegative() && countTrailingZeros() == bitWidth - 1;
}

bool APInt::isMaxSignedValue() const {
  return !isNegative() && countTrailingOnes() == bitWidth - 1;
}

unsigned APInt::countLeadingZeros() const {
  const uint64_t *w = getRawData();
  unsigned n = getNumWords();
  // Padding bits above the width are zero and would be counted as leading zeros, so they are
  // subtracted. At 70 bits there are 58 of them: for the value 1 the count is 64 + 63 - 58 = 69.
  unsigned unused = n * kWord - bitWidth;
  unsigned count = 0;
  for (unsigned i = n; i-- > 0;) {
    if (w[i]) {
      count += unsigned(std::countl_zero(w[i]));
      return count - unused;
    }
    count += kWord;
  }
  return bitWidth;
}

unsigned APInt::countLeadingOnes() const {
  return (~*this).countLeadingZeros();
}

unsigned APInt::countTrailingZeros() const {
  const uint64_t *w = getRawData();
  unsigned count = 0;
  for (unsigned i = 0, n = getNumWords(); i < n; ++i) {
    // A nonzero word ends the scan. Zero falls through the loop and returns the full width.
    if (w[i])
      return std::min(bitWidth, count + unsigned(std::countr_zero(w[i])));
    count += kWord;
  }
  return bitWidth;
}

unsigned APInt::countTrailingOnes() const {
  const uint64_t *w = getRawData();
  unsigned count = 0;
  for (unsigned i = 0, n = getNumWords(); i < n; ++i) {
    // Zero padding in a partial top word stops the run of ones at the width, so 0xFF at 8 bits
    // gives 8. Fully used words are skipped whole.
    if (w[i] != ~uint64_t(0))
      return std::min(bitWidth, count + unsigned(std::countr_one(w[i])));
    count += kWord;
  }
  return bitWidth;
}

// Whole words can be counted because the padding bits are zero.
unsigned APInt::popcount() const {
  const uint64_t *w = getRawData();
  unsigned count = 0;
  for (unsigned i = 0, n = getNumWords(); i < n; ++i)
    count += unsigned(std::popcount(w[i]));
  return count;
}

// Counts the bits needed in two's complement, sign bit included: drop the repeated sign bits but
// keep one. At 8 bits, 5 has 5 leading zeros and needs 4 bits, while -1 needs 1.
unsigned APInt::getSignificantBits() const {
  unsigned lead = isNegative() ? countLeadingOnes() : countLeadingZeros();
  return bitWidth - lead + 1 > bitWidth ? bitWidth : bitWidth - lead + 1;
}

// Uses the active bits of value - 1, so exact powers are not rounded up: 8 gives 3 and 9 gives 4.
// One gives 0. Zero has no logarithm and returns ~0u.
unsigned APInt::ceilLogBase2() const {
  if (isZero())
    return ~0u;
  APInt t = *this;
  --t;
  return t.getActiveBits();
}

//===----------------------------------------------------------------------===//
// Arithmetic
//===----------------------------------------------------------------------===//

APInt &APInt::operator+=(const APInt &rhs) {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  if (isSingleWord())
    u.val += rhs.u.val;
  else
    addWords(u.pVal, u.pVal, rhs.u.pVal, getNumWords());
  // The sum may have carried into the padding bits; clearing them wraps the result modulo
  // 2^bitWidth.
  clearUnusedBits();
  return *this;
}

// The word operand is zero-extended, so at widths above 64 a negative value converted to
// `uint64_t` adds a large positive number.
APInt &APInt::operator+=(uint64_t rhs) { return *this += APInt(bitWidth, rhs); }

APInt &APInt::operator-=(const APInt &rhs) {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  if (isSingleWord())
    u.val -= rhs.u.val;
  else
    subWords(u.pVal, u.pVal, rhs.u.pVal, getNumWords());
  clearUnusedBits();
  return *this;
}

APInt &APInt::operator-=(uint64_t rhs) { return *this -= APInt(bitWidth, rhs); }

APInt &APInt::operator*=(const APInt &rhs) {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  if (isSingleWord()) {
    u.val *= rhs.u.val;
  } else {
    unsigned n = getNumWords();
    // `mulWords` needs a separate output array. The old one is freed after the product is
    // complete, which also keeps `x *= x` working.
    uint64_t *r = new uint64_t[n];
    mulWords(r, u.pVal, rhs.u.pVal, n);
    delete[] u.pVal;
    u.pVal = r;
  }
  clearUnusedBits();
  return *this;
}

APInt &APInt::operator*=(uint64_t rhs) { return *this *= APInt(bitWidth, rhs); }

// Two's-complement negation as ~x + 1. Zero and the signed minimum map to themselves.
void APInt::negate() {
  flipAllBits();
  ++*this;
}

// Unsigned division with three paths: native for single-word widths, word by word for a small
// divisor, and bit by bit otherwise. Inputs are read or copied before an output that could
// overwrite them is assigned, so an output may be the same object as an operand. The two outputs
// must be distinct.
void APInt::udivrem(const APInt &lhs, const APInt &rhs, APInt &quotient,
                    APInt &remainder) {
  assert(lhs.bitWidth == rhs.bitWidth && "width mismatch");
  assert(!rhs.isZero() && "division by zero");
  unsigned width = lhs.bitWidth;
  if (lhs.isSingleWord()) {
    uint64_t a = lhs.u.val, b = rhs.u.val;
    quotient = APInt(width, a / b);
    remainder = APInt(width, a % b);
    return;
  }
  unsigned n = lhs.getNumWords();
  const uint64_t *a = lhs.u.pVal;
  // A divisor that fits in one word: schoolbook division by a single digit.
  if (rhs.getActiveBits() <= kWord) {
    uint64_t d = rhs.u.pVal[0];
    APInt q(width, 0);
    uint64_t rem = 0;
    for (unsigned i = n; i-- > 0;) {
      // `rem` is below `d` from the previous step, so this 128-bit value divided by `d` fits in
      // one quotient word.
      U128 cur = (U128(rem) << 64) | a[i];
      q.u.pVal[i] = uint64_t(cur / d);
      rem = uint64_t(cur % d);
    }
    quotient = std::move(q);
    remainder = APInt(width, rem);
    return;
  }
  if (lhs.ult(rhs)) {
    // `remainder` is assigned before `quotient`, since `quotient` may be the same object as `lhs`.
    remainder = lhs;
    quotient = APInt(width, 0);
    return;
  }
  // Restoring division, one quotient bit per step, starting at the highest
  // bit where the divisor can fit.
  unsigned shift = lhs.getActiveBits() - rhs.getActiveBits();
  APInt q(width, 0);
  APInt r = lhs;
  APInt d = rhs.shl(shift);
  for (unsigned i = shift + 1; i-- > 0;) {
    if (r.uge(d)) {
      subWords(r.u.pVal, r.u.pVal, d.u.pVal, n);
      q.setBit(i);
    }
    // d >>= 1 in place.
    for (unsigned w = 0; w < n; ++w)
      d.u.pVal[w] =
          (d.u.pVal[w] >> 1) | (w + 1 < n ? d.u.pVal[w + 1] << 63 : 0);
  }
  quotient = std::move(q);
  remainder = std::move(r);
}

// Divides the magnitudes and then restores the signs, so the quotient truncates toward zero and
// the remainder follows the dividend: -7 / 2 gives -3 and -1. The minimum divided by -1 wraps back
// to the minimum.
void APInt::sdivrem(const APInt &lhs, const APInt &rhs, APInt &quotient,
                    APInt &remainder) {
  // Both signs are read up front, because the outputs may overwrite the operands before the signs
  // are needed.
  bool ln = lhs.isNegative(), rn = rhs.isNegative();
  APInt a = ln ? -lhs : lhs;
  APInt b = rn ? -rhs : rhs;
  udivrem(a, b, quotient, remainder);
  if (ln != rn)
    quotient.negate();
  if (ln)
    remainder.negate();
}

APInt APInt::udiv(const APInt &rhs) const {
  APInt q, r;
  udivrem(*this, rhs, q, r);
  return q;
}
APInt APInt::udiv(uint64_t rhs) const { return udiv(APInt(bitWidth, rhs)); }

APInt APInt::sdiv(const APInt &rhs) const {
  APInt q, r;
  sdivrem(*this, rhs, q, r);
  return q;
}
APInt APInt::sdiv(int64_t rhs) const {
  return sdiv(APInt(bitWidth, uint64_t(rhs), /*isSigned=*/true));
}

APInt APInt::urem(const APInt &rhs) const {
  APInt q, r;
  udivrem(*this, rhs, q, r);
  return r;
}
// Long division that keeps just the running remainder, so no quotient is allocated. `rhs` is used
// at its full 64 bits rather than cut to this width.
uint64_t APInt::urem(uint64_t rhs) const {
  assert(rhs != 0 && "division by zero");
  const uint64_t *a = getRawData();
  uint64_t rem = 0;
  for (unsigned i = getNumWords(); i-- > 0;)
    rem = uint64_t(((U128(rem) << 64) | a[i]) % rhs);
  return rem;
}

APInt APInt::srem(const APInt &rhs) const {
  APInt q, r;
  sdivrem(*this, rhs, q, r);
  return r;
}
int64_t APInt::srem(int64_t rhs) const {
  return srem(APInt(bitWidth, uint64_t(rhs), /*isSigned=*/true)).getSExtValue();
}

APInt APInt::sadd_ov(const APInt &rhs, bool &overflow) const {
  APInt r = *this + rhs;
  // Signed addition can overflow only when both operands share a sign, and it then shows as a
  // result of the other sign: 100 + 100 at 8 bits gives -56.
  overflow = isNegative() == rhs.isNegative() && r.isNegative() != isNegative();
  return r;
}

APInt APInt::uadd_ov(const APInt &rhs, bool &overflow) const {
  APInt r = *this + rhs;
  // A wrapped sum is smaller than either operand: 200 + 100 at 8 bits gives 44, which is below
  // 100.
  overflow = r.ult(rhs);
  return r;
}

APInt APInt::ssub_ov(const APInt &rhs, bool &overflow) const {
  APInt r = *this - rhs;
  // Here overflow requires operands of different signs, and the result then loses the sign of the
  // left one.
  overflow = isNegative() != rhs.isNegative() && r.isNegative() != isNegative();
  return r;
}

APInt APInt::usub_ov(const APInt &rhs, bool &overflow) const {
  overflow = ult(rhs);
  return *this - rhs;
}

APInt APInt::umul_ov(const APInt &rhs, bool &overflow) const {
  // The exact product needs at most the sum of the active bits.
  APInt wide = zext(2 * bitWidth) * rhs.zext(2 * bitWidth);
  overflow = wide.getActiveBits() > bitWidth;
  return wide.trunc(bitWidth);
}

APInt APInt::smul_ov(const APInt &rhs, bool &overflow) const {
  // Twice the width holds any signed product exactly, so overflow is just a test of whether that
  // product fits back. The returned value is the wrapped one.
  APInt wide = sext(2 * bitWidth) * rhs.sext(2 * bitWidth);
  overflow = wide.getSignificantBits() > bitWidth;
  return wide.trunc(bitWidth);
}

APInt APInt::sdiv_ov(const APInt &rhs, bool &overflow) const {
  // The one signed quotient that does not fit: the negated minimum lies one above the maximum.
  overflow = isMinSignedValue() && rhs.isAllOnes();
  return sdiv(rhs);
}

APInt APInt::sshl_ov(unsigned amount, bool &overflow) const {
  overflow = amount >= bitWidth;
  if (overflow)
    return APInt(bitWidth, 0);
  unsigned lead = isNegative() ? countLeadingOnes() : countLeadingZeros();
  // At least one copy of the sign bit must remain on top. At 8 bits, 0x3F has 2 leading zeros, so
  // shifting by 1 gives 0x7E without overflow, while shifting by 2 would change the sign.
  overflow = amount >= lead;
  return shl(amount);
}

APInt APInt::ushl_ov(unsigned amount, bool &overflow) const {
  overflow = amount >= bitWidth;
  if (overflow)
    return APInt(bitWidth, 0);
  // Unsigned values may use up all their leading zeros, hence `>` here where the signed version
  // has `>=`.
  overflow = amount > countLeadingZeros();
  return shl(amount);
}

//===----------------------------------------------------------------------===//
// Bitwise operations and shifts
//===----------------------------------------------------------------------===//

APInt &APInt::operator&=(const APInt &rhs) {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  uint64_t *w = words();
  const uint64_t *o = rhs.getRawData();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    w[i] &= o[i];
  return *this;
}

APInt &APInt::operator|=(const APInt &rhs) {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  uint64_t *w = words();
  const uint64_t *o = rhs.getRawData();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    w[i] |= o[i];
  return *this;
}

APInt &APInt::operator^=(const APInt &rhs) {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  uint64_t *w = words();
  const uint64_t *o = rhs.getRawData();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    w[i] ^= o[i];
  return *this;
}

// Amounts at or beyond the width collapse to the width, which the shift functions treat as
// shifting everything out.
unsigned APInt::clampAmount(const APInt &amount) const {
  return unsigned(amount.getLimitedValue(bitWidth));
}

APInt APInt::shl(unsigned amount) const {
  // Returning early also keeps the native shift below under 64, where it is defined.
  if (amount >= bitWidth)
    return APInt(bitWidth, 0);
  if (isSingleWord())
    return APInt(bitWidth, u.val << amount);
  APInt r(bitWidth, 0);
  unsigned n = getNumWords();
  unsigned wordShift = amount / kWord, bitShift = amount % kWord;
  for (unsigned i = n; i-- > wordShift;) {
    uint64_t v = u.pVal[i - wordShift] << bitShift;
    // Brings in the bits that cross from the next lower word. With `bitShift` 0 this must be
    // skipped, as the right shift would be by 64. A shift by 70 uses a word shift of 1 and a bit
    // shift of 6.
    if (bitShift && i - wordShift > 0)
      v |= u.pVal[i - wordShift - 1] >> (kWord - bitShift);
    r.u.pVal[i] = v;
  }
  r.clearUnusedBits();
  return r;
}

APInt APInt::lshr(unsigned amount) const {
  if (amount >= bitWidth)
    return APInt(bitWidth, 0);
  if (isSingleWord())
    return APInt(bitWidth, u.val >> amount);
  APInt r(bitWidth, 0);
  unsigned n = getNumWords();
  unsigned wordShift = amount / kWord, bitShift = amount % kWord;
  // Zeros come in from above, so the padding stays clear without a final mask.
  for (unsigned i = 0; i + wordShift < n; ++i) {
    uint64_t v = u.pVal[i + wordShift] >> bitShift;
    if (bitShift && i + wordShift + 1 < n)
      v |= u.pVal[i + wordShift + 1] << (kWord - bitShift);
    r.u.pVal[i] = v;
  }
  return r;
}

// Non-negative values shift logically. Negative ones get the vacated high bits filled with ones,
// and a shift past the width leaves all ones, which is -1.
APInt APInt::ashr(unsigned amount) const {
  if (!isNegative())
    return lshr(amount);
  if (amount >= bitWidth)
    return getAllOnes(bitWidth);
  APInt r = lshr(amount);
  if (amount)
    r |= getHighBitsSet(bitWidth, amount);
  return r;
}

APInt APInt::rotl(unsigned amount) const {
  // Reduces full turns. An amount of 0 returns early, so both partial shifts below stay within 1
  // to `bitWidth - 1`.
  amount %= bitWidth;
  if (amount == 0)
    return *this;
  return shl(amount) | lshr(bitWidth - amount);
}

APInt APInt::rotr(unsigned amount) const {
  amount %= bitWidth;
  if (amount == 0)
    return *this;
  return lshr(amount) | shl(bitWidth - amount);
}

void APInt::setBit(unsigned bit) {
  assert(bit < bitWidth && "bit position out of range");
  // The constant must be 64 bits wide to reach the upper half of a word. Keeping `bit` below the
  // width also protects the zero padding.
  words()[bit / kWord] |= uint64_t(1) << (bit % kWord);
}

void APInt::clearBit(unsigned bit) {
  assert(bit < bitWidth && "bit position out of range");
  words()[bit / kWord] &= ~(uint64_t(1) << (bit % kWord));
}

void APInt::flipBit(unsigned bit) {
  assert(bit < bitWidth && "bit position out of range");
  words()[bit / kWord] ^= uint64_t(1) << (bit % kWord);
}

void APInt::setAllBits() {
  uint64_t *w = words();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    w[i] = ~uint64_t(0);
  clearUnusedBits();
}

void APInt::clearAllBits() {
  uint64_t *w = words();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    w[i] = 0;
}

void APInt::flipAllBits() {
  uint64_t *w = words();
  for (unsigned i = 0, e = getNumWords(); i < e; ++i)
    w[i] = ~w[i];
  // Flipping turned the zero padding into ones, so it has to be cleared again.
  clearUnusedBits();
}

APInt APInt::extractBits(unsigned numBits, unsigned bitPosition) const {
  assert(numBits >= 1 && bitPosition + numBits <= bitWidth &&
         "bit range out of range");
  return lshr(bitPosition).trunc(numBits);
}

void APInt::insertBits(const APInt &sub, unsigned bitPosition) {
  assert(bitPosition + sub.bitWidth <= bitWidth && "bit range out of range");
  // Clears the target field first, then ORs in the zero-extended `sub`. With a 4-bit `sub` at
  // position 8, the mask is 0xF00.
  APInt mask = getLowBitsSet(bitWidth, sub.bitWidth).shl(bitPosition);
  *this &= ~mask;
  *this |= sub.zext(bitWidth).shl(bitPosition);
}

APInt APInt::getLoBits(unsigned numBits) const {
  return *this & getLowBitsSet(bitWidth, std::min(numBits, bitWidth));
}

// The selected bits are moved down to bit 0 and the result keeps the full width. Asking for 0 bits
// shifts by the whole width and gives zero.
APInt APInt::getHiBits(unsigned numBits) const {
  return lshr(bitWidth - std::min(numBits, bitWidth));
}

//===----------------------------------------------------------------------===//
// Comparisons
//===----------------------------------------------------------------------===//

int APInt::compare(const APInt &rhs) const {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  if (isSingleWord())
    return u.val < rhs.u.val ? -1 : u.val > rhs.u.val ? 1 : 0;
  return compareWords(u.pVal, rhs.u.pVal, getNumWords());
}

int APInt::compareSigned(const APInt &rhs) const {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  bool ln = isNegative(), rn = rhs.isNegative();
  // With different signs the negative side is smaller; an unsigned comparison would rank it higher
  // because its top bit is set.
  if (ln != rn)
    return ln ? -1 : 1;
  // Same sign: two's-complement order equals unsigned order.
  return compare(rhs);
}

// A value with more than 64 active bits exceeds any `uint64_t`, so the answer is known without
// looking at the words.
bool APInt::ult(uint64_t rhs) const {
  if (getActiveBits() > 64)
    return false;
  return getRawData()[0] < rhs;
}

bool APInt::ugt(uint64_t rhs) const {
  if (getActiveBits() > 64)
    return true;
  return getRawData()[0] > rhs;
}

bool APInt::slt(int64_t rhs) const {
  // A value outside the `int64_t` range lies beyond every possible `rhs`, so its sign alone
  // decides.
  if (getSignificantBits() > 64)
    return isNegative();
  return getSExtValue() < rhs;
}

bool APInt::sgt(int64_t rhs) const {
  if (getSignificantBits() > 64)
    return !isNegative();
  return getSExtValue() > rhs;
}

bool APInt::operator==(const APInt &rhs) const {
  assert(bitWidth == rhs.bitWidth && "width mismatch");
  if (isSingleWord())
    return u.val == rhs.u.val;
  return compareWords(u.pVal, rhs.u.pVal, getNumWords()) == 0;
}

bool APInt::operator==(uint64_t val) const {
  return getActiveBits() <= 64 && getRawData()[0] == val;
}

// Compares across widths by zero extension, so signs are ignored: 8-bit 0xFF equals 16-bit 0x00FF
// but not 16-bit 0xFFFF.
bool APInt::isSameValue(const APInt &a, const APInt &b) {
  unsigned w = std::max(a.bitWidth, b.bitWidth);
  return a.zext(w) == b.zext(w);
}

//===----------------------------------------------------------------------===//
// Width changes
//===----------------------------------------------------------------------===//

APInt APInt::zext(unsigned width) const {
  assert(width >= bitWidth && "zext must not shrink");
  return APInt(width, std::span<const uint64_t>(getRawData(), getNumWords()));
}

APInt APInt::sext(unsigned width) const {
  assert(width >= bitWidth && "sext must not shrink");
  APInt r = zext(width);
  // Fills the added bits with ones for negative values: 0x80 from 8 to 16 bits becomes 0xFF80.
  if (isNegative() && width > bitWidth)
    r |= getHighBitsSet(width, width - bitWidth);
  return r;
}

APInt APInt::trunc(unsigned width) const {
  assert(width <= bitWidth && width >= 1 && "trunc must not grow");
  return APInt(width, std::span<const uint64_t>(getRawData(), getNumWords()));
}

APInt APInt::sextOrTrunc(unsigned width) const {
  return width >= bitWidth ? sext(width) : trunc(width);
}

APInt APInt::zextOrTrunc(unsigned width) const {
  return width >= bitWidth ? zext(width) : trunc(width);
}

//===----------------------------------------------------------------------===//
// Printing and hashing
//===----------------------------------------------------------------------===//

std::string APInt::toString(unsigned radix, bool isSigned) const {
  assert(radix >= 2 && radix <= 36 && "unsupported radix");
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  bool negative = isSigned && isNegative();
  // The magnitude, wide enough to hold the chunk divisor below.
  APInt v = negative ? -*this : *this;
  // Narrow values are widened so that `chunk`, which can need all 64 bits, is not truncated when
  // converted to an `APInt`. This comes after the negation, so the 8-bit minimum is already the
  // unsigned magnitude 128.
  if (v.bitWidth < kWord)
    v = v.zext(kWord);
  if (v.isZero())
    return "0";
  // Peel off the largest power of the radix that fits in a word at a time.
  uint64_t chunk = radix;
  unsigned chunkDigits = 1;
  // Dividing the limit avoids overflowing the product. In radix 10 this ends at 10^19 with 19
  // digits per chunk.
  while (chunk <= UINT64_MAX / radix) {
    chunk *= radix;
    ++chunkDigits;
  }
  std::string out;
  while (!v.isZero()) {
    APInt q, r;
    udivrem(v, APInt(v.bitWidth, chunk), q, r);
    uint64_t part = r.getRawData()[0];
    bool last = q.isZero();
    // Digits come out lowest first and are reversed at the end. Inner chunks must emit their full
    // digit count, zeros included, or digits would go missing in the middle; the last chunk stops
    // once `part` is 0, which avoids leading zeros.
    for (unsigned i = 0; i < chunkDigits && (!last || part); ++i) {
      out.push_back(digits[part % radix]);
      part /= radix;
    }
    v = std::move(q);
  }
  if (negative)
    out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

// The width seeds the hash and the words are mixed in by order, so equal values of the same width
// hash alike. This depends on the padding bits being zero.
size_t wexo::hash_value(const APInt &value) {
  size_t h = std::hash<unsigned>()(value.getBitWidth());
  const uint64_t *w = value.getRawData();
  for (unsigned i = 0, e = value.getNumWords(); i < e; ++i)
    h = (h ^ std::hash<uint64_t>()(w[i])) * 0x9e3779b97f4a7c15ull + (h >> 29);
  return h;
}

//===----------------------------------------------------------------------===//
// APIntOps
//===----------------------------------------------------------------------===//

APInt APIntOps::RoundingSDiv(const APInt &a, const APInt &b,
                             APInt::Rounding rm) {
  APInt q, r;
  APInt::sdivrem(a, b, q, r);
  if (r.isZero() || rm == APInt::Rounding::TOWARD_ZERO)
    return q;
  // The truncated quotient is one too high (negative exact quotient) or one
  // too low (positive exact quotient) for the requested direction.
  bool exactNegative = a.isNegative() != b.isNegative();
  if (rm == APInt::Rounding::DOWN && exactNegative)
    --q;
  else if (rm == APInt::Rounding::UP && !exactNegative)
    ++q;
  return q;
}

APInt APIntOps::RoundingUDiv(const APInt &a, const APInt &b,
                             APInt::Rounding rm) {
  APInt q, r;
  APInt::udivrem(a, b, q, r);
  // The increment cannot wrap: a nonzero remainder means `b` is at least 2, so `q` is at most half
  // the range.
  if (rm == APInt::Rounding::UP && !r.isZero())
    ++q;
  return q;
}

// Euclid's algorithm on unsigned values of equal width. For 12 and 18 the pair becomes (18, 12),
// (12, 6), (6, 0) and the result is 6. If one input is zero, the other is returned.
APInt APIntOps::GreatestCommonDivisor(APInt a, APInt b) {
  while (!b.isZero()) {
    APInt r = a.urem(b);
    a = std::move(b);
    b = std::move(r);
  }
  return a;
}
