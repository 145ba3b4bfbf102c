//===- SmallBitVector.h - A bit vector for few bits ----------------------===//
//
// `SmallBitVector` is the bit vector used for small masks (dropped or unused
// dimensions). It is a BitVector, whose first 64 bits are stored inline, with
// its own type so that the two can be told apart in signatures.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/BitVector.h>

namespace wexo {

class SmallBitVector : public BitVector {
public:
  SmallBitVector() = default;
  explicit SmallBitVector(unsigned size, bool value = false)
      : BitVector(size, value) {}
  SmallBitVector(const BitVector &bits) : BitVector(bits) {}

  SmallBitVector &set() {
    return static_cast<SmallBitVector &>(BitVector::set());
  }
  SmallBitVector &set(unsigned i) {
    return static_cast<SmallBitVector &>(BitVector::set(i));
  }
  SmallBitVector &set(unsigned first, unsigned last) {
    return static_cast<SmallBitVector &>(BitVector::set(first, last));
  }
  SmallBitVector &reset() {
    return static_cast<SmallBitVector &>(BitVector::reset());
  }
  SmallBitVector &reset(unsigned i) {
    return static_cast<SmallBitVector &>(BitVector::reset(i));
  }
  SmallBitVector &reset(unsigned first, unsigned last) {
    return static_cast<SmallBitVector &>(BitVector::reset(first, last));
  }
  SmallBitVector &reset(const BitVector &mask) {
    return static_cast<SmallBitVector &>(BitVector::reset(mask));
  }
  SmallBitVector &flip() {
    return static_cast<SmallBitVector &>(BitVector::flip());
  }
  SmallBitVector &flip(unsigned i) {
    return static_cast<SmallBitVector &>(BitVector::flip(i));
  }
  SmallBitVector &operator|=(const BitVector &other) {
    return static_cast<SmallBitVector &>(BitVector::operator|=(other));
  }
  SmallBitVector &operator&=(const BitVector &other) {
    return static_cast<SmallBitVector &>(BitVector::operator&=(other));
  }
  SmallBitVector &operator^=(const BitVector &other) {
    return static_cast<SmallBitVector &>(BitVector::operator^=(other));
  }
  SmallBitVector operator~() const {
    return SmallBitVector(BitVector::operator~());
  }
};

inline SmallBitVector operator|(SmallBitVector a, const BitVector &b) {
  return a |= b;
}
inline SmallBitVector operator&(SmallBitVector a, const BitVector &b) {
  return a &= b;
}
inline SmallBitVector operator^(SmallBitVector a, const BitVector &b) {
  return a ^= b;
}

} // namespace wexo
