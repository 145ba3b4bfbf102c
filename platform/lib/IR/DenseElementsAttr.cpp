//===- DenseElementsAttr.cpp - Dense elements of tensors and vectors -----===//
//
// Dense elements keep each element as ceil(width / 8) little-endian bytes
// (integers and index as their two's-complement bits, floats as their bit
// patterns). An attribute whose elements are all equal keeps one element and
// is a splat, so equal contents give the same uniqued attribute whichever
// way they were built.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinAttributes.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

using namespace norv;
using namespace norv::detail;

// Packs constant elements of shaped types into uniqued byte buffers and reads them back. The `get`
// overloads end in the APInt or APFloat one, which checks the count, serializes values with
// appendBytes and hands the bytes to getFromBytes; that collapses equal elements and uniques the
// result. The storage copies the key's bytes into its allocator, since the key only borrows a
// buffer that dies with the factory call. Readers go the other way: getElementBytesAt locates an
// element and readBits rebuilds its bits. Both directions must agree on element width, byte order
// and the splat flag.
DenseElementsAttrStorage *
DenseElementsAttrStorage::construct(StorageAllocator &alloc, const KeyTy &key) {
  auto *storage = new (alloc.allocate<DenseElementsAttrStorage>())
      DenseElementsAttrStorage();
  storage->setType(std::get<0>(key));
  storage->data = alloc.copyInto(std::get<1>(key));
  storage->splat = std::get<2>(key);
  return storage;
}

namespace {
/// The bit width of an element of `type` (64 for index).
unsigned getElementBitWidth(Type type) {
  if (type.isIndex())
    return IndexType::kInternalStorageBitWidth;
  return type.getIntOrFloatBitWidth();
}

/// The bytes one element of `type` takes.
size_t getElementBytes(Type type) { return (getElementBitWidth(type) + 7) / 8; }

/// Appends the low `bytes` bytes of `value`, least significant first.
void appendBytes(std::vector<char> &out, const wexo::APInt &value,
                 size_t bytes) {
  // Taking bytes out by shifting keeps the stored order independent of the host's endianness. A
  // 12-bit 0xABC takes two bytes, BC and then 0A.
  const uint64_t *words = value.getRawData();
  unsigned numWords = value.getNumWords();
  for (size_t i = 0; i < bytes; ++i) {
    size_t word = i / 8;
    // Bytes past the value's last word are written as zero rather than read out of bounds.
    uint64_t bits = word < numWords ? words[word] : 0;
    out.push_back(static_cast<char>((bits >> ((i % 8) * 8)) & 0xff));
  }
}

/// Reads `width` bits from `bytes` (little-endian) into words.
wexo::APInt readBits(const char *bytes, unsigned width) {
  // Inverse of appendBytes. For width 80 this gives 10 bytes in 2 words, and bytes 8 and 9 land in
  // the low 16 bits of the second word.
  size_t numBytes = (width + 7) / 8;
  wexo::SmallVector<uint64_t, 2> words((numBytes + 7) / 8, 0);
  // The cast through unsigned char stops a byte such as 0xff from sign-extending and setting all
  // the higher bits of the word.
  for (size_t i = 0; i < numBytes; ++i)
    words[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i]))
                    << ((i % 8) * 8);
  // Clears the bits above `width` in the top word: width 12 masks with 0xFFF. Full words skip
  // this, because a width of 64 would otherwise yield a mask of zero.
  if (width % 64)
    words.back() &= (uint64_t(1) << (width % 64)) - 1;
  return wexo::APInt(width, static_cast<unsigned>(words.size()), words.data());
}

/// Builds the uniqued attribute from the bytes of every element (or of one
/// element for a splat), detecting splats.
DenseElementsAttr getFromBytes(ShapedType type, std::vector<char> bytes,
                               size_t elementBytes, bool splat) {
  // Four i8 values 5, 5, 5, 5 match at offsets 1, 2 and 3 and shrink to one byte; 5, 5, 6, 5 stops
  // at offset 2 and keeps all four. The comparison is on bytes, so 0.0 and -0.0 count as different
  // and NaNs with the same bits as equal. Empty data stays a non-splat.
  if (!splat && !bytes.empty()) {
    splat = true;
    for (size_t off = elementBytes; off < bytes.size() && splat;
         off += elementBytes)
      splat = std::memcmp(bytes.data(), bytes.data() + off, elementBytes) == 0;
    if (splat)
      bytes.resize(elementBytes);
  }
  return DenseElementsAttr::Base::get(
      type.getContext(),
      DenseElementsAttrStorage::KeyTy(
          type, wexo::ArrayRef<char>(bytes.data(), bytes.size()), splat));
}

/// Checks the value count for `type` and returns the values to store: one
/// per element, or one splat value. A splat of a type without elements
/// stores nothing: it is the empty constant of that type.
template <typename T>
wexo::ArrayRef<T> checkCount(ShapedType type, wexo::ArrayRef<T> values) {
  // A 2x3 type accepts six values or one. The count is only asserted, so callers must pass a
  // matching number.
  assert(type.hasStaticShape() && "dense elements need a static shape");
  int64_t numElements = type.getNumElements();
  assert((static_cast<int64_t>(values.size()) == numElements ||
          values.size() == 1) &&
         "one value per element, or one splat value");
  // Drops a lone splat value too, so a type without elements has one stored form: no bytes and a
  // false splat flag, since the callers derive the flag from a size of 1.
  if (numElements == 0)
    return {};
  return values;
}
} // namespace

DenseElementsAttr DenseElementsAttr::get(ShapedType type,
                                         wexo::ArrayRef<wexo::APInt> values) {
  Type elementType = type.getElementType();
  assert(elementType.isIntOrIndex() &&
         "integer values for non-integer elements");
  // Must come before the splat test below, which relies on the count of values to store and not on
  // the count passed in.
  values = checkCount(type, values);
  bool splat = values.size() == 1;
  size_t elementBytes = getElementBytes(elementType);
  std::vector<char> bytes;
  bytes.reserve(values.size() * elementBytes);
  for (const wexo::APInt &value : values) {
    // Values are neither extended nor truncated here; the caller supplies them at the element's
    // exact width, which is 64 for index.
    assert(value.getBitWidth() == getElementBitWidth(elementType) &&
           "value width differs from the element width");
    appendBytes(bytes, value, elementBytes);
  }
  return getFromBytes(type, std::move(bytes), elementBytes, splat);
}

DenseElementsAttr DenseElementsAttr::get(ShapedType type,
                                         wexo::ArrayRef<wexo::APFloat> values) {
  auto elementType = wexo::dyn_cast<FloatType>(type.getElementType());
  assert(elementType && "float values for non-float elements");
  values = checkCount(type, values);
  bool splat = values.size() == 1;
  size_t elementBytes = getElementBytes(elementType);
  std::vector<char> bytes;
  bytes.reserve(values.size() * elementBytes);
  for (const wexo::APFloat &value : values) {
    wexo::APFloat converted = value;
    // Semantics are compared by address, so values already in the element's format keep their bits
    // untouched. Others are rounded: a double 0.1 for an f32 element is stored as the nearest f32.
    if (&converted.getSemantics() != &elementType.getFloatSemantics()) {
      bool losesInfo = false;
      converted.convert(elementType.getFloatSemantics(),
                        wexo::RoundingMode::NearestTiesToEven, &losesInfo);
    }
    appendBytes(bytes, converted.bitcastToAPInt(), elementBytes);
  }
  return getFromBytes(type, std::move(bytes), elementBytes, splat);
}

DenseElementsAttr DenseElementsAttr::get(ShapedType type,
                                         wexo::ArrayRef<Attribute> values) {
  Type elementType = type.getElementType();
  // The element type picks the attribute kind: float elements need FloatAttr values, all others
  // IntegerAttr. The integers keep their own width, which the APInt overload then checks against
  // the element width.
  if (elementType.isFloat()) {
    wexo::SmallVector<wexo::APFloat, 8> floats;
    for (Attribute value : values)
      floats.push_back(wexo::cast<FloatAttr>(value).getValue());
    return get(type, wexo::ArrayRef<wexo::APFloat>(floats));
  }
  wexo::SmallVector<wexo::APInt, 8> ints;
  for (Attribute value : values)
    ints.push_back(wexo::cast<IntegerAttr>(value).getValue());
  return get(type, wexo::ArrayRef<wexo::APInt>(ints));
}

DenseElementsAttr DenseElementsAttr::get(ShapedType type, bool value) {
  assert(type.getElementType().isInteger(1) && "boolean splat of non-i1");
  wexo::APInt bit(1, value ? 1 : 0);
  return get(type, wexo::ArrayRef<wexo::APInt>(bit));
}

DenseElementsAttr DenseElementsAttr::get(ShapedType type,
                                         wexo::ArrayRef<int64_t> values) {
  Type elementType = type.getElementType();
  // Integers given for float elements go through double, and the APFloat overload then rounds them
  // to the element's format.
  if (elementType.isFloat()) {
    wexo::SmallVector<double, 8> doubles;
    for (int64_t v : values)
      doubles.push_back(static_cast<double>(v));
    return get(type, wexo::ArrayRef<double>(doubles));
  }
  unsigned width = getElementBitWidth(elementType);
  wexo::SmallVector<wexo::APInt, 8> ints;
  // Treating the value as signed matters for elements wider than 64 bits: -1 in an i128 fills all
  // 16 bytes with ff instead of only the low 8.
  for (int64_t v : values)
    ints.push_back(
        wexo::APInt(width, static_cast<uint64_t>(v), /*isSigned=*/true));
  return get(type, wexo::ArrayRef<wexo::APInt>(ints));
}

DenseElementsAttr DenseElementsAttr::get(ShapedType type,
                                         wexo::ArrayRef<double> values) {
  assert(type.getElementType().isFloat() && "doubles for non-float elements");
  wexo::SmallVector<wexo::APFloat, 8> floats;
  for (double v : values)
    floats.push_back(wexo::APFloat(v));
  return get(type, wexo::ArrayRef<wexo::APFloat>(floats));
}

ShapedType DenseElementsAttr::getType() const {
  // Rewraps the stored type without a checked cast. This holds because the factories here build
  // every key from a ShapedType.
  return ShapedType(
      static_cast<const detail::TypeStorage *>(getImpl()->getType().getImpl()));
}

Type DenseElementsAttr::getElementType() const {
  return getType().getElementType();
}

int64_t DenseElementsAttr::getNumElements() const {
  return getType().getNumElements();
}

// Only the type in the key changes; the element bytes keep their linear order, so element 4 of a
// 2x3 constant is element 4 of the 3x2 one. The splat flag stays valid because the element count
// is unchanged.
DenseElementsAttr DenseElementsAttr::reshape(ShapedType newType) const {
  assert(newType.getElementType() == getElementType() &&
         "reshape keeps the element type");
  assert(newType.hasStaticShape() &&
         newType.getNumElements() == getNumElements() &&
         "reshape keeps the number of elements");
  return Base::get(getContext(), DenseElementsAttrStorage::KeyTy(
                                     newType, getImpl()->data, isSplat()));
}

DenseElementsAttr DenseElementsAttr::resizeSplat(ShapedType newType) const {
  assert(isSplat() && "resizing a non-splat");
  assert(newType.getElementType() == getElementType() &&
         "resize keeps the element type");
  assert(newType.hasStaticShape() && "a splat needs a static shape");
  // Without elements the stored value must go, to match the form checkCount leads to; otherwise
  // two different attributes would stand for the same empty constant.
  if (newType.getNumElements() == 0)
    return Base::get(getContext(), DenseElementsAttrStorage::KeyTy(
                                       newType, wexo::ArrayRef<char>(), false));
  return Base::get(getContext(), DenseElementsAttrStorage::KeyTy(
                                     newType, getImpl()->data, true));
}

wexo::FailureOr<DenseElementRange<wexo::APFloat>>
DenseElementsAttr::tryGetFloatValues() const {
  return tryGetValues<wexo::APFloat>();
}

//===----------------------------------------------------------------------===//
// Element access
//===----------------------------------------------------------------------===//

namespace {
const char *getElementBytesAt(const DenseElementsAttrStorage *storage,
                              Type elementType, int64_t index) {
  // A splat holds a single element, so any index maps to its start and is not range-checked.
  if (storage->splat)
    return storage->data.data();
  size_t offset = static_cast<size_t>(index) * getElementBytes(elementType);
  // For i16 elements, index 3 starts at byte 6. A small negative index becomes a huge offset and
  // trips this assertion.
  assert(offset < storage->data.size() && "element index out of range");
  return storage->data.data() + offset;
}
} // namespace

wexo::APInt DenseElementsAttr::getIntElement(int64_t index) const {
  Type elementType = getElementType();
  return readBits(getElementBytesAt(getImpl(), elementType, index),
                  getElementBitWidth(elementType));
}

wexo::APFloat DenseElementsAttr::getFloatElement(int64_t index) const {
  auto elementType = wexo::cast<FloatType>(getElementType());
  return wexo::APFloat(
      elementType.getFloatSemantics(),
      readBits(getElementBytesAt(getImpl(), elementType, index),
               elementType.getWidth()));
}

// Reads the top bit as a sign: an i8 0xff gives -1, and a true i1 also gives -1. Elements wider
// than 64 bits yield their low 64 bits.
int64_t DenseElementsAttr::getSExtElement(int64_t index) const {
  wexo::APInt value = getIntElement(index);
  return value.getBitWidth() > 64 ? value.trunc(64).getSExtValue()
                                  : value.getSExtValue();
}

// Reads the same bits as unsigned: an i8 0xff gives 255 and a true i1 gives 1. Wider elements are
// cut to 64 bits as in getSExtElement.
uint64_t DenseElementsAttr::getZExtElement(int64_t index) const {
  wexo::APInt value = getIntElement(index);
  return value.getBitWidth() > 64 ? value.trunc(64).getZExtValue()
                                  : value.getZExtValue();
}

double DenseElementsAttr::getDoubleElement(int64_t index) const {
  wexo::APFloat value = getFloatElement(index);
  bool losesInfo = false;
  // Needed before convertToDouble so that narrower and wider formats both work; values a double
  // cannot hold exactly are rounded.
  value.convert(wexo::APFloat::IEEEdouble(),
                wexo::RoundingMode::NearestTiesToEven, &losesInfo);
  return value.convertToDouble();
}

Attribute DenseElementsAttr::getAttributeElement(int64_t index) const {
  Type elementType = getElementType();
  if (elementType.isFloat())
    return FloatAttr::get(elementType, getFloatElement(index));
  return IntegerAttr::get(elementType, getIntElement(index));
}

//===----------------------------------------------------------------------===//
// Views
//===----------------------------------------------------------------------===//

bool DenseIntElementsAttr::classof(Attribute attr) {
  // The views add no storage of their own: membership rests on the element type alone, and an
  // attribute of another kind fails the dyn_cast and gives false.
  auto dense = wexo::dyn_cast<DenseElementsAttr>(attr);
  return dense && dense.getElementType().isIntOrIndex();
}

bool DenseFPElementsAttr::classof(Attribute attr) {
  auto dense = wexo::dyn_cast<DenseElementsAttr>(attr);
  return dense && dense.getElementType().isFloat();
}

bool DenseTypedElementsAttr::classof(Attribute attr) {
  auto dense = wexo::dyn_cast<DenseElementsAttr>(attr);
  return dense && dense.getElementType().isIntOrFloat();
}
