//===- Block.cpp - Basic blocks of a region -------------------------------===//
#include <norv/IR/Block.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>

#include <cassert>
#include <limits>

using namespace norv;
using namespace norv::detail;

namespace {
/// Gap between consecutive order numbers after a renumbering, so that a few
/// insertions between two ops find a free number.
constexpr unsigned kOrderStride = 16;
} // namespace

//===----------------------------------------------------------------------===//
// BlockOperand
//===----------------------------------------------------------------------===//

void BlockOperand::set(Block *newBlock) {
  // Setting the same block again leaves the use where it is in the list instead of moving it to
  // the front.
  if (newBlock == block)
    return;
  // Unlink from the old block's use list while prevUse and nextUse still belong to it. Without a
  // prevUse this operand is the head, so firstUse has to move on to nextUse.
  if (block) {
    if (prevUse)
      prevUse->nextUse = nextUse;
    else
      block->firstUse = nextUse;
    if (nextUse)
      nextUse->prevUse = prevUse;
  }
  block = newBlock;
  prevUse = nullptr;
  nextUse = nullptr;
  // The use goes in at the head, so after uses A and then B the list reads B, A. A null newBlock
  // leaves the operand in no list.
  if (block) {
    nextUse = block->firstUse;
    if (nextUse)
      nextUse->prevUse = this;
    block->firstUse = this;
  }
}

unsigned BlockOperand::getOperandNumber() const {
  return static_cast<unsigned>(this - owner->getBlockOperands().data());
}

//===----------------------------------------------------------------------===//
// Op list hooks
//===----------------------------------------------------------------------===//

void IListTraits<Operation>::added(Block *block, Operation *op) {
  op->block = block;
  op->updateOrderAfterInsert();
}

void IListTraits<Operation>::removed(Block *, Operation *op) {
  // Removal leaves the order numbers alone: taking 32 out of 16, 32, 48 still leaves an increasing
  // row.
  op->block = nullptr;
}

void IListTraits<Operation>::destroy(Operation *op) { op->destroy(); }

void IListTraits<Operation>::transferred(Block *to, Block *,
                                         IListIterator<Operation> first,
                                         IListIterator<Operation> last) {
  // A single moved op keeps the order valid when its new neighbours leave a
  // free number (the common case of moving one op); a run of ops does not.
  bool single = first != last && std::next(first) == last;
  for (IListIterator<Operation> it = first; it != last; ++it)
    it->block = to;
  if (single)
    first->updateOrderAfterInsert();
  else
    to->invalidateOpOrder();
}

//===----------------------------------------------------------------------===//
// Block
//===----------------------------------------------------------------------===//

Block::Block() : operations(this) {}

Block::~Block() {
  assert(!parent && "destroying a block that is still in a region");
  // Operands are dropped for all ops before any op is destroyed, so ops that use each other's
  // results, or this block's arguments, can go in any order.
  dropAllReferences();
  operations.clear();
  for (BlockArgument arg : arguments)
    delete arg.getArgImpl();
}

Operation *Block::getParentOp() const {
  return parent ? parent->getParentOp() : nullptr;
}

bool Block::isEntryBlock() { return parent && &parent->front() == this; }

void Block::insertBefore(Block *block) {
  assert(!parent && "block is already in a region");
  block->parent->getBlocks().insert(Region::iterator(block), this);
}

void Block::insertAfter(Block *block) {
  assert(!parent && "block is already in a region");
  block->parent->getBlocks().insert(std::next(Region::iterator(block)), this);
}

// Splices this block out of its own region's list, so it can move within a region or between two;
// both blocks must have a parent.
void Block::moveBefore(Block *block) {
  block->parent->getBlocks().splice(
      Region::iterator(block), parent->getBlocks(), Region::iterator(this));
}

void Block::erase() {
  assert(parent && "erasing a block that is in no region");
  parent->getBlocks().erase(Region::iterator(this));
}

Operation &Block::front() { return operations.front(); }
Operation &Block::back() { return operations.back(); }
void Block::push_back(Operation *op) { operations.push_back(op); }
void Block::push_front(Operation *op) { operations.push_front(op); }

//===----------------------------------------------------------------------===//
// Arguments
//===----------------------------------------------------------------------===//

BlockArgument Block::addArgument(Type type, Location loc) {
  BlockArgument arg(new BlockArgumentImpl(type, this, getNumArguments(), loc));
  arguments.push_back(arg);
  return arg;
}

void Block::addArguments(TypeRange types, ArrayRef<Location> locs) {
  assert(types.size() == locs.size() && "one location per argument");
  for (size_t i = 0, e = types.size(); i != e; ++i)
    addArgument(types[i], locs[i]);
}

BlockArgument Block::insertArgument(unsigned index, Type type, Location loc) {
  assert(index <= getNumArguments() && "argument position out of range");
  BlockArgument arg(new BlockArgumentImpl(type, this, index, loc));
  arguments.insert(arguments.begin() + index, arg);
  // Only the arguments behind the new one have moved. Inserting at 1 into three arguments turns
  // old 1 and 2 into 2 and 3.
  renumberArguments(index + 1);
  return arg;
}

void Block::eraseArgument(unsigned index) { eraseArguments(index, 1); }

void Block::eraseArguments(unsigned start, unsigned num) {
  assert(start + num <= getNumArguments() && "arguments out of range");
  for (unsigned i = start; i < start + num; ++i) {
    assert(arguments[i].use_empty() && "erasing a block argument with uses");
    delete arguments[i].getArgImpl();
  }
  arguments.erase(arguments.begin() + start, arguments.begin() + start + num);
  // start now holds the first argument after the erased run: erasing two from position 1 of five
  // makes old 3 and 4 the new 1 and 2.
  renumberArguments(start);
}

void Block::eraseArguments(
    wexo::function_ref<bool(BlockArgument)> shouldErase) {
  std::vector<BlockArgument> kept;
  kept.reserve(arguments.size());
  for (BlockArgument arg : arguments) {
    // The predicate sees old indices, because renumbering waits until the end. Arguments it has
    // already chosen are deleted by then, so it must not look back at them.
    if (shouldErase(arg)) {
      assert(arg.use_empty() && "erasing a block argument with uses");
      delete arg.getArgImpl();
    } else {
      kept.push_back(arg);
    }
  }
  arguments = std::move(kept);
  renumberArguments(0);
}

void Block::renumberArguments(unsigned from) {
  for (unsigned i = from, e = getNumArguments(); i < e; ++i)
    arguments[i].getArgImpl()->index = i;
}

//===----------------------------------------------------------------------===//
// Ops
//===----------------------------------------------------------------------===//

bool Block::mightHaveTerminator() {
  return !empty() && back().mightHaveTrait<OpTrait::IsTerminator>();
}

Operation *Block::getTerminator() {
  return mightHaveTerminator() ? &back() : nullptr;
}

IRIteratorRange<Block::iterator> Block::without_terminator() {
  iterator last = end();
  if (mightHaveTerminator())
    --last;
  return {begin(), last};
}

// Climbs from op through its parent ops until one lies directly in this block. That can be op
// itself; the result is null if the climb runs out of parents.
Operation *Block::findAncestorOpInBlock(Operation &op) {
  Operation *current = &op;
  while (current && current->getBlock() != this)
    current = current->getParentOp();
  return current;
}

void Block::dropAllReferences() {
  for (Operation &op : *this)
    op.dropAllReferences();
}

void Block::dropAllDefinedValueUses() {
  for (BlockArgument arg : arguments)
    arg.dropAllUses();
  for (Operation &op : *this)
    op.dropAllDefinedValueUses();
}

// Moves the ops from splitBefore on into a new block right after this one. The arguments stay here
// and no terminator is added to join the two; splitting at end() gives an empty new block.
Block *Block::splitBlock(iterator splitBefore) {
  assert(parent && "splitting a block that is in no region");
  Block *newBlock = new Block();
  parent->getBlocks().insert(std::next(Region::iterator(this)), newBlock);
  newBlock->getOperations().splice(newBlock->end(), operations, splitBefore,
                                   end());
  return newBlock;
}

Block *Block::splitBlock(Operation *splitBeforeOp) {
  return splitBlock(iterator(splitBeforeOp));
}

void Block::recomputeOpOrder() {
  if (validOpOrder)
    return;
  unsigned index = 0;
  for (Operation &op : *this) {
    // Numbers run 16, 32, 48, which leaves room before the first op too, since
    // updateOrderAfterInsert takes 0 for a missing predecessor.
    index += kOrderStride;
    op.orderIndex = index;
  }
  validOpOrder = true;
}

void Operation::updateOrderAfterInsert() {
  // An order that is already invalid is left for recomputeOpOrder to rebuild.
  if (!block->isOpOrderValid())
    return;
  Operation *prev = getPrevNode();
  Operation *next = getNextNode();
  unsigned low = prev ? prev->orderIndex : 0;
  if (!next) {
    // Appending must not wrap the unsigned number, as that would sort the last op before the
    // others.
    if (low > std::numeric_limits<unsigned>::max() - kOrderStride)
      return block->invalidateOpOrder();
    orderIndex = low + kOrderStride;
    return;
  }
  unsigned high = next->orderIndex;
  // No whole number fits between neighbours such as 16 and 17, so the whole block has to be
  // renumbered later.
  if (high <= low + 1)
    return block->invalidateOpOrder();
  // Takes the midpoint: between 16 and 32 comes 24, then 20, 18 and 17 for further inserts right
  // after 16. Halving the difference avoids the overflow that low + high could hit.
  orderIndex = low + (high - low) / 2;
}

//===----------------------------------------------------------------------===//
// Predecessors and successors
//===----------------------------------------------------------------------===//

SmallVector<Block *> Block::getPredecessors() {
  // There is one entry per use, newest first, so a predecessor whose op names this block twice
  // appears twice.
  SmallVector<Block *> preds;
  for (BlockOperand *use = firstUse; use;
       use = use->getNextOperandUsingThisBlock())
    preds.push_back(use->getOwner()->getBlock());
  return preds;
}

// Two uses from the same predecessor also give null, since the test counts uses and not distinct
// blocks.
Block *Block::getSinglePredecessor() {
  if (!firstUse || firstUse->getNextOperandUsingThisBlock())
    return nullptr;
  return firstUse->getOwner()->getBlock();
}

SmallVector<Block *> Block::getSuccessors() {
  SmallVector<Block *> succs;
  if (Operation *term = getTerminator())
    for (Block *succ : term->getSuccessors())
      succs.push_back(succ);
  return succs;
}
