//===- ArrayRef.h - Non-owning views of contiguous elements --------------===//
//
// `ArrayRef<T>` is a read-only pointer-and-length view of elements owned
// elsewhere (a vector, a small vector, an array, an initializer list or a
// single element); `MutableArrayRef<T>` allows writing the elements. Both are
// cheap to copy and never own.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/Hashing.h>
#include <wexo/SmallVector.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

namespace wexo {

namespace detail {
/// True for containers whose `data()` yields elements viewable as `const T`.
template <typename C, typename T, typename = void>
struct IsContiguousOf : std::false_type {};
template <typename C, typename T>
struct IsContiguousOf<C, T,
                      std::void_t<decltype(std::declval<const C &>().data()),
                                  decltype(std::declval<const C &>().size())>>
    : std::bool_constant<std::is_convertible_v<
          decltype(std::declval<const C &>().data()), const T *>> {};
} // namespace detail

template <typename T> class [[nodiscard]] ArrayRef {
public:
  using value_type = T;
  using iterator = const T *;
  using const_iterator = const T *;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using size_type = std::size_t;

  constexpr ArrayRef() = default;
  constexpr ArrayRef(std::nullopt_t) {}
  /// A view of the single element `one`.
  constexpr ArrayRef(const T &one) : ptr(&one), len(1) {}
  constexpr ArrayRef(const T *data, std::size_t length)
      : ptr(data), len(length) {}
  constexpr ArrayRef(const T *first, const T *last)
      : ptr(first), len(static_cast<std::size_t>(last - first)) {}
  template <std::size_t N>
  constexpr ArrayRef(const T (&array)[N]) : ptr(array), len(N) {}
  /// A view of an initializer list; valid only while the list lives (the
  /// full expression of a call).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  constexpr ArrayRef(const std::initializer_list<T> &list)
      : ptr(list.begin() == list.end() ? nullptr : list.begin()),
        len(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  /// A view of any contiguous container: std::vector, SmallVector,
  /// std::array, another ArrayRef of convertible pointers.
  template <typename C, typename = std::enable_if_t<
                            detail::IsContiguousOf<C, T>::value &&
                            !std::is_same_v<std::decay_t<C>, ArrayRef<T>>>>
  constexpr ArrayRef(const C &container)
      : ptr(container.data()), len(container.size()) {}

  constexpr iterator begin() const { return ptr; }
  constexpr iterator end() const { return ptr + len; }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }
  constexpr const T *data() const { return ptr; }
  constexpr std::size_t size() const { return len; }
  constexpr bool empty() const { return len == 0; }

  const T &front() const {
    assert(!empty());
    return ptr[0];
  }
  const T &back() const {
    assert(!empty());
    return ptr[len - 1];
  }
  const T &operator[](std::size_t i) const {
    assert(i < len && "index out of range");
    return ptr[i];
  }

  /// Element-wise equality.
  bool equals(ArrayRef other) const {
    return len == other.len && std::equal(begin(), end(), other.begin());
  }

  /// The `n` elements from `start`; the range must lie inside the view.
  ArrayRef slice(std::size_t start, std::size_t n) const {
    assert(start + n <= size() && "slice out of range");
    return ArrayRef(ptr + start, n);
  }
  /// The elements from `start` to the end.
  ArrayRef slice(std::size_t start) const { return drop_front(start); }
  ArrayRef drop_front(std::size_t n = 1) const {
    assert(n <= size() && "dropping more than the size");
    return slice(n, size() - n);
  }
  ArrayRef drop_back(std::size_t n = 1) const {
    assert(n <= size() && "dropping more than the size");
    return slice(0, size() - n);
  }
  /// The first / last `n` elements (all if there are fewer).
  ArrayRef take_front(std::size_t n = 1) const {
    return n >= size() ? *this : slice(0, n);
  }
  ArrayRef take_back(std::size_t n = 1) const {
    return n >= size() ? *this : drop_front(size() - n);
  }

  /// A copy of the elements.
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const { return vec(); }

  // Assigning a temporary would dangle.
  template <typename U>
  std::enable_if_t<std::is_same_v<U, T>, ArrayRef> &operator=(U &&) = delete;
  template <typename U>
  std::enable_if_t<std::is_same_v<U, T>, ArrayRef> &
  operator=(std::initializer_list<U>) = delete;

private:
  const T *ptr = nullptr;
  std::size_t len = 0;
};

template <typename T> ArrayRef(const T &) -> ArrayRef<T>;
template <typename T> ArrayRef(const T *, std::size_t) -> ArrayRef<T>;
template <typename T> ArrayRef(const std::vector<T> &) -> ArrayRef<T>;
template <typename T> ArrayRef(const SmallVectorImpl<T> &) -> ArrayRef<T>;
template <typename T, unsigned N>
ArrayRef(const SmallVector<T, N> &) -> ArrayRef<T>;
template <typename T, std::size_t N>
ArrayRef(const std::array<T, N> &) -> ArrayRef<T>;

template <typename T> bool operator==(ArrayRef<T> a, ArrayRef<T> b) {
  return a.equals(b);
}
template <typename T> bool operator!=(ArrayRef<T> a, ArrayRef<T> b) {
  return !a.equals(b);
}
template <typename T>
bool operator==(ArrayRef<T> a, const SmallVectorImpl<T> &b) {
  return a.equals(b);
}
template <typename T>
bool operator==(const SmallVectorImpl<T> &a, ArrayRef<T> b) {
  return b.equals(a);
}

/// Hash of the elements, in order.
template <typename T> hash_code hash_value(ArrayRef<T> values) {
  return hash_combine_range(values.begin(), values.end());
}

/// A writable view of contiguous elements owned elsewhere.
template <typename T> class [[nodiscard]] MutableArrayRef : public ArrayRef<T> {
public:
  using iterator = T *;
  using reverse_iterator = std::reverse_iterator<iterator>;

  constexpr MutableArrayRef() = default;
  constexpr MutableArrayRef(std::nullopt_t) {}
  constexpr MutableArrayRef(T &one) : ArrayRef<T>(one) {}
  constexpr MutableArrayRef(T *data, std::size_t length)
      : ArrayRef<T>(data, length) {}
  constexpr MutableArrayRef(T *first, T *last) : ArrayRef<T>(first, last) {}
  template <std::size_t N>
  constexpr MutableArrayRef(T (&array)[N]) : ArrayRef<T>(array) {}
  MutableArrayRef(SmallVectorImpl<T> &v) : ArrayRef<T>(v.data(), v.size()) {}
  MutableArrayRef(std::vector<T> &v) : ArrayRef<T>(v.data(), v.size()) {}
  template <std::size_t N>
  constexpr MutableArrayRef(std::array<T, N> &a) : ArrayRef<T>(a.data(), N) {}

  T *data() const { return const_cast<T *>(ArrayRef<T>::data()); }
  iterator begin() const { return data(); }
  iterator end() const { return data() + this->size(); }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }
  T &front() const {
    assert(!this->empty());
    return data()[0];
  }
  T &back() const {
    assert(!this->empty());
    return data()[this->size() - 1];
  }
  T &operator[](std::size_t i) const {
    assert(i < this->size() && "index out of range");
    return data()[i];
  }

  MutableArrayRef slice(std::size_t start, std::size_t n) const {
    assert(start + n <= this->size() && "slice out of range");
    return MutableArrayRef(data() + start, n);
  }
  MutableArrayRef slice(std::size_t start) const { return drop_front(start); }
  MutableArrayRef drop_front(std::size_t n = 1) const {
    assert(n <= this->size());
    return slice(n, this->size() - n);
  }
  MutableArrayRef drop_back(std::size_t n = 1) const {
    assert(n <= this->size());
    return slice(0, this->size() - n);
  }
  MutableArrayRef take_front(std::size_t n = 1) const {
    return n >= this->size() ? *this : slice(0, n);
  }
  MutableArrayRef take_back(std::size_t n = 1) const {
    return n >= this->size() ? *this : drop_front(this->size() - n);
  }
};

} // namespace wexo
