//===- IndexOps.h - The index dialect and its ops ---------------*- C++ -*-===//
//
// The "index" dialect: arithmetic and comparisons on values of type index,
// used for sizes and loop bounds. All ops are pure and fold on constants
// (64-bit wrapping arithmetic) and on identities. Folded constants are
// materialized as `index.constant` (index) and `index.bool.constant` (i1).
// Comparison predicates print as `#index.cmp_predicate<slt>`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Support/Wexo.h>

namespace norv::index {

// Folding and constants meet in this class: the arithmetic and comparison ops fold to plain
// attributes, and the materializeConstant hook turns such an attribute back into an op, with the
// attribute's type choosing between the two constant ops. The arithmetic ops share one base
// template that fixes their build and verify logic, so each adds just its name, its traits and its
// fold. The comparison op stands apart because its result is i1 and it carries a predicate
// attribute.
class IndexDialect : public Dialect {
public:
  explicit IndexDialect(NorvContext *context);
  ~IndexDialect() override;
  static StringRef getDialectNamespace() { return "index"; }

  /// `index.constant` for an index IntegerAttr, `index.bool.constant` for an
  /// i1 one; null otherwise.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

// Order comparisons come in signed (S) and unsigned (U) forms because index itself has no sign;
// equality needs one form. For the operands -1 and 1, SLT holds but ULT does not, since -1 read as
// unsigned is the largest value.
enum class IndexCmpPredicate : uint64_t {
  EQ = 0,
  NE = 1,
  SLT = 2,
  SLE = 3,
  SGT = 4,
  SGE = 5,
  ULT = 6,
  ULE = 7,
  UGT = 8,
  UGE = 9,
};

struct IndexCmpPredicateEnum {
  using EnumType = IndexCmpPredicate;
  static constexpr const char *dialect = "index";
  static constexpr const char *mnemonic = "cmp_predicate";
  // Ties each enumerator to its textual spelling, so a new predicate needs an entry here as well
  // as in the enum.
  static constexpr EnumCase<IndexCmpPredicate> cases[] = {
      {IndexCmpPredicate::EQ, "eq"},   {IndexCmpPredicate::NE, "ne"},
      {IndexCmpPredicate::SLT, "slt"}, {IndexCmpPredicate::SLE, "sle"},
      {IndexCmpPredicate::SGT, "sgt"}, {IndexCmpPredicate::SGE, "sge"},
      {IndexCmpPredicate::ULT, "ult"}, {IndexCmpPredicate::ULE, "ule"},
      {IndexCmpPredicate::UGT, "ugt"}, {IndexCmpPredicate::UGE, "uge"}};
};

class IndexCmpPredicateAttr
    : public EnumAttr<IndexCmpPredicateAttr, IndexCmpPredicateEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(IndexCmpPredicate, IndexCmpPredicateEnum)

/// `index.constant` of "value" (an index IntegerAttr).
class ConstantOp
    : public Op<ConstantOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "index.constant"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, int64_t value);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  int64_t getValue();
};

/// `index.bool.constant` of "value" (an i1 IntegerAttr).
class BoolConstantOp
    : public Op<BoolConstantOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "index.bool.constant"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, bool value);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  bool getValue();
};

namespace detail {
/// Checks that every operand (and, unless `i1Result`, the result) is index.
LogicalResult verifyIndexOperands(Operation *op, bool i1Result);

// Extra takes further traits as templates and passes them on to Op. OpBaseT must repeat the base
// clause's trait list exactly, since it names the base whose constructors are inherited.
template <typename ConcreteOp, template <typename> class... Extra>
class IndexBinaryOp
    : public Op<ConcreteOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure,
                Extra...> {
public:
  using OpBaseT = Op<ConcreteOp, OpTrait::NOperands<2>::Impl,
                     OpTrait::OneResult, OpTrait::ZeroRegions,
                     OpTrait::ZeroSuccessors, OpTrait::Pure, Extra...>;
  using OpBaseT::OpBaseT;
  // The result type comes from the builder, not from lhs, so it is index whatever the operands
  // are; a wrong operand type is left for verify() to report.
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs) {
    state.addOperands({lhs, rhs});
    state.addTypes(b.getIndexType());
  }
  // Generic form: type, operands and attributes are stored as given, with no check at this point.
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {}) {
    state.addOperands(operands);
    state.addTypes(resultType);
    state.addAttributes(attrs);
  }
  // Passing false makes the result subject to the index check too.
  LogicalResult verify() {
    return verifyIndexOperands(this->getOperation(), false);
  }
  Value getLhs() { return this->getOperation()->getOperand(0); }
  Value getRhs() { return this->getOperation()->getOperand(1); }
};
} // namespace detail

// __VA_OPT__ emits the comma only when traits are given: AddOp derives from IndexBinaryOp<AddOp,
// OpTrait::Commutative>, SubOp from IndexBinaryOp<SubOp>. The macro only declares fold, so every
// op made with it needs its own definition.
#define NORV_INDEX_BINARY_OP(CLASS, NAME, ...)                                 \
  class CLASS                                                                  \
      : public detail::IndexBinaryOp<CLASS __VA_OPT__(, ) __VA_ARGS__> {       \
  public:                                                                      \
    using detail::IndexBinaryOp<CLASS __VA_OPT__(, )                           \
                                    __VA_ARGS__>::IndexBinaryOp;               \
    static StringRef getOperationName() { return NAME; }                       \
    OpFoldResult fold(FoldAdaptor adaptor);                                    \
  };

// SubOp alone goes without Commutative, because swapping its operands changes the result: 5 - 3 is
// 2, but 3 - 5 is -2.
NORV_INDEX_BINARY_OP(AddOp, "index.add", OpTrait::Commutative)
NORV_INDEX_BINARY_OP(SubOp, "index.sub")
NORV_INDEX_BINARY_OP(MulOp, "index.mul", OpTrait::Commutative)
NORV_INDEX_BINARY_OP(MinSOp, "index.mins", OpTrait::Commutative)
NORV_INDEX_BINARY_OP(MaxSOp, "index.maxs", OpTrait::Commutative)
#undef NORV_INDEX_BINARY_OP

/// `index.cmp` by "pred"; i1 result.
class CmpOp
    : public Op<CmpOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "index.cmp"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state,
                    IndexCmpPredicate pred, Value lhs, Value rhs);
  // There is no predicate parameter here, so the caller has to supply "pred" through attrs.
  static void build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange operands, ArrayRef<NamedAttribute> attrs = {});
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  IndexCmpPredicate getPred();
  // Operand order matters: the predicate reads as lhs pred rhs. Swapping the operands calls for
  // the mirrored predicate, SLT becoming SGT and ULE becoming UGE, while EQ and NE stay as they
  // are.
  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
};

} // namespace norv::index
