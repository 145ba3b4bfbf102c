//===- SetVector.h - A vector without duplicates, in insertion order -----===//
//
// `SetVector<T>` keeps each element once, in the order it was first
// inserted: a vector for the order and a set for the membership test.
// Iteration, indexing and `getArrayRef()` follow insertion order, which makes
// it the container of choice wherever the order reaches the output.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/ArrayRef.h>
#include <wexo/DenseSet.h>
#include <wexo/SmallVector.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <type_traits>
#include <utility>

namespace wexo {

template <typename T, typename Vector = SmallVector<T, 0>,
          typename Set = DenseSet<T>>
class SetVector {
public:
  using value_type = T;
  using key_type = T;
  using size_type = std::size_t;
  using iterator = typename Vector::const_iterator;
  using const_iterator = typename Vector::const_iterator;
  using reverse_iterator = typename Vector::const_reverse_iterator;
  using const_reverse_iterator = typename Vector::const_reverse_iterator;

  SetVector() = default;
  template <typename It> SetVector(It first, It last) { insert(first, last); }
  SetVector(std::initializer_list<T> values) {
    insert(values.begin(), values.end());
  }

  bool empty() const { return vector.empty(); }
  size_type size() const { return vector.size(); }
  const_iterator begin() const { return vector.begin(); }
  const_iterator end() const { return vector.end(); }
  const_reverse_iterator rbegin() const { return vector.rbegin(); }
  const_reverse_iterator rend() const { return vector.rend(); }
  const T &front() const {
    assert(!empty());
    return vector.front();
  }
  const T &back() const {
    assert(!empty());
    return vector.back();
  }
  const T &operator[](size_type i) const {
    assert(i < size() && "index out of range");
    return vector[i];
  }
  /// The elements in insertion order.
  ArrayRef<T> getArrayRef() const { return ArrayRef<T>(vector); }

  /// Appends `value` unless present; returns whether it was appended.
  bool insert(const T &value) {
    if (!set.insert(value).second)
      return false;
    vector.push_back(value);
    return true;
  }
  /// Appends the elements of [first, last) that are not present, in order.
  template <typename It> void insert(It first, It last) {
    for (; first != last; ++first)
      insert(*first);
  }
  /// Appends the elements of `range` that are not present, in order.
  template <typename Range,
            typename = std::enable_if_t<
                !std::is_convertible_v<const Range &, const T &>>,
            typename = decltype(std::begin(std::declval<const Range &>()))>
  void insert(const Range &range) {
    insert(std::begin(range), std::end(range));
  }
  template <typename Range> void insert_range(Range &&range) {
    insert(std::begin(range), std::end(range));
  }

  bool contains(const T &value) const { return set.contains(value); }
  size_type count(const T &value) const { return set.count(value); }

  /// Removes `value` (linear in the size); returns whether it was present.
  bool remove(const T &value) {
    if (!set.erase(value))
      return false;
    auto it = std::find(vector.begin(), vector.end(), value);
    assert(it != vector.end() && "set and vector disagree");
    vector.erase(it);
    return true;
  }
  /// Removes the element at `it`; returns the position after it.
  const_iterator erase(const_iterator it) {
    set.erase(*it);
    return vector.erase(it);
  }
  /// Removes every element satisfying `pred`, keeping the order of the rest;
  /// returns whether anything was removed.
  template <typename Pred> bool remove_if(Pred pred) {
    auto newEnd =
        std::remove_if(vector.begin(), vector.end(), [&](const T &value) {
          if (!pred(value))
            return false;
          set.erase(value);
          return true;
        });
    if (newEnd == vector.end())
      return false;
    vector.erase(newEnd, vector.end());
    return true;
  }

  void pop_back() {
    assert(!empty());
    set.erase(vector.back());
    vector.pop_back();
  }
  T pop_back_val() {
    T result = back();
    pop_back();
    return result;
  }
  void clear() {
    set.clear();
    vector.clear();
  }
  /// Empties the set and returns its elements in insertion order.
  Vector takeVector() {
    set.clear();
    return std::move(vector);
  }

  bool operator==(const SetVector &other) const {
    return vector == other.vector;
  }
  bool operator!=(const SetVector &other) const {
    return !(vector == other.vector);
  }

private:
  Set set;
  Vector vector;
};

/// A SetVector whose vector stores N elements inline.
template <typename T, unsigned N>
class SmallSetVector : public SetVector<T, SmallVector<T, N>, DenseSet<T>> {
public:
  using SetVector<T, SmallVector<T, N>, DenseSet<T>>::SetVector;
  SmallSetVector() = default;
};

} // namespace wexo
