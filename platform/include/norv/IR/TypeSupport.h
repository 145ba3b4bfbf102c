//===- TypeSupport.h - Uniquing machinery of types and attributes --------===//
//
// The storage side of the uniqued IR objects: every type and attribute is a
// pointer to an immutable storage object owned by its `NorvContext`. This
// header holds the pieces shared by both families: the arena that storages
// copy their arrays into, the per-context record of a type or attribute class
// (`AbstractStorage`), the key protocol that storage classes follow, and the
// type-erased entry points of the per-context uniquer.
//
// A storage class `S` for a class with parameters declares
//   using KeyTy = ...;                         // the parameters
//   bool operator==(const KeyTy &) const;      // compares with a key
//   S(const KeyTy &) or static S *construct(StorageAllocator &, const KeyTy &)
// and may declare `static KeyTy getKey(Args...)` (turning the arguments of
// `get` into a key) and `static hash_code hashKey(const KeyTy &)` (the default
// hashes the key's parts). A class without parameters uses the plain base
// storage and gets one instance per context.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/ArrayRef.h>
#include <wexo/Hashing.h>
#include <wexo/StringRef.h>
#include <wexo/TypeID.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wexo {
class raw_ostream;
} // namespace wexo

namespace norv {
class NorvContext;
class Dialect;
class Type;
class Attribute;

namespace detail {
class TypeStorage;
class AttributeStorage;
class UniquerImpl;

/// Declares in a wrapper class `CLASS` (deriving from `BASE`) the explicit
/// constructor from any other wrapper derived from `ROOT` (`::norv::Type` or
/// `::norv::Attribute`), which `cast`/`dyn_cast` use to build the target.
/// Constructor templates taking a sibling wrapper are not usable through
/// more than one level of constructor inheritance, so every class that is a
/// cast target declares its own.
#define NORV_WRAPPER_CAST_CONSTRUCTOR(CLASS, BASE, ROOT)                       \
  template <typename NorvWrapperT>                                             \
  requires std::is_base_of_v<ROOT, NorvWrapperT>                               \
  explicit CLASS(NorvWrapperT other)                                           \
      : BASE(static_cast<const typename ROOT::ImplType *>(                     \
            static_cast<const ROOT &>(other).getImpl())) {}

//===----------------------------------------------------------------------===//
// StorageAllocator
//===----------------------------------------------------------------------===//

/// The arena of a context's uniqued storages. Everything allocated here lives
/// as long as the context; storage constructors copy the arrays and strings of
/// their keys into it so that the caller's buffers may go away.
class StorageAllocator {
public:
  /// Returns `size` bytes aligned to `alignment`, owned by the context.
  virtual void *allocate(std::size_t size, std::size_t alignment) = 0;

  /// Returns uninitialised memory for one `T`.
  template <typename T> T *allocate() {
    return static_cast<T *>(allocate(sizeof(T), alignof(T)));
  }

  /// Copies the elements of `elements` (trivially copyable) into the arena.
  template <typename T> wexo::ArrayRef<T> copyInto(wexo::ArrayRef<T> elements) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "only trivially copyable elements can be copied");
    if (elements.empty())
      return wexo::ArrayRef<T>();
    auto *mem =
        static_cast<T *>(allocate(sizeof(T) * elements.size(), alignof(T)));
    std::memcpy(static_cast<void *>(mem), elements.data(),
                sizeof(T) * elements.size());
    return wexo::ArrayRef<T>(mem, elements.size());
  }

  /// Copies the characters of `str` into the arena, followed by a NUL.
  wexo::StringRef copyInto(wexo::StringRef str) {
    if (str.empty())
      return wexo::StringRef();
    auto *mem = static_cast<char *>(allocate(str.size() + 1, 1));
    std::memcpy(mem, str.data(), str.size());
    mem[str.size()] = 0;
    return wexo::StringRef(mem, str.size());
  }

protected:
  ~StorageAllocator() = default;
};

//===----------------------------------------------------------------------===//
// AbstractStorage
//===----------------------------------------------------------------------===//

/// The per-context record of one type or attribute class: its TypeID, its
/// dialect (null for builtin classes) and its textual name. Dialect classes
/// name themselves `!namespace.mnemonic` (types) or `#namespace.mnemonic`
/// (attributes); builtin classes have an empty namespace.
class AbstractStorage {
public:
  wexo::TypeID getTypeID() const { return typeID; }
  NorvContext *getContext() const { return context; }
  /// The owning dialect; null for builtin classes and for dialect classes
  /// whose dialect is not loaded in the context.
  Dialect *getDialect() const {
    return dialect.load(std::memory_order_acquire);
  }
  /// The dialect namespace ("" for builtin classes).
  wexo::StringRef getDialectNamespace() const { return dialectNamespace; }
  /// The class name inside its dialect ("" for builtin classes).
  wexo::StringRef getMnemonic() const { return mnemonic; }

  AbstractStorage(const AbstractStorage &) = delete;
  AbstractStorage &operator=(const AbstractStorage &) = delete;

protected:
  AbstractStorage() = default;
  ~AbstractStorage() = default;

private:
  friend class UniquerImpl;
  wexo::TypeID typeID;
  NorvContext *context = nullptr;
  /// The uniquer that owns this record and the storages of its class.
  UniquerImpl *uniquer = nullptr;
  mutable std::atomic<Dialect *> dialect{nullptr};
  wexo::StringRef dialectNamespace;
  wexo::StringRef mnemonic;
  /// The storage of a class without parameters, once made.
  mutable std::atomic<const void *> singleton{nullptr};
  bool isAttribute = false;
};

/// The record of a type class. The printer of the text format prints a
/// dialect type as `!namespace.mnemonic`, followed by `<text>` when
/// `printParameters` is set; the parser hands the text between the angle
/// brackets (empty when there are none) to `parseParameters`, which returns a
/// null type when the text is malformed. A dialect may instead override its
/// own print/parse hooks.
class AbstractType : public AbstractStorage {
public:
  void (*printParameters)(Type, wexo::raw_ostream &) = nullptr;
  Type (*parseParameters)(NorvContext *, wexo::StringRef) = nullptr;
};

/// The record of an attribute class; see `AbstractType` for the hooks.
class AbstractAttribute : public AbstractStorage {
public:
  void (*printParameters)(Attribute, wexo::raw_ostream &) = nullptr;
  Attribute (*parseParameters)(NorvContext *, wexo::StringRef) = nullptr;
  /// True for attributes that carry a type (`TypedAttr`).
  bool isTypedAttr = false;
  /// True for location attributes (`LocationAttr`).
  bool isLocation = false;
};

//===----------------------------------------------------------------------===//
// Key protocol
//===----------------------------------------------------------------------===//

/// Hash of a key part: arrays hash their elements, tuples and pairs their
/// members, wrappers with an opaque pointer hash that pointer, anything else
/// goes through `hash_value`.
template <typename T> wexo::hash_code hashKeyPart(const T &value);

template <typename T> struct KeyPartHasher {
  static wexo::hash_code hash(const T &value) {
    if constexpr (requires { value.getAsOpaquePointer(); }) {
      return wexo::hash_value(value.getAsOpaquePointer());
    } else if constexpr (std::is_floating_point_v<T>) {
      std::uint64_t bits = 0;
      double d = value;
      std::memcpy(&bits, &d, sizeof(bits));
      return wexo::hash_value(bits);
    } else {
      using wexo::hash_value;
      return hash_value(value);
    }
  }
};
template <typename T> struct KeyPartHasher<wexo::ArrayRef<T>> {
  static wexo::hash_code hash(wexo::ArrayRef<T> values) {
    // Arrays of integers (shapes, raw element bytes) hash as bytes.
    if constexpr (std::is_integral_v<T>)
      return wexo::detail::combineHash(
          values.size(),
          wexo::detail::hashBytes(values.data(), values.size() * sizeof(T)));
    std::uint64_t seed = values.size();
    for (const T &v : values)
      seed = wexo::detail::combineHash(seed, hashKeyPart(v));
    return static_cast<wexo::hash_code>(seed);
  }
};
template <> struct KeyPartHasher<wexo::StringRef> {
  static wexo::hash_code hash(wexo::StringRef str) {
    return wexo::detail::hashBytes(str.data(), str.size());
  }
};
template <typename A, typename B> struct KeyPartHasher<std::pair<A, B>> {
  static wexo::hash_code hash(const std::pair<A, B> &p) {
    return static_cast<wexo::hash_code>(
        wexo::detail::combineHash(hashKeyPart(p.first), hashKeyPart(p.second)));
  }
};
template <typename... Ts> struct KeyPartHasher<std::tuple<Ts...>> {
  static wexo::hash_code hash(const std::tuple<Ts...> &t) {
    std::uint64_t seed = sizeof...(Ts);
    std::apply(
        [&](const auto &...parts) {
          ((seed = wexo::detail::combineHash(seed, hashKeyPart(parts))), ...);
        },
        t);
    return static_cast<wexo::hash_code>(seed);
  }
};
template <typename T> struct KeyPartHasher<std::optional<T>> {
  static wexo::hash_code hash(const std::optional<T> &v) {
    return v ? hashKeyPart(*v) : wexo::hash_code(0x51ed27);
  }
};

template <typename T> wexo::hash_code hashKeyPart(const T &value) {
  return KeyPartHasher<T>::hash(value);
}

/// The key-related operations of storage class `S`, with the defaults of the
/// protocol described at the top of this file.
template <typename S> struct StorageKeyTraits {
  using KeyTy = typename S::KeyTy;
  /// The base storage class (`TypeStorage` or `AttributeStorage`); storages
  /// travel through the uniquer as pointers to it, converted to `void *`.
  using BaseStorage = std::conditional_t<std::is_base_of_v<TypeStorage, S>,
                                         TypeStorage, AttributeStorage>;

  static const S *fromOpaque(const void *storage) {
    return static_cast<const S *>(static_cast<const BaseStorage *>(storage));
  }

  template <typename... Args> static KeyTy makeKey(Args &&...args) {
    if constexpr (requires { S::getKey(std::forward<Args>(args)...); })
      return S::getKey(std::forward<Args>(args)...);
    else
      return KeyTy(std::forward<Args>(args)...);
  }

  static wexo::hash_code hash(const KeyTy &key) {
    if constexpr (requires { S::hashKey(key); })
      return S::hashKey(key);
    else
      return hashKeyPart(key);
  }

  static bool isEqual(const void *storage, const void *key) {
    return *fromOpaque(storage) == *static_cast<const KeyTy *>(key);
  }

  static void *construct(StorageAllocator &alloc, const void *key) {
    const KeyTy &k = *static_cast<const KeyTy *>(key);
    S *storage;
    if constexpr (requires { S::construct(alloc, k); })
      storage = S::construct(alloc, k);
    else
      storage = new (alloc.allocate<S>()) S(k);
    return static_cast<BaseStorage *>(storage);
  }

  static void destroy(void *storage) {
    const_cast<S *>(fromOpaque(storage))->~S();
  }
  static constexpr bool needsDestroy = !std::is_trivially_destructible_v<S>;
};

/// True when storage class `S` has parameters (a `KeyTy`).
template <typename S> inline constexpr bool hasStorageKey = requires {
  typename S::KeyTy;
};

//===----------------------------------------------------------------------===//
// Uniquer entry points
//===----------------------------------------------------------------------===//

/// The compile-time description of a type or attribute class, one static
/// object per C++ class; the uniquer turns it into the per-context record.
struct StorageClassInfo {
  wexo::TypeID (*getTypeID)();
  const char *dialectNamespace;
  const char *mnemonic;
  bool isAttribute;
  bool isTypedAttr;
  bool isLocation;
  void (*printType)(Type, wexo::raw_ostream &);
  Type (*parseType)(NorvContext *, wexo::StringRef);
  void (*printAttribute)(Attribute, wexo::raw_ostream &);
  Attribute (*parseAttribute)(NorvContext *, wexo::StringRef);
};

/// How the uniquer builds and compares one storage (type-erased).
struct StorageOps {
  bool (*isEqual)(const void *storage, const void *key);
  void *(*construct)(StorageAllocator &, const void *key);
  void (*destroy)(void *storage); // null when nothing needs destroying
};

/// Returns the record of class `info` in `ctx`, making it on first use.
/// `dialect` names the owning dialect when known (registration); otherwise
/// the dialect is looked up by namespace among the loaded dialects.
const AbstractStorage &getAbstractStorage(NorvContext *ctx,
                                          const StorageClassInfo &info,
                                          Dialect *dialect = nullptr);

/// Returns the storage of class `abstract` whose key equals `key`, making it
/// with `ops.construct` under the context's uniquing mutex when there is none.
/// The storage's record pointer is set by the uniquer. Storages are passed
/// as pointers to their base storage class converted to `void *`.
const void *getOrCreateStorage(const AbstractStorage &abstract,
                               wexo::hash_code hash, const void *key,
                               const StorageOps &ops);

/// Returns the single storage of parameterless class `abstract`, making it
/// with `construct` on first use.
const void *getOrCreateSingleton(const AbstractStorage &abstract,
                                 void *(*construct)(StorageAllocator &));

/// Finds the record of the dialect class `namespace.mnemonic` among the
/// classes registered with `registerTypeClass`/`registerAttributeClass` or
/// already used in `ctx`; null when there is none.
const AbstractType *lookupAbstractType(NorvContext *ctx,
                                       wexo::StringRef dialectNamespace,
                                       wexo::StringRef mnemonic);
const AbstractAttribute *
lookupAbstractAttribute(NorvContext *ctx, wexo::StringRef dialectNamespace,
                        wexo::StringRef mnemonic);

/// Sets the storage's class record (used by the uniquer only).
void setStorageAbstract(void *storage, const AbstractStorage *abstract,
                        bool isAttribute);

//===----------------------------------------------------------------------===//
// TypeStorage
//===----------------------------------------------------------------------===//

/// The base of all type storages. It records the class record of the type,
/// which gives the TypeID, the context and the dialect.
class TypeStorage {
public:
  const AbstractType &getAbstractType() const { return *abstractType; }
  wexo::TypeID getTypeID() const { return abstractType->getTypeID(); }
  NorvContext *getContext() const { return abstractType->getContext(); }
  Dialect *getDialect() const { return abstractType->getDialect(); }

  /// Storages are made by the uniquer only; the constructor is public so that
  /// parameterless classes can use this base directly.
  TypeStorage() = default;

private:
  friend void setStorageAbstract(void *, const AbstractStorage *, bool);
  const AbstractType *abstractType = nullptr;
};

} // namespace detail
} // namespace norv
