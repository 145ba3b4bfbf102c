//===- StringRef.h - A non-owning reference to a character range ---------===//
//
// `StringRef` is a pointer and a length into characters owned by someone
// else. It is cheap to copy, never owns, and is not necessarily
// null-terminated. The searching and parsing members live in the library; the
// trivial accessors are inline.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/Hashing.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wexo {

template <typename T> class SmallVectorImpl;

class StringRef {
public:
  using iterator = const char *;
  using const_iterator = const char *;
  using size_type = std::size_t;
  using value_type = char;
  static constexpr std::size_t npos = ~std::size_t(0);

  constexpr StringRef() = default;
  StringRef(std::nullptr_t) = delete;
  /// References the null-terminated string `str` (without the terminator).
  constexpr StringRef(const char *str)
      : ptr(str), len(str ? std::char_traits<char>::length(str) : 0) {}
  constexpr StringRef(const char *data, std::size_t length)
      : ptr(data), len(length) {}
  StringRef(const std::string &str) : ptr(str.data()), len(str.size()) {}
  constexpr StringRef(std::string_view str)
      : ptr(str.data()), len(str.size()) {}

  constexpr const char *data() const { return ptr; }
  constexpr std::size_t size() const { return len; }
  constexpr bool empty() const { return len == 0; }
  constexpr iterator begin() const { return ptr; }
  constexpr iterator end() const { return ptr + len; }
  char front() const {
    assert(!empty());
    return ptr[0];
  }
  char back() const {
    assert(!empty());
    return ptr[len - 1];
  }
  char operator[](std::size_t index) const {
    assert(index < len && "index out of range");
    return ptr[index];
  }

  /// A copy of the characters.
  std::string str() const {
    return ptr ? std::string(ptr, len) : std::string();
  }
  explicit operator std::string() const { return str(); }
  constexpr operator std::string_view() const {
    return std::string_view(ptr, len);
  }

  /// Equality of the characters.
  bool equals(StringRef other) const {
    return len == other.len && compareMemory(ptr, other.ptr, len) == 0;
  }
  /// Equality ignoring ASCII case.
  bool equals_insensitive(StringRef other) const;
  /// Lexicographic comparison: -1, 0 or 1. Inline: it decides every
  /// sorted lookup by name.
  int compare(StringRef other) const {
    std::size_t common = len < other.len ? len : other.len;
    if (int r = compareMemory(ptr, other.ptr, common))
      return r < 0 ? -1 : 1;
    if (len == other.len)
      return 0;
    return len < other.len ? -1 : 1;
  }

  bool starts_with(StringRef prefix) const {
    return len >= prefix.len && compareMemory(ptr, prefix.ptr, prefix.len) == 0;
  }
  bool ends_with(StringRef suffix) const {
    return len >= suffix.len &&
           compareMemory(end() - suffix.len, suffix.ptr, suffix.len) == 0;
  }
  bool starts_with(char c) const { return !empty() && front() == c; }
  bool ends_with(char c) const { return !empty() && back() == c; }

  /// Position of the first `c` at or after `from`, or npos.
  std::size_t find(char c, std::size_t from = 0) const;
  /// Position of the first occurrence of `s` at or after `from`, or npos.
  std::size_t find(StringRef s, std::size_t from = 0) const;
  /// Position of the last `c` before `from` (default: anywhere), or npos.
  std::size_t rfind(char c, std::size_t from = npos) const;
  /// Position of the last occurrence of `s`, or npos.
  std::size_t rfind(StringRef s) const;
  /// Position of the first character in / not in `chars` at or after `from`.
  std::size_t find_first_of(StringRef chars, std::size_t from = 0) const;
  std::size_t find_first_not_of(StringRef chars, std::size_t from = 0) const;
  /// Position of the last character in / not in `chars` before `from`.
  std::size_t find_last_of(StringRef chars, std::size_t from = npos) const;
  std::size_t find_last_not_of(StringRef chars, std::size_t from = npos) const;
  bool contains(StringRef s) const { return find(s) != npos; }
  bool contains(char c) const { return find(c) != npos; }
  /// Number of occurrences of `c`.
  std::size_t count(char c) const;

  /// The `n` characters from `start` (clamped to the string).
  constexpr StringRef substr(std::size_t start, std::size_t n = npos) const {
    start = start < len ? start : len;
    std::size_t rest = len - start;
    return StringRef(ptr + start, n < rest ? n : rest);
  }
  /// The characters in [start, end) (clamped to the string).
  constexpr StringRef slice(std::size_t start, std::size_t endPos) const {
    start = start < len ? start : len;
    endPos = endPos < len ? endPos : len;
    endPos = endPos < start ? start : endPos;
    return StringRef(ptr + start, endPos - start);
  }
  StringRef take_front(std::size_t n = 1) const { return substr(0, n); }
  StringRef take_back(std::size_t n = 1) const {
    return n >= len ? *this : drop_front(len - n);
  }
  StringRef drop_front(std::size_t n = 1) const {
    assert(n <= len && "dropping more than the size");
    return substr(n);
  }
  StringRef drop_back(std::size_t n = 1) const {
    assert(n <= len && "dropping more than the size");
    return substr(0, len - n);
  }

  /// Removes `prefix` and returns true if the string starts with it.
  bool consume_front(StringRef prefix) {
    if (!starts_with(prefix))
      return false;
    *this = drop_front(prefix.size());
    return true;
  }
  /// Removes `suffix` and returns true if the string ends with it.
  bool consume_back(StringRef suffix) {
    if (!ends_with(suffix))
      return false;
    *this = drop_back(suffix.size());
    return true;
  }

  /// The string without leading/trailing characters of `chars`.
  StringRef ltrim(StringRef chars = " \t\n\v\f\r") const;
  StringRef rtrim(StringRef chars = " \t\n\v\f\r") const;
  StringRef trim(StringRef chars = " \t\n\v\f\r") const {
    return ltrim(chars).rtrim(chars);
  }

  /// Splits at the first `separator`: (before, after). Without one the
  /// result is (*this, "").
  std::pair<StringRef, StringRef> split(char separator) const;
  std::pair<StringRef, StringRef> split(StringRef separator) const;
  /// Splits at the last `separator`.
  std::pair<StringRef, StringRef> rsplit(char separator) const;
  /// Appends the pieces between occurrences of `separator` to `pieces`, at
  /// most `maxSplit` splits (-1: no limit), dropping empty pieces unless
  /// `keepEmpty`.
  void split(SmallVectorImpl<StringRef> &pieces, StringRef separator,
             int maxSplit = -1, bool keepEmpty = true) const;
  void split(SmallVectorImpl<StringRef> &pieces, char separator,
             int maxSplit = -1, bool keepEmpty = true) const;

  /// Copies with ASCII letters lower-/upper-cased.
  std::string lower() const;
  std::string upper() const;

  /// Parses the whole string as an integer in `radix` (0: detect 0x, 0b, 0o
  /// and leading-0 octal prefixes) into `result`. Returns true on an error
  /// (not a number, trailing characters, or out of range of T), leaving
  /// `result` unchanged.
  template <typename T> bool getAsInteger(unsigned radix, T &result) const {
    static_assert(std::is_integral_v<T>, "getAsInteger needs an integer");
    if constexpr (std::is_signed_v<T>) {
      long long value;
      if (getAsSignedInteger(radix, value) ||
          value < static_cast<long long>(std::numeric_limits<T>::min()) ||
          value > static_cast<long long>(std::numeric_limits<T>::max()))
        return true;
      result = static_cast<T>(value);
    } else {
      unsigned long long value;
      if (getAsUnsignedInteger(radix, value) ||
          value >
              static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return true;
      result = static_cast<T>(value);
    }
    return false;
  }

  /// Non-template workers of getAsInteger; true on error.
  bool getAsSignedInteger(unsigned radix, long long &result) const;
  bool getAsUnsignedInteger(unsigned radix, unsigned long long &result) const;

private:
  static int compareMemory(const char *a, const char *b, std::size_t n) {
    return n == 0 ? 0 : std::memcmp(a, b, n);
  }

  const char *ptr = nullptr;
  std::size_t len = 0;
};

inline bool operator==(StringRef a, StringRef b) { return a.equals(b); }
inline bool operator!=(StringRef a, StringRef b) { return !a.equals(b); }
inline bool operator<(StringRef a, StringRef b) { return a.compare(b) < 0; }
inline bool operator<=(StringRef a, StringRef b) { return a.compare(b) <= 0; }
inline bool operator>(StringRef a, StringRef b) { return a.compare(b) > 0; }
inline bool operator>=(StringRef a, StringRef b) { return a.compare(b) >= 0; }

/// Appends the characters of `b` to `a`.
inline std::string &operator+=(std::string &a, StringRef b) {
  return a.append(b.data(), b.size());
}
inline std::string operator+(const std::string &a, StringRef b) {
  std::string result = a;
  return result += b;
}
inline std::string operator+(StringRef a, const std::string &b) {
  return a.str() + b;
}

/// Hash of the characters, the same in every run.
inline hash_code hash_value(StringRef s) {
  return detail::hashBytes(s.data(), s.size());
}

} // namespace wexo
