//===- Parser.cpp - Entry points and token handling of the IR parser ------===//
//
// The public entry points (documents, single types and attributes), the
// parser's token and error helpers, number conversion, and the `AsmParser`
// view that dialect hooks read through.
//
//===----------------------------------------------------------------------===//
#include "ParserImpl.h"

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace norv;
using namespace norv::detail;

//===----------------------------------------------------------------------===//
// ParserImpl: tokens, locations, errors
//===----------------------------------------------------------------------===//

ParserImpl::ParserImpl(StringRef buffer, NorvContext *ctx, StringRef fileName,
                       const ParserConfig &config)
    : ctx(ctx), config(config), lexer(buffer),
      fileName(StringAttr::get(ctx, fileName)) {
  // lineStarts[i] is the offset of the first character of line i, counted from 0. The text "a\nb"
  // gives {0, 2}. The leading 0 means the vector is never empty and no offset comes before its
  // first entry; getLocation relies on both.
  lineStarts.push_back(0);
  for (size_t i = 0, e = buffer.size(); i < e; ++i)
    if (buffer[i] == '\n')
      lineStarts.push_back(i + 1);
  // Loads the first token, so the entry points can start parsing or test the token right after
  // construction.
  consume();
}

// Turns a pointer into the lexer's buffer into a file, line and column. A pointer into other text
// would give a meaningless offset.
Location ParserImpl::getLocation(const char *ptr) const {
  size_t offset = static_cast<size_t>(ptr - lexer.getBuffer().data());
  // Locations are mostly asked for in text order: try the line of the last
  // request and the one after it before searching.
  auto startsLine = [&](size_t index) {
    // The last line has no following start to compare with, so it takes in any offset from its
    // start on, including the end of the buffer.
    return lineStarts[index] <= offset &&
           (index + 1 == lineStarts.size() || offset < lineStarts[index + 1]);
  };
  size_t lineIndex = lastLineIndex;
  if (!startsLine(lineIndex)) {
    if (lineIndex + 1 < lineStarts.size() && startsLine(lineIndex + 1)) {
      ++lineIndex;
    } else {
      // upper_bound finds the first line that starts after `offset`, and the line wanted is the
      // one before it. With starts {0, 2, 5} and offset 4 it finds index 2, so the line index is
      // 1. Since the first start is 0, the subtraction can't go below zero.
      auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
      lineIndex = static_cast<size_t>(it - lineStarts.begin()) - 1;
    }
    // This const method changes the remembered line, so two threads must not ask one parser for
    // locations at the same time.
    lastLineIndex = lineIndex;
  }
  // `firstLine` shifts the numbering for text taken from the middle of a larger file: with
  // firstLine 10, the first line is reported as 10.
  unsigned line = static_cast<unsigned>(lineIndex) + config.firstLine;
  // Columns start at 1 and count bytes, so a tab adds one and a multi-byte character adds several.
  unsigned col = static_cast<unsigned>(offset - lineStarts[lineIndex]) + 1;
  return FileLineColLoc::get(fileName, line, col);
}

InFlightDiagnostic ParserImpl::startError(Location loc, const Twine &message) {
  // The other error helpers end up here, so the count covers errors from the parser itself and
  // those raised through AsmParser.
  ++errorCount;
  return norv::emitError(loc, message);
}

InFlightDiagnostic ParserImpl::startError(const Twine &message) {
  // When the lexer couldn't form a token, its own message and position replace the caller's. An
  // "expected ..." message would hide the real cause. The overload that takes a location doesn't
  // do this and keeps the caller's text.
  if (tok.is(Token::error))
    return startError(getLocation(lexer.getErrorPointer()),
                      lexer.getErrorMessage());
  return startError(getLocation(tok.begin), message);
}

void ParserImpl::emitErrorAt(Location loc, const Twine &message) {
  (void)startError(loc, message);
}

void ParserImpl::emitErrorAt(const char *ptr, const Twine &message) {
  (void)startError(getLocation(ptr), message);
}

void ParserImpl::emitError(const Twine &message) { (void)startError(message); }

// Consumes the token just when it matches. On a mismatch it reports an error and leaves the token
// current.
ParseResult ParserImpl::parseToken(Token::Kind kind, StringRef spelling) {
  if (consumeIf(kind))
    return success();
  emitError("expected '" + spelling + "'");
  return failure();
}

ParseResult ParserImpl::parseKeyword(StringRef word) {
  if (tok.isKeyword(word)) {
    consume();
    return success();
  }
  emitError("expected '" + word + "'");
  return failure();
}

// Bounds the recursion of nested constructs, so deeply nested input ends in an error rather than a
// stack overflow. A failed call leaves `depth` unchanged, so just a successful one has to be
// undone by the caller.
ParseResult ParserImpl::enterNesting() {
  if (depth >= kMaxNestingDepth) {
    emitError("nesting too deep (more than " + Twine(kMaxNestingDepth) +
              " levels)");
    return failure();
  }
  ++depth;
  return success();
}

// Parses elements separated by commas, calling `parseElt` at the start of each. With a delimiter,
// an empty list such as "()" succeeds without a call; with None at least one element is required.
// A trailing comma isn't skipped: after "(a," `parseElt` is called again and has to deal with the
// ")".
ParseResult
ParserImpl::parseCommaSeparatedList(AsmParser::Delimiter delimiter,
                                    function_ref<ParseResult()> parseElt) {
  using Delimiter = AsmParser::Delimiter;
  Token::Kind open = Token::eof, close = Token::eof;
  StringRef openSpelling, closeSpelling;
  bool optional = false;
  switch (delimiter) {
  case Delimiter::None:
    break;
  case Delimiter::OptionalParen:
    // The optional forms differ from the required ones in this flag alone, so they set it and fall
    // through to share the tokens and spellings.
    optional = true;
    [[fallthrough]];
  case Delimiter::Paren:
    open = Token::l_paren, close = Token::r_paren;
    openSpelling = "(", closeSpelling = ")";
    break;
  case Delimiter::OptionalSquare:
    optional = true;
    [[fallthrough]];
  case Delimiter::Square:
    open = Token::l_square, close = Token::r_square;
    openSpelling = "[", closeSpelling = "]";
    break;
  case Delimiter::OptionalLessGreater:
    optional = true;
    [[fallthrough]];
  case Delimiter::LessGreater:
    open = Token::less, close = Token::greater;
    openSpelling = "<", closeSpelling = ">";
    break;
  case Delimiter::OptionalBraces:
    optional = true;
    [[fallthrough]];
  case Delimiter::Braces:
    open = Token::l_brace, close = Token::r_brace;
    openSpelling = "{", closeSpelling = "}";
    break;
  }
  if (delimiter != Delimiter::None) {
    if (!tok.is(open)) {
      // A missing optional list is a success with nothing consumed, so the caller can't tell it
      // from an empty one except by whether tokens were read.
      if (optional)
        return success();
      // The token is known not to be `open`, so this call is there for its error message and
      // failure result.
      return parseToken(open, openSpelling);
    }
    consume();
    if (consumeIf(close))
      return success();
  }
  do {
    // A ParseResult converts to true on failure, here and in the other bare `if (parse...)` tests.
    if (parseElt())
      return failure();
  } while (consumeIf(Token::comma));
  if (delimiter != Delimiter::None)
    return parseToken(close, closeSpelling);
  return success();
}

//===----------------------------------------------------------------------===//
// ParserImpl: numbers
//===----------------------------------------------------------------------===//

ParseResult ParserImpl::convertInteger(StringRef spelling, bool negative,
                                       unsigned width, bool signedOnly,
                                       const char *ptr, wexo::APInt &result) {
  // The length test keeps a bare "0x" from being taken as hexadecimal with no digits. The prefix
  // must have a lowercase x.
  bool isHex = spelling.size() > 2 && spelling[0] == '0' && spelling[1] == 'x';
  StringRef digits = isHex ? spelling.drop_front(2) : spelling;
  unsigned radix = isHex ? 16 : 10;
  // A literal far wider than the type can't fit; reject it before building a
  // huge intermediate value.
  size_t maxDigits = static_cast<size_t>(width) + 2;
  size_t significant = digits.size();
  // Skips leading zeros but keeps one digit: "007" becomes "7" and "000" becomes "0". Padding
  // therefore doesn't count against the digit limit.
  while (significant > 1 && digits[digits.size() - significant] == '0')
    --significant;
  // Cuts off the cost of absurdly long literals. At width 8 the limit is 10 digits; a number with
  // 11 significant digits is at least 16^10 or 10^10, far above 2^8. Literals that pass may still
  // be too large and get the exact test below.
  if (significant > maxDigits) {
    emitErrorAt(ptr, "integer literal too large for its type");
    return failure();
  }
  StringRef trimmed = digits.drop_front(digits.size() - significant);
  unsigned needed = wexo::APInt::getBitsNeeded(
      std::string_view(trimmed.data(), trimmed.size()), radix);
  // The extra bit leaves room for a sign. For -128 at width 8, the magnitude 128 is held in at
  // least 9 bits, so it reads as positive and negating it gives exactly -128.
  unsigned wide = std::max(needed, width) + 1;
  std::optional<wexo::APInt> value = wexo::APInt::fromString(
      wide, std::string_view(trimmed.data(), trimmed.size()), radix);
  if (!value) {
    emitErrorAt(ptr, "invalid integer literal");
    return failure();
  }
  if (negative)
    value->negate();
  // Signless integers accept the signed and the unsigned range of `width`;
  // index values and explicit signed contexts only the signed one.
  bool fits = negative || signedOnly ? value->isSignedIntN(width)
                                     : value->isIntN(width);
  // At width 8, 200 passes as an unsigned value and ends up with the same bits as -56, but fails
  // when `signedOnly` is set. -128 passes and -129 fails in either mode.
  if (!fits) {
    emitErrorAt(ptr, "integer literal too large for its type");
    return failure();
  }
  // The range test guarantees that the bits cut off hold no information: they are zeros or copies
  // of the sign bit.
  result = value->trunc(width);
  return success();
}

ParseResult ParserImpl::parseInt64(int64_t &value) {
  // Taken before the sign is consumed, so a range error points at the minus and not at the digits.
  const char *start = tok.begin;
  bool negative = consumeIf(Token::minus);
  if (!tok.is(Token::integer)) {
    emitError("expected integer value");
    return failure();
  }
  wexo::APInt result;
  // The sign goes into the conversion rather than being applied afterwards, because the range
  // isn't symmetric: 9223372036854775808 is accepted with a minus and rejected without one.
  if (convertInteger(tok.getSpelling(), negative, 64, /*signedOnly=*/true,
                     start, result))
    return failure();
  // Consumed after the conversion, so an invalid literal is still the current token when this
  // fails. The minus, if there was one, has been consumed by then.
  consume();
  value = result.getSExtValue();
  return success();
}

// Converts `literal` without consuming it; advancing is left to the caller. `value` is written
// just on success.
ParseResult ParserImpl::convertDouble(const Token &literal, bool negative,
                                      double &value) {
  std::string text = literal.getSpelling().str();
  // A hexadecimal integer is the bit pattern of the double, not its numeric value:
  // 0x3FF0000000000000 means 1.0. This allows values that decimal text can't spell exactly, such
  // as a particular NaN.
  if (literal.is(Token::integer) && text.size() > 2 && text[1] == 'x') {
    wexo::APInt bits;
    // Passing false for `signedOnly` lets the top bit be set, since in a bit pattern it is the
    // double's sign. The literal's own minus is left out here and negates the finished double
    // instead.
    if (convertInteger(literal.getSpelling(), false, 64, false, literal.begin,
                       bits))
      return failure();
    value = wexo::APFloat(wexo::APFloat::IEEEdouble(), bits).convertToDouble();
    if (negative)
      value = -value;
    return success();
  }
  wexo::APFloat result(wexo::APFloat::IEEEdouble());
  // Decimal integers come this way too, so "3" reads as 3.0. Text with no exact double is rounded
  // to the nearest one.
  if (!result.convertFromString(text, wexo::APFloat::rmNearestTiesToEven)) {
    emitErrorAt(literal.begin, "invalid floating point literal");
    return failure();
  }
  value = result.convertToDouble();
  if (negative)
    value = -value;
  return success();
}

//===----------------------------------------------------------------------===//
// Entry points
//===----------------------------------------------------------------------===//

namespace {
/// Reads all of `path` ("-" is standard input); false when it can't be read.
bool readFile(StringRef path, std::string &contents) {
  std::FILE *file = path == "-" ? stdin : std::fopen(path.str().c_str(), "rb");
  if (!file)
    return false;
  char buffer[1 << 16];
  size_t n;
  // fread returns 0 both at the end of the file and on an error, so the loop can't tell them
  // apart; ferror does that afterwards.
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    contents.append(buffer, n);
  // Must be asked before fclose, after which the stream may not be used.
  bool ok = !std::ferror(file);
  // Standard input wasn't opened here and is left open for the rest of the process.
  if (file != stdin)
    std::fclose(file);
  return ok;
}
} // namespace

// Returns the parsed module, or an empty reference on failure. The operations are first parsed
// into a fresh outer module, which is dropped again when the text is itself a single module.
OwningOpRef<ModuleOp> norv::parseSourceString(StringRef text, NorvContext *ctx,
                                              StringRef fileName,
                                              const ParserConfig &config) {
  ParserImpl parser(text, ctx, fileName, config);
  OwningOpRef<ModuleOp> module(ModuleOp::create(
      FileLineColLoc::get(ctx, fileName, config.firstLine, 1)));
  // On failure the outer module goes out of scope here and takes the partly parsed operations with
  // it.
  if (parseDocument(parser, module->getOperation()))
    return OwningOpRef<ModuleOp>();
  // A document that is one module is that module.
  Block *body = module->getBody();
  // front() needs a non-empty block, so that test comes first. Equal addresses for front and back
  // mean the block holds exactly one operation.
  if (!body->empty() && &body->front() == &body->back()) {
    if (auto inner = dyn_cast<ModuleOp>(&body->front())) {
      // Detaches the inner module before the outer one is destroyed on return. Without this, the
      // returned module would still belong to the body being freed.
      inner->remove();
      return OwningOpRef<ModuleOp>(inner);
    }
  }
  return module;
}

OwningOpRef<ModuleOp> norv::parseSourceFile(StringRef path, NorvContext *ctx,
                                            const ParserConfig &config) {
  std::string contents;
  // There is no text to point into yet, hence the unknown location. A file that fails partway
  // through reading is treated like one that can't be opened, and what was read is thrown away.
  if (!readFile(path, contents)) {
    (void)norv::emitError(UnknownLoc::get(ctx),
                          "could not open input file '" + path + "'");
    return OwningOpRef<ModuleOp>();
  }
  // `contents` lives until this call returns, so the resulting module must not keep views into the
  // source text.
  return parseSourceString(contents, ctx, path == "-" ? "<stdin>" : path,
                           config);
}

Type norv::parseType(StringRef text, NorvContext *ctx) {
  ParserImpl parser(text, ctx, "<string>", ParserConfig());
  Type type = parser.parseType();
  if (!type)
    return Type();
  // The whole text has to be one type. Leftover tokens are an error even though the type itself
  // parsed, so a typing mistake at the end isn't silently ignored. parseAttribute applies the same
  // rule.
  if (!parser.getToken().is(Token::eof)) {
    parser.emitError("unexpected text after the type");
    return Type();
  }
  return type;
}

Attribute norv::parseAttribute(StringRef text, NorvContext *ctx) {
  ParserImpl parser(text, ctx, "<string>", ParserConfig());
  Attribute attr = parser.parseAttribute();
  if (!attr)
    return Attribute();
  if (!parser.getToken().is(Token::eof)) {
    parser.emitError("unexpected text after the attribute");
    return Attribute();
  }
  return attr;
}

//===----------------------------------------------------------------------===//
// AsmParser
//===----------------------------------------------------------------------===//

NorvContext *AsmParser::getContext() const { return impl.getContext(); }

Location AsmParser::getCurrentLocation() const {
  return impl.getCurrentLocation();
}

// Reports at the current token. If that is an error token, the lexer's message takes the place of
// `message`; the overload with a location keeps it.
InFlightDiagnostic AsmParser::emitError(const Twine &message) const {
  return impl.startError(message);
}

InFlightDiagnostic AsmParser::emitError(Location loc,
                                        const Twine &message) const {
  return impl.startError(loc, message);
}

namespace {
ParseResult parseRequired(ParserImpl &p, Token::Kind kind, StringRef spelling) {
  return p.parseToken(kind, spelling);
}
// Failure here means "not present": nothing is consumed and no error is reported, so the caller
// may try something else. The parseOptional methods built on it behave the same way.
ParseResult parseOptional(ParserImpl &p, Token::Kind kind) {
  return success(p.consumeIf(kind));
}
} // namespace

// Each use defines a pair of methods. Less, for example, gives parseLess(), which reports
// "expected '<'" on a mismatch, and parseOptionalLess(), which fails quietly.
#define NORV_ASM_PUNCTUATION(Name, Kind, Spelling)                             \
  ParseResult AsmParser::parse##Name() {                                       \
    return parseRequired(impl, Token::Kind, Spelling);                         \
  }                                                                            \
  ParseResult AsmParser::parseOptional##Name() {                               \
    return parseOptional(impl, Token::Kind);                                   \
  }
// `Kind` decides what is matched while the spelling appears just in the error text, so the two
// must be kept in step by hand.
NORV_ASM_PUNCTUATION(Less, less, "<")
NORV_ASM_PUNCTUATION(Greater, greater, ">")
NORV_ASM_PUNCTUATION(Comma, comma, ",")
NORV_ASM_PUNCTUATION(Colon, colon, ":")
NORV_ASM_PUNCTUATION(Equal, equal, "=")
NORV_ASM_PUNCTUATION(Arrow, arrow, "->")
NORV_ASM_PUNCTUATION(LParen, l_paren, "(")
NORV_ASM_PUNCTUATION(RParen, r_paren, ")")
NORV_ASM_PUNCTUATION(LSquare, l_square, "[")
NORV_ASM_PUNCTUATION(RSquare, r_square, "]")
NORV_ASM_PUNCTUATION(LBrace, l_brace, "{")
NORV_ASM_PUNCTUATION(RBrace, r_brace, "}")
NORV_ASM_PUNCTUATION(Question, question, "?")
NORV_ASM_PUNCTUATION(Star, star, "*")
#undef NORV_ASM_PUNCTUATION

ParseResult AsmParser::parseOptionalMinus() {
  return parseOptional(impl, Token::minus);
}
ParseResult AsmParser::parseOptionalPlus() {
  return parseOptional(impl, Token::plus);
}

ParseResult AsmParser::parseKeyword(StringRef keyword) {
  return impl.parseKeyword(keyword);
}

// Accepts any bare identifier and hands it back, unlike the overload above, which expects one
// given word.
ParseResult AsmParser::parseKeyword(StringRef *keyword) {
  if (succeeded(parseOptionalKeyword(keyword)))
    return success();
  impl.emitError("expected a keyword");
  return failure();
}

ParseResult AsmParser::parseOptionalKeyword(StringRef keyword) {
  if (!impl.getToken().isKeyword(keyword))
    return failure();
  impl.consume();
  return success();
}

// Leaves `*keyword` untouched on failure. On success it is a StringRef, which doesn't own its
// text, so a caller that outlives the source must copy it.
ParseResult AsmParser::parseOptionalKeyword(StringRef *keyword) {
  if (!impl.getToken().is(Token::bare_identifier))
    return failure();
  *keyword = impl.getToken().getSpelling();
  impl.consume();
  return success();
}

ParseResult AsmParser::parseOptionalKeyword(StringRef *keyword,
                                            ArrayRef<StringRef> allowed) {
  if (!impl.getToken().is(Token::bare_identifier))
    return failure();
  StringRef spelling = impl.getToken().getSpelling();
  for (StringRef word : allowed) {
    // A word outside `allowed` is neither consumed nor stored, which leaves it for another rule to
    // read.
    if (word == spelling) {
      *keyword = spelling;
      impl.consume();
      return success();
    }
  }
  return failure();
}

ParseResult AsmParser::parseKeywordOrString(std::string *result) {
  if (impl.getToken().is(Token::bare_identifier)) {
    *result = impl.getToken().getSpelling().str();
    impl.consume();
    return success();
  }
  // If the token is neither a word nor a string, the error comes from parseString and reads
  // "expected string".
  return parseString(result);
}

ParseResult AsmParser::parseString(std::string *result) {
  if (succeeded(parseOptionalString(result)))
    return success();
  impl.emitError("expected string");
  return failure();
}

ParseResult AsmParser::parseOptionalString(std::string *result) {
  if (!impl.getToken().is(Token::string))
    return failure();
  *result = Lexer::decodeString(impl.getToken().getSpelling());
  // The spelling has to be decoded before this, since consuming replaces the current token.
  impl.consume();
  return success();
}

ParseResult AsmParser::parseInteger(int64_t &value) {
  return impl.parseInt64(value);
}

// Has three outcomes: false when no integer starts here, true when one was read, and failure when
// one started but was malformed, in which case the error is already reported.
wexo::FailureOr<bool> AsmParser::parseOptionalInteger(int64_t &value) {
  const Token &tok = impl.getToken();
  // A minus commits to an integer: if no digits follow, the result is an error and not "absent",
  // because the sign has been consumed.
  if (!tok.is(Token::integer) && !tok.is(Token::minus))
    return false;
  if (impl.parseInt64(value))
    return failure();
  return true;
}

ParseResult AsmParser::parseFloat(double &value) {
  bool negative = impl.consumeIf(Token::minus);
  // Copies the token after the sign, so conversion errors point at the digits, not at the minus.
  Token literal = impl.getToken();
  if (!literal.is(Token::integer) && !literal.is(Token::floatliteral)) {
    impl.emitError("expected floating point literal");
    return failure();
  }
  if (impl.convertDouble(literal, negative, value))
    return failure();
  // The literal is consumed once it has converted; after a failure it is still the current token.
  impl.consume();
  return success();
}

ParseResult AsmParser::parseType(Type &result) {
  result = impl.parseType();
  // The parser signals failure with a null type, which becomes a failed ParseResult here. The
  // attribute and affine map methods follow the same pattern.
  return success(static_cast<bool>(result));
}

// Same three outcomes as parseOptionalInteger. Once a token looks like the start of a type, a
// problem in the rest is a failure rather than false.
wexo::FailureOr<bool> AsmParser::parseOptionalType(Type &result) {
  if (!impl.isTypeStart())
    return false;
  if (parseType(result))
    return failure();
  return true;
}

ParseResult AsmParser::parseAttribute(Attribute &result, Type type) {
  result = impl.parseAttribute(type);
  return success(static_cast<bool>(result));
}

ParseResult AsmParser::parseAffineMap(AffineMap &map) {
  map = impl.parseAffineMap();
  return success(static_cast<bool>(map));
}

ParseResult AsmParser::parseDimensionList(wexo::SmallVectorImpl<int64_t> &dims,
                                          bool allowDynamic) {
  return impl.parseDimensionList(dims, allowDynamic, nullptr, nullptr);
}

ParseResult AsmParser::parseCommaSeparatedList(
    Delimiter delimiter, wexo::function_ref<ParseResult()> parseElement) {
  return impl.parseCommaSeparatedList(delimiter, parseElement);
}
