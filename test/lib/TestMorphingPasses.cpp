//===- TestMorphingPasses.cpp - Test passes of the small form rewrites ----===//
//
// "test-bubble-up-extract-slice" runs the pattern that moves a
// `tensor.extract_slice` above its structured producer, and
// "test-fold-add-into-dest" the pattern that folds a `linalg.add` into the
// destination of a contraction; each alone, with the greedy driver.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/Morphing.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestBubbleUpExtractSlicePass
    : public PassBase<TestBubbleUpExtractSlicePass> {
public:
  TestBubbleUpExtractSlicePass()
      : PassBase("test-bubble-up-extract-slice", "TestBubbleUpExtractSlicePass",
                 "Compute only the slice of a structured op that is used") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateBubbleUpExtractSliceOpPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestFoldAddIntoDestPass : public PassBase<TestFoldAddIntoDestPass> {
public:
  TestFoldAddIntoDestPass()
      : PassBase("test-fold-add-into-dest", "TestFoldAddIntoDestPass",
                 "Fold a linalg.add into the destination of a contraction") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateFoldAddIntoDestPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

void norv::registerTestMorphingPasses(PassRegistry &registry) {
  registry.registerPass<TestBubbleUpExtractSlicePass>();
  registry.registerPass<TestFoldAddIntoDestPass>();
}
