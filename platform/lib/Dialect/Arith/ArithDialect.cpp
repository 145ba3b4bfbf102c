//===- ArithDialect.cpp - Registration and attributes of arith -----------===//
//
// The dialect's registration, its constant materializer, the text form of
// the flag-set attributes and the evaluation of comparison predicates.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>

#include <string>

using namespace norv;
using namespace norv::arith;

// Constructing the dialect registers its attributes and operations with the context; the remaining
// functions work on values passed to them and keep no state of their own. The two flag-set
// attributes share one printer and one parser, each a template over the enum's case table, so a
// set is written as case names and read back by OR-ing the named values. Failure is reported by a
// null result: no operation from the materializer, no attribute from the parsers. The predicate
// functions are pure and compare constants that are already evaluated.
ArithDialect::ArithDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<ArithDialect>()) {
  addAttributes<CmpIPredicateAttr, CmpFPredicateAttr, FastMathFlagsAttr,
                IntegerOverflowFlagsAttr>();
  addOperations<ConstantOp, AddIOp, SubIOp, MulIOp, DivSIOp, DivUIOp, RemSIOp,
                RemUIOp, CeilDivSIOp, CeilDivUIOp, FloorDivSIOp, AndIOp, OrIOp,
                XOrIOp, MaxSIOp, MaxUIOp, MinSIOp, MinUIOp, ShLIOp, ShRSIOp,
                ShRUIOp>();
  addOperations<AddFOp, SubFOp, MulFOp, DivFOp, RemFOp, NegFOp, MaximumFOp,
                MinimumFOp, MaxNumFOp, MinNumFOp, CmpIOp, CmpFOp, SelectOp>();
  addOperations<ExtSIOp, ExtUIOp, TruncIOp, ExtFOp, TruncFOp, SIToFPOp,
                UIToFPOp, FPToSIOp, FPToUIOp, IndexCastOp, IndexCastUIOp,
                BitcastOp>();
}

ArithDialect::~ArithDialect() = default;

// The requested type takes part only in the buildability check; the op itself is created from the
// attribute alone.
Operation *ArithDialect::materializeConstant(OpBuilder &builder,
                                             Attribute value, Type type,
                                             Location loc) {
  // This test has to come before the cast below, which requires a typed attribute. A null return
  // tells the caller that no constant was made.
  if (!ConstantOp::isBuildableWith(value, type))
    return nullptr;
  return builder.create<ConstantOp>(loc, wexo::cast<TypedAttr>(value))
      .getOperation();
}

//===----------------------------------------------------------------------===//
// Flag sets
//===----------------------------------------------------------------------===//

namespace {
/// Prints the names of the single-bit cases set in `bits`, comma separated,
/// or the name of the case equal to `bits` when there is one (none, fast).
template <typename SpecT>
void printBitSet(wexo::raw_ostream &os, uint64_t bits) {
  // An exact match goes first so that a zero set or a combined case prints under its own name. The
  // loop further down skips both kinds and would print nothing for zero.
  for (const auto &entry : SpecT::cases)
    if (uint64_t(entry.value) == bits) {
      os << entry.name;
      return;
    }
  bool first = true;
  for (const auto &entry : SpecT::cases) {
    uint64_t bit = uint64_t(entry.value);
    // Clearing the lowest set bit leaves zero only for a power of two: 4 & 3 is 0, so 4 is kept,
    // while 6 & 5 is 4, so a combined case 6 is skipped and its bits are printed one by one.
    if (bit == 0 || (bit & (bit - 1)) != 0 || (bits & bit) == 0)
      continue;
    if (!first)
      os << ',';
    os << entry.name;
    first = false;
  }
}

/// Parses a comma-separated list of case names into a bit set.
template <typename SpecT>
std::optional<uint64_t> parseBitSet(wexo::StringRef text) {
  uint64_t bits = 0;
  text = text.trim();
  // Blank text is an error, not the empty set.
  if (text.empty())
    return std::nullopt;
  while (!text.empty()) {
    auto [head, rest] = text.split(',');
    std::optional<typename SpecT::EnumType> value =
        EnumTable<SpecT>::symbolize(head.trim());
    // One unknown name rejects the whole list; the bits gathered so far are discarded.
    if (!value)
      return std::nullopt;
    // OR makes order and repetition irrelevant, and a combined case adds all its bits: values 1
    // and 4 give 5, and a second 1 leaves it at 5.
    bits |= uint64_t(*value);
    // Without a further comma the rest is empty, which ends the loop.
    text = rest;
  }
  return bits;
}
} // namespace

void FastMathFlagsAttr::printParameters(wexo::raw_ostream &os) const {
  printBitSet<FastMathFlagsEnum>(os, uint64_t(getValue()));
}

Attribute FastMathFlagsAttr::parseParameters(NorvContext *ctx,
                                             wexo::StringRef text) {
  std::optional<uint64_t> bits = parseBitSet<FastMathFlagsEnum>(text);
  // Zero is a valid bit set, so failure is told by the missing optional and not by the value.
  if (!bits)
    return Attribute();
  return get(ctx, FastMathFlags(*bits));
}

void IntegerOverflowFlagsAttr::printParameters(wexo::raw_ostream &os) const {
  printBitSet<IntegerOverflowFlagsEnum>(os, uint64_t(getValue()));
}

Attribute IntegerOverflowFlagsAttr::parseParameters(NorvContext *ctx,
                                                    wexo::StringRef text) {
  std::optional<uint64_t> bits = parseBitSet<IntegerOverflowFlagsEnum>(text);
  if (!bits)
    return Attribute();
  return get(ctx, IntegerOverflowFlags(*bits));
}

//===----------------------------------------------------------------------===//
// Predicates
//===----------------------------------------------------------------------===//

CmpIPredicate arith::invertOperandsPredicate(CmpIPredicate pred) {
  // This is the predicate to use after swapping the operands, not the logical negation: 3 slt 5
  // holds exactly as 5 sgt 3 does, so slt becomes sgt and not sge. Equality and inequality are
  // symmetric and stay as they are.
  switch (pred) {
  case CmpIPredicate::eq:
  case CmpIPredicate::ne:
    return pred;
  case CmpIPredicate::slt:
    return CmpIPredicate::sgt;
  case CmpIPredicate::sle:
    return CmpIPredicate::sge;
  case CmpIPredicate::sgt:
    return CmpIPredicate::slt;
  case CmpIPredicate::sge:
    return CmpIPredicate::sle;
  case CmpIPredicate::ult:
    return CmpIPredicate::ugt;
  case CmpIPredicate::ule:
    return CmpIPredicate::uge;
  case CmpIPredicate::ugt:
    return CmpIPredicate::ult;
  case CmpIPredicate::uge:
    return CmpIPredicate::ule;
  }
  return pred;
}

bool arith::applyCmpPredicate(CmpIPredicate pred, const wexo::APInt &lhs,
                              const wexo::APInt &rhs) {
  // Signedness comes from the predicate, since the integers carry only bits. With 8-bit operands
  // 0xFF and 1, slt is true (-1 < 1) but ult is false (255 < 1).
  switch (pred) {
  case CmpIPredicate::eq:
    return lhs.eq(rhs);
  case CmpIPredicate::ne:
    return lhs.ne(rhs);
  case CmpIPredicate::slt:
    return lhs.slt(rhs);
  case CmpIPredicate::sle:
    return lhs.sle(rhs);
  case CmpIPredicate::sgt:
    return lhs.sgt(rhs);
  case CmpIPredicate::sge:
    return lhs.sge(rhs);
  case CmpIPredicate::ult:
    return lhs.ult(rhs);
  case CmpIPredicate::ule:
    return lhs.ule(rhs);
  case CmpIPredicate::ugt:
    return lhs.ugt(rhs);
  case CmpIPredicate::uge:
    return lhs.uge(rhs);
  }
  return false;
}

bool arith::applyCmpPredicate(CmpFPredicate pred, const wexo::APFloat &lhs,
                              const wexo::APFloat &rhs) {
  // Exactly one of the four outcomes below is true, and unordered means that at least one operand
  // is NaN. The O predicates are therefore false on NaN and the U predicates true.
  wexo::APFloat::cmpResult cmp = lhs.compare(rhs);
  bool unordered = cmp == wexo::APFloat::cmpUnordered;
  bool lt = cmp == wexo::APFloat::cmpLessThan;
  bool gt = cmp == wexo::APFloat::cmpGreaterThan;
  bool eq = cmp == wexo::APFloat::cmpEqual;
  switch (pred) {
  case CmpFPredicate::AlwaysFalse:
    return false;
  case CmpFPredicate::OEQ:
    return eq;
  case CmpFPredicate::OGT:
    return gt;
  case CmpFPredicate::OGE:
    return gt || eq;
  case CmpFPredicate::OLT:
    return lt;
  case CmpFPredicate::OLE:
    return lt || eq;
  case CmpFPredicate::ONE:
    // Not the same as !eq, which would also accept NaN.
    return lt || gt;
  case CmpFPredicate::ORD:
    return !unordered;
  case CmpFPredicate::UEQ:
    return unordered || eq;
  case CmpFPredicate::UGT:
    return unordered || gt;
  case CmpFPredicate::UGE:
    return unordered || gt || eq;
  case CmpFPredicate::ULT:
    return unordered || lt;
  case CmpFPredicate::ULE:
    return unordered || lt || eq;
  case CmpFPredicate::UNE:
    // NaN counts as not equal here, so comparing NaN with itself gives true.
    return !eq;
  case CmpFPredicate::UNO:
    return unordered;
  case CmpFPredicate::AlwaysTrue:
    return true;
  }
  return false;
}
