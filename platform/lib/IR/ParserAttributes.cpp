//===- ParserAttributes.cpp - Parsing of attributes and locations ---------===//
//
// Attributes of the text format: numbers with an optional `: type`, booleans,
// strings, arrays, dictionaries, dense elements and dense arrays, affine
// maps, type attributes, symbol references, unit, strided layouts and
// `#dialect.name<...>`; and the `loc(...)` forms of locations.
//
//===----------------------------------------------------------------------===//
#include "ParserImpl.h"

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Location.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <string>

using namespace norv;
using namespace norv::detail;

// Dispatches on the first token and returns null after an error. `type` reaches only numbers and
// dialect attributes; the values of arrays and dictionaries are parsed without it, so a bare `1`
// inside `[...]` gets the default type.
Attribute ParserImpl::parseAttribute(Type type) {
  NestingGuard guard(*this);
  if (!guard.ok())
    return Attribute();
  switch (tok.kind) {
  case Token::l_square: {
    SmallVector<Attribute, 4> elements;
    if (parseCommaSeparatedList(AsmParser::Delimiter::Square,
                                [&]() -> ParseResult {
                                  // The element is checked for null before it is stored, so a
                                  // failed element ends the list and no partial array is built.
                                  Attribute element = parseAttribute();
                                  if (!element)
                                    return failure();
                                  elements.push_back(element);
                                  return success();
                                }))
      return Attribute();
    return ArrayAttr::get(ctx, elements);
  }
  case Token::l_brace: {
    SmallVector<NamedAttribute, 4> entries;
    if (parseAttributeDict(entries))
      return Attribute();
    return DictionaryAttr::get(ctx, entries);
  }
  case Token::string: {
    // The spelling has to be decoded before consume() replaces the current token.
    std::string value = Lexer::decodeString(tok.getSpelling());
    consume();
    return StringAttr::get(ctx, value);
  }
  case Token::minus:
  case Token::integer:
  case Token::floatliteral:
    return parseNumberAttribute(type);
  case Token::at_identifier:
    return parseSymbolRefAttr();
  case Token::hash_identifier:
    return parseDialectAttribute(type);
  case Token::bare_identifier: {
    // `word` is still compared after consume() below, so it must refer to the source text and not
    // to storage inside the token.
    StringRef word = tok.getSpelling();
    if (word == "true" || word == "false") {
      consume();
      return BoolAttr::get(ctx, word == "true");
    }
    if (word == "unit") {
      consume();
      return UnitAttr::get(ctx);
    }
    // The dense, array, strided and loc parsers expect their keyword to be the current token and
    // consume it themselves, unlike `affine_map`, whose wrapper is handled here.
    if (word == "dense")
      return parseDenseElementsAttr();
    if (word == "array")
      return parseDenseArrayAttr();
    if (word == "strided")
      return parseStridedLayoutAttr();
    if (word == "loc") {
      Location loc;
      if (parseLocation(loc))
        return Attribute();
      return loc;
    }
    if (word == "affine_map") {
      consume();
      if (parseToken(Token::less, "<"))
        return Attribute();
      AffineMap map = parseAffineMap();
      if (!map || parseToken(Token::greater, ">"))
        return Attribute();
      return AffineMapAttr::get(map);
    }
    // A word that is no attribute keyword is not an error yet; it falls through to the type check
    // after the switch, which turns a type such as `i32` into a TypeAttr.
    break;
  }
  default:
    break;
  }
  if (isTypeStart()) {
    Type value = parseType();
    if (!value)
      return Attribute();
    return TypeAttr::get(value);
  }
  emitError("expected attribute value");
  return Attribute();
}

ParseResult
ParserImpl::parseAttributeDict(SmallVectorImpl<NamedAttribute> &attrs) {
  // Names are compared after decoding, so `a` and `"a"` count as duplicates. The list belongs to
  // this dictionary alone; a nested one may reuse the same names.
  SmallVector<std::string, 4> seen;
  return parseCommaSeparatedList(
      AsmParser::Delimiter::Braces, [&]() -> ParseResult {
        const char *namePos = tok.begin;
        std::string name;
        if (tok.is(Token::bare_identifier))
          name = tok.getSpelling().str();
        else if (tok.is(Token::string))
          name = Lexer::decodeString(tok.getSpelling());
        else {
          emitError("expected attribute name");
          return failure();
        }
        // Checked while the name is still the current token, so that the error points at it.
        if (name.empty()) {
          emitError("attribute names must not be empty");
          return failure();
        }
        for (const std::string &other : seen) {
          if (other == name) {
            emitErrorAt(namePos, "duplicate attribute name '" + name + "'");
            return failure();
          }
        }
        consume();
        Attribute value;
        // A name without `=` is a flag: `{a, b = 1}` stores a unit attribute under `a`.
        if (consumeIf(Token::equal)) {
          value = parseAttribute();
          if (!value)
            return failure();
        } else {
          value = UnitAttr::get(ctx);
        }
        attrs.push_back(NamedAttribute(StringAttr::get(ctx, name), value));
        // Moving `name` must come last, since the entry above is built from it.
        seen.push_back(std::move(name));
        return success();
      });
}

//===----------------------------------------------------------------------===//
// Numbers
//===----------------------------------------------------------------------===//

ParseResult ParserImpl::parseNumberLiteral(NumberLiteral &lit) {
  lit.pos = tok.begin;
  // Booleans are tested before the sign is taken, so `-true` is rejected by the number check
  // below.
  if (tok.isKeyword("true") || tok.isKeyword("false")) {
    lit.token = tok;
    lit.negative = false;
    consume();
    return success();
  }
  lit.negative = consumeIf(Token::minus);
  if (!tok.is(Token::integer) && !tok.is(Token::floatliteral)) {
    emitError("expected a number literal");
    return failure();
  }
  lit.token = tok;
  consume();
  return success();
}

namespace {
bool isBoolLiteral(const ParserImpl::NumberLiteral &lit) {
  return lit.token.isKeyword("true") || lit.token.isKeyword("false");
}
} // namespace

ParseResult ParserImpl::literalToAPInt(const NumberLiteral &lit, unsigned width,
                                       bool isIndex, wexo::APInt &result) {
  // Words are accepted for one-bit integers only: `true` gives 1 and `false` gives 0. The digits 1
  // and 0 also work there, through convertInteger.
  if (isBoolLiteral(lit)) {
    if (width != 1) {
      emitErrorAt(lit.pos, "boolean literal needs an i1 type");
      return failure();
    }
    result = wexo::APInt(1, lit.token.isKeyword("true") ? 1 : 0);
    return success();
  }
  if (lit.token.is(Token::floatliteral)) {
    emitErrorAt(lit.pos,
                "floating point literal is not valid for an integer type");
    return failure();
  }
  // `isIndex` is passed as the signed-only flag. Index values must fit the signed 64-bit range,
  // while an i8 takes anything from -128 to 255, so 255 and -1 give the same bits.
  return convertInteger(lit.token.getSpelling(), lit.negative, width, isIndex,
                        lit.pos, result);
}

ParseResult ParserImpl::literalToAPFloat(const NumberLiteral &lit,
                                         const wexo::fltSemantics &sem,
                                         wexo::APFloat &result) {
  if (isBoolLiteral(lit)) {
    emitErrorAt(lit.pos, "boolean literal is not valid for a float");
    return failure();
  }
  StringRef digits = lit.token.getSpelling();
  // The size test comes first so that `digits[1]` exists; a one-digit integer such as `3` goes on
  // to the decimal path and becomes 3.0.
  if (lit.token.is(Token::integer) && digits.size() > 2 && digits[1] == 'x') {
    // A hexadecimal integer is the bit pattern of the float.
    if (lit.negative) {
      emitErrorAt(lit.pos, "a hexadecimal float bit pattern can't be negative");
      return failure();
    }
    wexo::APInt bits;
    unsigned width = wexo::APFloat::getSizeInBits(sem);
    // The pattern is read as unsigned at the full width of the format, which leaves the sign bit
    // available: for f32, 0x3F800000 is 1.0 and 0xBF800000 is -1.0. A pattern that is too wide is
    // reported by convertInteger.
    if (convertInteger(digits, false, width, false, lit.pos, bits))
      return failure();
    result = wexo::APFloat(sem, bits);
    return success();
  }
  wexo::APFloat value(sem);
  std::string text = digits.str();
  if (!value.convertFromString(text, wexo::APFloat::rmNearestTiesToEven)) {
    emitErrorAt(lit.pos, "invalid floating point literal");
    return failure();
  }
  // The sign is applied to the converted value instead of the text, which also keeps the sign of
  // `-0.0`.
  if (lit.negative)
    value.changeSign();
  result = value;
  return success();
}

Attribute ParserImpl::parseNumberAttribute(Type type) {
  NumberLiteral lit;
  if (parseNumberLiteral(lit))
    return Attribute();
  // A type written after the literal replaces the one passed in by the caller. With neither, the
  // token kind decides below: `1.0` becomes f64 and `1` becomes i64.
  if (consumeIf(Token::colon)) {
    type = parseType();
    if (!type)
      return Attribute();
  }
  if (!type)
    type = lit.token.is(Token::floatliteral) ? Type(Float64Type::get(ctx))
                                             : Type(IntegerType::get(ctx, 64));
  // The type and not the spelling selects the conversion, so `1 : f32` is a float attribute,
  // whereas `1.5 : i32` is rejected in literalToAPInt.
  if (auto floatType = dyn_cast<FloatType>(type)) {
    wexo::APFloat value(floatType.getFloatSemantics());
    if (literalToAPFloat(lit, floatType.getFloatSemantics(), value))
      return Attribute();
    return FloatAttr::get(type, value);
  }
  if (isa<IntegerType, IndexType>(type)) {
    bool isIndex = isa<IndexType>(type);
    // Index has no width of its own to ask for, so its values are held in 64 bits.
    unsigned width = isIndex ? 64 : cast<IntegerType>(type).getWidth();
    wexo::APInt value;
    if (literalToAPInt(lit, width, isIndex, value))
      return Attribute();
    return IntegerAttr::get(type, value);
  }
  emitErrorAt(lit.pos, "number literal needs an integer, index or "
                       "float type");
  return Attribute();
}

//===----------------------------------------------------------------------===//
// Dense elements and dense arrays
//===----------------------------------------------------------------------===//

namespace {
/// Parses one element of a `dense<[...]>` body, a nested list or a number,
/// appending its numbers to `values` and setting `shape` to its shape.
ParseResult
parseDenseElement(ParserImpl &p,
                  SmallVectorImpl<ParserImpl::NumberLiteral> &values,
                  SmallVectorImpl<int64_t> &shape) {
  NestingGuard guard(p);
  if (!guard.ok())
    return failure();
  shape.clear();
  // A plain number is a leaf and leaves the shape empty, so mixing levels as in `[1, [2]]` fails
  // the comparison of [] with [1].
  if (!p.getToken().is(Token::l_square)) {
    values.emplace_back();
    return p.parseNumberLiteral(values.back());
  }
  p.consume();
  if (p.consumeIf(Token::r_square)) {
    // An empty list still has a dimension of size 0; `[[], []]` therefore has shape [2, 0] and
    // adds no values.
    shape.push_back(0);
    return success();
  }
  SmallVector<int64_t, 4> first, sub;
  int64_t count = 0;
  do {
    const char *pos = p.getToken().begin;
    if (parseDenseElement(p, values, sub))
      return failure();
    // The first element sets the shape its siblings must match. `[[1], [2, 3]]` is reported at the
    // second element, where [2] differs from [1].
    if (count == 0) {
      for (int64_t size : sub)
        first.push_back(size);
    } else if (ArrayRef<int64_t>(sub) != ArrayRef<int64_t>(first)) {
      p.emitErrorAt(pos, "dense literal elements must all have the same "
                         "shape");
      return failure();
    }
    ++count;
  } while (p.consumeIf(Token::comma));
  if (p.parseToken(Token::r_square, "]"))
    return failure();
  // The outer size goes in front of the element shape, so dimensions end up ordered from outermost
  // to innermost.
  shape.push_back(count);
  for (int64_t size : first)
    shape.push_back(size);
  return success();
}

std::string shapeString(ArrayRef<int64_t> shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i)
      s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}
} // namespace

// Expects `dense` as the current token. The body comes before its type, so the literals are
// collected unconverted, then checked against the type's shape and converted to its element type.
Attribute ParserImpl::parseDenseElementsAttr() {
  consume();
  if (parseToken(Token::less, "<"))
    return Attribute();
  SmallVector<NumberLiteral, 16> literals;
  SmallVector<int64_t, 4> literalShape;
  // The first body token separates three forms: `dense<>` is empty, `dense<5>` is a splat, and
  // anything opening with `[` is a full list.
  bool empty = tok.is(Token::greater);
  bool isSplat = !empty && !tok.is(Token::l_square);
  const char *bodyPos = tok.begin;
  if (!empty && parseDenseElement(*this, literals, literalShape))
    return Attribute();
  if (parseToken(Token::greater, ">") || parseToken(Token::colon, ":"))
    return Attribute();
  const char *typePos = tok.begin;
  Type type = parseType();
  if (!type)
    return Attribute();
  auto shapedType = dyn_cast<ShapedType>(type);
  // The static shape is required before getNumElements and the shape comparison below, both of
  // which need known sizes.
  if (!shapedType || !isa<RankedTensorType, VectorType>(type) ||
      !shapedType.hasStaticShape()) {
    emitErrorAt(typePos, "dense elements need a statically shaped tensor or "
                         "vector type");
    return Attribute();
  }
  Type elementType = shapedType.getElementType();
  if (!isa<IntegerType, IndexType, FloatType>(elementType)) {
    emitErrorAt(typePos, "dense elements need an integer, index or float "
                         "element type");
    return Attribute();
  }
  int64_t numElements = shapedType.getNumElements();
  if (empty) {
    if (numElements != 0) {
      emitErrorAt(bodyPos, "an empty dense literal needs a type with no "
                           "elements");
      return Attribute();
    }
  } else if (!isSplat) {
    ArrayRef<int64_t> expected = shapedType.getShape();
    if (ArrayRef<int64_t>(literalShape) != expected) {
      emitErrorAt(bodyPos, "dense literal of shape " +
                               shapeString(literalShape) +
                               " does not match the type's shape " +
                               shapeString(expected));
      return Attribute();
    }
  }

  // Range and kind errors surface in these conversions and point at the offending literal, since
  // each one kept its own start.
  if (auto floatType = dyn_cast<FloatType>(elementType)) {
    SmallVector<wexo::APFloat, 16> values;
    for (const NumberLiteral &value : literals) {
      wexo::APFloat f(floatType.getFloatSemantics());
      if (literalToAPFloat(value, floatType.getFloatSemantics(), f))
        return Attribute();
      values.push_back(f);
    }
    return DenseElementsAttr::get(shapedType, values);
  }
  bool isIndex = isa<IndexType>(elementType);
  unsigned width = isIndex ? 64 : cast<IntegerType>(elementType).getWidth();
  SmallVector<wexo::APInt, 16> values;
  for (const NumberLiteral &value : literals) {
    wexo::APInt v;
    if (literalToAPInt(value, width, isIndex, v))
      return Attribute();
    values.push_back(v);
  }
  return DenseElementsAttr::get(shapedType, values);
}

// Unlike dense elements, the type comes first here: `array<i32: 1, 2>`. It is validated before any
// number is read.
Attribute ParserImpl::parseDenseArrayAttr() {
  consume();
  if (parseToken(Token::less, "<"))
    return Attribute();
  const char *typePos = tok.begin;
  Type elementType = parseType();
  if (!elementType)
    return Attribute();
  unsigned width = 0;
  bool isFloat = false;
  if (auto intType = dyn_cast<IntegerType>(elementType)) {
    width = intType.getWidth();
    // Width 0 marks an unsupported integer type, so one test below rejects it together with every
    // other type that is not f32 or f64.
    if (width != 1 && width != 8 && width != 16 && width != 32 && width != 64)
      width = 0;
  } else if (elementType.isF32() || elementType.isF64()) {
    isFloat = true;
  }
  if (!width && !isFloat) {
    emitErrorAt(typePos, "dense arrays hold i1, i8, i16, i32, i64, f32 or "
                         "f64 elements");
    return Attribute();
  }
  SmallVector<NumberLiteral, 8> literals;
  // An empty array is written without the colon, as `array<i32>`; once the colon is there, at
  // least one literal must follow.
  if (consumeIf(Token::colon)) {
    do {
      literals.emplace_back();
      if (parseNumberLiteral(literals.back()))
        return Attribute();
    } while (consumeIf(Token::comma));
  }
  if (parseToken(Token::greater, ">"))
    return Attribute();

  if (isFloat) {
    const wexo::fltSemantics &sem =
        cast<FloatType>(elementType).getFloatSemantics();
    SmallVector<double, 8> values;
    for (const NumberLiteral &lit : literals) {
      wexo::APFloat f(sem);
      if (literalToAPFloat(lit, sem, f))
        return Attribute();
      // The value was already rounded to the element's format, so going through double loses
      // nothing, and the later cast of an f32 value back to float is exact.
      values.push_back(f.convertToDouble());
    }
    if (elementType.isF32()) {
      SmallVector<float, 8> floats;
      for (double d : values)
        floats.push_back(static_cast<float>(d));
      return DenseF32ArrayAttr::get(ctx, floats);
    }
    return DenseF64ArrayAttr::get(ctx, values);
  }
  SmallVector<int64_t, 8> values;
  for (const NumberLiteral &lit : literals) {
    wexo::APInt v;
    if (literalToAPInt(lit, width, /*isIndex=*/false, v))
      return Attribute();
    // Sign extension brings values from the unsigned range into the signed element type: 200 as i8
    // has the bits 0xC8 and becomes -56, so the narrowing below keeps it intact. One-bit values
    // are zero-extended so that true is 1 and not -1.
    values.push_back(width == 1 ? static_cast<int64_t>(v.getZExtValue())
                                : v.getSExtValue());
  }
  switch (width) {
  case 1: {
    SmallVector<bool, 8> bools;
    for (int64_t v : values)
      bools.push_back(v != 0);
    return DenseBoolArrayAttr::get(ctx, bools);
  }
  case 8: {
    SmallVector<int8_t, 8> narrow(values.begin(), values.end());
    return DenseI8ArrayAttr::get(ctx, narrow);
  }
  case 16: {
    SmallVector<int16_t, 8> narrow(values.begin(), values.end());
    return DenseI16ArrayAttr::get(ctx, narrow);
  }
  case 32: {
    SmallVector<int32_t, 8> narrow(values.begin(), values.end());
    return DenseI32ArrayAttr::get(ctx, narrow);
  }
  default:
    return DenseI64ArrayAttr::get(ctx, values);
  }
}

//===----------------------------------------------------------------------===//
// Strided layouts, symbol references
//===----------------------------------------------------------------------===//

Attribute ParserImpl::parseStridedLayoutAttr() {
  consume();
  if (parseToken(Token::less, "<") || parseToken(Token::l_square, "["))
    return Attribute();
  // Sizes and offsets are integers or '?' (dynamic).
  auto parseStride = [&](int64_t &value) -> ParseResult {
    if (consumeIf(Token::question)) {
      value = ShapedType::kDynamic;
      return success();
    }
    return parseInt64(value);
  };
  SmallVector<int64_t, 4> strides;
  if (!consumeIf(Token::r_square)) {
    do {
      int64_t stride = 0;
      if (parseStride(stride))
        return Attribute();
      strides.push_back(stride);
    } while (consumeIf(Token::comma));
    if (parseToken(Token::r_square, "]"))
      return Attribute();
  }
  // Leaving out the offset clause means an offset of 0, not a dynamic one.
  int64_t offset = 0;
  if (consumeIf(Token::comma)) {
    if (parseKeyword("offset") || parseToken(Token::colon, ":") ||
        parseStride(offset))
      return Attribute();
  }
  if (parseToken(Token::greater, ">"))
    return Attribute();
  return StridedLayoutAttr::get(ctx, offset, strides);
}

namespace {
/// The name of an `@name` or `@"name"` token.
std::string symbolName(const Token &tok) {
  StringRef spelling = tok.getSpelling().drop_front();
  if (!spelling.empty() && spelling[0] == '"')
    return Lexer::decodeString(spelling);
  return spelling.str();
}
} // namespace

// Builds the root name plus a path: `@a::@b::@c` has root `a` and nested references `b` and `c`.
Attribute ParserImpl::parseSymbolRefAttr() {
  std::string root = symbolName(tok);
  consume();
  SmallVector<FlatSymbolRefAttr, 2> nested;
  while (consumeIf(Token::coloncolon)) {
    if (!tok.is(Token::at_identifier)) {
      emitError("expected '@symbol' after '::'");
      return Attribute();
    }
    nested.push_back(FlatSymbolRefAttr::get(ctx, symbolName(tok)));
    consume();
  }
  return SymbolRefAttr::get(ctx, root, nested);
}

//===----------------------------------------------------------------------===//
// Locations
//===----------------------------------------------------------------------===//

ParseResult ParserImpl::parseLocation(Location &loc) {
  if (parseKeyword("loc") || parseToken(Token::l_paren, "("))
    return failure();
  Location body = parseLocationBody();
  if (!body)
    return failure();
  if (parseToken(Token::r_paren, ")"))
    return failure();
  loc = body;
  return success();
}

// Parses what stands inside `loc(...)`. Nested locations call it directly and so are written
// without their own `loc`, as in `fused["a", unknown]`.
Location ParserImpl::parseLocationBody() {
  NestingGuard guard(*this);
  if (!guard.ok())
    return Location();
  if (tok.isKeyword("unknown")) {
    consume();
    return UnknownLoc::get(ctx);
  }
  if (tok.isKeyword("fused")) {
    consume();
    // Stays null when no `<...>` follows `fused`, and is passed to FusedLoc::get that way.
    Attribute metadata;
    if (consumeIf(Token::less)) {
      metadata = parseAttribute();
      if (!metadata || parseToken(Token::greater, ">"))
        return Location();
    }
    SmallVector<Location, 4> locs;
    if (parseToken(Token::l_square, "["))
      return Location();
    // At least one location is required: `fused[]` fails because parseLocationBody finds none.
    do {
      Location inner = parseLocationBody();
      if (!inner)
        return Location();
      locs.push_back(inner);
    } while (consumeIf(Token::comma));
    if (parseToken(Token::r_square, "]"))
      return Location();
    return FusedLoc::get(ctx, locs, metadata);
  }
  if (!tok.is(Token::string)) {
    emitError("expected location");
    return Location();
  }
  std::string name = Lexer::decodeString(tok.getSpelling());
  consume();
  // What follows the string decides its meaning: with a colon it is a file name, as in `"f":3:7`;
  // otherwise it names a location, optionally wrapping a child, as in `"f"("g":1:2)`.
  if (consumeIf(Token::colon)) {
    int64_t line = 0, col = 0;
    const char *linePos = tok.begin;
    if (parseInt64(line) || parseToken(Token::colon, ":"))
      return Location();
    const char *colPos = tok.begin;
    if (parseInt64(col))
      return Location();
    // Both numbers are read as int64_t so that the range can be tested before narrowing.
    // 4294967295 is the largest accepted value; 4294967296 would wrap to 0 in the cast, and
    // negatives reach this point because parseInt64 takes a sign.
    if (line < 0 || line > UINT32_MAX) {
      emitErrorAt(linePos, "line number out of range");
      return Location();
    }
    if (col < 0 || col > UINT32_MAX) {
      emitErrorAt(colPos, "column number out of range");
      return Location();
    }
    return FileLineColLoc::get(ctx, name, static_cast<unsigned>(line),
                               static_cast<unsigned>(col));
  }
  // A name without parentheses gets an unknown location as its child, so the child handed to
  // NameLoc::get is never null.
  Location child = UnknownLoc::get(ctx);
  if (consumeIf(Token::l_paren)) {
    child = parseLocationBody();
    if (!child || parseToken(Token::r_paren, ")"))
      return Location();
  }
  return NameLoc::get(StringAttr::get(ctx, name), child);
}
