//===- EnumAttr.h - Declaring enum attributes from a table ---------------===//
//
// A dialect declares an attribute holding a C++ enum value from a table of
// (value, name) pairs. The attribute prints as `#dialect.mnemonic<name>`
// and parses back from the name.
//
//   enum class IteratorType : uint32_t { parallel = 0, reduction = 1 };
//   struct IteratorTypeEnum {
//     using EnumType = IteratorType;
//     static constexpr const char *dialect = "linalg";
//     static constexpr const char *mnemonic = "iterator_type";
//     static constexpr EnumCase<IteratorType> cases[] = {
//         {IteratorType::parallel, "parallel"},
//         {IteratorType::reduction, "reduction"}};
//   };
//   class IteratorTypeAttr
//       : public EnumAttr<IteratorTypeAttr, IteratorTypeEnum> {
//   public:
//     using Base::Base;
//   };
//   NORV_ENUM_FREE_FUNCTIONS(IteratorType, IteratorTypeEnum)
//
// gives `IteratorTypeAttr::get(ctx, IteratorType::parallel)`, `getValue()`,
// `IteratorTypeAttr::symbolize("reduction")`, `IteratorTypeAttr::stringify(v)`
// and the free functions `symbolizeIteratorType`/`stringifyIteratorType`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>

#include <wexo/StringRef.h>
#include <wexo/raw_ostream.h>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace norv {

/// One entry of an enum table: a value and its name in the text format.
template <typename EnumT> struct EnumCase {
  EnumT value;
  const char *name;
};

namespace detail {
/// The storage of every enum attribute: the enum's underlying value.
struct EnumAttrStorage : public AttributeStorage {
  using KeyTy = uint64_t;
  explicit EnumAttrStorage(uint64_t value) : value(value) {}
  bool operator==(uint64_t key) const { return key == value; }
  uint64_t value;
};
} // namespace detail

/// Looks up the table of `SpecT` (see the top of the file).
template <typename SpecT> struct EnumTable {
  using EnumType = typename SpecT::EnumType;

  /// The value named `name`, if any.
  static std::optional<EnumType> symbolize(wexo::StringRef name) {
    for (const auto &entry : SpecT::cases)
      if (name == wexo::StringRef(entry.name))
        return entry.value;
    return std::nullopt;
  }
  /// The name of `value`; "" for a value outside the table.
  static wexo::StringRef stringify(EnumType value) {
    for (const auto &entry : SpecT::cases)
      if (entry.value == value)
        return entry.name;
    return "";
  }
  /// The number of values in the table.
  static constexpr size_t size() {
    return sizeof(SpecT::cases) / sizeof(SpecT::cases[0]);
  }
};

/// The CRTP base of an enum attribute class `ConcreteT` described by `SpecT`.
template <typename ConcreteT, typename SpecT>
class EnumAttr
    : public AttrBase<ConcreteT, Attribute, detail::EnumAttrStorage> {
public:
  using EnumType = typename SpecT::EnumType;
  using AttrBaseT = AttrBase<ConcreteT, Attribute, detail::EnumAttrStorage>;
  using AttrBaseT::AttrBaseT;
  NORV_WRAPPER_CAST_CONSTRUCTOR(EnumAttr, AttrBaseT, ::norv::Attribute)
  using Base = EnumAttr;

  static wexo::StringRef getDialectNamespace() { return SpecT::dialect; }
  static wexo::StringRef getMnemonic() { return SpecT::mnemonic; }

  /// The attribute holding `value`.
  static ConcreteT get(NorvContext *ctx, EnumType value) {
    return AttrBaseT::get(ctx, static_cast<uint64_t>(value));
  }
  /// The held value.
  EnumType getValue() const {
    return static_cast<EnumType>(this->getImpl()->value);
  }

  static std::optional<EnumType> symbolize(wexo::StringRef name) {
    return EnumTable<SpecT>::symbolize(name);
  }
  static wexo::StringRef stringify(EnumType value) {
    return EnumTable<SpecT>::stringify(value);
  }

  /// Prints the value's name (the text between the angle brackets).
  void printParameters(wexo::raw_ostream &os) const {
    os << stringify(getValue());
  }
  /// Parses a value's name; null for an unknown name.
  static Attribute parseParameters(NorvContext *ctx, wexo::StringRef text) {
    std::optional<EnumType> value = symbolize(text.trim());
    if (!value)
      return Attribute();
    return get(ctx, *value);
  }
};

} // namespace norv

/// Declares `symbolizeENUM(StringRef)` and `stringifyENUM(ENUM)` for the
/// enum `ENUM` described by the table `SPEC`, in the enclosing namespace.
#define NORV_ENUM_FREE_FUNCTIONS(ENUM, SPEC)                                   \
  inline std::optional<ENUM> symbolize##ENUM(::wexo::StringRef name) {         \
    return ::norv::EnumTable<SPEC>::symbolize(name);                           \
  }                                                                            \
  inline ::wexo::StringRef stringify##ENUM(ENUM value) {                       \
    return ::norv::EnumTable<SPEC>::stringify(value);                          \
  }
