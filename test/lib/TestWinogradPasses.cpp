//===- TestWinogradPasses.cpp - Test passes of the Winograd rewrites ------===//
//
// "test-winograd-conv2d" rewrites 2-D convolutions into the Winograd form
// of the F(m, r) named by "fmr" (F2x3, F4x3 or F2x5) with the greedy
// driver; "test-decompose-winograd-ops" expands the three Winograd
// transform ops into loop nests. "test-winograd-conv2d-decomposed" runs
// both, one after the other.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/Winograd.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The variant named `name`; F2x3 for an unknown name.
WinogradConv2DFmr parseFmr(const std::string &name) {
  if (name == "F4x3")
    return WinogradConv2DFmr::F4x3;
  if (name == "F2x5")
    return WinogradConv2DFmr::F2x5;
  return WinogradConv2DFmr::F2x3;
}

// Runs the convolution rewrite alone, so the Winograd transform ops it produces stay in the IR and
// can be inspected before they are expanded.
class TestWinogradConv2DPass : public PassBase<TestWinogradConv2DPass> {
public:
  TestWinogradConv2DPass()
      : PassBase("test-winograd-conv2d", "TestWinogradConv2DPass",
                 "Rewrite 2-D convolutions into the Winograd form") {}

  // Keep the choices in step with parseFmr: a variant added only here would be accepted and then
  // run as F2x3.
  Option<std::string> fmr{*this, "fmr", "F2x3, F4x3 or F2x5", "F2x3",
                          OptionChoices{"F2x3", "F4x3", "F2x5"}};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // The option is read when the pass runs, not in the constructor, so a value set on the pass
    // after construction takes effect.
    populateWinogradConv2DPatterns(patterns, parseFmr(fmr.getValue()));
    applyToRegions(getOperation(), std::move(patterns));
  }
};

// Has no "fmr" option because the decomposition patterns are populated without a variant.
class TestDecomposeWinogradOpsPass
    : public PassBase<TestDecomposeWinogradOpsPass> {
public:
  TestDecomposeWinogradOpsPass()
      : PassBase("test-decompose-winograd-ops", "TestDecomposeWinogradOpsPass",
                 "Expand the Winograd transform ops into loops") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateDecomposeWinogradOpsPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestWinogradConv2DDecomposedPass
    : public PassBase<TestWinogradConv2DDecomposedPass> {
public:
  TestWinogradConv2DDecomposedPass()
      : PassBase("test-winograd-conv2d-decomposed",
                 "TestWinogradConv2DDecomposedPass",
                 "Winograd rewrite followed by the transform decomposition") {}

  // Must list the same variants as the option of TestWinogradConv2DPass, since both go through
  // parseFmr.
  Option<std::string> fmr{*this, "fmr", "F2x3, F4x3 or F2x5", "F2x3",
                          OptionChoices{"F2x3", "F4x3", "F2x5"}};

  void runOnOperation() override {
    RewritePatternSet rewrite(getContext());
    populateWinogradConv2DPatterns(rewrite, parseFmr(fmr.getValue()));
    applyToRegions(getOperation(), std::move(rewrite));
    // The second set is applied only after the first has finished, because its patterns work on
    // the transform ops that the convolution rewrite creates. In the opposite order those new ops
    // would remain unexpanded.
    RewritePatternSet decompose(getContext());
    populateDecomposeWinogradOpsPatterns(decompose);
    applyToRegions(getOperation(), std::move(decompose));
  }
};

} // namespace

// The pass classes have internal linkage, so this function is the only way for other code to reach
// them. A pass added above also needs a line here.
void norv::registerTestWinogradPasses(PassRegistry &registry) {
  registry.registerPass<TestWinogradConv2DPass>();
  registry.registerPass<TestDecomposeWinogradOpsPass>();
  registry.registerPass<TestWinogradConv2DDecomposedPass>();
}
