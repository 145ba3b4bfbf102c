//===- Attributes.h - The Attribute value wrapper and attribute classes --===//
//
// `Attribute` is a value wrapper over uniqued, immutable storage owned by a
// `NorvContext`, like `Type`: equality is identity. Concrete attribute
// classes derive from it through `AttrBase` and answer `classof(Attribute)`.
// `TypedAttr` is the view of attributes that carry a type; `NamedAttribute`
// pairs a name with an attribute.
//
// A dialect attribute is declared like a dialect type (see Types.h):
//
//   class GridAttr : public AttrBase<GridAttr, Attribute, GridAttrStorage> {
//   public:
//     using Base::Base;
//     static wexo::StringRef getDialectNamespace() { return "shard"; }
//     static wexo::StringRef getMnemonic() { return "grid"; }
//     void printParameters(wexo::raw_ostream &os) const;        // optional
//     static Attribute parseParameters(NorvContext *, wexo::StringRef);
//   };
//
// An attribute class deriving (through BaseT) from `TypedAttr` is typed: its
// storage sets the type with `AttributeStorage(type)` or `setType`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AttributeSupport.h>
#include <norv/IR/Types.h>

namespace norv {
class StringAttr;

/// An IR attribute: a pointer to uniqued storage, null when
/// default-constructed.
class Attribute {
public:
  using ImplType = detail::AttributeStorage;

  constexpr Attribute() = default;
  Attribute(const ImplType *impl) : impl(impl) {}
  /// Converts another attribute wrapper; inherited by derived classes, so
  /// that `cast<IntegerAttr>(a)` can build the target from any attribute.
  template <typename T>
  requires std::is_base_of_v<Attribute, T>
  explicit Attribute(T other) : impl(other.impl) {}

  explicit operator bool() const { return impl != nullptr; }
  bool operator!() const { return impl == nullptr; }
  friend bool operator==(Attribute a, Attribute b) { return a.impl == b.impl; }
  friend bool operator!=(Attribute a, Attribute b) { return a.impl != b.impl; }

  /// Every attribute is an `Attribute`.
  static bool classof(Attribute) { return true; }

  const ImplType *getImpl() const { return impl; }
  const void *getAsOpaquePointer() const { return impl; }
  static Attribute getFromOpaquePointer(const void *ptr) {
    return Attribute(static_cast<const ImplType *>(ptr));
  }

  /// The context that owns this attribute.
  NorvContext *getContext() const { return impl->getContext(); }
  /// The TypeID of the concrete attribute class.
  wexo::TypeID getTypeID() const { return impl->getTypeID(); }
  /// The dialect of the attribute class; null for builtin attributes.
  Dialect *getDialect() const { return impl->getDialect(); }
  /// The per-context record of the attribute class (name and text hooks).
  const detail::AbstractAttribute &getAbstractAttribute() const {
    return impl->getAbstractAttribute();
  }

  /// Prints the attribute in the text format.
  void print(wexo::raw_ostream &os) const;
  /// Prints the attribute to standard error, with a newline.
  void dump() const;

protected:
  const ImplType *impl = nullptr;
};

/// Hash of an attribute (by identity; differs between runs).
inline wexo::hash_code hash_value(Attribute attr) {
  return wexo::hash_value(attr.getAsOpaquePointer());
}

/// The view of attributes that carry a type (integers, floats, dense
/// elements, typed dialect attributes).
class TypedAttr : public Attribute {
public:
  using Attribute::Attribute;
  NORV_WRAPPER_CAST_CONSTRUCTOR(TypedAttr, Attribute, ::norv::Attribute)
  /// True if `attr` carries a type.
  static bool classof(Attribute attr) {
    return attr.getAbstractAttribute().isTypedAttr;
  }
  /// The type of the attribute (never null).
  Type getType() const { return impl->getType(); }
};

/// The CRTP base of attribute classes; see `TypeBase` in Types.h. `BaseT` is
/// `Attribute`, `TypedAttr` or another view.
template <typename ConcreteT, typename BaseT, typename StorageT>
class AttrBase : public BaseT {
public:
  using BaseT::BaseT;
  NORV_WRAPPER_CAST_CONSTRUCTOR(AttrBase, BaseT, ::norv::Attribute)
  using Base = AttrBase;
  using ImplType = StorageT;

  /// The TypeID of `ConcreteT`.
  static wexo::TypeID getTypeID() { return wexo::TypeID::get<ConcreteT>(); }
  /// True if `attr` is a `ConcreteT`.
  static bool classof(Attribute attr) {
    return attr.getTypeID() == wexo::TypeID::get<ConcreteT>();
  }
  /// The dialect namespace and mnemonic; builtin classes keep these empty.
  static wexo::StringRef getDialectNamespace() { return ""; }
  static wexo::StringRef getMnemonic() { return ""; }

  /// Returns the unique `ConcreteT` of `ctx` with the given parameters.
  template <typename... Args>
  static ConcreteT get(NorvContext *ctx, Args &&...args) {
    const detail::AbstractStorage &abstract =
        detail::getAbstractStorage(ctx, classInfo());
    if constexpr (detail::hasStorageKey<StorageT>) {
      using Traits = detail::StorageKeyTraits<StorageT>;
      typename Traits::KeyTy key = Traits::makeKey(std::forward<Args>(args)...);
      static constexpr detail::StorageOps ops = {
          &Traits::isEqual, &Traits::construct,
          Traits::needsDestroy ? &Traits::destroy : nullptr};
      return ConcreteT(Traits::fromOpaque(
          detail::getOrCreateStorage(abstract, Traits::hash(key), &key, ops)));
    } else {
      static_assert(sizeof...(Args) == 0, "a class without parameters");
      using BaseStorage = detail::AttributeStorage;
      return ConcreteT(static_cast<const StorageT *>(
          static_cast<const BaseStorage *>(detail::getOrCreateSingleton(
              abstract, [](detail::StorageAllocator &alloc) -> void * {
                return static_cast<BaseStorage *>(
                    new (alloc.allocate<StorageT>()) StorageT());
              }))));
    }
  }

  /// The storage of this attribute.
  const StorageT *getImpl() const {
    return static_cast<const StorageT *>(Attribute::getImpl());
  }

  /// The compile-time description of `ConcreteT` used by the uniquer.
  static const detail::StorageClassInfo &classInfo() {
    static const detail::StorageClassInfo info = makeClassInfo();
    return info;
  }

private:
  static detail::StorageClassInfo makeClassInfo();
};

namespace detail {
/// Registers attribute class `T` as a class of `dialect`, so that its record
/// names the dialect and the parser can find it by mnemonic. Called by
/// `Dialect::addAttributes`.
template <typename T>
void registerAttributeClass(NorvContext *ctx, Dialect *dialect) {
  (void)getAbstractStorage(ctx, T::classInfo(), dialect);
}
} // namespace detail

/// A name and an attribute: one entry of an attribute dictionary.
class NamedAttribute {
public:
  NamedAttribute() = default;
  NamedAttribute(StringAttr name, Attribute value);

  /// The name (a `StringAttr`).
  StringAttr getName() const;
  /// The name's characters.
  wexo::StringRef getNameStr() const;
  Attribute getValue() const { return value; }
  void setName(StringAttr newName);
  void setValue(Attribute newValue) { value = newValue; }

  /// Orders by the name's characters (not by pointer), so sorting is
  /// deterministic.
  bool operator<(const NamedAttribute &other) const;
  bool operator==(const NamedAttribute &other) const {
    return name == other.name && value == other.value;
  }
  bool operator!=(const NamedAttribute &other) const {
    return !(*this == other);
  }

  friend wexo::hash_code hash_value(const NamedAttribute &attr) {
    return wexo::hash_combine(attr.name, attr.value);
  }

private:
  Attribute name;
  Attribute value;
};

} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::Attribute> {
  static norv::Attribute getEmptyKey() {
    return norv::Attribute::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-1) << 12));
  }
  static norv::Attribute getTombstoneKey() {
    return norv::Attribute::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(norv::Attribute a) {
    return static_cast<unsigned>(norv::hash_value(a));
  }
  static bool isEqual(norv::Attribute a, norv::Attribute b) { return a == b; }
};
} // namespace wexo

template <> struct std::hash<norv::Attribute> {
  std::size_t operator()(norv::Attribute a) const {
    return norv::hash_value(a);
  }
};

// Location classes are recognised by the `isLocationAttrClass` marker that
// `LocationAttr` declares, so this header need not know them.
template <typename ConcreteT, typename BaseT, typename StorageT>
norv::detail::StorageClassInfo
norv::AttrBase<ConcreteT, BaseT, StorageT>::makeClassInfo() {
  detail::StorageClassInfo info{};
  info.getTypeID = &getTypeID;
  info.dialectNamespace = ConcreteT::getDialectNamespace().data();
  info.mnemonic = ConcreteT::getMnemonic().data();
  info.isAttribute = true;
  info.isTypedAttr = std::is_base_of_v<TypedAttr, ConcreteT>;
  info.isLocation = requires { ConcreteT::isLocationAttrClass; };
  if constexpr (requires(const ConcreteT &a, wexo::raw_ostream &os) {
                  a.printParameters(os);
                })
    info.printAttribute = [](Attribute a, wexo::raw_ostream &os) {
      ConcreteT(static_cast<const StorageT *>(a.getImpl())).printParameters(os);
    };
  if constexpr (requires(NorvContext * c, wexo::StringRef s) {
                  ConcreteT::parseParameters(c, s);
                })
    info.parseAttribute = [](NorvContext *c, wexo::StringRef s) -> Attribute {
      return ConcreteT::parseParameters(c, s);
    };
  return info;
}
