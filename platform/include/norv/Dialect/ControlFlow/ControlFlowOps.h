//===- ControlFlowOps.h - The cf dialect: runtime assertions ----*- C++ -*-===//
//
// The "cf" dialect. Only `cf.assert` is provided: it checks an i1 condition
// at run time and aborts with "msg" when it is false. It writes to "any
// resource" (it may end the program), so it is never dead; an assertion of
// the constant true is removed by its canonicalization pattern.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

namespace norv::cf {

class ControlFlowDialect : public Dialect {
public:
  explicit ControlFlowDialect(NorvContext *context);
  ~ControlFlowDialect() override;
  static StringRef getDialectNamespace() { return "cf"; }
};

/// `cf.assert %cond, "msg"`.
class AssertOp : public Op<AssertOp, OpTrait::OneOperand, OpTrait::ZeroResults,
                           OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                           MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "cf.assert"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, Value condition,
                    StringRef message);
  LogicalResult verify();
  /// Removes the assertion of a constant true condition.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
  /// A write on any resource.
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  Value getArg() { return getOperand(); }
  StringRef getMsg();
};

} // namespace norv::cf
