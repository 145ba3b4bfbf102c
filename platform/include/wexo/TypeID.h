//===- TypeID.h - Run-time identifiers of C++ types ----------------------===//
//
// A `TypeID` identifies a C++ type (an op class, an interface, a type or
// attribute storage, a pass) without RTTI. `TypeID::get<T>()` gives one ID
// per type from a function-local static; `TypeID::getFromName(name)` gives
// one ID per qualified name from a thread-safe registry, for types whose
// static might otherwise be duplicated across shared libraries. IDs compare
// and hash by address and order by a number fixed when the ID is first made,
// so sorting by TypeID is deterministic within a run.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/DenseMapInfo.h>
#include <wexo/Hashing.h>
#include <wexo/StringRef.h>
#include <wexo/TypeName.h>

#include <cstdint>

namespace wexo {

namespace detail {
/// What a TypeID points to: the order number of the ID.
struct TypeIDStorage {
  TypeIDStorage();
  uint64_t ordinal;
};
} // namespace detail

class TypeID {
public:
  /// A null ID (equal to no real one).
  constexpr TypeID() = default;

  /// The ID of `T`: the same on every call, distinct for distinct types.
  template <typename T> static TypeID get() {
    static const detail::TypeIDStorage storage;
    return TypeID(&storage);
  }
  /// The ID registered under `qualifiedName`, created on first request. The
  /// same name always gives the same ID; safe to call from several threads.
  static TypeID getFromName(StringRef qualifiedName);
  /// The ID registered under the qualified name of `T` (see getTypeName),
  /// looked up once per type.
  template <typename T> static TypeID getByName() {
    static const TypeID id = getFromName(getTypeName<T>());
    return id;
  }
  /// A fresh ID, distinct from every other, for types created at run time.
  static TypeID allocate();

  explicit operator bool() const { return storage != nullptr; }
  bool operator==(const TypeID &other) const = default;
  /// Orders by creation: deterministic for a deterministic program.
  bool operator<(const TypeID &other) const {
    return getOrdinal() < other.getOrdinal();
  }
  /// The number fixed when the ID was made (0 for the null ID).
  uint64_t getOrdinal() const { return storage ? storage->ordinal : 0; }

  const void *getAsOpaquePointer() const { return storage; }
  static TypeID getFromOpaquePointer(const void *ptr) {
    return TypeID(static_cast<const detail::TypeIDStorage *>(ptr));
  }

private:
  constexpr explicit TypeID(const detail::TypeIDStorage *storage)
      : storage(storage) {}

  const detail::TypeIDStorage *storage = nullptr;
};

inline hash_code hash_value(TypeID id) {
  return hash_value(id.getAsOpaquePointer());
}

template <> struct DenseMapInfo<TypeID> {
  static TypeID getEmptyKey() {
    return TypeID::getFromOpaquePointer(
        DenseMapInfo<const void *>::getEmptyKey());
  }
  static TypeID getTombstoneKey() {
    return TypeID::getFromOpaquePointer(
        DenseMapInfo<const void *>::getTombstoneKey());
  }
  static unsigned getHashValue(TypeID id) {
    return DenseMapInfo<const void *>::getHashValue(id.getAsOpaquePointer());
  }
  static bool isEqual(TypeID a, TypeID b) { return a == b; }
};

} // namespace wexo
