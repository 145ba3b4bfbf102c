//===- BuiltinAttributes.h - The builtin attributes of the IR ------------===//
//
// The attributes every context knows: integers (and booleans, which are i1
// integers), floats, strings, arrays, dictionaries, types, unit, affine maps,
// strided layouts, symbol references, dense elements of tensors and vectors,
// and dense arrays of scalars. All are uniqued: two attributes with the same
// parameters are the same pointer.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineMap.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/BuiltinTypes.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>
#include <wexo/ArrayRef.h>
#include <wexo/Casting.h>
#include <wexo/LogicalResult.h>
#include <wexo/StringRef.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

namespace norv {
class FlatSymbolRefAttr;

//===----------------------------------------------------------------------===//
// Storages of the builtin attributes
//===----------------------------------------------------------------------===//

namespace detail {
struct IntegerAttrStorage : public AttributeStorage {
  using KeyTy = std::tuple<Type, wexo::APInt>;
  explicit IntegerAttrStorage(const KeyTy &key)
      : AttributeStorage(std::get<0>(key)), value(std::get<1>(key)) {}
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == getType() && std::get<1>(key) == value;
  }
  wexo::APInt value;
};

struct FloatAttrStorage : public AttributeStorage {
  using KeyTy = std::tuple<Type, wexo::APFloat>;
  explicit FloatAttrStorage(const KeyTy &key)
      : AttributeStorage(std::get<0>(key)), value(std::get<1>(key)) {}
  // Bitwise, so that -0.0 and 0.0 differ and a NaN equals itself.
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == getType() &&
           std::get<1>(key).bitwiseIsEqual(value);
  }
  static wexo::hash_code hashKey(const KeyTy &key) {
    return wexo::hash_combine(std::get<0>(key), std::get<1>(key).getRawBits());
  }
  wexo::APFloat value;
};

struct StringAttrStorage : public AttributeStorage {
  using KeyTy = wexo::StringRef;
  static StringAttrStorage *construct(StorageAllocator &alloc, KeyTy key);
  bool operator==(KeyTy key) const { return key == value; }
  wexo::StringRef value;
};

struct ArrayAttrStorage : public AttributeStorage {
  using KeyTy = wexo::ArrayRef<Attribute>;
  static ArrayAttrStorage *construct(StorageAllocator &alloc, KeyTy key);
  bool operator==(KeyTy key) const { return key.equals(value); }
  wexo::ArrayRef<Attribute> value;
};

struct DictionaryAttrStorage : public AttributeStorage {
  using KeyTy = wexo::ArrayRef<NamedAttribute>;
  static DictionaryAttrStorage *construct(StorageAllocator &alloc, KeyTy key);
  bool operator==(KeyTy key) const { return key.equals(value); }
  wexo::ArrayRef<NamedAttribute> value;
};

struct TypeAttrStorage : public AttributeStorage {
  using KeyTy = Type;
  explicit TypeAttrStorage(Type value) : value(value) {}
  bool operator==(Type key) const { return key == value; }
  Type value;
};

struct AffineMapAttrStorage : public AttributeStorage {
  using KeyTy = AffineMap;
  explicit AffineMapAttrStorage(AffineMap value) : value(value) {}
  bool operator==(AffineMap key) const { return key == value; }
  AffineMap value;
};

struct StridedLayoutAttrStorage : public AttributeStorage {
  using KeyTy = std::tuple<int64_t, wexo::ArrayRef<int64_t>>;
  static StridedLayoutAttrStorage *construct(StorageAllocator &alloc,
                                             const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == offset && std::get<1>(key).equals(strides);
  }
  int64_t offset = 0;
  wexo::ArrayRef<int64_t> strides;
};

struct SymbolRefAttrStorage : public AttributeStorage {
  using KeyTy = std::tuple<Attribute, wexo::ArrayRef<Attribute>>;
  static SymbolRefAttrStorage *construct(StorageAllocator &alloc,
                                         const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == root && std::get<1>(key).equals(nested);
  }
  Attribute root;
  wexo::ArrayRef<Attribute> nested;
};

/// Dense elements: the shaped type, and the elements' bytes (each element
/// takes ceil(width / 8) bytes, little-endian; one element when splat).
struct DenseElementsAttrStorage : public AttributeStorage {
  using KeyTy = std::tuple<Type, wexo::ArrayRef<char>, bool>;
  static DenseElementsAttrStorage *construct(StorageAllocator &alloc,
                                             const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == getType() && std::get<1>(key).equals(data) &&
           std::get<2>(key) == splat;
  }
  wexo::ArrayRef<char> data;
  bool splat = false;
};

/// Dense arrays: the element type, the element count and the elements in
/// their C++ representation (aligned for that representation).
struct DenseArrayAttrStorage : public AttributeStorage {
  using KeyTy = std::tuple<Type, int64_t, wexo::ArrayRef<char>>;
  static DenseArrayAttrStorage *construct(StorageAllocator &alloc,
                                          const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == elementType && std::get<1>(key) == size &&
           std::get<2>(key).equals(data);
  }
  Type elementType;
  int64_t size = 0;
  wexo::ArrayRef<char> data;
};
} // namespace detail

//===----------------------------------------------------------------------===//
// Scalars
//===----------------------------------------------------------------------===//

/// An integer of an integer or index type (`42 : i64`, `-1 : index`).
class IntegerAttr
    : public AttrBase<IntegerAttr, TypedAttr, detail::IntegerAttrStorage> {
public:
  using Base::Base;
  /// The integer `value` of `type` (integer or index), truncated or
  /// sign-extended to the type's width (64 bits for index).
  static IntegerAttr get(Type type, int64_t value);
  /// The integer `value` of `type`; the width must match the type's.
  static IntegerAttr get(Type type, const wexo::APInt &value);

  /// The value, of the type's width.
  const wexo::APInt &getValue() const { return getImpl()->value; }
  /// The value sign-extended to 64 bits (signless and index types).
  int64_t getInt() const { return getValue().getSExtValue(); }
  /// The value sign-extended to 64 bits.
  int64_t getSInt() const { return getValue().getSExtValue(); }
  /// The value zero-extended to 64 bits.
  uint64_t getUInt() const { return getValue().getZExtValue(); }
};

/// A boolean: the view of i1 integer attributes (`true`, `false`).
class BoolAttr : public IntegerAttr {
public:
  using IntegerAttr::IntegerAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(BoolAttr, IntegerAttr, ::norv::Attribute)
  static bool classof(Attribute attr);
  static BoolAttr get(NorvContext *ctx, bool value);
  bool getValue() const { return !IntegerAttr::getValue().isZero(); }
};

/// A float of a float type (`1.5 : f32`).
class FloatAttr
    : public AttrBase<FloatAttr, TypedAttr, detail::FloatAttrStorage> {
public:
  using Base::Base;
  /// `value` rounded (to nearest, ties to even) to the float `type`.
  static FloatAttr get(Type type, double value);
  /// `value` converted to the semantics of the float `type` when they differ.
  static FloatAttr get(Type type, const wexo::APFloat &value);

  const wexo::APFloat &getValue() const { return getImpl()->value; }
  /// The value converted to double (exact for every supported type).
  double getValueAsDouble() const;
};

/// A string (`"text"`).
class StringAttr
    : public AttrBase<StringAttr, Attribute, detail::StringAttrStorage> {
public:
  using Base::Base;
  static StringAttr get(NorvContext *ctx, wexo::StringRef value);

  wexo::StringRef getValue() const { return getImpl()->value; }
  wexo::StringRef strref() const { return getValue(); }
  std::string str() const { return getValue().str(); }
  bool empty() const { return getValue().empty(); }
  size_t size() const { return getValue().size(); }
  /// Orders by characters.
  bool operator<(StringAttr other) const {
    return getValue() < other.getValue();
  }
};

/// The unit attribute (`unit`): present or absent, nothing else.
class UnitAttr
    : public AttrBase<UnitAttr, Attribute, detail::AttributeStorage> {
public:
  using Base::Base;
  static UnitAttr get(NorvContext *ctx) { return Base::get(ctx); }
};

/// A type used as an attribute.
class TypeAttr : public AttrBase<TypeAttr, Attribute, detail::TypeAttrStorage> {
public:
  using Base::Base;
  static TypeAttr get(Type type);
  Type getValue() const { return getImpl()->value; }
};

//===----------------------------------------------------------------------===//
// Containers
//===----------------------------------------------------------------------===//

/// Iterates over a list of attributes as values of class `T` (each element
/// must be a `T`).
template <typename T> class AttrCastRange {
public:
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;
    iterator() = default;
    explicit iterator(const Attribute *it) : it(it) {}
    T operator*() const { return wexo::cast<T>(*it); }
    T operator[](difference_type n) const { return wexo::cast<T>(it[n]); }
    iterator &operator++() {
      ++it;
      return *this;
    }
    iterator operator++(int) {
      iterator r = *this;
      ++it;
      return r;
    }
    iterator &operator--() {
      --it;
      return *this;
    }
    iterator &operator+=(difference_type n) {
      it += n;
      return *this;
    }
    iterator operator+(difference_type n) const { return iterator(it + n); }
    difference_type operator-(const iterator &o) const { return it - o.it; }
    bool operator==(const iterator &o) const { return it == o.it; }
    bool operator!=(const iterator &o) const { return it != o.it; }

  private:
    const Attribute *it = nullptr;
  };

  explicit AttrCastRange(wexo::ArrayRef<Attribute> attrs) : attrs(attrs) {}
  iterator begin() const { return iterator(attrs.data()); }
  iterator end() const { return iterator(attrs.data() + attrs.size()); }
  size_t size() const { return attrs.size(); }
  bool empty() const { return attrs.empty(); }
  T operator[](size_t i) const { return wexo::cast<T>(attrs[i]); }

private:
  wexo::ArrayRef<Attribute> attrs;
};

/// An ordered list of attributes (`[a, b, c]`).
class ArrayAttr
    : public AttrBase<ArrayAttr, Attribute, detail::ArrayAttrStorage> {
public:
  using Base::Base;
  static ArrayAttr get(NorvContext *ctx, wexo::ArrayRef<Attribute> value);

  wexo::ArrayRef<Attribute> getValue() const { return getImpl()->value; }
  size_t size() const { return getValue().size(); }
  bool empty() const { return getValue().empty(); }
  Attribute operator[](size_t i) const { return getValue()[i]; }
  const Attribute *begin() const { return getValue().data(); }
  const Attribute *end() const { return getValue().data() + size(); }
  /// The elements as class `T` (each must be a `T`).
  template <typename T> AttrCastRange<T> getAsRange() const {
    return AttrCastRange<T>(getValue());
  }
};

/// A dictionary of named attributes (`{a = 1, b}`), sorted by name with
/// unique names.
class DictionaryAttr : public AttrBase<DictionaryAttr, Attribute,
                                       detail::DictionaryAttrStorage> {
public:
  using Base::Base;
  /// The dictionary of `value`, sorted by name; when a name repeats, the
  /// last entry of that name wins.
  static DictionaryAttr get(NorvContext *ctx,
                            wexo::ArrayRef<NamedAttribute> value = {});
  /// As `get`, for entries already sorted with unique names.
  static DictionaryAttr getWithSorted(NorvContext *ctx,
                                      wexo::ArrayRef<NamedAttribute> value);

  wexo::ArrayRef<NamedAttribute> getValue() const { return getImpl()->value; }
  size_t size() const { return getValue().size(); }
  bool empty() const { return getValue().empty(); }
  const NamedAttribute *begin() const { return getValue().data(); }
  const NamedAttribute *end() const { return getValue().data() + size(); }

  /// The attribute named `name`; null when absent.
  Attribute get(wexo::StringRef name) const;
  Attribute get(StringAttr name) const;
  /// The entry named `name`, if any.
  std::optional<NamedAttribute> getNamed(wexo::StringRef name) const;
  bool contains(wexo::StringRef name) const { return bool(get(name)); }
  /// The attribute named `name` if it is a `T`; null otherwise.
  template <typename T> T getAs(wexo::StringRef name) const {
    return wexo::dyn_cast_if_present<T>(get(name));
  }
};

//===----------------------------------------------------------------------===//
// Affine maps and memref layouts
//===----------------------------------------------------------------------===//

/// An affine map as an attribute (`affine_map<...>`); also a memref layout.
class AffineMapAttr
    : public AttrBase<AffineMapAttr, Attribute, detail::AffineMapAttrStorage> {
public:
  using Base::Base;
  static AffineMapAttr get(AffineMap map);
  AffineMap getValue() const { return getImpl()->value; }
  AffineMap getAffineMap() const { return getValue(); }
};

/// A strided memref layout (`strided<[s0, s1], offset: o>`); strides and
/// offset may be `ShapedType::kDynamic`.
class StridedLayoutAttr : public AttrBase<StridedLayoutAttr, Attribute,
                                          detail::StridedLayoutAttrStorage> {
public:
  using Base::Base;
  static StridedLayoutAttr get(NorvContext *ctx, int64_t offset,
                               wexo::ArrayRef<int64_t> strides);
  int64_t getOffset() const { return getImpl()->offset; }
  wexo::ArrayRef<int64_t> getStrides() const { return getImpl()->strides; }
  /// The layout as an affine map (see `makeStridedLinearLayoutMap`).
  AffineMap getAffineMap() const;
  /// True if the layout is the identity map.
  bool isIdentity() const;
};

/// The view of attributes that can be the layout of a memref: affine maps
/// and strided layouts.
class MemRefLayoutAttrInterface : public Attribute {
public:
  using Attribute::Attribute;
  NORV_WRAPPER_CAST_CONSTRUCTOR(MemRefLayoutAttrInterface, Attribute,
                                ::norv::Attribute)
  static bool classof(Attribute attr) {
    return wexo::isa<AffineMapAttr, StridedLayoutAttr>(attr);
  }
  /// The layout as an affine map from indices to the linear position.
  AffineMap getAffineMap() const;
  /// True for the identity map.
  bool isIdentity() const;
  /// The strides and offset of the layout for `shape`; fails when the
  /// layout is not strided.
  wexo::LogicalResult
  getStridesAndOffset(wexo::ArrayRef<int64_t> shape,
                      wexo::SmallVectorImpl<int64_t> &strides,
                      int64_t &offset) const;
};

//===----------------------------------------------------------------------===//
// Symbol references
//===----------------------------------------------------------------------===//

/// A reference to a symbol, possibly nested (`@outer::@inner`).
class SymbolRefAttr
    : public AttrBase<SymbolRefAttr, Attribute, detail::SymbolRefAttrStorage> {
public:
  using Base::Base;
  static SymbolRefAttr get(StringAttr root,
                           wexo::ArrayRef<FlatSymbolRefAttr> nested = {});
  static SymbolRefAttr get(NorvContext *ctx, wexo::StringRef root,
                           wexo::ArrayRef<FlatSymbolRefAttr> nested = {});
  /// The outermost symbol name.
  StringAttr getRootReference() const;
  /// The innermost symbol name (the root when not nested).
  StringAttr getLeafReference() const;
  wexo::ArrayRef<FlatSymbolRefAttr> getNestedReferences() const;
};

/// A symbol reference without nested references (`@name`).
class FlatSymbolRefAttr : public SymbolRefAttr {
public:
  using SymbolRefAttr::SymbolRefAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(FlatSymbolRefAttr, SymbolRefAttr,
                                ::norv::Attribute)
  static bool classof(Attribute attr);
  static FlatSymbolRefAttr get(StringAttr value);
  static FlatSymbolRefAttr get(NorvContext *ctx, wexo::StringRef value);
  StringAttr getAttr() const { return getRootReference(); }
  wexo::StringRef getValue() const;
};

//===----------------------------------------------------------------------===//
// Dense elements
//===----------------------------------------------------------------------===//

class DenseElementsAttr;

/// A random-access range over the elements of a dense elements attribute,
/// as values of `T`; a splat repeats its one element.
template <typename T> class DenseElementRange;

/// The elements of a tensor or vector of integer, index or float elements
/// (`dense<[1, 2]> : tensor<2xi32>`, `dense<1.0> : tensor<4xf32>`). An
/// attribute whose elements are all equal is stored (and uniqued) as a splat.
class DenseElementsAttr : public AttrBase<DenseElementsAttr, TypedAttr,
                                          detail::DenseElementsAttrStorage> {
public:
  using Base::Base;

  /// The attribute of `type` with `values`: one value per element, or one
  /// value for a splat. The values' widths must match the element type
  /// (64 for index).
  static DenseElementsAttr get(ShapedType type,
                               wexo::ArrayRef<wexo::APInt> values);
  /// As above for float elements; values are converted to the element
  /// type's semantics when they differ.
  static DenseElementsAttr get(ShapedType type,
                               wexo::ArrayRef<wexo::APFloat> values);
  /// As above from `IntegerAttr`/`FloatAttr`/`BoolAttr` values.
  static DenseElementsAttr get(ShapedType type,
                               wexo::ArrayRef<Attribute> values);
  /// The splat of one boolean (i1 elements).
  static DenseElementsAttr get(ShapedType type, bool value);
  /// The splat of one scalar attribute.
  static DenseElementsAttr get(ShapedType type, Attribute splatValue) {
    return get(type, wexo::ArrayRef<Attribute>(splatValue));
  }
  /// From C++ integers (integer, index or i1 elements) or floats (float
  /// elements).
  template <typename T>
  requires(std::is_arithmetic_v<T>) static DenseElementsAttr
      get(ShapedType type, wexo::ArrayRef<T> values);
  template <typename T>
  requires(std::is_arithmetic_v<T>) static DenseElementsAttr
      get(ShapedType type, std::initializer_list<T> values) {
    return get(type, wexo::ArrayRef<T>(values.begin(), values.size()));
  }
  /// From 64-bit integers (integer, index or i1 elements).
  static DenseElementsAttr get(ShapedType type, wexo::ArrayRef<int64_t> values);
  /// From doubles (float elements, rounded to the element type).
  static DenseElementsAttr get(ShapedType type, wexo::ArrayRef<double> values);

  /// True if every element is equal and stored once (never for 0 elements).
  bool isSplat() const { return getImpl()->splat; }
  /// The number of elements of the type.
  int64_t getNumElements() const;
  int64_t size() const { return getNumElements(); }
  bool empty() const { return getNumElements() == 0; }
  ShapedType getType() const;
  Type getElementType() const;

  /// The values as `T`: `APInt` (integer/index elements), `APFloat` (float
  /// elements), C++ integers (sign-extended; unsigned types zero-extended),
  /// `bool`, `float`/`double` (float elements), `Attribute`, `IntegerAttr`,
  /// `FloatAttr`. Asserts that `T` fits the element type.
  template <typename T> DenseElementRange<T> getValues() const;
  /// As `getValues`, failing when `T` does not fit the element type.
  template <typename T>
  wexo::FailureOr<DenseElementRange<T>> tryGetValues() const;
  /// The values as `APFloat`; fails for non-float elements.
  wexo::FailureOr<DenseElementRange<wexo::APFloat>> tryGetFloatValues() const;
  /// The splat value (or the first element) as `T`.
  template <typename T> T getSplatValue() const;

  /// The same elements with another shape of the same element type and
  /// number of elements.
  DenseElementsAttr reshape(ShapedType newType) const;
  /// The splat value with another shape of the same element type.
  DenseElementsAttr resizeSplat(ShapedType newType) const;

  /// True if `T` can be read from elements of `elementType`.
  template <typename T> static bool isValidValueType(Type elementType);

  // Element access by flat index (the splat element for every index of a
  // splat); used by the element ranges.
  wexo::APInt getIntElement(int64_t index) const;
  wexo::APFloat getFloatElement(int64_t index) const;
  int64_t getSExtElement(int64_t index) const;
  uint64_t getZExtElement(int64_t index) const;
  double getDoubleElement(int64_t index) const;
  Attribute getAttributeElement(int64_t index) const;
};

template <typename T> class DenseElementRange {
public:
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;
    iterator() = default;
    iterator(DenseElementsAttr attr, int64_t index)
        : attr(attr), index(index) {}
    T operator*() const { return DenseElementRange::read(attr, index); }
    T operator[](difference_type n) const {
      return DenseElementRange::read(attr, index + n);
    }
    iterator &operator++() {
      ++index;
      return *this;
    }
    iterator operator++(int) {
      iterator r = *this;
      ++index;
      return r;
    }
    iterator &operator--() {
      --index;
      return *this;
    }
    iterator &operator+=(difference_type n) {
      index += n;
      return *this;
    }
    iterator operator+(difference_type n) const {
      return iterator(attr, index + n);
    }
    difference_type operator-(const iterator &o) const {
      return index - o.index;
    }
    bool operator==(const iterator &o) const { return index == o.index; }
    bool operator!=(const iterator &o) const { return index != o.index; }

  private:
    DenseElementsAttr attr;
    int64_t index = 0;
  };

  explicit DenseElementRange(DenseElementsAttr attr) : attr(attr) {}
  iterator begin() const { return iterator(attr, 0); }
  iterator end() const { return iterator(attr, attr.getNumElements()); }
  int64_t size() const { return attr.getNumElements(); }
  bool empty() const { return size() == 0; }
  T operator[](int64_t i) const { return read(attr, i); }

  static T read(DenseElementsAttr attr, int64_t i) {
    if constexpr (std::is_same_v<T, wexo::APInt>)
      return attr.getIntElement(i);
    else if constexpr (std::is_same_v<T, wexo::APFloat>)
      return attr.getFloatElement(i);
    else if constexpr (std::is_same_v<T, bool>)
      return attr.getZExtElement(i) != 0;
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
      return static_cast<T>(attr.getSExtElement(i));
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(attr.getZExtElement(i));
    else if constexpr (std::is_floating_point_v<T>)
      return static_cast<T>(attr.getDoubleElement(i));
    else if constexpr (std::is_same_v<T, Attribute>)
      return attr.getAttributeElement(i);
    else
      return wexo::cast<T>(attr.getAttributeElement(i));
  }

private:
  DenseElementsAttr attr;
};

template <typename T>
bool DenseElementsAttr::isValidValueType(Type elementType) {
  if constexpr (std::is_same_v<T, wexo::APInt> || std::is_integral_v<T> ||
                std::is_same_v<T, IntegerAttr>)
    return elementType.isIntOrIndex();
  else if constexpr (std::is_same_v<T, wexo::APFloat> ||
                     std::is_floating_point_v<T> ||
                     std::is_same_v<T, FloatAttr>)
    return elementType.isFloat();
  else
    return std::is_same_v<T, Attribute> || std::is_same_v<T, TypedAttr>;
}

template <typename T>
DenseElementRange<T> DenseElementsAttr::getValues() const {
  assert(isValidValueType<T>(getElementType()) &&
         "element type does not fit the requested value type");
  return DenseElementRange<T>(*this);
}

template <typename T>
wexo::FailureOr<DenseElementRange<T>> DenseElementsAttr::tryGetValues() const {
  if (!isValidValueType<T>(getElementType()))
    return wexo::failure();
  return DenseElementRange<T>(*this);
}

template <typename T> T DenseElementsAttr::getSplatValue() const {
  assert(getNumElements() > 0 && "splat value of an empty attribute");
  return DenseElementRange<T>::read(*this, 0);
}

template <typename T>
requires(std::is_arithmetic_v<T>) DenseElementsAttr DenseElementsAttr::get(
    ShapedType type, wexo::ArrayRef<T> values) {
  if constexpr (std::is_floating_point_v<T>) {
    wexo::SmallVector<double> wide;
    for (T v : values)
      wide.push_back(static_cast<double>(v));
    return get(type, wexo::ArrayRef<double>(wide));
  } else {
    wexo::SmallVector<int64_t> wide;
    for (T v : values)
      wide.push_back(static_cast<int64_t>(v));
    return get(type, wexo::ArrayRef<int64_t>(wide));
  }
}

/// The view of dense elements of integer or index type.
class DenseIntElementsAttr : public DenseElementsAttr {
public:
  using DenseElementsAttr::DenseElementsAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(DenseIntElementsAttr, DenseElementsAttr,
                                ::norv::Attribute)
  static bool classof(Attribute attr);
  using iterator = DenseElementRange<wexo::APInt>::iterator;
  iterator begin() const { return getValues<wexo::APInt>().begin(); }
  iterator end() const { return getValues<wexo::APInt>().end(); }
};

/// The view of dense elements of float type.
class DenseFPElementsAttr : public DenseElementsAttr {
public:
  using DenseElementsAttr::DenseElementsAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(DenseFPElementsAttr, DenseElementsAttr,
                                ::norv::Attribute)
  static bool classof(Attribute attr);
  using iterator = DenseElementRange<wexo::APFloat>::iterator;
  iterator begin() const { return getValues<wexo::APFloat>().begin(); }
  iterator end() const { return getValues<wexo::APFloat>().end(); }
};

/// The view of dense elements of integer or float type (not index).
class DenseTypedElementsAttr : public DenseElementsAttr {
public:
  using DenseElementsAttr::DenseElementsAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(DenseTypedElementsAttr, DenseElementsAttr,
                                ::norv::Attribute)
  static bool classof(Attribute attr);
};

//===----------------------------------------------------------------------===//
// Dense arrays
//===----------------------------------------------------------------------===//

/// A dense array of scalars (`array<i64: 1, 2, 3>`): elements of i1, i8,
/// i16, i32, i64, f32 or f64, held in their C++ representation.
class DenseArrayAttr : public AttrBase<DenseArrayAttr, Attribute,
                                       detail::DenseArrayAttrStorage> {
public:
  using Base::Base;
  /// The array of `size` elements of `elementType` whose C++ representation
  /// is `rawData`.
  static DenseArrayAttr get(Type elementType, int64_t size,
                            wexo::ArrayRef<char> rawData);
  Type getElementType() const { return getImpl()->elementType; }
  int64_t size() const { return getImpl()->size; }
  bool empty() const { return size() == 0; }
  wexo::ArrayRef<char> getRawData() const { return getImpl()->data; }
};

/// The dense array of C++ element type `T` (bool, int8_t, int16_t, int32_t,
/// int64_t, float, double).
template <typename T> class DenseArrayAttrImpl : public DenseArrayAttr {
public:
  using DenseArrayAttr::DenseArrayAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(DenseArrayAttrImpl, DenseArrayAttr,
                                ::norv::Attribute)
  static bool classof(Attribute attr);
  /// The array of `values`.
  static DenseArrayAttrImpl get(NorvContext *ctx, wexo::ArrayRef<T> values);
  /// The element type for `T` in `ctx`.
  static Type getElementType(NorvContext *ctx);
  using DenseArrayAttr::getElementType;

  wexo::ArrayRef<T> asArrayRef() const {
    wexo::ArrayRef<char> raw = getRawData();
    return wexo::ArrayRef<T>(reinterpret_cast<const T *>(raw.data()),
                             static_cast<size_t>(size()));
  }
  operator wexo::ArrayRef<T>() const { return asArrayRef(); }
  T operator[](size_t i) const { return asArrayRef()[i]; }
  const T *begin() const { return asArrayRef().data(); }
  const T *end() const { return asArrayRef().data() + size(); }
};

extern template class DenseArrayAttrImpl<bool>;
extern template class DenseArrayAttrImpl<int8_t>;
extern template class DenseArrayAttrImpl<int16_t>;
extern template class DenseArrayAttrImpl<int32_t>;
extern template class DenseArrayAttrImpl<int64_t>;
extern template class DenseArrayAttrImpl<float>;
extern template class DenseArrayAttrImpl<double>;

using DenseBoolArrayAttr = DenseArrayAttrImpl<bool>;
using DenseI8ArrayAttr = DenseArrayAttrImpl<int8_t>;
using DenseI16ArrayAttr = DenseArrayAttrImpl<int16_t>;
using DenseI32ArrayAttr = DenseArrayAttrImpl<int32_t>;
using DenseI64ArrayAttr = DenseArrayAttrImpl<int64_t>;
using DenseF32ArrayAttr = DenseArrayAttrImpl<float>;
using DenseF64ArrayAttr = DenseArrayAttrImpl<double>;

} // namespace norv
