//===- Types.h - The Type value wrapper and the type-class framework -----===//
//
// `Type` is a value wrapper over a pointer to uniqued, immutable storage
// owned by a `NorvContext`: copying is free and equality is identity. Concrete
// type classes derive from `Type` (usually through `TypeBase`) and answer
// `classof(Type)`, so `isa`/`cast`/`dyn_cast` work on any type value.
//
// A dialect defines a type with little code:
//
//   struct ShardingTypeStorage : detail::TypeStorage { ... key protocol ... };
//   class ShardingType
//       : public TypeBase<ShardingType, Type, detail::TypeStorage> {
//   public:
//     using Base::Base;
//     static wexo::StringRef getDialectNamespace() { return "shard"; }
//     static wexo::StringRef getMnemonic() { return "sharding"; }
//   };
//   ShardingType t = ShardingType::get(ctx);
//
// and may add `void printParameters(wexo::raw_ostream &) const` and
// `static Type parseParameters(NorvContext *, wexo::StringRef)` for its text
// between angle brackets (see `detail::AbstractType`).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/TypeSupport.h>

#include <wexo/Casting.h>
#include <wexo/DenseMapInfo.h>

#include <cstdint>
#include <functional>

namespace norv {

/// An IR type: a pointer to uniqued storage, null when default-constructed.
class Type {
public:
  using ImplType = detail::TypeStorage;

  constexpr Type() = default;
  Type(const ImplType *impl) : impl(impl) {}
  /// Converts another type wrapper; inherited by derived classes, so that
  /// `cast<IntegerType>(t)` can build the target from any type value.
  template <typename T>
  requires std::is_base_of_v<Type, T>
  explicit Type(T other) : impl(other.impl) {}

  explicit operator bool() const { return impl != nullptr; }
  bool operator!() const { return impl == nullptr; }
  friend bool operator==(Type a, Type b) { return a.impl == b.impl; }
  friend bool operator!=(Type a, Type b) { return a.impl != b.impl; }

  /// Every type is a `Type`.
  static bool classof(Type) { return true; }

  const ImplType *getImpl() const { return impl; }
  const void *getAsOpaquePointer() const { return impl; }
  static Type getFromOpaquePointer(const void *ptr) {
    return Type(static_cast<const ImplType *>(ptr));
  }

  /// The context that owns this type.
  NorvContext *getContext() const { return impl->getContext(); }
  /// The TypeID of the concrete type class.
  wexo::TypeID getTypeID() const { return impl->getTypeID(); }
  /// The dialect of the type class; null for builtin types.
  Dialect *getDialect() const { return impl->getDialect(); }
  /// The per-context record of the type class (name and text hooks).
  const detail::AbstractType &getAbstractType() const {
    return impl->getAbstractType();
  }

  // Queries on the builtin scalar types.
  bool isIndex() const;
  bool isF16() const;
  bool isBF16() const;
  bool isF32() const;
  bool isF64() const;
  /// True for any integer type (all integers are signless).
  bool isInteger() const;
  /// True for the integer type of exactly `width` bits.
  bool isInteger(unsigned width) const;
  bool isSignlessInteger() const { return isInteger(); }
  bool isSignlessInteger(unsigned width) const { return isInteger(width); }
  /// True for an integer or index type.
  bool isIntOrIndex() const;
  /// True for an integer or float type; index is excluded.
  bool isIntOrFloat() const;
  /// True for an integer, index or float type.
  bool isIntOrIndexOrFloat() const;
  /// True for one of the float types.
  bool isFloat() const;
  /// The bit width of an integer or float type (asserts on other types).
  unsigned getIntOrFloatBitWidth() const;

  /// Prints the type in the text format.
  void print(wexo::raw_ostream &os) const;
  /// Prints the type to standard error, with a newline.
  void dump() const;

protected:
  const ImplType *impl = nullptr;
};

/// Hash of a type (by identity; differs between runs).
inline wexo::hash_code hash_value(Type type) {
  return wexo::hash_value(type.getAsOpaquePointer());
}

/// The CRTP base of type classes. `ConcreteT` is the class being defined,
/// `BaseT` the class it refines (`Type` or a view such as `ShapedType`), and
/// `StorageT` its storage (`detail::TypeStorage` when it has no parameters).
/// Gives `get(ctx, args...)`, `classof` by TypeID and a typed `getImpl()`.
template <typename ConcreteT, typename BaseT, typename StorageT>
class TypeBase : public BaseT {
public:
  using BaseT::BaseT;
  NORV_WRAPPER_CAST_CONSTRUCTOR(TypeBase, BaseT, ::norv::Type)
  using Base = TypeBase;
  using ImplType = StorageT;

  /// The TypeID of `ConcreteT`.
  static wexo::TypeID getTypeID() { return wexo::TypeID::get<ConcreteT>(); }
  /// True if `type` is a `ConcreteT`.
  static bool classof(Type type) {
    return type.getTypeID() == wexo::TypeID::get<ConcreteT>();
  }
  /// The dialect namespace and mnemonic; builtin classes keep these empty,
  /// dialect classes hide them with their own.
  static wexo::StringRef getDialectNamespace() { return ""; }
  static wexo::StringRef getMnemonic() { return ""; }

  /// Returns the unique `ConcreteT` of `ctx` with the given parameters
  /// (turned into the storage key by `StorageT::getKey` or `KeyTy(args...)`).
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
      using BaseStorage = detail::TypeStorage;
      return ConcreteT(static_cast<const StorageT *>(
          static_cast<const BaseStorage *>(detail::getOrCreateSingleton(
              abstract, [](detail::StorageAllocator &alloc) -> void * {
                return static_cast<BaseStorage *>(
                    new (alloc.allocate<StorageT>()) StorageT());
              }))));
    }
  }

  /// The storage of this type.
  const StorageT *getImpl() const {
    return static_cast<const StorageT *>(Type::getImpl());
  }

  /// The compile-time description of `ConcreteT` used by the uniquer.
  static const detail::StorageClassInfo &classInfo() {
    static const detail::StorageClassInfo info = makeClassInfo();
    return info;
  }

private:
  static detail::StorageClassInfo makeClassInfo() {
    detail::StorageClassInfo info{};
    info.getTypeID = &getTypeID;
    info.dialectNamespace = ConcreteT::getDialectNamespace().data();
    info.mnemonic = ConcreteT::getMnemonic().data();
    info.isAttribute = false;
    if constexpr (requires(const ConcreteT &t, wexo::raw_ostream &os) {
                    t.printParameters(os);
                  })
      info.printType = [](Type t, wexo::raw_ostream &os) {
        ConcreteT(static_cast<const StorageT *>(t.getImpl()))
            .printParameters(os);
      };
    if constexpr (requires(NorvContext * c, wexo::StringRef s) {
                    ConcreteT::parseParameters(c, s);
                  })
      info.parseType = [](NorvContext *c, wexo::StringRef s) -> Type {
        return ConcreteT::parseParameters(c, s);
      };
    return info;
  }
};

namespace detail {
/// Registers type class `T` as a class of `dialect`, so that its record
/// names the dialect and the parser can find it by mnemonic. Called by
/// `Dialect::addTypes`.
template <typename T>
void registerTypeClass(NorvContext *ctx, Dialect *dialect) {
  (void)getAbstractStorage(ctx, T::classInfo(), dialect);
}
} // namespace detail

} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::Type> {
  static norv::Type getEmptyKey() {
    return norv::Type::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-1) << 12));
  }
  static norv::Type getTombstoneKey() {
    return norv::Type::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(norv::Type t) {
    return static_cast<unsigned>(norv::hash_value(t));
  }
  static bool isEqual(norv::Type a, norv::Type b) { return a == b; }
};
} // namespace wexo

template <> struct std::hash<norv::Type> {
  std::size_t operator()(norv::Type t) const { return norv::hash_value(t); }
};
