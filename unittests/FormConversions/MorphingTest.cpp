//===- MorphingTest.cpp - The morphing pass and the small form rewrites ---===//
//
// What text tests do not reach: the option record of "linalg-morph-ops"
// landing in the pass's options through their setters, the pass's identity
// and option table, its failure when opposite directions undo each other,
// and the roots, order and debug names of the patterns the population
// functions add.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Morphing.h>

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/Pass.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;

namespace {

// Position matters here: the tests compare entry i with the pass's i-th option and with the i-th
// pointer of the `fields` array further down. A new option therefore has to be added at the same
// index in this table, in that array and in the pass.
const char *const kOptionNames[] = {"named-to-category", "category-to-generic",
                                    "named-to-generic", "generic-to-named",
                                    "generic-to-category"};

// Finds an option by name and returns its value as printed, so the tests compare text without
// knowing the concrete pass class. An unknown name gives "<missing>", which equals neither "true"
// nor "false", so a renamed option fails the comparison instead of dereferencing null.
std::string optionValue(Pass &pass, StringRef name) {
  detail::PassOptionBase *option = pass.findOption(name);
  if (!option)
    return "<missing>";
  std::string text;
  wexo::raw_string_ostream os(text);
  option->printValue(os);
  // The flush comes before the return so that whatever the stream still holds is part of the
  // returned text.
  os.flush();
  return text;
}

TEST(MorphOpsPassTest, IdentityAndOptionTable) {
  std::unique_ptr<Pass> pass = createLinalgMorphOpsPass();
  EXPECT_EQ(pass->getName(), "LinalgMorphOpsPass");
  EXPECT_EQ(pass->getArgument(), "linalg-morph-ops");
  EXPECT_EQ(pass->getDescription(), "Convert linalg ops between forms");

  ArrayRef<detail::PassOptionBase *> options = pass->getOptions();
  // An assertion rather than an expectation, because the loop below uses the option count to index
  // a table of five names.
  ASSERT_EQ(options.size(), 5u);
  for (size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i]->getArgument(), kOptionNames[i]);
    EXPECT_EQ(options[i]->getValueKindName(), "bool");
    // A pass built without a record reads false but does not count as set. The record test below
    // expects `hasValue()` to be true even for options left at false, so the value and the set
    // flag have to be checked separately.
    EXPECT_FALSE(options[i]->hasValue());
    EXPECT_EQ(optionValue(*pass, kOptionNames[i]), "false");
  }
  EXPECT_EQ(options[0]->getDescription(),
            "convert named ops to category op e.g. `linalg.elementwise`");
  EXPECT_EQ(options[3]->getDescription(),
            "convert linalg.generic to equivalent named ops");

  // The registry starts out empty, so whatever names it holds after the call were put there by the
  // pass.
  DialectRegistry registry;
  pass->getDependentDialects(registry);
  std::vector<StringRef> dialects = registry.getDialectNames();
  ASSERT_EQ(dialects.size(), 1u);
  EXPECT_EQ(dialects[0], "linalg");
}

// Each field of the record reaches the option of the same name, and every
// option counts as set (the record goes through the setters, also for
// false), so a clone carries the values over.
TEST(MorphOpsPassTest, RecordFieldsReachTheirOptions) {
  // One field is true per round. For field 2, "named-to-generic" must print "true" and the other
  // four "false". If that field landed in option 3 instead, the round would report option 2 as
  // wrongly false and option 3 as wrongly true.
  for (unsigned field = 0; field < 5; ++field) {
    // The record is rebuilt in each round, which resets the field set in the round before; the
    // pointers below refer to this round's record and have to be rebuilt with it.
    LinalgMorphOpsPassOptions record;
    bool *fields[] = {&record.namedToCategory, &record.categoryToGeneric,
                      &record.namedToGeneric, &record.genericToNamed,
                      &record.genericToCategory};
    *fields[field] = true;
    std::unique_ptr<Pass> pass = createLinalgMorphOpsPass(record);
    // The clone is made from the configured pass and not from the record, so its values can only
    // have come through the pass's own options.
    std::unique_ptr<Pass> copy = pass->clone();
    for (unsigned i = 0; i < 5; ++i) {
      const char *expected = i == field ? "true" : "false";
      EXPECT_EQ(optionValue(*pass, kOptionNames[i]), expected)
          << "field " << field << ", option " << kOptionNames[i];
      EXPECT_TRUE(pass->findOption(kOptionNames[i])->hasValue());
      EXPECT_EQ(optionValue(*copy, kOptionNames[i]), expected);
    }
  }
}

// Fixture for the tests that need a context, either to parse ops or to build pattern sets.
// Dialects are registered and loaded in the constructor, so the linalg and func ops are known
// before a test body starts.
class MorphOpsRunTest : public ::testing::Test {
protected:
  MorphOpsRunTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  // Returns a new module on each call, holding one `linalg.add` with inputs %a and %b and init %o.
  // The caller owns it, and as a local of the test body it is destroyed before the fixture's
  // context, which its types and ops refer to.
  OwningOpRef<ModuleOp> parseAdd() {
    const char *text = R"(
"func.func"() ({
^bb0(%a: tensor<4xf32>, %b: tensor<4xf32>, %o: tensor<4xf32>):
  %s = "linalg.add"(%a, %b, %o) : (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  "func.return"(%s) : (tensor<4xf32>) -> ()
}) {function_type = (tensor<4xf32>, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>, sym_name = "f"} : () -> ()
)";
    return parseSourceString(text, context.get());
  }

  std::unique_ptr<NorvContext> context;
};

// Generalizing and specializing in one pattern set never settles: the
// driver hits its iteration limit and the pass reports failure. One
// direction alone succeeds.
TEST_F(MorphOpsRunTest, OppositeDirectionsFailThePass) {
  OwningOpRef<ModuleOp> module = parseAdd();
  ASSERT_TRUE(module);
  LinalgMorphOpsPassOptions both;
  both.namedToGeneric = true;
  both.genericToNamed = true;
  EXPECT_TRUE(failed(
      createLinalgMorphOpsPass(both)->runOn(module.get().getOperation())));

  // The failed run may have left the add in either form, so the single-direction run starts from a
  // fresh parse and does not depend on where the first one stopped.
  OwningOpRef<ModuleOp> again = parseAdd();
  ASSERT_TRUE(again);
  LinalgMorphOpsPassOptions one;
  one.namedToGeneric = true;
  EXPECT_TRUE(succeeded(
      createLinalgMorphOpsPass(one)->runOn(again.get().getOperation())));
}

std::string rootName(const RewritePattern &pattern) {
  std::optional<OperationName> root = pattern.getRootKind();
  return root ? root->getStringRef().str() : std::string("<none>");
}

TEST_F(MorphOpsRunTest, NamedToElementwiseRootsInTableOrder) {
  RewritePatternSet patterns(context.get());
  linalg::populateLinalgNamedToElementwisePatterns(patterns);
  // The table is compared by index, so it pins the order in which the population function adds its
  // patterns as well as the set of roots. Moving one pattern there means moving its name here.
  const char *expected[] = {
      "linalg.select", "linalg.add",          "linalg.sub",   "linalg.mul",
      "linalg.div",    "linalg.div_unsigned", "linalg.powf",  "linalg.exp",
      "linalg.log",    "linalg.abs",          "linalg.ceil",  "linalg.floor",
      "linalg.negf",   "linalg.reciprocal",   "linalg.round", "linalg.sqrt",
      "linalg.rsqrt",  "linalg.square",       "linalg.tanh",  "linalg.erf"};
  ASSERT_EQ(patterns.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    const RewritePattern &pattern = *patterns.getNativePatterns()[i];
    EXPECT_EQ(rootName(pattern), expected[i]);
    EXPECT_EQ(static_cast<unsigned>(pattern.getBenefit().getBenefit()), 1u);
    // Only the part up to the angle bracket is searched for: the text after it is the template
    // argument, which differs from one root op to the next.
    EXPECT_NE(pattern.getDebugName().find("NamedToElementwisePattern<"),
              StringRef::npos);
  }
}

TEST_F(MorphOpsRunTest, SmallRewritePatterns) {
  RewritePatternSet bubble(context.get());
  linalg::populateBubbleUpExtractSliceOpPatterns(bubble);
  ASSERT_EQ(bubble.size(), 1u);
  EXPECT_EQ(rootName(*bubble.getNativePatterns()[0]), "tensor.extract_slice");
  EXPECT_NE(bubble.getNativePatterns()[0]->getDebugName().find(
                "BubbleUpExtractSliceOpPattern"),
            StringRef::npos);

  // A second, empty set is used so that the size of 1 counts only what this population function
  // adds.
  RewritePatternSet fold(context.get());
  linalg::populateFoldAddIntoDestPatterns(fold);
  ASSERT_EQ(fold.size(), 1u);
  EXPECT_EQ(rootName(*fold.getNativePatterns()[0]), "linalg.add");
  EXPECT_EQ(fold.getNativePatterns()[0]->getDebugName(), "FoldAddIntoDest");
}

} // namespace
