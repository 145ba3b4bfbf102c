//===- TestPackingPasses.cpp - Test passes of the packing family ----------===//
//
// Thin wrappers that reach the packing functions from text:
// "test-linalg-pack" packs every structured op (or those named by
// "anchor-op") by the given packed sizes, and "test-linalg-pack-transpose"
// transposes the layout of one `linalg.pack` through its consumer and,
// optionally, the unpack of that consumer's result. A failed call is
// reported as a remark on the op; its match-failure notes reach the host
// listener.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestPasses.h"

#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The first index argument of the function enclosing `op`, or null.
Value getIndexArgument(Operation *op) {
  auto func = op->getParentOfType<func::FuncOp>();
  if (!func)
    return Value();
  for (BlockArgument arg : func.getBody().front().getArguments())
    if (isa<IndexType>(arg.getType()))
      return arg;
  return Value();
}

class TestLinalgPackPass : public PassBase<TestLinalgPackPass> {
public:
  TestLinalgPackPass()
      : PassBase("test-linalg-pack", "TestLinalgPackPass",
                 "Pack structured ops by the given packed sizes") {}

  ListOption<int64_t> packedSizes{
      *this, "packed-sizes",
      "Packed size per loop (0: unpacked; -1: the first index argument of "
      "the enclosing function)"};
  Option<std::string> anchorOp{*this, "anchor-op", "Pack only ops of this name",
                               ""};

  void runOnOperation() override {
    SmallVector<LinalgOp> ops;
    getOperation()->walk([&](Operation *op) {
      auto linalgOp = dyn_cast<LinalgOp>(op);
      if (linalgOp && (anchorOp.getValue().empty() ||
                       op->getName().getStringRef() == anchorOp.getValue()))
        ops.push_back(linalgOp);
    });
    for (LinalgOp op : ops) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()),
                                      op.getOperation());
      IRRewriter rewriter(getContext(), &forwarder);
      rewriter.setInsertionPoint(op.getOperation());
      SmallVector<OpFoldResult> sizes;
      bool missingArgument = false;
      for (int64_t size : packedSizes) {
        if (size >= 0) {
          sizes.push_back(rewriter.getIndexAttr(size));
          continue;
        }
        Value argument = getIndexArgument(op.getOperation());
        missingArgument |= !argument;
        sizes.push_back(argument);
      }
      if (missingArgument) {
        (void)op->emitRemark("no index argument for a dynamic packed size");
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

  Option<int64_t> packIndex{*this, "pack-index",
                            "Which linalg.pack, in walk order", 0};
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
    if (packIndex < 0 || packIndex >= static_cast<int64_t>(packs.size()))
      return;
    PackOp packOp = packs[static_cast<size_t>(packIndex.getValue())];

    // The consumer is the user of the pack's first use when that is a
    // structured op, else the first structured op after the pack.
    LinalgOp consumer;
    Value packed = packOp.getResult();
    if (packed && !packed.use_empty())
      consumer = dyn_cast<LinalgOp>(packed.getUses().begin()->getOwner());
    for (Operation *op = packOp->getNextNode(); !consumer && op;
         op = op->getNextNode())
      consumer = dyn_cast<LinalgOp>(op);
    if (!consumer) {
      (void)packOp->emitRemark("no structured op to transpose through");
      return;
    }

    UnPackOp unPackOp;
    if (withUnPack)
      getOperation()->walk([&](UnPackOp op) {
        if (!unPackOp &&
            op.getSource().getDefiningOp() == consumer.getOperation())
          unPackOp = op;
      });

    MatchFailureForwarder forwarder(getHostRewriteListener(getContext()),
                                    consumer.getOperation());
    IRRewriter rewriter(getContext(), &forwarder);
    SmallVector<int64_t> outer(outerPerm.begin(), outerPerm.end());
    SmallVector<int64_t> inner(innerPerm.begin(), innerPerm.end());
    if (failed(
            packTranspose(rewriter, packOp, consumer, unPackOp, outer, inner)))
      (void)consumer->emitRemark("pack transposition failed");
  }
};

} // namespace

void norv::registerTestPackingPasses(PassRegistry &registry) {
  registry.registerPass<TestLinalgPackPass>();
  registry.registerPass<TestLinalgPackTransposePass>();
}
