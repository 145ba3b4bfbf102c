//===- StringRef.cpp - Searching, splitting and parsing of StringRef -----===//
//
// The out-of-line members of StringRef: comparisons, searches, trimming,
// splitting, case conversion and integer parsing.
//
//===----------------------------------------------------------------------===//
#include <wexo/SmallVector.h>
#include <wexo/StringRef.h>

#include <algorithm>
#include <limits>

using namespace wexo;

namespace {
// Searches, cuts up and parses a pointer-and-length view of characters without changing them.
// Searches return an index, or npos when nothing matches, and trimming and splitting are built on
// those indexes, handing back pieces of the same text. Only the case conversions build new
// strings, and they touch ASCII letters alone, so bytes outside that range pass through. The
// integer parsers return true on failure: the signed one takes off a minus sign and leaves the
// rest to the unsigned one, which settles the radix before it reads digits.
char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char toUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The value of digit `c` in any radix up to 36, or 36 for a non-digit.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z')
    return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z')
    return static_cast<unsigned>(c - 'A' + 10);
  // 36 is above the highest digit of every accepted radix, so the single test `digit >= radix` in
  // the parser rejects non-digits and digits too large for the radix alike.
  return 36;
}

/// Strips a radix prefix when `radix` is 0 and returns the radix to use.
unsigned detectRadix(StringRef &str, unsigned radix) {
  // An explicit radix leaves the prefix in the text, so "0x1F" with radix 16 fails at 'x', whose
  // digit value is 33.
  if (radix != 0)
    return radix;
  if (str.starts_with("0x") || str.starts_with("0X")) {
    str = str.drop_front(2);
    return 16;
  }
  if (str.starts_with("0b") || str.starts_with("0B")) {
    str = str.drop_front(2);
    return 2;
  }
  if (str.starts_with("0o")) {
    str = str.drop_front(2);
    return 8;
  }
  // The size test keeps a lone "0" as decimal zero; stripping it would leave no digits, which the
  // parser rejects. "017" becomes "17" in radix 8, giving 15.
  if (str.size() > 1 && str.front() == '0') {
    str = str.drop_front(1);
    return 8;
  }
  return 10;
}
} // namespace

bool StringRef::equals_insensitive(StringRef other) const {
  if (len != other.len)
    return false;
  for (std::size_t i = 0; i < len; ++i)
    if (toLowerAscii(ptr[i]) != toLowerAscii(other.ptr[i]))
      return false;
  return true;
}

std::size_t StringRef::find(char c, std::size_t from) const {
  // This also covers an empty string, so memchr runs only on a non-empty range.
  if (from >= len)
    return npos;
  const void *hit = std::memchr(ptr + from, c, len - from);
  return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - ptr)
             : npos;
}

std::size_t StringRef::find(StringRef s, std::size_t from) const {
  // Comparing with `len - from` instead of adding `from + s.len` avoids wraparound, and testing
  // `from > len` first keeps the subtraction from wrapping. An empty needle is found at `from`
  // itself, even when that equals `len`.
  if (from > len || s.len > len - from)
    return npos;
  if (s.empty())
    return from;
  std::string_view hay(ptr, len);
  std::size_t pos = hay.find(std::string_view(s), from);
  return pos == std::string_view::npos ? npos : pos;
}

// `from` is exclusive: in "a.b.c", searching for '.' with `from` 3 skips the dot at index 3 and
// returns 1.
std::size_t StringRef::rfind(char c, std::size_t from) const {
  std::size_t i = std::min(from, len);
  while (i > 0) {
    --i;
    if (ptr[i] == c)
      return i;
  }
  return npos;
}

std::size_t StringRef::rfind(StringRef s) const {
  if (s.len > len)
    return npos;
  // `i` runs one above the candidate index so that the unsigned counter can stop at 0 after index
  // 0 has been tried. An empty needle matches at once, at `len`.
  for (std::size_t i = len - s.len + 1; i > 0; --i)
    if (substr(i - 1, s.len).equals(s))
      return i - 1;
  return npos;
}

std::size_t StringRef::find_first_of(StringRef chars, std::size_t from) const {
  for (std::size_t i = from; i < len; ++i)
    if (chars.find(ptr[i]) != npos)
      return i;
  return npos;
}

std::size_t StringRef::find_first_not_of(StringRef chars,
                                         std::size_t from) const {
  for (std::size_t i = from; i < len; ++i)
    if (chars.find(ptr[i]) == npos)
      return i;
  return npos;
}

std::size_t StringRef::find_last_of(StringRef chars, std::size_t from) const {
  for (std::size_t i = std::min(from, len); i > 0; --i)
    if (chars.find(ptr[i - 1]) != npos)
      return i - 1;
  return npos;
}

std::size_t StringRef::find_last_not_of(StringRef chars,
                                        std::size_t from) const {
  for (std::size_t i = std::min(from, len); i > 0; --i)
    if (chars.find(ptr[i - 1]) == npos)
      return i - 1;
  return npos;
}

std::size_t StringRef::count(char c) const {
  return static_cast<std::size_t>(std::count(begin(), end(), c));
}

StringRef StringRef::ltrim(StringRef chars) const {
  std::size_t first = find_first_not_of(chars);
  // When every character is trimmed there is no first one to keep, so the result is empty.
  return first == npos ? substr(len) : substr(first);
}

StringRef StringRef::rtrim(StringRef chars) const {
  std::size_t last = find_last_not_of(chars);
  return last == npos ? substr(0, 0) : substr(0, last + 1);
}

std::pair<StringRef, StringRef> StringRef::split(char separator) const {
  return split(StringRef(&separator, 1));
}

std::pair<StringRef, StringRef> StringRef::split(StringRef separator) const {
  std::size_t pos = find(separator);
  // Without a separator the whole text comes first and the second piece is empty, so "key" and
  // "key=" split on '=' give equal contents.
  if (pos == npos)
    return {*this, StringRef()};
  return {slice(0, pos), substr(pos + separator.size())};
}

std::pair<StringRef, StringRef> StringRef::rsplit(char separator) const {
  std::size_t pos = rfind(separator);
  if (pos == npos)
    return {*this, StringRef()};
  return {slice(0, pos), substr(pos + 1)};
}

void StringRef::split(SmallVectorImpl<StringRef> &pieces, StringRef separator,
                      int maxSplit, bool keepEmpty) const {
  StringRef rest = *this;
  // Each separator found counts towards `maxSplit`, even when its empty piece is dropped. With
  // `maxSplit` 1 and `keepEmpty` false, "a,,b" gives "a" and ",b"; a negative limit splits at
  // every separator.
  for (int splits = 0; maxSplit < 0 || splits < maxSplit; ++splits) {
    std::size_t pos = rest.find(separator);
    if (pos == npos)
      break;
    if (keepEmpty || pos > 0)
      pieces.push_back(rest.slice(0, pos));
    rest = rest.substr(pos + separator.size());
  }
  if (keepEmpty || !rest.empty())
    pieces.push_back(rest);
}

void StringRef::split(SmallVectorImpl<StringRef> &pieces, char separator,
                      int maxSplit, bool keepEmpty) const {
  split(pieces, StringRef(&separator, 1), maxSplit, keepEmpty);
}

std::string StringRef::lower() const {
  std::string result = str();
  for (char &c : result)
    c = toLowerAscii(c);
  return result;
}

std::string StringRef::upper() const {
  std::string result = str();
  for (char &c : result)
    c = toUpperAscii(c);
  return result;
}

bool StringRef::getAsUnsignedInteger(unsigned radix,
                                     unsigned long long &result) const {
  // detectRadix strips the prefix through a reference, so it works on this local view.
  StringRef str = *this;
  radix = detectRadix(str, radix);
  if (str.empty() || radix < 2 || radix > 36)
    return true;
  unsigned long long value = 0;
  for (char c : str) {
    unsigned digit = digitValue(c);
    if (digit >= radix)
      return true;
    // Both steps can overflow: for "18446744073709551616" the last multiplication still fits, but
    // adding 6 does not. `result` is written only after every digit has been accepted.
    if (__builtin_mul_overflow(value, radix, &value) ||
        __builtin_add_overflow(value, digit, &value))
      return true;
  }
  result = value;
  return false;
}

bool StringRef::getAsSignedInteger(unsigned radix, long long &result) const {
  StringRef str = *this;
  bool negative = str.consume_front("-");
  unsigned long long magnitude;
  if (str.starts_with('-') || str.starts_with('+') ||
      str.getAsUnsignedInteger(radix, magnitude))
    return true;
  constexpr unsigned long long maxPositive =
      static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    // The negative range reaches one further than the positive one. The magnitude
    // 9223372036854775808 is valid only after a minus sign and is mapped straight to the minimum,
    // since it has no positive long long to negate.
    if (magnitude > maxPositive + 1)
      return true;
    result = magnitude == maxPositive + 1
                 ? std::numeric_limits<long long>::min()
                 : -static_cast<long long>(magnitude);
    return false;
  }
  if (magnitude > maxPositive)
    return true;
  result = static_cast<long long>(magnitude);
  return false;
}
