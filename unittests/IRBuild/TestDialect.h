//===- TestDialect.h - A small dialect for the building tests ------------===//
//
// "test" ops covering what the builder, rewriter and verifier tests need: a
// folding constant and add, a user with any operands, ops with regions that
// need or don't need terminators, an isolated op, and branches.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OpDefinition.h>

namespace norv::test {

class TestDialect : public Dialect {
public:
  explicit TestDialect(NorvContext *context);
  static StringRef getDialectNamespace() { return "test"; }
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

/// `test.constant {value = attr}`; folds to its value.
class ConstantOp : public Op<ConstantOp, OpTrait::ZeroOperands,
                             OpTrait::OneResult, OpTrait::ConstantLike> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.constant"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, IntegerAttr value);
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// `test.add lhs, rhs`; folds constant + constant and x + 0.
class AddOp
    : public Op<AddOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.add"; }
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs);
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// `test.use operands...`; no results.
class UseOp
    : public Op<UseOp, OpTrait::VariadicOperands, OpTrait::ZeroResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.use"; }
  static void build(OpBuilder &b, OperationState &state, ValueRange operands);
};

/// `test.def`; one i32 result and no operands, never folds.
class DefOp : public Op<DefOp, OpTrait::ZeroOperands, OpTrait::OneResult> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.def"; }
  static void build(OpBuilder &b, OperationState &state, Type type);
};

/// `test.terminator operands...`.
class TerminatorOp : public Op<TerminatorOp, OpTrait::VariadicOperands,
                               OpTrait::ZeroResults, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.terminator"; }
  static void build(OpBuilder &b, OperationState &state,
                    ValueRange operands = {});
};

/// `test.br ^dest(operands...)`.
class BranchOp : public Op<BranchOp, OpTrait::VariadicOperands,
                           OpTrait::ZeroResults, OpTrait::IsTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.br"; }
  static void build(OpBuilder &b, OperationState &state, BlockRange dests,
                    ValueRange operands = {});
};

/// `test.graph`: one region without terminator, operands allowed.
class NoTerminatorRegionOp
    : public Op<NoTerminatorRegionOp, OpTrait::VariadicOperands,
                OpTrait::VariadicResults, OpTrait::OneRegion,
                OpTrait::NoTerminator> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.graph"; }
  static void build(OpBuilder &b, OperationState &state, TypeRange results = {},
                    ValueRange operands = {});
};

/// `test.region`: one region whose blocks need terminators.
class RegionOp : public Op<RegionOp, OpTrait::VariadicOperands,
                           OpTrait::VariadicResults, OpTrait::OneRegion> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.region"; }
  static void build(OpBuilder &b, OperationState &state, TypeRange results = {},
                    ValueRange operands = {});
};

/// `test.isolated`: one region, no terminator, isolated from above.
class IsolatedOp
    : public Op<IsolatedOp, OpTrait::ZeroOperands, OpTrait::ZeroResults,
                OpTrait::OneRegion, OpTrait::NoTerminator,
                OpTrait::IsIsolatedFromAbove> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.isolated"; }
  static void build(OpBuilder &b, OperationState &state);
};

/// `test.needs_attr`: its own verifier demands a "count" attribute.
class NeedsAttrOp
    : public Op<NeedsAttrOp, OpTrait::ZeroOperands, OpTrait::ZeroResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.needs_attr"; }
  static void build(OpBuilder &b, OperationState &state);
  LogicalResult verify();
};

} // namespace norv::test
