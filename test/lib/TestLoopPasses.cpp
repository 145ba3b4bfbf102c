//===- TestLoopPasses.cpp - Test passes of the loop family ----------------===//
//
// Thin wrappers that reach, from text, the loop functions and pattern sets
// that no library pass exposes: "test-interchange" permutes the loops of
// every linalg.generic, "test-swap-fill-slice" and
// "test-tiling-canonicalize" run one pattern set greedily.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Tiling.h>
#include <linalg-transforms/Transforms/Loops.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/HostRewriteListener.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Runs the loop interchange function and two pattern sets on the op a pass is given. The
// interchange pass gathers the generics, then gives each its own forwarder and rewriter, so that
// match-failure notes reach the host listener tied to the right op. The other two passes fill a
// pattern set, freeze it and run the greedy driver on the op itself, dropping the driver's result.
// Nothing is shared between the passes.
class TestInterchangePass : public PassBase<TestInterchangePass> {
public:
  TestInterchangePass()
      : PassBase("test-interchange", "TestInterchangePass",
                 "Permute the loops of every linalg.generic") {}

  // With 2,0,1, old loop 2 becomes the outermost loop, followed by old loops 0 and 1. The same
  // list is used for each generic, whatever its number of loops.
  ListOption<unsigned> interchange{*this, "interchange",
                                   "Entry j names the old loop that becomes "
                                   "loop j"};

  void runOnOperation() override {
    SmallVector<GenericOp> generics;
    // Gathered first because the interchange may rewrite the ops the walk is visiting.
    getOperation()->walk([&](GenericOp op) { generics.push_back(op); });
    SmallVector<unsigned> vector(interchange.begin(), interchange.end());
    for (GenericOp op : generics) {
      // Built anew for each generic, as it is bound to that op. It must outlive the rewriter,
      // which keeps a pointer to it, hence the order of the two declarations.
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()),
                                      op.getOperation());
      IRRewriter rewriter(getContext(), &forwarder);
      // A fresh rewriter has no insertion point, so it is placed at the op about to be permuted.
      rewriter.setInsertionPoint(op);
      if (failed(interchangeGenericOp(rewriter, op, vector)))
        (void)op->emitRemark("interchange failed");
    }
  }
};

class TestSwapFillSlicePass : public PassBase<TestSwapFillSlicePass> {
public:
  TestSwapFillSlicePass()
      : PassBase("test-swap-fill-slice", "TestSwapFillSlicePass",
                 "Apply the fill-slice swap pattern greedily") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // The set moves into the frozen set below, so patterns must be added before that call. The
    // dropped result means the pass does not fail when the driver reports failure.
    populateSwapExtractSliceWithFillPatterns(patterns);
    (void)applyPatternsGreedily(getOperation(),
                                FrozenRewritePatternSet(std::move(patterns)));
  }
};

class TestTilingCanonicalizePass : public PassBase<TestTilingCanonicalizePass> {
public:
  TestTilingCanonicalizePass()
      : PassBase("test-tiling-canonicalize", "TestTilingCanonicalizePass",
                 "Apply the tiling canonicalization patterns greedily") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // Follows the same steps as the fill-slice pass, with the tiling cleanup set in place of the
    // swap pattern.
    populateLinalgTilingCanonicalizationPatterns(patterns);
    (void)applyPatternsGreedily(getOperation(),
                                FrozenRewritePatternSet(std::move(patterns)));
  }
};

} // namespace

void norv::registerTestLoopPasses(PassRegistry &registry) {
  registry.registerPass<TestInterchangePass>();
  registry.registerPass<TestSwapFillSlicePass>();
  registry.registerPass<TestTilingCanonicalizePass>();
}
