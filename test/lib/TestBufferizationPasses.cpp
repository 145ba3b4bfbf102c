//===- TestBufferizationPasses.cpp - Test passes of bufferization ---------===//
//
// "test-one-shot-bufferize" runs the one-shot analysis and driver on the
// op the pass runs on: with "analysis-only" it marks each op with its
// in-place decisions instead of rewriting; "copy-before-write" makes every
// write out of place; "function-boundaries" lets writes go into function
// arguments.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;
using namespace norv::bufferization;

namespace {

class TestOneShotBufferizePass : public PassBase<TestOneShotBufferizePass> {
public:
  TestOneShotBufferizePass()
      : PassBase("test-one-shot-bufferize", "TestOneShotBufferizePass",
                 "Bufferize tensor ops with the one-shot analysis") {}

  Option<bool> analysisOnly{*this, "analysis-only",
                            "Only annotate ops with the in-place decisions",
                            false};
  Option<bool> copyBeforeWrite{*this, "copy-before-write",
                               "Make every write out of place", false};
  Option<bool> functionBoundaries{
      *this, "function-boundaries",
      "Let writes go into the buffers of function arguments", false};

  void runOnOperation() override {
    BufferizationOptions options;
    options.testAnalysisOnly = analysisOnly;
    options.copyBeforeWrite = copyBeforeWrite;
    options.bufferizeFunctionBoundaries = functionBoundaries;
    BufferizationState state;
    if (failed(runOneShotBufferize(getOperation(), options, state)))
      signalPassFailure();
  }
};

} // namespace

void norv::registerTestBufferizationPasses(PassRegistry &registry) {
  registry.registerPass<TestOneShotBufferizePass>();
}
