//===- Twine.h - A lazy concatenation of string pieces -------------------===//
//
// A `Twine` is a tree of up to two pieces (strings, characters, integers or
// other twines) that is flattened only when the text is needed. It refers to
// temporaries, so a twine lives only in the full expression that built it:
// take `const Twine &` parameters and never store one.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/StringRef.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace wexo {

class raw_ostream;
template <typename T> class SmallVectorImpl;

class Twine {
  enum class Kind : unsigned char {
    Null,      // The result of an invalid concatenation.
    Empty,     // The empty string.
    Twine,     // A pointer to another twine.
    CString,   // A null-terminated string.
    StdString, // A pointer to a std::string.
    PtrAndLen, // A pointer and a length (StringRef, string_view).
    Char,      // One character.
    Signed,    // A signed integer, in decimal.
    Unsigned,  // An unsigned integer, in decimal.
  };
  union Child {
    const Twine *twine;
    const char *cString;
    const std::string *stdString;
    struct {
      const char *ptr;
      std::size_t len;
    } ptrAndLen;
    char character;
    long long sint;
    unsigned long long uint;
  };

public:
  Twine() : lhsKind(Kind::Empty) {}
  Twine(const Twine &) = default;
  Twine(const char *str) {
    if (str && *str) {
      lhs.cString = str;
      lhsKind = Kind::CString;
    } else {
      lhsKind = Kind::Empty;
    }
  }
  Twine(const std::string &str) : lhsKind(Kind::StdString) {
    lhs.stdString = &str;
  }
  Twine(StringRef str) : lhsKind(Kind::PtrAndLen) {
    lhs.ptrAndLen.ptr = str.data();
    lhs.ptrAndLen.len = str.size();
  }
  Twine(std::string_view str) : Twine(StringRef(str)) {}
  explicit Twine(char c) : lhsKind(Kind::Char) { lhs.character = c; }
  explicit Twine(int v) : lhsKind(Kind::Signed) { lhs.sint = v; }
  explicit Twine(long v) : lhsKind(Kind::Signed) { lhs.sint = v; }
  explicit Twine(long long v) : lhsKind(Kind::Signed) { lhs.sint = v; }
  explicit Twine(unsigned v) : lhsKind(Kind::Unsigned) { lhs.uint = v; }
  explicit Twine(unsigned long v) : lhsKind(Kind::Unsigned) { lhs.uint = v; }
  explicit Twine(unsigned long long v) : lhsKind(Kind::Unsigned) {
    lhs.uint = v;
  }
  /// The concatenation of a C string and a StringRef, in either order.
  Twine(const char *a, const StringRef &b)
      : lhsKind(Kind::CString), rhsKind(Kind::PtrAndLen) {
    lhs.cString = a ? a : "";
    rhs.ptrAndLen.ptr = b.data();
    rhs.ptrAndLen.len = b.size();
  }
  Twine(const StringRef &a, const char *b)
      : lhsKind(Kind::PtrAndLen), rhsKind(Kind::CString) {
    lhs.ptrAndLen.ptr = a.data();
    lhs.ptrAndLen.len = a.size();
    rhs.cString = b ? b : "";
  }

  Twine &operator=(const Twine &) = delete;

  /// True if this is known to be empty without flattening.
  bool isTriviallyEmpty() const {
    return lhsKind == Kind::Empty && rhsKind == Kind::Empty;
  }
  /// True if the text is one contiguous string (no flattening needed).
  bool isSingleStringRef() const;
  /// The text as one StringRef; requires isSingleStringRef().
  StringRef getSingleStringRef() const;

  /// The concatenated text.
  std::string str() const;
  /// Appends the text to `out`.
  void toVector(SmallVectorImpl<char> &out) const;
  /// The text, using `storage` only if it is not a single string already.
  StringRef toStringRef(SmallVectorImpl<char> &storage) const;
  /// Writes the text to `os`.
  void print(raw_ostream &os) const;

  /// The concatenation of this and `suffix`.
  Twine concat(const Twine &suffix) const;

private:
  Twine(const Twine &a, const Twine &b)
      : lhsKind(Kind::Twine), rhsKind(Kind::Twine) {
    lhs.twine = &a;
    rhs.twine = &b;
    simplify(a, b);
  }
  Twine(Child l, Kind lk, Child r, Kind rk)
      : lhs(l), rhs(r), lhsKind(lk), rhsKind(rk) {}

  /// Stores a unary child directly instead of a pointer to its twine.
  void simplify(const Twine &a, const Twine &b) {
    if (a.isUnary()) {
      lhs = a.lhs;
      lhsKind = a.lhsKind;
    }
    if (b.isUnary()) {
      rhs = b.lhs;
      rhsKind = b.lhsKind;
    }
  }
  bool isUnary() const {
    return rhsKind == Kind::Empty && lhsKind != Kind::Twine;
  }
  static void printChild(raw_ostream &os, Child child, Kind kind);

  Child lhs{};
  Child rhs{};
  Kind lhsKind = Kind::Empty;
  Kind rhsKind = Kind::Empty;
};

inline Twine Twine::concat(const Twine &suffix) const {
  if (lhsKind == Kind::Null || suffix.lhsKind == Kind::Null)
    return Twine(Child{}, Kind::Null, Child{}, Kind::Empty);
  if (isTriviallyEmpty())
    return suffix;
  if (suffix.isTriviallyEmpty())
    return *this;
  return Twine(*this, suffix);
}

inline Twine operator+(const Twine &a, const Twine &b) { return a.concat(b); }
inline Twine operator+(const char *a, const StringRef &b) {
  return Twine(a, b);
}
inline Twine operator+(const StringRef &a, const char *b) {
  return Twine(a, b);
}

/// Writes the text of `twine`.
raw_ostream &operator<<(raw_ostream &os, const Twine &twine);

} // namespace wexo
