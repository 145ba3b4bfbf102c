//===- TestDecompositionPasses.cpp - Test passes of generic decomposition -===//
//
// "test-decompose-linalg-ops" runs the statement-peeling pattern with the
// greedy driver, with the unused operand and result cleanups unless
// "remove-dead-args-and-results" is false; "test-decompose-projected-
// permutation" runs the transpose and broadcast unfolding pattern alone;
// "test-elementwise-to-linalg-greedy" runs the elementwise conversion
// pattern with the greedy driver instead of partial conversion.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/Decomposition.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Each of these passes fills a new pattern set from one populate function and moves it into
// applyToRegions, so what sets them apart is the populate call. Running a set by itself shows its
// own effect, without other transforms mixed into the output. Only the decompose pass takes an
// option, which it forwards unchanged to its populate function. The passes keep no state between
// runs and do not depend on each other.
class TestDecomposeLinalgOpsPass : public PassBase<TestDecomposeLinalgOpsPass> {
public:
  TestDecomposeLinalgOpsPass()
      : PassBase("test-decompose-linalg-ops", "TestDecomposeLinalgOpsPass",
                 "Split multi-statement generic ops one statement at a time") {}

  // Set this to false to see the raw outcome of the splitting, with operands and results that have
  // become unused still present.
  Option<bool> removeDeadArgsAndResults{
      *this, "remove-dead-args-and-results",
      "Also add the unused operand and result cleanups", true};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // The flag widens the same set rather than starting a second run, so cleanups and splitting
    // take turns within one application of the patterns.
    populateDecomposeLinalgOpsPattern(patterns, removeDeadArgsAndResults);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestDecomposeProjectedPermutationPass
    : public PassBase<TestDecomposeProjectedPermutationPass> {
public:
  TestDecomposeProjectedPermutationPass()
      : PassBase("test-decompose-projected-permutation",
                 "TestDecomposeProjectedPermutationPass",
                 "Make the transposes and broadcasts of input maps explicit") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // No other set is added, so transposes and broadcasts made explicit here are not folded back
    // by some other pattern of this pass.
    populateDecomposeProjectedPermutationPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestElementwiseToLinalgGreedyPass
    : public PassBase<TestElementwiseToLinalgGreedyPass> {
public:
  TestElementwiseToLinalgGreedyPass()
      : PassBase("test-elementwise-to-linalg-greedy",
                 "TestElementwiseToLinalgGreedyPass",
                 "Convert elementwise-mappable ops with the greedy driver") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // This populate function is named for conversion, yet it fills an ordinary RewritePatternSet,
    // which is why the greedy driver can run it without a conversion target.
    populateElementwiseToLinalgConversionPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

// The classes above have internal linkage, so a new pass must be added here to be usable from
// outside this file.
void norv::registerTestDecompositionPasses(PassRegistry &registry) {
  registry.registerPass<TestDecomposeLinalgOpsPass>();
  registry.registerPass<TestDecomposeProjectedPermutationPass>();
  registry.registerPass<TestElementwiseToLinalgGreedyPass>();
}
