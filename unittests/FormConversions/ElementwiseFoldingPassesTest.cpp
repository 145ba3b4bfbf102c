//===- ElementwiseFoldingPassesTest.cpp - Folding patterns and passes -----===//
//
// What the folding population functions add (debug names, roots, benefits,
// order) and what the folding passes declare (argument, name, description,
// dependent dialects), including after cloning.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/DepthwiseConv.h>
#include <linalg-transforms/Patterns/ElementwiseFolding.h>

#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/Pass.h>
#include <norv/Rewrite/RewritePattern.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;

namespace {

// Compares what the folding code declares with tables of expected values; no module is parsed and
// no pass is run. One test calls each population function on an empty set and checks the patterns
// it added, in order. The other creates each pass, clones it and puts both through the same
// checks. The fixture supplies a context with the platform dialects loaded, in which the pattern
// sets are created.
class ElementwiseFoldingPassesTest : public ::testing::Test {
protected:
  ElementwiseFoldingPassesTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }
  std::unique_ptr<NorvContext> context;
};

// One pattern as the set should report it: its debug name, which includes the anonymous namespace
// and any template arguments, and the name of the op it is rooted on.
struct ExpectedPattern {
  const char *debugName;
  const char *root;
};

struct PopulationCase {
  const char *what;
  void (*populate)(RewritePatternSet &);
  // Listed in the order the function adds them, since the test pairs them with the set by index.
  std::vector<ExpectedPattern> patterns;
};

TEST_F(ElementwiseFoldingPassesTest, PopulationFunctionsAddTheirPatterns) {
  const PopulationCase cases[] = {
      {"fold into elementwise",
       linalg::populateLinalgFoldIntoElementwisePatterns,
       {{"(anonymous namespace)::FoldIntoElementwisePattern<"
         "norv::linalg::TransposeOp, norv::linalg::BroadcastOp>",
         "linalg.elementwise"}}},
      {"inline scalar operands",
       linalg::populateInlineConstantOperandsPatterns,
       {{"(anonymous namespace)::InlineScalarOperands", "linalg.generic"}}},
      {"simplify depthwise conv",
       linalg::populateSimplifyDepthwiseConvPatterns,
       {{"(anonymous namespace)::SimplifyDepthwiseConvOp",
         "linalg.depthwise_conv_2d_nhwc_hwcm"},
        {"(anonymous namespace)::SimplifyDepthwiseConvQOp",
         "linalg.depthwise_conv_2d_nhwc_hwcm_q"}}},
  };
  for (const PopulationCase &c : cases) {
    // Adds the label of the row to any failure in the loop, which would otherwise not tell the
    // rows apart.
    SCOPED_TRACE(c.what);
    RewritePatternSet set(context.get());
    c.populate(set);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists and
    // could run past the end of the shorter one.
    ASSERT_EQ(set.size(), c.patterns.size());
    for (size_t i = 0; i < c.patterns.size(); ++i) {
      const RewritePattern &pattern = *set.getNativePatterns()[i];
      EXPECT_EQ(pattern.getDebugName().str(), c.patterns[i].debugName);
      // The root is optional and is dereferenced on the next line, so its presence is asserted
      // first.
      ASSERT_TRUE(pattern.getRootKind().has_value());
      EXPECT_EQ(pattern.getRootKind()->getStringRef().str(),
                c.patterns[i].root);
      EXPECT_EQ(pattern.getBenefit().getBenefit(), 1u);
      EXPECT_EQ(pattern.getContext(), context.get());
    }
  }
}

// The expected identity of one pass, together with the function that creates it.
struct PassCase {
  std::unique_ptr<Pass> (*create)();
  const char *argument;
  const char *name;
  const char *description;
  // Compared as a whole list, so an extra dialect, a missing one or a different order fails.
  std::vector<std::string> dialects;
};

TEST_F(ElementwiseFoldingPassesTest, PassesDeclareThemselvesAndClone) {
  const PassCase cases[] = {
      {createLinalgFoldIntoElementwisePass,
       "linalg-fold-into-elementwise",
       "LinalgFoldIntoElementwisePass",
       "Fold transpose and broadcast ops into elementwise",
       {"linalg"}},
      {createLinalgInlineScalarOperandsPass,
       "linalg-inline-scalar-operands",
       "LinalgInlineScalarOperandsPass",
       "Inline scalar operands into linalg generic ops",
       {"linalg"}},
      {createSimplifyDepthwiseConvPass,
       "simplify-depthwise-conv",
       "SimplifyDepthwiseConvPass",
       "Simplify depthwise convolution.",
       {"linalg", "tensor"}},
  };
  for (const PassCase &c : cases) {
    SCOPED_TRACE(c.argument);
    std::unique_ptr<Pass> pass = c.create();
    std::unique_ptr<Pass> clone = pass->clone();
    // Running the same checks on the clone shows that copying a pass keeps its argument, name,
    // description and dependent dialects.
    for (Pass *p : {pass.get(), clone.get()}) {
      EXPECT_EQ(p->getArgument().str(), c.argument);
      EXPECT_EQ(p->getName().str(), c.name);
      EXPECT_EQ(p->getDescription().str(), c.description);
      // A new registry for each pass keeps the dialects registered by the original from hiding any
      // that the clone fails to register.
      DialectRegistry registry;
      p->getDependentDialects(registry);
      std::vector<std::string> names;
      for (StringRef n : registry.getDialectNames())
        names.push_back(n.str());
      EXPECT_EQ(names, c.dialects);
    }
    // The clone has to be a separate object, or the checks above would have looked at the same
    // pass twice.
    EXPECT_NE(pass.get(), clone.get());
  }
}

} // namespace
