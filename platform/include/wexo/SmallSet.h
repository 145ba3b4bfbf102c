//===- SmallSet.h - A set that is a short vector while small -------------===//
//
// `SmallSet<T, N>` answers membership for up to N elements by a linear scan
// of an inline vector, and moves to a DenseSet beyond that. It has no
// iteration: membership is all it promises.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/DenseSet.h>
#include <wexo/SmallVector.h>

#include <algorithm>
#include <utility>
#include <variant>

namespace wexo {

template <typename T, unsigned N, typename Info = DenseMapInfo<T>>
class SmallSet {
public:
  SmallSet() = default;

  bool empty() const { return vector.empty() && set.empty(); }
  std::size_t size() const { return isSmall() ? vector.size() : set.size(); }

  /// 1 if `value` is present, else 0.
  std::size_t count(const T &value) const { return contains(value) ? 1 : 0; }
  bool contains(const T &value) const {
    if (isSmall())
      return std::find(vector.begin(), vector.end(), value) != vector.end();
    return set.contains(value);
  }

  /// Inserts `value`; `.second` says whether it was new.
  std::pair<std::monostate, bool> insert(const T &value) {
    if (!isSmall())
      return {std::monostate(), set.insert(value).second};
    if (std::find(vector.begin(), vector.end(), value) != vector.end())
      return {std::monostate(), false};
    if (vector.size() < N) {
      vector.push_back(value);
      return {std::monostate(), true};
    }
    // Too many for a scan: move everything to the set.
    set.insert(vector.begin(), vector.end());
    vector.clear();
    set.insert(value);
    return {std::monostate(), true};
  }
  template <typename It> void insert(It first, It last) {
    for (; first != last; ++first)
      insert(*first);
  }

  /// Removes `value`; returns whether it was present.
  bool erase(const T &value) {
    if (!isSmall())
      return set.erase(value);
    auto it = std::find(vector.begin(), vector.end(), value);
    if (it == vector.end())
      return false;
    vector.erase(it);
    return true;
  }
  void clear() {
    vector.clear();
    set.clear();
  }

private:
  bool isSmall() const { return set.empty(); }

  SmallVector<T, N> vector;
  DenseSet<T, Info> set;
};

} // namespace wexo
