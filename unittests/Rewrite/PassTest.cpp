//===- PassTest.cpp - Passes, options, pipelines and the manager ----------===//
#include "../../test/lib/TestPasses.h"
#include "RewriteTestSupport.h"

#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassManager.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;
using namespace norv::rewrite_test;

namespace {

// Exercises pass options, pipeline text and the pass manager with one pass class that has options
// of several kinds and counts its own runs. The option tests feed text to a pass and compare exact
// error strings, then cover values assigned by code, cloning and printing. The pipeline test
// splits text into names and raw option strings; the manager tests build pipelines from text or by
// hand and run them on a module. A manager takes ownership of its passes, so the tests take raw
// pointers before the move and read the counters through them.
enum class Mode { Fast, Careful };

/// A pass with one option of every kind; it records its option values.
class OptionsPass : public PassBase<OptionsPass, testdialect::TestDialect> {
public:
  OptionsPass() : PassBase("options-pass", "OptionsPass", "Has options") {
    // Counts assignments to flag, which lets the tests see that parsing sets it once and that a
    // clone's value goes through the same setter.
    flag.setCallback([this](const bool &) { ++callbackRuns; });
  }

  // Declaration order shows in the printed pipeline: the clone test sets sizes before mode but
  // expects mode first. Reordering these members changes that text.
  Option<bool> flag{*this, "flag", "A flag", false};
  Option<int64_t> count{*this, "count", "A count", 3};
  Option<unsigned> small{*this, "small", "An unsigned", 1};
  Option<std::string> label{*this, "label", "A label", "none"};
  Option<Mode> mode{*this,
                    "mode",
                    "A mode",
                    Mode::Fast,
                    {{Mode::Fast, "fast"}, {Mode::Careful, "careful"}}};
  ListOption<int64_t> sizes{*this, "sizes", "Sizes"};
  Option<int64_t> depth{*this, "depth", "A non-negative depth", 0,
                        kNonNegative};
  Option<std::string> kind{*this, "kind", "A kind", "a",
                           OptionChoices{"a", "b"}};
  // The constraint judges single entries, so 1,-2 fails on -2. That the entries together form a
  // permutation is checked in verifyOptions.
  ListOption<int64_t> order{*this, "order", "A permutation", kNonNegative};

  // Holds the rule that spans a whole list: {1, 1} passes the per-entry check yet is refused here.
  // An empty list, the default, is accepted.
  LogicalResult verifyOptions(OptionErrorReporter report) const override {
    return checkOptionPermutation(order, report);
  }

  int callbackRuns = 0;
  // A plain member, not an option, so option text can't set it; tests switch it between runs.
  bool fail = false;
  int runs = 0;

  void runOnOperation() override {
    // Counted before the failure is signalled, so a failing run still shows up in runs.
    ++runs;
    if (fail)
      signalPassFailure();
  }
};

// Applies the text to the pass and returns "ok", or the reported messages with a newline after
// each. The reporter returns failure because the option code expects a result it can pass on.
std::string optionErrors(Pass &pass, StringRef text) {
  std::string errors;
  if (succeeded(pass.initializeOptions(text, [&](const Twine &message) {
        errors += message.str() + "\n";
        return failure();
      })))
    return "ok";
  return errors;
}

TEST(PassOptionsTest, ParsesEveryKindAndReportsBadText) {
  OptionsPass pass;
  // A bare flag means true, quotes keep the space inside a label, and braces let a list contain
  // blanks after its commas.
  EXPECT_EQ(optionErrors(pass, "flag count=-7 small=9 label=\"a b\" "
                               "mode=careful sizes={4, 8,16}"),
            "ok");
  EXPECT_TRUE(pass.flag);
  EXPECT_EQ(pass.count, -7);
  EXPECT_EQ(pass.small, 9u);
  EXPECT_EQ(pass.label.getValue(), "a b");
  EXPECT_EQ(pass.mode.getValue(), Mode::Careful);
  EXPECT_EQ(pass.sizes.vec(), (std::vector<int64_t>{4, 8, 16}));
  EXPECT_EQ(pass.callbackRuns, 1);

  struct Case {
    const char *text;
    const char *errors;
  };
  // Every text has one fault. For lists the message quotes the bad entry, not the whole value:
  // sizes=1,b complains about b alone.
  const Case cases[] = {
      {"nope=1", "unknown option 'nope' of pass 'options-pass'\n"},
      {"count=x", "invalid value 'x' for option 'count' (expected int64)\n"},
      {"flag=maybe",
       "invalid value 'maybe' for option 'flag' (expected bool)\n"},
      {"mode=slow", "invalid value 'slow' for option 'mode' (expected enum)\n"},
      {"sizes=1,b", "invalid value 'b' in list option 'sizes' (expected "
                    "int64)\n"},
      {"sizes={1,2", "unterminated value of option 'sizes'\n"},
      {"depth=-1", "invalid value '-1' for option 'depth' (expected an "
                   "integer >= 0)\n"},
      {"kind=c", "invalid value 'c' for option 'kind' (expected one of a, "
                 "b)\n"},
      {"order=1,-2", "invalid value '-2' in list option 'order' (expected an "
                     "integer >= 0)\n"},
  };
  for (const Case &c : cases) {
    // A new pass for each case keeps values set by an earlier text out of the next one.
    OptionsPass fresh;
    EXPECT_EQ(optionErrors(fresh, c.text), c.errors) << c.text;
  }
}

TEST(PassOptionsTest, CommasSeparateOptionsOnlyBeforeAName) {
  OptionsPass pass;
  // The comma after 4 is followed by count=, so it ends the list and starts an option. The comma
  // in x,y is followed by no name with an equals sign, so it stays in the label.
  EXPECT_EQ(optionErrors(pass, "sizes=2,4,count=5,flag=on,label=x,y small=3"),
            "ok");
  EXPECT_EQ(pass.sizes.vec(), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(pass.count, 5);
  EXPECT_TRUE(pass.flag);
  EXPECT_EQ(pass.label.getValue(), "x,y");
  EXPECT_EQ(pass.small, 3u);
}

TEST(PassOptionsTest, CheckOptionsCoversValuesSetByCode) {
  std::string errors;
  auto check = [&](const OptionsPass &pass) {
    errors.clear();
    return succeeded(pass.checkOptions(
        [&](const Twine &message) { errors += message.str() + "\n"; }));
  };
  OptionsPass pass;
  EXPECT_TRUE(check(pass));
  // Assigning by code does not refuse a bad value; it stays in the option until checkOptions looks
  // at it.
  pass.depth = -3;
  pass.kind = std::string("z");
  // Both faults are reported in one call, in declaration order, rather than stopping at the first.
  EXPECT_FALSE(check(pass));
  EXPECT_EQ(errors, "invalid value '-3' for option 'depth' (expected an "
                    "integer >= 0)\n"
                    "invalid value 'z' for option 'kind' (expected one of a, "
                    "b)\n");
  OptionsPass permuted;
  // Two entries must be 0 and 1 in some order; here 1 occurs twice and 0 is missing.
  permuted.order = {1, 1};
  EXPECT_FALSE(check(permuted));
  EXPECT_EQ(errors, "invalid value '1,1' for option 'order' (expected a "
                    "permutation of 0 to 1)\n");
  // Parsing replaces the old list. Had it appended, the value would be 1,1,1,0 and the next check
  // would fail.
  EXPECT_EQ(optionErrors(permuted, "order=1,0"), "ok");
  EXPECT_TRUE(check(permuted));
}

TEST(PassOptionsTest, CloneCopiesOptionValuesAndIdentity) {
  OptionsPass pass;
  ASSERT_EQ(optionErrors(pass, "flag=true count=11 sizes=1,2 mode=careful"),
            "ok");
  std::unique_ptr<Pass> copy = pass.clone();
  auto &typed = static_cast<OptionsPass &>(*copy);
  EXPECT_EQ(copy->getTypeID(), pass.getTypeID());
  EXPECT_TRUE(typed.flag);
  EXPECT_EQ(typed.count, 11);
  EXPECT_EQ(typed.sizes.vec(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(typed.mode.getValue(), Mode::Careful);
  // Copying a value goes through the setter, as setting it did.
  EXPECT_EQ(typed.callbackRuns, 1);

  std::string text;
  wexo::raw_string_ostream os(text);
  pass.printAsTextualPipeline(os);
  os.flush();
  EXPECT_EQ(text, "options-pass{flag=true count=11 mode=careful sizes=1,2}");
}

TEST(PassPipelineTest, SplitsAndReportsMalformedText) {
  std::string errors;
  wexo::raw_string_ostream os(errors);
  std::vector<PassPipelineElement> elements;
  // Only commas outside braces separate elements: the ones in x=1,2 and {p,q} stay in the options
  // of a. Blanks around elements are dropped, and c{} yields an empty option string.
  ASSERT_TRUE(
      succeeded(splitPassPipeline(" a{x=1,2 y={p,q}} , b,c{}", elements, os)));
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].argument, "a");
  EXPECT_EQ(elements[0].options, "x=1,2 y={p,q}");
  EXPECT_EQ(elements[1].argument, "b");
  EXPECT_EQ(elements[2].options, "");

  // In order: an unclosed brace, a stray closing brace, an empty element, text after the options,
  // and options without a pass name.
  for (const char *bad : {"a{x", "a}", "a,,b", "a{x}y", "{x}"}) {
    std::vector<PassPipelineElement> ignored;
    EXPECT_TRUE(failed(splitPassPipeline(bad, ignored, os))) << bad;
  }
}

class PassManagerTest : public RewriteTest {};

TEST_F(PassManagerTest, RegistryBuildsPipelinesAndNamesErrors) {
  PassRegistry registry;
  registry.registerPass<OptionsPass>();
  registerTestPasses(registry);
  ASSERT_NE(registry.lookup("test-greedy-patterns"), nullptr);

  std::string errors;
  wexo::raw_string_ostream os(errors);
  PassManager pm(&context);
  ASSERT_TRUE(succeeded(registry.parsePassPipeline(
      "options-pass{count=2},test-canonicalize", pm, os)));
  ASSERT_EQ(pm.size(), 2u);
  EXPECT_EQ(static_cast<OptionsPass &>(*pm.getPasses()[0]).count, 2);

  // Both elements are wrong and both get a message, so parsing goes on after the first error, yet
  // no pass is added to the manager.
  PassManager untouched(&context);
  EXPECT_TRUE(failed(registry.parsePassPipeline("options-pass{bad=1},missing",
                                                untouched, os)));
  os.flush();
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(errors, "unknown option 'bad' of pass 'options-pass'\n"
                    "unknown pass 'missing'\n");
}

TEST_F(PassManagerTest, RunsInOrderStopsAtFailureAndLoadsDialects) {
  // The fixture's context has loaded its dialects already, so a new one is needed to see the run
  // load "test".
  NorvContext fresh;
  auto moduleOp = ModuleOp::create(UnknownLoc::get(&fresh));
  PassManager pm(&fresh);
  auto first = std::make_unique<OptionsPass>();
  auto second = std::make_unique<OptionsPass>();
  first->fail = true;
  OptionsPass *firstRaw = first.get(), *secondRaw = second.get();
  pm.addPass(std::move(first));
  pm.addPass(std::move(second));
  // Adding the passes loads nothing. The dialect named in OptionsPass's base class is loaded by
  // run, and stays loaded although that run fails.
  EXPECT_EQ(fresh.getLoadedDialect("test"), nullptr);
  EXPECT_TRUE(failed(pm.run(moduleOp.getOperation())));
  EXPECT_NE(fresh.getLoadedDialect("test"), nullptr);
  EXPECT_EQ(firstRaw->runs, 1);
  EXPECT_EQ(secondRaw->runs, 0);
  // The same manager can run again after a failure; now the second pass gets its turn.
  firstRaw->fail = false;
  EXPECT_TRUE(succeeded(pm.run(moduleOp.getOperation())));
  EXPECT_EQ(secondRaw->runs, 1);
  moduleOp->erase();
}

TEST_F(PassManagerTest, RefusesBadOptionsAndNamesSilentFailures) {
  auto moduleOp = ModuleOp::create(UnknownLoc::get(&context));
  std::vector<std::string> errors;
  ScopedDiagnosticHandler handler(&context, [&](Diagnostic &diag) {
    errors.push_back(diag.str());
    return success();
  });

  // A bad value set by code: nothing runs.
  PassManager pm(&context);
  auto bad = std::make_unique<OptionsPass>();
  // Set directly, the value bypasses the parser, so the manager has to catch it when run is
  // called.
  bad->depth = -1;
  OptionsPass *badRaw = bad.get();
  pm.addPass(std::make_unique<OptionsPass>());
  pm.addPass(std::move(bad));
  EXPECT_TRUE(failed(pm.run(moduleOp.getOperation())));
  EXPECT_EQ(badRaw->runs, 0);
  // The refusal gives just this one error, without a general "failed" message on top.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "pass 'options-pass': invalid value '-1' for option "
                       "'depth' (expected an integer >= 0)");

  // A pass that signals failure without an error gets one.
  errors.clear();
  PassManager failing(&context);
  auto silent = std::make_unique<OptionsPass>();
  silent->fail = true;
  failing.addPass(std::move(silent));
  EXPECT_TRUE(failed(failing.run(moduleOp.getOperation())));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "pass 'options-pass' failed");
  moduleOp->erase();
}

TEST_F(PassManagerTest, HostListenerReachesPatternsInsidePasses) {
  parse(R"(
"func.func"() ({
  "test.fail_after_create"() : () -> ()
  "func.return"() : () -> ()
}) {function_type = () -> (), sym_name = "f"} : () -> ()
)");
  RecordingListener host;
  // Must be set before the run, since the listener builds its diagnostics with a location from
  // this context.
  host.context = &context;
  PassManager pm(&context);
  pm.addPass(testdialect::createTestGreedyPatternsPass());
  pm.setHostRewriteListener(&host);
  ASSERT_TRUE(succeeded(pm.run(module.get().getOperation())));
  ASSERT_FALSE(host.failures.empty());
  // The op name in front is added by notifyPatternMatchFailure from the root, so the message
  // arrived through that call and not through the plain notifyMatchFailure.
  EXPECT_EQ(host.failures.front(),
            "test.fail_after_create: created an op, then gave up");
  // The listener is not left installed.
  EXPECT_EQ(getHostRewriteListener(&context), nullptr);
}

} // namespace
