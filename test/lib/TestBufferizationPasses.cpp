//===- TestBufferizationPasses.cpp - Test passes of bufferization ---------===//
//
// "test-one-shot-bufferize" runs the one-shot analysis and driver on the
// op the pass runs on: with "analysis-only" it marks each op with its
// in-place decisions instead of rewriting; "copy-before-write" makes every
// write out of place; "function-boundaries" lets writes go into function
// arguments. "test-empty-tensor-elimination" runs the empty-tensor
// elimination step anchored on structured ops with the state of the
// one-shot analysis; with "bufferize" it bufferizes the result too.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Transforms/Bufferization.h>

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/IR/PatternMatch.h>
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

class TestEmptyTensorEliminationPass
    : public PassBase<TestEmptyTensorEliminationPass> {
public:
  TestEmptyTensorEliminationPass()
      : PassBase("test-empty-tensor-elimination",
                 "TestEmptyTensorEliminationPass",
                 "Eliminate empty tensors read by structured ops") {}

  Option<bool> bufferize{*this, "bufferize",
                         "Bufferize with the one-shot driver afterwards",
                         false};

  void runOnOperation() override {
    BufferizationOptions options;
    OneShotAnalysisState state(getOperation(), options);
    if (failed(state.analyze())) {
      signalPassFailure();
      return;
    }
    IRRewriter rewriter(getContext());
    if (failed(linalg::linalgOpAnchoredEmptyTensorEliminationStep(
            rewriter, getOperation(), state))) {
      signalPassFailure();
      return;
    }
    if (!bufferize)
      return;
    BufferizationState bufferizationState;
    if (failed(
            runOneShotBufferize(getOperation(), options, bufferizationState)))
      signalPassFailure();
  }
};

} // namespace

void norv::registerTestBufferizationPasses(PassRegistry &registry) {
  registry.registerPass<TestOneShotBufferizePass>();
  registry.registerPass<TestEmptyTensorEliminationPass>();
}
