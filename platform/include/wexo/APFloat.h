//===- APFloat.h - IEEE binary floating-point values ------------*- C++ -*-===//
//
// `APFloat` is a floating-point value of one of four binary formats: half
// (f16), bfloat (bf16), single (f32) and double (f64), each described by a
// `fltSemantics` object. Every operation rounds its exact result once, in the
// rounding mode the caller gives (ties-to-even by default), and reports what
// happened as an `opStatus` bit set, so that constant folding gives the same
// bits as the target hardware would. Conversions between formats and from
// decimal or hexadecimal text are correctly rounded too (no double rounding
// through `double`), and `toString` prints the shortest decimal that reads
// back to the same value.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/APInt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo {

/// One binary interchange format: total width, significand precision (the
/// implicit leading bit included) and the exponent range of normal numbers.
struct fltSemantics {
  unsigned sizeInBits;
  unsigned precision;
  int maxExponent;
  int minExponent;
  const char *name;
};

/// How an inexact result is rounded.
enum class RoundingMode {
  NearestTiesToEven,
  TowardZero,
  TowardPositive,
  TowardNegative,
  NearestTiesToAway,
};

class APFloat {
public:
  using roundingMode = RoundingMode;
  static constexpr RoundingMode rmNearestTiesToEven =
      RoundingMode::NearestTiesToEven;
  static constexpr RoundingMode rmTowardZero = RoundingMode::TowardZero;
  static constexpr RoundingMode rmTowardPositive = RoundingMode::TowardPositive;
  static constexpr RoundingMode rmTowardNegative = RoundingMode::TowardNegative;
  static constexpr RoundingMode rmNearestTiesToAway =
      RoundingMode::NearestTiesToAway;

  /// Exceptions raised by an operation, as a bit set; opOK is none.
  /// opUnderflow is raised when a result is inexact and tiny (zero or
  /// subnormal after rounding).
  enum opStatus : unsigned {
    opOK = 0,
    opInvalidOp = 1,
    opDivByZero = 2,
    opOverflow = 4,
    opUnderflow = 8,
    opInexact = 16,
  };
  enum cmpResult { cmpLessThan, cmpEqual, cmpGreaterThan, cmpUnordered };
  enum fltCategory { fcInfinity, fcNaN, fcNormal, fcZero };

  /// The four formats. The references stay valid for the whole program.
  static const fltSemantics &IEEEhalf();
  static const fltSemantics &BFloat();
  static const fltSemantics &IEEEsingle();
  static const fltSemantics &IEEEdouble();
  static unsigned getSizeInBits(const fltSemantics &sem) {
    return sem.sizeInBits;
  }
  static unsigned semanticsPrecision(const fltSemantics &sem) {
    return sem.precision;
  }
  static int semanticsMaxExponent(const fltSemantics &sem) {
    return sem.maxExponent;
  }
  static int semanticsMinExponent(const fltSemantics &sem) {
    return sem.minExponent;
  }

  //===--------------------------------------------------------------------===//
  // Construction
  //===--------------------------------------------------------------------===//

  /// +0 of `sem`.
  explicit APFloat(const fltSemantics &sem) : sem(&sem), bits(0) {}
  /// The f64 value `d`, bit for bit.
  explicit APFloat(double d);
  /// The f32 value `f`, bit for bit.
  explicit APFloat(float f);
  /// The value whose encoding is `bits`; the width must match `sem`.
  APFloat(const fltSemantics &sem, const APInt &bits);
  /// The integer `value` rounded to nearest-even in `sem`.
  APFloat(const fltSemantics &sem, uint64_t value);
  /// Parses `text` (see `convertFromString`), rounding to nearest-even. The
  /// text must be valid.
  APFloat(const fltSemantics &sem, std::string_view text);

  static APFloat getZero(const fltSemantics &sem, bool negative = false);
  static APFloat getOne(const fltSemantics &sem, bool negative = false);
  static APFloat getInf(const fltSemantics &sem, bool negative = false);
  /// A quiet NaN; `payload`, if given, fills the low mantissa bits.
  static APFloat getNaN(const fltSemantics &sem, bool negative = false,
                        uint64_t payload = 0);
  static APFloat getQNaN(const fltSemantics &sem, bool negative = false,
                         const APInt *payload = nullptr);
  /// A signaling NaN (payload 1 if none or zero is given).
  static APFloat getSNaN(const fltSemantics &sem, bool negative = false,
                         const APInt *payload = nullptr);
  /// The largest finite magnitude.
  static APFloat getLargest(const fltSemantics &sem, bool negative = false);
  /// The smallest positive subnormal magnitude.
  static APFloat getSmallest(const fltSemantics &sem, bool negative = false);
  /// The smallest positive normal magnitude.
  static APFloat getSmallestNormalized(const fltSemantics &sem,
                                       bool negative = false);

  /// Reads a number into this value's semantics with rounding `rm`. Accepted:
  /// an optional sign, then decimal digits with an optional '.', an optional
  /// exponent 'e'/'E' [sign] digits; or hexadecimal '0x' digits [. digits]
  /// 'p' [sign] digits; or "inf", "infinity", "nan" (any case). Returns
  /// nullopt (value unchanged) for anything else, else the status.
  std::optional<opStatus> convertFromString(std::string_view text,
                                            RoundingMode rm);

  //===--------------------------------------------------------------------===//
  // Arithmetic
  //===--------------------------------------------------------------------===//

  /// The exact result rounded by `rm`. A NaN operand gives a quiet NaN with
  /// the first NaN operand's payload (opInvalidOp if it was signaling).
  opStatus add(const APFloat &rhs, RoundingMode rm);
  opStatus subtract(const APFloat &rhs, RoundingMode rm);
  opStatus multiply(const APFloat &rhs, RoundingMode rm);
  /// x / 0 for finite non-zero x is opDivByZero and a signed infinity.
  opStatus divide(const APFloat &rhs, RoundingMode rm);
  /// fmod: this - trunc(this / rhs) * rhs, always exact; the sign is this's.
  opStatus mod(const APFloat &rhs);
  /// IEEE remainder: this - n * rhs with n = this / rhs rounded to nearest
  /// even; always exact.
  opStatus remainder(const APFloat &rhs);
  /// this * multiplicand + addend with one rounding.
  opStatus fusedMultiplyAdd(const APFloat &multiplicand, const APFloat &addend,
                            RoundingMode rm);
  /// Rounds to an integral value in the same format; opInexact if changed.
  opStatus roundToIntegral(RoundingMode rm);

  APFloat operator+(const APFloat &rhs) const {
    APFloat r = *this;
    r.add(rhs, rmNearestTiesToEven);
    return r;
  }
  APFloat operator-(const APFloat &rhs) const {
    APFloat r = *this;
    r.subtract(rhs, rmNearestTiesToEven);
    return r;
  }
  APFloat operator*(const APFloat &rhs) const {
    APFloat r = *this;
    r.multiply(rhs, rmNearestTiesToEven);
    return r;
  }
  APFloat operator/(const APFloat &rhs) const {
    APFloat r = *this;
    r.divide(rhs, rmNearestTiesToEven);
    return r;
  }
  APFloat operator-() const {
    APFloat r = *this;
    r.changeSign();
    return r;
  }

  //===--------------------------------------------------------------------===//
  // Conversions
  //===--------------------------------------------------------------------===//

  /// Rounds into `toSem`. `losesInfo` (optional) tells whether the value
  /// changed, or for a NaN whether payload bits were cut off. NaNs stay NaNs,
  /// made quiet (opInvalidOp for a signaling one); their payload keeps its
  /// most significant bits.
  opStatus convert(const fltSemantics &toSem, RoundingMode rm, bool *losesInfo);
  /// Rounds to an integer of `width` bits by `rm` into `result`. NaN and
  /// out-of-range values give opInvalidOp with 0 for NaN, else the nearest
  /// bound (saturation); an inexact in-range result gives opInexact.
  /// `isExact` (optional) is true iff the value was an integer in range.
  opStatus convertToInteger(APInt &result, unsigned width, bool isSigned,
                            RoundingMode rm, bool *isExact) const;
  /// Same, with the width and signedness of `result`.
  opStatus convertToInteger(APSInt &result, RoundingMode rm,
                            bool *isExact) const;
  /// Sets this to `value` (read as signed or unsigned) rounded by `rm`.
  opStatus convertFromAPInt(const APInt &value, bool isSigned, RoundingMode rm);

  /// The value as a double (exact for all four formats).
  double convertToDouble() const;
  /// The value as a float (exact unless the format is f64, which rounds to
  /// nearest even).
  float convertToFloat() const;
  /// The encoding, `getSizeInBits(getSemantics())` wide.
  APInt bitcastToAPInt() const;
  /// The encoding as an integer (low bits used).
  uint64_t getRawBits() const { return bits; }

  //===--------------------------------------------------------------------===//
  // Queries
  //===--------------------------------------------------------------------===//

  const fltSemantics &getSemantics() const { return *sem; }
  fltCategory getCategory() const;
  bool isZero() const { return getCategory() == fcZero; }
  bool isNegative() const { return (bits >> (sem->sizeInBits - 1)) & 1; }
  bool isNaN() const { return getCategory() == fcNaN; }
  bool isSignaling() const;
  bool isInfinity() const { return getCategory() == fcInfinity; }
  bool isFinite() const { return !isNaN() && !isInfinity(); }
  bool isFiniteNonZero() const { return isFinite() && !isZero(); }
  /// Subnormal (non-zero with the minimum exponent and no leading bit).
  bool isDenormal() const;
  /// Finite, non-zero and not subnormal.
  bool isNormal() const { return isFiniteNonZero() && !isDenormal(); }
  bool isPosZero() const { return isZero() && !isNegative(); }
  bool isNegZero() const { return isZero() && isNegative(); }
  bool isPosInfinity() const { return isInfinity() && !isNegative(); }
  bool isNegInfinity() const { return isInfinity() && isNegative(); }
  bool isLargest() const;
  bool isSmallest() const;
  bool isSmallestNormalized() const;
  /// The value is finite and integral.
  bool isInteger() const;
  /// Same value as `v` (an f64) in this format: `v` converts exactly and the
  /// encodings match (so -0.0 != 0.0, and NaN matches no value).
  bool isExactlyValue(double v) const;

  /// IEEE comparison: NaN is unordered with everything, -0 == +0.
  cmpResult compare(const APFloat &rhs) const;
  /// Same format and same encoding.
  bool bitwiseIsEqual(const APFloat &rhs) const {
    return sem == rhs.sem && bits == rhs.bits;
  }
  bool operator==(const APFloat &rhs) const { return compare(rhs) == cmpEqual; }
  bool operator!=(const APFloat &rhs) const { return compare(rhs) != cmpEqual; }
  bool operator<(const APFloat &rhs) const {
    return compare(rhs) == cmpLessThan;
  }
  bool operator>(const APFloat &rhs) const {
    return compare(rhs) == cmpGreaterThan;
  }
  bool operator<=(const APFloat &rhs) const {
    cmpResult r = compare(rhs);
    return r == cmpLessThan || r == cmpEqual;
  }
  bool operator>=(const APFloat &rhs) const {
    cmpResult r = compare(rhs);
    return r == cmpGreaterThan || r == cmpEqual;
  }

  //===--------------------------------------------------------------------===//
  // Sign manipulation (exact, NaNs included)
  //===--------------------------------------------------------------------===//

  void changeSign() { bits ^= signMask(); }
  void clearSign() { bits &= ~signMask(); }
  void copySign(const APFloat &rhs) {
    if (isNegative() != rhs.isNegative())
      changeSign();
  }
  static APFloat copySign(APFloat value, const APFloat &sign) {
    value.copySign(sign);
    return value;
  }

  //===--------------------------------------------------------------------===//
  // Printing
  //===--------------------------------------------------------------------===//

  /// The shortest decimal that converts back (nearest-even) to exactly this
  /// value in this format. It always contains a '.' (e.g. "1.0", "0.1",
  /// "1.5e+20", "-6.1035e-05"), so it reads as a float literal. Infinities
  /// print "inf"/"-inf" and NaNs "nan"/"-nan"; callers that need the exact
  /// NaN print `bitcastToAPInt()` instead.
  std::string toString() const;

private:
  const fltSemantics *sem;
  uint64_t bits;

  APFloat(const fltSemantics &sem, uint64_t rawBits, int)
      : sem(&sem), bits(rawBits) {}
  uint64_t signMask() const { return uint64_t(1) << (sem->sizeInBits - 1); }
  friend struct APFloatImpl;
};

inline APFloat::opStatus operator|(APFloat::opStatus a, APFloat::opStatus b) {
  return APFloat::opStatus(unsigned(a) | unsigned(b));
}
inline APFloat::opStatus &operator|=(APFloat::opStatus &a,
                                     APFloat::opStatus b) {
  return a = a | b;
}
inline APFloat::opStatus operator&(APFloat::opStatus a, APFloat::opStatus b) {
  return APFloat::opStatus(unsigned(a) & unsigned(b));
}

/// A hash of the format and the encoding; bitwise-equal values hash equally.
size_t hash_value(const APFloat &value);

inline APFloat neg(APFloat x) {
  x.changeSign();
  return x;
}
inline APFloat abs(APFloat x) {
  x.clearSign();
  return x;
}
/// IEEE 754-2008 minNum/maxNum: a NaN operand is ignored (the other is
/// returned; two NaNs give the first); -0 counts as less than +0.
APFloat minnum(const APFloat &a, const APFloat &b);
APFloat maxnum(const APFloat &a, const APFloat &b);
/// IEEE 754-2019 minimum/maximum: a NaN operand is returned (the first if
/// both are NaN); -0 counts as less than +0.
APFloat minimum(const APFloat &a, const APFloat &b);
APFloat maximum(const APFloat &a, const APFloat &b);

} // namespace wexo
