//===- ControlFlowOps.cpp - The cf dialect: runtime assertions -----------===//
#include <norv/Dialect/ControlFlow/ControlFlowOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Matchers.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::cf;

// Defines the cf dialect, whose one operation checks an i1 condition at run time and carries a
// message. The verifier establishes the condition type and the 'msg' string that getMsg later
// reads unchecked. The declared write effect keeps an assertion alive, and canonicalization
// removes it only once its condition is known to be true.
ControlFlowDialect::ControlFlowDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<ControlFlowDialect>()) {
  addOperations<AssertOp>();
}

ControlFlowDialect::~ControlFlowDialect() = default;

ArrayRef<StringRef> AssertOp::getAttributeNames() {
  static const StringRef names[] = {"msg"};
  return names;
}

void AssertOp::build(OpBuilder &builder, OperationState &state, Value condition,
                     StringRef message) {
  state.addOperands(condition);
  state.addAttribute("msg", builder.getStringAttr(message));
}

LogicalResult AssertOp::verify() {
  if (!getArg().getType().isInteger(1))
    return emitOpError() << "condition must be i1, but got "
                         << getArg().getType();
  if (!getOperation()->getAttrOfType<StringAttr>("msg"))
    return emitOpError("requires a string attribute 'msg'");
  return success();
}

StringRef AssertOp::getMsg() {
  return getOperation()->getAttrOfType<StringAttr>("msg").getValue();
}

// The operation has no results, so without an effect it would look dead and could be deleted. The
// write names no particular value.
void AssertOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  effects.push_back(
      MemoryEffects::EffectInstance(MemoryEffects::Effect::Write));
}

namespace {
/// Erases `cf.assert` of a condition that is the constant true.
struct EraseAssertOfTrue : public OpRewritePattern<AssertOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(AssertOp op,
                                PatternRewriter &rewriter) const override {
    wexo::APInt value;
    // `value` is filled in only by a successful match, so the match must stay on the left of the
    // test. A constant false condition is kept, because that assertion still has to fail when it
    // is reached.
    if (!matchPattern(op.getArg(), m_ConstantInt(&value)) || value.isZero())
      return failure();
    rewriter.eraseOp(op);
    return success();
  }
};
} // namespace

void AssertOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                           NorvContext *context) {
  results.add<EraseAssertOfTrue>(context);
}
