//===- BuiltinAttributes.cpp - The builtin attributes of the IR ----------===//
//
// Construction and queries of the scalar, container, layout, symbol and
// dense-array attributes. Dense elements live in DenseElementsAttr.cpp.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>

#include <algorithm>
#include <cassert>

using namespace norv;
using namespace norv::detail;

//===----------------------------------------------------------------------===//
// Storages
//===----------------------------------------------------------------------===//

StringAttrStorage *StringAttrStorage::construct(StorageAllocator &alloc,
                                                KeyTy key) {
  // The storage object is placement-constructed in memory from the uniquer's allocator, and its
  // value comes from copyInto, so it does not keep referring to the caller's character buffer.
  auto *storage = new (alloc.allocate<StringAttrStorage>()) StringAttrStorage();
  storage->value = alloc.copyInto(key);
  return storage;
}

ArrayAttrStorage *ArrayAttrStorage::construct(StorageAllocator &alloc,
                                              KeyTy key) {
  auto *storage = new (alloc.allocate<ArrayAttrStorage>()) ArrayAttrStorage();
  storage->value = alloc.copyInto(key);
  return storage;
}

DictionaryAttrStorage *DictionaryAttrStorage::construct(StorageAllocator &alloc,
                                                        KeyTy key) {
  auto *storage =
      new (alloc.allocate<DictionaryAttrStorage>()) DictionaryAttrStorage();
  storage->value = alloc.copyInto(key);
  return storage;
}

// The offset is a plain integer and can be assigned, but the strides in the key are only a view
// and have to go through the allocator.
StridedLayoutAttrStorage *
StridedLayoutAttrStorage::construct(StorageAllocator &alloc, const KeyTy &key) {
  auto *storage = new (alloc.allocate<StridedLayoutAttrStorage>())
      StridedLayoutAttrStorage();
  storage->offset = std::get<0>(key);
  storage->strides = alloc.copyInto(std::get<1>(key));
  return storage;
}

SymbolRefAttrStorage *SymbolRefAttrStorage::construct(StorageAllocator &alloc,
                                                      const KeyTy &key) {
  auto *storage =
      new (alloc.allocate<SymbolRefAttrStorage>()) SymbolRefAttrStorage();
  storage->root = std::get<0>(key);
  storage->nested = alloc.copyInto(std::get<1>(key));
  return storage;
}

// Stores the element type, the element count and the raw bytes side by side. The count is taken
// from the key as given and is not derived from the byte length here.
DenseArrayAttrStorage *DenseArrayAttrStorage::construct(StorageAllocator &alloc,
                                                        const KeyTy &key) {
  auto *storage =
      new (alloc.allocate<DenseArrayAttrStorage>()) DenseArrayAttrStorage();
  storage->elementType = std::get<0>(key);
  storage->size = std::get<1>(key);
  wexo::ArrayRef<char> raw = std::get<2>(key);
  // An empty array keeps the default data view, so nothing is allocated and memcpy is never
  // reached with an empty source.
  if (!raw.empty()) {
    // Aligned for the widest element representation (8 bytes).
    char *data = static_cast<char *>(alloc.allocate(raw.size(), 8));
    std::memcpy(data, raw.data(), raw.size());
    storage->data = wexo::ArrayRef<char>(data, raw.size());
  }
  return storage;
}

//===----------------------------------------------------------------------===//
// Scalars
//===----------------------------------------------------------------------===//

namespace {
// Gives the bit width an integer attribute of this type must have. Index has no width of its own
// and uses the fixed internal storage width. One IntegerAttr::get overload builds its value with
// this width and the other checks against it, so the two agree.
unsigned getIntegerAttrWidth(Type type) {
  if (type.isIndex())
    return IndexType::kInternalStorageBitWidth;
  auto intType = wexo::dyn_cast<IntegerType>(type);
  assert(intType && "integer attribute of a type that is not integer or index");
  return intType.getWidth();
}
} // namespace

// The value is passed as signed so that types wider than 64 bits are sign-extended: -1 in a
// 128-bit type sets all 128 bits, where a zero extension would leave the upper 64 clear.
IntegerAttr IntegerAttr::get(Type type, int64_t value) {
  return get(type, wexo::APInt(getIntegerAttrWidth(type),
                               static_cast<uint64_t>(value),
                               /*isSigned=*/true));
}

// The key is the pair of type and value, so 5 as i32 and 5 as i64 are different attributes. The
// value must already have exactly the width of the type; it is not resized here.
IntegerAttr IntegerAttr::get(Type type, const wexo::APInt &value) {
  assert(value.getBitWidth() == getIntegerAttrWidth(type) &&
         "integer attribute value of the wrong width");
  return Base::get(type.getContext(), IntegerAttrStorage::KeyTy(type, value));
}

// A bool attribute has no storage of its own: it is an integer attribute whose type is one bit
// wide, so an i1 IntegerAttr can be cast to BoolAttr.
bool BoolAttr::classof(Attribute attr) {
  auto intAttr = wexo::dyn_cast<IntegerAttr>(attr);
  return intAttr && intAttr.getType().isInteger(1);
}

// Builds the i1 integer attribute and rewraps its storage, which keeps the result in line with
// classof.
BoolAttr BoolAttr::get(NorvContext *ctx, bool value) {
  return BoolAttr(
      IntegerAttr::get(IntegerType::get(ctx, 1), wexo::APInt(1, value ? 1 : 0))
          .getImpl());
}

// The temporary has double semantics; the overload below rounds it to the semantics of the type.
FloatAttr FloatAttr::get(Type type, double value) {
  return get(type, wexo::APFloat(value));
}

// Rounds the value to the format of the type before uniquing, so the key holds what the type can
// represent. Rounding is silent: 0.1 for f32 becomes the nearest single, and 1e6 for f16 becomes
// infinity because the largest finite half is 65504.
FloatAttr FloatAttr::get(Type type, const wexo::APFloat &value) {
  auto floatType = wexo::dyn_cast<FloatType>(type);
  assert(floatType && "float attribute of a non-float type");
  wexo::APFloat converted = value;
  // Semantics are compared by address, since each float format is described by one shared object.
  if (&converted.getSemantics() != &floatType.getFloatSemantics()) {
    bool losesInfo = false;
    converted.convert(floatType.getFloatSemantics(),
                      wexo::RoundingMode::NearestTiesToEven, &losesInfo);
  }
  return Base::get(type.getContext(), FloatAttrStorage::KeyTy(type, converted));
}

// Converts a copy, leaving the stored value alone. Half, bfloat and single values all fit in a
// double exactly, so losesInfo needs no check.
double FloatAttr::getValueAsDouble() const {
  wexo::APFloat value = getValue();
  bool losesInfo = false;
  value.convert(wexo::APFloat::IEEEdouble(),
                wexo::RoundingMode::NearestTiesToEven, &losesInfo);
  return value.convertToDouble();
}

StringAttr StringAttr::get(NorvContext *ctx, wexo::StringRef value) {
  return Base::get(ctx, value);
}

TypeAttr TypeAttr::get(Type type) { return Base::get(type.getContext(), type); }

//===----------------------------------------------------------------------===//
// Containers
//===----------------------------------------------------------------------===//

ArrayAttr ArrayAttr::get(NorvContext *ctx, wexo::ArrayRef<Attribute> value) {
  return Base::get(ctx, value);
}

// Brings the entries into the canonical order that getNamed searches, so the caller's order does
// not matter except between duplicates, where the later entry wins. For example {b=1, a=2, b=3}
// sorts to {a=2, b=1, b=3} and is stored as {a=2, b=3}.
DictionaryAttr DictionaryAttr::get(NorvContext *ctx,
                                   wexo::ArrayRef<NamedAttribute> value) {
  wexo::SmallVector<NamedAttribute, 8> sorted(value.begin(), value.end());
  // The sort has to be stable: with an unstable one, either of two equal names could end up last
  // and be the one that is kept.
  std::stable_sort(sorted.begin(), sorted.end());
  // Equal names are adjacent and in their original order: keep the last.
  wexo::SmallVector<NamedAttribute, 8> unique;
  for (const NamedAttribute &entry : sorted) {
    // Comparing with the last kept entry is enough, because sorting has put equal names next to
    // each other.
    if (!unique.empty() && unique.back().getName() == entry.getName())
      unique.back() = entry;
    else
      unique.push_back(entry);
  }
  return Base::get(ctx, wexo::ArrayRef<NamedAttribute>(unique));
}

// Skips the sort and the duplicate removal of get. The caller must pass strictly ascending names;
// only the assertion checks this, and getNamed would miss entries if it did not hold.
DictionaryAttr
DictionaryAttr::getWithSorted(NorvContext *ctx,
                              wexo::ArrayRef<NamedAttribute> value) {
  // The predicate matches a neighbouring pair that is not strictly ascending, so it catches
  // duplicates as well as entries out of order.
  assert(std::adjacent_find(value.begin(), value.end(),
                            [](const NamedAttribute &a,
                               const NamedAttribute &b) { return !(a < b); }) ==
             value.end() &&
         "entries are not sorted with unique names");
  return Base::get(ctx, value);
}

// Binary search by name text, relying on the sorted, duplicate-free entries that both factories
// require or establish.
std::optional<NamedAttribute>
DictionaryAttr::getNamed(wexo::StringRef name) const {
  wexo::ArrayRef<NamedAttribute> entries = getValue();
  auto it =
      std::lower_bound(entries.begin(), entries.end(), name,
                       [](const NamedAttribute &entry, wexo::StringRef key) {
                         return entry.getNameStr() < key;
                       });
  // lower_bound stops at the first name that is not less than the key, which may be another name:
  // looking up b in {a, c} lands on c. The equality test is therefore needed as well as the end
  // test.
  if (it == entries.end() || it->getNameStr() != name)
    return std::nullopt;
  return *it;
}

// A missing name gives a null attribute, so callers can test the result directly.
Attribute DictionaryAttr::get(wexo::StringRef name) const {
  if (std::optional<NamedAttribute> entry = getNamed(name))
    return entry->getValue();
  return Attribute();
}

// Looks up by the text of the name, with the same result as the string overload.
Attribute DictionaryAttr::get(StringAttr name) const {
  return get(name.getValue());
}

//===----------------------------------------------------------------------===//
// Affine maps and layouts
//===----------------------------------------------------------------------===//

AffineMapAttr AffineMapAttr::get(AffineMap map) {
  // The context is read from the map, so a null map cannot be accepted.
  assert(map && "affine map attribute of a null map");
  return Base::get(map.getContext(), map);
}

StridedLayoutAttr StridedLayoutAttr::get(NorvContext *ctx, int64_t offset,
                                         wexo::ArrayRef<int64_t> strides) {
  return Base::get(ctx, StridedLayoutAttrStorage::KeyTy(offset, strides));
}

// The map is built from the strides and offset on each call; the storage holds only the numbers.
AffineMap StridedLayoutAttr::getAffineMap() const {
  return makeStridedLinearLayoutMap(getStrides(), getOffset(), getContext());
}

// The strided map has a single result while an identity map has one result per dimension, so a
// strided layout of rank two or more is not an identity even when its strides are row-major.
bool StridedLayoutAttr::isIdentity() const {
  return getAffineMap().isIdentity();
}

// A layout is either a strided layout, whose map is computed, or an affine map attribute, whose
// map is returned as stored. The final cast asserts that no other kind gets here; a new kind of
// layout would need a branch in each method of this interface.
AffineMap MemRefLayoutAttrInterface::getAffineMap() const {
  if (auto strided = wexo::dyn_cast<StridedLayoutAttr>(*this))
    return strided.getAffineMap();
  return wexo::cast<AffineMapAttr>(*this).getValue();
}

bool MemRefLayoutAttrInterface::isIdentity() const {
  if (auto map = wexo::dyn_cast<AffineMapAttr>(*this))
    return map.getValue().isIdentity();
  return wexo::cast<StridedLayoutAttr>(*this).isIdentity();
}

namespace {
/// Adds `value` to `acc`; anything dynamic makes the sum dynamic.
void accumulate(int64_t &acc, int64_t value) {
  // The dynamic marker is itself an int64_t, so it must be tested before adding; a sum that
  // included it would be an ordinary but meaningless number.
  if (ShapedType::isDynamic(acc) || ShapedType::isDynamic(value))
    acc = ShapedType::kDynamic;
  else
    acc += value;
}

/// Folds one term of a linear layout expression into the strides (one per
/// dim, dynamic for symbolic coefficients) and the offset (dynamic when it
/// involves symbols). Fails on terms that are not linear in the dims.
bool addLayoutTerm(AffineExpr expr, wexo::SmallVectorImpl<int64_t> &strides,
                   int64_t &offset) {
  switch (expr.getKind()) {
  // A sum is split into its terms, which all add into the same strides and offset: d0 * 4 + d1 + 2
  // gives strides {4, 1} and offset 2. If the right side fails, the left side has already been
  // added, so the outputs are partial after a failure.
  case AffineExprKind::Add: {
    auto bin = wexo::cast<AffineBinaryOpExpr>(expr);
    return addLayoutTerm(bin.getLHS(), strides, offset) &&
           addLayoutTerm(bin.getRHS(), strides, offset);
  }
  case AffineExprKind::DimId:
    // A bare dim has the coefficient 1. It is added, not assigned, because a dim may occur in
    // several terms: d0 + d0 * 3 gives stride 4.
    accumulate(strides[wexo::cast<AffineDimExpr>(expr).getPosition()], 1);
    return true;
  case AffineExprKind::Constant:
    accumulate(offset, wexo::cast<AffineConstantExpr>(expr).getValue());
    return true;
  case AffineExprKind::SymbolId:
    // Assigning is enough here, since accumulate keeps a dynamic offset dynamic when later
    // constants are added.
    offset = ShapedType::kDynamic;
    return true;
  case AffineExprKind::Mul: {
    auto bin = wexo::cast<AffineBinaryOpExpr>(expr);
    AffineExpr dim = bin.getLHS(), coeff = bin.getRHS();
    // The dim may stand on either side of the product; after the swap it is in dim if either
    // operand is one.
    if (!wexo::isa<AffineDimExpr>(dim))
      std::swap(dim, coeff);
    if (wexo::isa<AffineDimExpr>(dim)) {
      // A coefficient that itself depends on a dim, as in d0 * d1, makes the term non-linear.
      if (!coeff.isSymbolicOrConstant())
        return false;
      // A symbolic coefficient leaves the stride dynamic; only a plain constant gives it a known
      // value.
      int64_t stride = ShapedType::kDynamic;
      if (wexo::isa<AffineConstantExpr>(coeff))
        stride = wexo::cast<AffineConstantExpr>(coeff).getValue();
      accumulate(strides[wexo::cast<AffineDimExpr>(dim).getPosition()], stride);
      return true;
    }
    break;
  }
  default:
    break;
  }
  // Reached by products without a bare dim operand and by the remaining expression kinds. An
  // expression free of dims, such as s0 * 4, only shifts the offset by an unknown amount. Anything
  // else fails, including (d0 + d1) * 2, because products are not distributed over sums.
  if (expr.isSymbolicOrConstant()) {
    offset = ShapedType::kDynamic;
    return true;
  }
  return false;
}
} // namespace

// On success strides holds one entry per dimension of the shape. On failure strides is empty and
// offset must not be used. Strided layouts are copied out, identity maps take row-major strides
// from the shape, and other maps are read term by term.
wexo::LogicalResult MemRefLayoutAttrInterface::getStridesAndOffset(
    wexo::ArrayRef<int64_t> shape, wexo::SmallVectorImpl<int64_t> &strides,
    int64_t &offset) const {
  strides.clear();
  if (auto strided = wexo::dyn_cast<StridedLayoutAttr>(*this)) {
    assert(strided.getStrides().size() == shape.size() &&
           "one stride per dimension");
    strides.append(strided.getStrides().begin(), strided.getStrides().end());
    offset = strided.getOffset();
    return wexo::success();
  }
  AffineMap map = wexo::cast<AffineMapAttr>(*this).getValue();
  // This test must come before the result count check: an identity map of rank two or more has
  // several results and would be refused there. Shape 2x3x4 gives strides {12, 4, 1} and offset 0.
  if (map.isIdentity()) {
    wexo::SmallVector<int64_t> rowMajor = computeRowMajorStrides(shape);
    strides.append(rowMajor.begin(), rowMajor.end());
    offset = 0;
    return wexo::success();
  }
  // Only a map that turns the indices into one linear position can be read as strides.
  if (map.getNumResults() != 1 || map.getNumDims() != shape.size())
    return wexo::failure();
  // The terms are summed into these values, so they start at zero. A dim that does not occur in
  // the expression keeps stride 0, meaning that all its indices address the same element.
  strides.assign(shape.size(), 0);
  offset = 0;
  if (!addLayoutTerm(map.getResult(0), strides, offset)) {
    // Drops the partial sums that addLayoutTerm may have left behind.
    strides.clear();
    return wexo::failure();
  }
  return wexo::success();
}

//===----------------------------------------------------------------------===//
// Symbol references
//===----------------------------------------------------------------------===//

SymbolRefAttr SymbolRefAttr::get(StringAttr root,
                                 wexo::ArrayRef<FlatSymbolRefAttr> nested) {
  assert(root && "symbol reference without a root");
  // The storage key holds plain attributes, so the flat references are first copied into a list of
  // that type. The list only has to live until the uniquer has seen the key.
  wexo::SmallVector<Attribute, 4> nestedAttrs(nested.begin(), nested.end());
  return Base::get(root.getContext(),
                   SymbolRefAttrStorage::KeyTy(
                       root, wexo::ArrayRef<Attribute>(nestedAttrs)));
}

SymbolRefAttr SymbolRefAttr::get(NorvContext *ctx, wexo::StringRef root,
                                 wexo::ArrayRef<FlatSymbolRefAttr> nested) {
  return get(StringAttr::get(ctx, root), nested);
}

StringAttr SymbolRefAttr::getRootReference() const {
  return wexo::cast<StringAttr>(getImpl()->root);
}

// The leaf is the innermost name: c for @a::@b::@c, and the root itself when nothing is nested.
StringAttr SymbolRefAttr::getLeafReference() const {
  wexo::ArrayRef<FlatSymbolRefAttr> nested = getNestedReferences();
  return nested.empty() ? getRootReference() : nested.back().getAttr();
}

// Returns a view into the storage without copying. The cast relies on FlatSymbolRefAttr being a
// bare wrapper of the same size as Attribute, and on get accepting only flat references as nested
// entries.
wexo::ArrayRef<FlatSymbolRefAttr> SymbolRefAttr::getNestedReferences() const {
  static_assert(sizeof(FlatSymbolRefAttr) == sizeof(Attribute),
                "nested references are stored as attributes");
  wexo::ArrayRef<Attribute> nested = getImpl()->nested;
  return wexo::ArrayRef<FlatSymbolRefAttr>(
      reinterpret_cast<const FlatSymbolRefAttr *>(nested.data()),
      nested.size());
}

// Flat is a property of the value, not a separate storage: any symbol reference with no nested
// part qualifies.
bool FlatSymbolRefAttr::classof(Attribute attr) {
  auto ref = wexo::dyn_cast<SymbolRefAttr>(attr);
  return ref && ref.getImpl()->nested.empty();
}

// The empty nested list is what makes the result satisfy classof, so its storage can be rewrapped
// directly.
FlatSymbolRefAttr FlatSymbolRefAttr::get(StringAttr value) {
  return FlatSymbolRefAttr(SymbolRefAttr::get(value, {}).getImpl());
}

FlatSymbolRefAttr FlatSymbolRefAttr::get(NorvContext *ctx,
                                         wexo::StringRef value) {
  return get(StringAttr::get(ctx, value));
}

wexo::StringRef FlatSymbolRefAttr::getValue() const {
  return getAttr().getValue();
}

//===----------------------------------------------------------------------===//
// Dense arrays
//===----------------------------------------------------------------------===//

DenseArrayAttr DenseArrayAttr::get(Type elementType, int64_t size,
                                   wexo::ArrayRef<char> rawData) {
  // The size is the number of elements and rawData their bytes; the two are passed on
  // independently, so they must describe the same array.
  return Base::get(elementType.getContext(),
                   DenseArrayAttrStorage::KeyTy(elementType, size, rawData));
}

// Maps the C++ element type to the IR type. Bool needs its own case, as sizeof would make it i8;
// the integers use their size, so int32_t becomes i32. classof has to mirror this mapping.
template <typename T>
Type DenseArrayAttrImpl<T>::getElementType(NorvContext *ctx) {
  if constexpr (std::is_same_v<T, bool>)
    return IntegerType::get(ctx, 1);
  else if constexpr (std::is_same_v<T, float>)
    return Float32Type::get(ctx);
  else if constexpr (std::is_same_v<T, double>)
    return Float64Type::get(ctx);
  else
    return IntegerType::get(ctx, sizeof(T) * 8);
}

// Tests the element type that getElementType would produce. This tells bool arrays (i1) from
// int8_t arrays (i8), although both may use one byte per element.
template <typename T> bool DenseArrayAttrImpl<T>::classof(Attribute attr) {
  auto array = wexo::dyn_cast<DenseArrayAttr>(attr);
  if (!array)
    return false;
  Type elementType = array.getElementType();
  if constexpr (std::is_same_v<T, bool>)
    return elementType.isInteger(1);
  else if constexpr (std::is_same_v<T, float>)
    return elementType.isF32();
  else if constexpr (std::is_same_v<T, double>)
    return elementType.isF64();
  else
    return elementType.isInteger(sizeof(T) * 8);
}

// Views the values as bytes in host order and rewraps the untyped attribute. Three int32_t values
// give a size of 3 and 12 raw bytes. Bools take sizeof(bool) bytes each and are not packed into
// bits.
template <typename T>
DenseArrayAttrImpl<T> DenseArrayAttrImpl<T>::get(NorvContext *ctx,
                                                 wexo::ArrayRef<T> values) {
  wexo::ArrayRef<char> raw(reinterpret_cast<const char *>(values.data()),
                           values.size() * sizeof(T));
  return DenseArrayAttrImpl<T>(
      DenseArrayAttr::get(getElementType(ctx),
                          static_cast<int64_t>(values.size()), raw)
          .getImpl());
}

namespace norv {
// The member templates are defined in a source file, so other translation units can link only
// against the element types instantiated here. Supporting another type needs a line in this list.
template class DenseArrayAttrImpl<bool>;
template class DenseArrayAttrImpl<int8_t>;
template class DenseArrayAttrImpl<int16_t>;
template class DenseArrayAttrImpl<int32_t>;
template class DenseArrayAttrImpl<int64_t>;
template class DenseArrayAttrImpl<float>;
template class DenseArrayAttrImpl<double>;
} // namespace norv
