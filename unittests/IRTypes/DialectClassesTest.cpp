//===- DialectClassesTest.cpp - Types and attributes defined by dialects -===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/IR/NorvContext.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;

namespace {
//===----------------------------------------------------------------------===//
// A small dialect with an enum attribute and two types.
//===----------------------------------------------------------------------===//

enum class Kind : uint32_t { add = 0, mul = 1, maxnumf = 7 };

// Defines a small "toy" dialect inside the test and checks how its classes are described to the
// rest of the system. The table in this struct supplies the names of the enum attribute, and the
// static functions of the two types supply theirs. From these comes a class record with the
// namespace, the mnemonic and optional hooks to print and parse parameters. Instances can be
// created without loading the dialect, as the first two tests do; the last one loads it, which
// links the records to the dialect and allows lookup by name.
struct KindEnum {
  using EnumType = Kind;
  static constexpr const char *dialect = "toy";
  static constexpr const char *mnemonic = "kind";
  // The table ties enumerators to their text and need not be dense: `maxnumf` has the value 7 but
  // is the third row, and the table size is 3.
  static constexpr EnumCase<Kind> cases[] = {
      {Kind::add, "add"}, {Kind::mul, "mul"}, {Kind::maxnumf, "maxnumf"}};
};

class KindAttr : public EnumAttr<KindAttr, KindEnum> {
public:
  using Base::Base;
};

// Provides the free functions `stringifyKind` and `symbolizeKind` that the first test calls.
NORV_ENUM_FREE_FUNCTIONS(Kind, KindEnum)

/// `!toy.token`: no parameters.
class TokenType : public TypeBase<TokenType, Type, detail::TypeStorage> {
public:
  using Base::Base;
  static StringRef getDialectNamespace() { return "toy"; }
  static StringRef getMnemonic() { return "token"; }
};

// Storage behind BoxType. The key holds the arguments of `get`, and both parts belong to the
// identity of the type.
struct BoxTypeStorage : public detail::TypeStorage {
  using KeyTy = std::tuple<Type, int64_t>;
  explicit BoxTypeStorage(const KeyTy &key)
      : inner(std::get<0>(key)), size(std::get<1>(key)) {}
  // Decides whether a stored instance may be reused for a key. If `size` were left out, boxes of
  // size 4 and 5 around the same type could be taken for one another.
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == inner && std::get<1>(key) == size;
  }
  Type inner;
  int64_t size;
};

/// `!toy.box<SIZE>` around an inner type; prints its size only.
class BoxType : public TypeBase<BoxType, Type, BoxTypeStorage> {
public:
  using Base::Base;
  static StringRef getDialectNamespace() { return "toy"; }
  static StringRef getMnemonic() { return "box"; }
  // The context comes from the inner type, so `inner` must not be null.
  static BoxType get(Type inner, int64_t size) {
    return Base::get(inner.getContext(), inner, size);
  }
  Type getInner() const { return getImpl()->inner; }
  int64_t getSize() const { return getImpl()->size; }
  // Having this method is what gives the class record a print hook; TokenType has none and its
  // hook is null. Boxes of equal size print alike whatever they contain, so the text does not
  // identify the type.
  void printParameters(wexo::raw_ostream &os) const { os << getSize(); }
};

class ToyDialect : public Dialect {
public:
  explicit ToyDialect(NorvContext *ctx)
      : Dialect("toy", ctx, wexo::TypeID::get<ToyDialect>()) {
    // Registration attaches the dialect to the class records and makes them findable by name, even
    // before an instance exists.
    addTypes<TokenType, BoxType>();
    addAttributes<KindAttr>();
  }
  static StringRef getDialectNamespace() { return "toy"; }
};

// Goes through the function pointer in the class record, the way generic code reaches a class it
// does not know. The pointer is null for classes without the hook, such as UnitAttr, so those must
// not be passed here.
std::string printHook(Attribute attr) {
  std::string text;
  wexo::raw_string_ostream os(text);
  attr.getAbstractAttribute().printParameters(attr, os);
  return text;
}

TEST(DialectClassesTest, EnumAttributes) {
  NorvContext ctx;
  KindAttr mul = KindAttr::get(&ctx, Kind::mul);
  EXPECT_EQ(mul, KindAttr::get(&ctx, Kind::mul));
  EXPECT_NE(mul, KindAttr::get(&ctx, Kind::add));
  EXPECT_EQ(mul.getValue(), Kind::mul);
  EXPECT_EQ(KindAttr::symbolize("maxnumf"), Kind::maxnumf);
  // A name that is not in the table gives an empty optional, not a default enumerator.
  EXPECT_FALSE(KindAttr::symbolize("sub").has_value());
  EXPECT_EQ(KindAttr::stringify(Kind::maxnumf), "maxnumf");
  EXPECT_EQ(stringifyKind(Kind::add), "add");
  EXPECT_EQ(symbolizeKind("mul"), Kind::mul);
  EXPECT_EQ(EnumTable<KindEnum>::size(), 3u);

  // The class record names the attribute and prints/parses its body.
  const detail::AbstractAttribute &record = mul.getAbstractAttribute();
  EXPECT_EQ(record.getDialectNamespace(), "toy");
  EXPECT_EQ(record.getMnemonic(), "kind");
  EXPECT_EQ(printHook(mul), "mul");
  // Spaces around the name are ignored by the parse hook, while an unknown name yields a null
  // attribute.
  EXPECT_EQ(record.parseParameters(&ctx, " maxnumf "),
            Attribute(KindAttr::get(&ctx, Kind::maxnumf)));
  EXPECT_FALSE(record.parseParameters(&ctx, "nope"));
  EXPECT_FALSE(isa<TypedAttr>(Attribute(mul)));
  // Builtin attributes have no name and no hooks.
  Attribute unit = UnitAttr::get(&ctx);
  EXPECT_TRUE(unit.getAbstractAttribute().getDialectNamespace().empty());
  EXPECT_EQ(unit.getAbstractAttribute().printParameters, nullptr);
  // Null because a builtin attribute has no dialect to report.
  EXPECT_EQ(unit.getDialect(), nullptr);

  // Enum attributes work as elements of arrays.
  ArrayAttr kinds = ArrayAttr::get(&ctx, {mul, KindAttr::get(&ctx, Kind::add)});
  std::vector<Kind> values;
  for (KindAttr k : kinds.getAsRange<KindAttr>())
    values.push_back(k.getValue());
  EXPECT_EQ(values, (std::vector<Kind>{Kind::mul, Kind::add}));
}

TEST(DialectClassesTest, DialectTypesWithAndWithoutParameters) {
  NorvContext ctx;
  TokenType token = TokenType::get(&ctx);
  EXPECT_EQ(token, TokenType::get(&ctx));
  EXPECT_TRUE(isa<TokenType>(Type(token)));
  EXPECT_FALSE(isa<TokenType>(Type(IndexType::get(&ctx))));
  // Without the dialect loaded the class still names itself.
  EXPECT_EQ(token.getDialect(), nullptr);
  EXPECT_EQ(token.getAbstractType().getMnemonic(), "token");
  // Null signals that there are no parameters to print, so callers have to test the hook before
  // calling it.
  EXPECT_EQ(token.getAbstractType().printParameters, nullptr);

  Type f32 = Float32Type::get(&ctx);
  BoxType box = BoxType::get(f32, 4);
  EXPECT_EQ(box, BoxType::get(f32, 4));
  EXPECT_NE(box, BoxType::get(f32, 5));
  // Both boxes would print as "4", yet they are different types because the inner type is part of
  // the key.
  EXPECT_NE(box, BoxType::get(token, 4));
  EXPECT_EQ(box.getInner(), f32);
  std::string text;
  wexo::raw_string_ostream os(text);
  box.getAbstractType().printParameters(box, os);
  EXPECT_EQ(text, "4");
  // Dialect types may be tensor elements, not vector elements.
  EXPECT_TRUE(TensorType::isValidElementType(box));
  EXPECT_FALSE(VectorType::isValidElementType(box));
}

TEST(DialectClassesTest, RegisteredClassesKnowTheirDialect) {
  NorvContext ctx;
  // Loaded before any lookup below. The returned pointer is what the classes later report as their
  // dialect.
  auto *toy = ctx.loadDialect<ToyDialect>();
  ASSERT_NE(toy, nullptr);
  EXPECT_EQ(TokenType::get(&ctx).getDialect(), toy);
  EXPECT_EQ(KindAttr::get(&ctx, Kind::add).getDialect(), toy);
  // The parser finds registered classes by name before any instance exists.
  const detail::AbstractType *box =
      detail::lookupAbstractType(&ctx, "toy", "box");
  ASSERT_NE(box, nullptr);
  // The record is matched by type ID, as no box has been created in this context.
  EXPECT_EQ(box->getTypeID(), wexo::TypeID::get<BoxType>());
  EXPECT_EQ(box->getDialect(), toy);
  EXPECT_NE(detail::lookupAbstractAttribute(&ctx, "toy", "kind"), nullptr);
  // Types and attributes are looked up separately: "box" is registered as a type, so asking for an
  // attribute of that name finds nothing. The namespace counts as well, which is why "other" fails
  // below.
  EXPECT_EQ(detail::lookupAbstractAttribute(&ctx, "toy", "box"), nullptr);
  EXPECT_EQ(detail::lookupAbstractType(&ctx, "other", "box"), nullptr);
}

} // namespace
