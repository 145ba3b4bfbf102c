//===- Builders.cpp - Insertion points, creation, folding and cloning ----===//
//
// The OpBuilder side of IR construction: where ops and blocks go, how they
// are created, folded and cloned, and which notifications each step sends.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Builders.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/Matchers.h>
#include <norv/IR/OpFoldResult.h>

#include <iterator>

using namespace norv;

// Builds and copies IR at a movable insertion point, which is a block and an iterator into it. New
// ops go in before that iterator, which stays put, so successive inserts keep their order; with no
// block set, ops are made but stay detached. Ops and blocks are placed first and reported to the
// listener afterwards, with notifyInsertedTree covering nested content. Folding hands constant
// operands over as attributes and materializes constant results ahead of the op. Region cloning
// copies blocks, then ops, then fixes operands that still read the source.
OpBuilder::Listener::~Listener() = default;

//===----------------------------------------------------------------------===//
// Construction and insertion points
//===----------------------------------------------------------------------===//

OpBuilder::OpBuilder(Region *region, Listener *listener)
    : OpBuilder(region->getContext(), listener) {
  // An empty region has no block to point at, so no insertion point is set here and the caller has
  // to choose one.
  if (!region->empty())
    setInsertionPointToStart(&region->front());
}

// block must already be in a region, because the context is taken from its parent.
OpBuilder OpBuilder::atBlockBegin(Block *block, Listener *listener) {
  OpBuilder builder(block->getParent()->getContext(), listener);
  builder.setInsertionPointToStart(block);
  return builder;
}

OpBuilder OpBuilder::atBlockEnd(Block *block, Listener *listener) {
  OpBuilder builder(block->getParent()->getContext(), listener);
  builder.setInsertionPointToEnd(block);
  return builder;
}

OpBuilder OpBuilder::atBlockTerminator(Block *block, Listener *listener) {
  OpBuilder builder(block->getParent()->getContext(), listener);
  // New ops go before the terminator so that it stays last; a block without one is appended to.
  if (Operation *terminator = block->getTerminator())
    builder.setInsertionPoint(terminator);
  else
    builder.setInsertionPointToEnd(block);
  return builder;
}

void OpBuilder::setInsertionPoint(Operation *op) {
  setInsertionPoint(op->getBlock(), Block::iterator(op));
}

// The iterator names the op behind op, or end() if op is last, so several inserts follow op in the
// order they are made.
void OpBuilder::setInsertionPointAfter(Operation *op) {
  setInsertionPoint(op->getBlock(), std::next(Block::iterator(op)));
}

// A block argument has no defining op and is available from the start of its block, so the point
// goes there.
void OpBuilder::setInsertionPointAfterValue(Value value) {
  if (Operation *def = value.getDefiningOp()) {
    setInsertionPointAfter(def);
    return;
  }
  setInsertionPointToStart(cast<BlockArgument>(value).getOwner());
}

void OpBuilder::setInsertionPointToStart(Block *newBlock) {
  setInsertionPoint(newBlock, newBlock->begin());
}

void OpBuilder::setInsertionPointToEnd(Block *newBlock) {
  setInsertionPoint(newBlock, newBlock->end());
}

//===----------------------------------------------------------------------===//
// Blocks
//===----------------------------------------------------------------------===//

Block *OpBuilder::createBlock(Region *parent, Region::iterator insertPt,
                              TypeRange argTypes, ArrayRef<Location> locs) {
  assert(argTypes.size() == locs.size() && "one location per argument");
  if (insertPt == Region::iterator())
    insertPt = parent->end();
  Block *newBlock = new Block();
  for (size_t i = 0, e = argTypes.size(); i != e; ++i)
    newBlock->addArgument(argTypes[i], locs[i]);
  parent->getBlocks().insert(insertPt, newBlock);
  // The builder moves into the new block, so a caller that wants to go on in the old place must
  // save the insertion point first.
  setInsertionPointToEnd(newBlock);
  if (listener)
    listener->notifyBlockInserted(newBlock, nullptr, Region::iterator());
  return newBlock;
}

Block *OpBuilder::createBlock(Region *parent, TypeRange argTypes,
                              ArrayRef<Location> locs) {
  return createBlock(parent, parent->end(), argTypes, locs);
}

Block *OpBuilder::createBlock(Block *insertBefore, TypeRange argTypes,
                              ArrayRef<Location> locs) {
  assert(insertBefore->getParent() && "block is not in a region");
  return createBlock(insertBefore->getParent(), Region::iterator(insertBefore),
                     argTypes, locs);
}

//===----------------------------------------------------------------------===//
// Creating and inserting ops
//===----------------------------------------------------------------------===//

Operation *OpBuilder::insert(Operation *op) {
  // With no block the op comes back detached and unannounced, and the caller has to place it. Only
  // op itself is reported here, not ops nested in it.
  if (block) {
    block->getOperations().insert(insertPoint, op);
    if (listener)
      listener->notifyOperationInserted(op, InsertPoint());
  }
  return op;
}

Operation *OpBuilder::create(const OperationState &state) {
  return insert(Operation::create(state));
}

// Call this once the whole tree is in place. An op with one block holding B and C is reported as
// that block, B, C and then the op.
void OpBuilder::notifyInsertedTree(Operation *op) {
  if (!listener)
    return;
  // Nested blocks and ops first (pre-order), then the op itself.
  for (Region &region : op->getRegions()) {
    for (Block &nestedBlock : region) {
      listener->notifyBlockInserted(&nestedBlock, nullptr, Region::iterator());
      for (Operation &nested : nestedBlock)
        notifyInsertedTree(&nested);
    }
  }
  listener->notifyOperationInserted(op, InsertPoint());
}

void OpBuilder::createOrFoldImpl(const OperationState &state,
                                 SmallVectorImpl<Value> &results) {
  Operation *op = Operation::create(state);
  // The op sits at the insertion point while it folds, so that constants
  // materialized for it land right before it; it is announced only if it
  // stays.
  if (block)
    block->getOperations().insert(insertPoint, op);
  // Success without results means that op was folded in place or has no results, so it stays and
  // its own results are returned. Otherwise results already holds the replacements and op can go.
  if (succeeded(tryFold(op, results)) && !results.empty()) {
    op->erase();
    return;
  }
  results.assign(op->getResults().begin(), op->getResults().end());
  if (block && listener)
    listener->notifyOperationInserted(op, InsertPoint());
}

// Does not remove op: after a success with results the caller has to use them in its place and
// erase it, as createOrFoldImpl does. On failure results is empty.
LogicalResult OpBuilder::tryFold(Operation *op,
                                 SmallVectorImpl<Value> &results) {
  results.clear();
  // Constant operands are passed to the folder as attributes.
  SmallVector<Attribute, 4> constOperands;
  constOperands.reserve(op->getNumOperands());
  for (Value operand : op->getOperands()) {
    // A null or non-constant operand leaves attr null but still takes its slot, so
    // constOperands[i] belongs to operand i. For operands x and constant 3 the list is null, 3.
    Attribute attr;
    if (operand)
      matchPattern(operand, m_Constant(&attr));
    constOperands.push_back(attr);
  }

  SmallVector<OpFoldResult, 4> foldResults;
  if (failed(op->fold(constOperands, foldResults)))
    return failure();
  // An in-place fold changed `op` itself and produces no values.
  if (foldResults.empty())
    return success();
  assert(foldResults.size() == op->getNumResults() &&
         "a fold must produce one value per result");

  // Constants are built by a listener-less builder at this builder's
  // insertion point and announced only once all of them exist.
  OpBuilder constantBuilder(context);
  constantBuilder.setInsertionPoint(block, insertPoint);
  // An op that is already in a block gets its constants right before it, wherever this builder
  // points, so they are defined ahead of the ops that follow and use the results.
  if (op->getBlock())
    constantBuilder.setInsertionPoint(op);
  Dialect *dialect = op->getDialect();
  SmallVector<Operation *, 4> constants;
  for (unsigned i = 0, e = op->getNumResults(); i != e; ++i) {
    OpFoldResult folded = foldResults[i];
    if (Value value = folded.dyn_cast<Value>()) {
      results.push_back(value);
      continue;
    }
    Attribute attr = folded.dyn_cast<Attribute>();
    Operation *constant =
        dialect ? dialect->materializeConstant(constantBuilder, attr,
                                               op->getResult(i).getType(),
                                               op->getLoc())
                : nullptr;
    // Folding is all or nothing. If the third of three constants fails, the two already built are
    // erased; neither has been announced yet, so the listener needs no word of their removal.
    if (!constant) {
      for (Operation *created : constants)
        created->erase();
      results.clear();
      return failure();
    }
    constants.push_back(constant);
    results.push_back(constant->getResult(0));
  }
  for (Operation *constant : constants)
    if (constant->getBlock())
      notifyInsertedTree(constant);
  return success();
}

//===----------------------------------------------------------------------===//
// Cloning
//===----------------------------------------------------------------------===//

Operation *OpBuilder::clone(Operation &op, IRMapping &mapper) {
  Operation *newOp = op.clone(mapper);
  if (block)
    block->getOperations().insert(insertPoint, newOp);
  // The nested ops are reported too, whereas cloneWithoutRegions gets by with the single report
  // that insert makes.
  if (block && listener)
    notifyInsertedTree(newOp);
  return newOp;
}

Operation *OpBuilder::clone(Operation &op) {
  IRMapping mapper;
  return clone(op, mapper);
}

Operation *OpBuilder::cloneWithoutRegions(Operation &op, IRMapping &mapper) {
  return insert(op.cloneWithoutRegions(mapper));
}

Operation *OpBuilder::cloneWithoutRegions(Operation &op) {
  IRMapping mapper;
  return cloneWithoutRegions(op, mapper);
}

namespace {
/// Points the operands of `op` and of the ops nested in it that still read
/// values of `source` at their clones. Needed for uses that precede their
/// definition in block order (a block dominated by a later block).
void remapForwardReferences(Operation *op, Region &source, IRMapping &mapping) {
  for (OpOperand &operand : op->getOpOperands()) {
    Value value = operand.get();
    if (!value)
      continue;
    // Only values defined inside source are replaced, and values from outside stay shared.
    // Operands that already read clones fail this test, because the new blocks are in no region
    // yet.
    Region *defRegion = value.getParentRegion();
    if (defRegion && source.isAncestor(defRegion))
      if (Value mapped = mapping.lookupOrNull(value))
        operand.set(mapped);
  }
  for (Region &region : op->getRegions())
    for (Block &nestedBlock : region)
      for (Operation &nested : nestedBlock)
        remapForwardReferences(&nested, source, mapping);
}
} // namespace

void OpBuilder::cloneRegionBefore(Region &region, Region &parent,
                                  Region::iterator before, IRMapping &mapping) {
  if (region.empty())
    return;

  // First all blocks (so that successors can be mapped), then their ops.
  SmallVector<Block *, 4> newBlocks;
  for (Block &oldBlock : region) {
    Block *newBlock = new Block();
    // An argument that the caller has already mapped is left out of the new block. If a block has
    // arguments a and b, and a is mapped to x, the clone has one argument, for b, and x takes the
    // place of a.
    for (BlockArgument arg : oldBlock.getArguments())
      if (!mapping.contains(arg))
        mapping.map(arg, newBlock->addArgument(arg.getType(), arg.getLoc()));
    mapping.map(&oldBlock, newBlock);
    newBlocks.push_back(newBlock);
  }
  size_t index = 0;
  for (Block &oldBlock : region) {
    Block *newBlock = newBlocks[index++];
    for (Operation &oldOp : oldBlock)
      newBlock->push_back(oldOp.clone(mapping));
  }
  // This has to wait until all ops are cloned, because only then can mapping know the results of
  // ops in later blocks.
  for (Block *newBlock : newBlocks)
    for (Operation &newOp : *newBlock)
      remapForwardReferences(&newOp, region, mapping);

  // Inserting each block before the same iterator keeps their order. It happens after the loops
  // over region, so that cloning a region into itself does not walk over the new clones.
  for (Block *newBlock : newBlocks)
    parent.getBlocks().insert(before, newBlock);
  if (!listener)
    return;
  for (Block *newBlock : newBlocks) {
    listener->notifyBlockInserted(newBlock, nullptr, Region::iterator());
    for (Operation &newOp : *newBlock)
      notifyInsertedTree(&newOp);
  }
}

void OpBuilder::cloneRegionBefore(Region &region, Region &parent,
                                  Region::iterator before) {
  IRMapping mapping;
  cloneRegionBefore(region, parent, before, mapping);
}

void OpBuilder::cloneRegionBefore(Region &region, Block *before) {
  cloneRegionBefore(region, *before->getParent(), Region::iterator(before));
}

//===----------------------------------------------------------------------===//
// ImplicitLocOpBuilder and free helpers
//===----------------------------------------------------------------------===//

ImplicitLocOpBuilder ImplicitLocOpBuilder::atBlockBegin(Location loc,
                                                        Block *block,
                                                        Listener *listener) {
  // The context comes from loc, so unlike OpBuilder::atBlockBegin this does not need the block to
  // be in a region.
  ImplicitLocOpBuilder builder(loc, loc.getContext(), listener);
  builder.setInsertionPointToStart(block);
  return builder;
}

ImplicitLocOpBuilder ImplicitLocOpBuilder::atBlockEnd(Location loc,
                                                      Block *block,
                                                      Listener *listener) {
  ImplicitLocOpBuilder builder(loc, loc.getContext(), listener);
  builder.setInsertionPointToEnd(block);
  return builder;
}

Operation *norv::clone(OpBuilder &b, Operation *op, TypeRange newResultTypes,
                       ValueRange newOperands) {
  OperationState state(op->getLoc(), op->getName(), newOperands, newResultTypes,
                       op->getAttrs());
  // Each region is cloned with an empty mapping, so newOperands are not substituted for the old
  // operands inside the regions.
  for (Region &region : op->getRegions()) {
    Region *newRegion = state.addRegion();
    // The new region is not attached to the builder's block yet, so its
    // clone is announced together with the op.
    IRMapping mapping;
    OpBuilder silent(b.getContext());
    silent.cloneRegionBefore(region, *newRegion, newRegion->end(), mapping);
  }
  Operation *newOp = Operation::create(state);
  // Without an insertion block the new op is returned detached and nothing is announced.
  if (Block *insertBlock = b.getInsertionBlock()) {
    insertBlock->getOperations().insert(b.getInsertionPoint(), newOp);
    b.notifyInsertedTree(newOp);
  }
  return newOp;
}
