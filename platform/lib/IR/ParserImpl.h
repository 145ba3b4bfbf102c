//===- ParserImpl.h - Machinery of the IR text parser ----------*- C++ -*-===//
//
// The recursive-descent parser of the text format, shared by the source files
// of the family: token handling and error reporting (Parser.cpp), types
// (ParserTypes.cpp), attributes (ParserAttributes.cpp), affine maps
// (ParserAffine.cpp) and ops, blocks and regions (ParserOps.cpp).
//
// Error discipline: every failing function has reported exactly one error
// before it returns failure, and callers only propagate the failure. After
// the first error nothing else is reported.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "Lexer.h"

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/AsmParser.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Location.h>
#include <norv/IR/Parser.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <wexo/SmallVector.h>
#include <wexo/Twine.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wexo {
class APInt;
} // namespace wexo

namespace norv::detail {

/// The deepest nesting of types, attributes, affine expressions and regions
/// the parser follows before it reports an error (keeps recursion bounded).
constexpr unsigned kMaxNestingDepth = 200;

class ParserImpl {
public:
  ParserImpl(StringRef buffer, NorvContext *ctx, StringRef fileName,
             const ParserConfig &config);

  NorvContext *getContext() const { return ctx; }
  const ParserConfig &getConfig() const { return config; }

  //===--------------------------------------------------------------------===//
  // Tokens and errors (Parser.cpp)
  //===--------------------------------------------------------------------===//

  const Token &getToken() const { return tok; }
  /// Moves to the next token.
  void consume() { tok = lexer.lexToken(); }
  /// Consumes the current token if it is of `kind`.
  bool consumeIf(Token::Kind kind) {
    if (!tok.is(kind))
      return false;
    consume();
    return true;
  }
  /// Consumes a token of `kind` or reports `expected 'spelling'`.
  ParseResult parseToken(Token::Kind kind, StringRef spelling);
  /// Consumes the bare identifier `word` or reports `expected 'word'`.
  ParseResult parseKeyword(StringRef word);
  /// Restarts lexing at `ptr` and reads the token there.
  void resetTo(const char *ptr) {
    lexer.resetPointer(ptr);
    consume();
  }
  Lexer &getLexer() { return lexer; }

  /// The file location of `ptr` in the buffer.
  Location getLocation(const char *ptr) const;
  /// The file location of the current token.
  Location getCurrentLocation() const { return getLocation(tok.begin); }

  /// Reports an error at the current token; an error token reports its own
  /// lexing message instead.
  void emitError(const Twine &message);
  /// Reports an error at `ptr`.
  void emitErrorAt(const char *ptr, const Twine &message);
  /// Reports an error at `loc`.
  void emitErrorAt(Location loc, const Twine &message);
  /// Starts an error diagnostic at `loc` that the caller may extend.
  InFlightDiagnostic startError(Location loc, const Twine &message);
  /// Starts an error diagnostic at the current token (see emitError).
  InFlightDiagnostic startError(const Twine &message);
  /// True once an error was reported.
  bool hadError() const { return errorCount != 0; }
  unsigned getErrorCount() const { return errorCount; }

  /// Enters one nesting level; reports an error when too deep.
  ParseResult enterNesting();
  void exitNesting() { --depth; }

  /// Parses `elt (, elt)*` inside the given delimiters.
  ParseResult parseCommaSeparatedList(AsmParser::Delimiter delimiter,
                                      function_ref<ParseResult()> parseElt);

  /// Parses an optional '-' and an integer literal into an int64_t.
  ParseResult parseInt64(int64_t &value);
  /// Converts the integer token spelling (decimal or 0x hex) with sign into
  /// an APInt of `width` bits; `isSigned` allows the signed range, otherwise
  /// both the signed and unsigned range of `width` are accepted. Reports an
  /// error at `ptr` when it does not fit.
  ParseResult convertInteger(StringRef spelling, bool negative, unsigned width,
                             bool signedOnly, const char *ptr,
                             wexo::APInt &result);
  /// Converts a float or integer literal spelling with sign to a double.
  ParseResult convertDouble(const Token &literal, bool negative, double &value);

  //===--------------------------------------------------------------------===//
  // Types (ParserTypes.cpp)
  //===--------------------------------------------------------------------===//

  /// Parses a type; null after an error.
  Type parseType();
  /// True when the current token can start a type.
  bool isTypeStart() const;
  /// Parses `type (, type)*` with no delimiters.
  ParseResult parseTypeList(SmallVectorImpl<Type> &types);
  /// Parses `(types) -> results`.
  Type parseFunctionType();
  /// Parses the shape of a shaped type starting at the current token, up to
  /// and including the 'x' after the last size. `scalable` (when non-null)
  /// accepts `[n]` sizes; `unranked` (when non-null) accepts a leading `*x`.
  ParseResult parseDimensionList(SmallVectorImpl<int64_t> &dims,
                                 bool allowDynamic,
                                 SmallVectorImpl<bool> *scalable,
                                 bool *unranked);

  //===--------------------------------------------------------------------===//
  // Attributes (ParserAttributes.cpp)
  //===--------------------------------------------------------------------===//

  /// Parses an attribute; `type` types a bare number literal. Null after an
  /// error.
  Attribute parseAttribute(Type type = {});
  /// Parses `{name = value, ...}` into `attrs` (in source order), rejecting
  /// duplicate names.
  ParseResult parseAttributeDict(SmallVectorImpl<NamedAttribute> &attrs);
  /// Parses the affine map syntax without the `affine_map<>` wrapper.
  AffineMap parseAffineMap();
  /// Parses `loc(...)`.
  ParseResult parseLocation(Location &loc);

  /// Hands `!ns.rest` / `#ns.rest` to the dialect. `isType` picks the family.
  Type parseDialectType();
  Attribute parseDialectAttribute(Type type);

private:
  Attribute parseNumberAttribute(Type type);
  Attribute parseDenseElementsAttr();
  Attribute parseDenseArrayAttr();
  Attribute parseStridedLayoutAttr();
  Attribute parseSymbolRefAttr();
  Type parseShapedType(StringRef keyword);
  Type parseMemRefType();
  Location parseLocationBody();

  /// Finds the text of a balanced `<...>` starting at the current token
  /// (which must be '<'); leaves the current token after the '>'.
  ParseResult skipAngleBody(StringRef &body);

public:
  /// A parsed number of a dense or array literal: its token and sign.
  struct NumberLiteral {
    Token token;
    bool negative = false;
    /// Where the literal starts (at its sign, if any).
    const char *pos = nullptr;
  };
  /// Parses an element of a dense/array literal: true, false or a number.
  ParseResult parseNumberLiteral(NumberLiteral &lit);
  /// Converts a literal to an integer of `width` bits (i1 accepts true and
  /// false) or reports an error.
  ParseResult literalToAPInt(const NumberLiteral &lit, unsigned width,
                             bool isIndex, wexo::APInt &result);
  /// Converts a literal to a float of `sem` (a hex integer is a bit pattern).
  ParseResult literalToAPFloat(const NumberLiteral &lit,
                               const wexo::fltSemantics &sem,
                               wexo::APFloat &result);

private:
  NorvContext *ctx;
  ParserConfig config;
  Lexer lexer;
  Token tok;
  /// The file name of every location, made once.
  StringAttr fileName;
  /// Byte offsets of the line starts, for line:col of locations.
  std::vector<size_t> lineStarts;
  /// The line of the last location made; locations are mostly made in text
  /// order, so getLocation tries it (and the next line) before searching.
  mutable size_t lastLineIndex = 0;
  unsigned errorCount = 0;
  unsigned depth = 0;
};

/// Keeps a nesting level for the lifetime of the guard.
class NestingGuard {
public:
  explicit NestingGuard(ParserImpl &p)
      : p(p), entered(succeeded(p.enterNesting())) {}
  ~NestingGuard() {
    if (entered)
      p.exitNesting();
  }
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;
  /// False when the nesting limit was hit (the error is reported).
  bool ok() const { return entered; }

private:
  ParserImpl &p;
  bool entered;
};

/// Parses a document into `module`'s body (ParserOps.cpp).
ParseResult parseDocument(ParserImpl &p, Operation *module);

} // namespace norv::detail
