//===- OneShotBufferize.cpp - Check, analyse, copy, rewrite, free ---------===//
//
// The one-shot driver: refuses input it cannot handle before changing
// anything, runs the analysis, lets every op insert the copies the
// analysis asks for, bufferizes the ops in program order, folds the
// to_buffer/to_tensor round trips that remain and frees the allocations
// that stay inside their block.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>

using namespace norv;
using namespace norv::bufferization;

namespace {
/// Ops with a tensor operand or result; the region arguments of a function
/// are served through to_buffer and do not need a model.
bool isTensorOp(Operation *op) {
  return bufferization::detail::defaultHasTensorSemantics(op);
}

/// Refuses, with an error on the op, what the driver cannot bufferize.
LogicalResult checkInput(Operation *root, const BufferizationOptions &options) {
  WalkResult result = root->walk([&](Operation *op) -> WalkResult {
    // The root is skipped here and in collectTensorOps, so only ops nested in it are checked and
    // rewritten. Ops the options disallow pass unchecked.
    if (op == root || !isTensorOp(op) || !options.isOpAllowed(op))
      return WalkResult::advance();
    auto isUnranked = [](Type type) { return isa<UnrankedTensorType>(type); };
    if (wexo::any_of(op->getOperandTypes(), isUnranked) ||
        wexo::any_of(op->getResultTypes(), isUnranked)) {
      (void)op->emitError(
          "unranked tensors are not supported by bufferization");
      return WalkResult::interrupt();
    }
    // Tested before the model lookup, so these ops are refused even with allowUnknownOps set, and
    // the error names the rewrite they need.
    if (isa<tensor::PadOp, tensor::GenerateOp, tensor::FromElementsOp>(op)) {
      (void)op->emitError("op must be rewritten in destination-passing style "
                          "before bufferization");
      return WalkResult::interrupt();
    }
    BufferizableOpInterface bop = options.dynCastBufferizableOp(op);
    if (!bop) {
      // The op stays on tensors, since collectTensorOps also drops ops without a model.
      if (options.allowUnknownOps)
        return WalkResult::advance();
      (void)op->emitError("op has no bufferization model");
      return WalkResult::interrupt();
    }
    for (Region &region : op->getRegions()) {
      if (region.getBlocks().size() > 1 &&
          !bop.supportsUnstructuredControlFlow()) {
        (void)op->emitError("op with several blocks in a region cannot be "
                            "bufferized");
        return WalkResult::interrupt();
      }
    }
    return WalkResult::advance();
  });
  return failure(result.wasInterrupted());
}

/// Remembers the ops the rewrites erase, so that the worklist skips them.
class ErasedOpsListener : public RewriterBase::Listener {
public:
  // Only the address is of use afterwards: an erased op may be looked up in the set but not
  // dereferenced.
  void notifyOperationErased(Operation *op) override { erased.insert(op); }
  DenseSet<Operation *> erased;
};

// Lists the nested ops that have a model and still have tensor semantics, parents before their
// bodies. The driver calls it once per phase, so the second list includes tensor ops that
// resolveConflicts inserted.
SmallVector<Operation *> collectTensorOps(Operation *root,
                                          const BufferizationOptions &options) {
  SmallVector<Operation *> ops;
  root->walk<WalkOrder::PreOrder>([&](Operation *op) {
    if (op == root)
      return;
    BufferizableOpInterface bop = options.dynCastBufferizableOp(op);
    if (bop && bop.hasTensorSemantics())
      ops.push_back(op);
  });
  return ops;
}

/// Folds to_buffer(to_tensor(x)) into x and erases the bridges nothing
/// uses any more.
void foldRoundTrips(RewriterBase &rewriter, Operation *root) {
  SmallVector<ToBufferOp> toBuffers;
  root->walk([&](ToBufferOp op) { toBuffers.push_back(op); });
  for (ToBufferOp op : toBuffers) {
    auto toTensor = op.getTensor().getDefiningOp<ToTensorOp>();
    // A pair with differing types, such as another layout, stays, since users of the to_buffer
    // would otherwise receive a type they do not expect.
    if (toTensor && toTensor.getMemref().getType() == op.getType())
      rewriter.replaceOp(op, toTensor.getMemref());
  }
  // Erasing one bridge can free the next: for an unused to_tensor(to_buffer(t)), round one removes
  // the to_tensor, round two the to_buffer, and round three finds nothing and stops.
  bool erased = true;
  while (erased) {
    erased = false;
    SmallVector<Operation *> dead;
    root->walk([&](Operation *op) {
      if (isa<ToTensorOp, ToBufferOp>(op) && op->use_empty())
        dead.push_back(op);
    });
    for (Operation *op : dead) {
      rewriter.eraseOp(op);
      erased = true;
    }
  }
}

/// True when a value derived from `alloc` may outlive `block`.
bool escapes(Value alloc, Block *block) {
  SmallVector<Value> worklist{alloc};
  // A value can be reached along several paths, such as a loop result through both the init value
  // and the yield; following it once keeps the search finite.
  DenseSet<Value> visited;
  auto follow = [&](Value v) {
    if (visited.insert(v).second)
      worklist.push_back(v);
  };
  while (!worklist.empty()) {
    Value value = worklist.pop_back_val();
    for (OpOperand &use : value.getUses()) {
      Operation *user = use.getOwner();
      // Must come before the scf.yield case: a yield that ends the allocation's own block hands
      // the buffer out of it, while a yield in a nested block passes it to a result of the parent
      // op, which may still lie inside `block`.
      if (user->getBlock() == block && user->hasTrait<OpTrait::IsTerminator>())
        return true;
      // The callee's body is not examined, so a buffer passed to a call counts as escaping.
      if (isa<func::ReturnOp, func::CallOp>(user))
        return true;
      if (isa<memref::SubViewOp, memref::CastOp, memref::CollapseShapeOp,
              memref::ExpandShapeOp, memref::ViewOp, ToTensorOp, ToBufferOp>(
              user)) {
        for (Value result : user->getResults())
          follow(result);
        continue;
      }
      if (isa<scf::YieldOp>(user)) {
        Operation *parent = user->getParentOp();
        unsigned idx = use.getOperandNumber();
        if (idx < parent->getNumResults())
          follow(parent->getResult(idx));
        continue;
      }
      if (auto forOp = dyn_cast<scf::ForOp>(user)) {
        unsigned idx = use.getOperandNumber();
        // Operands 0 to 2 are lower bound, upper bound and step; operand 3 is the first init value
        // and maps to result 0 and iteration argument 0. The result is followed too, since a loop
        // that runs zero times returns its init values.
        if (idx >= 3) {
          follow(forOp->getResult(idx - 3));
          follow(forOp.getRegionIterArgs()[idx - 3]);
        }
        continue;
      }
      if (auto forall = dyn_cast<scf::ForallOp>(user)) {
        // Dynamic bounds and steps precede the outputs, so the offset is read from the first
        // output: if that is operand 2, operand 3 is output 1.
        unsigned first = forall.getOutputsMutable().empty()
                             ? 0
                             : forall.getOutputsMutable()[0].getOperandNumber();
        if (use.getOperandNumber() >= first &&
            !forall.getOutputsMutable().empty()) {
          unsigned idx = use.getOperandNumber() - first;
          follow(forall->getResult(idx));
          follow(forall.getRegionOutArgs()[idx]);
        }
        continue;
      }
      if (user->hasTrait<OpTrait::IsTerminator>())
        return true;
      // Ops that produce no buffer or tensor cannot keep the buffer alive.
      bool keepsNothing = wexo::none_of(user->getResultTypes(), [](Type t) {
        return isa<BaseMemRefType, TensorType>(t);
      });
      // An op not handled above that returns a memref or tensor might return this buffer, so it
      // counts as escaping and no dealloc is placed.
      if (!keepsNothing)
        return true;
    }
  }
  return false;
}
} // namespace

void bufferization::insertDeallocations(RewriterBase &rewriter,
                                        ArrayRef<Value> allocations) {
  OpBuilder::InsertionGuard guard(rewriter);
  for (Value alloc : allocations) {
    Operation *def = alloc.getDefiningOp();
    Block *block = def ? def->getBlock() : nullptr;
    if (!block || escapes(alloc, block))
      continue;
    // `escapes` has ruled out the terminator as a user, so a dealloc just before it follows the
    // uses in this block, nested ones included.
    if (!block->empty() && block->back().hasTrait<OpTrait::IsTerminator>())
      rewriter.setInsertionPoint(&block->back());
    else
      rewriter.setInsertionPointToEnd(block);
    rewriter.create<memref::DeallocOp>(def->getLoc(), alloc);
  }
}

LogicalResult
bufferization::runOneShotBufferize(Operation *op,
                                   const BufferizationOptions &options,
                                   BufferizationState &state) {
  if (failed(checkInput(op, options)))
    return failure();
  OneShotAnalysisState analysis(op, options);
  if (failed(analysis.analyze()))
    return failure();
  // This mode leaves only the decision attributes on the ops; no copies are inserted and nothing
  // is rewritten.
  if (options.testAnalysisOnly) {
    analysis.annotate();
    return success();
  }

  ErasedOpsListener listener;
  IRRewriter rewriter(op->getContext(), &listener);
  // Conflicts are resolved for the whole list before any op is bufferized, because the analysis
  // keys its decisions on the operands and values of the tensor IR.
  for (Operation *tensorOp : collectTensorOps(op, options))
    if (failed(BufferizableOpInterface(tensorOp).resolveConflicts(
            rewriter, analysis, state)))
      return failure();

  for (Operation *tensorOp : collectTensorOps(op, options)) {
    // Checked before the pointer is used: rewriting an earlier op may have erased this one, and
    // the cast below would then read freed memory.
    if (listener.erased.contains(tensorOp))
      continue;
    BufferizableOpInterface bop = options.dynCastBufferizableOp(tensorOp);
    if (!bop || !bop.hasTensorSemantics())
      continue;
    rewriter.setInsertionPoint(tensorOp);
    if (failed(bop.bufferize(rewriter, options, state)))
      return failure();
  }
  foldRoundTrips(rewriter, op);
  if (options.insertDeallocs)
    insertDeallocations(rewriter, state.getAllocations());
  return success();
}
