//===- DenseSet.h - An open-addressing hash set --------------------------===//
//
// `DenseSet<T>` is a DenseMap without values: one bucket per key, the same
// probing and the same `DenseMapInfo<T>` customisation. `SmallDenseSet<T, N>`
// starts with room for N keys. Iteration order is unspecified.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/DenseMap.h>

#include <initializer_list>
#include <iterator>
#include <utility>

namespace wexo {

template <typename ValueT, typename ValueInfoT = DenseMapInfo<ValueT>>
class DenseSet {
  using MapT = DenseMap<ValueT, detail::DenseSetEmpty, ValueInfoT,
                        detail::DenseSetPair<ValueT>>;

public:
  using key_type = ValueT;
  using value_type = ValueT;
  using size_type = unsigned;

  /// Iterates the keys; keys cannot be modified in place.
  class const_iterator {
  public:
    using difference_type = std::ptrdiff_t;
    using value_type = ValueT;
    using pointer = const ValueT *;
    using reference = const ValueT &;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    explicit const_iterator(typename MapT::const_iterator it) : it(it) {}
    reference operator*() const { return it->getFirst(); }
    pointer operator->() const { return &it->getFirst(); }
    const_iterator &operator++() {
      ++it;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++it;
      return old;
    }
    friend bool operator==(const const_iterator &a, const const_iterator &b) {
      return a.it == b.it;
    }
    friend bool operator!=(const const_iterator &a, const const_iterator &b) {
      return a.it != b.it;
    }
    typename MapT::const_iterator getMapIterator() const { return it; }

  private:
    typename MapT::const_iterator it;
  };
  using iterator = const_iterator;

  /// An empty set with room for `initialReserve` keys.
  explicit DenseSet(unsigned initialReserve = 0) : map(initialReserve) {}
  DenseSet(std::initializer_list<ValueT> values)
      : map(static_cast<unsigned>(values.size())) {
    insert(values.begin(), values.end());
  }
  template <typename It> DenseSet(It first, It last) { insert(first, last); }

  bool empty() const { return map.empty(); }
  unsigned size() const { return map.size(); }
  void reserve(unsigned n) { map.reserve(n); }
  void clear() { map.clear(); }
  void swap(DenseSet &other) { map.swap(other.map); }

  const_iterator begin() const { return const_iterator(map.begin()); }
  const_iterator end() const { return const_iterator(map.end()); }

  /// 1 if `value` is present, else 0.
  unsigned count(const ValueT &value) const { return map.count(value); }
  bool contains(const ValueT &value) const { return map.contains(value); }
  const_iterator find(const ValueT &value) const {
    return const_iterator(map.find(value));
  }

  /// Inserts `value`; returns its position and whether it was new.
  std::pair<const_iterator, bool> insert(const ValueT &value) {
    auto result = map.try_emplace(value);
    return {const_iterator(result.first), result.second};
  }
  std::pair<const_iterator, bool> insert(ValueT &&value) {
    auto result = map.try_emplace(std::move(value));
    return {const_iterator(result.first), result.second};
  }
  template <typename It> void insert(It first, It last) {
    for (; first != last; ++first)
      insert(*first);
  }
  void insert(std::initializer_list<ValueT> values) {
    insert(values.begin(), values.end());
  }

  /// Removes `value`; returns whether it was present.
  bool erase(const ValueT &value) { return map.erase(value); }
  void erase(const_iterator it) { map.erase(it.getMapIterator()); }

  /// True if both sets hold the same keys.
  bool operator==(const DenseSet &other) const { return map == other.map; }
  bool operator!=(const DenseSet &other) const { return !(map == other.map); }

private:
  MapT map;
};

/// A set for a few keys: a DenseSet that starts with room for N.
template <typename ValueT, unsigned N = 4,
          typename ValueInfoT = DenseMapInfo<ValueT>>
class SmallDenseSet : public DenseSet<ValueT, ValueInfoT> {
public:
  SmallDenseSet() : DenseSet<ValueT, ValueInfoT>(N) {}
  SmallDenseSet(std::initializer_list<ValueT> values)
      : DenseSet<ValueT, ValueInfoT>(values) {}
  template <typename It>
  SmallDenseSet(It first, It last)
      : DenseSet<ValueT, ValueInfoT>(first, last) {}
};

} // namespace wexo
