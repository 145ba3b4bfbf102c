//===- AsmPrinter.h - Writing IR in the text format ---------------*- C++
//-*-===//
//
// The printer side of the IR text format. `AsmPrinter` is what a dialect's
// `printType`/`printAttribute` hook writes into: the stream plus helpers that
// print nested types, attributes, floats, strings and affine maps exactly as
// the parser reads them back. `OpPrintingFlags` selects optional parts of the
// op form. Whole ops, types, attributes, locations and values print through
// their own `print(wexo::raw_ostream&)` members, which this family defines.
//
// Dialect hooks: when the printer meets a type or attribute of a dialect it
// writes `!dialect.` (or `#dialect.`) and then calls the dialect's hook, which
// writes the rest: a mnemonic and, optionally, a body in `<...>`, e.g.
// `iterator_type<parallel>`. The parser hands the same text to the dialect's
// parse hook (see AsmParser.h).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <wexo/raw_ostream.h>

#include <cstdint>
#include <type_traits>

namespace wexo {
class APFloat;
} // namespace wexo

namespace norv {
class AffineExpr;
class AffineMap;
class Attribute;
class Location;
class Operation;
class Type;

/// Optional parts of the printed op form.
struct OpPrintingFlags {
  /// Print `loc(...)` after every op and block argument.
  bool printLocations = false;

  /// Turns location printing on or off; returns *this for chaining.
  OpPrintingFlags &enableLocations(bool enable = true) {
    printLocations = enable;
    return *this;
  }
};

/// Writes the pieces of the text format to a stream. Everything it prints
/// reads back through the matching `AsmParser` call to an equal value.
class AsmPrinter {
public:
  explicit AsmPrinter(wexo::raw_ostream &os, const OpPrintingFlags &flags = {})
      : os(os), flags(flags) {}

  /// The underlying stream, for raw text such as mnemonics and punctuation.
  wexo::raw_ostream &getStream() const { return os; }
  /// The flags this printer was made with.
  const OpPrintingFlags &getFlags() const { return flags; }

  /// Prints `type` in its full form, e.g. `tensor<4x?xf32>`; `<<NULL TYPE>>`
  /// for a null type.
  void printType(Type type);
  /// Prints `attr` in its full form, e.g. `42 : i64`, `[1 : i64]`,
  /// `#linalg.iterator_type<parallel>`; `<<NULL ATTRIBUTE>>` for null.
  void printAttribute(Attribute attr);
  /// Like printAttribute, but integer and float attributes leave out their
  /// `: type` suffix (for contexts where the type is implied).
  void printAttributeWithoutType(Attribute attr);
  /// Prints a float literal with the fewest digits that read back to the same
  /// value (always with a '.' or an exponent); NaN and infinity print as the
  /// hexadecimal bit pattern, e.g. `0x7FC00000`.
  void printFloat(const wexo::APFloat &value);
  /// Prints `str` in double quotes with `"`, `\`, newline, tab and every
  /// non-printable or non-ASCII byte escaped.
  void printString(StringRef str);
  /// Prints the escaped body of `str` without the quotes.
  void printEscapedString(StringRef str);
  /// Prints `keyword` bare when it is a valid bare identifier, else quoted.
  void printKeywordOrString(StringRef keyword);
  /// Prints `@name`, quoting the name when it is not a bare identifier.
  void printSymbolName(StringRef name);
  /// Prints the map syntax `(d0)[s0] -> (d0 + s0)` without `affine_map<>`.
  void printAffineMap(AffineMap map);
  /// Prints an affine expression such as `d0 * 2 + s0`.
  void printAffineExpr(AffineExpr expr);
  /// Prints a shape as `4x?x8` (no trailing 'x'); `?` is a dynamic size.
  void printDimensionList(ArrayRef<int64_t> shape);
  /// Prints `loc(...)` for `loc`.
  void printLocation(Location loc);

  AsmPrinter &operator<<(StringRef str) {
    os << str;
    return *this;
  }
  AsmPrinter &operator<<(const char *str) {
    os << str;
    return *this;
  }
  AsmPrinter &operator<<(char c) {
    os << c;
    return *this;
  }
  template <typename IntT, std::enable_if_t<std::is_integral_v<IntT> &&
                                                !std::is_same_v<IntT, char> &&
                                                !std::is_same_v<IntT, bool>,
                                            int> = 0>
  AsmPrinter &operator<<(IntT value) {
    os << value;
    return *this;
  }
  AsmPrinter &operator<<(Type type);
  AsmPrinter &operator<<(Attribute attr);

private:
  wexo::raw_ostream &os;
  OpPrintingFlags flags;
};

/// Prints `op` in the generic form with `flags`, naming values as its
/// enclosing isolated scope does; no newline follows. A top-level module
/// (one that is in no block) prints as a document, every line ending in a
/// newline: as its body ops when it has no attributes (and its body is not a
/// single module), else as the module op itself. So a document read with
/// `parseSourceString` prints back as written. `Operation::print(os)` is this
/// call with default flags.
void printOperation(Operation *op, wexo::raw_ostream &os,
                    const OpPrintingFlags &flags = {});

} // namespace norv
