//===- TestConvRewritesPasses.cpp - Test passes of convolution rewrites ---===//
//
// "test-transpose-matmul" runs the matmul operand transposes (the left
// operand unless "lhs=false"), "test-transpose-conv2d" the filter
// transposes of FHWC convolutions, and "test-downscale-convolutions" the
// downscaling of 2-D windowed ops with a unit window dimension, each with
// the greedy driver.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/ConvRewrites.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Three passes that share one shape: each builds a new RewritePatternSet in the current context,
// lets a single populate function fill it, and moves it into applyToRegions together with the
// operation being processed. They keep no shared state, so a test can run one alone or several in
// a row. The matmul pass is the one with an option, which it reads while filling its set. The
// registration function at the end makes the passes known to a registry.
class TestTransposeMatmulPass : public PassBase<TestTransposeMatmulPass> {
public:
  TestTransposeMatmulPass()
      : PassBase("test-transpose-matmul", "TestTransposeMatmulPass",
                 "Transpose one operand of matmuls and batch matmuls") {}

  // One flag picks the side for the whole run: the default true asks for left operands, lhs=false
  // for right ones.
  Option<bool> lhs{*this, "lhs",
                   "Transpose the left operand (else the right one)", true};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateTransposeMatmulPatterns(patterns, lhs);
    // The set is moved away here, so a further populate call has to come before this line.
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestTransposeConv2DPass : public PassBase<TestTransposeConv2DPass> {
public:
  TestTransposeConv2DPass()
      : PassBase("test-transpose-conv2d", "TestTransposeConv2DPass",
                 "Transpose FHWC convolution filters into HWCF layout") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateTransposeConv2DPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestDownscaleConvolutionsPass
    : public PassBase<TestDownscaleConvolutionsPass> {
public:
  TestDownscaleConvolutionsPass()
      : PassBase("test-downscale-convolutions", "TestDownscaleConvolutionsPass",
                 "Downscale 2-D windowed ops with a unit window dim to 1-D") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateDecomposeConvolutionPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

// The pass classes sit in an unnamed namespace, so other source files reach them through this
// function; a new pass in this file needs its own line here.
void norv::registerTestConvRewritesPasses(PassRegistry &registry) {
  registry.registerPass<TestTransposeMatmulPass>();
  registry.registerPass<TestTransposeConv2DPass>();
  registry.registerPass<TestDownscaleConvolutionsPass>();
}
