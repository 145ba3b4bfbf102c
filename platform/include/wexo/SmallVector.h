//===- SmallVector.h - A vector with inline storage for a few elements ---===//
//
// `SmallVector<T, N>` keeps up to N elements inside the object and moves them
// to the heap only when it grows past that. Functions take the size-erased
// `SmallVectorImpl<T> &` so that callers may pick any N. Growth of trivially
// copyable elements goes through one non-template routine in the library.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace wexo {

template <typename T> class ArrayRef;
template <typename It> class iterator_range;

namespace detail {
/// The size-independent part of every small vector: where the elements are,
/// how many there are and how many fit.
class SmallVectorBase {
protected:
  SmallVectorBase(void *firstEl, std::size_t capacity)
      : beginX(firstEl), sizeX(0), capacityX(static_cast<uint32_t>(capacity)) {}

  /// Allocates room for at least `minSize` elements of `elemSize` bytes
  /// (growing geometrically) and stores the new capacity. Fatal on overflow.
  static void *mallocForGrow(std::size_t currentCapacity, std::size_t minSize,
                             std::size_t elemSize, std::size_t &newCapacity);
  /// Grows trivially copyable storage to hold `minSize` elements, moving the
  /// bytes; `firstEl` is the inline buffer (never freed).
  void growTrivial(void *firstEl, std::size_t minSize, std::size_t elemSize);

  void *beginX;
  uint32_t sizeX;
  uint32_t capacityX;

public:
  std::size_t size() const { return sizeX; }
  std::size_t capacity() const { return capacityX; }
  bool empty() const { return sizeX == 0; }
  static constexpr std::size_t max_size() { return UINT32_MAX; }
};

/// Layout used to find where the inline elements start.
template <typename T> struct SmallVectorLayout {
  alignas(SmallVectorBase) char base[sizeof(SmallVectorBase)];
  alignas(T) char firstEl[sizeof(T)];
};

template <typename T, unsigned N> struct SmallVectorStorage {
  alignas(T) char inlineElts[N * sizeof(T)];
};
template <typename T> struct SmallVectorStorage<T, 0> {};
} // namespace detail

template <typename T, unsigned N> class SmallVector;

/// The operations of a small vector, independent of its inline size.
template <typename T> class SmallVectorImpl : public detail::SmallVectorBase {
  static constexpr bool kTrivial = std::is_trivially_copyable_v<T>;
  static constexpr std::size_t firstElOffset() {
    return offsetof(detail::SmallVectorLayout<T>, firstEl);
  }

public:
  using value_type = T;
  using iterator = T *;
  using const_iterator = const T *;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reference = T &;
  using const_reference = const T &;
  using pointer = T *;
  using const_pointer = const T *;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;

  SmallVectorImpl(const SmallVectorImpl &) = delete;
  ~SmallVectorImpl() {
    destroyRange(begin(), end());
    if (!isSmall())
      std::free(beginX);
  }

  iterator begin() { return static_cast<T *>(beginX); }
  const_iterator begin() const { return static_cast<const T *>(beginX); }
  iterator end() { return begin() + sizeX; }
  const_iterator end() const { return begin() + sizeX; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  const_reverse_iterator rbegin() const {
    return const_reverse_iterator(end());
  }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rend() const {
    return const_reverse_iterator(begin());
  }
  T *data() { return begin(); }
  const T *data() const { return begin(); }
  std::size_t size_in_bytes() const { return size() * sizeof(T); }

  T &operator[](std::size_t i) {
    assert(i < size() && "index out of range");
    return begin()[i];
  }
  const T &operator[](std::size_t i) const {
    assert(i < size() && "index out of range");
    return begin()[i];
  }
  T &front() {
    assert(!empty());
    return begin()[0];
  }
  const T &front() const {
    assert(!empty());
    return begin()[0];
  }
  T &back() {
    assert(!empty());
    return end()[-1];
  }
  const T &back() const {
    assert(!empty());
    return end()[-1];
  }

  void push_back(const T &value) {
    if (sizeX < capacityX) {
      ::new (static_cast<void *>(end())) T(value);
      ++sizeX;
      return;
    }
    growAndEmplaceBack(value);
  }
  void push_back(T &&value) {
    if (sizeX < capacityX) {
      ::new (static_cast<void *>(end())) T(std::move(value));
      ++sizeX;
      return;
    }
    growAndEmplaceBack(std::move(value));
  }
  template <typename... Args> T &emplace_back(Args &&...args) {
    if (sizeX < capacityX) {
      ::new (static_cast<void *>(end())) T(std::forward<Args>(args)...);
      ++sizeX;
      return back();
    }
    return growAndEmplaceBack(std::forward<Args>(args)...);
  }
  void pop_back() {
    assert(!empty());
    --sizeX;
    end()->~T();
  }
  /// Removes the last element and returns it.
  T pop_back_val() {
    T result = std::move(back());
    pop_back();
    return result;
  }

  void clear() {
    destroyRange(begin(), end());
    sizeX = 0;
  }
  /// Keeps the first `n` elements; `n` must not exceed the size.
  void truncate(std::size_t n) {
    assert(n <= size());
    destroyRange(begin() + n, end());
    sizeX = static_cast<uint32_t>(n);
  }
  void resize(std::size_t n) {
    if (n <= size())
      return truncate(n);
    reserve(n);
    for (T *it = end(), *e = begin() + n; it != e; ++it)
      ::new (static_cast<void *>(it)) T();
    sizeX = static_cast<uint32_t>(n);
  }
  void resize(std::size_t n, const T &value) {
    if (n <= size())
      return truncate(n);
    append(n - size(), value);
  }
  void reserve(std::size_t n) {
    if (n > capacity())
      grow(n);
  }

  /// Appends `n` copies of `value` (which may be an element of this vector).
  void append(std::size_t n, const T &value) {
    if (size() + n > capacity()) {
      T copy(value);
      grow(size() + n);
      std::uninitialized_fill_n(end(), n, copy);
    } else {
      std::uninitialized_fill_n(end(), n, value);
    }
    sizeX += static_cast<uint32_t>(n);
  }
  /// Appends the elements of [first, last); the range may lie inside this
  /// vector.
  template <typename It,
            typename = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<It>::iterator_category,
                std::input_iterator_tag>>>
  void append(It first, It last) {
    if constexpr (std::is_pointer_v<It> &&
                  std::is_same_v<std::remove_cv_t<std::remove_pointer_t<It>>,
                                 T>) {
      appendPointers(first, last);
    } else if constexpr (std::is_convertible_v<typename std::iterator_traits<
                                                   It>::iterator_category,
                                               std::forward_iterator_tag>) {
      std::size_t n = static_cast<std::size_t>(std::distance(first, last));
      reserve(size() + n);
      std::uninitialized_copy(first, last, end());
      sizeX += static_cast<uint32_t>(n);
    } else {
      for (; first != last; ++first)
        emplace_back(*first);
    }
  }
  void append(std::initializer_list<T> values) {
    appendPointers(values.begin(), values.end());
  }
  /// Appends all elements of `range`.
  template <typename Range> void append_range(Range &&range) {
    append(std::begin(range), std::end(range));
  }

  void assign(std::size_t n, const T &value) {
    if (n > capacity()) {
      T copy(value);
      clear();
      grow(n);
      std::uninitialized_fill_n(begin(), n, copy);
      sizeX = static_cast<uint32_t>(n);
      return;
    }
    std::size_t common = std::min(n, size());
    std::fill_n(begin(), common, value);
    if (n > size())
      std::uninitialized_fill_n(end(), n - size(), value);
    else
      destroyRange(begin() + n, end());
    sizeX = static_cast<uint32_t>(n);
  }
  template <typename It,
            typename = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<It>::iterator_category,
                std::input_iterator_tag>>>
  void assign(It first, It last) {
    if constexpr (std::is_pointer_v<It>) {
      // The source may alias this vector; copy it out first.
      if (first >= begin() && first <= end()) {
        std::vector<T> copy(first, last);
        clear();
        append(std::make_move_iterator(copy.begin()),
               std::make_move_iterator(copy.end()));
        return;
      }
    }
    clear();
    append(first, last);
  }
  void assign(std::initializer_list<T> values) {
    clear();
    append(values);
  }

  /// Removes the element at `pos`; returns the iterator to the element after.
  iterator erase(const_iterator pos) {
    assert(pos >= begin() && pos < end() && "erase outside the vector");
    iterator it = const_cast<iterator>(pos);
    std::move(it + 1, end(), it);
    pop_back();
    return it;
  }
  /// Removes [first, last); returns the iterator to the element after.
  iterator erase(const_iterator first, const_iterator last) {
    assert(first >= begin() && first <= last && last <= end());
    iterator s = const_cast<iterator>(first);
    iterator e = const_cast<iterator>(last);
    iterator newEnd = std::move(e, end(), s);
    destroyRange(newEnd, end());
    sizeX = static_cast<uint32_t>(newEnd - begin());
    return s;
  }

  iterator insert(const_iterator pos, T &&value) {
    return emplace(pos, std::move(value));
  }
  iterator insert(const_iterator pos, const T &value) {
    return emplace(pos, value);
  }
  /// Constructs an element in front of `pos`; the arguments may refer to
  /// elements of this vector.
  template <typename... Args>
  iterator emplace(const_iterator pos, Args &&...args) {
    std::size_t index = static_cast<std::size_t>(pos - begin());
    assert(index <= size() && "insert outside the vector");
    if (index == size()) {
      emplace_back(std::forward<Args>(args)...);
      return begin() + index;
    }
    T value(std::forward<Args>(args)...);
    if (sizeX == capacityX)
      grow(size() + 1);
    iterator it = begin() + index;
    ::new (static_cast<void *>(end())) T(std::move(back()));
    std::move_backward(it, end() - 1, end());
    ++sizeX;
    *it = std::move(value);
    return it;
  }
  /// Inserts `n` copies of `value` in front of `pos`.
  iterator insert(const_iterator pos, std::size_t n, const T &value) {
    T copy(value);
    std::size_t index = static_cast<std::size_t>(pos - begin());
    SmallVector<T, 0> tail;
    tail.append(std::make_move_iterator(begin() + index),
                std::make_move_iterator(end()));
    truncate(index);
    append(n, copy);
    append(std::make_move_iterator(tail.begin()),
           std::make_move_iterator(tail.end()));
    return begin() + index;
  }
  /// Inserts the elements of [first, last) in front of `pos`; the range may
  /// lie inside this vector.
  template <typename It,
            typename = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<It>::iterator_category,
                std::input_iterator_tag>>>
  iterator insert(const_iterator pos, It first, It last) {
    std::size_t index = static_cast<std::size_t>(pos - begin());
    assert(index <= size() && "insert outside the vector");
    if (index == size()) {
      append(first, last);
      return begin() + index;
    }
    // Copy the new elements out first: the range may alias this vector.
    SmallVector<T, 0> values;
    values.append(first, last);
    std::size_t n = values.size();
    reserve(size() + n);
    iterator it = begin() + index;
    std::size_t numAfter = size() - index;
    if (numAfter >= n) {
      // Shift the tail by n: the last n move into raw storage.
      iterator oldEnd = end();
      std::uninitialized_move(oldEnd - n, oldEnd, oldEnd);
      std::move_backward(it, oldEnd - n, oldEnd);
      std::move(values.begin(), values.end(), it);
    } else {
      iterator oldEnd = end();
      std::uninitialized_move(it, oldEnd, it + n);
      std::move(values.begin(), values.begin() + numAfter, it);
      std::uninitialized_move(values.begin() + numAfter, values.end(), oldEnd);
    }
    sizeX += static_cast<uint32_t>(n);
    return begin() + index;
  }
  iterator insert(const_iterator pos, std::initializer_list<T> values) {
    return insert(pos, values.begin(), values.end());
  }

  void swap(SmallVectorImpl &other);

  SmallVectorImpl &operator=(const SmallVectorImpl &other) {
    if (this == &other)
      return *this;
    if (other.size() > capacity()) {
      clear();
      grow(other.size());
      std::uninitialized_copy(other.begin(), other.end(), begin());
    } else {
      std::size_t common = std::min(size(), other.size());
      std::copy(other.begin(), other.begin() + common, begin());
      if (other.size() > size())
        std::uninitialized_copy(other.begin() + common, other.end(), end());
      else
        destroyRange(begin() + other.size(), end());
    }
    sizeX = other.sizeX;
    return *this;
  }
  SmallVectorImpl &operator=(SmallVectorImpl &&other) {
    if (this == &other)
      return *this;
    if (!other.isSmall()) {
      // Steal the heap buffer.
      destroyRange(begin(), end());
      if (!isSmall())
        std::free(beginX);
      beginX = other.beginX;
      sizeX = other.sizeX;
      capacityX = other.capacityX;
      other.resetToSmall();
      return *this;
    }
    if (other.size() > capacity()) {
      clear();
      grow(other.size());
      std::uninitialized_move(other.begin(), other.end(), begin());
    } else {
      std::size_t common = std::min(size(), other.size());
      std::move(other.begin(), other.begin() + common, begin());
      if (other.size() > size())
        std::uninitialized_move(other.begin() + common, other.end(), end());
      else
        destroyRange(begin() + other.size(), end());
    }
    sizeX = other.sizeX;
    other.clear();
    return *this;
  }
  SmallVectorImpl &operator=(std::initializer_list<T> values) {
    assign(values);
    return *this;
  }

  bool operator==(const SmallVectorImpl &other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }
  bool operator!=(const SmallVectorImpl &other) const {
    return !(*this == other);
  }
  bool operator<(const SmallVectorImpl &other) const {
    return std::lexicographical_compare(begin(), end(), other.begin(),
                                        other.end());
  }
  bool operator>(const SmallVectorImpl &other) const { return other < *this; }
  bool operator<=(const SmallVectorImpl &other) const {
    return !(other < *this);
  }
  bool operator>=(const SmallVectorImpl &other) const {
    return !(*this < other);
  }

protected:
  explicit SmallVectorImpl(unsigned n)
      : SmallVectorBase(reinterpret_cast<char *>(this) + firstElOffset(), n) {}

  /// The inline buffer: it follows this object in every SmallVector<T, N>.
  void *getFirstEl() const {
    return const_cast<char *>(reinterpret_cast<const char *>(this)) +
           firstElOffset();
  }
  bool isSmall() const { return beginX == getFirstEl(); }
  /// Forgets the heap buffer (after it was stolen).
  void resetToSmall() {
    beginX = getFirstEl();
    sizeX = 0;
    capacityX = 0;
  }

private:
  template <typename, unsigned> friend class SmallVector;

  static void destroyRange(T *first, T *last) {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (; first != last; ++first)
        first->~T();
  }

  /// Grows the buffer to hold at least `minSize` elements.
  void grow(std::size_t minSize) {
    if constexpr (kTrivial) {
      growTrivial(getFirstEl(), minSize, sizeof(T));
    } else {
      std::size_t newCapacity;
      T *newElts = static_cast<T *>(
          mallocForGrow(capacity(), minSize, sizeof(T), newCapacity));
      moveElementsTo(newElts);
      takeAllocation(newElts, newCapacity);
    }
  }
  void moveElementsTo(T *newElts) {
    std::uninitialized_move(begin(), end(), newElts);
    destroyRange(begin(), end());
  }
  void takeAllocation(T *newElts, std::size_t newCapacity) {
    if (!isSmall())
      std::free(beginX);
    beginX = newElts;
    capacityX = static_cast<uint32_t>(newCapacity);
  }

  /// Slow path of emplace_back: the arguments may refer to elements of this
  /// vector, so the new element is built before the old ones move.
  template <typename... Args> T &growAndEmplaceBack(Args &&...args) {
    if constexpr (kTrivial) {
      T value(std::forward<Args>(args)...);
      grow(size() + 1);
      ::new (static_cast<void *>(end())) T(std::move(value));
    } else {
      std::size_t newCapacity;
      T *newElts = static_cast<T *>(
          mallocForGrow(capacity(), size() + 1, sizeof(T), newCapacity));
      ::new (static_cast<void *>(newElts + size()))
          T(std::forward<Args>(args)...);
      moveElementsTo(newElts);
      takeAllocation(newElts, newCapacity);
    }
    ++sizeX;
    return back();
  }

  void appendPointers(const T *first, const T *last) {
    std::size_t n = static_cast<std::size_t>(last - first);
    if (size() + n > capacity()) {
      // The source may lie inside this vector: keep its position as an
      // index across the reallocation.
      bool inside = first >= begin() && first < end();
      std::size_t offset =
          inside ? static_cast<std::size_t>(first - begin()) : 0;
      grow(size() + n);
      if (inside)
        first = begin() + offset;
    }
    std::uninitialized_copy(first, first + n, end());
    sizeX += static_cast<uint32_t>(n);
  }
};

template <typename T> void SmallVectorImpl<T>::swap(SmallVectorImpl &other) {
  if (this == &other)
    return;
  if (!isSmall() && !other.isSmall()) {
    std::swap(beginX, other.beginX);
    std::swap(sizeX, other.sizeX);
    std::swap(capacityX, other.capacityX);
    return;
  }
  SmallVector<T, 0> tmp(std::move(*this));
  *this = std::move(other);
  other = std::move(tmp);
}

namespace detail {
/// The default inline size: as many elements as keep the whole vector near
/// 64 bytes, at least one.
template <typename T> constexpr unsigned defaultSmallVectorSize() {
  constexpr std::size_t header = sizeof(SmallVectorImpl<T>);
  constexpr std::size_t room = header < 64 ? 64 - header : 0;
  constexpr std::size_t n = room / sizeof(T);
  return n == 0 ? 1 : static_cast<unsigned>(n);
}
} // namespace detail

/// A vector that stores up to N elements inline.
template <typename T, unsigned N = detail::defaultSmallVectorSize<T>()>
class SmallVector : public SmallVectorImpl<T>,
                    detail::SmallVectorStorage<T, N> {
  using Impl = SmallVectorImpl<T>;

public:
  SmallVector() : Impl(N) {}
  explicit SmallVector(std::size_t n) : Impl(N) { this->resize(n); }
  SmallVector(std::size_t n, const T &value) : Impl(N) {
    this->assign(n, value);
  }
  template <typename It,
            typename = std::enable_if_t<std::is_convertible_v<
                typename std::iterator_traits<It>::iterator_category,
                std::input_iterator_tag>>>
  SmallVector(It first, It last) : Impl(N) {
    this->append(first, last);
  }
  SmallVector(std::initializer_list<T> values) : Impl(N) {
    this->append(values);
  }
  template <typename It>
  explicit SmallVector(const iterator_range<It> &range) : Impl(N) {
    this->append(range.begin(), range.end());
  }
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U, T>>>
  explicit SmallVector(ArrayRef<U> values) : Impl(N) {
    this->append(values.begin(), values.end());
  }
  SmallVector(const SmallVector &other) : Impl(N) {
    if (!other.empty())
      Impl::operator=(other);
  }
  SmallVector(SmallVector &&other) : Impl(N) {
    if (!other.empty() || !other.isSmall())
      Impl::operator=(std::move(other));
  }
  SmallVector(const Impl &other) : Impl(N) {
    if (!other.empty())
      Impl::operator=(other);
  }
  SmallVector(Impl &&other) : Impl(N) {
    if (!other.empty() || !other.isSmall())
      Impl::operator=(std::move(other));
  }

  SmallVector &operator=(const SmallVector &other) {
    Impl::operator=(other);
    return *this;
  }
  SmallVector &operator=(SmallVector &&other) {
    Impl::operator=(std::move(other));
    return *this;
  }
  SmallVector &operator=(const Impl &other) {
    Impl::operator=(other);
    return *this;
  }
  SmallVector &operator=(Impl &&other) {
    Impl::operator=(std::move(other));
    return *this;
  }
  SmallVector &operator=(std::initializer_list<T> values) {
    this->assign(values);
    return *this;
  }
};

/// Swaps the contents of two small vectors.
template <typename T> void swap(SmallVectorImpl<T> &a, SmallVectorImpl<T> &b) {
  a.swap(b);
}
template <typename T, unsigned N>
void swap(SmallVector<T, N> &a, SmallVector<T, N> &b) {
  a.swap(b);
}

} // namespace wexo
