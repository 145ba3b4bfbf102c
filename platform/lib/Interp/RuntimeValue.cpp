//===- RuntimeValue.cpp - Values the reference interpreter computes with --===//
//
// Scalar conversions, shaped values, memref views over byte buffers, and
// printing in the text format's literal forms.
//
//===----------------------------------------------------------------------===//

#include <norv/IR/AsmPrinter.h>
#include <norv/Interp/RuntimeValue.h>

#include <wexo/raw_ostream.h>

#include <cstring>

using namespace norv;
using namespace norv::interp;

// Converts between raw-bit Scalars and arbitrary-precision numbers, does row-major index
// arithmetic, and builds, accesses and prints runtime values. Integers are packed masked to their
// type's width and are sign-extended only when read back as int64_t. Tensors and vectors hold a
// shared immutable element array, while memrefs are views on a shared mutable buffer, so a store
// through one view shows in others over the same bytes. Memref access runs from indices to a byte
// address and then to a load or store; printing first gathers the elements in row-major order and
// then formats each one.
wexo::APInt interp::toAPInt(const Scalar &s, Type type) {
  unsigned width = getScalarBitWidth(type);
  if (width == 0)
    width = 64;
  return wexo::APInt(width, s.bits);
}

// Keeps at most the low 64 bits of a wider value, then clears the bits above the type's width.
Scalar interp::fromAPInt(const wexo::APInt &value, Type type) {
  unsigned width = getScalarBitWidth(type);
  Scalar s;
  s.bits = value.zextOrTrunc(64).getZExtValue();
  // Both bounds matter: shifting by 64 would be undefined, and a width of 0 would give a mask that
  // wipes every bit.
  if (width < 64 && width > 0)
    s.bits &= (uint64_t(1) << width) - 1;
  return s;
}

// Wraps modulo the width: for i8, 300 becomes 44 and -1 becomes 0xFF.
Scalar interp::fromInt(int64_t value, Type type) {
  unsigned width = getScalarBitWidth(type);
  Scalar s;
  s.bits = static_cast<uint64_t>(value);
  if (width < 64 && width > 0)
    s.bits &= (uint64_t(1) << width) - 1;
  return s;
}

// Undoes the masking by sign-extending from the type's width, so 0xFF as i8 reads as -1. Types of
// width 0 use all 64 bits.
int64_t interp::toInt(const Scalar &s, Type type) {
  unsigned width = getScalarBitWidth(type);
  if (width == 0 || width >= 64)
    return static_cast<int64_t>(s.bits);
  if (width == 1)
    return s.bits & 1; // i1 reads as 0/1 for conditions and sizes.
  return wexo::APInt(width, s.bits).getSExtValue();
}

// Lets the float conversions accept a complex type, whose real and imaginary parts each convert as
// the element type.
static Type partType(Type type) {
  if (auto ct = dyn_cast<ComplexType>(type))
    return ct.getElementType();
  return type;
}

wexo::APFloat interp::toAPFloat(uint64_t bits, Type floatType) {
  auto ft = cast<FloatType>(partType(floatType));
  return wexo::APFloat(ft.getFloatSemantics(),
                       wexo::APInt(ft.getWidth(), bits));
}

Scalar interp::fromAPFloat(const wexo::APFloat &value, Type floatType) {
  auto ft = cast<FloatType>(partType(floatType));
  wexo::APFloat v = value;
  // Semantics are compared by address, since each format has one semantics object. A differing
  // format is rounded to nearest, ties to even, and the loss flag is ignored.
  if (&v.getSemantics() != &ft.getFloatSemantics()) {
    bool loses = false;
    v.convert(ft.getFloatSemantics(), wexo::APFloat::rmNearestTiesToEven,
              &loses);
  }
  Scalar s;
  s.bits = v.bitcastToAPInt().getZExtValue();
  return s;
}

Scalar interp::fromDouble(double value, Type floatType) {
  return fromAPFloat(wexo::APFloat(value), floatType);
}

//===----------------------------------------------------------------------===//
// Index helpers
//===----------------------------------------------------------------------===//

SmallVector<int64_t, 4> interp::getRowMajorStrides(ArrayRef<int64_t> shape) {
  // Works from the innermost dimension outwards: shape [2, 3, 4] gives strides [12, 4, 1]. The
  // size is made signed before subtracting 2, so ranks 0 and 1 skip the loop instead of wrapping
  // around.
  SmallVector<int64_t, 4> strides(shape.size(), 1);
  for (int64_t i = static_cast<int64_t>(shape.size()) - 2; i >= 0; --i)
    strides[i] = strides[i + 1] * shape[i + 1];
  return strides;
}

// Folds in one dimension at a time: [1, 2] in shape [2, 3] gives 1, then 1 * 3 + 2 = 5. Indices
// are not range-checked, and rank 0 gives 0.
int64_t interp::linearize(ArrayRef<int64_t> indices, ArrayRef<int64_t> shape) {
  int64_t flat = 0;
  for (size_t i = 0; i < shape.size(); ++i)
    flat = flat * shape[i] + indices[i];
  return flat;
}

// Inverse of linearize, peeling off the innermost dimension first: 5 in shape [2, 3] gives 5 % 3 =
// 2, then 5 / 3 = 1, hence [1, 2].
SmallVector<int64_t, 4> interp::delinearize(int64_t flat,
                                            ArrayRef<int64_t> shape) {
  SmallVector<int64_t, 4> indices(shape.size(), 0);
  for (int64_t i = static_cast<int64_t>(shape.size()) - 1; i >= 0; --i) {
    // A zero-sized dimension would divide by zero; its index stays 0.
    if (shape[i] == 0)
      continue;
    indices[i] = flat % shape[i];
    flat /= shape[i];
  }
  return indices;
}

// Steps like an odometer, last dimension fastest: in shape [2, 3], [0, 2] becomes [1, 0].
bool interp::nextIndex(SmallVectorImpl<int64_t> &indices,
                       ArrayRef<int64_t> shape) {
  for (int64_t i = static_cast<int64_t>(shape.size()) - 1; i >= 0; --i) {
    if (++indices[i] < shape[i])
      return true;
    indices[i] = 0;
  }
  // Every index has wrapped to 0 here. Rank 0 arrives at once, so a do-while loop visits its
  // single element exactly once.
  return false;
}

//===----------------------------------------------------------------------===//
// RuntimeValue
//===----------------------------------------------------------------------===//

RuntimeValue RuntimeValue::getScalar(Type type, Scalar s) {
  RuntimeValue v;
  v.kind = Kind::Scalar;
  v.type = type;
  v.scalar = s;
  return v;
}

/// The element type of a shaped `type`, else `type`.
static Type elementTypeOf(Type type) {
  if (auto st = dyn_cast<ShapedType>(type))
    return st.getElementType();
  return type;
}

RuntimeValue RuntimeValue::getShaped(Type type, ArrayRef<int64_t> shape,
                                     const std::vector<Scalar> &elements) {
  return getShaped(type, shape,
                   ElementArray::fromScalars(elementTypeOf(type), elements));
}

RuntimeValue RuntimeValue::getShaped(Type type, ArrayRef<int64_t> shape,
                                     ElementArray elements) {
  // Elements packed for another width are repacked for this type.
  Type elementType = elementTypeOf(type);
  if (!(ElementLayout::of(elementType) == elements.getLayout()))
    elements = ElementArray::fromScalars(elementType, elements.toScalars());
  RuntimeValue v;
  v.kind = isa<VectorType>(type) ? Kind::Vector : Kind::Tensor;
  v.type = type;
  v.shape.assign(shape.begin(), shape.end());
  // Copies of the value share this array, which is why it is const.
  v.elements = std::make_shared<const ElementArray>(std::move(elements));
  return v;
}

RuntimeValue RuntimeValue::getMemRef(Type type, std::shared_ptr<Buffer> buffer,
                                     int64_t byteBase, int64_t offset,
                                     ArrayRef<int64_t> sizes,
                                     ArrayRef<int64_t> strides) {
  RuntimeValue v;
  v.kind = Kind::MemRef;
  v.type = type;
  v.buffer = std::move(buffer);
  v.byteBase = byteBase;
  v.offset = offset;
  v.shape.assign(sizes.begin(), sizes.end());
  v.strides.assign(strides.begin(), strides.end());
  // Cached for address computation, loads and stores. The type must be set first, because
  // getElementType reads it.
  v.memElementBytes = getElementByteSize(v.getElementType());
  v.memComplex = isa<ComplexType>(v.getElementType());
  return v;
}

Type RuntimeValue::getElementType() const {
  if (auto st = dyn_cast_if_present<ShapedType>(type))
    return st.getElementType();
  return type;
}

// The empty product makes rank 0 count as one element; any zero dimension makes the total 0.
int64_t RuntimeValue::getNumElements() const {
  int64_t n = 1;
  for (int64_t d : shape)
    n *= d;
  return n;
}

// Offset and strides count elements, byteBase counts bytes. With byteBase 16, offset 2, strides
// [4, 1] and 4-byte elements, [1, 3] is element 2 + 4 + 3 = 9, at byte 16 + 36 = 52.
int64_t RuntimeValue::getByteAddress(ArrayRef<int64_t> indices) const {
  int64_t linear = offset;
  for (size_t i = 0; i < indices.size(); ++i)
    linear += indices[i] * strides[i];
  return byteBase + linear * memElementBytes;
}

bool RuntimeValue::inBounds(ArrayRef<int64_t> indices) const {
  if (indices.size() != shape.size())
    return false;
  for (size_t i = 0; i < indices.size(); ++i)
    if (indices[i] < 0 || indices[i] >= shape[i])
      return false;
  // Indices within the shape can still leave the buffer through the view's offset or strides, so
  // the whole element's byte range is checked too.
  int64_t addr = getByteAddress(indices);
  return addr >= 0 &&
         addr + memElementBytes <= static_cast<int64_t>(buffer->bytes.size());
}

// Does no bounds check; the caller must pass an address whose full element lies in the buffer.
Scalar RuntimeValue::loadAt(int64_t addr) const {
  int64_t size = memElementBytes;
  int64_t part = memComplex ? size / 2 : size;
  Scalar s;
  // Poison is tracked per byte, and one poisoned byte poisons the whole scalar, both parts of a
  // complex included.
  for (int64_t i = 0; i < size; ++i)
    s.poison |= buffer->poison[addr + i] != 0;
  std::memcpy(&s.bits, &buffer->bytes[addr], static_cast<size_t>(part));
  if (memComplex)
    std::memcpy(&s.imag, &buffer->bytes[addr + part],
                static_cast<size_t>(part));
  return s;
}

// Const because only the shared buffer changes, not the view itself.
void RuntimeValue::storeAt(int64_t addr, const Scalar &value) const {
  int64_t size = memElementBytes;
  int64_t part = memComplex ? size / 2 : size;
  std::memcpy(&buffer->bytes[addr], &value.bits, static_cast<size_t>(part));
  if (memComplex)
    std::memcpy(&buffer->bytes[addr + part], &value.imag,
                static_cast<size_t>(part));
  // Every byte's flag is overwritten, so storing a clean value also clears earlier poison.
  std::memset(&buffer->poison[addr], value.poison ? 1 : 0,
              static_cast<size_t>(size));
}

RuntimeValue RuntimeValue::withType(Type newType) const {
  RuntimeValue v = *this;
  v.type = newType;
  if (v.kind == Kind::MemRef) {
    // The view keeps its buffer, byteBase, offset and strides, but these now step in units of the
    // new element size.
    v.memElementBytes = getElementByteSize(v.getElementType());
    v.memComplex = isa<ComplexType>(v.getElementType());
  }
  if (v.kind == Kind::Tensor || v.kind == Kind::Vector) {
    v.kind = isa<VectorType>(newType) ? Kind::Vector : Kind::Tensor;
    // A new element type of another width repacks the same scalars.
    Type newElementType = v.getElementType();
    if (!(ElementLayout::of(newElementType) == elements->getLayout()))
      v.elements = std::make_shared<const ElementArray>(
          ElementArray::fromScalars(newElementType, elements->toScalars()));
  }
  return v;
}

// Replaces only the type and the sizes. Strides and element count are not adjusted, so the new
// shape has to fit them.
RuntimeValue RuntimeValue::withShape(Type newType,
                                     ArrayRef<int64_t> newShape) const {
  RuntimeValue v = withType(newType);
  v.shape.assign(newShape.begin(), newShape.end());
  return v;
}

// Returns elements in logical row-major order, whatever order the strides give them in memory.
std::vector<Scalar> interp::readAll(const RuntimeValue &memref) {
  std::vector<Scalar> out;
  out.reserve(static_cast<size_t>(memref.getNumElements()));
  SmallVector<int64_t> idx(memref.getRank(), 0);
  // The loop below loads before it tests, so an empty memref must leave here.
  if (memref.getNumElements() == 0)
    return out;
  do
    out.push_back(memref.loadAt(memref.getByteAddress(idx)));
  while (nextIndex(idx, memref.getShape()));
  return out;
}

//===----------------------------------------------------------------------===//
// Printing
//===----------------------------------------------------------------------===//

static std::string printFloatBits(uint64_t bits, Type type) {
  std::string out;
  wexo::raw_string_ostream os(out);
  AsmPrinter printer(os);
  printer.printFloat(toAPFloat(bits, type));
  os.flush();
  return out;
}

// Poison is tested first, since the bits then carry no meaning. i1 is caught before the integer
// fallback, which prints signed decimals.
std::string interp::printScalar(const Scalar &s, Type type) {
  if (s.poison)
    return "poison";
  if (isa<ComplexType>(type))
    return "(" + printFloatBits(s.bits, type) + ", " +
           printFloatBits(s.imag, type) + ")";
  if (isa<FloatType>(type))
    return printFloatBits(s.bits, type);
  if (type.isInteger(1))
    return (s.bits & 1) ? "true" : "false";
  return std::to_string(toInt(s, type));
}

static std::string typeString(Type type) {
  std::string out;
  wexo::raw_string_ostream os(out);
  type.print(os);
  os.flush();
  return out;
}

// Each recursion level prints one dimension. All levels advance the same pos through the flat
// elements, so 1, 2, 3, 4 in shape [2, 2] prints as [[1, 2], [3, 4]], and a zero-sized dimension
// prints as [].
static void printNested(std::string &out, ArrayRef<Scalar> elems,
                        ArrayRef<int64_t> shape, Type et, size_t dim,
                        int64_t &pos) {
  if (dim == shape.size()) {
    out += printScalar(elems[pos++], et);
    return;
  }
  out += '[';
  for (int64_t i = 0; i < shape[dim]; ++i) {
    if (i)
      out += ", ";
    printNested(out, elems, shape, et, dim + 1, pos);
  }
  out += ']';
}

std::string interp::printValue(const RuntimeValue &value) {
  if (!value)
    return "<empty>";
  if (value.isScalar())
    return printScalar(value.getScalar(), value.getType()) + " : " +
           typeString(value.getType());
  // Both sources yield a flat row-major list, the order printNested consumes.
  std::vector<Scalar> elems =
      value.isMemRef() ? readAll(value) : value.getElements();
  Type et = value.getElementType();
  std::string out = "dense<";
  int64_t pos = 0;
  if (value.getRank() == 0)
    out += printScalar(elems[0], et);
  else
    printNested(out, elems, value.getShape(), et, 0, pos);
  out += "> : ";
  // Print the concrete shape (dynamic sizes resolved) with the element type.
  std::string kindName = value.isMemRef()   ? "memref"
                         : value.isVector() ? "vector"
                                            : "tensor";
  out += kindName + "<";
  // Each size is followed by an x, so sizes 2 and 3 of f32 give 2x3xf32, and rank 0 gives just the
  // element type. A memref's offset and strides are not printed.
  for (int64_t d : value.getShape())
    out += std::to_string(d) + "x";
  out += typeString(et) + ">";
  return out;
}
