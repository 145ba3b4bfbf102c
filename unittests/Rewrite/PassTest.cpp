//===- PassTest.cpp - Passes, options, pipelines and the manager ----------===//
#include "../../test/lib/TestPasses.h"
#include "RewriteTestSupport.h"

#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassManager.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;
using namespace norv::rewrite_test;

namespace {

enum class Mode { Fast, Careful };

/// A pass with one option of every kind; it records its option values.
class OptionsPass : public PassBase<OptionsPass, testdialect::TestDialect> {
public:
  OptionsPass() : PassBase("options-pass", "OptionsPass", "Has options") {
    flag.setCallback([this](const bool &) { ++callbackRuns; });
  }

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

  int callbackRuns = 0;
  bool fail = false;
  int runs = 0;

  void runOnOperation() override {
    ++runs;
    if (fail)
      signalPassFailure();
  }
};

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
  const Case cases[] = {
      {"nope=1", "unknown option 'nope' of pass 'options-pass'\n"},
      {"count=x", "invalid value 'x' for option 'count' (expected int64)\n"},
      {"flag=maybe",
       "invalid value 'maybe' for option 'flag' (expected bool)\n"},
      {"mode=slow", "invalid value 'slow' for option 'mode' (expected enum)\n"},
      {"sizes=1,b", "invalid value 'b' in list option 'sizes' (expected "
                    "int64)\n"},
      {"sizes={1,2", "unterminated value of option 'sizes'\n"},
  };
  for (const Case &c : cases) {
    OptionsPass fresh;
    EXPECT_EQ(optionErrors(fresh, c.text), c.errors) << c.text;
  }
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
  ASSERT_TRUE(
      succeeded(splitPassPipeline(" a{x=1,2 y={p,q}} , b,c{}", elements, os)));
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].argument, "a");
  EXPECT_EQ(elements[0].options, "x=1,2 y={p,q}");
  EXPECT_EQ(elements[1].argument, "b");
  EXPECT_EQ(elements[2].options, "");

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

  PassManager untouched(&context);
  EXPECT_TRUE(failed(registry.parsePassPipeline("options-pass{bad=1},missing",
                                                untouched, os)));
  os.flush();
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(errors, "unknown option 'bad' of pass 'options-pass'\n"
                    "unknown pass 'missing'\n");
}

TEST_F(PassManagerTest, RunsInOrderStopsAtFailureAndLoadsDialects) {
  NorvContext fresh;
  auto moduleOp = ModuleOp::create(UnknownLoc::get(&fresh));
  PassManager pm(&fresh);
  auto first = std::make_unique<OptionsPass>();
  auto second = std::make_unique<OptionsPass>();
  first->fail = true;
  OptionsPass *firstRaw = first.get(), *secondRaw = second.get();
  pm.addPass(std::move(first));
  pm.addPass(std::move(second));
  EXPECT_EQ(fresh.getLoadedDialect("test"), nullptr);
  EXPECT_TRUE(failed(pm.run(moduleOp.getOperation())));
  EXPECT_NE(fresh.getLoadedDialect("test"), nullptr);
  EXPECT_EQ(firstRaw->runs, 1);
  EXPECT_EQ(secondRaw->runs, 0);
  firstRaw->fail = false;
  EXPECT_TRUE(succeeded(pm.run(moduleOp.getOperation())));
  EXPECT_EQ(secondRaw->runs, 1);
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
  host.context = &context;
  PassManager pm(&context);
  pm.addPass(testdialect::createTestGreedyPatternsPass());
  pm.setHostRewriteListener(&host);
  ASSERT_TRUE(succeeded(pm.run(module.get().getOperation())));
  ASSERT_FALSE(host.failures.empty());
  EXPECT_EQ(host.failures.front(),
            "test.fail_after_create: created an op, then gave up");
  // The listener is not left installed.
  EXPECT_EQ(getHostRewriteListener(&context), nullptr);
}

} // namespace
