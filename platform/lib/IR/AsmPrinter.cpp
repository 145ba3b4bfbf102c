//===- AsmPrinter.cpp - Printing of types, attributes and locations -------===//
//
// The text form of every builtin type, attribute and location, the dialect
// type and attribute hooks, and the `print` members of `Type`, `Attribute`
// and `Location`. Everything printed here reads back through the parser to
// the same uniqued object.
//
//===----------------------------------------------------------------------===//
#include "AsmPrinterImpl.h"

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/AsmPrinter.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/Location.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <cstdio>
#include <string>

using namespace norv;

//===----------------------------------------------------------------------===//
// Small pieces
//===----------------------------------------------------------------------===//

bool norv::detail::isBareIdentifier(StringRef name) {
  // Rejecting the empty name here also makes the read of name[0] below valid. An empty name
  // therefore prints as a quoted `""`.
  if (name.empty())
    return false;
  char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
        first == '_'))
    return false;
  // Digits, '.' and '$' are accepted only after the first character, so `a.b$1` is bare while `1a`
  // and `$x` end up quoted. The ranges are plain ASCII comparisons, so the result does not depend
  // on the locale, and a byte of 0x80 or above makes the name quoted.
  for (char c : name.drop_front()) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$';
    if (!ok)
      return false;
  }
  return true;
}

// Writes the text without the surrounding quotes, which printString adds. The named escapes `\n`
// and `\t` cannot be confused with the two-digit hex form, because neither 'n' nor 't' is a hex
// digit.
void AsmPrinter::printEscapedString(StringRef str) {
  static const char hexDigits[] = "0123456789ABCDEF";
  for (char c : str) {
    // Plain char may be signed, so a byte such as 0xE9 could be negative, and shifting it would
    // index before the start of hexDigits. As unsigned it splits into 14 and 9 and prints as
    // `\E9`.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      os << '\\' << c;
    } else if (c == '\n') {
      os << "\\n";
    } else if (c == '\t') {
      os << "\\t";
    } else if (u >= 0x20 && u < 0x7F) {
      // Printable ASCII, from space up to '~'. 0x7F is excluded and takes the hex branch along
      // with the remaining control characters and non-ASCII bytes, so UTF-8 text is escaped byte
      // by byte.
      os << c;
    } else {
      os << '\\' << hexDigits[u >> 4] << hexDigits[u & 15];
    }
  }
}

void AsmPrinter::printString(StringRef str) {
  os << '"';
  printEscapedString(str);
  os << '"';
}

// Shared by dictionary keys and symbol names, so both follow the same quoting rule.
void AsmPrinter::printKeywordOrString(StringRef keyword) {
  if (detail::isBareIdentifier(keyword))
    os << keyword;
  else
    printString(keyword);
}

// The sigil stays outside the quotes: `@main`, but `@"my func"`.
void AsmPrinter::printSymbolName(StringRef name) {
  os << '@';
  printKeywordOrString(name);
}

void AsmPrinter::printFloat(const wexo::APFloat &value) {
  if (value.isFinite()) {
    os << value.toString();
    return;
  }
  // NaN and infinity print as their bit pattern, one hex digit per 4 bits.
  unsigned width = wexo::APFloat::getSizeInBits(value.getSemantics());
  // The bits are taken as one 64-bit integer, so this path relies on formats of at most 64 bits.
  uint64_t bits = value.bitcastToAPInt().getZExtValue();
  char buffer[24];
  // The digit count is the width rounded up to whole hex digits, with leading zeros kept: f32
  // infinity has 32 bits and prints as the 8 digits `0x7F800000`, f16 infinity as `0x7C00`. A
  // 64-bit value needs 2 + 16 characters plus the terminator, which fits in the buffer.
  std::snprintf(buffer, sizeof(buffer), "0x%0*llX",
                static_cast<int>((width + 3) / 4),
                static_cast<unsigned long long>(bits));
  os << buffer;
}

void AsmPrinter::printAffineMap(AffineMap map) { map.print(os); }

void AsmPrinter::printAffineExpr(AffineExpr expr) { expr.print(os); }

// Writes `4x?x8` with separators only between dimensions, and nothing for an empty shape.
// printShapePrefix below differs by ending each dimension with 'x'.
void AsmPrinter::printDimensionList(ArrayRef<int64_t> shape) {
  for (size_t i = 0, e = shape.size(); i < e; ++i) {
    if (i)
      os << 'x';
    if (ShapedType::isDynamic(shape[i]))
      os << '?';
    else
      os << shape[i];
  }
}

// Returns the printer so that types, attributes and text can be chained in one expression.
AsmPrinter &AsmPrinter::operator<<(Type type) {
  printType(type);
  return *this;
}

AsmPrinter &AsmPrinter::operator<<(Attribute attr) {
  printAttribute(attr);
  return *this;
}

//===----------------------------------------------------------------------===//
// Types
//===----------------------------------------------------------------------===//

void norv::detail::printTypeList(AsmPrinter &printer, ArrayRef<Type> types) {
  for (size_t i = 0, e = types.size(); i < e; ++i) {
    if (i)
      printer.getStream() << ", ";
    printer.printType(types[i]);
  }
}

void norv::detail::printFunctionSignature(AsmPrinter &printer,
                                          ArrayRef<Type> inputs,
                                          ArrayRef<Type> results) {
  wexo::raw_ostream &os = printer.getStream();
  os << '(';
  printTypeList(printer, inputs);
  os << ") -> ";
  // A single result is written bare unless it is itself a function type.
  if (results.size() == 1 && !isa<FunctionType>(results[0])) {
    printer.printType(results[0]);
    return;
  }
  // Reached for no results, for several, and for a lone function type. The parentheses keep the
  // last case apart from a curried arrow: a function returning `() -> i32` prints as `() -> (() ->
  // i32)`. No results print as `()`.
  os << '(';
  printTypeList(printer, results);
  os << ')';
}

namespace {
/// Prints the shape prefix `4x?x` of a ranked shaped type.
void printShapePrefix(wexo::raw_ostream &os, ArrayRef<int64_t> shape,
                      ArrayRef<bool> scalable = {}) {
  for (size_t i = 0, e = shape.size(); i < e; ++i) {
    // `scalable` may be shorter than the shape or empty, as it is for tensors and memrefs;
    // dimensions past its end count as fixed.
    bool isScalable = i < scalable.size() && scalable[i];
    if (isScalable)
      os << '[';
    if (ShapedType::isDynamic(shape[i]))
      os << '?';
    else
      os << shape[i];
    if (isScalable)
      os << ']';
    // The 'x' follows every dimension, the last included, because the caller writes the element
    // type straight after it: {4, dynamic} with f32 gives `4x?xf32`. A rank-0 shape writes
    // nothing, leaving just `f32`.
    os << 'x';
  }
}

/// Prints a memory space: integers of the default i64 type bare.
void printMemorySpace(AsmPrinter &printer, Attribute memorySpace) {
  // A 64-bit integer space 3 prints as `3`, not `3 : i64`. Any other width keeps its type, as in
  // `3 : i32`, so that the two remain distinguishable.
  if (auto intAttr = dyn_cast<IntegerAttr>(memorySpace)) {
    if (intAttr.getType().isInteger(64)) {
      printer.getStream() << intAttr.getInt();
      return;
    }
  }
  printer.printAttribute(memorySpace);
}

/// Prints a dialect type or attribute through its class record or its
/// dialect's hook. `sigil` is '!' or '#'.
template <typename ValueT, typename AbstractT, typename HookT>
void printDialectValue(AsmPrinter &printer, char sigil, ValueT value,
                       const AbstractT &abstract, HookT callDialectHook) {
  wexo::raw_ostream &os = printer.getStream();
  os << sigil << abstract.getDialectNamespace() << '.';
  // The class's own parameter printer takes priority over the dialect hook. It writes only what
  // goes between the angle brackets; the mnemonic and the brackets come from here.
  if (abstract.printParameters) {
    os << abstract.getMnemonic() << '<';
    abstract.printParameters(value, os);
    os << '>';
    return;
  }
  // The hook is consulted only when the class has neither a parameter printer nor a parameter
  // parser. A class with a parser alone skips it and prints just its mnemonic.
  if (!abstract.parseParameters && value.getDialect()) {
    // The dialect prints the mnemonic and the body itself; fall back to the
    // mnemonic when its hook prints nothing.
    std::string body;
    // The hook writes into a buffer because its output has to be checked for emptiness before
    // anything is committed to the real stream. The temporary printer takes over the caller's
    // flags, so nested output follows the same options.
    wexo::raw_string_ostream bodyOs(body);
    AsmPrinter bodyPrinter(bodyOs, printer.getFlags());
    callDialectHook(bodyPrinter);
    // Moves any text still held by the stream into `body` before the emptiness test.
    bodyOs.flush();
    if (!body.empty()) {
      os << body;
      return;
    }
  }
  os << abstract.getMnemonic();
}
} // namespace

// Builtin types are matched first and dialect types last. Element, input and result types recurse
// through this function, so a nested dialect type is printed with its sigil like a top-level one.
void AsmPrinter::printType(Type type) {
  // A null type yields a visible placeholder instead of reaching the casts below, so partly built
  // IR can still be dumped.
  if (!type) {
    os << "<<NULL TYPE>>";
    return;
  }
  if (auto intType = dyn_cast<IntegerType>(type)) {
    os << 'i' << intType.getWidth();
    return;
  }
  if (isa<IndexType>(type)) {
    os << "index";
    return;
  }
  if (isa<Float16Type>(type)) {
    os << "f16";
    return;
  }
  if (isa<BFloat16Type>(type)) {
    os << "bf16";
    return;
  }
  if (isa<Float32Type>(type)) {
    os << "f32";
    return;
  }
  if (isa<Float64Type>(type)) {
    os << "f64";
    return;
  }
  if (isa<NoneType>(type)) {
    os << "none";
    return;
  }
  if (auto complex = dyn_cast<ComplexType>(type)) {
    os << "complex<";
    printType(complex.getElementType());
    os << '>';
    return;
  }
  if (auto fn = dyn_cast<FunctionType>(type)) {
    detail::printFunctionSignature(*this, fn.getInputs(), fn.getResults());
    return;
  }
  if (auto tuple = dyn_cast<TupleType>(type)) {
    os << "tuple<";
    detail::printTypeList(*this, tuple.getTypes());
    os << '>';
    return;
  }
  if (auto tensor = dyn_cast<RankedTensorType>(type)) {
    os << "tensor<";
    printShapePrefix(os, tensor.getShape());
    printType(tensor.getElementType());
    // The encoding is written only when present, after the element type: `tensor<4xf32, "enc">`
    // for a string encoding.
    if (Attribute encoding = tensor.getEncoding()) {
      os << ", ";
      printAttribute(encoding);
    }
    os << '>';
    return;
  }
  if (auto tensor = dyn_cast<UnrankedTensorType>(type)) {
    os << "tensor<*x";
    printType(tensor.getElementType());
    os << '>';
    return;
  }
  if (auto memref = dyn_cast<MemRefType>(type)) {
    os << "memref<";
    printShapePrefix(os, memref.getShape());
    printType(memref.getElementType());
    Attribute layout = memref.getLayout();
    // An identity map adds no information to the shape, so it is left out and the type prints as
    // though it had no layout. Layouts of other kinds, such as strided ones, are written out.
    bool identityMap = layout && isa<AffineMapAttr>(layout) &&
                       cast<AffineMapAttr>(layout).getValue().isIdentity();
    if (layout && !identityMap) {
      os << ", ";
      printAttribute(layout);
    }
    // Comes after the layout. With the layout omitted, the memory space directly follows the
    // element type, as in `memref<4xf32, 3>`.
    if (Attribute memorySpace = memref.getMemorySpace()) {
      os << ", ";
      printMemorySpace(*this, memorySpace);
    }
    os << '>';
    return;
  }
  if (auto memref = dyn_cast<UnrankedMemRefType>(type)) {
    os << "memref<*x";
    printType(memref.getElementType());
    if (Attribute memorySpace = memref.getMemorySpace()) {
      os << ", ";
      printMemorySpace(*this, memorySpace);
    }
    os << '>';
    return;
  }
  if (auto vector = dyn_cast<VectorType>(type)) {
    os << "vector<";
    printShapePrefix(os, vector.getShape(), vector.getScalableDims());
    printType(vector.getElementType());
    os << '>';
    return;
  }
  // An empty dialect namespace means there is no prefix to print, so such a type falls through to
  // the placeholder at the end.
  const detail::AbstractType &abstract = type.getAbstractType();
  if (!abstract.getDialectNamespace().empty()) {
    printDialectValue(*this, '!', type, abstract, [&](AsmPrinter &printer) {
      type.getDialect()->printType(type, printer);
    });
    return;
  }
  os << "<<UNKNOWN TYPE>>";
}

//===----------------------------------------------------------------------===//
// Attributes
//===----------------------------------------------------------------------===//

namespace {
/// Prints one element of a dense integer attribute.
void printIntElement(wexo::raw_ostream &os, const wexo::APInt &value,
                     bool isBool) {
  // As a signed number a set one-bit value would print as -1, so i1 elements use words instead.
  // Wider values print signed: an i8 with all bits set gives `-1`.
  if (isBool)
    os << (value.isZero() ? "false" : "true");
  else
    os << value.toString(10, /*isSigned=*/true);
}

/// Prints the elements of `attr` nested by `shape` starting at `index`.
template <typename PrintFn>
void printNested(wexo::raw_ostream &os, ArrayRef<int64_t> shape, int64_t &index,
                 PrintFn printElement) {
  // All dimensions have been consumed, so this is a single element. `index` is a reference shared
  // by the whole recursion, so elements are taken in storage order with the last dimension varying
  // fastest: shape {2, 3} prints elements 0 to 5 as `[[0, 1, 2], [3, 4, 5]]`.
  if (shape.empty()) {
    printElement(index++);
    return;
  }
  os << '[';
  for (int64_t i = 0; i < shape.front(); ++i) {
    if (i)
      os << ", ";
    printNested(os, shape.drop_front(), index, printElement);
  }
  os << ']';
}

void printDenseElements(AsmPrinter &printer, DenseElementsAttr attr) {
  wexo::raw_ostream &os = printer.getStream();
  ShapedType type = attr.getType();
  Type elementType = type.getElementType();
  os << "dense<";
  // With no elements the body stays empty, as in `dense<> : tensor<0xi32>`, and element 0 is not
  // read.
  if (attr.getNumElements() != 0) {
    if (isa<FloatType>(elementType)) {
      auto values = attr.getValues<wexo::APFloat>();
      auto printOne = [&](int64_t i) { printer.printFloat(values[i]); };
      // A splat writes its one value without brackets, and the type printed at the end supplies
      // the shape: `dense<1.5>` for a whole tensor, however large.
      if (attr.isSplat()) {
        printOne(0);
      } else {
        int64_t index = 0;
        printNested(os, type.getShape(), index, printOne);
      }
    } else {
      auto values = attr.getValues<wexo::APInt>();
      bool isBool = elementType.isInteger(1);
      auto printOne = [&](int64_t i) {
        printIntElement(os, values[i], isBool);
      };
      if (attr.isSplat()) {
        printOne(0);
      } else {
        int64_t index = 0;
        printNested(os, type.getShape(), index, printOne);
      }
    }
  }
  os << "> : ";
  printer.printType(type);
}

// The element type T selects the text form at compile time. Floating-point values go through
// printFloat, so they share the bit-pattern form for NaN and infinity, and integers are widened to
// int64_t because an int8_t would otherwise be streamed as a character.
template <typename T>
void printArrayElements(AsmPrinter &printer, ArrayRef<T> values) {
  wexo::raw_ostream &os = printer.getStream();
  for (size_t i = 0, e = values.size(); i < e; ++i) {
    if (i)
      os << ", ";
    if constexpr (std::is_same_v<T, bool>)
      os << (values[i] ? "true" : "false");
    else if constexpr (std::is_floating_point_v<T>)
      printer.printFloat(wexo::APFloat(values[i]));
    else
      os << static_cast<int64_t>(values[i]);
  }
}

void printDenseArray(AsmPrinter &printer, DenseArrayAttr attr) {
  wexo::raw_ostream &os = printer.getStream();
  os << "array<";
  printer.printType(attr.getElementType());
  // The colon belongs to the element list, so an empty i32 array prints as `array<i32>` and a
  // filled one as `array<i32: 1, 2>`. The element type is written in both cases, since the values
  // themselves carry none.
  if (!attr.empty()) {
    os << ": ";
    if (auto a = dyn_cast<DenseBoolArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
    else if (auto a = dyn_cast<DenseI8ArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
    else if (auto a = dyn_cast<DenseI16ArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
    else if (auto a = dyn_cast<DenseI32ArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
    else if (auto a = dyn_cast<DenseI64ArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
    else if (auto a = dyn_cast<DenseF32ArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
    else if (auto a = dyn_cast<DenseF64ArrayAttr>(attr))
      printArrayElements(printer, a.asArrayRef());
  }
  os << '>';
}

// Strides and offsets use the same dynamic marker value as shape dimensions, which must print as
// '?' rather than as a number.
void printStridedValue(wexo::raw_ostream &os, int64_t value) {
  if (ShapedType::isDynamic(value))
    os << '?';
  else
    os << value;
}
} // namespace

void norv::detail::printAttributeDictEntries(AsmPrinter &printer,
                                             ArrayRef<NamedAttribute> attrs) {
  wexo::raw_ostream &os = printer.getStream();
  for (size_t i = 0, e = attrs.size(); i < e; ++i) {
    // The separator goes out before the name, so the early `continue` for unit values does not
    // lose a comma: `a, b = 1 : i64`.
    if (i)
      os << ", ";
    printer.printKeywordOrString(attrs[i].getName().getValue());
    if (isa<UnitAttr>(attrs[i].getValue()))
      continue;
    os << " = ";
    printer.printAttribute(attrs[i].getValue());
  }
}

// Drops the ` : type` suffix of integers and floats, for callers where the type is already known
// from context. Other attributes keep their full form.
void AsmPrinter::printAttributeWithoutType(Attribute attr) {
  // The `_if_present` casts accept null, so a null attribute reaches printAttribute and gets its
  // placeholder.
  if (auto intAttr = dyn_cast_if_present<IntegerAttr>(attr)) {
    // i1 values fall through to printAttribute, which already writes `true` or `false` without a
    // type.
    if (!intAttr.getType().isInteger(1)) {
      os << intAttr.getValue().toString(10, /*isSigned=*/true);
      return;
    }
  }
  if (auto floatAttr = dyn_cast_if_present<FloatAttr>(attr)) {
    printFloat(floatAttr.getValue());
    return;
  }
  printAttribute(attr);
}

// Mirrors printType: null first, then the builtin kinds, then dialect attributes. Containers
// recurse here, so elements of arrays and dictionaries keep their own type suffixes.
void AsmPrinter::printAttribute(Attribute attr) {
  if (!attr) {
    os << "<<NULL ATTRIBUTE>>";
    return;
  }
  if (auto intAttr = dyn_cast<IntegerAttr>(attr)) {
    Type type = intAttr.getType();
    if (type.isInteger(1)) {
      os << (intAttr.getValue().isZero() ? "false" : "true");
      return;
    }
    // The value is read as signed whatever its type, so an i8 holding 255 prints as `-1 : i8`.
    os << intAttr.getValue().toString(10, /*isSigned=*/true) << " : ";
    printType(type);
    return;
  }
  if (auto floatAttr = dyn_cast<FloatAttr>(attr)) {
    printFloat(floatAttr.getValue());
    os << " : ";
    printType(floatAttr.getType());
    return;
  }
  if (auto str = dyn_cast<StringAttr>(attr)) {
    printString(str.getValue());
    return;
  }
  if (auto array = dyn_cast<ArrayAttr>(attr)) {
    os << '[';
    for (size_t i = 0, e = array.size(); i < e; ++i) {
      if (i)
        os << ", ";
      printAttribute(array[i]);
    }
    os << ']';
    return;
  }
  if (auto dict = dyn_cast<DictionaryAttr>(attr)) {
    os << '{';
    detail::printAttributeDictEntries(*this, dict.getValue());
    os << '}';
    return;
  }
  if (auto typeAttr = dyn_cast<TypeAttr>(attr)) {
    printType(typeAttr.getValue());
    return;
  }
  // The word is needed where a unit value stands alone, for example inside an array. Dictionary
  // entries leave it out and print only the name.
  if (isa<UnitAttr>(attr)) {
    os << "unit";
    return;
  }
  if (auto mapAttr = dyn_cast<AffineMapAttr>(attr)) {
    os << "affine_map<";
    mapAttr.getValue().print(os);
    os << '>';
    return;
  }
  // Each component is quoted on its own when needed, giving `@outer::@inner` or `@outer::@"my
  // func"`.
  if (auto symbol = dyn_cast<SymbolRefAttr>(attr)) {
    printSymbolName(symbol.getRootReference().getValue());
    for (FlatSymbolRefAttr nested : symbol.getNestedReferences()) {
      os << "::";
      printSymbolName(nested.getValue());
    }
    return;
  }
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    printDenseElements(*this, dense);
    return;
  }
  if (auto array = dyn_cast<DenseArrayAttr>(attr)) {
    printDenseArray(*this, array);
    return;
  }
  if (auto strided = dyn_cast<StridedLayoutAttr>(attr)) {
    os << "strided<[";
    ArrayRef<int64_t> strides = strided.getStrides();
    for (size_t i = 0, e = strides.size(); i < e; ++i) {
      if (i)
        os << ", ";
      printStridedValue(os, strides[i]);
    }
    os << ']';
    // A zero offset is the default and is omitted: strides {1, dynamic} print as `strided<[1,
    // ?]>`, and with offset 4 as `strided<[1, ?], offset: 4>`. A dynamic offset is printed as '?'.
    if (strided.getOffset() != 0) {
      os << ", offset: ";
      printStridedValue(os, strided.getOffset());
    }
    os << '>';
    return;
  }
  // Locations are attributes too. Going through printLocation wraps them in `loc(...)`, which
  // marks them as locations when they appear inside other attributes.
  if (auto loc = dyn_cast<LocationAttr>(attr)) {
    printLocation(Location(loc));
    return;
  }
  const detail::AbstractAttribute &abstract = attr.getAbstractAttribute();
  if (!abstract.getDialectNamespace().empty()) {
    printDialectValue(*this, '#', attr, abstract, [&](AsmPrinter &printer) {
      attr.getDialect()->printAttribute(attr, printer);
    });
    return;
  }
  os << "<<UNKNOWN ATTRIBUTE>>";
}

//===----------------------------------------------------------------------===//
// Locations
//===----------------------------------------------------------------------===//

namespace {
// Recurses for child and fused locations without the `loc(...)` wrapper, which printLocation
// writes once around the whole tree.
void printLocationBody(AsmPrinter &printer, Location loc) {
  wexo::raw_ostream &os = printer.getStream();
  if (auto file = dyn_cast<FileLineColLoc>(loc)) {
    printer.printString(file.getFilename().getValue());
    os << ':' << file.getLine() << ':' << file.getColumn();
    return;
  }
  if (auto name = dyn_cast<NameLoc>(loc)) {
    printer.printString(name.getName().getValue());
    Location child = name.getChildLoc();
    // An unknown child says nothing more than no child, so both print as the name alone. A known
    // one follows in parentheses: `"call"("a.c":3:7)`.
    if (child && !isa<UnknownLoc>(child)) {
      os << '(';
      printLocationBody(printer, child);
      os << ')';
    }
    return;
  }
  if (auto fused = dyn_cast<FusedLoc>(loc)) {
    os << "fused";
    // Metadata is optional and sits between the keyword and the list, as in
    // `fused<"inline">["a.c":1:2, "b.c":3:4]`.
    if (Attribute metadata = fused.getMetadata()) {
      os << '<';
      printer.printAttribute(metadata);
      os << '>';
    }
    os << '[';
    ArrayRef<Location> locs = fused.getLocations();
    for (size_t i = 0, e = locs.size(); i < e; ++i) {
      if (i)
        os << ", ";
      printLocationBody(printer, locs[i]);
    }
    os << ']';
    return;
  }
  // Unknown locations end up here, as does any kind not matched above.
  os << "unknown";
}
} // namespace

void AsmPrinter::printLocation(Location loc) {
  os << "loc(";
  // A null location prints the same text as an unknown one, so the output does not tell them
  // apart.
  if (loc)
    printLocationBody(*this, loc);
  else
    os << "unknown";
  os << ')';
}

//===----------------------------------------------------------------------===//
// print members
//===----------------------------------------------------------------------===//

void Type::print(wexo::raw_ostream &os) const {
  // A temporary printer without explicit flags is enough here, since the type's text depends only
  // on the type itself and on the hooks it reaches.
  AsmPrinter printer(os);
  printer.printType(*this);
}

void Attribute::print(wexo::raw_ostream &os) const {
  AsmPrinter printer(os);
  printer.printAttribute(*this);
}

void Location::print(wexo::raw_ostream &os) const {
  AsmPrinter printer(os);
  printer.printLocation(*this);
}
