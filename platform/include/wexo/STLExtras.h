//===- STLExtras.h - Range helpers over the standard library -------------===//
//
// Small range adaptors and algorithms that take whole ranges: iterator_range,
// enumerate, zip, seq, map_range, filter_range, reverse, drop_begin,
// make_early_inc_range, to_vector, the all_of family, is_contained,
// interleave, append_range and erase_if.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/SmallVector.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wexo {

//===----------------------------------------------------------------------===//
// Ranges
//===----------------------------------------------------------------------===//

/// A pair of iterators viewed as a range.
template <typename It> class iterator_range {
public:
  iterator_range() = default;
  iterator_range(It first, It last)
      : first(std::move(first)), last(std::move(last)) {}
  template <typename Range>
  iterator_range(Range &&range)
      : first(std::begin(range)), last(std::end(range)) {}

  It begin() const { return first; }
  It end() const { return last; }
  bool empty() const { return first == last; }

private:
  It first, last;
};
template <typename Range>
iterator_range(Range &&)
    -> iterator_range<decltype(std::begin(std::declval<Range &>()))>;

template <typename It> iterator_range<It> make_range(It first, It last) {
  return iterator_range<It>(std::move(first), std::move(last));
}
template <typename It> iterator_range<It> make_range(std::pair<It, It> p) {
  return iterator_range<It>(std::move(p.first), std::move(p.second));
}

namespace detail {
template <typename Range>
using IterOf = decltype(std::begin(std::declval<Range &>()));

/// Keeps the range an adaptor walks: a reference to an lvalue range, or the
/// range itself when it is a temporary, so that `for (auto x :
/// enumerate(makeVector()))` does not walk a destroyed vector.
template <typename Range> class RangeHolder {
public:
  using Stored = std::conditional_t<std::is_lvalue_reference_v<Range>, Range,
                                    std::remove_cv_t<Range>>;
  explicit RangeHolder(Range &&range) : range(std::forward<Range>(range)) {}
  std::remove_reference_t<Stored> &get() { return range; }

private:
  Stored range;
};

/// An adaptor range over held ranges: `Make` turns the held ranges into the
/// (begin, end) iterator pair on each call.
template <typename Make, typename... Ranges> class HeldRange {
public:
  explicit HeldRange(Ranges &&...ranges)
      : held(RangeHolder<Ranges>(std::forward<Ranges>(ranges))...) {}
  auto begin() {
    return std::apply([](auto &...h) { return Make::begin(h.get()...); }, held);
  }
  auto end() {
    return std::apply([](auto &...h) { return Make::end(h.get()...); }, held);
  }
  bool empty() { return !(begin() != end()); }

private:
  std::tuple<RangeHolder<Ranges>...> held;
};
template <typename Range>
using ValueOf = std::remove_cv_t<
    std::remove_reference_t<decltype(*std::begin(std::declval<Range &>()))>>;
} // namespace detail

/// The range without its first `n` elements (which must exist).
template <typename Range> auto drop_begin(Range &&range, std::size_t n = 1) {
  auto first = std::begin(range);
  auto last = std::end(range);
  for (std::size_t i = 0; i < n; ++i) {
    assert(first != last && "dropping more than the size");
    ++first;
  }
  return make_range(first, last);
}
/// The range without its last `n` elements (bidirectional ranges).
template <typename Range> auto drop_end(Range &&range, std::size_t n = 1) {
  auto first = std::begin(range);
  auto last = std::end(range);
  for (std::size_t i = 0; i < n; ++i) {
    assert(first != last && "dropping more than the size");
    --last;
  }
  return make_range(first, last);
}
namespace detail {
struct MakeReverse {
  template <typename R> static auto begin(R &r) {
    return std::make_reverse_iterator(std::end(r));
  }
  template <typename R> static auto end(R &r) {
    return std::make_reverse_iterator(std::begin(r));
  }
};
} // namespace detail

/// The range backwards.
template <typename Range> auto reverse(Range &&range) {
  return detail::HeldRange<detail::MakeReverse, Range>(
      std::forward<Range>(range));
}

/// A range that advances its iterator before handing out the element, so
/// the loop body may erase the current element.
template <typename It> class early_inc_iterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = typename std::iterator_traits<It>::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = typename std::iterator_traits<It>::pointer;
  using reference = typename std::iterator_traits<It>::reference;

  explicit early_inc_iterator(It it) : it(it) {}
  reference operator*() {
    current = it;
    ++it;
    return **current;
  }
  early_inc_iterator &operator++() { return *this; }
  bool operator==(const early_inc_iterator &o) const { return it == o.it; }
  bool operator!=(const early_inc_iterator &o) const { return it != o.it; }

private:
  It it;
  std::optional<It> current;
};
template <typename Range> auto make_early_inc_range(Range &&range) {
  using It = detail::IterOf<Range>;
  return make_range(early_inc_iterator<It>(std::begin(range)),
                    early_inc_iterator<It>(std::end(range)));
}

/// Integers [first, last) as a range.
template <typename T> class seq_range {
public:
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T *;
    using reference = T;

    iterator() = default;
    explicit iterator(T v) : v(v) {}
    T operator*() const { return v; }
    T operator[](difference_type n) const { return T(v + n); }
    iterator &operator++() {
      ++v;
      return *this;
    }
    iterator operator++(int) { return iterator(v++); }
    iterator &operator--() {
      --v;
      return *this;
    }
    iterator operator--(int) { return iterator(v--); }
    iterator &operator+=(difference_type n) {
      v = T(v + n);
      return *this;
    }
    iterator &operator-=(difference_type n) {
      v = T(v - n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) {
      return it += n;
    }
    friend iterator operator+(difference_type n, iterator it) {
      return it += n;
    }
    friend iterator operator-(iterator it, difference_type n) {
      return it -= n;
    }
    friend difference_type operator-(iterator a, iterator b) {
      return static_cast<difference_type>(a.v) -
             static_cast<difference_type>(b.v);
    }
    friend bool operator==(iterator a, iterator b) { return a.v == b.v; }
    friend bool operator!=(iterator a, iterator b) { return a.v != b.v; }
    friend bool operator<(iterator a, iterator b) { return a.v < b.v; }
    friend bool operator>(iterator a, iterator b) { return a.v > b.v; }
    friend bool operator<=(iterator a, iterator b) { return a.v <= b.v; }
    friend bool operator>=(iterator a, iterator b) { return a.v >= b.v; }

  private:
    T v{};
  };

  seq_range(T first, T last)
      : first(first), last(last < first ? first : last) {}
  iterator begin() const { return iterator(first); }
  iterator end() const { return iterator(last); }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
  bool empty() const { return first == last; }

private:
  T first, last;
};
/// The integers first, first+1, ..., last-1 (empty if last <= first).
template <typename T, typename U> seq_range<T> seq(T first, U last) {
  return seq_range<T>(first, static_cast<T>(last));
}
/// The integers 0, 1, ..., size-1.
template <typename T> seq_range<T> seq(T size) {
  return seq_range<T>(T(0), size);
}
/// The integers first, ..., last (inclusive).
template <typename T> seq_range<T> seq_inclusive(T first, T last) {
  return seq_range<T>(first, static_cast<T>(last + 1));
}

/// One element of an enumerated range: its position and a reference to it.
/// Supports `auto [i, v] = e` as well as `e.index()` / `e.value()`.
template <typename Ref> struct enumerate_result {
  std::size_t idx;
  Ref val;
  std::size_t index() const { return idx; }
  Ref value() const { return static_cast<Ref>(val); }
  template <std::size_t I> decltype(auto) get() const {
    if constexpr (I == 0)
      return idx;
    else
      return static_cast<Ref>(val);
  }
};

/// Iterates a range together with the position of each element.
template <typename It> class enumerate_iterator {
public:
  using element_reference = decltype(*std::declval<It &>());
  using iterator_category = std::forward_iterator_tag;
  using value_type = enumerate_result<element_reference>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  enumerate_iterator(It it, std::size_t idx) : it(it), idx(idx) {}
  value_type operator*() const { return value_type{idx, *it}; }
  enumerate_iterator &operator++() {
    ++it;
    ++idx;
    return *this;
  }
  bool operator==(const enumerate_iterator &o) const { return it == o.it; }
  bool operator!=(const enumerate_iterator &o) const { return it != o.it; }

private:
  It it;
  std::size_t idx;
};
/// The elements of `range` paired with their positions 0, 1, ...:
/// `for (auto [i, v] : enumerate(r))`.
namespace detail {
struct MakeEnumerate {
  template <typename R> static auto begin(R &r) {
    return enumerate_iterator<IterOf<R>>(std::begin(r), 0);
  }
  template <typename R> static auto end(R &r) {
    return enumerate_iterator<IterOf<R>>(std::end(r), 0);
  }
};
} // namespace detail
template <typename Range> auto enumerate(Range &&range) {
  return detail::HeldRange<detail::MakeEnumerate, Range>(
      std::forward<Range>(range));
}

/// Several ranges walked in step, yielding tuples of references; it stops
/// at the end of the shortest range.
template <typename... Its> class zip_iterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::tuple<decltype(*std::declval<Its &>())...>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = value_type;

  explicit zip_iterator(Its... its) : its(its...) {}
  value_type operator*() const {
    return std::apply([](const auto &...it) { return value_type(*it...); },
                      its);
  }
  zip_iterator &operator++() {
    std::apply([](auto &...it) { (++it, ...); }, its);
    return *this;
  }
  /// Equal when any component is equal, so that the shortest range ends the
  /// walk.
  bool operator==(const zip_iterator &o) const {
    return anyEqual(o, std::index_sequence_for<Its...>());
  }
  bool operator!=(const zip_iterator &o) const { return !(*this == o); }

private:
  template <std::size_t... Is>
  bool anyEqual(const zip_iterator &o, std::index_sequence<Is...>) const {
    return ((std::get<Is>(its) == std::get<Is>(o.its)) || ...);
  }
  std::tuple<Its...> its;
};
namespace detail {
struct MakeZip {
  template <typename... R> static auto begin(R &...r) {
    return zip_iterator<IterOf<R>...>(std::begin(r)...);
  }
  template <typename... R> static auto end(R &...r) {
    return zip_iterator<IterOf<R>...>(std::end(r)...);
  }
};
} // namespace detail
template <typename... Ranges> auto zip(Ranges &&...ranges) {
  return detail::HeldRange<detail::MakeZip, Ranges...>(
      std::forward<Ranges>(ranges)...);
}
/// As zip, for ranges that must have the same length (asserted).
template <typename First, typename... Rest>
auto zip_equal(First &&first, Rest &&...rest) {
  assert(((std::distance(std::begin(first), std::end(first)) ==
           std::distance(std::begin(rest), std::end(rest))) &&
          ...) &&
         "zip_equal of ranges of different lengths");
  return zip(std::forward<First>(first), std::forward<Rest>(rest)...);
}

/// The results of `fn` on the elements of a range, computed on access.
template <typename It, typename Fn> class mapped_iterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using reference = decltype(std::declval<const Fn &>()(*std::declval<It &>()));
  using value_type = std::remove_cv_t<std::remove_reference_t<reference>>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;

  mapped_iterator(It it, const Fn *fn) : it(it), fn(fn) {}
  reference operator*() const { return (*fn)(*it); }
  mapped_iterator &operator++() {
    ++it;
    return *this;
  }
  mapped_iterator operator++(int) {
    mapped_iterator old = *this;
    ++it;
    return old;
  }
  bool operator==(const mapped_iterator &o) const { return it == o.it; }
  bool operator!=(const mapped_iterator &o) const { return it != o.it; }

private:
  It it;
  const Fn *fn;
};
template <typename It, typename Fn> class mapped_range {
public:
  mapped_range(It first, It last, Fn fn)
      : first(first), last(last), fn(std::move(fn)) {}
  mapped_iterator<It, Fn> begin() const { return {first, &fn}; }
  mapped_iterator<It, Fn> end() const { return {last, &fn}; }
  bool empty() const { return first == last; }

private:
  It first, last;
  Fn fn;
};
template <typename Range, typename Fn> auto map_range(Range &&range, Fn fn) {
  return mapped_range<detail::IterOf<Range>, Fn>(
      std::begin(range), std::end(range), std::move(fn));
}

/// The elements of a range that satisfy `pred`.
template <typename It, typename Pred> class filter_iterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using reference = decltype(*std::declval<It &>());
  using value_type = std::remove_cv_t<std::remove_reference_t<reference>>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;

  filter_iterator(It it, It last, const Pred *pred)
      : it(it), last(last), pred(pred) {
    skip();
  }
  reference operator*() const { return *it; }
  filter_iterator &operator++() {
    ++it;
    skip();
    return *this;
  }
  bool operator==(const filter_iterator &o) const { return it == o.it; }
  bool operator!=(const filter_iterator &o) const { return it != o.it; }

private:
  void skip() {
    while (it != last && !(*pred)(*it))
      ++it;
  }
  It it, last;
  const Pred *pred;
};
template <typename It, typename Pred> class filtered_range {
public:
  filtered_range(It first, It last, Pred pred)
      : first(first), last(last), pred(std::move(pred)) {}
  filter_iterator<It, Pred> begin() const { return {first, last, &pred}; }
  filter_iterator<It, Pred> end() const { return {last, last, &pred}; }
  bool empty() const { return begin() == end(); }

private:
  It first, last;
  Pred pred;
};
template <typename Range, typename Pred>
auto make_filter_range(Range &&range, Pred pred) {
  return filtered_range<detail::IterOf<Range>, Pred>(
      std::begin(range), std::end(range), std::move(pred));
}

//===----------------------------------------------------------------------===//
// Algorithms over whole ranges
//===----------------------------------------------------------------------===//

template <typename Range, typename Pred> bool all_of(Range &&range, Pred pred) {
  return std::all_of(std::begin(range), std::end(range), pred);
}
template <typename Range, typename Pred> bool any_of(Range &&range, Pred pred) {
  return std::any_of(std::begin(range), std::end(range), pred);
}
template <typename Range, typename Pred>
bool none_of(Range &&range, Pred pred) {
  return std::none_of(std::begin(range), std::end(range), pred);
}
template <typename Range, typename T> auto find(Range &&range, const T &value) {
  return std::find(std::begin(range), std::end(range), value);
}
template <typename Range, typename Pred>
auto find_if(Range &&range, Pred pred) {
  return std::find_if(std::begin(range), std::end(range), pred);
}
template <typename Range, typename Pred>
auto find_if_not(Range &&range, Pred pred) {
  return std::find_if_not(std::begin(range), std::end(range), pred);
}
template <typename Range, typename T>
std::ptrdiff_t count(Range &&range, const T &value) {
  return std::count(std::begin(range), std::end(range), value);
}
template <typename Range, typename Pred>
std::ptrdiff_t count_if(Range &&range, Pred pred) {
  return std::count_if(std::begin(range), std::end(range), pred);
}
/// True if `value` is an element of `range`.
template <typename Range, typename T>
bool is_contained(Range &&range, const T &value) {
  return std::find(std::begin(range), std::end(range), value) !=
         std::end(range);
}
template <typename T>
bool is_contained(std::initializer_list<T> range, const T &value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}
/// True if all elements are equal (and for an empty range).
template <typename Range> bool all_equal(Range &&range) {
  auto first = std::begin(range), last = std::end(range);
  return first == last ||
         std::all_of(std::next(first), last,
                     [&](const auto &v) { return v == *first; });
}
/// True if the range has exactly one element.
template <typename Range> bool hasSingleElement(Range &&range) {
  auto first = std::begin(range), last = std::end(range);
  return first != last && std::next(first) == last;
}
/// Number of elements (by walking, for ranges without size()).
template <typename Range> std::size_t range_size(Range &&range) {
  return static_cast<std::size_t>(
      std::distance(std::begin(range), std::end(range)));
}
/// Position of the first element equal to `value`, or -1.
template <typename Range, typename T>
std::ptrdiff_t find_index(Range &&range, const T &value) {
  std::ptrdiff_t i = 0;
  for (const auto &v : range) {
    if (v == value)
      return i;
    ++i;
  }
  return -1;
}

template <typename Range, typename Out> Out copy(Range &&range, Out out) {
  return std::copy(std::begin(range), std::end(range), out);
}
template <typename Range, typename Out, typename Fn>
Out transform(Range &&range, Out out, Fn fn) {
  return std::transform(std::begin(range), std::end(range), out, fn);
}
template <typename Range> void sort(Range &&range) {
  std::sort(std::begin(range), std::end(range));
}
template <typename Range, typename Cmp> void sort(Range &&range, Cmp cmp) {
  std::sort(std::begin(range), std::end(range), cmp);
}
template <typename Range, typename Cmp>
void stable_sort(Range &&range, Cmp cmp) {
  std::stable_sort(std::begin(range), std::end(range), cmp);
}
template <typename Range> bool is_sorted(Range &&range) {
  return std::is_sorted(std::begin(range), std::end(range));
}
template <typename Range, typename T>
auto lower_bound(Range &&range, const T &v) {
  return std::lower_bound(std::begin(range), std::end(range), v);
}
template <typename Range, typename Pred> auto remove_if(Range &&range, Pred p) {
  return std::remove_if(std::begin(range), std::end(range), p);
}
/// True if both ranges hold equal elements in the same order.
template <typename A, typename B> bool equal(A &&a, B &&b) {
  return std::equal(std::begin(a), std::end(a), std::begin(b), std::end(b));
}

/// Removes the elements satisfying `pred` from a container with erase.
template <typename Container, typename Pred>
void erase_if(Container &c, Pred pred) {
  c.erase(std::remove_if(c.begin(), c.end(), pred), c.end());
}
/// Appends all elements of `range` to the container `c`.
template <typename Container, typename Range>
void append_range(Container &c, Range &&range) {
  c.insert(c.end(), std::begin(range), std::end(range));
}

/// The elements of `range` in a SmallVector (with N inline, or the default).
template <unsigned N, typename Range> auto to_vector(Range &&range) {
  return SmallVector<detail::ValueOf<Range>, N>(std::begin(range),
                                                std::end(range));
}
template <typename Range> auto to_vector(Range &&range) {
  return SmallVector<detail::ValueOf<Range>>(std::begin(range),
                                             std::end(range));
}
/// The elements of `range` in a SmallVector of `T` (converted).
template <typename T, typename Range> SmallVector<T> to_vector_of(Range &&r) {
  SmallVector<T> result;
  for (auto &&v : r)
    result.push_back(T(v));
  return result;
}
/// The results of `fn` on the elements of `range`, in a SmallVector.
template <typename Range, typename Fn>
auto map_to_vector(Range &&range, Fn fn) {
  using T = std::remove_cv_t<
      std::remove_reference_t<decltype(fn(*std::begin(range)))>>;
  SmallVector<T> result;
  for (auto &&v : range)
    result.push_back(fn(v));
  return result;
}

/// Calls `each` on every element and `between` between consecutive ones.
template <typename It, typename EachFn, typename BetweenFn>
void interleave(It first, It last, EachFn each, BetweenFn between) {
  if (first == last)
    return;
  each(*first);
  for (++first; first != last; ++first) {
    between();
    each(*first);
  }
}
template <typename Range, typename EachFn, typename BetweenFn,
          typename = decltype(std::declval<BetweenFn &>()())>
void interleave(const Range &range, EachFn each, BetweenFn between) {
  interleave(std::begin(range), std::end(range), each, between);
}
/// Streams the elements to `os` with `separator` between them, using `each`
/// (default: `os << element`).
template <typename Range, typename Stream, typename EachFn, typename Sep,
          typename = decltype(std::declval<Stream &>() << "")>
void interleave(const Range &range, Stream &os, EachFn each,
                const Sep &separator) {
  interleave(std::begin(range), std::end(range), each,
             [&] { os << separator; });
}
template <typename Range, typename Stream, typename Sep,
          typename = decltype(std::declval<Stream &>() << ""),
          typename = decltype(std::declval<Stream &>()
                              << std::declval<const Sep &>())>
void interleave(const Range &range, Stream &os, const Sep &separator) {
  interleave(
      std::begin(range), std::end(range), [&](const auto &v) { os << v; },
      [&] { os << separator; });
}
/// Streams the elements with ", " between them.
template <typename Range, typename Stream>
void interleaveComma(const Range &range, Stream &os) {
  interleave(range, os, ", ");
}
template <typename Range, typename Stream, typename EachFn>
void interleaveComma(const Range &range, Stream &os, EachFn each) {
  interleave(range, os, each, ", ");
}

} // namespace wexo

template <typename Ref>
struct std::tuple_size<wexo::enumerate_result<Ref>>
    : std::integral_constant<std::size_t, 2> {};
template <typename Ref>
struct std::tuple_element<0, wexo::enumerate_result<Ref>> {
  using type = std::size_t;
};
template <typename Ref>
struct std::tuple_element<1, wexo::enumerate_result<Ref>> {
  using type = Ref;
};
