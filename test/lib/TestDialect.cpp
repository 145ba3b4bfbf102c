//===- TestDialect.cpp - A tiny dialect for driver and pass tests ---------===//
//
// Op definitions of the "test" dialect and its toy rewrite patterns.
//
//===----------------------------------------------------------------------===//
#include "TestDialect.h"

#include <norv/IR/DialectRegistry.h>
#include <norv/IR/Matchers.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::testdialect;

//===----------------------------------------------------------------------===//
// Dialect
//===----------------------------------------------------------------------===//

TestDialect::TestDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<TestDialect>()) {
  // recreateAs and FailAfterCreate create `test.op_b` from its name and not through the class, so
  // they count on OpB being registered here. A new op class has to join this list.
  addOperations<ConstantOp, AddOp, OpA, OpB, SpinOp, FailAfterCreateOp, PickOp,
                MarkOp, SinkOp>();
}

TestDialect::~TestDialect() = default;

// The counterpart of folding: when AddOp::fold yields an attribute such as 5, this builds the op
// that produces it as a value.
Operation *TestDialect::materializeConstant(OpBuilder &builder, Attribute value,
                                            Type type, Location loc) {
  auto intAttr = dyn_cast<IntegerAttr>(value);
  // ConstantOp takes its result type from the attribute, so an attribute of a different type would
  // give a value that does not fit the uses it replaces. Null reports that no constant can be
  // built.
  if (!intAttr || intAttr.getType() != type)
    return nullptr;
  return builder.create<ConstantOp>(loc, intAttr).getOperation();
}

void norv::testdialect::registerTestDialect(DialectRegistry &registry) {
  registry.insert<TestDialect>();
}

//===----------------------------------------------------------------------===//
// Ops
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ConstantOp::getAttributeNames() {
  // The array is static because the returned ArrayRef does not own its elements and would
  // otherwise point to dead storage.
  static const StringRef names[] = {"value"};
  return names;
}

// Taking the result type from the attribute makes ops built this way satisfy the type check in
// verify.
void ConstantOp::build(OpBuilder &, OperationState &state, TypedAttr value) {
  state.addAttribute("value", value);
  state.addTypes(value.getType());
}

// Ops that did not come through build, such as parsed ones, can lack the attribute or disagree on
// the type. The presence check comes first because the type check reads the value.
LogicalResult ConstantOp::verify() {
  auto value = getOperation()->getAttrOfType<TypedAttr>("value");
  if (!value)
    return emitOpError("needs a typed 'value' attribute");
  if (value.getType() != getType())
    return emitOpError("'value' type differs from the result type");
  return success();
}

// A constant has no operands, so the adaptor is ignored and the attribute itself is the folded
// result.
OpFoldResult ConstantOp::fold(FoldAdaptor) {
  return getOperation()->getAttr("value");
}

// The result takes the left operand's type; the right operand's type is not compared here.
void AddOp::build(OpBuilder &, OperationState &state, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  state.addTypes(lhs.getType());
}

// Operands that are not known constants, or not integers, come out as null. Two constants fold to
// their sum, so 2 + 3 gives 5; x + 0 gives x itself. A lone zero on the left is not handled here:
// 0 + x folds only after ConstantToRight has swapped it into x + 0.
OpFoldResult AddOp::fold(FoldAdaptor adaptor) {
  auto lhs = dyn_cast_if_present<IntegerAttr>(adaptor.getOperand(0));
  auto rhs = dyn_cast_if_present<IntegerAttr>(adaptor.getOperand(1));
  if (lhs && rhs && lhs.getType() == getType())
    return IntegerAttr::get(getType(), lhs.getValue() + rhs.getValue());
  if (rhs && rhs.getValue().isZero())
    return getOperation()->getOperand(0);
  // An empty result means that nothing was folded and the op stays as it is.
  return OpFoldResult();
}

void SinkOp::build(OpBuilder &, OperationState &state, ValueRange operands) {
  state.addOperands(operands);
}

//===----------------------------------------------------------------------===//
// Patterns
//===----------------------------------------------------------------------===//

namespace {
/// Recreates an op under another name with the same operands, results,
/// attributes and location.
Operation *recreateAs(PatternRewriter &rewriter, Operation *op,
                      StringRef name) {
  // Operands, types and attributes are copied, regions are not, so this suits ops without regions
  // such as OpA.
  OperationState state(op->getLoc(), name);
  state.addOperands(op->getOperands());
  state.addTypes(op->getResultTypes());
  state.addAttributes(op->getAttrs());
  return rewriter.create(state);
}

struct OpAToOpB : OpRewritePattern<OpA> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(OpA op,
                                PatternRewriter &rewriter) const override {
    // The new op is built while the old one still exists, because its operands and attributes are
    // read from it; replaceOp then redirects the uses to the new results.
    rewriter.replaceOp(op, recreateAs(rewriter, op, OpB::getOperationName()));
    return success();
  }
};

/// Moves a constant left operand of `test.add` to the right.
struct ConstantToRight : OpRewritePattern<AddOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(AddOp op,
                                PatternRewriter &rewriter) const override {
    Operation *raw = op.getOperation();
    // Requiring a non-constant on the right makes the pattern stop: 2 + x becomes x + 2, which no
    // longer matches. If two constants were accepted, 2 + 3 and 3 + 2 would be swapped back and
    // forth without end.
    if (!matchPattern(raw->getOperand(0), m_Constant()) ||
        matchPattern(raw->getOperand(1), m_Constant()))
      return rewriter.notifyMatchFailure(op, "no lone constant on the left");
    rewriter.modifyOpInPlace(raw, [&] {
      // The left value is saved first, since the next line overwrites operand 0.
      Value lhs = raw->getOperand(0);
      raw->setOperand(0, raw->getOperand(1));
      raw->setOperand(1, lhs);
    });
    return success();
  }
};

/// Sets `chosen` on a `test.pick` that has none; two instances of different
/// benefit show which one the driver tries first.
struct PickPattern : OpRewritePattern<PickOp> {
  // The member keeps its own copy of the text, so the pattern does not depend on the caller's
  // storage. Inside the body, label means the parameter; the debug names become "pick-low" and
  // "pick-high".
  PickPattern(NorvContext *context, StringRef label, PatternBenefit benefit)
      : OpRewritePattern(context, benefit), label(label.str()) {
    setDebugName("pick-" + label.str());
  }
  LogicalResult matchAndRewrite(PickOp op,
                                PatternRewriter &rewriter) const override {
    // The attribute doubles as a done marker: whichever pattern comes first sets it, and both fail
    // from then on, so the first choice stays visible.
    if (op->hasAttr("chosen"))
      return rewriter.notifyMatchFailure(op, "already chosen");
    rewriter.modifyOpInPlace(op.getOperation(), [&] {
      op->setAttr("chosen", rewriter.getStringAttr(label));
    });
    return success();
  }
  std::string label;
};

/// Records on each `test.mark` whether its enclosing `test.mark` was visited
/// before it (true top-down, false bottom-up).
struct MarkPattern : OpRewritePattern<MarkOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(MarkOp op,
                                PatternRewriter &rewriter) const override {
    // Without this guard the pattern would match its own result again and could overwrite the
    // recorded order.
    if (op->hasAttr("parent_first"))
      return failure();
    Operation *parent = op->getParentOp();
    // What counts is that the parent has the attribute, not its value. Take an outer mark with an
    // inner one: top-down, the outer gets false and the inner then true; bottom-up, the inner
    // finds no attribute on its parent and gets false. An outermost mark gets false in either
    // order.
    bool parentFirst =
        parent && isa<MarkOp>(parent) && parent->hasAttr("parent_first");
    rewriter.modifyOpInPlace(op.getOperation(), [&] {
      op->setAttr("parent_first", rewriter.getBoolAttr(parentFirst));
    });
    return success();
  }
};

/// Builds a `test.op_b` before the op, then gives up.
struct FailAfterCreate : OpRewritePattern<FailAfterCreateOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(FailAfterCreateOp op,
                                PatternRewriter &rewriter) const override {
    // The new op has no operands and one i32 result. It is already in the IR when failure is
    // returned, which is the situation this pattern is meant to present to a driver.
    OperationState state(op->getLoc(), OpB::getOperationName());
    state.addTypes(rewriter.getI32Type());
    rewriter.create(state);
    return rewriter.notifyMatchFailure(op, "created an op, then gave up");
  }
};

/// Always rewrites a `test.spin`: count + 1.
struct AlwaysSpin : OpRewritePattern<SpinOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(SpinOp op,
                                PatternRewriter &rewriter) const override {
    auto count = op->getAttrOfType<IntegerAttr>("count");
    // A missing count is taken as 0, so successive rewrites give 1, 2, 3. No case returns failure,
    // so the patterns never settle and a driver has to stop by its own limit.
    int64_t next = count ? count.getInt() + 1 : 1;
    rewriter.modifyOpInPlace(op.getOperation(), [&] {
      op->setAttr("count", rewriter.getI64IntegerAttr(next));
    });
    return success();
  }
};
} // namespace

// This hook belongs to the dialect as a whole, while ConstantToRight is supplied by AddOp's own
// hook below.
void TestDialect::getCanonicalizationPatterns(
    RewritePatternSet &results) const {
  results.add<OpAToOpB>(getContext());
}

void AddOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                        NorvContext *context) {
  results.add<ConstantToRight>(context);
}

void norv::testdialect::populateTestGreedyPatterns(RewritePatternSet &patterns,
                                                   bool alwaysRewrite) {
  NorvContext *context = patterns.getContext();
  patterns.add<OpAToOpB, MarkPattern, FailAfterCreate>(context);
  // The lower benefit is added first on purpose: a driver that went by insertion order would
  // record "low", one that honours benefit records "high".
  patterns.add<PickPattern>(context, "low", PatternBenefit(1));
  patterns.add<PickPattern>(context, "high", PatternBenefit(2));
  // The non-settling pattern is opt-in, so that ordinary runs can reach a fixed point.
  if (alwaysRewrite)
    patterns.add<AlwaysSpin>(context);
}
