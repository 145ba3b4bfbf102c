//===- DataLayoutInterfaces.cpp - Sizes and alignments of types -----------===//
//
// The default data layout. No op carries a layout description yet, so
// `closest` only records the scope.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/DataLayoutInterfaces.h>

#include <limits>

using namespace norv;

namespace {
uint64_t bitsToBytes(uint64_t bits) { return (bits + 7) / 8; }

uint64_t nextPowerOfTwo(uint64_t value) {
  uint64_t p = 1;
  while (p < value)
    p <<= 1;
  return p;
}

/// The size in bits of a value of `type` under the default layout.
TypeSize defaultSizeInBits(Type type) {
  if (wexo::isa<IndexType>(type))
    return TypeSize::getFixed(64);
  if (auto intType = wexo::dyn_cast<IntegerType>(type))
    return TypeSize::getFixed(bitsToBytes(intType.getWidth()) * 8);
  if (auto floatType = wexo::dyn_cast<FloatType>(type))
    return TypeSize::getFixed(floatType.getWidth());
  if (auto complexType = wexo::dyn_cast<ComplexType>(type)) {
    TypeSize elem = defaultSizeInBits(complexType.getElementType());
    return TypeSize(2 * elem.getKnownMinValue(), elem.isScalable());
  }
  if (auto vectorType = wexo::dyn_cast<VectorType>(type)) {
    TypeSize elem = defaultSizeInBits(vectorType.getElementType());
    // Saturated at the largest size rather than wrapped when the bit count
    // of a huge vector does not fit.
    uint64_t bits = elem.getKnownMinValue();
    for (int64_t extent : vectorType.getShape())
      if (__builtin_mul_overflow(bits, static_cast<uint64_t>(extent), &bits))
        bits = std::numeric_limits<uint64_t>::max();
    return TypeSize(bits, vectorType.isScalable());
  }
  if (wexo::isa<BaseMemRefType>(type))
    return TypeSize::getFixed(64);
  return TypeSize::getFixed(64);
}
} // namespace

DataLayout DataLayout::closest(Operation *op) { return DataLayout(op); }

TypeSize DataLayout::getTypeSizeInBits(Type type) const {
  return defaultSizeInBits(type);
}

TypeSize DataLayout::getTypeSize(Type type) const {
  TypeSize bits = getTypeSizeInBits(type);
  return TypeSize(bitsToBytes(bits.getKnownMinValue()), bits.isScalable());
}

uint64_t DataLayout::getTypeABIAlignment(Type type) const {
  if (auto complexType = wexo::dyn_cast<ComplexType>(type))
    return getTypeABIAlignment(complexType.getElementType());
  if (auto vectorType = wexo::dyn_cast<VectorType>(type))
    return nextPowerOfTwo(getTypeSize(vectorType).getKnownMinValue());
  return nextPowerOfTwo(getTypeSize(type).getKnownMinValue());
}

uint64_t DataLayout::getTypePreferredAlignment(Type type) const {
  return getTypeABIAlignment(type);
}
