//===- Visitors.cpp - Walks over nested IR --------------------------------===//
//
// Op walks advance to the next op before visiting the current one, so a
// post-order callback may erase the op it is given.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Block.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>
#include <norv/IR/Visitors.h>

using namespace norv;
using namespace norv::detail;

namespace {
using OpCallback = wexo::function_ref<WalkResult(Operation *)>;
using BlockCallback = wexo::function_ref<WalkResult(Block *)>;
using RegionCallback = wexo::function_ref<WalkResult(Region *)>;

// Walks nested operations, blocks or regions and hands each one found to a callback, before its
// contents in pre-order and after them in post-order. The three walks recurse the same way: an
// operation leads to its regions, a region to its blocks, a block to its operations. An interrupt
// from the callback is passed up through the recursion and ends the whole walk. A skip counts only
// in pre-order, where it leaves out the contents of the item just visited; the walk then goes on
// with the next sibling.
WalkResult walkOpsInBlock(Block &block, OpCallback callback, WalkOrder order) {
  for (auto it = block.begin(), e = block.end(); it != e;) {
    Operation &op = *it++;
    if (walkOps(&op, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}

WalkResult walkOpsInRegion(Region &region, OpCallback callback,
                           WalkOrder order) {
  for (auto it = region.begin(), e = region.end(); it != e;) {
    Block &block = *it++;
    if (walkOpsInBlock(block, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}

// Reports the blocks of the region itself as well as those nested deeper. The iterator moves on
// before the block is visited, so a post-order callback can remove the block it receives without
// breaking the loop.
WalkResult walkBlocksInRegion(Region &region, BlockCallback callback,
                              WalkOrder order) {
  for (auto it = region.begin(), e = region.end(); it != e;) {
    Block &block = *it++;
    if (order == WalkOrder::PreOrder) {
      WalkResult result = callback(&block);
      if (result.wasInterrupted())
        return result;
      if (result.wasSkipped())
        continue;
    }
    if (walkBlocks(&block, callback, order).wasInterrupted())
      return WalkResult::interrupt();
    if (order == WalkOrder::PostOrder && callback(&block).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}
} // namespace

WalkResult norv::detail::walkOps(Operation *op, OpCallback callback,
                                 WalkOrder order) {
  if (order == WalkOrder::PreOrder) {
    WalkResult result = callback(op);
    if (result.wasInterrupted())
      return result;
    // A skip is turned into advance because it concerns this op's regions only; the caller must
    // still go on to the next op. Returning here also means the op isn't touched again, so a
    // pre-order callback that erases its op has to return skip or interrupt.
    if (result.wasSkipped())
      return WalkResult::advance();
  }
  for (Region &region : op->getRegions())
    if (walkOpsInRegion(region, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  // Only an interrupt matters here: the nested ops have already been visited, so a skip in
  // post-order has no effect.
  if (order == WalkOrder::PostOrder && callback(op).wasInterrupted())
    return WalkResult::interrupt();
  return WalkResult::advance();
}

WalkResult norv::detail::walkOps(Block *block, OpCallback callback,
                                 WalkOrder order) {
  return walkOpsInBlock(*block, callback, order);
}

WalkResult norv::detail::walkOps(Region *region, OpCallback callback,
                                 WalkOrder order) {
  return walkOpsInRegion(*region, callback, order);
}

WalkResult norv::detail::walkBlocks(Operation *op, BlockCallback callback,
                                    WalkOrder order) {
  for (Region &region : op->getRegions())
    if (walkBlocksInRegion(region, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  return WalkResult::advance();
}

// The starting block isn't passed to the callback; only blocks inside the regions of its ops are.
// Starting from a region, by contrast, does report that region's direct blocks.
WalkResult norv::detail::walkBlocks(Block *block, BlockCallback callback,
                                    WalkOrder order) {
  for (auto it = block->begin(), e = block->end(); it != e;) {
    Operation &op = *it++;
    if (walkBlocks(&op, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}

WalkResult norv::detail::walkBlocks(Region *region, BlockCallback callback,
                                    WalkOrder order) {
  return walkBlocksInRegion(*region, callback, order);
}

// Reports the op's own regions and, through the block and region overloads, those nested below.
// With an op A whose region holds an op B with one region, pre-order gives A's region and then
// B's, post-order the reverse.
WalkResult norv::detail::walkRegions(Operation *op, RegionCallback callback,
                                     WalkOrder order) {
  for (Region &region : op->getRegions()) {
    if (order == WalkOrder::PreOrder) {
      WalkResult result = callback(&region);
      if (result.wasInterrupted())
        return result;
      if (result.wasSkipped())
        continue;
    }
    if (walkRegions(&region, callback, order).wasInterrupted())
      return WalkResult::interrupt();
    if (order == WalkOrder::PostOrder && callback(&region).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}

WalkResult norv::detail::walkRegions(Block *block, RegionCallback callback,
                                     WalkOrder order) {
  for (auto it = block->begin(), e = block->end(); it != e;) {
    Operation &op = *it++;
    if (walkRegions(&op, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}

// The starting region itself isn't reported, only regions owned by ops within it.
WalkResult norv::detail::walkRegions(Region *region, RegionCallback callback,
                                     WalkOrder order) {
  for (auto it = region->begin(), e = region->end(); it != e;) {
    Block &block = *it++;
    if (walkRegions(&block, callback, order).wasInterrupted())
      return WalkResult::interrupt();
  }
  return WalkResult::advance();
}
