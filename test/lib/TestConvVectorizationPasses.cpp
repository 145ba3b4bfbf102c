//===- TestConvVectorizationPasses.cpp - Convolution vectorization --------===//
//
// "test-vectorize-convolution" runs the convolution vectorization pattern
// alone with the greedy driver: one-dimensional convolutions and poolings
// with static shapes become vector code; every other op is left alone. The
// driver neither folds nor merges constants, so the output shows every op
// the pattern creates.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Patterns/ConvVectorization.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestVectorizeConvolutionPass
    : public PassBase<TestVectorizeConvolutionPass> {
public:
  TestVectorizeConvolutionPass()
      : PassBase("test-vectorize-convolution", "TestVectorizeConvolutionPass",
                 "Vectorize one-dimensional convolutions and poolings") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateConvolutionVectorizationPatterns(patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    GreedyRewriteConfig config;
    config.fold = false;
    config.cseConstants = false;
    for (Region &region : getOperation()->getRegions())
      (void)applyPatternsGreedily(region, frozen, config);
  }
};

} // namespace

void norv::registerTestConvVectorizationPasses(PassRegistry &registry) {
  registry.registerPass<TestVectorizeConvolutionPass>();
}
