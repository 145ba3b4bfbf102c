//===- TestCopyVectorizationPasses.cpp - Test passes of copy vectorization ===//
//
// "test-vectorize-copy" calls vectorizeCopy on every memref.copy (a refused
// copy gets the remark "copy not vectorized"); "test-copy-forwarding" runs
// the two transfer forwarding patterns with the greedy driver;
// "test-pad-vectorization-patterns" runs the pad-op vectorization patterns.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/CopyVectorization.h>
#include <linalg-transforms/Transforms/CopyVectorization.h>

#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Two of the passes here fill a pattern set and move it into applyToRegions, while the copy pass
// calls a transform function directly. That direct route first gathers the copies in a walk and
// then handles them one by one, which lets it report each refusal on the op concerned. The passes
// share no state and can run separately or in any order.
class TestVectorizeCopyPass : public PassBase<TestVectorizeCopyPass> {
public:
  TestVectorizeCopyPass()
      : PassBase("test-vectorize-copy", "TestVectorizeCopyPass",
                 "Vectorize every memref.copy into a vector read and write") {}

  void runOnOperation() override {
    // The copies are gathered before the first rewrite, because a rewrite that erases or replaces
    // an op would otherwise disturb the walk that is still visiting it.
    SmallVector<memref::CopyOp> copies;
    getOperation()->walk([&](memref::CopyOp op) { copies.push_back(op); });
    for (memref::CopyOp copyOp : copies) {
      IRRewriter rewriter(getContext());
      // New ops go where the copy stands, so they take effect at the same point in the program
      // order.
      rewriter.setInsertionPoint(copyOp.getOperation());
      // The remark is attached to the copy itself, so this relies on a refused copy still being in
      // place. A refusal does not fail the pass, and the loop goes on to the next copy.
      if (failed(vectorizeCopy(rewriter, copyOp)))
        (void)copyOp->emitRemark("copy not vectorized");
    }
  }
};

class TestCopyForwardingPass : public PassBase<TestCopyForwardingPass> {
public:
  TestCopyForwardingPass()
      : PassBase("test-copy-forwarding", "TestCopyForwardingPass",
                 "Forward vector transfers across staging-buffer copies") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // Both patterns go into one set, so a single run can forward reads and writes alike.
    patterns
        .add<LinalgCopyVTRForwardingPattern, LinalgCopyVTWForwardingPattern>(
            getContext());
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestPadVectorizationPatternsPass
    : public PassBase<TestPadVectorizationPatternsPass> {
public:
  TestPadVectorizationPatternsPass()
      : PassBase("test-pad-vectorization-patterns",
                 "TestPadVectorizationPatternsPass",
                 "Fold tensor.pad into its vector and insert_slice users") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populatePadOpVectorizationPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

// A pass declared above but not listed here cannot be requested through the registry.
void norv::registerTestCopyVectorizationPasses(PassRegistry &registry) {
  registry.registerPass<TestVectorizeCopyPass>();
  registry.registerPass<TestCopyForwardingPass>();
  registry.registerPass<TestPadVectorizationPatternsPass>();
}
