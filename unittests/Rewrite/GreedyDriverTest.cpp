//===- GreedyDriverTest.cpp - The greedy pattern driver -------------------===//
#include "RewriteTestSupport.h"

#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::rewrite_test;

namespace {

// Runs the greedy pattern driver over small functions written as text and checks the printed IR,
// the changed flag, op attributes and what listeners recorded. A test body usually goes through
// wrap, then parse, and the driver then gets the function's region with a frozen set from
// toyPatterns. The parsed module is fixture state that the driver edits in place, so a second run
// in one test starts from what the first left, and a test that needs fresh IR must parse again.
// The driver returns failure when it stops at a limit before reaching a fixpoint.
class GreedyDriverTest : public RewriteTest {
protected:
  // Builds a new set on each call and moves it into its frozen form. With alwaysRewrite on,
  // test.spin never stops matching, so a run over it can end only at a limit.
  FrozenRewritePatternSet toyPatterns(bool alwaysRewrite = false) {
    RewritePatternSet patterns(&context);
    testdialect::populateTestGreedyPatterns(patterns, alwaysRewrite);
    return FrozenRewritePatternSet(std::move(patterns));
  }

  // The body can use %x, the i32 argument, and must not bring its own terminator, because a
  // func.return without operands is appended.
  static std::string wrap(StringRef body) {
    return "\"func.func\"() ({\n^bb0(%x: i32):\n" + body.str() +
           "  \"func.return\"() : () -> ()\n}) {function_type = (i32) -> (), "
           "sym_name = \"f\"} : () -> ()\n";
  }
};

TEST_F(GreedyDriverTest, FoldsMergesHoistsAndErasesDeadOps) {
  parse(wrap(R"(
  %u = "test.op_a"(%x) : (i32) -> i32
  %c1 = "test.constant"() {value = 1 : i32} : () -> i32
  %c2 = "test.constant"() {value = 2 : i32} : () -> i32
  %s = "test.add"(%c1, %c2) : (i32, i32) -> i32
  %t = "test.add"(%s, %c2) : (i32, i32) -> i32
  %c5 = "test.constant"() {value = 5 : i32} : () -> i32
  %dead = "test.add"(%x, %c5) : (i32, i32) -> i32
  "test.sink"(%u, %t, %c5) : (i32, i32, i32) -> ()
)"));
  // Starts as the opposite of the expected value, so the check below also proves that the driver
  // writes the flag.
  bool changed = false;
  ASSERT_TRUE(succeeded(
      applyPatternsGreedily(firstFunctionBody(), toyPatterns(), {}, &changed)));
  EXPECT_TRUE(changed);
  // (1 + 2) + 2 folds through a materialized 3 to 5, which merges with the
  // existing 5; the dead add and the unused constants go.
  EXPECT_EQ(print(firstFunctionBody().getParentOp()),
            "\"func.func\"() ({\n"
            "^bb0(%arg0: i32):\n"
            "  %0 = \"test.constant\"() {value = 5 : i32} : () -> i32\n"
            "  %1 = \"test.op_b\"(%arg0) : (i32) -> i32\n"
            "  \"test.sink\"(%1, %0, %0) : (i32, i32, i32) -> ()\n"
            "  \"func.return\"() : () -> ()\n"
            "}) {function_type = (i32) -> (), sym_name = \"f\"} : () -> ()");

  // A second run finds nothing to do.
  changed = true;
  EXPECT_TRUE(succeeded(
      applyPatternsGreedily(firstFunctionBody(), toyPatterns(), {}, &changed)));
  EXPECT_FALSE(changed);
}

TEST_F(GreedyDriverTest, ConstantsAreHoistedOutOfNestedRegions) {
  parse(wrap(R"(
  "test.mark"() ({
    %c = "test.constant"() {value = 7 : i32} : () -> i32
    "test.sink"(%c) : (i32) -> ()
  }) {parent_first = false} : () -> ()
  %d = "test.constant"() {value = 7 : i32} : () -> i32
  "test.sink"(%d) : (i32) -> ()
)"));
  ASSERT_TRUE(
      succeeded(applyPatternsGreedily(firstFunctionBody(), toyPatterns())));
  std::string text = print(firstFunctionBody().getParentOp());
  // One constant, first in the function, used in both places.
  EXPECT_EQ(text.find("test.constant"), text.rfind("test.constant"));
  // The find/rfind comparison above would also hold if no constant were left, so this match is
  // what proves that one exists and directly follows the block header.
  EXPECT_NE(text.find("^bb0(%arg0: i32):\n  %0 = \"test.constant\""),
            std::string::npos)
      << text;
  // The closing brace after the sink ties this match to the copy inside test.mark, which now reads
  // a value defined outside its region.
  EXPECT_NE(text.find("\"test.sink\"(%0) : (i32) -> ()\n  }"),
            std::string::npos)
      << text;
}

TEST_F(GreedyDriverTest, AlwaysRewritingPatternDoesNotConverge) {
  parse(wrap("  \"test.spin\"() : () -> ()\n"));
  bool changed = false;
  GreedyRewriteConfig config;
  EXPECT_TRUE(failed(applyPatternsGreedily(
      firstFunctionBody(), toyPatterns(true), config, &changed)));
  // The flag reports edits even when the run fails: the rewrites done before the limit stay in the
  // IR.
  EXPECT_TRUE(changed);
  // The rewrite count is bounded: 10 sweeps of bounded work each.
  Operation &spin = firstFunctionBody().front().front();
  int64_t count = spin.getAttrOfType<IntegerAttr>("count").getInt();
  // At least one rewrite in each of the 10 sweeps gives the lower bound; the upper one allows 40 a
  // sweep, 400 in all.
  EXPECT_GE(count, 10);
  EXPECT_LE(count, 10 * 40);

  // A rewrite limit stops it as well.
  config.maxIterations = GreedyRewriteConfig::kNoLimit;
  // With the sweep limit lifted, only this limit can end the run.
  config.maxNumRewrites = 5;
  EXPECT_TRUE(failed(
      applyPatternsGreedily(firstFunctionBody(), toyPatterns(true), config)));
  // The counter carries on from the first run, so exactly 5 more rewrites are expected. Reading it
  // through the same reference relies on test.spin being updated in place, not replaced.
  EXPECT_EQ(spin.getAttrOfType<IntegerAttr>("count").getInt(), count + 5);
}

TEST_F(GreedyDriverTest, HigherBenefitWinsRegardlessOfInsertionOrder) {
  parse(wrap("  %p = \"test.pick\"() : () -> i32\n"
             "  \"test.sink\"(%p) : (i32) -> ()\n"));
  ASSERT_TRUE(
      succeeded(applyPatternsGreedily(firstFunctionBody(), toyPatterns())));
  Operation &pick = firstFunctionBody().front().front();
  EXPECT_EQ(pick.getAttrOfType<StringAttr>("chosen").getValue(), "high");
}

TEST_F(GreedyDriverTest, TraversalOrderDecidesWhatPatternsSee) {
  // The text is parsed again for each order, since the attributes written by the first run would
  // otherwise still be there.
  for (bool topDown : {false, true}) {
    parse(wrap(R"(
  "test.mark"() ({
    "test.mark"() ({
    }) : () -> ()
  }) : () -> ()
)"));
    GreedyRewriteConfig config;
    config.useTopDownTraversal = topDown;
    ASSERT_TRUE(succeeded(
        applyPatternsGreedily(firstFunctionBody(), toyPatterns(), config)));
    Operation &outer = firstFunctionBody().front().front();
    Operation &inner = outer.getRegion(0).front().front();
    // The inner op records whether its parent was handled before it: true for top-down, false for
    // bottom-up.
    EXPECT_EQ(inner.getAttrOfType<BoolAttr>("parent_first").getValue(),
              topDown);
  }
}

TEST_F(GreedyDriverTest, FailureAfterCreatingOpsLeavesNoTrace) {
  parse(wrap("  \"test.fail_after_create\"() : () -> ()\n"));
  std::string before = print(module.get().getOperation());
  RecordingListener listener;
  listener.context = &context;
  GreedyRewriteConfig config;
  config.listener = &listener;
  bool changed = true;
  // A pattern that gives up is not a driver failure; the run still converges and reports no
  // change, although an op was created and erased on the way.
  EXPECT_TRUE(succeeded(applyPatternsGreedily(
      firstFunctionBody(), toyPatterns(), config, &changed)));
  EXPECT_FALSE(changed);
  EXPECT_EQ(print(module.get().getOperation()), before);
  // The listener heard the op being made and erased, and the reason.
  EXPECT_EQ(listener.inserted, listener.erased);
  // One entry means the failed root was tried once and not queued again by the creation and
  // erasure of the temporary op.
  ASSERT_EQ(listener.failures.size(), 1u);
  EXPECT_EQ(listener.failures[0], "created an op, then gave up");
}

TEST_F(GreedyDriverTest, HostListenerHearsFailuresWithTheirRoot) {
  parse(wrap("  %p = \"test.pick\"() {chosen = \"x\"} : () -> i32\n"
             "  \"test.sink\"(%p) : (i32) -> ()\n"));
  RecordingListener host;
  host.context = &context;
  // Registers the listener on the context, not in the config, for the length of this scope. The
  // host object is declared first, so it outlives the registration.
  ScopedHostRewriteListener scoped(&context, &host);
  ASSERT_TRUE(
      succeeded(applyPatternsGreedily(firstFunctionBody(), toyPatterns())));
  // The preset chosen attribute makes the patterns for test.pick refuse, giving two entries for
  // the one op. Each starts with the root's name, unlike the bare message a config listener
  // records in the test above.
  EXPECT_EQ(host.failures,
            (std::vector<std::string>{"test.pick: already chosen",
                                      "test.pick: already chosen"}));
}

TEST_F(GreedyDriverTest, EmptySetStillFoldsAndCleansUp) {
  parse(wrap(R"(
  %c = "test.constant"() {value = 0 : i32} : () -> i32
  %s = "test.add"(%x, %c) : (i32, i32) -> i32
  %unused = "test.op_a"(%s) : (i32) -> i32
  "test.sink"(%s) : (i32) -> ()
)"));
  // A default-constructed set holds no patterns, so test.op_a is not turned into test.op_b but
  // erased as dead. The add of %x and 0 folds to %x, which leaves the constant without users.
  FrozenRewritePatternSet none;
  ASSERT_TRUE(succeeded(applyPatternsGreedily(firstFunctionBody(), none)));
  EXPECT_EQ(print(firstFunctionBody().getParentOp()),
            "\"func.func\"() ({\n"
            "^bb0(%arg0: i32):\n"
            "  \"test.sink\"(%arg0) : (i32) -> ()\n"
            "  \"func.return\"() : () -> ()\n"
            "}) {function_type = (i32) -> (), sym_name = \"f\"} : () -> ()");
}

TEST_F(GreedyDriverTest, FoldingAndConstantMergingCanBeTurnedOff) {
  parse(wrap(R"(
  %a = "test.constant"() {value = 1 : i32} : () -> i32
  %b = "test.constant"() {value = 1 : i32} : () -> i32
  %s = "test.add"(%a, %b) : (i32, i32) -> i32
  "test.sink"(%s) : (i32) -> ()
)"));
  std::string before = print(module.get().getOperation());
  GreedyRewriteConfig config;
  // With folding on, 1 + 1 would become 2; with merging on, the two equal constants would become
  // one. Everything here feeds the sink, so dead-op removal has nothing to take either.
  config.fold = false;
  config.cseConstants = false;
  bool changed = true;
  ASSERT_TRUE(succeeded(applyPatternsGreedily(
      firstFunctionBody(), toyPatterns(), config, &changed)));
  EXPECT_FALSE(changed);
  EXPECT_EQ(print(module.get().getOperation()), before);
}

TEST_F(GreedyDriverTest, UnreachableBlocksAndUnregisteredOpsOnSimplify) {
  // Has to come before parse, which would otherwise reject other.effect as an op of an unknown
  // dialect.
  context.allowUnregisteredDialects();
  parse(R"(
"func.func"() ({
  %a = "test.op_a"() : () -> i32
  "other.effect"(%a) : (i32) -> ()
  "func.return"() : () -> ()
^dead:
  "func.return"() : () -> ()
}) {function_type = () -> (), sym_name = "f"} : () -> ()
)");
  ASSERT_TRUE(
      succeeded(applyPatternsGreedily(firstFunctionBody(), toyPatterns())));
  // Source names are not kept in the printed text, so the block labelled ^dead would show up as
  // ^bb1.
  std::string text = print(module.get().getOperation());
  // The unreachable block goes; the unregistered op (assumed to have
  // effects) and what it uses stay.
  EXPECT_EQ(text.find("^bb1"), std::string::npos) << text;
  EXPECT_NE(text.find("\"other.effect\""), std::string::npos) << text;
  // test.op_a was still rewritten to test.op_b, so an unregistered user does not keep patterns
  // from replacing its operand.
  EXPECT_NE(text.find("\"test.op_b\""), std::string::npos) << text;
}

} // namespace
