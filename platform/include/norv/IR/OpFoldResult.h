//===- OpFoldResult.h - A value or a constant attribute ---------*- C++ -*-===//
//
// OpFoldResult holds either an SSA Value or a constant Attribute: the result
// of folding an op, and the currency of mixed static/dynamic offsets, sizes
// and strides. Equality means the same Value or the same (uniqued)
// Attribute. Range bundles an offset, a size and a stride of them.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/Casting.h>
#include <wexo/DenseMapInfo.h>
#include <wexo/Hashing.h>

#include <cassert>
#include <type_traits>

namespace norv {

/// A Value or an Attribute; null when default-constructed.
class OpFoldResult {
public:
  OpFoldResult() = default;
  OpFoldResult(std::nullptr_t) {}
  OpFoldResult(Value value) : value(value) {}
  OpFoldResult(Attribute attr) : attr(attr) {}
  template <typename T>
  requires(std::is_base_of_v<Value, T> && !std::is_same_v<T, Value>)
      OpFoldResult(T value)
      : value(value) {}
  template <typename T>
  requires(std::is_base_of_v<Attribute, T> && !std::is_same_v<T, Attribute>)
      OpFoldResult(T attr)
      : attr(attr) {}

  explicit operator bool() const { return value || attr; }
  bool isNull() const { return !value && !attr; }

  /// True when the held entity is a `T` (Value or Attribute, or a class of
  /// either, tested with isa).
  template <typename T> bool is() const {
    if constexpr (std::is_same_v<T, Value>)
      return bool(value);
    else if constexpr (std::is_same_v<T, Attribute>)
      return bool(attr);
    else if constexpr (std::is_base_of_v<Attribute, T>)
      return attr && wexo::isa<T>(attr);
    else
      return value && wexo::isa<T>(value);
  }
  /// The held entity as a `T`; it must be one.
  template <typename T> T get() const {
    assert(is<T>() && "OpFoldResult holds another kind");
    return dyn_cast<T>();
  }
  /// The held entity as a `T`, or null.
  template <typename T> T dyn_cast() const {
    if constexpr (std::is_same_v<T, Value>)
      return value;
    else if constexpr (std::is_same_v<T, Attribute>)
      return attr;
    else if constexpr (std::is_base_of_v<Attribute, T>)
      return wexo::dyn_cast_if_present<T>(attr);
    else
      return wexo::dyn_cast_if_present<T>(value);
  }
  template <typename T> T dyn_cast_if_present() const { return dyn_cast<T>(); }

  bool operator==(const OpFoldResult &rhs) const {
    return value == rhs.value && attr == rhs.attr;
  }
  bool operator!=(const OpFoldResult &rhs) const { return !(*this == rhs); }

  /// A pointer that identifies the held entity.
  const void *getOpaqueValue() const {
    return value ? value.getAsOpaquePointer() : attr.getAsOpaquePointer();
  }

private:
  Value value;
  Attribute attr;
};

inline wexo::hash_code hash_value(const OpFoldResult &ofr) {
  return wexo::hash_value(ofr.getOpaqueValue());
}

/// An offset, size and stride; an iteration domain has one per loop.
struct Range {
  OpFoldResult offset;
  OpFoldResult size;
  OpFoldResult stride;
};

} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::OpFoldResult> {
  static norv::OpFoldResult getEmptyKey() {
    return norv::OpFoldResult(DenseMapInfo<norv::Value>::getEmptyKey());
  }
  static norv::OpFoldResult getTombstoneKey() {
    return norv::OpFoldResult(DenseMapInfo<norv::Value>::getTombstoneKey());
  }
  static unsigned getHashValue(const norv::OpFoldResult &ofr) {
    auto v = reinterpret_cast<std::uintptr_t>(ofr.getOpaqueValue());
    return static_cast<unsigned>((v >> 4) ^ (v >> 9));
  }
  static bool isEqual(const norv::OpFoldResult &a,
                      const norv::OpFoldResult &b) {
    return a == b;
  }
};
} // namespace wexo

namespace wexo {
/// `isa<Value>(ofr)`, `dyn_cast<IntegerAttr>(ofr)`, ... on OpFoldResult.
template <typename To> struct CastInfo<To, norv::OpFoldResult> {
  static bool isPossible(const norv::OpFoldResult &ofr) {
    return ofr.template is<To>();
  }
  static To doCast(const norv::OpFoldResult &ofr) {
    return ofr.template dyn_cast<To>();
  }
};
} // namespace wexo
