//===- TestHoistingFusionPasses.cpp - Test passes of hoisting and fusion --===//
//
// Thin wrappers around pad hoisting ("test-hoist-padding": every tensor.pad,
// through the rewriter form or, with "no-rewriter", the form that builds
// its own), vector hoisting ("test-hoist-vector-transfers",
// "test-hoist-vector-broadcasts"), producer fusion ("test-fuse-producer":
// every slice operand of every structured op, through the operand form or,
// with "result-form", the form given the producer's result) and pad fusion
// ("test-fuse-pad-with-producer"). Failed calls are remarks on the op; bad
// option values are errors naming the option.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/PadFusion.h>
#include <linalg-transforms/Transforms/Hoisting.h>
#include <linalg-transforms/Transforms/ProducerFusion.h>

#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Runs hoisting and fusion functions of the library on the op a pass is given. Pad hoisting and
// producer fusion first collect their targets in a walk and then rewrite them one by one, so the
// IR does not change under the walk, and a target that fails gets a remark while the loop goes on.
// The two vector passes hand the whole op to a single library call, and pad fusion hands a pattern
// set to applyToRegions. The passes share no state with one another, and a registry knows them
// only after the registration function at the end has run.
class TestHoistPaddingPass : public PassBase<TestHoistPaddingPass> {
public:
  TestHoistPaddingPass()
      : PassBase("test-hoist-padding", "TestHoistPaddingPass",
                 "Hoist every tensor.pad out of its enclosing scf.for "
                 "loops") {}

  Option<int64_t> numLoops{*this, "num-loops",
                           "How many enclosing loops to hoist over", 1,
                           kNonNegative};
  // Empty means no permutation and skips the rank check. Otherwise the same list applies to each
  // collected pad, so it needs as many entries as the pad has result dimensions.
  ListOption<int64_t> transpose{*this, "transpose",
                                "Permutation of the packed tiles"};
  Option<bool> noRewriter{*this, "no-rewriter",
                          "Call the form that builds its own rewriter", false};

  void runOnOperation() override {
    SmallVector<tensor::PadOp> pads;
    // Collecting the pads first keeps the walk from running over IR that hoisting is moving and
    // replacing.
    getOperation()->walk([&](tensor::PadOp pad) { pads.push_back(pad); });
    std::vector<int64_t> permutation = transpose.vec();
    for (tensor::PadOp pad : pads) {
      // With transpose=1,0, a pad of rank 2 passes and a pad of rank 3 gives "2 entries for a pad
      // of rank 3". Only the length is compared here, not whether the entries form a permutation.
      if (!permutation.empty() && static_cast<int64_t>(permutation.size()) !=
                                      pad.getResultType().getRank()) {
        (void)pad->emitError(
            "invalid transpose value: " + std::to_string(permutation.size()) +
            " entries for a pad of rank " +
            std::to_string(pad.getResultType().getRank()));
        // A bad option value stops the whole pass, unlike a failed hoist, which only skips its
        // pad. Pads handled earlier in the loop stay rewritten.
        return signalPassFailure();
      }
      // Needed in both forms: even when the hoisting call builds its own rewriter, this one does
      // the final replacement.
      IRRewriter rewriter(getContext());
      tensor::PadOp hoisted;
      SmallVector<TransposeOp> transposes;
      FailureOr<Value> replacement =
          noRewriter ? hoistPaddingOnTensors(pad, numLoops, permutation,
                                             hoisted, transposes)
                     : hoistPaddingOnTensors(rewriter, pad, numLoops,
                                             permutation, hoisted, transposes);
      if (failed(replacement)) {
        (void)pad->emitRemark("hoisting failed");
        // The pad is not replaced here, and the remaining pads still get their turn.
        continue;
      }
      // The hoisting call hands back the value that stands for the pad, and the swap is done here.
      // Without it, users of the pad would keep reading the original result.
      rewriter.replaceOp(pad.getOperation(), *replacement);
    }
  }
};

class TestHoistVectorTransfersPass
    : public PassBase<TestHoistVectorTransfersPass> {
public:
  TestHoistVectorTransfersPass()
      : PassBase("test-hoist-vector-transfers", "TestHoistVectorTransfersPass",
                 "Hoist loop-invariant vector transfers out of loops") {}

  // Passed straight to the library call; false also admits loops whose trip count is not proven to
  // be at least one.
  Option<bool> requireNonZeroTrip{
      *this, "require-non-zero-trip",
      "Only hoist out of loops proven to run at least once", false};

  void runOnOperation() override {
    hoistRedundantVectorTransfers(getOperation(), requireNonZeroTrip);
  }
};

class TestHoistVectorBroadcastsPass
    : public PassBase<TestHoistVectorBroadcastsPass> {
public:
  TestHoistVectorBroadcastsPass()
      : PassBase("test-hoist-vector-broadcasts",
                 "TestHoistVectorBroadcastsPass",
                 "Hoist extract/broadcast pairs carried through loops") {}

  void runOnOperation() override {
    IRRewriter rewriter(getContext());
    hoistRedundantVectorBroadcasts(rewriter, getOperation());
  }
};

class TestFuseProducerPass : public PassBase<TestFuseProducerPass> {
public:
  TestFuseProducerPass()
      : PassBase("test-fuse-producer", "TestFuseProducerPass",
                 "Fuse the producers of the slice operands of structured "
                 "ops") {}

  Option<bool> resultForm{*this, "result-form",
                          "Pass the producer's result found through the "
                          "slices",
                          false};

  void runOnOperation() override {
    SmallVector<LinalgOp> consumers;
    // The list is fixed before the first fusion, so structured ops that fusion creates later are
    // not visited as consumers.
    getOperation()->walk([&](LinalgOp op) { consumers.push_back(op); });
    for (LinalgOp consumer : consumers) {
      for (OpOperand &operand : consumer->getOpOperands()) {
        // Only operands defined directly by an extract_slice are tried. A consumer with operands
        // (slice, block argument, slice) gets attempts for operands 0 and 2, and no remark for
        // operand 1.
        if (!operand.get().getDefiningOp<tensor::ExtractSliceOp>())
          continue;
        OpBuilder b(getContext());
        FailureOr<ProducerFusionResult> fused =
            resultForm ? fuseThroughResult(b, operand)
                       : fuseProducerOfTensor(b, operand);
        if (failed(fused))
          (void)consumer->emitRemark(
              "fusion of operand " +
              std::to_string(operand.getOperandNumber()) + " failed");
      }
    }
  }

private:
  // Finds the producer's result itself and gives it to the fusion call, where the operand form
  // leaves that search to the library.
  static FailureOr<ProducerFusionResult> fuseThroughResult(OpBuilder &b,
                                                           OpOperand &operand) {
    Value value = operand.get();
    // Climbs through stacked slices: for a slice of a slice of %p, value ends as %p. The loop
    // stops at the first value that no extract_slice defines.
    while (auto slice = value.getDefiningOp<tensor::ExtractSliceOp>())
      value = slice.getSource();
    // The climb can end at a block argument, such as a loop's carried tensor. That has no
    // producing op, so the attempt fails and the caller emits the remark for this operand.
    auto result = dyn_cast<OpResult>(value);
    if (!result)
      return failure();
    // The operand is still the original one, since the climb moved only the local value. The call
    // thus gets both ends of the slice chain.
    return fuseProducerOfTensor(b, result, operand);
  }
};

class TestFusePadWithProducerPass
    : public PassBase<TestFusePadWithProducerPass> {
public:
  TestFusePadWithProducerPass()
      : PassBase("test-fuse-pad-with-producer", "TestFusePadWithProducerPass",
                 "Fuse tensor.pad into its linalg.generic producer") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // Only this set is added, so no other rewrites are mixed in by the pass itself.
    populateFuseTensorPadWithProducerLinalgOpPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

void norv::registerTestHoistingFusionPasses(PassRegistry &registry) {
  registry.registerPass<TestHoistPaddingPass>();
  registry.registerPass<TestHoistVectorTransfersPass>();
  registry.registerPass<TestHoistVectorBroadcastsPass>();
  registry.registerPass<TestFuseProducerPass>();
  registry.registerPass<TestFusePadWithProducerPass>();
}
