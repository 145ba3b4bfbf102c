//===- Hoisting.cpp - Hoisting of vector transfers and broadcasts ---------===//
//
// Cleans up loops after vectorization. A loop-invariant vector.transfer_read
// on a memref that nothing in the loop may write moves before the loop; a
// read matched by a write of the same place becomes a loop-carried vector
// (read once before, written once after the loop). A vector.extract of an
// iteration argument whose next value is a vector.broadcast of a value of
// the extract's type becomes a loop carrying that value instead. Each round
// starts with loop-invariant code motion, so what one rewrite makes
// invariant is found by the next round.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Hoisting.h>

#include <norv/Analysis/SliceAnalysis.h>
#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dominance.h>
#include <norv/Interfaces/LoopLikeInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Interfaces/ViewLikeInterface.h>

#include <wexo/DenseSet.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Runs loop-invariant code motion on every loop under `root`, inner loops
/// first.
void hoistLoopInvariantCode(ArrayRef<Operation *> roots) {
  for (Operation *root : roots)
    root->walk(
        [](LoopLikeOpInterface loop) { (void)moveLoopInvariantCode(loop); });
}

/// Walks `roots` in order, post-order within each, until `fn` interrupts.
template <typename OpTy, typename Fn>
void walkRoots(ArrayRef<Operation *> roots, Fn &&fn) {
  for (Operation *root : roots)
    if (root->walk([&](OpTy op) -> WalkResult { return fn(op); })
            .wasInterrupted())
      return;
}

/// True when `loop` (scf.for or affine.for) provably runs at least once:
/// the largest value of its lower bound is below the smallest value of its
/// upper bound.
bool surelyRuns(LoopLikeOpInterface loop) {
  std::optional<SmallVector<OpFoldResult>> lbs = loop.getLoopLowerBounds();
  std::optional<SmallVector<OpFoldResult>> ubs = loop.getLoopUpperBounds();
  if (!lbs || !ubs || lbs->size() != 1 || ubs->size() != 1)
    return false;
  FailureOr<int64_t> maxLb = ValueBoundsConstraintSet::computeConstantBound(
      presburger::BoundType::UB,
      ValueBoundsConstraintSet::Variable(lbs->front()),
      /*stopCondition=*/nullptr, /*closedUB=*/true);
  FailureOr<int64_t> minUb = ValueBoundsConstraintSet::computeConstantBound(
      presburger::BoundType::LB,
      ValueBoundsConstraintSet::Variable(ubs->front()));
  return succeeded(maxLb) && succeeded(minUb) && *maxLb < *minUb;
}

bool isInside(Operation *op, Operation *loop) {
  return op == loop || loop->isProperAncestor(op);
}

/// True when no op in `loop` other than transfer reads and memory-effect
/// free ops may touch the memref `base` or a view of it.
bool noAliasingWriteInLoop(Value base, Operation *loop) {
  // The root of the view chain `base` belongs to.
  while (auto view = base.getDefiningOp<ViewLikeOpInterface>()) {
    if (view.getViewDest() != base)
      break;
    base = view.getViewSource();
  }
  SmallVector<Value> worklist = {base};
  DenseSet<Operation *> visited;
  while (!worklist.empty()) {
    Value value = worklist.pop_back_val();
    for (OpOperand &use : value.getUses()) {
      Operation *user = use.getOwner();
      if (!visited.insert(user).second)
        continue;
      if (auto view = dyn_cast<ViewLikeOpInterface>(user))
        if (Value dest = view.getViewDest())
          worklist.push_back(dest);
      if (isMemoryEffectFree(user) || isa<vector::TransferReadOp>(user))
        continue;
      if (isInside(user, loop))
        return false;
    }
  }
  return true;
}

/// The base of `read` with a memref.assume_alignment in front of it looked
/// through, when the read's loop uses the base and nothing else uses the
/// aligned memref.
Value getUnalignedBase(Value base, Operation *loop) {
  auto align = base.getDefiningOp<memref::AssumeAlignmentOp>();
  if (!align)
    return base;
  bool usedInLoop = wexo::any_of(base.getUses(), [&](OpOperand &use) {
    return isInside(use.getOwner(), loop);
  });
  Value input = align.getMemref();
  if (usedInLoop && input.hasOneUse())
    return input;
  return base;
}

/// True when `read` and `write` form a pair that can be carried through
/// `loop`: same place and shape, a base that no view aliases, the read
/// first, the write directly in the loop body with operands from outside
/// the loop (the vector apart), and every other access in the loop provably
/// elsewhere.
bool canCarryPair(vector::TransferReadOp read, vector::TransferWriteOp write,
                  LoopLikeOpInterface loop, DominanceInfo &dominance) {
  Operation *loopOp = loop.getOperation();
  if (write->getParentOp() != loopOp || write->getBlock() != read->getBlock())
    return false;
  if (!wexo::equal(read.getIndices(), write.getIndices()))
    return false;
  if (read.getVectorType() != write.getVectorType() ||
      read.getPermutationMap() != write.getPermutationMap())
    return false;
  for (OpOperand &operand : write->getOpOperands())
    if (&operand != &write.getVectorMutable() &&
        !loop.isDefinedOutsideOfLoop(operand.get()))
      return false;
  Value base = read.getBase();
  Value root = getUnalignedBase(base, loopOp);
  if (Operation *def = root.getDefiningOp())
    if (isa<ViewLikeOpInterface>(def))
      return false;
  for (Operation *user : base.getUsers())
    if (isa<ViewLikeOpInterface>(user))
      return false;
  if (!dominance.properlyDominates(read.getOperation(), write.getOperation()))
    return false;
  for (OpOperand &use : base.getUses()) {
    Operation *user = use.getOwner();
    if (user == read.getOperation() || user == write.getOperation() ||
        !isInside(user, loopOp))
      continue;
    auto transfer = dyn_cast<VectorTransferOpInterface>(user);
    if (!transfer ||
        !isa<vector::TransferReadOp, vector::TransferWriteOp>(user))
      return false;
    if (!vector::isDisjointTransferSet(
            transfer, cast<VectorTransferOpInterface>(write.getOperation()),
            /*testDynamicValueUsingBounds=*/true))
      return false;
  }
  return true;
}

/// Carries the vector of `read` through `loop` and writes it back after the
/// loop. Returns false, leaving the IR as it was, when the loop cannot be
/// rebuilt with one more iteration argument.
bool carryThroughLoop(vector::TransferReadOp read,
                      vector::TransferWriteOp write, LoopLikeOpInterface loop) {
  Operation *readNext = read->getNextNode();
  loop.moveOutOfLoop(read.getOperation());
  IRRewriter rewriter(read->getContext());
  Value yielded = write.getVector();
  FailureOr<LoopLikeOpInterface> newLoop = loop.replaceWithAdditionalYields(
      rewriter, read.getVector(), /*replaceInitOperandUsesInLoop=*/true,
      [&](OpBuilder &, Location, ArrayRef<BlockArgument>) {
        return SmallVector<Value>{yielded};
      });
  if (failed(newLoop)) {
    read->moveBefore(readNext);
    return false;
  }
  Operation *newLoopOp = newLoop->getOperation();
  write->moveAfter(newLoopOp);
  write.getVectorMutable().set(
      newLoopOp->getResult(newLoopOp->getNumResults() - 1));
  return true;
}

/// One round of transfer hoisting; true when a read/write pair was carried.
bool hoistTransfersOnce(ArrayRef<Operation *> roots, bool requireNonZeroTrip) {
  DenseSet<Operation *> runningLoops;
  if (requireNonZeroTrip)
    for (Operation *root : roots)
      root->walk([&](LoopLikeOpInterface loop) {
        if (isa<scf::ForOp, affine::AffineForOp>(loop.getOperation()) &&
            surelyRuns(loop))
          runningLoops.insert(loop.getOperation());
      });

  bool changed = false;
  DominanceInfo dominance;
  walkRoots<vector::TransferReadOp>(
      roots, [&](vector::TransferReadOp read) -> WalkResult {
        if (!isa<MemRefType>(read.getBase().getType()))
          return WalkResult::advance();
        Operation *parent = read->getParentOp();
        if (!isa_and_present<scf::ForOp, affine::AffineForOp>(parent))
          return WalkResult::advance();
        if (requireNonZeroTrip && !runningLoops.contains(parent))
          return WalkResult::advance();
        auto loop = cast<LoopLikeOpInterface>(parent);

        SetVector<Operation *> forwardSlice;
        getForwardSlice(read.getOperation(), forwardSlice);
        vector::TransferWriteOp write;
        for (Operation *op : forwardSlice) {
          auto candidate = dyn_cast<vector::TransferWriteOp>(op);
          if (candidate && candidate.getBase() == read.getBase()) {
            write = candidate;
            break;
          }
        }

        if (!wexo::all_of(read->getOperands(), [&](Value operand) {
              return loop.isDefinedOutsideOfLoop(operand);
            }))
          return WalkResult::advance();

        if (!write) {
          if (noAliasingWriteInLoop(read.getBase(), parent))
            loop.moveOutOfLoop(read.getOperation());
          return WalkResult::advance();
        }
        if (!canCarryPair(read, write, loop, dominance))
          return WalkResult::advance();
        changed = carryThroughLoop(read, write, loop);
        return WalkResult::interrupt();
      });
  return changed;
}

/// Replaces `loop` by a loop with the same bounds whose init `index` is
/// `newInit` and which yields `newYield` there; the body moves over.
scf::ForOp replaceWithDifferentYield(RewriterBase &rewriter, scf::ForOp loop,
                                     unsigned index, Value newInit,
                                     Value newYield) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(loop.getOperation());
  SmallVector<Value> inits(loop.getInitArgs().begin(),
                           loop.getInitArgs().end());
  inits[index] = newInit;
  auto newLoop = rewriter.create<scf::ForOp>(
      loop.getLoc(), loop.getLowerBound(), loop.getUpperBound(), loop.getStep(),
      inits, /*bodyBuilder=*/nullptr, loop.getUnsignedCmp());
  loop.getYieldOp()->setOperand(index, newYield);
  Block *newBody = newLoop.getBody();
  if (!newBody->empty())
    rewriter.eraseOp(newBody->getTerminator());
  rewriter.mergeBlocks(loop.getBody(), newBody, newBody->getArguments());
  rewriter.replaceOp(loop.getOperation(), newLoop->getResults());
  return newLoop;
}

/// One round of broadcast hoisting; true when a pair was hoisted.
bool hoistBroadcastsOnce(RewriterBase &rewriter, ArrayRef<Operation *> roots) {
  bool changed = false;
  walkRoots<vector::ExtractOp>(
      roots, [&](vector::ExtractOp extract) -> WalkResult {
        auto loop = dyn_cast_if_present<scf::ForOp>(extract->getParentOp());
        if (!loop)
          return WalkResult::advance();
        auto iterArg = dyn_cast<BlockArgument>(extract.getVector());
        if (!iterArg || iterArg.getOwner() != loop.getBody() ||
            iterArg == loop.getInductionVar() || !iterArg.hasOneUse())
          return WalkResult::advance();
        unsigned index = iterArg.getArgNumber() - 1;
        auto broadcast =
            loop.getYieldedValues()[index].getDefiningOp<vector::BroadcastOp>();
        if (!broadcast || !broadcast->getResult(0).hasOneUse() ||
            broadcast.getSourceType() != extract.getType())
          return WalkResult::advance();
        if (!wexo::all_of(extract.getDynamicPosition(), [&](Value position) {
              return cast<LoopLikeOpInterface>(loop.getOperation())
                  .isDefinedOutsideOfLoop(position);
            }))
          return WalkResult::advance();
        // After the rewrite a loop that runs no iteration yields the
        // broadcast of the extracted init element instead of the init
        // itself: the two agree only when the init is such a broadcast
        // already.
        auto initBroadcast =
            loop.getInitArgs()[index].getDefiningOp<vector::BroadcastOp>();
        bool initIsBroadcast =
            initBroadcast && initBroadcast.getSourceType() == extract.getType();
        if (!initIsBroadcast &&
            !surelyRuns(cast<LoopLikeOpInterface>(loop.getOperation())))
          return WalkResult::advance();

        rewriter.modifyOpInPlace(extract.getOperation(), [&] {
          extract.getVectorMutable().set(loop.getInitArgs()[index]);
        });
        extract->moveBefore(loop.getOperation());
        rewriter.moveOpAfter(broadcast.getOperation(), loop.getOperation());
        Value extracted = extract->getResult(0);
        scf::ForOp newLoop = replaceWithDifferentYield(
            rewriter, loop, index, extracted, broadcast.getSource());
        // Inside the loop the extracted value is the carried one: the init on
        // the first iteration, the broadcast source of the previous one after.
        Block *body = newLoop.getBody();
        BlockArgument carried = newLoop.getRegionIterArgs()[index];
        rewriter.replaceUsesWithIf(extracted, carried, [&](OpOperand &use) {
          return body->getParentOp()->isProperAncestor(use.getOwner());
        });
        Value newResult = newLoop->getResult(index);
        rewriter.replaceAllUsesWith(newResult, broadcast->getResult(0));
        rewriter.modifyOpInPlace(broadcast.getOperation(),
                                 [&] { broadcast->setOperand(0, newResult); });
        changed = true;
        return WalkResult::interrupt();
      });
  return changed;
}

/// The ops with regions of `block` after `prev` (from the start when null)
/// and before `next` (to the end when null).
SmallVector<Operation *> getRegionOpsBetween(Block &block, Operation *prev,
                                             Operation *next) {
  SmallVector<Operation *> ops;
  for (Operation *op = prev ? prev->getNextNode() : &block.front();
       op && op != next; op = op->getNextNode())
    if (op->getNumRegions() != 0)
      ops.push_back(op);
  return ops;
}

/// Runs `hoistRound` to its fixpoint on the ops of `block` between `prev`
/// and `next`; the round may replace loops there and move ops out of them
/// in front or behind, all of which stays between the two.
template <typename RoundFn>
void hoistBetween(Block &block, Operation *prev, Operation *next,
                  RoundFn &hoistRound) {
  while (true) {
    SmallVector<Operation *> roots = getRegionOpsBetween(block, prev, next);
    if (roots.empty())
      return;
    hoistLoopInvariantCode(roots);
    if (!hoistRound(getRegionOpsBetween(block, prev, next)))
      return;
  }
}

/// Runs `hoistRound` to its fixpoint under `root`, one op with regions of
/// each block at a time: every op isolated from above by itself
/// (recursively), and every other op with regions (a loop nest, an
/// `scf.if`) of an isolated op's body by itself, together with what the
/// rounds move in front of it or behind it. What a round does inside one
/// such op can neither enable nor block a rewrite inside another, so each
/// reaches the same fixpoint alone, and a round after a rewrite does not
/// walk the rest of the function or module again. A `root` that is not
/// isolated from above is one unit, kept track of through its neighbours,
/// since the round may replace it.
template <typename RoundFn>
void hoistToFixpoint(Operation *root, RoundFn &hoistRound) {
  if (!root->hasTrait<OpTrait::IsIsolatedFromAbove>()) {
    if (Block *block = root->getBlock()) {
      hoistBetween(*block, root->getPrevNode(), root->getNextNode(),
                   hoistRound);
      return;
    }
    while (true) {
      hoistLoopInvariantCode(root);
      if (!hoistRound(ArrayRef<Operation *>(root)))
        return;
    }
  }
  for (Region &region : root->getRegions())
    for (Block &block : region)
      for (Operation *op = block.empty() ? nullptr : &block.front(); op;) {
        Operation *next = op->getNextNode();
        if (op->hasTrait<OpTrait::IsIsolatedFromAbove>())
          hoistToFixpoint(op, hoistRound);
        else if (op->getNumRegions() != 0)
          hoistBetween(block, op->getPrevNode(), next, hoistRound);
        op = next;
      }
}

} // namespace

void norv::linalg::hoistRedundantVectorTransfers(Operation *root,
                                                 bool requireNonZeroTrip) {
  auto round = [&](ArrayRef<Operation *> roots) {
    return hoistTransfersOnce(roots, requireNonZeroTrip);
  };
  hoistToFixpoint(root, round);
}

void norv::linalg::hoistRedundantVectorBroadcasts(RewriterBase &rewriter,
                                                  Operation *root) {
  auto round = [&](ArrayRef<Operation *> roots) {
    return hoistBroadcastsOnce(rewriter, roots);
  };
  hoistToFixpoint(root, round);
}
