//===- TestDataLayoutPasses.cpp - Test passes of layout propagation -------===//
//
// "test-data-layout-propagation" runs the pack/unpack propagation set and
// "test-extract-slice-sinking" the slice-sinking pattern with the greedy
// driver; "reject-operand=K" makes their control function refuse operand
// number K.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/DataLayout.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Both passes here steer their patterns with the predicate this function builds, which accepts an
// operand unless its number equals the rejected one. Each pass turns its reject-operand option
// into such a predicate, passes it to its populate function and moves the filled set into
// applyToRegions. The number is captured by value, so the predicate stays valid after this
// function returns and while the patterns hold it.
OperandControlFn rejectOperandNumber(int64_t rejected) {
  return [rejected](OpOperand *operand) {
    // With rejected = 1, operand 0 gives true and operand 1 gives false. With -1 the test holds
    // for any operand, since operand numbers are not negative. The cast keeps the comparison
    // signed.
    return static_cast<int64_t>(operand->getOperandNumber()) != rejected;
  };
}

class TestDataLayoutPropagationPass
    : public PassBase<TestDataLayoutPropagationPass> {
public:
  TestDataLayoutPropagationPass()
      : PassBase("test-data-layout-propagation",
                 "TestDataLayoutPropagationPass",
                 "Move packs up and unpacks down through generics, pads and "
                 "reshapes") {}

  // The default -1 refuses nothing. The range admits no other negative value, so there is just one
  // way to say "none".
  Option<int64_t> rejectOperand{*this, "reject-operand",
                                "Operand number the control refuses", -1,
                                OptionRange{-1, INT64_MAX}};
  Option<bool> allowPoisonPadding{*this, "allow-poison-padding",
                                  "Pack operands whose tiles do not divide "
                                  "them, padding with poison",
                                  false};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // Both options are read at this point, when the pass runs, so the values set on the command
    // line or in a pipeline are the ones used.
    populateDataLayoutPropagationPatterns(
        patterns, rejectOperandNumber(rejectOperand), allowPoisonPadding);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestExtractSliceSinkingPass
    : public PassBase<TestExtractSliceSinkingPass> {
public:
  TestExtractSliceSinkingPass()
      : PassBase("test-extract-slice-sinking", "TestExtractSliceSinkingPass",
                 "Sink partial extract_slice inputs below generic ops") {}

  // A separate option from the one in the propagation pass, although the name is the same; setting
  // one leaves the other at its default.
  Option<int64_t> rejectOperand{*this, "reject-operand",
                                "Operand number the control refuses", -1,
                                OptionRange{-1, INT64_MAX}};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateExtractSliceSinkingPatterns(patterns,
                                        rejectOperandNumber(rejectOperand));
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

void norv::registerTestDataLayoutPasses(PassRegistry &registry) {
  registry.registerPass<TestDataLayoutPropagationPass>();
  registry.registerPass<TestExtractSliceSinkingPass>();
}
