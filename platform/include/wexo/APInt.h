//===- APInt.h - Fixed-width arbitrary-precision integers -------*- C++ -*-===//
//
// `APInt` is a two's-complement integer of any bit width >= 1. Widths up to
// 64 bits live inline; wider values keep their 64-bit words on the heap.
// Arithmetic wraps modulo 2^width; whether the bits are read as signed or
// unsigned is chosen by the operation (sdiv/udiv, slt/ult, ...), never by the
// value. Both operands of a binary operation must have the same width.
// `APSInt` adds a signedness flag for the few callers that want one, and
// `APIntOps` holds the free min/max and rounding division helpers.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wexo {

class APInt {
public:
  using WordType = uint64_t;
  static constexpr unsigned kBitsPerWord = 64;

  /// How a rounding division treats an inexact quotient.
  enum class Rounding { DOWN, TOWARD_ZERO, UP };

  //===--------------------------------------------------------------------===//
  // Construction
  //===--------------------------------------------------------------------===//

  /// A 1-bit zero; mainly useful as a placeholder before assignment.
  APInt() : bitWidth(1) { u.val = 0; }

  /// `val` truncated to `numBits`; when `isSigned`, bits above 64 are copies
  /// of bit 63 (sign extension), else they are zero.
  APInt(unsigned numBits, uint64_t val, bool isSigned = false);

  /// The value whose words (least significant first) are `words`; missing
  /// high words are zero and extra bits are dropped.
  APInt(unsigned numBits, std::span<const uint64_t> words);
  APInt(unsigned numBits, unsigned numWords, const uint64_t *words)
      : APInt(numBits, std::span<const uint64_t>(words, numWords)) {}

  /// Parses `str` (optional leading '-' or '+', then digits of `radix`, which
  /// is 2, 8, 10, 16 or 36) and wraps the value to `numBits`. The string must
  /// be valid; use `fromString` to validate untrusted text.
  APInt(unsigned numBits, std::string_view str, unsigned radix);

  APInt(const APInt &other) : bitWidth(other.bitWidth) {
    if (isSingleWord())
      u.val = other.u.val;
    else
      initSlowCopy(other);
  }
  APInt(APInt &&other) noexcept : bitWidth(other.bitWidth) {
    u = other.u;
    other.bitWidth = 1;
    other.u.val = 0;
  }
  ~APInt() {
    if (!isSingleWord())
      delete[] u.pVal;
  }
  APInt &operator=(const APInt &other);
  APInt &operator=(APInt &&other) noexcept;
  /// Keeps the width and sets the value to `val` (truncated).
  APInt &operator=(uint64_t val);

  /// Parses like the string constructor but returns nullopt on an empty
  /// string, a bad digit or an unsupported radix. Wraps to `numBits`.
  static std::optional<APInt> fromString(unsigned numBits, std::string_view str,
                                         unsigned radix);

  /// The number of bits needed to hold the value of `str` (as parsed by
  /// `fromString`) as a signed value if it starts with '-', else unsigned.
  /// Returns 0 for an invalid string.
  static unsigned getBitsNeeded(std::string_view str, unsigned radix);

  static APInt getZero(unsigned numBits) { return APInt(numBits, 0); }
  static APInt getMinValue(unsigned numBits) { return APInt(numBits, 0); }
  static APInt getMaxValue(unsigned numBits) { return getAllOnes(numBits); }
  static APInt getSignedMaxValue(unsigned numBits);
  static APInt getSignedMinValue(unsigned numBits);
  static APInt getAllOnes(unsigned numBits) {
    return APInt(numBits, ~uint64_t(0), /*isSigned=*/true);
  }
  static APInt getOneBitSet(unsigned numBits, unsigned bit);
  static APInt getSignMask(unsigned numBits) {
    return getOneBitSet(numBits, numBits - 1);
  }
  /// The low `loBits` bits set, the rest clear.
  static APInt getLowBitsSet(unsigned numBits, unsigned loBits);
  /// The high `hiBits` bits set, the rest clear.
  static APInt getHighBitsSet(unsigned numBits, unsigned hiBits);

  //===--------------------------------------------------------------------===//
  // Queries
  //===--------------------------------------------------------------------===//

  unsigned getBitWidth() const { return bitWidth; }
  unsigned getNumWords() const { return numWordsFor(bitWidth); }
  static unsigned numWordsFor(unsigned bits) {
    return (bits + kBitsPerWord - 1) / kBitsPerWord;
  }
  /// The words of the value, least significant first; unused high bits of the
  /// top word are zero.
  const uint64_t *getRawData() const {
    return isSingleWord() ? &u.val : u.pVal;
  }
  bool isSingleWord() const { return bitWidth <= kBitsPerWord; }

  /// The value as unsigned; asserts that it fits in 64 bits.
  uint64_t getZExtValue() const;
  /// The value as signed; asserts that it fits in 64 bits.
  int64_t getSExtValue() const;
  std::optional<uint64_t> tryZExtValue() const;
  std::optional<int64_t> trySExtValue() const;
  /// The unsigned value, or `limit` when the value exceeds it.
  uint64_t getLimitedValue(uint64_t limit = UINT64_MAX) const;

  bool isZero() const;
  bool isOne() const;
  bool isAllOnes() const;
  bool isNegative() const { return (*this)[bitWidth - 1]; }
  bool isNonNegative() const { return !isNegative(); }
  bool isStrictlyPositive() const { return !isNegative() && !isZero(); }
  bool isSignBitSet() const { return isNegative(); }
  bool isSignBitClear() const { return !isNegative(); }
  bool isMinValue() const { return isZero(); }
  bool isMaxValue() const { return isAllOnes(); }
  bool isMinSignedValue() const;
  bool isMaxSignedValue() const;
  /// Only the sign bit is set.
  bool isSignMask() const { return isMinSignedValue(); }
  /// Exactly one bit is set (the value, read unsigned, is a power of two).
  bool isPowerOf2() const { return popcount() == 1; }
  /// The unsigned value fits in `n` bits.
  bool isIntN(unsigned n) const { return getActiveBits() <= n; }
  /// The signed value fits in `n` bits.
  bool isSignedIntN(unsigned n) const { return getSignificantBits() <= n; }

  /// Bit `bit` (0 is the least significant).
  bool operator[](unsigned bit) const {
    assert(bit < bitWidth && "bit position out of range");
    return (getRawData()[bit / kBitsPerWord] >> (bit % kBitsPerWord)) & 1;
  }

  unsigned countLeadingZeros() const;
  unsigned countLeadingOnes() const;
  unsigned countTrailingZeros() const;
  unsigned countTrailingOnes() const;
  unsigned popcount() const;
  unsigned countl_zero() const { return countLeadingZeros(); }
  unsigned countl_one() const { return countLeadingOnes(); }
  unsigned countr_zero() const { return countTrailingZeros(); }
  unsigned countr_one() const { return countTrailingOnes(); }
  /// Bits needed for the unsigned value: width minus leading zeros.
  unsigned getActiveBits() const { return bitWidth - countLeadingZeros(); }
  /// Bits needed for the signed value, sign bit included.
  unsigned getSignificantBits() const;
  unsigned getMinSignedBits() const { return getSignificantBits(); }
  /// floor(log2(value)); -1 (as unsigned: UINT_MAX) for zero.
  unsigned logBase2() const { return getActiveBits() - 1; }
  /// log2 of a power of two, else -1.
  int32_t exactLogBase2() const {
    return isPowerOf2() ? int32_t(logBase2()) : -1;
  }
  /// ceil(log2(value)); UINT_MAX for zero.
  unsigned ceilLogBase2() const;

  //===--------------------------------------------------------------------===//
  // Arithmetic (wrapping)
  //===--------------------------------------------------------------------===//

  APInt &operator+=(const APInt &rhs);
  APInt &operator+=(uint64_t rhs);
  APInt &operator-=(const APInt &rhs);
  APInt &operator-=(uint64_t rhs);
  APInt &operator*=(const APInt &rhs);
  APInt &operator*=(uint64_t rhs);
  APInt &operator++() { return *this += 1; }
  APInt &operator--() { return *this -= 1; }
  APInt operator++(int) {
    APInt old = *this;
    ++*this;
    return old;
  }
  APInt operator--(int) {
    APInt old = *this;
    --*this;
    return old;
  }
  APInt operator-() const {
    APInt r = *this;
    r.negate();
    return r;
  }
  /// Two's-complement negation in place.
  void negate();

  /// Unsigned division; asserts that `rhs` is non-zero.
  APInt udiv(const APInt &rhs) const;
  APInt udiv(uint64_t rhs) const;
  /// Signed division truncating toward zero; asserts that `rhs` is non-zero.
  /// The minimum value divided by -1 wraps to itself.
  APInt sdiv(const APInt &rhs) const;
  APInt sdiv(int64_t rhs) const;
  /// Unsigned remainder; asserts that `rhs` is non-zero.
  APInt urem(const APInt &rhs) const;
  uint64_t urem(uint64_t rhs) const;
  /// Signed remainder with the sign of the dividend; asserts non-zero `rhs`.
  APInt srem(const APInt &rhs) const;
  int64_t srem(int64_t rhs) const;
  /// Quotient and remainder together.
  static void udivrem(const APInt &lhs, const APInt &rhs, APInt &quotient,
                      APInt &remainder);
  static void sdivrem(const APInt &lhs, const APInt &rhs, APInt &quotient,
                      APInt &remainder);

  /// Operations that also report, in `overflow`, whether the exact result
  /// does not fit in the width (signed or unsigned reading).
  APInt sadd_ov(const APInt &rhs, bool &overflow) const;
  APInt uadd_ov(const APInt &rhs, bool &overflow) const;
  APInt ssub_ov(const APInt &rhs, bool &overflow) const;
  APInt usub_ov(const APInt &rhs, bool &overflow) const;
  APInt smul_ov(const APInt &rhs, bool &overflow) const;
  APInt umul_ov(const APInt &rhs, bool &overflow) const;
  /// Overflows only for the minimum value divided by -1.
  APInt sdiv_ov(const APInt &rhs, bool &overflow) const;
  APInt sshl_ov(unsigned amount, bool &overflow) const;
  APInt ushl_ov(unsigned amount, bool &overflow) const;

  //===--------------------------------------------------------------------===//
  // Bitwise operations and shifts
  //===--------------------------------------------------------------------===//

  APInt &operator&=(const APInt &rhs);
  APInt &operator|=(const APInt &rhs);
  APInt &operator^=(const APInt &rhs);
  APInt &operator&=(uint64_t rhs) { return *this &= APInt(bitWidth, rhs); }
  APInt &operator|=(uint64_t rhs) { return *this |= APInt(bitWidth, rhs); }
  APInt &operator^=(uint64_t rhs) { return *this ^= APInt(bitWidth, rhs); }
  APInt operator~() const {
    APInt r = *this;
    r.flipAllBits();
    return r;
  }
  /// Shifts; an amount >= the width gives 0 (or all sign bits for ashr).
  APInt shl(unsigned amount) const;
  APInt lshr(unsigned amount) const;
  APInt ashr(unsigned amount) const;
  APInt shl(const APInt &amount) const { return shl(clampAmount(amount)); }
  APInt lshr(const APInt &amount) const { return lshr(clampAmount(amount)); }
  APInt ashr(const APInt &amount) const { return ashr(clampAmount(amount)); }
  APInt rotl(unsigned amount) const;
  APInt rotr(unsigned amount) const;
  APInt &operator<<=(unsigned amount) { return *this = shl(amount); }
  APInt operator<<(unsigned amount) const { return shl(amount); }
  void lshrInPlace(unsigned amount) { *this = lshr(amount); }
  void ashrInPlace(unsigned amount) { *this = ashr(amount); }

  void setBit(unsigned bit);
  void clearBit(unsigned bit);
  void flipBit(unsigned bit);
  void setBitVal(unsigned bit, bool value) {
    value ? setBit(bit) : clearBit(bit);
  }
  void setAllBits();
  void clearAllBits();
  void flipAllBits();
  void setSignBit() { setBit(bitWidth - 1); }
  void clearSignBit() { clearBit(bitWidth - 1); }
  /// Bits [bitPosition, bitPosition + numBits) as a `numBits`-wide value.
  APInt extractBits(unsigned numBits, unsigned bitPosition) const;
  /// Overwrites bits [bitPosition, bitPosition + sub.width) with `sub`.
  void insertBits(const APInt &sub, unsigned bitPosition);
  APInt getLoBits(unsigned numBits) const;
  APInt getHiBits(unsigned numBits) const;

  //===--------------------------------------------------------------------===//
  // Comparisons
  //===--------------------------------------------------------------------===//

  bool eq(const APInt &rhs) const { return *this == rhs; }
  bool ne(const APInt &rhs) const { return !(*this == rhs); }
  bool ult(const APInt &rhs) const { return compare(rhs) < 0; }
  bool ule(const APInt &rhs) const { return compare(rhs) <= 0; }
  bool ugt(const APInt &rhs) const { return compare(rhs) > 0; }
  bool uge(const APInt &rhs) const { return compare(rhs) >= 0; }
  bool slt(const APInt &rhs) const { return compareSigned(rhs) < 0; }
  bool sle(const APInt &rhs) const { return compareSigned(rhs) <= 0; }
  bool sgt(const APInt &rhs) const { return compareSigned(rhs) > 0; }
  bool sge(const APInt &rhs) const { return compareSigned(rhs) >= 0; }
  /// Comparisons against a 64-bit value (extended to this width logically,
  /// so a value wider than 64 bits compares correctly).
  bool ult(uint64_t rhs) const;
  bool ule(uint64_t rhs) const { return !ugt(rhs); }
  bool ugt(uint64_t rhs) const;
  bool uge(uint64_t rhs) const { return !ult(rhs); }
  bool slt(int64_t rhs) const;
  bool sle(int64_t rhs) const { return !sgt(rhs); }
  bool sgt(int64_t rhs) const;
  bool sge(int64_t rhs) const { return !slt(rhs); }
  /// -1, 0 or 1 by unsigned / signed order.
  int compare(const APInt &rhs) const;
  int compareSigned(const APInt &rhs) const;

  bool operator==(const APInt &rhs) const;
  bool operator!=(const APInt &rhs) const { return !(*this == rhs); }
  /// Equal to `val` read as unsigned (false if the value needs > 64 bits).
  bool operator==(uint64_t val) const;
  bool operator!=(uint64_t val) const { return !(*this == val); }
  /// Same value regardless of width, read unsigned.
  static bool isSameValue(const APInt &a, const APInt &b);

  //===--------------------------------------------------------------------===//
  // Width changes
  //===--------------------------------------------------------------------===//

  /// Asserts that `width` is >= (for ext) or <= (for trunc) the current one.
  APInt sext(unsigned width) const;
  APInt zext(unsigned width) const;
  APInt trunc(unsigned width) const;
  APInt sextOrTrunc(unsigned width) const;
  APInt zextOrTrunc(unsigned width) const;

  //===--------------------------------------------------------------------===//
  // Printing
  //===--------------------------------------------------------------------===//

  /// The value in `radix` (2..36, lower-case digits), with a leading '-' for
  /// negative values when `isSigned`. No radix prefix.
  std::string toString(unsigned radix = 10, bool isSigned = true) const;
  std::string toStringSigned(unsigned radix = 10) const {
    return toString(radix, true);
  }
  std::string toStringUnsigned(unsigned radix = 10) const {
    return toString(radix, false);
  }

private:
  union {
    uint64_t val;
    uint64_t *pVal;
  } u;
  unsigned bitWidth;

  struct UninitTag {};
  APInt(unsigned numBits, UninitTag);
  uint64_t *words() { return isSingleWord() ? &u.val : u.pVal; }
  void initSlowCopy(const APInt &other);
  void clearUnusedBits();
  unsigned clampAmount(const APInt &amount) const;
};

inline APInt operator+(APInt a, const APInt &b) { return a += b; }
inline APInt operator+(APInt a, uint64_t b) { return a += b; }
inline APInt operator-(APInt a, const APInt &b) { return a -= b; }
inline APInt operator-(APInt a, uint64_t b) { return a -= b; }
inline APInt operator*(APInt a, const APInt &b) { return a *= b; }
inline APInt operator*(APInt a, uint64_t b) { return a *= b; }
inline APInt operator&(APInt a, const APInt &b) { return a &= b; }
inline APInt operator|(APInt a, const APInt &b) { return a |= b; }
inline APInt operator^(APInt a, const APInt &b) { return a ^= b; }
inline APInt operator&(APInt a, uint64_t b) { return a &= b; }
inline APInt operator|(APInt a, uint64_t b) { return a |= b; }
inline APInt operator^(APInt a, uint64_t b) { return a ^= b; }
inline bool operator==(uint64_t v, const APInt &a) { return a == v; }
inline bool operator!=(uint64_t v, const APInt &a) { return a != v; }

/// A hash of the width and the value; equal APInts hash equally.
size_t hash_value(const APInt &value);

/// An `APInt` that remembers whether it is read as signed or unsigned, so
/// that comparisons and extensions pick the matching operation.
class APSInt : public APInt {
public:
  APSInt() = default;
  explicit APSInt(unsigned numBits, bool isUnsigned = true)
      : APInt(numBits, 0), unsignedFlag(isUnsigned) {}
  explicit APSInt(APInt value, bool isUnsigned = true)
      : APInt(std::move(value)), unsignedFlag(isUnsigned) {}

  bool isSigned() const { return !unsignedFlag; }
  bool isUnsigned() const { return unsignedFlag; }
  void setIsUnsigned(bool value) { unsignedFlag = value; }
  void setIsSigned(bool value) { unsignedFlag = !value; }

  /// Zero- or sign-extends, or truncates, by the signedness.
  APSInt extOrTrunc(unsigned width) const {
    return APSInt(unsignedFlag ? zextOrTrunc(width) : sextOrTrunc(width),
                  unsignedFlag);
  }
  /// The value as int64_t (sign- or zero-extended by the signedness); asserts
  /// that it fits.
  int64_t getExtValue() const {
    return unsignedFlag ? int64_t(getZExtValue()) : getSExtValue();
  }
  std::string toString(unsigned radix = 10) const {
    return APInt::toString(radix, !unsignedFlag);
  }

  /// Ordered by the signedness; both must have the same width and signedness.
  bool operator<(const APSInt &rhs) const {
    return unsignedFlag ? ult(rhs) : slt(rhs);
  }
  bool operator>(const APSInt &rhs) const { return rhs < *this; }
  bool operator<=(const APSInt &rhs) const { return !(rhs < *this); }
  bool operator>=(const APSInt &rhs) const { return !(*this < rhs); }
  bool operator==(const APSInt &rhs) const { return APInt::operator==(rhs); }
  bool operator!=(const APSInt &rhs) const { return !(*this == rhs); }

private:
  bool unsignedFlag = true;
};

namespace APIntOps {

inline const APInt &smin(const APInt &a, const APInt &b) {
  return a.slt(b) ? a : b;
}
inline const APInt &smax(const APInt &a, const APInt &b) {
  return a.sgt(b) ? a : b;
}
inline const APInt &umin(const APInt &a, const APInt &b) {
  return a.ult(b) ? a : b;
}
inline const APInt &umax(const APInt &a, const APInt &b) {
  return a.ugt(b) ? a : b;
}

/// Signed division of `a` by `b` rounded as `rm` says (DOWN: toward -inf,
/// UP: toward +inf). Asserts that `b` is non-zero; min / -1 wraps.
APInt RoundingSDiv(const APInt &a, const APInt &b, APInt::Rounding rm);
/// Unsigned division rounded down (= udiv) or up.
APInt RoundingUDiv(const APInt &a, const APInt &b, APInt::Rounding rm);
/// floor(a / b) and ceil(a / b) for signed values.
inline APInt floorDivSigned(const APInt &a, const APInt &b) {
  return RoundingSDiv(a, b, APInt::Rounding::DOWN);
}
inline APInt ceilDivSigned(const APInt &a, const APInt &b) {
  return RoundingSDiv(a, b, APInt::Rounding::UP);
}
/// The greatest common divisor of the unsigned values (gcd(0, 0) = 0).
APInt GreatestCommonDivisor(APInt a, APInt b);

} // namespace APIntOps
} // namespace wexo
