//===- TestElementwiseFoldingPasses.cpp - Single-sweep folding tests ------===//
//
// "test-elementwise-folding-once" offers every op to the folding patterns
// exactly once (walk driver, no dead-code removal), so a test can see what
// one application does: which producers stay, and that a chain folds one
// level at a time. "patterns" picks the set: "fold-into-elementwise",
// "inline-scalar-operands" or "simplify-depthwise-conv".
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Patterns/DepthwiseConv.h>
#include <linalg-transforms/Patterns/ElementwiseFolding.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/RewritePattern.h>
#include <norv/Rewrite/WalkPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestElementwiseFoldingOncePass
    : public PassBase<TestElementwiseFoldingOncePass> {
public:
  TestElementwiseFoldingOncePass()
      : PassBase("test-elementwise-folding-once",
                 "TestElementwiseFoldingOncePass",
                 "Apply one folding pattern set once to every op") {}

  Option<std::string> patternSet{
      *this, "patterns",
      "fold-into-elementwise, inline-scalar-operands or "
      "simplify-depthwise-conv",
      "fold-into-elementwise",
      OptionChoices{"fold-into-elementwise", "inline-scalar-operands",
                    "simplify-depthwise-conv"}};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    const std::string &name = patternSet.getValue();
    if (name == "fold-into-elementwise") {
      populateLinalgFoldIntoElementwisePatterns(patterns);
    } else if (name == "inline-scalar-operands") {
      populateInlineConstantOperandsPatterns(patterns);
    } else if (name == "simplify-depthwise-conv") {
      populateSimplifyDepthwiseConvPatterns(patterns);
    } else {
      getOperation()->emitError("unknown pattern set '") << name << "'";
      signalPassFailure();
      return;
    }
    FrozenRewritePatternSet frozen(std::move(patterns));
    walkAndApplyPatterns(getOperation(), frozen);
  }
};

} // namespace

void norv::registerTestElementwiseFoldingPasses(PassRegistry &registry) {
  registry.registerPass<TestElementwiseFoldingOncePass>();
}
