//===- DataLayoutInterfaces.h - Sizes and alignments of types ---*- C++ -*-===//
//
// `DataLayout` answers how many bytes a value of a type occupies and how it
// is aligned. The layout in effect at an op is that of the closest enclosing
// op that carries a layout description; without one, the default layout
// applies: integers take their width rounded up to whole bytes (and
// alignment the next power of two), `index` is 64 bits, floats their width,
// complex numbers twice their element, vectors the element size times the
// element count (scalable when a dimension is), memrefs 8 bytes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Operation.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

namespace norv {

/// A size that may be a multiple of a run-time vector scale.
class TypeSize {
public:
  TypeSize(uint64_t minValue, bool scalable)
      : minValue(minValue), scalable(scalable) {}
  static TypeSize getFixed(uint64_t value) { return TypeSize(value, false); }
  static TypeSize getScalable(uint64_t value) { return TypeSize(value, true); }

  bool isScalable() const { return scalable; }
  /// The size of a fixed (non-scalable) size.
  uint64_t getFixedValue() const {
    assert(!scalable && "fixed value of a scalable size");
    return minValue;
  }
  /// The size for a vector scale of 1.
  uint64_t getKnownMinValue() const { return minValue; }

  bool operator==(const TypeSize &rhs) const {
    return minValue == rhs.minValue && scalable == rhs.scalable;
  }
  bool operator!=(const TypeSize &rhs) const { return !(*this == rhs); }

private:
  uint64_t minValue;
  bool scalable;
};

/// The data layout in effect at an op.
class DataLayout {
public:
  /// The default layout.
  DataLayout() = default;
  /// The layout of scope `op` (the default when it has no layout description).
  explicit DataLayout(Operation *op) : scope(op) {}

  /// The layout of the closest op enclosing `op` (or `op` itself) that has a
  /// layout description, else the default.
  static DataLayout closest(Operation *op);

  /// The size in bytes of a value of `type`.
  TypeSize getTypeSize(Type type) const;
  /// The size in bits.
  TypeSize getTypeSizeInBits(Type type) const;
  /// The required and preferred alignment in bytes.
  uint64_t getTypeABIAlignment(Type type) const;
  uint64_t getTypePreferredAlignment(Type type) const;

  /// The op whose layout description applies (null for the default).
  Operation *getScope() const { return scope; }

private:
  Operation *scope = nullptr;
};

} // namespace norv
