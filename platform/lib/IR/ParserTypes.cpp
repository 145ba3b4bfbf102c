//===- ParserTypes.cpp - Parsing of builtin and dialect types -------------===//
//
// Types of the text format: integer, index, float, complex, none, function,
// tuple, tensor, memref and vector types, and `!dialect.name<...>` through
// the dialect's hooks. Shape lists such as `4x?x8xf32` are scanned character
// by character because the lexer would read `x8xf32` as one identifier.
//
//===----------------------------------------------------------------------===//
#include "ParserImpl.h"

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::detail;

namespace {
/// The widest integer type the parser accepts.
constexpr unsigned kMaxIntegerWidth = 1u << 24;

// Compares with the ASCII digits directly, so it does not depend on the locale and a negative char
// value is simply false.
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

/// Element types a tensor or memref may hold.
bool isValidShapedElementType(Type type) {
  // Works by exclusion: whatever is not listed passes, including vectors, tuples and dialect
  // types, so a new type is accepted as an element unless it is added here. Callers test for a
  // null element type first.
  return !isa<FunctionType, NoneType, RankedTensorType, UnrankedTensorType,
              UnrankedMemRefType, MemRefType>(type);
}
} // namespace

// Decides from the current token alone and consumes nothing. The words must stay in step with
// those parseType accepts. A left parenthesis counts as a function type, so a caller that gives it
// another meaning must test for that first.
bool ParserImpl::isTypeStart() const {
  switch (tok.kind) {
  case Token::exclaim_identifier:
  case Token::l_paren:
    return true;
  case Token::bare_identifier: {
    StringRef s = tok.getSpelling();
    if (s == "index" || s == "f16" || s == "bf16" || s == "f32" || s == "f64" ||
        s == "none" || s == "complex" || s == "tuple" || s == "tensor" ||
        s == "memref" || s == "vector")
      return true;
    // Any `i` followed by digits counts, whatever the width. `i0` is therefore taken as a type
    // here, and parseType then reports the bad width.
    if (s.size() > 1 && s[0] == 'i') {
      for (char c : s.drop_front())
        if (!isDigitChar(c))
          return false;
      return true;
    }
    return false;
  }
  default:
    return false;
  }
}

// Needs at least one type, so callers that allow an empty list look for the closing bracket before
// calling. On failure the types read so far stay in `types`.
ParseResult ParserImpl::parseTypeList(SmallVectorImpl<Type> &types) {
  do {
    Type type = parseType();
    if (!type)
      return failure();
    types.push_back(type);
  } while (consumeIf(Token::comma));
  return success();
}

// Reads one type from the current token and leaves the token after it; a null Type means failure.
// Builtin types are chosen by the spelling of a bare identifier, while `!` and `(` lead to their
// own parsers.
Type ParserImpl::parseType() {
  // Element, tuple and function types come back through this method recursively, so the guard is
  // taken here, once per nesting level.
  NestingGuard guard(*this);
  if (!guard.ok())
    return Type();
  switch (tok.kind) {
  case Token::exclaim_identifier:
    return parseDialectType();
  case Token::l_paren:
    return parseFunctionType();
  case Token::bare_identifier:
    break;
  default:
    emitError("expected type");
    return Type();
  }

  // Both are taken before any consume() because errors raised later still need them. The spelling
  // is a view into the source text, so it stays usable after the token has moved on.
  StringRef word = tok.getSpelling();
  const char *start = tok.begin;
  if (word == "index") {
    consume();
    return IndexType::get(ctx);
  }
  if (word == "f16") {
    consume();
    return Float16Type::get(ctx);
  }
  if (word == "bf16") {
    consume();
    return BFloat16Type::get(ctx);
  }
  if (word == "f32") {
    consume();
    return Float32Type::get(ctx);
  }
  if (word == "f64") {
    consume();
    return Float64Type::get(ctx);
  }
  if (word == "none") {
    consume();
    return NoneType::get(ctx);
  }
  if (word == "complex") {
    consume();
    if (parseToken(Token::less, "<"))
      return Type();
    // Saved before the element is parsed, so that a rejected element is reported where it is
    // written and not at the token after it.
    const char *elementPos = tok.begin;
    Type element = parseType();
    if (!element)
      return Type();
    if (!isa<FloatType, IntegerType>(element)) {
      emitErrorAt(elementPos, "invalid element type for complex");
      return Type();
    }
    if (parseToken(Token::greater, ">"))
      return Type();
    return ComplexType::get(element);
  }
  if (word == "tuple") {
    consume();
    SmallVector<Type, 4> types;
    if (parseToken(Token::less, "<"))
      return Type();
    // parseTypeList cannot read an empty list, so `tuple<>` is recognised here.
    if (!consumeIf(Token::greater)) {
      if (parseTypeList(types) || parseToken(Token::greater, ">"))
        return Type();
    }
    return TupleType::get(ctx, types);
  }
  if (word == "tensor" || word == "vector")
    return parseShapedType(word);
  if (word == "memref")
    return parseMemRefType();

  // Integer types: i followed by the width.
  if (word.size() > 1 && word[0] == 'i') {
    // The limit is tested after each digit, so the value is at most 2^24 before the next
    // multiplication and cannot overflow. For `i99999999` the first seven digits give 9999999,
    // still below 16777216; the eighth gives 99999999 and ends the loop.
    uint64_t width = 0;
    bool allDigits = true;
    for (char c : word.drop_front()) {
      if (!isDigitChar(c)) {
        allDigits = false;
        break;
      }
      width = width * 10 + static_cast<uint64_t>(c - '0');
      if (width > kMaxIntegerWidth)
        break;
    }
    // Leaving the loop on an oversized width keeps `allDigits` true, so the width is reported even
    // if other characters follow. A word such as `i32x` clears it and falls through to the unknown
    // type error.
    if (allDigits) {
      if (width == 0 || width > kMaxIntegerWidth) {
        emitErrorAt(start, "invalid integer width in '" + word + "'");
        return Type();
      }
      consume();
      return IntegerType::get(ctx, static_cast<unsigned>(width));
    }
  }
  emitError("unknown type '" + word + "'");
  return Type();
}

Type ParserImpl::parseFunctionType() {
  SmallVector<Type, 4> inputs, results;
  if (parseToken(Token::l_paren, "("))
    return Type();
  if (!consumeIf(Token::r_paren)) {
    if (parseTypeList(inputs) || parseToken(Token::r_paren, ")"))
      return Type();
  }
  if (parseToken(Token::arrow, "->"))
    return Type();
  // A parenthesis after the arrow opens a result list, so `() -> i32` and `() -> (i32)` give the
  // same type. A result that is itself a function type must be wrapped: `() -> (() -> i32)`.
  if (consumeIf(Token::l_paren)) {
    if (!consumeIf(Token::r_paren)) {
      if (parseTypeList(results) || parseToken(Token::r_paren, ")"))
        return Type();
    }
  } else {
    Type result = parseType();
    if (!result)
      return Type();
    results.push_back(result);
  }
  return FunctionType::get(ctx, inputs, results);
}

ParseResult ParserImpl::parseDimensionList(SmallVectorImpl<int64_t> &dims,
                                           bool allowDynamic,
                                           SmallVectorImpl<bool> *scalable,
                                           bool *unranked) {
  // Scans the raw text from the start of the current token, ignoring how the lexer split it, and
  // moves the parser only on success through resetTo. For `4x?x8xf32` it collects 4, kDynamic and
  // 8, stops at `f`, and the lexer then reads `f32` as a whole word. An empty list is valid and
  // means rank 0.
  const char *p = tok.begin;
  const char *end = lexer.getBufferEnd();
  if (unranked)
    *unranked = false;
  // Reads a decimal size at p; false (with the error reported) on overflow.
  auto readSize = [&](int64_t &size) -> bool {
    const char *start = p;
    uint64_t value = 0;
    while (p != end && isDigitChar(*p)) {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
      if (value > static_cast<uint64_t>(INT64_MAX)) {
        emitErrorAt(start, "dimension size too large");
        return false;
      }
      ++p;
    }
    size = static_cast<int64_t>(value);
    return true;
  };
  auto expectX = [&]() -> bool {
    if (p != end && *p == 'x') {
      ++p;
      return true;
    }
    emitErrorAt(p, "expected 'x' in dimension list");
    return false;
  };

  // The flag is what separates `*xf32` from a rank 0 shape, since both leave `dims` empty. No
  // sizes may follow `*x`, because the scan returns at once and the element type is expected next.
  if (unranked && p != end && *p == '*') {
    ++p;
    if (!expectX())
      return failure();
    *unranked = true;
    resetTo(p);
    return success();
  }
  while (p != end) {
    if (*p == '?') {
      if (!allowDynamic) {
        emitErrorAt(p, "dynamic sizes are not allowed here");
        return failure();
      }
      ++p;
      // `scalable`, when given, gets one flag for each entry of `dims`, so the two lists stay the
      // same length.
      dims.push_back(ShapedType::kDynamic);
      if (scalable)
        scalable->push_back(false);
    } else if (isDigitChar(*p)) {
      int64_t size = 0;
      if (!readSize(size))
        return failure();
      dims.push_back(size);
      if (scalable)
        scalable->push_back(false);
    } else if (*p == '[' && scalable) {
      // Brackets are read only for callers that pass `scalable`. `[4]x8xf32` gives the sizes 4 and
      // 8 with the flags true and false.
      ++p;
      // readSize accepts zero digits and would return 0, so a digit must be seen before it is
      // called.
      if (p == end || !isDigitChar(*p)) {
        emitErrorAt(p, "expected a scalable dimension size");
        return failure();
      }
      int64_t size = 0;
      if (!readSize(size))
        return failure();
      if (p == end || *p != ']') {
        emitErrorAt(p, "expected ']' after a scalable dimension");
        return failure();
      }
      ++p;
      dims.push_back(size);
      scalable->push_back(true);
    } else {
      // Any other character is taken as the start of the element type and left for the caller to
      // parse.
      break;
    }
    if (!expectX())
      return failure();
  }
  // Sizes that fit one by one can still have too large a product: 4294967296x4294967296 is 2^64
  // elements. The token has not moved yet, so the error points at the start of the list.
  if (!ShapedType::tryGetNumElements(dims)) {
    emitErrorAt(tok.begin, "shaped type has more elements than fit in 64 bits");
    return failure();
  }
  resetTo(p);
  return success();
}

// Expects the current token to be the keyword. Vectors may have scalable sizes but no `?` or `*`;
// tensors are the reverse, and may also carry an encoding.
Type ParserImpl::parseShapedType(StringRef keyword) {
  bool isVector = keyword == "vector";
  consume();
  if (!tok.is(Token::less)) {
    emitError("expected '<' in " + keyword + " type");
    return Type();
  }
  consume();
  SmallVector<int64_t, 4> shape;
  SmallVector<bool, 4> scalable;
  bool unranked = false;
  if (parseDimensionList(shape, /*allowDynamic=*/!isVector,
                         isVector ? &scalable : nullptr,
                         isVector ? nullptr : &unranked))
    return Type();
  const char *elementPos = tok.begin;
  Type element = parseType();
  if (!element)
    return Type();

  if (isVector) {
    if (!VectorType::isValidElementType(element)) {
      emitErrorAt(elementPos, "invalid vector element type");
      return Type();
    }
    if (parseToken(Token::greater, ">"))
      return Type();
    // Testing for zero is enough: the scan reads no minus sign, and `?` was refused for vectors,
    // so no negative size or dynamic marker can be in the list.
    for (int64_t size : shape) {
      if (size == 0) {
        emitErrorAt(elementPos, "vector sizes must be positive");
        return Type();
      }
    }
    return VectorType::get(shape, element, scalable);
  }

  if (!isValidShapedElementType(element)) {
    emitErrorAt(elementPos, "invalid tensor element type");
    return Type();
  }
  // Stays null when no encoding is written, and is passed on as null to RankedTensorType::get.
  Attribute encoding;
  if (consumeIf(Token::comma)) {
    if (unranked) {
      emitErrorAt(tok.begin, "an unranked tensor has no encoding");
      return Type();
    }
    encoding = parseAttribute();
    if (!encoding)
      return Type();
  }
  if (parseToken(Token::greater, ">"))
    return Type();
  if (unranked)
    return UnrankedTensorType::get(element);
  return RankedTensorType::get(shape, element, encoding);
}

Type ParserImpl::parseMemRefType() {
  consume();
  if (!tok.is(Token::less)) {
    emitError("expected '<' in memref type");
    return Type();
  }
  consume();
  SmallVector<int64_t, 4> shape;
  bool unranked = false;
  if (parseDimensionList(shape, /*allowDynamic=*/true, nullptr, &unranked))
    return Type();
  const char *elementPos = tok.begin;
  Type element = parseType();
  if (!element)
    return Type();
  if (!isValidShapedElementType(element)) {
    emitErrorAt(elementPos, "invalid memref element type");
    return Type();
  }

  // Both parts are optional, but a layout must come before the memory space. A second layout, a
  // layout after the memory space, a layout on an unranked memref and a second memory space all
  // end in the error below.
  Attribute layout, memorySpace;
  while (consumeIf(Token::comma)) {
    const char *attrPos = tok.begin;
    Attribute attr = parseAttribute();
    if (!attr)
      return Type();
    bool isLayout = isa<StridedLayoutAttr, AffineMapAttr>(attr);
    if (isLayout && !unranked && !layout && !memorySpace) {
      // The layout must describe exactly the memref's dims.
      size_t rank = 0;
      // `isLayout` admits just these two kinds, so the cast in the else branch holds. An affine
      // map is measured by its inputs, not its results: a map with two dims fits `4x8xf32`.
      if (auto strided = dyn_cast<StridedLayoutAttr>(attr))
        rank = strided.getStrides().size();
      else
        rank = cast<AffineMapAttr>(attr).getValue().getNumDims();
      if (rank != shape.size()) {
        emitErrorAt(attrPos, "memref layout mismatch with the memref rank");
        return Type();
      }
      layout = attr;
      continue;
    }
    if (memorySpace || isLayout) {
      emitErrorAt(attrPos, "unexpected attribute in memref type");
      return Type();
    }
    // An attribute of any kind other than the two layouts is accepted as the memory space.
    memorySpace = attr;
  }
  if (parseToken(Token::greater, ">"))
    return Type();
  if (unranked)
    return UnrankedMemRefType::get(element, memorySpace);
  return MemRefType::get(shape, element, layout, memorySpace);
}

//===----------------------------------------------------------------------===//
// Dialect types and attributes
//===----------------------------------------------------------------------===//

ParseResult ParserImpl::skipAngleBody(StringRef &body) {
  // Expects the current token to be `<`. Counting tokens instead of characters means a `>` inside
  // a string or an arrow does not close the body. For `<tensor<4xf32>, 2>` the level goes 1, 2, 1,
  // 0, and the body is `tensor<4xf32>, 2`.
  const char *open = tok.begin;
  consume();
  const char *bodyStart = tok.begin;
  unsigned level = 1;
  while (true) {
    switch (tok.kind) {
    case Token::eof:
      emitErrorAt(open, "unbalanced '<' in dialect type or attribute");
      return failure();
    case Token::error:
      emitError("");
      return failure();
    case Token::less:
      ++level;
      break;
    case Token::greater:
      if (--level == 0) {
        // The body is a view of the source text without the outer brackets, and is empty for `<>`.
        body = StringRef(bodyStart, static_cast<size_t>(tok.begin - bodyStart));
        consume();
        return success();
      }
      break;
    default:
      break;
    }
    consume();
  }
}

namespace {
/// Splits `ns.mnemonic` (the identifier without its sigil).
void splitDialectName(StringRef name, StringRef &ns, StringRef &rest) {
  // Splits at the first dot, so `a.b.c` gives `a` and `b.c`. A name without a dot and one that
  // ends in its only dot both leave `rest` empty, which the callers report.
  size_t dot = name.find('.');
  if (dot == StringRef::npos) {
    ns = name;
    rest = StringRef();
    return;
  }
  ns = name.substr(0, dot);
  rest = name.substr(dot + 1);
}

} // namespace

Type ParserImpl::parseDialectType() {
  const char *start = tok.begin;
  StringRef name = tok.getSpelling().drop_front();
  StringRef ns, rest;
  splitDialectName(name, ns, rest);
  // Loaded before the lookup so that whatever the dialect registers on loading can be found. A
  // null dialect is not yet an error, because a class found below with its own parameter parser
  // does not need it.
  Dialect *dialect = ctx->getOrLoadDialect(ns);
  StringRef mnemonic = rest;

  // Classes that describe their own parameters.
  if (const AbstractType *abstract = lookupAbstractType(ctx, ns, mnemonic)) {
    if (abstract->parseParameters) {
      consume();
      // Stays empty when no `<` follows the name, so the class itself decides whether its
      // parameters may be left out. By the time it sees the text, the parser is already past the
      // closing `>`.
      StringRef body;
      const char *bodyPos = tok.begin;
      if (tok.is(Token::less) && skipAngleBody(body))
        return Type();
      Type type = abstract->parseParameters(ctx, body);
      if (!type) {
        emitErrorAt(bodyPos, "invalid parameters of type '!" + name + "'");
        return Type();
      }
      return type;
    }
  }
  if (!dialect) {
    emitErrorAt(start, "unknown dialect '" + ns + "' in type '!" + name + "'");
    return Type();
  }
  // The reset below relies on this check, since it steps over a dot. For `!foo.bar` it lands at
  // offset 1 + 3 + 1 = 5, the `b`; for a bare `!foo` it would skip a character beyond the name.
  if (rest.empty()) {
    emitErrorAt(start,
                "expected '.' after the dialect name in '!" + name + "'");
    return Type();
  }
  // Hand the text after `!ns.` to the dialect's hook.
  resetTo(start + 1 + ns.size() + 1);
  // Compared after the hook returns: if the hook has already reported an error, the general
  // message is left out, and if it failed silently, one is still given.
  unsigned errorsBefore = errorCount;
  AsmParser asmParser(*this);
  Type type = dialect->parseType(asmParser);
  if (!type) {
    if (errorCount == errorsBefore)
      emitErrorAt(start, "unknown type '!" + name + "'");
    return Type();
  }
  return type;
}

// Takes the same two routes as parseDialectType. `type` reaches the dialect's hook only; a class
// that parses its own parameters gets just the context and the body text.
Attribute ParserImpl::parseDialectAttribute(Type type) {
  const char *start = tok.begin;
  StringRef name = tok.getSpelling().drop_front();
  StringRef ns, rest;
  splitDialectName(name, ns, rest);
  Dialect *dialect = ctx->getOrLoadDialect(ns);
  StringRef mnemonic = rest;

  if (const AbstractAttribute *abstract =
          lookupAbstractAttribute(ctx, ns, mnemonic)) {
    if (abstract->parseParameters) {
      consume();
      StringRef body;
      const char *bodyPos = tok.begin;
      if (tok.is(Token::less) && skipAngleBody(body))
        return Attribute();
      Attribute attr = abstract->parseParameters(ctx, body);
      if (!attr) {
        emitErrorAt(bodyPos, "invalid parameters of attribute '#" + name + "'");
        return Attribute();
      }
      return attr;
    }
  }
  if (!dialect) {
    emitErrorAt(start,
                "unknown dialect '" + ns + "' in attribute '#" + name + "'");
    return Attribute();
  }
  if (rest.empty()) {
    emitErrorAt(start,
                "expected '.' after the dialect name in '#" + name + "'");
    return Attribute();
  }
  resetTo(start + 1 + ns.size() + 1);
  unsigned errorsBefore = errorCount;
  AsmParser asmParser(*this);
  Attribute attr = dialect->parseAttribute(asmParser, type);
  if (!attr) {
    if (errorCount == errorsBefore)
      emitErrorAt(start, "unknown attribute '#" + name + "'");
    return Attribute();
  }
  return attr;
}
