//===- Hashing.h - Deterministic hash values and their combination -------===//
//
// `hash_value` overloads for the basic types and `hash_combine` to fold
// several hashes into one. Integers, enums and byte strings hash the same in
// every run; pointers hash by address and therefore differ between runs, so
// no code may let a pointer hash decide an output order. User types join in
// by declaring `hash_code hash_value(const X &)` next to `X` (found by ADL).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wexo {

/// A hash value. It is a plain integer so that it can be returned from
/// `DenseMapInfo::getHashValue` and stored without ceremony.
using hash_code = std::size_t;

namespace detail {
/// A strong 64-bit mix of one integer (a bijection, so distinct inputs give
/// distinct outputs).
constexpr std::uint64_t mixHash(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

/// Folds `value` into the running hash `seed`.
constexpr std::uint64_t combineHash(std::uint64_t seed, std::uint64_t value) {
  return mixHash(seed ^
                 (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

/// Hashes `size` bytes at `data`; the same bytes give the same hash in every
/// run.
hash_code hashBytes(const void *data, std::size_t size);
} // namespace detail

/// Hash of an integer or enum value, the same in every run.
template <typename T>
constexpr std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>,
                           hash_code>
hash_value(T value) {
  return static_cast<hash_code>(
      detail::mixHash(static_cast<std::uint64_t>(value)));
}

/// Hash of a pointer (by address: differs between runs).
template <typename T> hash_code hash_value(const T *ptr) {
  return static_cast<hash_code>(
      detail::mixHash(reinterpret_cast<std::uintptr_t>(ptr)));
}

/// Hash of the characters of a string.
inline hash_code hash_value(const std::string &s) {
  return detail::hashBytes(s.data(), s.size());
}
inline hash_code hash_value(std::string_view s) {
  return detail::hashBytes(s.data(), s.size());
}

template <typename A, typename B>
hash_code hash_value(const std::pair<A, B> &pair);
template <typename... Ts> hash_code hash_value(const std::tuple<Ts...> &tuple);

namespace detail {
// Calls hash_value with both ordinary lookup (the overloads above) and ADL
// (overloads next to user types).
template <typename T> hash_code hashOne(const T &value) {
  using wexo::hash_value;
  return hash_value(value);
}
} // namespace detail

/// Combines the hashes of all `args`, in order.
template <typename... Ts> hash_code hash_combine(const Ts &...args) {
  std::uint64_t seed = 0x2545f4914f6cdd1dULL;
  ((seed = detail::combineHash(seed, detail::hashOne(args))), ...);
  return static_cast<hash_code>(seed);
}

/// Combines the hashes of the elements of [first, last), in order.
template <typename It> hash_code hash_combine_range(It first, It last) {
  std::uint64_t seed = 0x2545f4914f6cdd1dULL;
  std::uint64_t count = 0;
  for (; first != last; ++first, ++count)
    seed = detail::combineHash(seed, detail::hashOne(*first));
  return static_cast<hash_code>(detail::combineHash(seed, count));
}

template <typename A, typename B>
hash_code hash_value(const std::pair<A, B> &pair) {
  return hash_combine(pair.first, pair.second);
}

template <typename... Ts> hash_code hash_value(const std::tuple<Ts...> &tuple) {
  return std::apply([](const auto &...e) { return hash_combine(e...); }, tuple);
}

} // namespace wexo
