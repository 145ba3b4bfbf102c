//===- WalkPatternRewriteDriver.cpp - One pass of patterns over IR --------===//
//
// The ops are collected in post-order before any rewrite, then offered in
// that order. The listener remembers erased ops (and ops created since the
// walk began, whose addresses may reuse erased ones), so a rewrite that
// removes the visited op or any later one never leaves a dangling visit.
//
//===----------------------------------------------------------------------===//
#include "DriverListener.h"

#include <norv/IR/Operation.h>
#include <norv/Rewrite/WalkPatternRewriteDriver.h>

#include <wexo/DenseMap.h>
#include <wexo/DenseSet.h>

using namespace norv;
using namespace norv::rewrite_detail;

namespace {
class WalkListener final : public ForwardingDriverListener {
public:
  using ForwardingDriverListener::ForwardingDriverListener;

  void notifyOperationInserted(Operation *op,
                               OpBuilder::InsertPoint previous) override {
    if (!previous.isSet())
      skip.insert(op);
    ForwardingDriverListener::notifyOperationInserted(op, previous);
  }
  void notifyOperationErased(Operation *op) override {
    skip.insert(op);
    ForwardingDriverListener::notifyOperationErased(op);
  }

  /// Ops not to visit: erased, or created after the walk's snapshot.
  wexo::DenseSet<Operation *> skip;
};

class WalkRewriter final : public PatternRewriter {
public:
  WalkRewriter(NorvContext *context, OpBuilder::Listener *listener)
      : PatternRewriter(context, listener) {}
};
} // namespace

void norv::walkAndApplyPatterns(Operation *op,
                                const FrozenRewritePatternSet &patterns,
                                RewriterBase::Listener *listener) {
  NorvContext *context = op->getContext();
  WalkListener driverListener(ForwardTargets(context, listener));
  WalkRewriter rewriter(context, &driverListener);

  std::vector<Operation *> ops;
  op->walk([&](Operation *nested) { ops.push_back(nested); });

  wexo::DenseMap<OperationName, SmallVector<const RewritePattern *>> cache;
  for (Operation *current : ops) {
    if (driverListener.skip.contains(current))
      continue;
    auto it = cache.find(current->getName());
    if (it == cache.end()) {
      SmallVector<const RewritePattern *> found;
      patterns.collectPatternsFor(current->getName(), found);
      it = cache.insert({current->getName(), std::move(found)}).first;
    }
    // Copy: a rewrite may create new op names and grow the cache.
    SmallVector<const RewritePattern *> candidates = it->second;
    for (const RewritePattern *pattern : candidates) {
      rewriter.setInsertionPoint(current);
      driverListener.targets.setCurrentRoot(current);
      LogicalResult result = pattern->matchAndRewrite(current, rewriter);
      driverListener.targets.setCurrentRoot(nullptr);
      if (succeeded(result))
        break;
      if (driverListener.skip.contains(current))
        break;
    }
  }
}
