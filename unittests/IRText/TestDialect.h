//===- TestDialect.h - A small dialect for the text-format tests -*- C++
//-*-===//
//
// The "test" dialect gives the text-format tests one dialect type of each
// kind of hook: `!test.token` (a parameterless class that parses through its
// class record), `!test.pair<T, T>` (printed and parsed by the dialect's own
// hooks through AsmPrinter/AsmParser), and the enum attribute
// `#test.kind<add>`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AsmParser.h>
#include <norv/IR/AsmPrinter.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Types.h>

#include <utility>

namespace norv::test {

class TokenType : public TypeBase<TokenType, Type, detail::TypeStorage> {
public:
  using Base::Base;
  static StringRef getDialectNamespace() { return "test"; }
  static StringRef getMnemonic() { return "token"; }
  static Type parseParameters(NorvContext *ctx, StringRef text) {
    return text.trim().empty() ? Type(get(ctx)) : Type();
  }
};

struct PairTypeStorage : public detail::TypeStorage {
  using KeyTy = std::pair<Type, Type>;
  explicit PairTypeStorage(const KeyTy &key)
      : first(key.first), second(key.second) {}
  bool operator==(const KeyTy &key) const {
    return key.first == first && key.second == second;
  }
  Type first, second;
};

class PairType : public TypeBase<PairType, Type, PairTypeStorage> {
public:
  using Base::Base;
  static StringRef getDialectNamespace() { return "test"; }
  static StringRef getMnemonic() { return "pair"; }
  static PairType get(NorvContext *ctx, Type a, Type b) {
    return Base::get(ctx, std::make_pair(a, b));
  }
  Type getFirst() const { return getImpl()->first; }
  Type getSecond() const { return getImpl()->second; }
};

enum class Kind : uint32_t { add = 0, mul = 1 };
struct KindEnum {
  using EnumType = Kind;
  static constexpr const char *dialect = "test";
  static constexpr const char *mnemonic = "kind";
  static constexpr EnumCase<Kind> cases[] = {{Kind::add, "add"},
                                             {Kind::mul, "mul"}};
};
class KindAttr : public EnumAttr<KindAttr, KindEnum> {
public:
  using Base::Base;
};

class TestDialect : public Dialect {
public:
  explicit TestDialect(NorvContext *ctx)
      : Dialect("test", ctx, wexo::TypeID::get<TestDialect>()) {
    addTypes<TokenType, PairType>();
    addAttributes<KindAttr>();
  }
  static StringRef getDialectNamespace() { return "test"; }

  /// `pair<T1, T2>`; the token type goes through its class record.
  Type parseType(AsmParser &parser) const override {
    StringRef mnemonic;
    if (parser.parseKeyword(&mnemonic))
      return Type();
    if (mnemonic != "pair") {
      (void)parser.emitError("unknown test type");
      return Type();
    }
    Type a, b;
    if (parser.parseLess() || parser.parseType(a) || parser.parseComma() ||
        parser.parseType(b) || parser.parseGreater())
      return Type();
    return PairType::get(getContext(), a, b);
  }
  void printType(Type type, AsmPrinter &printer) const override {
    auto pair = wexo::cast<PairType>(type);
    printer << "pair<" << pair.getFirst() << ", " << pair.getSecond() << ">";
  }
};

} // namespace norv::test
