//===- TestIm2colPasses.cpp - Test passes of the im2col rewrites ----------===//
//
// "test-im2col" rewrites the 2-D convolutions of the op it runs on into
// their im2col form with the greedy driver (the four patterns together).
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/Im2col.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestIm2colPass : public PassBase<TestIm2colPass> {
public:
  TestIm2colPass()
      : PassBase("test-im2col", "TestIm2colPass",
                 "Rewrite 2-D convolutions into im2col and a contraction") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateConvertConv2DToImg2ColPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

void norv::registerTestIm2colPasses(PassRegistry &registry) {
  registry.registerPass<TestIm2colPass>();
}
