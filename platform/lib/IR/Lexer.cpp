//===- Lexer.cpp - Tokens of the IR text format ---------------------------===//
//
// Character-level scanning of the text format. Every path consumes at least
// one character or reaches the end of the buffer, so lexing always finishes.
//
//===----------------------------------------------------------------------===//
#include "Lexer.h"

using namespace norv;
using namespace norv::detail;

namespace {
// Scans the IR text one token at a time. lexToken reads a first character, settles punctuation
// with at most one character of lookahead, and hands bare identifiers, numbers and strings to
// helpers that continue from the shared cursor cur. A token spans from start, its first character,
// to wherever cur stops. Errors leave their message and position in the lexer and come back as
// error tokens. Escapes are only checked while scanning; decodeString translates them later.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Expects a hex digit: whatever is not 0-9 or a-f is computed as A-F, so the isHexDigit check must
// come first.
unsigned hexValue(char c) {
  if (isDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}
} // namespace

// Unlike isBareIdChar this accepts '-', so %a-b is one token while a-b lexes as a, minus, b.
bool Lexer::isSuffixIdChar(char c) {
  return isAlpha(c) || isDigit(c) || c == '_' || c == '.' || c == '$' ||
         c == '-';
}

bool Lexer::isBareIdChar(char c) {
  return isAlpha(c) || isDigit(c) || c == '_' || c == '.' || c == '$';
}

// where marks the fault and start the token. The error token still runs from start to cur, so
// lexing resumes after the text already consumed.
Token Lexer::emitError(const char *where, const char *start,
                       const char *message) {
  errorMessage = message;
  errorPointer = where;
  return formToken(Token::error, start);
}

Token Lexer::lexToken() {
  const char *end = getBufferEnd();
  while (true) {
    if (cur == end)
      return Token{Token::eof, cur, 0};
    const char *start = cur;
    char c = *cur++;
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      continue;
    case '/':
      if (cur != end && *cur == '/') {
        while (cur != end && *cur != '\n')
          ++cur;
        continue;
      }
      return emitError(start, start, "unexpected character '/'");
    case '(':
      return formToken(Token::l_paren, start);
    case ')':
      return formToken(Token::r_paren, start);
    case '[':
      return formToken(Token::l_square, start);
    case ']':
      return formToken(Token::r_square, start);
    case '{':
      return formToken(Token::l_brace, start);
    case '}':
      return formToken(Token::r_brace, start);
    case '<':
      return formToken(Token::less, start);
    case '>':
      return formToken(Token::greater, start);
    case ',':
      return formToken(Token::comma, start);
    case '=':
      return formToken(Token::equal, start);
    case '+':
      return formToken(Token::plus, start);
    case '*':
      return formToken(Token::star, start);
    case '?':
      return formToken(Token::question, start);
    case ':':
      if (cur != end && *cur == ':') {
        ++cur;
        return formToken(Token::coloncolon, start);
      }
      return formToken(Token::colon, start);
    case '-':
      if (cur != end && *cur == '>') {
        ++cur;
        return formToken(Token::arrow, start);
      }
      return formToken(Token::minus, start);
    case '"':
      return lexString(start);
    case '%':
      return lexSigilIdentifier(start, Token::percent_identifier);
    case '^':
      return lexSigilIdentifier(start, Token::caret_identifier);
    case '@':
      if (cur != end && *cur == '"') {
        ++cur;
        // Passing the quote as start makes an unterminated string point at it. On success the
        // token is formed again from the @, so its spelling holds the sigil and both quotes.
        Token str = lexString(cur - 1);
        if (str.is(Token::error))
          return str;
        return formToken(Token::at_identifier, start);
      }
      return lexSigilIdentifier(start, Token::at_identifier);
    case '!':
      if (cur == end || !(isAlpha(*cur) || *cur == '_'))
        return emitError(start, start, "expected a dialect name after '!'");
      while (cur != end && isBareIdChar(*cur))
        ++cur;
      return formToken(Token::exclaim_identifier, start);
    case '#':
      // A # without a name is a token of its own, whereas a ! without one is an error.
      if (cur == end || !(isAlpha(*cur) || *cur == '_'))
        return formToken(Token::hash, start);
      while (cur != end && isBareIdChar(*cur))
        ++cur;
      return formToken(Token::hash_identifier, start);
    default:
      if (isAlpha(c) || c == '_')
        return lexIdentifier(start);
      if (isDigit(c))
        return lexNumber(start);
      return emitError(start, start, "unexpected character");
    }
  }
}

Token Lexer::lexIdentifier(const char *start) {
  const char *end = getBufferEnd();
  while (cur != end && isBareIdChar(*cur))
    ++cur;
  return formToken(Token::bare_identifier, start);
}

Token Lexer::lexSigilIdentifier(const char *start, Token::Kind kind) {
  const char *end = getBufferEnd();
  if (cur == end || !isSuffixIdChar(*cur))
    return emitError(start, start, "expected an identifier after the sigil");
  while (cur != end && isSuffixIdChar(*cur))
    ++cur;
  return formToken(kind, start);
}

// cur is already past the first digit. The 0x prefix counts only when a hex digit follows: 0xf32
// is a single integer, while 0xg gives the integer 0 and leaves xg as a bare identifier.
Token Lexer::lexNumber(const char *start) {
  const char *end = getBufferEnd();
  // Hexadecimal integers: 0x followed by at least one hex digit.
  if (*start == '0' && cur != end && *cur == 'x' && cur + 1 != end &&
      isHexDigit(cur[1])) {
    ++cur;
    while (cur != end && isHexDigit(*cur))
      ++cur;
    return formToken(Token::integer, start);
  }
  while (cur != end && isDigit(*cur))
    ++cur;
  bool isFloat = false;
  // The dot alone makes a float, so "1." needs no digit after it.
  if (cur != end && *cur == '.') {
    isFloat = true;
    ++cur;
    while (cur != end && isDigit(*cur))
      ++cur;
  }
  // An exponent makes a float; it needs at least one digit.
  if (cur != end && (*cur == 'e' || *cur == 'E')) {
    // Looks ahead with p so that cur moves only for a complete exponent: 1.5e-3 is taken whole,
    // while 2em gives the integer 2 and leaves em for the next token.
    const char *p = cur + 1;
    if (p != end && (*p == '+' || *p == '-'))
      ++p;
    if (p != end && isDigit(*p)) {
      isFloat = true;
      cur = p;
      while (cur != end && isDigit(*cur))
        ++cur;
    }
  }
  return formToken(isFloat ? Token::floatliteral : Token::integer, start);
}

Token Lexer::lexString(const char *start) {
  const char *end = getBufferEnd();
  while (true) {
    // A string cannot span lines. The line break stays unread, so lexing goes on from there after
    // the error.
    if (cur == end || *cur == '\n' || *cur == '\r')
      return emitError(start, start, "unterminated string");
    char c = *cur++;
    if (c == '"')
      return formToken(Token::string, start);
    if (c != '\\')
      continue;
    // Remembers the backslash so that a bad escape is reported there and not at the opening quote.
    const char *escape = cur - 1;
    if (cur == end)
      return emitError(start, start, "unterminated string");
    char e = *cur;
    if (e == '"' || e == '\\' || e == 'n' || e == 't') {
      ++cur;
      continue;
    }
    // The bound on cur + 1 keeps both digit reads inside the buffer.
    if (cur + 1 < end && isHexDigit(cur[0]) && isHexDigit(cur[1])) {
      cur += 2;
      continue;
    }
    return emitError(escape, start, "invalid escape sequence in string");
  }
}

// The spelling must begin and end with its quotes, so an @"name" spelling has to lose its @ first.
std::string Lexer::decodeString(StringRef spelling) {
  // Drop the quotes; escapes were validated by lexString.
  StringRef body = spelling.drop_front().drop_back();
  std::string result;
  // Decoding never lengthens the text, so this one reservation is enough.
  result.reserve(body.size());
  for (size_t i = 0, e = body.size(); i < e; ++i) {
    char c = body[i];
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    // lexString accepts a backslash only with its full escape, so this read and the second hex
    // digit below stay inside the body.
    char next = body[++i];
    switch (next) {
    case '"':
    case '\\':
      result.push_back(next);
      break;
    case 'n':
      result.push_back('\n');
      break;
    case 't':
      result.push_back('\t');
      break;
    default:
      // Two hex digits give one byte: \41 becomes 4 * 16 + 1 = 65, the letter A. The increment
      // below steps onto the second digit and the loop's own increment moves past it.
      result.push_back(
          static_cast<char>(hexValue(next) * 16 + hexValue(body[i + 1])));
      ++i;
      break;
    }
  }
  return result;
}
