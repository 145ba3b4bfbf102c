//===- PatternAndConversionTest.cpp - Patterns, sets, walk, conversion ----===//
#include "RewriteTestSupport.h"

#include <norv/Rewrite/DialectConversion.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/WalkPatternRewriteDriver.h>

using namespace norv;
using namespace norv::rewrite_test;
using namespace norv::testdialect;

/// A pattern class of the global namespace.
struct GlobalPattern : RewritePattern {
  // Roots at any op, which makes the pattern a candidate for every op name in a frozen set.
  explicit GlobalPattern(NorvContext *ctx, PatternBenefit benefit = 1)
      : RewritePattern(MatchAnyOpTypeTag(), benefit, ctx) {}
  // Fails at once: the tests that use this class look at its name, benefit and position, not at a
  // rewrite.
  LogicalResult matchAndRewrite(Operation *, PatternRewriter &) const override {
    return failure();
  }
};

namespace rtns {
struct A {};
struct B {};
// Two type parameters make the debug name hold a comma and qualified arguments, so the name test
// covers more than a plain identifier.
template <typename X, typename Y> struct Templated : OpRewritePattern<OpA> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(OpA, PatternRewriter &) const override {
    return failure();
  }
};
} // namespace rtns

namespace {

struct Anonymous : OpRewritePattern<OpB> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(OpB, PatternRewriter &) const override {
    return failure();
  }
};

/// Names itself; adding it must keep the name.
struct SelfNamed : OpRewritePattern<OpB> {
  SelfNamed(NorvContext *ctx, PatternBenefit benefit)
      : OpRewritePattern(ctx, benefit) {
    // The constructor runs before the set can fill in a name, and a name that is already there
    // wins over the class name.
    setDebugName("self-named");
  }
  LogicalResult matchAndRewrite(OpB, PatternRewriter &) const override {
    return failure();
  }
};

// The type of the first parameter is what roots the pattern at test.op_a when the bare function is
// added.
LogicalResult fnPattern(OpA, PatternRewriter &) { return failure(); }

using PatternAndConversionTest = RewriteTest;

TEST_F(PatternAndConversionTest, DebugNamesAreQualifiedClassNames) {
  RewritePatternSet set(&context);
  // One call can add several classes; all are constructed from the same arguments, here the
  // context alone, so GlobalPattern gets its default benefit of 1.
  set.add<GlobalPattern, Anonymous>(&context);
  set.add<rtns::Templated<rtns::A, rtns::B>>(&context);
  set.add<SelfNamed>(&context, PatternBenefit(3));
  set.add(fnPattern);
  ASSERT_EQ(set.size(), 5u);
  // Native patterns stand in the order they were added, which the indices below rely on.
  auto &p = set.getNativePatterns();
  EXPECT_EQ(p[0]->getDebugName(), "GlobalPattern");
  EXPECT_EQ(p[1]->getDebugName(), "(anonymous namespace)::Anonymous");
  EXPECT_EQ(p[2]->getDebugName(), "rtns::Templated<rtns::A, rtns::B>");
  EXPECT_EQ(p[3]->getDebugName(), "self-named");
  EXPECT_EQ(p[3]->getBenefit().getBenefit(), 3);
  // A function pattern: rooted at the op's name, benefit 1, no generated ops.
  EXPECT_EQ(p[4]->getRootKind()->getStringRef(), "test.op_a");
  EXPECT_EQ(p[4]->getBenefit().getBenefit(), 1);
  EXPECT_TRUE(p[4]->getGeneratedOps().empty());
}

TEST_F(PatternAndConversionTest, BenefitSaturatesAtItsMaximum) {
  PatternBenefit max(PatternBenefit::kMaxBenefit);
  // Adding to the maximum leaves it unchanged; wrapping round would turn the strongest pattern
  // into one of the weakest.
  EXPECT_EQ((max + 1).getBenefit(), PatternBenefit::kMaxBenefit);
  // 70000 lies above the maximum and is clamped to it on construction.
  EXPECT_EQ(PatternBenefit(70000).getBenefit(), PatternBenefit::kMaxBenefit);
  EXPECT_EQ((PatternBenefit(0) + 1).getBenefit(), 1);
  EXPECT_LT(PatternBenefit(0), PatternBenefit(1));
}

TEST_F(PatternAndConversionTest, FrozenSetGroupsByRootAndOrdersByBenefit) {
  RewritePatternSet set(&context);
  set.add<GlobalPattern>(&context, PatternBenefit(2)); // any op, 2
  set.add<Anonymous>(&context, PatternBenefit(1));     // op_b, 1
  set.add<SelfNamed>(&context, PatternBenefit(5));     // op_b, 5
  set.add<GlobalPattern>(&context, PatternBenefit(1)); // any op, 1
  set.add<Anonymous>(&context, PatternBenefit(2));     // op_b, 2
  // Pointers are taken before freezing because the set is emptied by it. The pattern objects
  // themselves keep their addresses, so all[i] still identifies the i-th pattern added.
  std::vector<const RewritePattern *> all(set.size());
  for (size_t i = 0; i < set.size(); ++i)
    all[i] = set.getNativePatterns()[i].get();

  FrozenRewritePatternSet frozen(std::move(set));
  EXPECT_TRUE(set.empty());
  OperationName opB(OpB::getOperationName(), &context);
  SmallVector<const RewritePattern *> forB;
  // For op_b all five apply, with benefits 2, 1, 5, 1, 2 in the order added. That sorts to index 2
  // (benefit 5), then 0 and 4 (benefit 2), then 1 and 3 (benefit 1), although 0 and 3 are rooted
  // at any op.
  frozen.collectPatternsFor(opB, forB);
  // Benefit first; equal benefits keep insertion order across groups.
  EXPECT_EQ(std::vector<const RewritePattern *>(forB.begin(), forB.end()),
            (std::vector<const RewritePattern *>{all[2], all[0], all[4], all[1],
                                                 all[3]}));
  SmallVector<const RewritePattern *> forA;
  frozen.collectPatternsFor(OperationName(OpA::getOperationName(), &context),
                            forA);
  // Only the two any-op patterns fit op_a; the other three are rooted at op_b.
  EXPECT_EQ(forA.size(), 2u);

  // Filters by debug name.
  RewritePatternSet again(&context);
  again.add<Anonymous, SelfNamed>(&context, PatternBenefit(1));
  // Entries are compared with debug names, so the pattern goes by the name it gave itself, not by
  // its class name.
  std::string disabled[] = {"self-named"};
  FrozenRewritePatternSet filtered(std::move(again), disabled);
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered.getAllPatterns()[0]->getDebugName(),
            "(anonymous namespace)::Anonymous");
}

/// Replaces `test.op_a` by `test.op_b` and erases the `test.op_b` right
/// after it, counting how often it ran.
struct ReplaceAndEraseNext : OpRewritePattern<OpA> {
  // The counter lives in the test because matchAndRewrite is const and the pattern object ends up
  // owned by the frozen set.
  ReplaceAndEraseNext(NorvContext *ctx, int *calls)
      : OpRewritePattern(ctx), calls(calls) {}
  LogicalResult matchAndRewrite(OpA op,
                                PatternRewriter &rewriter) const override {
    ++*calls;
    // The neighbour is erased only if it is an op_b without uses, as erasing an op whose result is
    // still used would leave broken operands. In the walk test, %a removes the unused %b, while %c
    // is followed by the sink and erases nothing.
    Operation *next = op->getNextNode();
    if (next && isa<OpB>(next) && next->use_empty())
      rewriter.eraseOp(next);
    OperationState state(op->getLoc(), OpB::getOperationName());
    // The new op takes over the result types, so its results can stand in for the old ones at
    // their uses.
    state.addTypes(op->getResultTypes());
    rewriter.replaceOp(op, rewriter.create(state));
    return success();
  }
  int *calls;
};

TEST_F(PatternAndConversionTest, WalkOffersEachOpOnceAndSurvivesErasure) {
  parse(R"(
"func.func"() ({
  %a = "test.op_a"() : () -> i32
  %b = "test.op_b"() : () -> i32
  %c = "test.op_a"() : () -> i32
  "test.sink"(%a, %c) : (i32, i32) -> ()
  "func.return"() : () -> ()
}) {function_type = () -> (), sym_name = "f"} : () -> ()
)");
  int calls = 0;
  RewritePatternSet set(&context);
  set.add<ReplaceAndEraseNext>(&context, &calls);
  FrozenRewritePatternSet frozen(std::move(set));
  // While at %a the pattern erases the very op the walk would reach next, so the walk must not
  // hold on to a stale pointer to %b.
  walkAndApplyPatterns(module.get().getOperation(), frozen);
  // Two original op_a visited once each; the op_b they create are not.
  EXPECT_EQ(calls, 2);
  std::string text = print(module.get().getOperation());
  EXPECT_EQ(text.find("test.op_a"), std::string::npos) << text;
}

/// Converts `test.op_a` into `test.op_b`; with `viaA` it first produces a
/// second `test.op_a` (legal only when marked), exercising legalization of
/// created ops.
struct ConvertA : RewritePattern {
  // Rooted at any op on purpose for the tests below: it is also a candidate for ops it can't
  // convert, such as test.pick, and then reports a match failure.
  explicit ConvertA(NorvContext *ctx)
      : RewritePattern(MatchAnyOpTypeTag(), 1, ctx) {}
  LogicalResult matchAndRewrite(Operation *op,
                                PatternRewriter &rewriter) const override {
    if (!isa<OpA>(op))
      return rewriter.notifyMatchFailure(op, "not an op_a");
    OperationState state(op->getLoc(), OpB::getOperationName());
    state.addTypes(op->getResultTypes());
    rewriter.replaceOp(op, rewriter.create(state));
    return success();
  }
};

TEST_F(PatternAndConversionTest, PartialConversionLegalizesOrFails) {
  const char *input = R"(
"func.func"() ({
  %a = "test.op_a"() : () -> i32
  %p = "test.pick"() : () -> i32
  "test.sink"(%a, %p) : (i32, i32) -> ()
  "func.return"() : () -> ()
}) {function_type = () -> (), sym_name = "f"} : () -> ()
)";
  // Freezing uses up the set, so each conversion gets a newly built one.
  auto patterns = [&] {
    RewritePatternSet set(&context);
    set.add<ConvertA>(&context);
    return FrozenRewritePatternSet(std::move(set));
  };

  // Everything of "test" is illegal except what the rule lets through.
  parse(input);
  ConversionTarget target(context);
  // This rule makes op_a illegal and the remaining ops legal, the function and its return
  // included, so only %a needs a pattern.
  target.markUnknownOpDynamicallyLegal(
      [](Operation *op) -> std::optional<bool> { return !isa<OpA>(op); });
  // If a legal op were offered, ConvertA would refuse it with "not an op_a" and the text would
  // land in this listener's failures.
  RecordingListener listener;
  listener.context = &context;
  ConversionConfig config;
  config.listener = &listener;
  EXPECT_TRUE(succeeded(applyPartialConversion(module.get().getOperation(),
                                               target, patterns(), config)));
  std::string text = print(module.get().getOperation());
  EXPECT_EQ(text.find("test.op_a"), std::string::npos) << text;
  EXPECT_NE(text.find("test.op_b"), std::string::npos) << text;
  // Legal ops were never offered.
  EXPECT_TRUE(listener.failures.empty());

  // An illegal op no pattern handles: failure with an error, IR consistent.
  parse(input);
  ConversionTarget strict(&context);
  // Only these two ops have a rule. The sink and the function stay unknown to the target, which a
  // partial conversion tolerates.
  strict.addIllegalOp<OpA, PickOp>();
  std::vector<std::string> errors;
  ScopedDiagnosticHandler handler(&context, [&](Diagnostic &diag) {
    errors.push_back(diag.str());
    return success();
  });
  EXPECT_TRUE(failed(
      applyPartialConversion(module.get().getOperation(), strict, patterns())));
  // Just test.pick is named: op_a was converted, and unknown ops raise no error.
  EXPECT_EQ(errors, std::vector<std::string>{
                        "failed to legalize operation 'test.pick'"});
  text = print(module.get().getOperation());
  // The failed conversion does not bring op_a back; the replacement already made stays in the
  // module.
  EXPECT_EQ(text.find("test.op_a"), std::string::npos) << text;
}

TEST_F(PatternAndConversionTest, TargetRulesPrecedence) {
  parse(R"(
%a = "test.op_a"() : () -> i32
%b = "test.op_b"() : () -> i32
"test.sink"(%a, %b) : (i32, i32) -> ()
)");
  Block *body = module.get().getBody();
  // The ops are reached by position, so the order of the parsed text matters: op_a, op_b, sink.
  Operation *a = &body->front();
  Operation *b = a->getNextNode();
  Operation *sink = b->getNextNode();
  ConversionTarget target(context);
  // Covers the whole test dialect; the two calls after it add narrower rules for single ops.
  target.addIllegalDialect<TestDialect>();
  target.addLegalOp<OpB>();
  target.addDynamicallyLegalOp<SinkOp>(
      [](Operation *) -> std::optional<bool> { return std::nullopt; });
  EXPECT_TRUE(target.isIllegal(a));                        // dialect rule
  EXPECT_EQ(target.isLegal(b), std::optional<bool>(true)); // op rule wins
  // A callback without an opinion falls back to the dialect rule.
  EXPECT_EQ(target.isLegal(sink), std::optional<bool>(false));
  // The module op belongs to another dialect that has no rule. Its legality is unknown, which
  // differs from the explicit false given for the sink.
  EXPECT_EQ(target.isLegal(module.get().getOperation()), std::nullopt);
}

} // namespace
