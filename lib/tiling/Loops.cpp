//===- Loops.cpp - Lowering of structured ops to loops --------------------===//
//
// Turns one structured op on buffers into an explicit loop nest: one loop
// per iteration dimension, and in the innermost body one load per shaped
// operand, a copy of the payload on the loaded scalars and one store per
// init. Three loop kinds are offered (affine.for with affine loads and
// stores, scf.for and scf.parallel with memref loads and stores). The op
// itself is left in place for the caller to erase.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Loops.h>

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/LoopLikeInterface.h>

#include <wexo/SetVector.h>

using namespace norv;
using namespace norv::linalg;

namespace {

//===----------------------------------------------------------------------===//
// Scalar body
//===----------------------------------------------------------------------===//

/// One `affine.apply` per result of `map` over `vals`, each on a
/// canonicalized single-result map. The applies of bare dimensions are left
/// for the passes' folding patterns to remove.
SmallVector<Value> makeCanonicalAffineApplies(OpBuilder &b, Location loc,
                                              AffineMap map,
                                              ArrayRef<Value> vals) {
  if (map.isEmpty())
    return {};
  SmallVector<Value> results;
  results.reserve(map.getNumResults());
  for (AffineExpr expr : map.getResults()) {
    AffineMap exprMap =
        AffineMap::get(map.getNumDims(), map.getNumSymbols(), expr);
    SmallVector<Value> operands(vals.begin(), vals.end());
    affine::canonicalizeMapAndOperands(&exprMap, &operands);
    results.push_back(
        b.create<affine::AffineApplyOp>(loc, exprMap, ValueRange(operands))
            .getResult());
  }
  return results;
}

/// True for an operand the lowering passes through without a load.
bool isScalarOperand(Value value) {
  Type type = value.getType();
  return !isa<BaseMemRefType>(type) && !isa<TensorType>(type);
}

/// Loads of every shaped operand at the induction variables, a copy of the
/// payload on the loaded values, and one store per init of what the payload
/// yields for it.
template <typename LoadOpTy, typename StoreOpTy>
void emitScalarImplementation(OpBuilder &b, Location loc,
                              ArrayRef<Value> allIvs, LinalgOp op) {
  SmallVector<Value> indexedValues;
  indexedValues.reserve(op->getNumOperands());
  // Read once: a named op builds its maps on every query.
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();

  for (OpOperand *input : op.getDpsInputOperands()) {
    if (isScalarOperand(input->get())) {
      indexedValues.push_back(input->get());
      continue;
    }
    SmallVector<Value> indices = makeCanonicalAffineApplies(
        b, loc, maps[input->getOperandNumber()], allIvs);
    indexedValues.push_back(
        b.create<LoadOpTy>(loc, input->get(), ValueRange(indices)).getResult());
  }

  for (OpOperand &init : op.getDpsInitsMutable()) {
    SmallVector<Value> indices = makeCanonicalAffineApplies(
        b, loc, maps[init.getOperandNumber()], allIvs);
    indexedValues.push_back(
        b.create<LoadOpTy>(loc, init.get(), ValueRange(indices)).getResult());
  }

  // The store indices are computed again, independently of the loads.
  SmallVector<SmallVector<Value>> storeIndices;
  SmallVector<Value> storeBuffers;
  for (OpOperand &init : op.getDpsInitsMutable()) {
    if (!isa<MemRefType>(init.get().getType()))
      continue;
    storeIndices.push_back(makeCanonicalAffineApplies(
        b, loc, maps[init.getOperandNumber()], allIvs));
    storeBuffers.push_back(init.get());
  }

  Block *payload = op.getBlock();
  IRMapping mapping;
  for (auto [arg, value] : wexo::zip(payload->getArguments(), indexedValues))
    mapping.map(Value(arg), value);
  for (Operation &payloadOp : payload->without_terminator())
    b.clone(payloadOp, mapping);

  Operation *terminator = payload->getTerminator();
  size_t numStores =
      std::min<size_t>(terminator->getNumOperands(), storeBuffers.size());
  for (size_t k = 0; k < numStores; ++k) {
    Value yielded = mapping.lookupOrDefault(
        terminator->getOperand(static_cast<unsigned>(k)));
    b.create<StoreOpTy>(loc, yielded, storeBuffers[k],
                        ValueRange(storeIndices[k]));
  }
}

//===----------------------------------------------------------------------===//
// Index ops
//===----------------------------------------------------------------------===//

/// Replaces the copied `linalg.index` ops in the innermost loop by the
/// induction variable of the loop they name.
void replaceIndexOpsByInductionVariables(RewriterBase &rewriter,
                                         ArrayRef<Operation *> loops) {
  SmallVector<Value> allIvs;
  for (Operation *loop : loops) {
    if (auto parallelOp = dyn_cast<scf::ParallelOp>(loop)) {
      for (Value iv : parallelOp.getInductionVars())
        allIvs.push_back(iv);
    } else if (auto forOp = dyn_cast<scf::ForOp>(loop)) {
      allIvs.push_back(forOp.getInductionVar());
    } else if (auto affineForOp = dyn_cast<affine::AffineForOp>(loop)) {
      allIvs.push_back(affineForOp.getInductionVar());
    }
  }
  if (loops.empty())
    return;

  auto innermost = dyn_cast<LoopLikeOpInterface>(loops.back());
  if (!innermost)
    return;
  SmallVector<IndexOp> indexOps;
  for (Region *region : innermost.getLoopRegions())
    for (Block &block : *region)
      collectLoopIndexOps(block, indexOps);
  for (IndexOp indexOp : indexOps) {
    uint64_t dim = indexOp.getDim();
    if (dim >= allIvs.size())
      continue;
    rewriter.replaceOp(indexOp, ValueRange{allIvs[dim]});
  }
}

//===----------------------------------------------------------------------===//
// Driver
//===----------------------------------------------------------------------===//

/// The lowering needs every shaped operand to be a ranked memref (so that
/// loads and stores have indices and every yielded value has its buffer) and
/// every loop to take its extent from some operand dimension.
bool canLowerToLoops(LinalgOp op) {
  if (!op.hasPureBufferSemantics())
    return false;
  for (Value operand : op->getOperands())
    if (!isScalarOperand(operand) && !isa<MemRefType>(operand.getType()))
      return false;
  for (OpOperand &init : op.getDpsInitsMutable())
    if (!isa<MemRefType>(init.get().getType()))
      return false;
  return static_cast<bool>(op.getShapesToLoopsMap());
}

/// Erases, newest first, the ops that were created in `block` after `last`
/// (all of the block's ops up to `anchor` when `last` is null).
void eraseCreatedOps(RewriterBase &rewriter, Block *block, Operation *last,
                     Operation *anchor) {
  SmallVector<Operation *> created;
  Operation *op =
      last ? last->getNextNode() : (block->empty() ? nullptr : &block->front());
  for (; op && op != anchor; op = op->getNextNode())
    created.push_back(op);
  for (Operation *createdOp : wexo::reverse(created))
    rewriter.eraseOp(createdOp);
}

template <typename LoopTy>
FailureOr<SmallVector<Operation *, 4>>
linalgOpToLoopsImpl(RewriterBase &rewriter, LinalgOp op) {
  using LoadOpTy =
      std::conditional_t<std::is_same_v<LoopTy, affine::AffineForOp>,
                         affine::AffineLoadOp, memref::LoadOp>;
  using StoreOpTy =
      std::conditional_t<std::is_same_v<LoopTy, affine::AffineForOp>,
                         affine::AffineStoreOp, memref::StoreOp>;

  if (!canLowerToLoops(op))
    return failure();

  // Remember where the new ops go, so that a late failure can take them
  // back out instead of leaving a second copy of the computation.
  Block *block = rewriter.getInsertionBlock();
  if (!block)
    return failure();
  Block::iterator point = rewriter.getInsertionPoint();
  Operation *anchor = point == block->end() ? nullptr : &*point;
  Operation *last = anchor ? anchor->getPrevNode()
                           : (block->empty() ? nullptr : &block->back());

  Location loc = op.getLoc();
  SmallVector<Range> loopRanges = op.createLoopRanges(rewriter, loc);
  SmallVector<utils::IteratorType> iteratorTypes = op.getIteratorTypesArray();

  SmallVector<Value> allIvs;
  GenerateLoopNest<LoopTy>::doit(
      rewriter, loc, loopRanges, op, iteratorTypes,
      [&](OpBuilder &b, Location bodyLoc, ValueRange ivs,
          ValueRange) -> scf::ValueVector {
        allIvs.append(ivs.begin(), ivs.end());
        emitScalarImplementation<LoadOpTy, StoreOpTy>(b, bodyLoc, allIvs, op);
        return {};
      });

  wexo::SetVector<Operation *> loopSet;
  bool ivsAreLoopArguments = true;
  for (Value iv : allIvs) {
    auto arg = dyn_cast_if_present<BlockArgument>(iv);
    if (!arg) {
      ivsAreLoopArguments = false;
      break;
    }
    loopSet.insert(arg.getOwner()->getParentOp());
  }
  if (!ivsAreLoopArguments) {
    eraseCreatedOps(rewriter, block, last, anchor);
    return failure();
  }

  SmallVector<Operation *, 4> loops(loopSet.begin(), loopSet.end());
  replaceIndexOpsByInductionVariables(rewriter, loops);
  return loops;
}

} // namespace

FailureOr<SmallVector<Operation *, 4>>
norv::linalg::linalgOpToAffineLoops(RewriterBase &rewriter, LinalgOp op) {
  return linalgOpToLoopsImpl<affine::AffineForOp>(rewriter, op);
}

FailureOr<SmallVector<Operation *, 4>>
norv::linalg::linalgOpToLoops(RewriterBase &rewriter, LinalgOp op) {
  return linalgOpToLoopsImpl<scf::ForOp>(rewriter, op);
}

FailureOr<SmallVector<Operation *, 4>>
norv::linalg::linalgOpToParallelLoops(RewriterBase &rewriter, LinalgOp op) {
  return linalgOpToLoopsImpl<scf::ParallelOp>(rewriter, op);
}
