//===- ElementArray.cpp - Scalars and the packed element arrays of values -===//
//
// Storage widths of scalar types and the conversions between packed
// element arrays and scalars.
//
//===----------------------------------------------------------------------===//

#include <norv/IR/BuiltinTypes.h>
#include <norv/Interp/ElementArray.h>

#include <algorithm>

using namespace norv;
using namespace norv::interp;

// Width of one part of a scalar: for a complex type this is the width of its element type, not of
// the pair, so callers must double it themselves. Index counts as 64 bits. A result of 0 means
// that the type has no width known here, and both size computations below handle that value
// separately.
unsigned interp::getScalarBitWidth(Type type) {
  if (auto it = dyn_cast<IntegerType>(type))
    return it.getWidth();
  if (type.isIndex())
    return 64;
  if (auto ft = dyn_cast<FloatType>(type))
    return ft.getWidth();
  if (auto ct = dyn_cast<ComplexType>(type))
    return getScalarBitWidth(ct.getElementType());
  return 0;
}

// Rounds the width up to whole bytes: i1 takes 1 byte, i17 takes 3, and complex<f32> takes 2 * 4 =
// 8. Types without a width get 1 byte, so the size is never 0. allocateMemRef sizes its buffers
// with this.
int64_t interp::getElementByteSize(Type type) {
  int64_t part = (getScalarBitWidth(type) + 7) / 8;
  if (part == 0)
    part = 1;
  return isa<ComplexType>(type) ? 2 * part : part;
}

// Chooses how many bytes a packed element takes. i17 gives partBytes = 3, and complex<f64> gives
// partBytes = 8 with twoParts set. The width test applies to one part, so a complex of two 64-bit
// floats is still packed.
ElementLayout ElementLayout::of(Type elementType) {
  unsigned width = getScalarBitWidth(elementType);
  ElementLayout layout;
  // Types without a width, and integers wider than the scalar's 64 bits,
  // keep both words of the scalar so that nothing it holds is lost.
  if (width == 0 || width > 64)
    return layout;
  layout.partBytes = static_cast<uint8_t>((width + 7) / 8);
  layout.twoParts = isa<ComplexType>(elementType);
  return layout;
}

// The bytes start as zeros, which `filled` relies on. Members are initialized in declaration
// order, and the size of `bytes` is computed from `elementBytes`, so that member must stay
// declared before it.
ElementArray::ElementArray(ElementLayout layout, int64_t count)
    : layout(layout), elementBytes(layout.getElementBytes()), count(count),
      bytes(static_cast<size_t>(count) * elementBytes, 0) {}

// Starts from an empty array and sets layout, element size and count by hand instead of using the
// zeroing constructor. Callers should write the elements before they read them.
ElementArray ElementArray::uninitialized(Type elementType, int64_t count) {
  ElementArray array;
  array.layout = ElementLayout::of(elementType);
  array.elementBytes = array.layout.getElementBytes();
  array.count = count;
  array.bytes.resize(static_cast<size_t>(count) * array.elementBytes);
  return array;
}

ElementArray ElementArray::filled(Type elementType, int64_t count,
                                  const Scalar &fill) {
  ElementArray array(elementType, count);
  // Without elements there is no slot 0 to write, so the steps below must not run.
  if (count == 0)
    return array;
  // An all-zero fill is already in place from the constructor. Otherwise element 0 is encoded once
  // by `set`, and its packed bytes are copied to the rest, which avoids encoding the same scalar
  // `count` times.
  if (fill.bits != 0 || fill.imag != 0) {
    array.set(0, fill);
    for (int64_t i = 1; i < count; ++i)
      std::memcpy(array.bytes.data() +
                      static_cast<size_t>(i) * array.elementBytes,
                  array.bytes.data(), array.elementBytes);
  }
  if (fill.poison) {
    // Poison is kept as one bit per element, 64 to a word, with the word count rounded up: 70
    // elements need (70 + 63) / 64 = 2 words.
    array.poisonWords.assign(static_cast<size_t>((count + 63) / 64),
                             ~uint64_t(0));
    // Clears the bits past the last element. For 70 elements the last word keeps 70 % 64 = 6 bits,
    // which is 63. A multiple of 64 fills its last word and needs no mask.
    if (count % 64)
      array.poisonWords.back() = (uint64_t(1) << (count % 64)) - 1;
  }
  return array;
}

ElementArray ElementArray::fromScalars(Type elementType,
                                       ArrayRef<Scalar> scalars) {
  ElementArray array(elementType, static_cast<int64_t>(scalars.size()));
  for (size_t i = 0; i < scalars.size(); ++i)
    array.set(static_cast<int64_t>(i), scalars[i]);
  return array;
}

// Inverse of fromScalars: unpacks the elements into full scalars in linear order.
std::vector<Scalar> ElementArray::toScalars() const {
  std::vector<Scalar> out(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i)
    out[static_cast<size_t>(i)] = get(i);
  return out;
}

namespace {

/// Element access of one width: `Word` for the widths of a machine word,
/// a byte copy for the others.
template <typename Word> struct Packed {
  // memcpy reads the word without requiring `p` to be aligned, which packed elements do not
  // promise. The result is zero-extended to 64 bits. The size parameter is unnamed because the
  // word type fixes it; it exists to match PackedBytes.
  static uint64_t load(const uint8_t *p, unsigned) {
    Word w;
    std::memcpy(&w, p, sizeof(Word));
    return w;
  }
  static void store(uint8_t *p, uint64_t bits, unsigned) {
    // Keeps the low bits only: storing 0x1FF as a one-byte element leaves 0xFF.
    Word w = static_cast<Word>(bits);
    std::memcpy(p, &w, sizeof(Word));
  }
};
// Serves the sizes without a machine word, such as 3 bytes for i17. `size` must not exceed 8, the
// size of `bits`, and the copied bytes are the low-order ones on a little-endian host.
struct PackedBytes {
  static uint64_t load(const uint8_t *p, unsigned size) {
    // Starting from zero matters, since the copy fills just `size` of the 8 bytes.
    uint64_t bits = 0;
    std::memcpy(&bits, p, size);
    return bits;
  }
  static void store(uint8_t *p, uint64_t bits, unsigned size) {
    std::memcpy(p, &bits, size);
  }
};

/// Calls `fn(Packed<...>())` with the access of `partBytes`-byte elements.
template <typename Fn> void withPacked(unsigned partBytes, Fn &&fn) {
  // The switch runs once per call, and `fn` is instantiated for each access type, so the loops
  // inside it work with a fixed width and no branch per element.
  switch (partBytes) {
  case 1:
    return fn(Packed<uint8_t>());
  case 2:
    return fn(Packed<uint16_t>());
  case 4:
    return fn(Packed<uint32_t>());
  case 8:
    return fn(Packed<uint64_t>());
  default:
    return fn(PackedBytes());
  }
}

} // namespace

void interp::readPackedBits(const uint8_t *first, int64_t byteStep,
                            unsigned partBytes, size_t n, uint64_t *out) {
  withPacked(partBytes, [&](auto access) {
    // A step of 0 repeats one element, so it is loaded once and spread over the `n` outputs.
    if (byteStep == 0) {
      std::fill_n(out, n, access.load(first, partBytes));
      return;
    }
    for (size_t k = 0; k < n; ++k)
      out[k] =
          access.load(first + static_cast<int64_t>(k) * byteStep, partBytes);
  });
}

// Counterpart of readPackedBits. The index is cast to a signed type before the multiplication, so
// a negative step walks backwards from `first`. With a step of 0 the writes land on the same
// element and the last one remains.
void interp::writePackedBits(uint8_t *first, int64_t byteStep,
                             unsigned partBytes, size_t n, const uint64_t *in) {
  withPacked(partBytes, [&](auto access) {
    for (size_t k = 0; k < n; ++k)
      access.store(first + static_cast<int64_t>(k) * byteStep, in[k],
                   partBytes);
  });
}
