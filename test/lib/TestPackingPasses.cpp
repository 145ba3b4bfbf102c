//===- TestPackingPasses.cpp - Test passes of the packing family ----------===//
//
// Thin wrappers that reach the packing functions from text:
// "test-linalg-pack" packs every structured op (or those named by
// "anchor-op") by the given packed sizes, and "test-linalg-pack-transpose"
// transposes the layout of one `linalg.pack` through its consumer and,
// optionally, the unpack of that consumer's result,
// "test-linalg-pack-matmul-greedily" packs every contraction greedily,
// "test-linalg-lower-pack-unpack" lowers every pack and unpack, and
// "test-linalg-decompose-pack-unpack" runs the single-tile decomposition
// patterns. A failed call is reported as a remark on the op; its
// match-failure notes reach the host listener.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestOpSelection.h"
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Packing.h>
#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Reaches the packing functions of the library from pass options. Four of the passes collect their
// target ops before any rewrite and then turn the options into arguments of a library call; the
// decomposition pass runs a pattern set on the regions of its op instead. In the pack, transpose
// and matmul passes a forwarder bound to the target op is handed to the rewriter, so it must be
// declared first and live as long. Failed library calls end in a remark and do not fail the pass.
class TestLinalgPackPass : public PassBase<TestLinalgPackPass> {
public:
  TestLinalgPackPass()
      : PassBase("test-linalg-pack", "TestLinalgPackPass",
                 "Pack structured ops by the given packed sizes") {}

  // The value -1 stands for a size known only at run time. For a function with an index argument
  // %n, 8,0,-1 packs loop 0 by 8, leaves loop 1 alone and packs loop 2 by %n.
  ListOption<int64_t> packedSizes{
      *this, "packed-sizes",
      "Packed size per loop (0: unpacked; -1: the first index argument of "
      "the enclosing function)",
      OptionRange{-1, INT64_MAX}};
  Option<std::string> anchorOp{*this, "anchor-op", "Pack only ops of this name",
                               ""};

  void runOnOperation() override {
    SmallVector<LinalgOp> ops;
    // Packing replaces ops and creates new ones, so the targets are fixed before the loop below.
    // With no anchor name, each structured op qualifies.
    getOperation()->walk([&](Operation *op) {
      auto linalgOp = dyn_cast<LinalgOp>(op);
      if (linalgOp && (anchorOp.getValue().empty() ||
                       op->getName().getStringRef() == anchorOp.getValue()))
        ops.push_back(linalgOp);
    });
    for (LinalgOp op : ops) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()),
                                      op.getOperation());
      // The forwarder is passed by address and bound to this op, so both objects are made anew in
      // each round.
      IRRewriter rewriter(getContext(), &forwarder);
      rewriter.setInsertionPoint(op.getOperation());
      SmallVector<OpFoldResult> sizes;
      // Collects a missing index argument over the whole list, so that one remark is emitted
      // however many sizes are -1.
      bool missingArgument = false;
      for (int64_t size : packedSizes) {
        if (size >= 0) {
          sizes.push_back(rewriter.getIndexAttr(size));
          continue;
        }
        // The first index argument of the enclosing function serves for each -1, so two dynamic
        // sizes are the same value.
        Value argument = getIndexArgument(op.getOperation());
        missingArgument |= !argument;
        // This may push a null value; the check after the loop keeps such a list from reaching
        // pack().
        sizes.push_back(argument);
      }
      if (missingArgument) {
        (void)op->emitRemark("no index argument for a dynamic packed size");
        // Skips only this op. Ops in other functions may still have an index argument to use.
        continue;
      }
      if (failed(pack(rewriter, op, sizes)))
        (void)op->emitRemark("packing failed");
    }
  }
};

class TestLinalgPackTransposePass
    : public PassBase<TestLinalgPackTransposePass> {
public:
  TestLinalgPackTransposePass()
      : PassBase("test-linalg-pack-transpose", "TestLinalgPackTransposePass",
                 "Transpose the layout of one linalg.pack through its "
                 "consumer") {}

  // Counts from 0 over the packs found in the walk, before any of them is changed.
  Option<int64_t> packIndex{
      *this, "pack-index", "Which linalg.pack, in walk order", 0, kNonNegative};
  ListOption<int64_t> outerPerm{*this, "outer-perm",
                                "Permutation of the outer dims"};
  ListOption<int64_t> innerPerm{*this, "inner-perm",
                                "Permutation of the inner tiles"};
  Option<bool> withUnPack{*this, "with-unpack",
                          "Also transpose the first linalg.unpack of a result "
                          "of the consumer",
                          false};

  void runOnOperation() override {
    SmallVector<PackOp> packs;
    getOperation()->walk([&](PackOp op) { packs.push_back(op); });
    // An index past the last pack, which includes the case of no packs, ends the pass without a
    // remark.
    if (packIndex < 0 || packIndex >= static_cast<int64_t>(packs.size()))
      return;
    PackOp packOp = packs[static_cast<size_t>(packIndex.getValue())];

    // The consumer is the user of the pack's first use when that is a
    // structured op, else the first structured op after the pack.
    LinalgOp consumer;
    Value packed = packOp.getResult();
    // The emptiness test must come first, because the first use is dereferenced. An unused pack
    // leaves the consumer null and falls through to the search below.
    if (packed && !packed.use_empty())
      consumer = dyn_cast<LinalgOp>(packed.getUses().begin()->getOwner());
    // Looks only at ops that follow the pack in the same block, and does not run at all when the
    // first use already gave a consumer.
    for (Operation *op = packOp->getNextNode(); !consumer && op;
         op = op->getNextNode())
      consumer = dyn_cast<LinalgOp>(op);
    if (!consumer) {
      (void)packOp->emitRemark("no structured op to transpose through");
      return;
    }

    // Stays null when the option is off or no unpack reads a result of the consumer; packTranspose
    // then receives a null op.
    UnPackOp unPackOp;
    if (withUnPack)
      getOperation()->walk([&](UnPackOp op) {
        // The first test keeps the earliest match in walk order, since the walk itself goes on to
        // the end.
        if (!unPackOp &&
            op.getSource().getDefiningOp() == consumer.getOperation())
          unPackOp = op;
      });

    MatchFailureForwarder forwarder(getHostRewriteListener(getContext()),
                                    consumer.getOperation());
    // No insertion point is set here, unlike in the pack pass.
    IRRewriter rewriter(getContext(), &forwarder);
    SmallVector<int64_t> outer(outerPerm.begin(), outerPerm.end());
    SmallVector<int64_t> inner(innerPerm.begin(), innerPerm.end());
    // Either permutation may be an empty list when its option is not given. The lists are passed
    // on without a check here, so a refusal by packTranspose shows up as the remark on the
    // consumer.
    if (failed(
            packTranspose(rewriter, packOp, consumer, unPackOp, outer, inner)))
      (void)consumer->emitRemark("pack transposition failed");
  }
};

class TestLinalgPackMatmulGreedilyPass
    : public PassBase<TestLinalgPackMatmulGreedilyPass> {
public:
  TestLinalgPackMatmulGreedilyPass()
      : PassBase("test-linalg-pack-matmul-greedily",
                 "TestLinalgPackMatmulGreedilyPass",
                 "Pack contractions greedily into blocked form") {}

  ListOption<int64_t> mnkTileSizes{*this, "mnk-tile-sizes",
                                   "Packed sizes of m, n and k", kNonNegative};
  ListOption<int64_t> mnkPadMultiples{*this, "mnk-pad-multiples",
                                      "Multiples m, n and k are padded up to",
                                      kNonNegative};
  // Entry i places m, n or k, in that order, among the last three loops. With 1,2,0, m goes to the
  // second place, n to the third and k to the first.
  ListOption<int64_t> mnkOrder{*this, "mnk-order",
                               "Placement of m, n, k among the last loops"};

  // Reports a bad mnk-order as an option error. The length is checked before the permutation, so a
  // list refused for its size gets no second report.
  LogicalResult verifyOptions(OptionErrorReporter report) const override {
    if (failed(checkOptionSize(mnkOrder, 3, report)))
      return failure();
    return checkOptionPermutation(mnkOrder, report);
  }

  void runOnOperation() override {
    SmallVector<LinalgOp> ops;
    getOperation()->walk([&](Operation *op) {
      if (auto linalgOp = dyn_cast<LinalgOp>(op))
        ops.push_back(linalgOp);
    });
    SmallVector<int64_t> multiples(mnkPadMultiples.begin(),
                                   mnkPadMultiples.end());
    SmallVector<int64_t> order(mnkOrder.begin(), mnkOrder.end());
    // Without the option, m, n and k keep their natural order as the last three loops.
    if (order.empty())
      order = {0, 1, 2};
    for (LinalgOp op : ops) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()),
                                      op.getOperation());
      IRRewriter rewriter(getContext(), &forwarder);
      rewriter.setInsertionPointAfter(op.getOperation());
      SmallVector<OpFoldResult> sizes;
      for (int64_t size : mnkTileSizes)
        sizes.push_back(rewriter.getIndexAttr(size));
      // Sizes must be given, since an empty list does not have three entries, while the multiples
      // may be left out altogether. With mnk-tile-sizes=8,16 each op gets the remark and nothing
      // is packed.
      if (sizes.size() != 3 || order.size() != 3 ||
          (!multiples.empty() && multiples.size() != 3)) {
        (void)op->emitRemark("expected three sizes, multiples and places");
        continue;
      }
      // The call may replace the op before it fails: report on its
      // location, never on the op.
      Location loc = op->getLoc();
      // Each structured op is tried, so those that the library does not accept as contractions end
      // up with the remark.
      if (failed(packMatmulGreedily(rewriter, op, sizes, multiples, order)))
        (void)emitRemark(loc, "greedy packing failed");
    }
  }
};

class TestLinalgLowerPackUnPackPass
    : public PassBase<TestLinalgLowerPackUnPackPass> {
public:
  TestLinalgLowerPackUnPackPass()
      : PassBase("test-linalg-lower-pack-unpack",
                 "TestLinalgLowerPackUnPackPass",
                 "Lower linalg.pack and linalg.unpack to tensor ops") {}

  // On by default, like the option for unpacks below. Each is passed only to the lowering of its
  // own kind of op.
  Option<bool> padLikeAsInsertSlice{
      *this, "pad-like-as-insert-slice",
      "Lower pad-like packs to a pad and an insert_slice", true};
  Option<bool> unpadLikeAsExtractSlice{
      *this, "unpad-like-as-extract-slice",
      "Lower unpad-like unpacks to one extract_slice", true};

  void runOnOperation() override {
    SmallVector<Operation *> ops;
    // Packs and unpacks share one list and are lowered in walk order. Gathering them first is
    // needed because lowering replaces them with other ops.
    getOperation()->walk([&](Operation *op) {
      if (isa<PackOp, UnPackOp>(op))
        ops.push_back(op);
    });
    for (Operation *op : ops) {
      IRRewriter rewriter(getContext());
      // The list holds only these two kinds, so whatever is not a pack can be cast to an unpack.
      bool lowered = isa<PackOp>(op)
                         ? succeeded(lowerPack(rewriter, cast<PackOp>(op),
                                               padLikeAsInsertSlice))
                         : succeeded(lowerUnPack(rewriter, cast<UnPackOp>(op),
                                                 unpadLikeAsExtractSlice));
      // The remark is placed on the op itself, which counts on a failed lowering leaving it in the
      // IR.
      if (!lowered)
        (void)op->emitRemark("lowering failed");
    }
  }
};

class TestLinalgDecomposePackUnPackPass
    : public PassBase<TestLinalgDecomposePackUnPackPass> {
public:
  TestLinalgDecomposePackUnPackPass()
      : PassBase("test-linalg-decompose-pack-unpack",
                 "TestLinalgDecomposePackUnPackPass",
                 "Decompose single-tile packs and unpacks") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    populateDecomposePackUnpackPatterns(patterns);
    // Frozen once, outside the loop, because the set is moved from and could not be frozen again
    // for a second region.
    FrozenRewritePatternSet frozen(std::move(patterns));
    // Runs the driver on the regions and not on the op itself. Its result is dropped, so a failure
    // reported for one region neither stops the next nor fails the pass.
    for (Region &region : getOperation()->getRegions())
      (void)applyPatternsGreedily(region, frozen);
  }
};

} // namespace

void norv::registerTestPackingPasses(PassRegistry &registry) {
  registry.registerPass<TestLinalgPackPass>();
  registry.registerPass<TestLinalgPackTransposePass>();
  registry.registerPass<TestLinalgPackMatmulGreedilyPass>();
  registry.registerPass<TestLinalgLowerPackUnPackPass>();
  registry.registerPass<TestLinalgDecomposePackUnPackPass>();
}
