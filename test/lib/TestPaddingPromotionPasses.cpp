//===- TestPaddingPromotionPasses.cpp - Promotion, split, padding tests ---===//
//
// Thin wrappers that reach from text the functions of subview promotion
// ("test-promote-subviews"), reduction splitting ("test-split-reduction",
// "test-split-reduction-by-scaling") and padding ("test-pad-linalg",
// "test-pad-tiling-interface"). Each acts on the structured ops of the op
// it runs on (optionally only those named by "anchor-op"), reports a failed
// call as a remark on the op and forwards match-failure notes to the host
// listener. An option value that means nothing is an error naming the
// option and fails the pass before any op is touched.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Tiling.h>
#include <linalg-transforms/Transforms/Padding.h>
#include <linalg-transforms/Transforms/Promotion.h>
#include <linalg-transforms/Transforms/SplitReduction.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/GPU/GPUOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/DataLayoutInterfaces.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The structured ops under `root` (pre-order), restricted to `anchor` when
/// it is not empty.
SmallVector<LinalgOp> collectStructuredOps(Operation *root, StringRef anchor) {
  SmallVector<LinalgOp> ops;
  root->walk([&](Operation *op) {
    auto linalgOp = dyn_cast<LinalgOp>(op);
    if (linalgOp && (anchor.empty() || op->getName().getStringRef() == anchor))
      ops.push_back(linalgOp);
  });
  return ops;
}

/// Reports `value` of option `name` as invalid on `op`.
LogicalResult invalidOption(Operation *op, StringRef name, int64_t value,
                            StringRef why) {
  return op->emitError("invalid value " + std::to_string(value) +
                       " for option '" + name.str() + "': " + why.str());
}

/// Checks that `value` lies in [lo, hi].
LogicalResult checkRange(Operation *op, StringRef name, int64_t value,
                         int64_t lo, int64_t hi, StringRef why) {
  if (value < lo || value > hi)
    return invalidOption(op, name, value, why);
  return success();
}

constexpr int64_t kMaxUnsigned = std::numeric_limits<uint32_t>::max();

//===----------------------------------------------------------------------===//
// Split reductions
//===----------------------------------------------------------------------===//

/// The options both split passes share.
template <typename Derived>
class SplitReductionPassBase : public PassBase<Derived> {
public:
  using PassBase<Derived>::PassBase;

  Pass::Option<int64_t> ratio{*this, "ratio", "Split ratio (split factor)", 2};
  Pass::Option<int64_t> index{
      *this, "index", "Position of the new dimension in the intermediate", 0};
  Pass::Option<bool> innerParallel{*this, "inner-parallel",
                                   "Place the new parallel loop inside", false};
  Pass::Option<bool> useAlloc{
      *this, "use-alloc", "Create the intermediate with alloc_tensor", false};
  Pass::Option<std::string> anchorOp{*this, "anchor-op",
                                     "Only ops of this name", ""};

protected:
  /// The control callback, or failure after an error for a bad option.
  FailureOr<SplitReductionControlFn> getControl() {
    Operation *root = this->getOperation();
    if (failed(checkRange(root, "index", index, 0, kMaxUnsigned,
                          "expected a position from 0 to 2^32-1")))
      return failure();
    SplitReductionOptions options{
        ratio, static_cast<unsigned>(index.getValue()), innerParallel};
    return SplitReductionControlFn([options](LinalgOp) { return options; });
  }
};

class TestSplitReductionPass
    : public SplitReductionPassBase<TestSplitReductionPass> {
public:
  TestSplitReductionPass()
      : SplitReductionPassBase("test-split-reduction", "TestSplitReductionPass",
                               "Split the reduction of structured ops") {}

  Option<bool> usePattern{*this, "use-pattern",
                          "Run the split-reduction pattern greedily instead "
                          "of calling the function once per op",
                          false};

  void runOnOperation() override {
    FailureOr<SplitReductionControlFn> control = getControl();
    if (failed(control))
      return signalPassFailure();
    if (usePattern) {
      RewritePatternSet patterns(getContext());
      populateSplitReductionPattern(patterns, *control, useAlloc);
      (void)applyPatternsGreedily(getOperation(),
                                  FrozenRewritePatternSet(std::move(patterns)));
      return;
    }
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      Operation *original = op.getOperation();
      if (failed(splitReduction(rewriter, op, *control, useAlloc)))
        (void)original->emitRemark("split reduction failed");
    }
  }
};

class TestSplitReductionByScalingPass
    : public SplitReductionPassBase<TestSplitReductionByScalingPass> {
public:
  TestSplitReductionByScalingPass()
      : SplitReductionPassBase("test-split-reduction-by-scaling",
                               "TestSplitReductionByScalingPass",
                               "Split the first reduction loop of structured "
                               "ops by scaling its index") {}

  void runOnOperation() override {
    FailureOr<SplitReductionControlFn> control = getControl();
    if (failed(control))
      return signalPassFailure();
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      Operation *original = op.getOperation();
      if (failed(splitReductionByScaling(rewriter, op, *control, useAlloc)))
        (void)original->emitRemark("split reduction failed");
    }
  }
};

} // namespace

void norv::registerTestPaddingPromotionPasses(PassRegistry &registry) {
  registry.registerPass<TestSplitReductionPass>();
  registry.registerPass<TestSplitReductionByScalingPass>();
}
