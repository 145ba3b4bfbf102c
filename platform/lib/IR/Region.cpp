//===- Region.cpp - Regions of an op --------------------------------------===//
#include <norv/IR/IRMapping.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>

#include <cassert>

using namespace norv;
using namespace norv::detail;

// These hooks keep the parent pointer of a block in step with the list that holds it, so linking
// code need not set it.
void IListTraits<Block>::added(Region *region, Block *block) {
  block->parent = region;
}

void IListTraits<Block>::removed(Region *, Block *block) {
  block->parent = nullptr;
}

// The list owns its blocks and frees them here, so they must come from `new`.
void IListTraits<Block>::destroy(Block *block) { delete block; }

// A splice moves whole ranges, so each moved block is given its new parent here.
void IListTraits<Block>::transferred(Region *to, Region *,
                                     IListIterator<Block> first,
                                     IListIterator<Block> last) {
  for (; first != last; ++first)
    first->parent = to;
}

Region::Region() : blocks(this) {}

Region::Region(Operation *container) : blocks(this), container(container) {}

// Blocks may use values of one another in either direction, so clearing the list straight away
// could delete a value that still has uses.
Region::~Region() {
  // Drop every use first so blocks can go in any order.
  dropAllReferences();
  blocks.clear();
}

NorvContext *Region::getContext() {
  return container ? container->getContext() : nullptr;
}

Region *Region::getParentRegion() {
  return container ? container->getParentRegion() : nullptr;
}

// Relies on the regions of an op lying next to each other in memory: the third one is at offset 2.
unsigned Region::getRegionNumber() {
  assert(container && "region has no owner");
  return static_cast<unsigned>(this - container->getRegions().data());
}

Block &Region::emplaceBlock() {
  Block *block = new Block();
  push_back(block);
  return *block;
}

// The arguments of a region are those of its entry block; a region without blocks has none.
Block::BlockArgListType Region::getArguments() {
  return empty() ? Block::BlockArgListType() : front().getArguments();
}

TypeRange Region::getArgumentTypes() {
  return TypeRange(ValueRange(getArguments()));
}

// A region counts as its own ancestor, and a null `other` gives false.
bool Region::isAncestor(Region *other) {
  for (; other; other = other->getParentRegion())
    if (other == this)
      return true;
  return false;
}

// Climbs until it meets an op placed directly in this region, which may be `op` itself. Reaching
// an op without a block ends the search with null.
Operation *Region::findAncestorOpInRegion(Operation &op) {
  Operation *current = &op;
  while (current) {
    Block *block = current->getBlock();
    if (!block)
      return nullptr;
    if (block->getParent() == this)
      return current;
    current = current->getParentOp();
  }
  return nullptr;
}

Block *Region::findAncestorBlockInRegion(Block &block) {
  Block *current = &block;
  while (current->getParent() != this) {
    Operation *parentOp = current->getParentOp();
    if (!parentOp || !parentOp->getBlock())
      return nullptr;
    current = parentOp->getBlock();
  }
  return current;
}

void Region::takeBody(Region &other) {
  // The old body is destroyed first. The splice then moves the blocks over without copying, which
  // leaves `other` empty.
  dropAllReferences();
  blocks.clear();
  blocks.splice(blocks.end(), other.getBlocks());
}

void Region::dropAllReferences() {
  for (Block &block : *this)
    block.dropAllReferences();
}

void Region::cloneInto(Region *dest, IRMapping &mapper) {
  cloneInto(dest, dest->end(), mapper);
}

void Region::cloneInto(Region *dest, iterator destPos, IRMapping &mapper) {
  assert(dest != this && "cloning a region into itself");
  if (empty())
    return;
  // Blocks and arguments first, so branches and uses can refer to any block.
  SmallVector<std::pair<Block *, Block *>, 4> blockPairs;
  for (Block &block : *this) {
    Block *newBlock = new Block();
    mapper.map(&block, newBlock);
    // An argument the caller has already mapped gets no counterpart in the new block; its uses
    // take the mapped value instead.
    for (BlockArgument arg : block.getArguments())
      if (!mapper.contains(Value(arg)))
        mapper.map(Value(arg),
                   Value(newBlock->addArgument(arg.getType(), arg.getLoc())));
    // `destPos` stays in place, so the copies line up before it in their original order.
    dest->getBlocks().insert(destPos, newBlock);
    blockPairs.push_back({&block, newBlock});
  }
  for (auto [block, newBlock] : blockPairs)
    for (Operation &op : *block)
      newBlock->push_back(op.clone(mapper));
  // Operands that refer to values of later blocks were cloned before their
  // definitions existed; remap them now.
  for (auto [block, newBlock] : blockPairs) {
    (void)block;
    // The walk also reaches ops in nested regions, whose operands can refer to later blocks too.
    // Values without a mapping, such as those defined outside the region, are left alone.
    newBlock->walk([&](Operation *op) {
      for (OpOperand &operand : op->getOpOperands())
        if (Value mapped = mapper.lookupOrNull(operand.get()))
          operand.set(mapped);
      for (BlockOperand &succ : op->getBlockOperands())
        if (Block *mapped = mapper.lookupOrNull(succ.get()))
          succ.set(mapped);
    });
  }
}
