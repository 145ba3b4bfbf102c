//===- ElementArray.h - Scalars and the packed element arrays of values ---===//
//
// The scalar of the reference interpreter (a bit pattern with a poison
// flag) and the element storage of tensors and vectors: every element in
// its type's own width in one contiguous byte array (i1 and i8 one byte,
// f16/bf16 two, f32 four, index and f64 eight, complex two parts), with
// poison kept as one bit per element in a bit vector that stays empty while
// no element is poison.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace norv {
namespace interp {

/// One scalar: the bit pattern of an integer/index/float (index as 64 bits),
/// or the real and imaginary bit patterns of a complex number. `poison`
/// marks a value whose use yields poison.
struct Scalar {
  uint64_t bits = 0;
  uint64_t imag = 0;
  bool poison = false;

  static Scalar poisoned() {
    Scalar s;
    s.poison = true;
    return s;
  }
  bool operator==(const Scalar &o) const {
    return bits == o.bits && imag == o.imag && poison == o.poison;
  }
};

/// Bit width of a scalar type's storage: iN -> N, index -> 64, float ->
/// its width, complex -> width of one part. 0 for anything else.
unsigned getScalarBitWidth(Type type);
/// Bytes one element of `type` takes in a memref buffer (complex: two parts).
int64_t getElementByteSize(Type type);

/// How the elements of one type are packed: `partBytes` bytes of `bits`,
/// then (for complex numbers, and for types whose scalars do not fit in 64
/// bits or have no width) `partBytes` bytes of `imag`.
struct ElementLayout {
  uint8_t partBytes = 8;
  bool twoParts = true;

  static ElementLayout of(Type elementType);
  unsigned getElementBytes() const {
    return twoParts ? 2u * partBytes : partBytes;
  }
  bool operator==(const ElementLayout &o) const {
    return partBytes == o.partBytes && twoParts == o.twoParts;
  }
};

/// Reads the bits of `n` elements of `partBytes` bytes each, the first at
/// `first` and each next one `byteStep` bytes on, into `out`
/// (zero-extended).
void readPackedBits(const uint8_t *first, int64_t byteStep, unsigned partBytes,
                    size_t n, uint64_t *out);
/// Stores the low `partBytes` bytes of each of the `n` values of `in` to
/// elements laid out as for readPackedBits.
void writePackedBits(uint8_t *first, int64_t byteStep, unsigned partBytes,
                     size_t n, const uint64_t *in);

namespace detail {
/// An allocator that leaves elements made without a value uninitialized,
/// so that storage about to be overwritten is not filled first.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
  template <typename U> struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
  template <typename U> void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args> void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
} // namespace detail

/// The elements of a tensor or vector in row-major order.
class ElementArray {
public:
  ElementArray() = default;
  /// `count` zero, non-poison elements of `elementType`.
  ElementArray(Type elementType, int64_t count)
      : ElementArray(ElementLayout::of(elementType), count) {}
  ElementArray(ElementLayout layout, int64_t count);
  /// `count` non-poison elements of `elementType` whose bits are not set:
  /// the caller stores every one of them before any is read.
  static ElementArray uninitialized(Type elementType, int64_t count);
  /// `count` copies of `fill` packed for `elementType`.
  static ElementArray filled(Type elementType, int64_t count,
                             const Scalar &fill);
  /// `scalars` packed for `elementType`.
  static ElementArray fromScalars(Type elementType, ArrayRef<Scalar> scalars);

  int64_t size() const { return count; }
  const ElementLayout &getLayout() const { return layout; }
  unsigned getElementBytes() const { return elementBytes; }

  /// Element `i` as a scalar.
  Scalar get(int64_t i) const {
    Scalar s;
    const uint8_t *p = bytes.data() + static_cast<size_t>(i) * elementBytes;
    std::memcpy(&s.bits, p, layout.partBytes);
    if (layout.twoParts)
      std::memcpy(&s.imag, p + layout.partBytes, layout.partBytes);
    s.poison = isPoison(i);
    return s;
  }
  /// Stores `s` (its bits truncated to the element width) at `i`.
  void set(int64_t i, const Scalar &s) {
    uint8_t *p = bytes.data() + static_cast<size_t>(i) * elementBytes;
    std::memcpy(p, &s.bits, layout.partBytes);
    if (layout.twoParts)
      std::memcpy(p + layout.partBytes, &s.imag, layout.partBytes);
    setPoison(i, s.poison);
  }
  /// Copies element `from` of `other` to `to`.
  void copyElement(int64_t to, const ElementArray &other, int64_t from) {
    if (!(other.layout == layout)) [[unlikely]] {
      set(to, other.get(from));
      return;
    }
    std::memcpy(bytes.data() + static_cast<size_t>(to) * elementBytes,
                other.bytes.data() + static_cast<size_t>(from) * elementBytes,
                elementBytes);
    if (other.hasPoison() || hasPoison())
      setPoison(to, other.isPoison(from));
  }

  bool hasPoison() const { return !poisonWords.empty(); }
  bool isPoison(int64_t i) const {
    return hasPoison() &&
           ((poisonWords[static_cast<size_t>(i) >> 6] >> (i & 63)) & 1);
  }
  void setPoison(int64_t i, bool poison) {
    if (!poison && !hasPoison())
      return;
    if (poisonWords.empty())
      poisonWords.assign(static_cast<size_t>((count + 63) / 64), 0);
    uint64_t bit = uint64_t(1) << (i & 63);
    uint64_t &word = poisonWords[static_cast<size_t>(i) >> 6];
    word = poison ? (word | bit) : (word & ~bit);
  }

  /// The packed element bytes (element i at i * getElementBytes()).
  const uint8_t *data() const { return bytes.data(); }
  uint8_t *data() { return bytes.data(); }

  /// Every element as a scalar.
  std::vector<Scalar> toScalars() const;
  /// Bytes held by the element and poison storage.
  size_t getStorageBytes() const {
    return bytes.capacity() + poisonWords.capacity() * sizeof(uint64_t);
  }

private:
  ElementLayout layout;
  unsigned elementBytes = 16;
  int64_t count = 0;
  std::vector<uint8_t, detail::UninitializedAllocator<uint8_t>> bytes;
  /// Bit i of word i / 64 is set when element i is poison; empty when no
  /// element is.
  std::vector<uint64_t> poisonWords;
};

} // namespace interp
} // namespace norv
