//===- TestPasses.cpp - Test-only passes ----------------------------------===//
//
// Both passes run the greedy driver on each region of the op they are given
// and fail, with an error on the op, when it does not converge.
//
//===----------------------------------------------------------------------===//
#include "TestDialect.h"
#include "TestPasses.h"

#include <norv/IR/DialectRegistry.h>
#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/Canonicalization.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::testdialect;

namespace {

// Drives two sets of rewrite patterns over the op a pass runs on. Each pass fills a pattern set,
// freezes it and hands it to one shared helper, whose failure it turns into a pass failure. The
// passes differ in where the patterns come from and in whether options shape the driver's config.
// The factories and the registration functions at the end are the way in from outside, since the
// pass classes are local to the file.
LogicalResult runGreedyOnRegions(Operation *op,
                                 const FrozenRewritePatternSet &patterns,
                                 const GreedyRewriteConfig &config) {
  bool converged = true;
  // The `&=` does not stop at a failure: with two regions where the first does not converge, the
  // second is still rewritten, and the op gets one error in total.
  for (Region &region : op->getRegions())
    converged &= succeeded(applyPatternsGreedily(region, patterns, config));
  if (!converged)
    return op->emitError("greedy rewriting did not converge");
  return success();
}

class TestGreedyPatternsPass
    : public PassBase<TestGreedyPatternsPass, TestDialect> {
public:
  TestGreedyPatternsPass()
      : PassBase("test-greedy-patterns", "TestGreedyPatternsPass",
                 "Run the test dialect's toy patterns with the greedy "
                 "driver") {}

  Option<bool> topDown{*this, "top-down", "Visit parents before children",
                       false};
  // On input holding test.spin this keeps the driver from converging, so the sweep limit ends the
  // run and the error path is reached.
  Option<bool> alwaysRewrite{*this, "always-rewrite",
                             "Add a pattern that rewrites test.spin forever",
                             false};
  Option<bool> fold{*this, "fold", "Fold ops", true};
  Option<int64_t> maxIterations{*this, "max-iterations",
                                "Sweeps before giving up", 10,
                                OptionRange{1, 1000}};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateTestGreedyPatterns(patterns, alwaysRewrite);
    // The set is moved from here, so every pattern has to be added before this line. Freezing once
    // lets all regions share the same set.
    FrozenRewritePatternSet frozen(std::move(patterns));
    // Fields not assigned below keep the driver's defaults.
    GreedyRewriteConfig config;
    config.useTopDownTraversal = topDown;
    config.fold = fold;
    config.maxIterations = maxIterations;
    if (failed(runGreedyOnRegions(getOperation(), frozen, config)))
      signalPassFailure();
  }
};

class TestCanonicalizePass : public PassBase<TestCanonicalizePass> {
public:
  TestCanonicalizePass()
      : PassBase("test-canonicalize", "TestCanonicalizePass",
                 "Apply every canonicalization pattern and fold of the "
                 "loaded dialects") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateAllCanonicalizationPatterns(patterns, getContext());
    FrozenRewritePatternSet frozen(std::move(patterns));
    // The empty braces give the default config, so the options of the greedy pass have no
    // counterpart here.
    if (failed(runGreedyOnRegions(getOperation(), frozen, {})))
      signalPassFailure();
  }
};

} // namespace

// The pass comes back with its options at their defaults, and the caller owns it.
std::unique_ptr<Pass> norv::testdialect::createTestGreedyPatternsPass() {
  return std::make_unique<TestGreedyPatternsPass>();
}

std::unique_ptr<Pass> norv::testdialect::createTestCanonicalizePass() {
  return std::make_unique<TestCanonicalizePass>();
}

// A new family needs its function declared in TestPasses.h and a call here, or this entry point
// leaves its passes out.
void norv::registerTestPasses(PassRegistry &registry) {
  registry.registerPass<TestGreedyPatternsPass>();
  registry.registerPass<TestCanonicalizePass>();
  registerTestLinalgUtilsPasses(registry);
  registerTestAnalysisPasses(registry);
  registerTestTilingInterfacePasses(registry);
  registerTestTilingPasses(registry);
  registerTestLoopPasses(registry);
  registerTestFusionPasses(registry);
  registerTestReshapePasses(registry);
  registerTestUnitDimsPasses(registry);
  registerTestDataLayoutPasses(registry);
  registerTestVectorizationPasses(registry);
  registerTestPackingPasses(registry);
  registerTestSpecializationPasses(registry);
  registerTestMorphingPasses(registry);
  registerTestDecompositionPasses(registry);
  registerTestElementwiseFoldingPasses(registry);
  registerTestConvVectorizationPasses(registry);
  registerTestCopyVectorizationPasses(registry);
  registerTestPackFoldingPasses(registry);
  registerTestPadDecompositionPasses(registry);
  registerTestIm2colPasses(registry);
  registerTestWinogradPasses(registry);
  registerTestConvRewritesPasses(registry);
  registerTestShardingPasses(registry);
  registerTestHoistingFusionPasses(registry);
  registerTestRuntimeVerificationPasses(registry);
  registerTestDestinationStylePasses(registry);
  registerTestBufferizeToAllocationPasses(registry);
  registerTestBufferizationPasses(registry);
  registerTestPaddingPromotionPasses(registry);
}

// Separate from registerTestPasses, which does not touch a dialect registry: a tool that needs
// both has to call both.
void norv::registerTestDialects(DialectRegistry &registry) {
  registerTestDialect(registry);
}
