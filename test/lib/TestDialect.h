//===- TestDialect.h - A tiny dialect for driver and pass tests -*- C++ -*-===//
//
// The "test" dialect gives the rewrite-driver tests ops with known folding,
// effects and structure: a constant and a folding add, a pair of ops one
// pattern turns into the other, an op that always gets rewritten, an op
// whose pattern creates ops and then fails, ops that record the order they
// were visited in, and a sink that keeps values alive.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OpDefinition.h>

namespace norv {
class DialectRegistry;
class RewritePatternSet;
} // namespace norv

namespace norv::testdialect {

class TestDialect : public Dialect {
public:
  explicit TestDialect(NorvContext *context);
  ~TestDialect() override;
  static StringRef getDialectNamespace() { return "test"; }

  /// Integer attributes become `test.constant`.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
  /// `test.op_a` -> `test.op_b`.
  void getCanonicalizationPatterns(RewritePatternSet &results) const override;
};

/// `test.constant {value = attr}`: folds to its value.
class ConstantOp
    : public Op<ConstantOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.constant"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, TypedAttr value);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// `test.add lhs, rhs`: folds constant + constant and x + 0; its
/// canonicalization moves a constant left operand to the right.
class AddOp : public Op<AddOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                        OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.add"; }
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs);
  OpFoldResult fold(FoldAdaptor adaptor);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// `test.op_a` / `test.op_b`: any operands and results, no effects.
class OpA : public Op<OpA, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                      OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.op_a"; }
};
class OpB : public Op<OpB, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                      OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.op_b"; }
};

/// `test.spin {count = n}`: has effects; rewritten (count + 1) by the
/// always-rewriting pattern.
class SpinOp
    : public Op<SpinOp, OpTrait::VariadicOperands, OpTrait::VariadicResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.spin"; }
};

/// `test.fail_after_create`: has effects; its pattern builds a `test.op_b`
/// and then fails.
class FailAfterCreateOp
    : public Op<FailAfterCreateOp, OpTrait::VariadicOperands,
                OpTrait::VariadicResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.fail_after_create"; }
};

/// `test.pick`: two patterns of different benefit compete for it.
class PickOp
    : public Op<PickOp, OpTrait::VariadicOperands, OpTrait::VariadicResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.pick"; }
};

/// `test.mark`: regions without terminators; its pattern records whether
/// the enclosing `test.mark` was visited first.
class MarkOp : public Op<MarkOp, OpTrait::ZeroOperands, OpTrait::ZeroResults,
                         OpTrait::VariadicRegions, OpTrait::NoTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.mark"; }
};

/// `test.sink operands...`: has effects, keeps its operands alive.
class SinkOp
    : public Op<SinkOp, OpTrait::VariadicOperands, OpTrait::ZeroResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.sink"; }
  static void build(OpBuilder &b, OperationState &state, ValueRange operands);
};

/// Adds the test dialect to `registry`.
void registerTestDialect(DialectRegistry &registry);

/// The toy patterns of "test-greedy-patterns": op_a -> op_b, the two `pick`
/// patterns (benefit 1 added before benefit 2), the `mark` pattern, the
/// failing `fail_after_create` pattern, and with `alwaysRewrite` the `spin`
/// pattern.
void populateTestGreedyPatterns(RewritePatternSet &patterns,
                                bool alwaysRewrite);

} // namespace norv::testdialect
