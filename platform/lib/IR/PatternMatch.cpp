//===- PatternMatch.cpp - Rewriter operations and their notifications ----===//
//
// Every rewriter operation makes its change through the IR core and reports
// it to the listener: uses that move are reported as in-place modifications
// of their owners, replaced ops before their erasure, erased ops innermost
// first and inside a block last op first.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

#include <iterator>

using namespace norv;

//===----------------------------------------------------------------------===//
// Listeners
//===----------------------------------------------------------------------===//

void RewriterBase::Listener::notifyOperationReplaced(Operation *op,
                                                     Operation *replacement) {
  // An override of the ValueRange form also hears of op-for-op replacements, because this default
  // hands it the results of the new op.
  notifyOperationReplaced(op, ValueRange(replacement->getResults()));
}

// Insertions belong to the plain builder listener interface, so they go to whatever listener is
// wrapped. The rewrite events further down need the wrapped listener to be a rewrite listener.
void RewriterBase::ForwardingListener::notifyOperationInserted(
    Operation *op, InsertPoint previous) {
  if (listener)
    listener->notifyOperationInserted(op, previous);
}

void RewriterBase::ForwardingListener::notifyBlockInserted(
    Block *block, Region *previous, Region::iterator previousIt) {
  if (listener)
    listener->notifyBlockInserted(block, previous, previousIt);
}

namespace {
// Gives the wrapped listener as a rewrite listener, or null when there is none or it is a plain
// builder listener. The classof check has to come first, since the static_cast checks nothing
// itself.
RewriterBase::Listener *asRewriteListener(OpBuilder::Listener *listener) {
  return listener && RewriterBase::Listener::classof(listener)
             ? static_cast<RewriterBase::Listener *>(listener)
             : nullptr;
}
} // namespace

// With a plain builder listener inside, the event is silently dropped here.
void RewriterBase::ForwardingListener::notifyOperationModified(Operation *op) {
  if (auto *rewriteListener = asRewriteListener(listener))
    rewriteListener->notifyOperationModified(op);
}

void RewriterBase::ForwardingListener::notifyOperationReplaced(
    Operation *op, ValueRange replacement) {
  if (auto *rewriteListener = asRewriteListener(listener))
    rewriteListener->notifyOperationReplaced(op, replacement);
}

// Forwarded in its op form instead of being turned into values, so a wrapped listener that
// overrides this overload still learns which op took over.
void RewriterBase::ForwardingListener::notifyOperationReplaced(
    Operation *op, Operation *replacement) {
  if (auto *rewriteListener = asRewriteListener(listener))
    rewriteListener->notifyOperationReplaced(op, replacement);
}

void RewriterBase::ForwardingListener::notifyOperationErased(Operation *op) {
  if (auto *rewriteListener = asRewriteListener(listener))
    rewriteListener->notifyOperationErased(op);
}

void RewriterBase::ForwardingListener::notifyBlockErased(Block *block) {
  if (auto *rewriteListener = asRewriteListener(listener))
    rewriteListener->notifyBlockErased(block);
}

// A function_ref does not own its callable, so the wrapped listener has to run `reasonCallback`
// before returning and must not keep it.
void RewriterBase::ForwardingListener::notifyMatchFailure(
    Location loc, function_ref<void(Diagnostic &)> reasonCallback) {
  if (auto *rewriteListener = asRewriteListener(listener))
    rewriteListener->notifyMatchFailure(loc, reasonCallback);
}

RewriterBase::~RewriterBase() = default;

//===----------------------------------------------------------------------===//
// Replacing and erasing ops
//===----------------------------------------------------------------------===//

void RewriterBase::replaceOp(Operation *op, ValueRange newValues) {
  // Values are matched to results by index, so the counts must agree.
  assert(op->getNumResults() == newValues.size() &&
         "one replacement value per result");
  // Reported before the uses move, so the listener can still find the users of `op` through its
  // results.
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyOperationReplaced(op, newValues);
  for (unsigned i = 0, e = op->getNumResults(); i != e; ++i) {
    Value result = op->getResult(i);
    // A null value means that this result has no replacement. With values (v, null), uses of
    // result 0 move to v and result 1 is skipped, which is accepted if it has no uses, as eraseOp
    // expects.
    if (!newValues[i]) {
      assert(result.use_empty() && "a null replacement for a used result");
      continue;
    }
    replaceAllUsesWith(result, newValues[i]);
  }
  eraseOp(op);
}

void RewriterBase::replaceOp(Operation *op, Operation *newOp) {
  assert(op->getNumResults() == newOp->getNumResults() &&
         "replacement op has a different number of results");
  // Passes the op itself, so a listener can tell an op-for-op replacement from a list of values.
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyOperationReplaced(op, newOp);
  for (unsigned i = 0, e = op->getNumResults(); i != e; ++i)
    replaceAllUsesWith(op->getResult(i), newOp->getResult(i));
  eraseOp(op);
}

void RewriterBase::eraseOp(Operation *op) {
  // The check covers the results of `op` itself. Values defined inside its regions may still have
  // uses.
  assert(op->use_empty() && "erasing an op whose results are still used");
  // Without a rewrite listener nobody wants the single events, so the op goes in one call.
  // Otherwise eraseTree takes the regions apart, so that each nested op and block gets its own
  // notification.
  if (!getRewriteListener()) {
    op->erase();
    return;
  }
  eraseTree(op);
}

void RewriterBase::eraseBlockContents(Block *block) {
  // Last op first: inside a block users follow the ops they use. Uses from
  // other blocks of the region that are still alive are dropped.
  while (!block->empty()) {
    Operation *last = &block->back();
    // Uses must be cut before the op is deleted, or operands elsewhere would refer to a dead
    // result. Ops a, b, c are erased in the order c, b, a.
    last->dropAllUses();
    eraseTree(last);
  }
}

// Recurses through eraseBlockContents, which calls back here for each op of a block, so nested ops
// are reported and erased before `op`. Uses of the results of `op` itself are left to the caller.
void RewriterBase::eraseTree(Operation *op) {
  // Can be null: eraseBlock gets here without checking for a rewrite listener.
  Listener *rewriteListener = getRewriteListener();
  for (Region &region : op->getRegions()) {
    // Later blocks first, then each block's ops last to first.
    while (!region.empty()) {
      Block *lastBlock = &region.back();
      eraseBlockContents(lastBlock);
      // Earlier blocks of the region still exist and their ops may use these arguments, so the
      // uses are cut before the block goes.
      for (BlockArgument arg : lastBlock->getArguments())
        arg.dropAllUses();
      if (rewriteListener)
        rewriteListener->notifyBlockErased(lastBlock);
      lastBlock->erase();
    }
  }
  // The regions are empty by now, but the op itself is still intact for the listener to look at.
  if (rewriteListener)
    rewriteListener->notifyOperationErased(op);
  op->erase();
}

void RewriterBase::eraseBlock(Block *block) {
  eraseBlockContents(block);
  for (BlockArgument arg : block->getArguments()) {
    // Uses of op results were dropped along with the contents, but argument uses are not. The
    // caller has to replace them first, as inlineBlockBefore does.
    assert(arg.use_empty() && "erasing a block whose arguments are used");
    (void)arg;
  }
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyBlockErased(block);
  block->erase();
}

//===----------------------------------------------------------------------===//
// Replacing uses
//===----------------------------------------------------------------------===//

void RewriterBase::replaceAllUsesWith(Value from, Value to) {
  // Takes the filtered path with a filter that accepts each use, so the owners are reported there.
  replaceUsesWithIf(from, to, [](OpOperand &) { return true; });
}

void RewriterBase::replaceAllUsesWith(ValueRange from, ValueRange to) {
  assert(from.size() == to.size() && "ranges of different lengths");
  // Pairs are applied one after the other. With `from` (a, b) and `to` (b, c), uses of a move to b
  // and then on to c.
  for (size_t i = 0, e = from.size(); i != e; ++i)
    replaceAllUsesWith(from[i], to[i]);
}

// Reports and moves the uses like replaceOp, but leaves `from` in its block. Null entries in `to`
// get no special treatment here.
void RewriterBase::replaceAllOpUsesWith(Operation *from, ValueRange to) {
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyOperationReplaced(from, to);
  replaceAllUsesWith(ValueRange(from->getResults()), to);
}

void RewriterBase::replaceAllOpUsesWith(Operation *from, Operation *to) {
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyOperationReplaced(from, to);
  replaceAllUsesWith(ValueRange(from->getResults()),
                     ValueRange(to->getResults()));
}

void RewriterBase::replaceUsesWithIf(
    Value from, Value to, function_ref<bool(OpOperand &)> shouldReplace,
    bool *allUsesReplaced) {
  // Collect first: moving a use unlinks it from the list being walked.
  SmallVector<OpOperand *, 8> uses;
  for (OpOperand &use : from.getUses())
    uses.push_back(&use);
  // Stays true when `from` has no uses at all: nothing was left behind.
  bool all = true;
  for (OpOperand *use : uses) {
    if (!shouldReplace(*use)) {
      all = false;
      continue;
    }
    Operation *owner = use->getOwner();
    // Runs once per operand, so an owner that uses `from` twice is modified twice.
    modifyOpInPlace(owner, [&] { use->set(to); });
  }
  if (allUsesReplaced)
    *allUsesReplaced = all;
}

void RewriterBase::replaceUsesWithIf(
    ValueRange from, ValueRange to,
    function_ref<bool(OpOperand &)> shouldReplace, bool *allUsesReplaced) {
  assert(from.size() == to.size() && "ranges of different lengths");
  bool all = true;
  for (size_t i = 0, e = from.size(); i != e; ++i) {
    // Each pair gets its own flag because the single-value version overwrites the one it is given.
    // Flags true, false, true combine to false.
    bool replacedThis = true;
    replaceUsesWithIf(from[i], to[i], shouldReplace, &replacedThis);
    all &= replacedThis;
  }
  if (allUsesReplaced)
    *allUsesReplaced = all;
}

void RewriterBase::replaceAllUsesExcept(Value from, Value to,
                                        Operation *exceptedUser) {
  // Compares the direct owner, so uses by ops nested inside `exceptedUser` are still replaced.
  // This suits a `to` computed from `from` by `exceptedUser`, which would otherwise end up using
  // its own result.
  replaceUsesWithIf(
      from, to, [&](OpOperand &use) { return use.getOwner() != exceptedUser; });
}

void RewriterBase::replaceOpUsesWithinBlock(Operation *op, ValueRange newValues,
                                            Block *block,
                                            bool *allUsesReplaced) {
  replaceUsesWithIf(
      ValueRange(op->getResults()), newValues,
      [&](OpOperand &use) {
        // Looks upwards from the owner, so a use inside a region nested in one of the block's ops
        // counts as within the block. A use elsewhere is kept and turns `allUsesReplaced` false.
        return block->findAncestorOpInBlock(*use.getOwner()) != nullptr;
      },
      allUsesReplaced);
}

//===----------------------------------------------------------------------===//
// In-place modification
//===----------------------------------------------------------------------===//

void RewriterBase::finalizeOpModification(Operation *op) {
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyOperationModified(op);
}

//===----------------------------------------------------------------------===//
// Moving IR
//===----------------------------------------------------------------------===//

void RewriterBase::inlineRegionBefore(Region &region, Region &parent,
                                      Region::iterator before) {
  // Tests `listener` and not the rewrite listener, because block insertions are reported to plain
  // builder listeners too.
  if (!listener) {
    parent.getBlocks().splice(before, region.getBlocks());
    return;
  }
  // One block at a time, so that each move can be reported with the
  // position it left.
  while (!region.empty()) {
    Block *moved = &region.front();
    // Must be taken before the splice, after which the neighbour of `moved` lies in `parent`. It
    // names the next block of `region`, or its end for the last one. `before` stays put, so the
    // blocks keep their order.
    Region::iterator previousIt = std::next(Region::iterator(moved));
    parent.getBlocks().splice(before, region.getBlocks(),
                              Region::iterator(moved));
    listener->notifyBlockInserted(moved, &region, previousIt);
  }
}

void RewriterBase::inlineRegionBefore(Region &region, Block *before) {
  inlineRegionBefore(region, *before->getParent(), Region::iterator(before));
}

void RewriterBase::inlineBlockBefore(Block *source, Block *dest,
                                     Block::iterator before,
                                     ValueRange argValues) {
  assert(source != dest && "inlining a block into itself");
  assert(argValues.size() == source->getNumArguments() &&
         "one value per block argument");
  // Argument uses have to move before the final eraseBlock, which asserts that the arguments are
  // unused.
  for (unsigned i = 0, e = source->getNumArguments(); i != e; ++i)
    replaceAllUsesWith(source->getArgument(i), argValues[i]);

  if (!listener) {
    dest->getOperations().splice(before, source->getOperations());
  } else {
    while (!source->empty()) {
      Operation *moved = &source->front();
      // Names the op that followed `moved` in `source`, read while `moved` is still linked there.
      InsertPoint previous(source, std::next(Block::iterator(moved)));
      dest->getOperations().splice(before, source->getOperations(),
                                   Block::iterator(moved));
      listener->notifyOperationInserted(moved, previous);
    }
  }
  // All ops have left, so this removes and reports just the empty block.
  eraseBlock(source);
}

void RewriterBase::inlineBlockBefore(Block *source, Operation *op,
                                     ValueRange argValues) {
  inlineBlockBefore(source, op->getBlock(), Block::iterator(op), argValues);
}

void RewriterBase::mergeBlocks(Block *source, Block *dest,
                               ValueRange argValues) {
  // The ops land behind everything in `dest`, including a terminator if it still has one.
  inlineBlockBefore(source, dest, dest->end(), argValues);
}

Block *RewriterBase::splitBlock(Block *block, Block::iterator before) {
  Block *newBlock = new Block();
  newBlock->insertAfter(block);
  // The null region tells the listener that the block is new and was not moved from elsewhere.
  if (listener)
    listener->notifyBlockInserted(newBlock, nullptr, Region::iterator());
  if (!listener) {
    newBlock->getOperations().splice(newBlock->end(), block->getOperations(),
                                     before, block->end());
    return newBlock;
  }
  while (before != block->end()) {
    Operation *moved = &*before;
    // Step on before the splice, or the iterator would follow `moved` into the new block.
    // Splitting a, b, c, d at c leaves a, b here and puts c, d in `newBlock`; splitting at the end
    // gives an empty block.
    ++before;
    newBlock->getOperations().splice(newBlock->end(), block->getOperations(),
                                     Block::iterator(moved));
    listener->notifyOperationInserted(moved, InsertPoint(block, before));
  }
  return newBlock;
}

void RewriterBase::moveOpBefore(Operation *op, Operation *existingOp) {
  moveOpBefore(op, existingOp->getBlock(), Block::iterator(existingOp));
}

void RewriterBase::moveOpBefore(Operation *op, Block *block,
                                Block::iterator iterator) {
  Block *previousBlock = op->getBlock();
  // The old position is read before the move. An op without a block has none, and an empty insert
  // point is reported for it.
  Block::iterator previousIt =
      previousBlock ? std::next(Block::iterator(op)) : Block::iterator();
  op->moveBefore(block, iterator);
  if (listener)
    listener->notifyOperationInserted(
        op,
        previousBlock ? InsertPoint(previousBlock, previousIt) : InsertPoint());
}

void RewriterBase::moveOpAfter(Operation *op, Operation *existingOp) {
  moveOpAfter(op, existingOp->getBlock(), Block::iterator(existingOp));
}

void RewriterBase::moveOpAfter(Operation *op, Block *block,
                               Block::iterator iterator) {
  // The end iterator has no successor, and std::next below needs one.
  assert(iterator != block->end() && "moving after the end of a block");
  moveOpBefore(op, block, std::next(iterator));
}

//===----------------------------------------------------------------------===//
// Match failures
//===----------------------------------------------------------------------===//

LogicalResult RewriterBase::notifyMatchFailure(
    Location loc, function_ref<void(Diagnostic &)> reasonCallback) {
  if (Listener *rewriteListener = getRewriteListener())
    rewriteListener->notifyMatchFailure(loc, reasonCallback);
  // Fails whether or not anyone listens, so a pattern can return this call directly.
  return failure();
}

LogicalResult RewriterBase::notifyMatchFailure(Location loc, const Twine &msg) {
  // The message is written into the diagnostic when the listener runs the callback. `msg` is
  // captured by reference, so that must happen during this call.
  return notifyMatchFailure(loc, [&](Diagnostic &diag) { diag << msg; });
}

LogicalResult RewriterBase::notifyMatchFailure(
    Operation *op, function_ref<void(Diagnostic &)> reasonCallback) {
  return notifyMatchFailure(op->getLoc(), reasonCallback);
}

LogicalResult RewriterBase::notifyMatchFailure(Operation *op,
                                               const Twine &msg) {
  return notifyMatchFailure(op->getLoc(), msg);
}
