//===- TestReshapePasses.cpp - Test passes of the reshape family ----------===//
//
// Thin wrappers that run, greedily, the reshape fusion sets (by expansion,
// by collapsing), the pad-reshape propagation patterns alone and the loop
// collapsing pattern, once per op, with groups given on the command line. The
// fusion sets take a control mode: "all" accepts every operand, "single-use"
// accepts an operand whose producer's results have one use in total, "none"
// rejects everything; "reject-operand=k" further rejects operand number k.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Reshape.h>

#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/WalkPatternRewriteDriver.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The operand control callback of `mode` (see the file comment); null
/// with an error message for an unknown mode.
OperandControlFn makeControlFn(StringRef mode, int64_t rejectedOperand) {
  auto rejects = [rejectedOperand](OpOperand *operand) {
    return rejectedOperand >= 0 && operand->getOperandNumber() ==
                                       static_cast<unsigned>(rejectedOperand);
  };
  if (mode == "all")
    return [=](OpOperand *operand) { return !rejects(operand); };
  if (mode == "none")
    return [](OpOperand *) { return false; };
  if (mode == "single-use")
    return [=](OpOperand *operand) {
      Operation *producer = operand->get().getDefiningOp();
      if (!producer || rejects(operand))
        return false;
      size_t uses = 0;
      for (Value result : producer->getResults())
        uses += std::distance(result.use_begin(), result.use_end());
      return uses == 1;
    };
  return nullptr;
}

/// The common body: a pattern set filled with a control callback, applied
/// greedily to every region of the op.
template <typename DerivedT>
class ControlledPatternsPass : public PassBase<DerivedT> {
public:
  using PassBase<DerivedT>::PassBase;

  typename Pass::template Option<std::string> control{
      *this, "control", "Operand control: all, single-use or none", "all",
      OptionChoices{"all", "single-use", "none"}};
  typename Pass::template Option<int64_t> rejectOperand{
      *this, "reject-operand", "Also reject the operand of this number", -1,
      OptionRange{-1, INT64_MAX}};

  void runOnOperation() override {
    OperandControlFn controlFn =
        makeControlFn(control.getValue(), rejectOperand);
    if (!controlFn) {
      (void)this->getOperation()->emitError("unknown control mode '" +
                                            control.getValue() + "'");
      return this->signalPassFailure();
    }
    RewritePatternSet patterns(this->getContext());
    static_cast<DerivedT *>(this)->populate(patterns, controlFn);
    FrozenRewritePatternSet frozen(std::move(patterns));
    for (Region &region : this->getOperation()->getRegions())
      (void)applyPatternsGreedily(region, frozen);
  }
};

class TestReshapeFusionExpansionPass
    : public ControlledPatternsPass<TestReshapeFusionExpansionPass> {
public:
  TestReshapeFusionExpansionPass()
      : ControlledPatternsPass("test-reshape-fusion-expansion",
                               "TestReshapeFusionExpansionPass",
                               "Fold reshapes into structured ops by "
                               "expanding their loops") {}
  void populate(RewritePatternSet &patterns, const OperandControlFn &fn) {
    populateFoldReshapeOpsByExpansionPatterns(patterns, fn);
  }
};

class TestReshapeFusionCollapsingPass
    : public ControlledPatternsPass<TestReshapeFusionCollapsingPass> {
public:
  TestReshapeFusionCollapsingPass()
      : ControlledPatternsPass("test-reshape-fusion-collapsing",
                               "TestReshapeFusionCollapsingPass",
                               "Fold reshapes into generic ops by merging "
                               "their loops") {}
  void populate(RewritePatternSet &patterns, const OperandControlFn &fn) {
    populateFoldReshapeOpsByCollapsingPatterns(patterns, fn);
  }
};

class TestPadReshapePropagationPass
    : public ControlledPatternsPass<TestPadReshapePropagationPass> {
public:
  TestPadReshapePropagationPass()
      : ControlledPatternsPass("test-pad-reshape-propagation",
                               "TestPadReshapePropagationPass",
                               "Move pads across adjacent reshapes") {}

  Option<bool> collapsing{*this, "collapsing",
                          "Move pads to the collapsed side instead of the "
                          "expanded side",
                          false};

  void populate(RewritePatternSet &patterns, const OperandControlFn &fn) {
    if (collapsing)
      populateFoldPadReshapeOpsByCollapsingPatterns(patterns, fn);
    else
      populateFoldPadReshapeOpsByExpansionPatterns(patterns, fn);
  }
};

/// Parses "0:1" into the group {0, 1}; fails on anything but loop numbers
/// >= 0.
LogicalResult parseGroup(StringRef text, ReassociationGroup &group) {
  StringRef rest = text.trim();
  while (!rest.empty()) {
    auto [item, tail] = rest.split(':');
    int64_t loop = 0;
    if (item.trim().getAsInteger(10, loop) || loop < 0)
      return failure();
    group.push_back(loop);
    rest = tail;
  }
  return success();
}

class TestCollapseDimsPass : public PassBase<TestCollapseDimsPass> {
public:
  TestCollapseDimsPass()
      : PassBase("test-collapse-dims", "TestCollapseDimsPass",
                 "Merge the loops of every generic and copy op by the given "
                 "groups") {}

  ListOption<std::string> groups{
      *this, "groups",
      "The groups of loops to merge, loops of a group joined by ':' "
      "(e.g. 0:1,2:3)"};

  LogicalResult verifyOptions(OptionErrorReporter report) const override {
    for (const std::string &text : groups) {
      ReassociationGroup group;
      if (succeeded(parseGroup(text, group)))
        continue;
      report(groups.invalidValueMessage("group '" + text +
                                        "' is not loop numbers >= 0 joined "
                                        "by ':'"));
      return failure();
    }
    return success();
  }

  void runOnOperation() override {
    // The groups parse: verifyOptions checked them.
    SmallVector<ReassociationGroup, 1> parsed;
    for (const std::string &text : groups) {
      ReassociationGroup group;
      (void)parseGroup(text, group);
      parsed.push_back(std::move(group));
    }
    RewritePatternSet patterns(getContext());
    populateCollapseDimensions(patterns, [parsed](LinalgOp) { return parsed; });
    // Each op is offered once: the same groups would merge the loops of the
    // collapsed op again.
    walkAndApplyPatterns(getOperation(),
                         FrozenRewritePatternSet(std::move(patterns)));
  }
};

} // namespace

void norv::registerTestReshapePasses(PassRegistry &registry) {
  registry.registerPass<TestReshapeFusionExpansionPass>();
  registry.registerPass<TestReshapeFusionCollapsingPass>();
  registry.registerPass<TestPadReshapePropagationPass>();
  registry.registerPass<TestCollapseDimsPass>();
}
