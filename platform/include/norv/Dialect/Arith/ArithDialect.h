//===- ArithDialect.h - The arith dialect and its attributes ----*- C++ -*-===//
//
// The "arith" dialect: integer and floating-point arithmetic, comparisons,
// selection and conversions on scalars and, element by element, on vectors
// and tensors. This header declares the dialect and its enum attributes:
//   #arith.cmpi_predicate<slt>      integer comparison predicates
//   #arith.cmpf_predicate<olt>      float comparison predicates
//   #arith.fastmath<nnan,ninf>      fast-math flags (a bit set)
//   #arith.overflow<nsw,nuw>        integer overflow flags (a bit set)
// The op classes are in ArithOps.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/Support/Wexo.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <cstdint>

namespace norv::arith {

class ArithDialect : public Dialect {
public:
  explicit ArithDialect(NorvContext *context);
  ~ArithDialect() override;

  static StringRef getDialectNamespace() { return "arith"; }

  /// Builds an `arith.constant` of `value` when it is an integer, float or
  /// dense elements attribute of type `type`; null otherwise.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

//===----------------------------------------------------------------------===//
// Comparison predicates
//===----------------------------------------------------------------------===//

enum class CmpIPredicate : uint64_t {
  eq = 0,
  ne = 1,
  slt = 2,
  sle = 3,
  sgt = 4,
  sge = 5,
  ult = 6,
  ule = 7,
  ugt = 8,
  uge = 9,
};

struct CmpIPredicateEnum {
  using EnumType = CmpIPredicate;
  static constexpr const char *dialect = "arith";
  static constexpr const char *mnemonic = "cmpi_predicate";
  static constexpr EnumCase<CmpIPredicate> cases[] = {
      {CmpIPredicate::eq, "eq"},   {CmpIPredicate::ne, "ne"},
      {CmpIPredicate::slt, "slt"}, {CmpIPredicate::sle, "sle"},
      {CmpIPredicate::sgt, "sgt"}, {CmpIPredicate::sge, "sge"},
      {CmpIPredicate::ult, "ult"}, {CmpIPredicate::ule, "ule"},
      {CmpIPredicate::ugt, "ugt"}, {CmpIPredicate::uge, "uge"}};
};

class CmpIPredicateAttr
    : public EnumAttr<CmpIPredicateAttr, CmpIPredicateEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(CmpIPredicate, CmpIPredicateEnum)

/// Float comparison predicates: `o*` are false and `u*` true when an operand
/// is NaN; `ord`/`uno` test for NaN only.
enum class CmpFPredicate : uint64_t {
  AlwaysFalse = 0,
  OEQ = 1,
  OGT = 2,
  OGE = 3,
  OLT = 4,
  OLE = 5,
  ONE = 6,
  ORD = 7,
  UEQ = 8,
  UGT = 9,
  UGE = 10,
  ULT = 11,
  ULE = 12,
  UNE = 13,
  UNO = 14,
  AlwaysTrue = 15,
};

struct CmpFPredicateEnum {
  using EnumType = CmpFPredicate;
  static constexpr const char *dialect = "arith";
  static constexpr const char *mnemonic = "cmpf_predicate";
  static constexpr EnumCase<CmpFPredicate> cases[] = {
      {CmpFPredicate::AlwaysFalse, "false"},
      {CmpFPredicate::OEQ, "oeq"},
      {CmpFPredicate::OGT, "ogt"},
      {CmpFPredicate::OGE, "oge"},
      {CmpFPredicate::OLT, "olt"},
      {CmpFPredicate::OLE, "ole"},
      {CmpFPredicate::ONE, "one"},
      {CmpFPredicate::ORD, "ord"},
      {CmpFPredicate::UEQ, "ueq"},
      {CmpFPredicate::UGT, "ugt"},
      {CmpFPredicate::UGE, "uge"},
      {CmpFPredicate::ULT, "ult"},
      {CmpFPredicate::ULE, "ule"},
      {CmpFPredicate::UNE, "une"},
      {CmpFPredicate::UNO, "uno"},
      {CmpFPredicate::AlwaysTrue, "true"}};
};

class CmpFPredicateAttr
    : public EnumAttr<CmpFPredicateAttr, CmpFPredicateEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(CmpFPredicate, CmpFPredicateEnum)

/// The predicate that holds for (b, a) exactly when `pred` holds for (a, b).
CmpIPredicate invertOperandsPredicate(CmpIPredicate pred);
/// Evaluates `pred` on two integers of one width.
bool applyCmpPredicate(CmpIPredicate pred, const wexo::APInt &lhs,
                       const wexo::APInt &rhs);
/// Evaluates `pred` on two floats of one semantics.
bool applyCmpPredicate(CmpFPredicate pred, const wexo::APFloat &lhs,
                       const wexo::APFloat &rhs);

//===----------------------------------------------------------------------===//
// Flag sets
//===----------------------------------------------------------------------===//

/// Fast-math flags of float ops. They allow rewrites that are not exact;
/// folders in this layer never rely on them.
enum class FastMathFlags : uint64_t {
  none = 0,
  reassoc = 1,
  nnan = 2,
  ninf = 4,
  nsz = 8,
  arcp = 16,
  contract = 32,
  afn = 64,
  fast = 127,
};

struct FastMathFlagsEnum {
  using EnumType = FastMathFlags;
  static constexpr const char *dialect = "arith";
  static constexpr const char *mnemonic = "fastmath";
  static constexpr EnumCase<FastMathFlags> cases[] = {
      {FastMathFlags::none, "none"},
      {FastMathFlags::reassoc, "reassoc"},
      {FastMathFlags::nnan, "nnan"},
      {FastMathFlags::ninf, "ninf"},
      {FastMathFlags::nsz, "nsz"},
      {FastMathFlags::arcp, "arcp"},
      {FastMathFlags::contract, "contract"},
      {FastMathFlags::afn, "afn"},
      {FastMathFlags::fast, "fast"}};
};

/// Prints as `#arith.fastmath<nnan,ninf>`, `<none>` or `<fast>`.
class FastMathFlagsAttr
    : public EnumAttr<FastMathFlagsAttr, FastMathFlagsEnum> {
public:
  using Base::Base;
  void printParameters(wexo::raw_ostream &os) const;
  static Attribute parseParameters(NorvContext *ctx, wexo::StringRef text);
};

/// Overflow flags of integer ops: with `nsw` (`nuw`) a signed (unsigned)
/// overflow makes the result poison. Folding wraps either way.
enum class IntegerOverflowFlags : uint64_t {
  none = 0,
  nsw = 1,
  nuw = 2,
};

struct IntegerOverflowFlagsEnum {
  using EnumType = IntegerOverflowFlags;
  static constexpr const char *dialect = "arith";
  static constexpr const char *mnemonic = "overflow";
  static constexpr EnumCase<IntegerOverflowFlags> cases[] = {
      {IntegerOverflowFlags::none, "none"},
      {IntegerOverflowFlags::nsw, "nsw"},
      {IntegerOverflowFlags::nuw, "nuw"}};
};

/// Prints as `#arith.overflow<nsw,nuw>` or `<none>`.
class IntegerOverflowFlagsAttr
    : public EnumAttr<IntegerOverflowFlagsAttr, IntegerOverflowFlagsEnum> {
public:
  using Base::Base;
  void printParameters(wexo::raw_ostream &os) const;
  static Attribute parseParameters(NorvContext *ctx, wexo::StringRef text);
};

inline FastMathFlags operator|(FastMathFlags a, FastMathFlags b) {
  return FastMathFlags(uint64_t(a) | uint64_t(b));
}
inline FastMathFlags operator&(FastMathFlags a, FastMathFlags b) {
  return FastMathFlags(uint64_t(a) & uint64_t(b));
}
inline IntegerOverflowFlags operator|(IntegerOverflowFlags a,
                                      IntegerOverflowFlags b) {
  return IntegerOverflowFlags(uint64_t(a) | uint64_t(b));
}
inline IntegerOverflowFlags operator&(IntegerOverflowFlags a,
                                      IntegerOverflowFlags b) {
  return IntegerOverflowFlags(uint64_t(a) & uint64_t(b));
}
/// True when every flag of `flags` is in `set`.
inline bool bitEnumContainsAll(FastMathFlags set, FastMathFlags flags) {
  return (set & flags) == flags;
}
inline bool bitEnumContainsAll(IntegerOverflowFlags set,
                               IntegerOverflowFlags flags) {
  return (set & flags) == flags;
}

} // namespace norv::arith
