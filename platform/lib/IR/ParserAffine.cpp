//===- ParserAffine.cpp - Parsing of affine maps and expressions ----------===//
//
// `(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2)`: dim and symbol names are any
// bare identifiers declared in the lists; expressions use + and - (lowest
// precedence), *, floordiv, ceildiv and mod, unary minus, parentheses and
// integer literals. A product needs a constant or symbolic side, and the
// right side of a division or mod must be constant or symbolic.
//
//===----------------------------------------------------------------------===//
#include "ParserImpl.h"

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>

#include <string>
#include <utility>

using namespace norv;
using namespace norv::detail;

namespace {
/// Parses the expressions of one map with its declared dims and symbols.
class AffineParser {
public:
  explicit AffineParser(ParserImpl &p) : p(p), ctx(p.getContext()) {}

  AffineMap parseMap();

private:
  // Reads the rest of a list whose opening bracket the caller has already consumed. An empty list
  // is fine, but a trailing comma is not, since an identifier must follow each comma.
  ParseResult parseIdList(Token::Kind close, StringRef closeSpelling,
                          bool isSymbol);
  AffineExpr parseExpr();
  AffineExpr parseTerm();
  AffineExpr parseFactor();

  ParserImpl &p;
  NorvContext *ctx;
  /// Declared names with their expressions, dims first then symbols.
  SmallVector<std::pair<StringRef, AffineExpr>, 8> names;
  // Each counter gives the position of the next identifier of its kind and, once both lists are
  // read, the total passed to AffineMap::get.
  unsigned numDims = 0, numSymbols = 0;
};
} // namespace

ParseResult AffineParser::parseIdList(Token::Kind close,
                                      StringRef closeSpelling, bool isSymbol) {
  if (p.consumeIf(close))
    return success();
  do {
    const Token &tok = p.getToken();
    if (!tok.is(Token::bare_identifier)) {
      p.emitError(isSymbol ? "expected symbol identifier"
                           : "expected dimension identifier");
      return failure();
    }
    StringRef name = tok.getSpelling();
    // Dims and symbols share one namespace: `names` still holds the dims while symbols are read,
    // so `(a)[a]` is rejected as well as `(a, a)`.
    for (const auto &entry : names) {
      if (entry.first == name) {
        p.emitError("redefinition of identifier '" + name + "'");
        return failure();
      }
    }
    AffineExpr expr = isSymbol ? getAffineSymbolExpr(numSymbols++, ctx)
                               : getAffineDimExpr(numDims++, ctx);
    names.emplace_back(name, expr);
    p.consume();
  } while (p.consumeIf(Token::comma));
  return p.parseToken(close, closeSpelling);
}

// Runs the grammar in text order, because both identifier lists must fill `names` before
// parseFactor can resolve a use. For `(d0, d1)[s0] -> (d0 + s0, d1)` the result has two dims, one
// symbol and two results. A null map means failure.
AffineMap AffineParser::parseMap() {
  if (p.parseToken(Token::l_paren, "(") ||
      parseIdList(Token::r_paren, ")", /*isSymbol=*/false))
    return AffineMap();
  // The symbol list is optional: without a `[`, && skips parseIdList and numSymbols stays 0.
  if (p.consumeIf(Token::l_square) &&
      parseIdList(Token::r_square, "]", /*isSymbol=*/true))
    return AffineMap();
  if (p.parseToken(Token::arrow, "->") || p.parseToken(Token::l_paren, "("))
    return AffineMap();
  SmallVector<AffineExpr, 4> results;
  if (!p.consumeIf(Token::r_paren)) {
    do {
      AffineExpr expr = parseExpr();
      if (!expr)
        return AffineMap();
      results.push_back(expr);
    } while (p.consumeIf(Token::comma));
    if (p.parseToken(Token::r_paren, ")"))
      return AffineMap();
  }
  return AffineMap::get(numDims, numSymbols, results, ctx);
}

// Folds terms from the left, so `d0 - 1 - 2` becomes `(d0 - 1) - 2`. Long sums loop here without
// using up nesting; a parenthesized pair takes two levels, one in parseFactor and one here.
AffineExpr AffineParser::parseExpr() {
  NestingGuard guard(p);
  if (!guard.ok())
    return AffineExpr();
  AffineExpr lhs = parseTerm();
  if (!lhs)
    return AffineExpr();
  while (true) {
    bool isAdd = p.getToken().is(Token::plus);
    if (!isAdd && !p.getToken().is(Token::minus))
      return lhs;
    p.consume();
    AffineExpr rhs = parseTerm();
    if (!rhs)
      return AffineExpr();
    lhs = isAdd ? lhs + rhs : lhs - rhs;
  }
}

AffineExpr AffineParser::parseTerm() {
  AffineExpr lhs = parseFactor();
  if (!lhs)
    return AffineExpr();
  while (true) {
    // `tok` refers to the parser's current token, which consume() overwrites, so the operator and
    // its position are taken first.
    const Token &tok = p.getToken();
    const char *opPos = tok.begin;
    enum { Mul, FloorDiv, CeilDiv, Mod, None } op = None;
    if (tok.is(Token::star))
      op = Mul;
    else if (tok.isKeyword("floordiv"))
      op = FloorDiv;
    else if (tok.isKeyword("ceildiv"))
      op = CeilDiv;
    else if (tok.isKeyword("mod"))
      op = Mod;
    if (op == None)
      return lhs;
    p.consume();
    AffineExpr rhs = parseFactor();
    if (!rhs)
      return AffineExpr();
    if (op == Mul) {
      // The test sees the product built so far, not just the previous factor. `2 * s0 * d0`
      // passes, while `d0 * 2 * d1` fails at the second star because `d0 * 2` already depends on a
      // dim.
      if (!lhs.isSymbolicOrConstant() && !rhs.isSymbolicOrConstant()) {
        p.emitErrorAt(opPos, "non-affine expression: at least one of the "
                             "multiply operands has to be either a constant "
                             "or symbolic");
        return AffineExpr();
      }
      lhs = lhs * rhs;
      continue;
    }
    // Only the right side is restricted: `d0 floordiv s0` is accepted and `s0 floordiv d0` is not.
    if (!rhs.isSymbolicOrConstant()) {
      p.emitErrorAt(opPos, "non-affine expression: the right operand of " +
                               Twine(op == FloorDiv  ? "floordiv"
                                     : op == CeilDiv ? "ceildiv"
                                                     : "mod") +
                               " has to be either a constant or symbolic");
      return AffineExpr();
    }
    lhs = op == FloorDiv  ? lhs.floorDiv(rhs)
          : op == CeilDiv ? lhs.ceilDiv(rhs)
                          : lhs % rhs;
  }
}

// Parses one operand, including its unary minus, which therefore binds tighter than the operators
// of parseTerm: `-d0 * 2` is `(-d0) * 2`.
AffineExpr AffineParser::parseFactor() {
  NestingGuard guard(p);
  if (!guard.ok())
    return AffineExpr();
  const Token &tok = p.getToken();
  switch (tok.kind) {
  case Token::minus: {
    const char *minusPos = tok.begin;
    p.consume();
    // A negative literal is one constant, so that the most negative value
    // is representable.
    if (p.getToken().is(Token::integer)) {
      int64_t value = 0;
      // Rewinds to the sign so that parseInt64 reads sign and digits together; 9223372036854775808
      // fits an int64_t only with its minus.
      p.resetTo(minusPos);
      if (p.parseInt64(value))
        return AffineExpr();
      return getAffineConstantExpr(value, ctx);
    }
    // Recursing here lets signs stack, as in `- -d0`, with the guard above counting every one of
    // them.
    AffineExpr operand = parseFactor();
    if (!operand)
      return AffineExpr();
    return -operand;
  }
  case Token::l_paren: {
    p.consume();
    AffineExpr inner = parseExpr();
    if (!inner || p.parseToken(Token::r_paren, ")"))
      return AffineExpr();
    return inner;
  }
  case Token::integer: {
    int64_t value = 0;
    if (p.parseInt64(value))
      return AffineExpr();
    return getAffineConstantExpr(value, ctx);
  }
  case Token::bare_identifier: {
    StringRef name = tok.getSpelling();
    // Only names declared by this map are visible, and the stored expression already carries the
    // position of its dim or symbol.
    for (const auto &entry : names) {
      if (entry.first == name) {
        p.consume();
        return entry.second;
      }
    }
    p.emitError("use of undeclared identifier '" + name + "'");
    return AffineExpr();
  }
  default:
    p.emitError("expected affine expression");
    return AffineExpr();
  }
}

AffineMap ParserImpl::parseAffineMap() {
  // Counts the map itself as a level, on top of those already open in the enclosing attribute or
  // type.
  NestingGuard guard(*this);
  if (!guard.ok())
    return AffineMap();
  AffineParser parser(*this);
  return parser.parseMap();
}
