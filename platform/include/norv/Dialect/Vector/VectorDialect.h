//===- VectorDialect.h - The vector dialect and its attributes --*- C++ -*-===//
//
// The "vector" dialect: reads and writes of vectors from tensors and memrefs
// (transfers, gathers), masking, and operations on whole vectors (shape
// changes, slices, reductions, contractions). This header declares the
// dialect and its enum attributes:
//   #vector.kind<add>                 the combining kind of a reduction
//   #vector.iterator_type<parallel>   one dimension of a contraction
// The op classes are in VectorOps.h, the helpers in VectorUtils.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <optional>

namespace norv {
class Location;
class OpBuilder;
class Value;
} // namespace norv

namespace norv::vector {

class VectorDialect : public Dialect {
public:
  explicit VectorDialect(NorvContext *context);
  ~VectorDialect() override;

  static StringRef getDialectNamespace() { return "vector"; }

  /// Builds an `arith.constant` for an integer, float or dense elements
  /// attribute of type `type`; null for anything else.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

//===----------------------------------------------------------------------===//
// CombiningKind
//===----------------------------------------------------------------------===//

/// How a reduction or contraction combines two elements. The numbering is
/// fixed (callers store and compare it as an integer).
enum class CombiningKind : uint64_t {
  Add = 0,
  Mul = 1,
  MinUnsigned = 2,
  MinSigned = 3,
  MinNumFloat = 4,
  MaxUnsigned = 5,
  MaxSigned = 6,
  MaxNumFloat = 7,
  BitAnd = 8,
  BitOr = 9,
  BitXor = 10,
  MinimumFloat = 11,
  MaximumFloat = 12,
};

struct CombiningKindEnum {
  using EnumType = CombiningKind;
  static constexpr const char *dialect = "vector";
  static constexpr const char *mnemonic = "kind";
  static constexpr EnumCase<CombiningKind> cases[] = {
      {CombiningKind::Add, "add"},
      {CombiningKind::Mul, "mul"},
      {CombiningKind::MinUnsigned, "minui"},
      {CombiningKind::MinSigned, "minsi"},
      {CombiningKind::MinNumFloat, "minnumf"},
      {CombiningKind::MaxUnsigned, "maxui"},
      {CombiningKind::MaxSigned, "maxsi"},
      {CombiningKind::MaxNumFloat, "maxnumf"},
      {CombiningKind::BitAnd, "and"},
      {CombiningKind::BitOr, "or"},
      {CombiningKind::BitXor, "xor"},
      {CombiningKind::MinimumFloat, "minimumf"},
      {CombiningKind::MaximumFloat, "maximumf"}};
};

/// Prints as `#vector.kind<add>`.
class CombiningKindAttr
    : public EnumAttr<CombiningKindAttr, CombiningKindEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(CombiningKind, CombiningKindEnum)

/// True for the min/max kinds (2-7, 11, 12).
bool isMinMaxKind(CombiningKind kind);
/// True when `kind` applies to integer elements (add, mul, the integer
/// min/max kinds and the bit kinds).
bool isIntegerKind(CombiningKind kind);
/// True when `kind` applies to float elements (add, mul, the float min/max
/// kinds).
bool isFloatKind(CombiningKind kind);
/// True when `kind` is valid for elements of type `elementType` (integer or
/// index for the integer kinds, float for the float kinds).
bool isSupportedCombiningKind(CombiningKind kind, Type elementType);

/// Creates the scalar or elementwise combination `kind(a, b)` with arith ops
/// at `b`'s insertion point. `x` and `y` have one type, which `kind` must
/// support.
Value makeArithReduction(OpBuilder &b, Location loc, CombiningKind kind,
                         Value x, Value y);

//===----------------------------------------------------------------------===//
// IteratorType
//===----------------------------------------------------------------------===//

/// The kind of one dimension of a contraction's iteration space.
enum class IteratorType : uint64_t { parallel = 0, reduction = 1 };

struct IteratorTypeEnum {
  using EnumType = IteratorType;
  static constexpr const char *dialect = "vector";
  static constexpr const char *mnemonic = "iterator_type";
  static constexpr EnumCase<IteratorType> cases[] = {
      {IteratorType::parallel, "parallel"},
      {IteratorType::reduction, "reduction"}};
};

/// Prints as `#vector.iterator_type<parallel>`.
class IteratorTypeAttr : public EnumAttr<IteratorTypeAttr, IteratorTypeEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(IteratorType, IteratorTypeEnum)

} // namespace norv::vector
