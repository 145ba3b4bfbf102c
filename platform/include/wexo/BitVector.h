//===- BitVector.h - A resizable vector of bits --------------------------===//
//
// `BitVector` stores bits in 64-bit words (the first word inline) with the
// usual set/reset/test/count queries, searches for set and unset bits, and
// word-wise |=, &= and ^=. Bits past `size()` are kept zero.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/SmallVector.h>

#include <cassert>
#include <cstdint>
#include <iterator>

namespace wexo {

class BitVector {
public:
  using Word = uint64_t;
  static constexpr unsigned kWordBits = 64;

  /// A reference to one bit, for `bv[i] = true`.
  class reference {
  public:
    reference(BitVector &bv, unsigned index) : bv(&bv), index(index) {}
    reference &operator=(bool value) {
      value ? bv->set(index) : bv->reset(index);
      return *this;
    }
    reference &operator=(const reference &other) {
      return *this = static_cast<bool>(other);
    }
    reference &operator|=(bool value) {
      if (value)
        bv->set(index);
      return *this;
    }
    reference &operator&=(bool value) {
      if (!value)
        bv->reset(index);
      return *this;
    }
    operator bool() const { return bv->test(index); }

  private:
    BitVector *bv;
    unsigned index;
  };

  /// Iterates the positions of the set bits, in increasing order.
  class set_bits_iterator {
  public:
    using difference_type = std::ptrdiff_t;
    using value_type = unsigned;
    using pointer = const unsigned *;
    using reference = unsigned;
    using iterator_category = std::forward_iterator_tag;

    set_bits_iterator() = default;
    set_bits_iterator(const BitVector *bv, int pos) : bv(bv), pos(pos) {}
    unsigned operator*() const { return static_cast<unsigned>(pos); }
    set_bits_iterator &operator++() {
      pos = bv->find_next(static_cast<unsigned>(pos));
      return *this;
    }
    set_bits_iterator operator++(int) {
      set_bits_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const set_bits_iterator &o) const { return pos == o.pos; }
    bool operator!=(const set_bits_iterator &o) const { return pos != o.pos; }

  private:
    const BitVector *bv = nullptr;
    int pos = -1;
  };
  struct set_bits_range {
    set_bits_iterator first, last;
    set_bits_iterator begin() const { return first; }
    set_bits_iterator end() const { return last; }
  };

  BitVector() = default;
  /// `size` bits, all equal to `value`.
  explicit BitVector(unsigned size, bool value = false) { resize(size, value); }

  unsigned size() const { return numBits; }
  bool empty() const { return numBits == 0; }
  /// Number of set bits.
  unsigned count() const;
  bool any() const;
  bool all() const;
  bool none() const { return !any(); }

  bool test(unsigned i) const {
    assert(i < numBits && "bit index out of range");
    return (words[i / kWordBits] >> (i % kWordBits)) & 1;
  }
  bool operator[](unsigned i) const { return test(i); }
  reference operator[](unsigned i) {
    assert(i < numBits && "bit index out of range");
    return reference(*this, i);
  }

  /// Sets every bit / bit `i` / the bits in [first, last).
  BitVector &set();
  BitVector &set(unsigned i) {
    assert(i < numBits && "bit index out of range");
    words[i / kWordBits] |= Word(1) << (i % kWordBits);
    return *this;
  }
  BitVector &set(unsigned first, unsigned last);
  /// Clears every bit / bit `i` / the bits in [first, last).
  BitVector &reset();
  BitVector &reset(unsigned i) {
    assert(i < numBits && "bit index out of range");
    words[i / kWordBits] &= ~(Word(1) << (i % kWordBits));
    return *this;
  }
  BitVector &reset(unsigned first, unsigned last);
  /// Clears every bit that is set in `mask`.
  BitVector &reset(const BitVector &mask);
  /// Flips every bit / bit `i`.
  BitVector &flip();
  BitVector &flip(unsigned i) {
    assert(i < numBits && "bit index out of range");
    words[i / kWordBits] ^= Word(1) << (i % kWordBits);
    return *this;
  }

  /// Position of the first / last set bit, or -1.
  int find_first() const { return find_next_from(0); }
  int find_last() const;
  /// Position of the first set bit after `prev`, or -1.
  int find_next(unsigned prev) const { return find_next_from(prev + 1); }
  /// Position of the first / next unset bit, or -1.
  int find_first_unset() const { return find_next_unset_from(0); }
  int find_next_unset(unsigned prev) const {
    return find_next_unset_from(prev + 1);
  }
  /// The positions of the set bits, increasing.
  set_bits_range set_bits() const {
    return {set_bits_iterator(this, find_first()), set_bits_iterator(this, -1)};
  }

  /// Changes the size; new bits take `value`.
  void resize(unsigned newSize, bool value = false);
  void clear() {
    words.clear();
    numBits = 0;
  }
  void push_back(bool value) {
    resize(numBits + 1);
    if (value)
      set(numBits - 1);
  }
  void pop_back() {
    assert(numBits > 0);
    resize(numBits - 1);
  }
  bool back() const { return test(numBits - 1); }

  /// Word-wise operations; the result takes the larger size (missing bits of
  /// the shorter operand read as zero).
  BitVector &operator|=(const BitVector &other);
  BitVector &operator&=(const BitVector &other);
  BitVector &operator^=(const BitVector &other);
  BitVector operator~() const {
    BitVector result = *this;
    return result.flip();
  }
  /// True if some bit is set in both.
  bool anyCommon(const BitVector &other) const;
  /// True if every bit set in this is set in `other`.
  bool subsetOf(const BitVector &other) const;

  bool operator==(const BitVector &other) const;
  bool operator!=(const BitVector &other) const { return !(*this == other); }

  /// The underlying words, least significant bit first.
  const Word *getData() const { return words.data(); }
  unsigned getNumWords() const { return static_cast<unsigned>(words.size()); }

private:
  int find_next_from(unsigned from) const;
  int find_next_unset_from(unsigned from) const;
  void clearUnusedBits();

  SmallVector<Word, 1> words;
  unsigned numBits = 0;
};

inline BitVector operator|(BitVector a, const BitVector &b) { return a |= b; }
inline BitVector operator&(BitVector a, const BitVector &b) { return a &= b; }
inline BitVector operator^(BitVector a, const BitVector &b) { return a ^= b; }

} // namespace wexo
