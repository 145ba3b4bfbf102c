//===- AsmParser.h - Reading IR pieces from the text format -------*- C++
//-*-===//
//
// The parser side of the IR text format as dialects see it. `AsmParser` is
// what a dialect's `parseType`/`parseAttribute` hook reads from: calls that
// consume one token or one nested construct each, and `emitError` at the
// current token.
//
// Conventions:
// - `parseX` requires X: on a mismatch it reports one error at the current
//   token and returns failure. `parseOptionalX` consumes X if it is next and
//   returns success, else returns failure and reports nothing.
// - `ParseResult` tests true on failure: `if (p.parseLess() || ...)`.
// - A failed call has already reported its error; a hook that fails after a
//   failed call returns null without reporting again. A hook that rejects
//   input itself reports through `emitError` before returning null.
//
// Dialect hooks are entered after `!dialect.` (types) or `#dialect.`
// (attributes): the hook reads the mnemonic (`parseKeyword`) and its body,
// e.g. `iterator_type<parallel>` as parseKeyword, parseLess, parseKeyword,
// parseGreater.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Location.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/LogicalResult.h>
#include <wexo/SmallVector.h>
#include <wexo/Twine.h>

#include <cstdint>
#include <limits>
#include <string>

namespace norv {
class AffineMap;
class NorvContext;

namespace detail {
class ParserImpl;
} // namespace detail

using wexo::ParseResult;

/// Reads the pieces of the text format from the parser's current position.
class AsmParser {
public:
  explicit AsmParser(detail::ParserImpl &impl) : impl(impl) {}

  /// The context types and attributes are created in.
  NorvContext *getContext() const;
  /// The file location of the current token.
  Location getCurrentLocation() const;
  /// Starts an error diagnostic at the current token.
  InFlightDiagnostic emitError(const Twine &message = {}) const;
  /// Starts an error diagnostic at `loc`.
  InFlightDiagnostic emitError(Location loc, const Twine &message = {}) const;

  // Punctuation.
  ParseResult parseLess();
  ParseResult parseOptionalLess();
  ParseResult parseGreater();
  ParseResult parseOptionalGreater();
  ParseResult parseComma();
  ParseResult parseOptionalComma();
  ParseResult parseColon();
  ParseResult parseOptionalColon();
  ParseResult parseEqual();
  ParseResult parseOptionalEqual();
  ParseResult parseArrow();
  ParseResult parseOptionalArrow();
  ParseResult parseLParen();
  ParseResult parseOptionalLParen();
  ParseResult parseRParen();
  ParseResult parseOptionalRParen();
  ParseResult parseLSquare();
  ParseResult parseOptionalLSquare();
  ParseResult parseRSquare();
  ParseResult parseOptionalRSquare();
  ParseResult parseLBrace();
  ParseResult parseOptionalLBrace();
  ParseResult parseRBrace();
  ParseResult parseOptionalRBrace();
  ParseResult parseQuestion();
  ParseResult parseOptionalQuestion();
  ParseResult parseStar();
  ParseResult parseOptionalStar();
  ParseResult parseOptionalMinus();
  ParseResult parseOptionalPlus();

  // Keywords (bare identifiers) and strings.
  /// Requires the bare identifier `keyword`.
  ParseResult parseKeyword(StringRef keyword);
  /// Requires a bare identifier and stores its spelling (valid as long as the
  /// text being parsed).
  ParseResult parseKeyword(StringRef *keyword);
  /// Consumes the bare identifier `keyword` if it is next.
  ParseResult parseOptionalKeyword(StringRef keyword);
  /// Consumes any bare identifier if one is next.
  ParseResult parseOptionalKeyword(StringRef *keyword);
  /// Consumes a bare identifier if it is one of `allowed`.
  ParseResult parseOptionalKeyword(StringRef *keyword,
                                   ArrayRef<StringRef> allowed);
  /// Requires a bare identifier or a string; stores the decoded text.
  ParseResult parseKeywordOrString(std::string *result);
  /// Requires a string literal; stores the decoded text.
  ParseResult parseString(std::string *result);
  /// Consumes a string literal if one is next.
  ParseResult parseOptionalString(std::string *result);

  // Numbers.
  /// Requires an integer literal with an optional leading '-' that fits in
  /// int64_t.
  ParseResult parseInteger(int64_t &value);
  /// Consumes an integer literal (optional '-') if one is next; fails with an
  /// error if it is present but does not fit.
  wexo::FailureOr<bool> parseOptionalInteger(int64_t &value);
  /// Requires an integer literal that fits in `IntT`.
  template <typename IntT> ParseResult parseInteger(IntT &value) {
    Location loc = getCurrentLocation();
    int64_t wide = 0;
    if (parseInteger(wide))
      return wexo::failure();
    if (wide < static_cast<int64_t>(std::numeric_limits<IntT>::min()) ||
        (wide > 0 &&
         static_cast<uint64_t>(wide) >
             static_cast<uint64_t>(std::numeric_limits<IntT>::max()))) {
      (void)emitError(loc, "integer value out of range");
      return wexo::failure();
    }
    value = static_cast<IntT>(wide);
    return wexo::success();
  }
  /// Requires a float or integer literal with an optional leading '-'.
  ParseResult parseFloat(double &value);

  // Nested constructs.
  /// Requires a type.
  ParseResult parseType(Type &result);
  /// Requires a type of kind `T` (reports "invalid kind of type" otherwise).
  template <typename T> ParseResult parseType(T &result);
  /// Consumes a type if one starts at the current token.
  wexo::FailureOr<bool> parseOptionalType(Type &result);
  /// Requires an attribute. `type`, when given, is the type of an integer or
  /// float literal that has no `: type` suffix.
  ParseResult parseAttribute(Attribute &result, Type type = {});
  /// Requires an attribute of kind `T`.
  template <typename T> ParseResult parseAttribute(T &result, Type type = {});
  /// Requires an affine map in the syntax `(d0)[s0] -> (d0 + s0)` (without
  /// the `affine_map<>` wrapper).
  ParseResult parseAffineMap(AffineMap &map);
  /// Requires a shape list such as `4x?x8x` followed by more text, as used
  /// inside shaped types; each size is followed by 'x'. Stops at the first
  /// character that does not start a size. `?` is allowed when
  /// `allowDynamic`.
  ParseResult parseDimensionList(wexo::SmallVectorImpl<int64_t> &dims,
                                 bool allowDynamic = true);

  /// The delimiters around a comma-separated list.
  enum class Delimiter {
    None,
    Paren,
    Square,
    LessGreater,
    Braces,
    OptionalParen,
    OptionalSquare,
    OptionalLessGreater,
    OptionalBraces,
  };
  /// Parses `elt (, elt)*` inside `delimiter`; an empty list is allowed when
  /// delimited. With an optional delimiter that is absent it succeeds and
  /// parses nothing.
  ParseResult
  parseCommaSeparatedList(Delimiter delimiter,
                          wexo::function_ref<ParseResult()> parseElement);

  /// The parser machinery this view reads from.
  detail::ParserImpl &getImpl() const { return impl; }

private:
  detail::ParserImpl &impl;
};

template <typename T> ParseResult AsmParser::parseType(T &result) {
  Location loc = getCurrentLocation();
  Type type;
  if (parseType(type))
    return wexo::failure();
  if (!wexo::isa<T>(type)) {
    (void)emitError(loc, "invalid kind of type specified");
    return wexo::failure();
  }
  result = wexo::cast<T>(type);
  return wexo::success();
}

template <typename T>
ParseResult AsmParser::parseAttribute(T &result, Type type) {
  Location loc = getCurrentLocation();
  Attribute attr;
  if (parseAttribute(attr, type))
    return wexo::failure();
  if (!wexo::isa<T>(attr)) {
    (void)emitError(loc, "invalid kind of attribute specified");
    return wexo::failure();
  }
  result = wexo::cast<T>(attr);
  return wexo::success();
}

} // namespace norv
