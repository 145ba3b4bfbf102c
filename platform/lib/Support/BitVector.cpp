//===- BitVector.cpp - Word-wise bit vector operations -------------------===//
//
// The out-of-line operations of BitVector: ranges of bits, counting,
// searching and the word-wise logical operators. Bits past the size are kept
// zero so that counting and comparing can work on whole words.
//
//===----------------------------------------------------------------------===//
#include <wexo/BitVector.h>

#include <algorithm>
#include <bit>

using namespace wexo;

namespace {
constexpr unsigned kBits = BitVector::kWordBits;

// Rounds up to whole words: 0 bits need 0 words, 64 need 1 and 65 need 2.
unsigned numWordsFor(unsigned numBits) { return (numBits + kBits - 1) / kBits; }

/// A mask of the bits [lo, hi) of one word, 0 <= lo <= hi <= 64.
BitVector::Word maskOf(unsigned lo, unsigned hi) {
  // Shifting a 64-bit word by 64 is undefined, so a range reaching the word's end takes all ones
  // directly. For [2, 5), upTo is 0b11111 and removing the bits below 2 leaves 0b11100.
  BitVector::Word upTo =
      hi == kBits ? ~BitVector::Word(0) : (BitVector::Word(1) << hi) - 1;
  return upTo & ~((BitVector::Word(1) << lo) - 1);
}
} // namespace

void BitVector::clearUnusedBits() {
  // With size 70, extra is 6 and the last word keeps bits 0 to 5. When extra is zero the last word
  // is full or there are no words, so back() is never called on an empty vector.
  if (unsigned extra = numBits % kBits)
    words.back() &= maskOf(0, extra);
}

unsigned BitVector::count() const {
  unsigned n = 0;
  for (Word w : words)
    n += static_cast<unsigned>(std::popcount(w));
  return n;
}

bool BitVector::any() const {
  return std::any_of(words.begin(), words.end(), [](Word w) { return w; });
}

// Relies on the unused bits being zero, since a stray one would upset the count. An empty vector
// yields true.
bool BitVector::all() const { return count() == numBits; }

BitVector &BitVector::set() {
  std::fill(words.begin(), words.end(), ~Word(0));
  clearUnusedBits();
  return *this;
}

BitVector &BitVector::reset() {
  std::fill(words.begin(), words.end(), Word(0));
  return *this;
}

// Sets the half-open range [first, last) one word at a time. For set(60, 70), the first pass sets
// bits 60 to 63 and moves first to 64; the second sets bits 0 to 5 of word 1 and ends at 70.
BitVector &BitVector::set(unsigned first, unsigned last) {
  assert(first <= last && last <= numBits && "bit range out of range");
  while (first < last) {
    unsigned word = first / kBits;
    unsigned hi = std::min(last - word * kBits, kBits);
    words[word] |= maskOf(first % kBits, hi);
    first = word * kBits + hi;
  }
  return *this;
}

BitVector &BitVector::reset(unsigned first, unsigned last) {
  assert(first <= last && last <= numBits && "bit range out of range");
  while (first < last) {
    unsigned word = first / kBits;
    unsigned hi = std::min(last - word * kBits, kBits);
    words[word] &= ~maskOf(first % kBits, hi);
    first = word * kBits + hi;
  }
  return *this;
}

// Clears the bits that are set in mask. The sizes may differ: words beyond the shorter vector are
// left as they are, and this vector is never resized.
BitVector &BitVector::reset(const BitVector &mask) {
  std::size_t n = std::min(words.size(), mask.words.size());
  for (std::size_t i = 0; i < n; ++i)
    words[i] &= ~mask.words[i];
  return *this;
}

BitVector &BitVector::flip() {
  for (Word &w : words)
    w = ~w;
  // Inverting turned the zero bits past the size into ones.
  clearUnusedBits();
  return *this;
}

int BitVector::find_next_from(unsigned from) const {
  if (from >= numBits)
    return -1;
  unsigned word = from / kBits;
  // Drops the bits below from in its own word: for 67, bits 0 to 2 of word 1. Later words are
  // searched whole.
  Word w = words[word] & ~((Word(1) << (from % kBits)) - 1);
  while (true) {
    if (w)
      return static_cast<int>(word * kBits +
                              static_cast<unsigned>(std::countr_zero(w)));
    if (++word >= words.size())
      return -1;
    w = words[word];
  }
}

int BitVector::find_next_unset_from(unsigned from) const {
  if (from >= numBits)
    return -1;
  unsigned word = from / kBits;
  Word w = ~words[word] & ~((Word(1) << (from % kBits)) - 1);
  while (true) {
    if (w) {
      unsigned pos = word * kBits + static_cast<unsigned>(std::countr_zero(w));
      // The complement shows unused bits as ones, so a hit may lie past the end. With 70 bits all
      // set, the first one found is at 70, which means no unset bit.
      return pos < numBits ? static_cast<int>(pos) : -1;
    }
    if (++word >= words.size())
      return -1;
    w = ~words[word];
  }
}

int BitVector::find_last() const {
  // i stays one above the word index so that the unsigned countdown can stop at zero. If word 1
  // holds 0b100, 61 leading zeros give 64 + 63 - 61 = 66.
  for (std::size_t i = words.size(); i > 0; --i)
    if (Word w = words[i - 1])
      return static_cast<int>((i - 1) * kBits + kBits - 1 -
                              static_cast<unsigned>(std::countl_zero(w)));
  return -1;
}

void BitVector::resize(unsigned newSize, bool value) {
  unsigned oldSize = numBits;
  words.resize(numWordsFor(newSize), Word(0));
  // Must precede the call to set, which asserts its range against numBits.
  numBits = newSize;
  if (newSize > oldSize && value)
    set(oldSize, newSize);
  // Shrinking can leave old bits in the last kept word: going from 100 to 70 keeps both words, and
  // bits 6 to 35 of word 1 must go.
  clearUnusedBits();
}

BitVector &BitVector::operator|=(const BitVector &other) {
  if (other.size() > size())
    resize(other.size());
  for (std::size_t i = 0; i < other.words.size(); ++i)
    words[i] |= other.words[i];
  return *this;
}

BitVector &BitVector::operator&=(const BitVector &other) {
  if (other.size() > size())
    resize(other.size());
  // Words that other lacks count as zero, so the bits there are cleared.
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] &= i < other.words.size() ? other.words[i] : Word(0);
  return *this;
}

BitVector &BitVector::operator^=(const BitVector &other) {
  if (other.size() > size())
    resize(other.size());
  for (std::size_t i = 0; i < other.words.size(); ++i)
    words[i] ^= other.words[i];
  return *this;
}

bool BitVector::anyCommon(const BitVector &other) const {
  std::size_t n = std::min(words.size(), other.words.size());
  for (std::size_t i = 0; i < n; ++i)
    if (words[i] & other.words[i])
      return true;
  return false;
}

// The sizes need not match: a bit set beyond other's words makes the answer false.
bool BitVector::subsetOf(const BitVector &other) const {
  for (std::size_t i = 0; i < words.size(); ++i) {
    Word o = i < other.words.size() ? other.words[i] : Word(0);
    if (words[i] & ~o)
      return false;
  }
  return true;
}

bool BitVector::operator==(const BitVector &other) const {
  // Comparing sizes first ensures both have the same number of words, which std::equal needs as it
  // gets no end for the second range.
  return numBits == other.numBits &&
         std::equal(words.begin(), words.end(), other.words.begin());
}
