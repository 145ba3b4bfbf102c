//===- TestUnitDimsPasses.cpp - Test passes of unit-dimension dropping ----===//
//
// "test-drop-unit-dims" runs the unit-dimension patterns alone with the
// greedy driver, under the rank-reduction kind named by "kind";
// "test-rank-reduce-contractions" runs the contraction rank-reducing
// patterns.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/UnitDims.h>
#include <linalg-transforms/Transforms/UnitDims.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestDropUnitDimsPass : public PassBase<TestDropUnitDimsPass> {
public:
  TestDropUnitDimsPass()
      : PassBase("test-drop-unit-dims", "TestDropUnitDimsPass",
                 "Drop unit-extent dims of generic ops and pads") {}

  Option<std::string> kind{*this, "kind", "collapse-expand or slice-insert",
                           "collapse-expand",
                           OptionChoices{"collapse-expand", "slice-insert"}};
  Option<bool> onlyLoopZero{*this, "only-loop-zero",
                            "Allow dropping loop / dim 0 only", false};

  void runOnOperation() override {
    // With "collapse-expand" the rank-reduction kind keeps its default, and without only-loop-zero
    // so does the control function. Both must be set before the patterns are populated, since the
    // options are handed over there.
    ControlDropUnitDims options;
    if (kind.getValue() == "slice-insert")
      options.rankReductionKind =
          ControlDropUnitDims::RankReductionKind::SliceInsert;
    if (onlyLoopZero)
      options.controlFn = [](Operation *) {
        // The braces give a list with the single element 0, not an empty list. The op argument is
        // ignored, so the same answer holds for every op asked about.
        return SmallVector<unsigned, 12>{0};
      };
    RewritePatternSet patterns(getContext());
    populateFoldUnitExtentDimsPatterns(patterns, options);
    // The pattern set is moved into the driver call and must not be used afterwards.
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestRankReduceContractionsPass
    : public PassBase<TestRankReduceContractionsPass> {
public:
  TestRankReduceContractionsPass()
      : PassBase("test-rank-reduce-contractions",
                 "TestRankReduceContractionsPass",
                 "Replace contractions with unit dims by lower-rank ones") {}

  // Takes no options: the contraction patterns are applied alone, through the same driver helper
  // as the pass above, so that their effect can be seen apart from the unit-dimension folding.
  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateContractionOpRankReducingPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

// Both passes become available by their constructor names only through this call.
void norv::registerTestUnitDimsPasses(PassRegistry &registry) {
  registry.registerPass<TestDropUnitDimsPass>();
  registry.registerPass<TestRankReduceContractionsPass>();
}
