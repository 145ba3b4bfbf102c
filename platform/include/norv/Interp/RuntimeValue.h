//===- RuntimeValue.h - Values the reference interpreter computes with ----===//
//
// The run-time values of the reference interpreter: scalars (integers,
// index, floats and complex numbers held as bit patterns of their type, with
// a poison flag), tensors and vectors (immutable shaped arrays of packed
// elements, poison per element) and memrefs (views: shared byte storage plus
// offset, sizes and strides, so that views of one buffer alias).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Types.h>
#include <norv/Interp/ElementArray.h>
#include <norv/Support/Wexo.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norv {
namespace interp {

/// Integer view of `s` with the width of `type` (integer or index).
wexo::APInt toAPInt(const Scalar &s, Type type);
/// A scalar holding `value` (truncated/extended to the width of `type`).
Scalar fromAPInt(const wexo::APInt &value, Type type);
/// A scalar of integer/index `type` holding `value` (wrapped to its width).
Scalar fromInt(int64_t value, Type type);
/// The signed value of an integer/index scalar.
int64_t toInt(const Scalar &s, Type type);
/// Float view of `s` (a float `type`, or the part of a complex).
wexo::APFloat toAPFloat(uint64_t bits, Type floatType);
inline wexo::APFloat toAPFloat(const Scalar &s, Type floatType) {
  return toAPFloat(s.bits, floatType);
}
/// A scalar holding `value`, converted to `floatType` with round to nearest.
Scalar fromAPFloat(const wexo::APFloat &value, Type floatType);
/// A scalar holding `value` rounded to `floatType`.
Scalar fromDouble(double value, Type floatType);

/// Byte storage of a memref buffer; `poison` holds one flag per byte.
struct Buffer {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> poison;
  bool freed = false;
  bool isStack = false;
};

/// A run-time value. Tensors and vectors share their (immutable) element
/// array between copies; memrefs share their buffer between views.
class RuntimeValue {
public:
  enum class Kind { Empty, Scalar, Tensor, Vector, MemRef };

  RuntimeValue() = default;
  static RuntimeValue getScalar(Type type, Scalar s);
  /// A tensor or vector (by `type`) with `shape` and `elements` in row-major
  /// order; `elements.size()` must be the product of `shape`.
  static RuntimeValue getShaped(Type type, ArrayRef<int64_t> shape,
                                const std::vector<Scalar> &elements);
  /// The same with the elements already packed for the element type.
  static RuntimeValue getShaped(Type type, ArrayRef<int64_t> shape,
                                ElementArray elements);
  /// A memref view of `buffer`: element (i0, i1, ...) lives at byte
  /// `byteBase + (offset + sum(ik * strides[k])) * elementBytes`.
  static RuntimeValue getMemRef(Type type, std::shared_ptr<Buffer> buffer,
                                int64_t byteBase, int64_t offset,
                                ArrayRef<int64_t> sizes,
                                ArrayRef<int64_t> strides);

  Kind getKind() const { return kind; }
  bool isScalar() const { return kind == Kind::Scalar; }
  bool isTensor() const { return kind == Kind::Tensor; }
  bool isVector() const { return kind == Kind::Vector; }
  bool isMemRef() const { return kind == Kind::MemRef; }
  bool isShaped() const { return kind == Kind::Tensor || kind == Kind::Vector; }
  explicit operator bool() const { return kind != Kind::Empty; }

  /// The IR type this value was made for (shape may be dynamic in it).
  Type getType() const { return type; }
  /// Element type for shaped values and memrefs, the type for scalars.
  Type getElementType() const;

  // Scalars.
  const Scalar &getScalar() const { return scalar; }

  // Tensors, vectors (shape) and memrefs (sizes).
  ArrayRef<int64_t> getShape() const { return shape; }
  int64_t getRank() const { return static_cast<int64_t>(shape.size()); }
  int64_t getNumElements() const;
  /// The packed elements (shared between copies of the value).
  const ElementArray &getElementArray() const { return *elements; }
  /// Every element as a scalar (a copy).
  std::vector<Scalar> getElements() const { return elements->toScalars(); }
  Scalar getElement(int64_t flat) const { return elements->get(flat); }

  // Memrefs.
  const std::shared_ptr<Buffer> &getBuffer() const { return buffer; }
  int64_t getByteBase() const { return byteBase; }
  int64_t getOffset() const { return offset; }
  ArrayRef<int64_t> getStrides() const { return strides; }
  /// Byte address of the element at `indices` (unchecked).
  int64_t getByteAddress(ArrayRef<int64_t> indices) const;
  /// Reads/writes the element at the byte address `addr` of the buffer.
  Scalar loadAt(int64_t addr) const;
  void storeAt(int64_t addr, const Scalar &value) const;
  /// True when `indices` lie within the sizes and the bytes they address lie
  /// within the buffer.
  bool inBounds(ArrayRef<int64_t> indices) const;

  /// The same value with another IR type (casts that keep the data).
  RuntimeValue withType(Type newType) const;
  /// A tensor or vector with the same elements in row-major order, of
  /// `newType` and `newShape` (of the same element count).
  RuntimeValue withShape(Type newType, ArrayRef<int64_t> newShape) const;

private:
  Kind kind = Kind::Empty;
  Type type;
  Scalar scalar;
  SmallVector<int64_t, 4> shape;
  std::shared_ptr<const ElementArray> elements;
  std::shared_ptr<Buffer> buffer;
  int64_t byteBase = 0;
  int64_t offset = 0;
  /// Bytes of one memref element and whether it is complex (two parts),
  /// kept so that element accesses need not look at the type.
  int64_t memElementBytes = 1;
  bool memComplex = false;
  SmallVector<int64_t, 4> strides;
};

/// Row-major strides of `shape`.
SmallVector<int64_t, 4> getRowMajorStrides(ArrayRef<int64_t> shape);
/// Row-major flat index of `indices` in `shape`.
int64_t linearize(ArrayRef<int64_t> indices, ArrayRef<int64_t> shape);
/// Indices of the row-major flat position `flat` in `shape`.
SmallVector<int64_t, 4> delinearize(int64_t flat, ArrayRef<int64_t> shape);
/// Advances `indices` to the next row-major position within `shape`;
/// returns false after the last one.
bool nextIndex(SmallVectorImpl<int64_t> &indices, ArrayRef<int64_t> shape);

/// Reads every element of a memref view in row-major order.
std::vector<Scalar> readAll(const RuntimeValue &memref);

/// Prints `value` in the text format's literal forms: `42 : i32`,
/// `1.5 : f32`, `dense<[[1, 2], [3, 4]]> : tensor<2x2xi32>` (memrefs print
/// their contents as `dense<...> : memref<...>`); poison elements print as
/// `poison`.
std::string printValue(const RuntimeValue &value);
/// Prints one scalar of `type` without a type suffix.
std::string printScalar(const Scalar &s, Type type);

} // namespace interp
} // namespace norv
