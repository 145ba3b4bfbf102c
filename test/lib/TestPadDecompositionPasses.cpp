//===- TestPadDecompositionPasses.cpp - Test passes of pad decomposition --===//
//
// "test-decompose-pad" runs the pad decomposition pattern greedily;
// "test-swap-extract-slice-of-pad" runs the slice-of-pad swap, steered by
// "control" (unset: no control function; "skip": never; "guard" / "no-guard":
// the zero-slice guard on / off); "test-peel-loop" calls peelLoop on every
// op carrying "test.peel" and marks the ops defining the returned values
// with "test.peel_result"; "test-peel-loops" peels every scf.for;
// "test-copy-vectorization-pattern" runs CopyVectorizationPattern.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/PadDecomposition.h>
#include <linalg-transforms/Transforms/PadDecomposition.h>

#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

#include <optional>
#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Applies the decomposition patterns through the shared applyToRegions driver, so the pass itself
// only chooses which patterns go in.
class TestDecomposePadPass : public PassBase<TestDecomposePadPass> {
public:
  TestDecomposePadPass()
      : PassBase("test-decompose-pad", "TestDecomposePadPass",
                 "Decompose tensor.pad into empty, fill and insert_slice") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateDecomposePadPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

// Translates the text option into the control function that the swap pattern asks about a slice.
// The answer has three forms: no value declines the swap, true swaps with the zero-slice guard,
// and false swaps without it.
class TestSwapExtractSliceOfPadPass
    : public PassBase<TestSwapExtractSliceOfPadPass> {
public:
  TestSwapExtractSliceOfPadPass()
      : PassBase("test-swap-extract-slice-of-pad",
                 "TestSwapExtractSliceOfPadPass",
                 "Move extract_slice of tensor.pad above the pad") {}

  // The empty default is listed among the choices beside "unset"; both match none of the branches
  // below and so leave the control function empty.
  Option<std::string> control{
      *this, "control", "unset, skip, guard or no-guard", "",
      OptionChoices{"", "unset", "skip", "guard", "no-guard"}};

  void runOnOperation() override {
    // Stays empty unless a mode below assigns it, and the pattern is then built with an empty
    // function.
    ExtractSliceOfPadControlFn controlFn;
    std::string mode = control.getValue();
    if (mode == "skip")
      controlFn = [](tensor::ExtractSliceOp) -> std::optional<bool> {
        // No value is different from a value of false: false would still allow the swap, only
        // without the guard.
        return std::nullopt;
      };
    else if (mode == "guard" || mode == "no-guard")
      controlFn = [guard = mode == "guard"](tensor::ExtractSliceOp) {
        return std::optional<bool>(guard);
      };
    RewritePatternSet patterns(getContext());
    patterns.add<ExtractSliceOfPadTensorSwapPattern>(getContext(), controlFn);
    // The slice a rank-reducing swap puts on top of the new pad is again a
    // slice of a pad; only the slices of the input are rewritten.
    GreedyRewriteConfig config;
    config.strictMode = GreedyRewriteStrictness::ExistingOps;
    (void)applyPatternsGreedily(
        getOperation(), FrozenRewritePatternSet(std::move(patterns)), config);
  }
};

class TestPeelLoopPass : public PassBase<TestPeelLoopPass> {
public:
  TestPeelLoopPass()
      : PassBase("test-peel-loop", "TestPeelLoopPass",
                 "Call peelLoop on ops tagged test.peel") {}

  void runOnOperation() override {
    // The tagged ops are gathered before any peeling because peelLoop changes the IR that the walk
    // is traversing. The list is then fixed: ops created by peeling are not peeled in this run,
    // even if they carry the tag.
    SmallVector<Operation *> targets;
    getOperation()->walk([&](Operation *op) {
      if (op->hasAttr("test.peel"))
        targets.push_back(op);
    });
    IRRewriter rewriter(getContext());
    for (Operation *op : targets) {
      // A returned value that is a block argument has no defining op, so there is nothing to mark
      // and it is skipped.
      for (Value value : peelLoop(rewriter, op))
        if (Operation *def = value.getDefiningOp())
          def->setAttr("test.peel_result", UnitAttr::get(getContext()));
    }
  }
};

class TestPeelLoopsPass : public PassBase<TestPeelLoopsPass> {
public:
  TestPeelLoopsPass()
      : PassBase("test-peel-loops", "TestPeelLoopsPass",
                 "Peel the partial last iteration off every scf.for") {}

  void runOnOperation() override {
    // Collecting first keeps the walk apart from the rewriting; peelLoops then receives the whole
    // list in a single call, in walk order.
    SmallVector<scf::ForOp> loops;
    getOperation()->walk([&](scf::ForOp loop) { loops.push_back(loop); });
    IRRewriter rewriter(getContext());
    peelLoops(rewriter, loops);
  }
};

class TestCopyVectorizationPatternPass
    : public PassBase<TestCopyVectorizationPatternPass> {
public:
  TestCopyVectorizationPatternPass()
      : PassBase("test-copy-vectorization-pattern",
                 "TestCopyVectorizationPatternPass",
                 "Run CopyVectorizationPattern on every memref.copy") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    patterns.add<CopyVectorizationPattern>(getContext());
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

// The pass classes have internal linkage, so code in other source files reaches them through this
// function. A new pass in this file needs a line here to become available by name.
void norv::registerTestPadDecompositionPasses(PassRegistry &registry) {
  registry.registerPass<TestDecomposePadPass>();
  registry.registerPass<TestSwapExtractSliceOfPadPass>();
  registry.registerPass<TestPeelLoopPass>();
  registry.registerPass<TestPeelLoopsPass>();
  registry.registerPass<TestCopyVectorizationPatternPass>();
}
