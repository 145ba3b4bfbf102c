//===- DenseMapInfo.h - Key traits of the open-addressing hash tables ----===//
//
// `DenseMapInfo<T>` tells DenseMap/DenseSet how to hash and compare keys of
// type T and which two values mark empty and erased buckets (they must never
// be used as real keys). Provided here for pointers, integers, enums, pairs,
// tuples, StringRef and std::string; other types specialise it next to their
// definition. The second parameter allows enable_if-based specialisation.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/Hashing.h>
#include <wexo/StringRef.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wexo {

template <typename T, typename Enable = void> struct DenseMapInfo;

/// Pointers: the empty and erased markers are high, suitably aligned
/// addresses no object lives at.
template <typename T> struct DenseMapInfo<T *> {
  static constexpr std::uintptr_t kLog2MaxAlign = 12;
  static T *getEmptyKey() {
    return reinterpret_cast<T *>(std::uintptr_t(-1) << kLog2MaxAlign);
  }
  static T *getTombstoneKey() {
    return reinterpret_cast<T *>(std::uintptr_t(-2) << kLog2MaxAlign);
  }
  static unsigned getHashValue(const T *ptr) {
    // Addresses are aligned, so the low bits carry little; fold the high
    // bits down. Cheap, since pointer keys are the hottest case.
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(ptr);
    return static_cast<unsigned>((v >> 4) ^ (v >> 9) ^ (v >> 32));
  }
  static bool isEqual(const T *a, const T *b) { return a == b; }
};

/// Integers: the two largest values are reserved (for signed types the
/// largest and the smallest).
template <typename T>
struct DenseMapInfo<
    T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr T getEmptyKey() { return std::numeric_limits<T>::max(); }
  static constexpr T getTombstoneKey() {
    if constexpr (std::is_signed_v<T>)
      return std::numeric_limits<T>::min();
    else
      return std::numeric_limits<T>::max() - 1;
  }
  static unsigned getHashValue(T value) {
    return static_cast<unsigned>(
        detail::mixHash(static_cast<std::uint64_t>(value)));
  }
  static constexpr bool isEqual(T a, T b) { return a == b; }
};

/// Enums: as their underlying integer type.
template <typename T>
struct DenseMapInfo<T, std::enable_if_t<std::is_enum_v<T>>> {
  using Underlying = std::underlying_type_t<T>;
  using Info = DenseMapInfo<Underlying>;
  static constexpr T getEmptyKey() { return T(Info::getEmptyKey()); }
  static constexpr T getTombstoneKey() { return T(Info::getTombstoneKey()); }
  static unsigned getHashValue(T value) {
    return Info::getHashValue(static_cast<Underlying>(value));
  }
  static constexpr bool isEqual(T a, T b) { return a == b; }
};

/// Pairs: empty/erased when both members are.
template <typename A, typename B> struct DenseMapInfo<std::pair<A, B>> {
  using Pair = std::pair<A, B>;
  static Pair getEmptyKey() {
    return Pair(DenseMapInfo<A>::getEmptyKey(), DenseMapInfo<B>::getEmptyKey());
  }
  static Pair getTombstoneKey() {
    return Pair(DenseMapInfo<A>::getTombstoneKey(),
                DenseMapInfo<B>::getTombstoneKey());
  }
  static unsigned getHashValue(const Pair &pair) {
    return static_cast<unsigned>(
        detail::combineHash(DenseMapInfo<A>::getHashValue(pair.first),
                            DenseMapInfo<B>::getHashValue(pair.second)));
  }
  static bool isEqual(const Pair &a, const Pair &b) {
    return DenseMapInfo<A>::isEqual(a.first, b.first) &&
           DenseMapInfo<B>::isEqual(a.second, b.second);
  }
};

/// Tuples: empty/erased when every member is.
template <typename... Ts> struct DenseMapInfo<std::tuple<Ts...>> {
  using Tuple = std::tuple<Ts...>;
  static Tuple getEmptyKey() {
    return Tuple(DenseMapInfo<Ts>::getEmptyKey()...);
  }
  static Tuple getTombstoneKey() {
    return Tuple(DenseMapInfo<Ts>::getTombstoneKey()...);
  }
  static unsigned getHashValue(const Tuple &tuple) {
    return hashImpl(tuple, std::index_sequence_for<Ts...>());
  }
  static bool isEqual(const Tuple &a, const Tuple &b) {
    return equalImpl(a, b, std::index_sequence_for<Ts...>());
  }

private:
  template <std::size_t... Is>
  static unsigned hashImpl(const Tuple &tuple, std::index_sequence<Is...>) {
    std::uint64_t seed = 0;
    ((seed = detail::combineHash(
          seed, DenseMapInfo<std::tuple_element_t<Is, Tuple>>::getHashValue(
                    std::get<Is>(tuple)))),
     ...);
    return static_cast<unsigned>(seed);
  }
  template <std::size_t... Is>
  static bool equalImpl(const Tuple &a, const Tuple &b,
                        std::index_sequence<Is...>) {
    return (DenseMapInfo<std::tuple_element_t<Is, Tuple>>::isEqual(
                std::get<Is>(a), std::get<Is>(b)) &&
            ...);
  }
};

/// StringRef: the markers are distinct impossible data pointers; keys
/// compare by characters.
template <> struct DenseMapInfo<StringRef> {
  static StringRef getEmptyKey() {
    return StringRef(reinterpret_cast<const char *>(~std::uintptr_t(0)), 0);
  }
  static StringRef getTombstoneKey() {
    return StringRef(reinterpret_cast<const char *>(~std::uintptr_t(1)), 0);
  }
  static unsigned getHashValue(StringRef s) {
    return static_cast<unsigned>(hash_value(s));
  }
  static bool isEqual(StringRef a, StringRef b) {
    if (isMarker(a) || isMarker(b))
      return a.data() == b.data();
    return a == b;
  }

private:
  static bool isMarker(StringRef s) {
    return s.data() == getEmptyKey().data() ||
           s.data() == getTombstoneKey().data();
  }
};

/// std::string: the markers are strings no caller uses as a key.
template <> struct DenseMapInfo<std::string> {
  static std::string getEmptyKey() { return std::string("\0\xff<empty>", 9); }
  static std::string getTombstoneKey() {
    return std::string("\0\xff<tombstone>", 13);
  }
  static unsigned getHashValue(const std::string &s) {
    return static_cast<unsigned>(hash_value(s));
  }
  static bool isEqual(const std::string &a, const std::string &b) {
    return a == b;
  }
};

} // namespace wexo
