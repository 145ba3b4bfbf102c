//===- Lexer.h - Tokens of the IR text format --------------------*- C++
//-*-===//
//
// The lexer turns a text buffer into the tokens of the IR text format:
// identifiers with their sigils (%value, ^block, @symbol, !type, #attr), bare
// identifiers, integer and float literals, strings and punctuation. It never
// fails hard: a malformed token comes back as an error token carrying the
// message and the position of the fault, which the parser reports.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <cstdint>
#include <string>

namespace norv::detail {

/// One token: its kind and its spelling in the buffer.
struct Token {
  enum Kind : uint8_t {
    eof,
    error,
    bare_identifier,    // foo, f32, affine_map, d0
    percent_identifier, // %name
    caret_identifier,   // ^name
    at_identifier,      // @name or @"name"
    exclaim_identifier, // !dialect.name
    hash_identifier,    // #dialect.name
    integer,            // 42, 0x2A
    floatliteral,       // 1.5, 1.0e-3
    string,             // "text"
    l_paren,
    r_paren,
    l_square,
    r_square,
    l_brace,
    r_brace,
    less,
    greater,
    comma,
    colon,
    coloncolon,
    equal,
    arrow,
    minus,
    plus,
    star,
    question,
    hash,
  };

  Kind kind = eof;
  const char *begin = nullptr;
  size_t length = 0;

  StringRef getSpelling() const { return StringRef(begin, length); }
  bool is(Kind k) const { return kind == k; }
  bool isKeyword(StringRef word) const {
    return kind == bare_identifier && getSpelling() == word;
  }
};

/// Splits a buffer into tokens on demand. The position can be moved back to
/// any earlier point, which the parser uses for the shape lists of shaped
/// types (`4x?xf32`) that it scans character by character.
class Lexer {
public:
  explicit Lexer(StringRef buffer) : buffer(buffer), cur(buffer.data()) {}

  /// Lexes the next token, skipping white space and comments.
  Token lexToken();

  /// Moves the lexing position to `ptr`, which must lie inside the buffer.
  void resetPointer(const char *ptr) { cur = ptr; }
  const char *getPointer() const { return cur; }
  StringRef getBuffer() const { return buffer; }
  const char *getBufferEnd() const { return buffer.data() + buffer.size(); }

  /// The message and position of the last error token.
  const std::string &getErrorMessage() const { return errorMessage; }
  const char *getErrorPointer() const { return errorPointer; }

  /// Whether `c` may appear in a %value, ^block or suffix id.
  static bool isSuffixIdChar(char c);
  /// Whether `c` may appear after the first character of a bare identifier.
  static bool isBareIdChar(char c);

  /// Decodes the body of a string token (escapes already checked by lexing).
  static std::string decodeString(StringRef spelling);

private:
  Token formToken(Token::Kind kind, const char *start) const {
    return Token{kind, start, static_cast<size_t>(cur - start)};
  }
  Token emitError(const char *where, const char *start, const char *message);
  Token lexIdentifier(const char *start);
  Token lexNumber(const char *start);
  Token lexString(const char *start);
  Token lexSigilIdentifier(const char *start, Token::Kind kind);

  StringRef buffer;
  const char *cur;
  std::string errorMessage;
  const char *errorPointer = nullptr;
};

} // namespace norv::detail
