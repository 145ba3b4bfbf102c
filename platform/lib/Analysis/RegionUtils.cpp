//===- RegionUtils.cpp - Values crossing region boundaries ----------------===//
#include <norv/Analysis/RegionUtils.h>
#include <norv/IR/Block.h>
#include <norv/IR/Dominance.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

#include <algorithm>

using namespace norv;

// Nested ops are visited too, so a use deep inside the region counts. An operand is collected when
// its defining region is missing or lies outside `limit`; the set keeps each value once, in the
// order of first use.
void norv::getUsedValuesDefinedAbove(Region &region, Region &limit,
                                     SetVector<Value> &values) {
  region.walk<WalkOrder::PreOrder>([&](Operation *op) {
    for (Value operand : op->getOperands()) {
      Region *defRegion = operand.getParentRegion();
      if (!defRegion || !limit.isAncestor(defRegion))
        values.insert(operand);
    }
  });
}

void norv::getUsedValuesDefinedAbove(Region &region, SetVector<Value> &values) {
  // With the region as its own limit, the values found are those defined outside it.
  getUsedValuesDefinedAbove(region, region, values);
}

void norv::getUsedValuesDefinedAbove(MutableArrayRef<Region> regions,
                                     SetVector<Value> &values) {
  for (Region &region : regions)
    getUsedValuesDefinedAbove(region, region, values);
}

// Works backwards from the values through their operands, then moves what it gathered. On failure
// the IR is untouched, since the moves come last.
LogicalResult norv::moveValueDefinitions(RewriterBase &rewriter,
                                         ValueRange values,
                                         Operation *insertionPoint) {
  Block *block = insertionPoint->getBlock();
  if (!block)
    return failure();
  DominanceInfo dominance;
  // Collect every definition that must move; nothing changes until all of
  // them are known to be movable.
  SetVector<Operation *> toMove;
  SmallVector<Value> worklist(values.begin(), values.end());
  DenseSet<Value> seen;
  while (!worklist.empty()) {
    Value value = worklist.pop_back_val();
    if (!seen.insert(value).second)
      continue;
    // Already usable at the insertion point, so neither this definition nor its operands need to
    // move.
    if (dominance.properlyDominates(value, insertionPoint))
      continue;
    Operation *def = value.getDefiningOp();
    // Block arguments cannot move, the insertion point cannot precede itself, and the final sort
    // needs a single block.
    if (!def || def == insertionPoint || def->getBlock() != block)
      return failure();
    if (def->getNumRegions() != 0 || !isMemoryEffectFree(def))
      return failure();
    // An op with several results can be reached once per result.
    if (!toMove.insert(def))
      continue;
    for (Value operand : def->getOperands())
      worklist.push_back(operand);
  }
  SmallVector<Operation *> ordered(toMove.begin(), toMove.end());
  // Block order puts definitions before their users: for `p, a, b(a)` with insertion point `p`,
  // the result is `a, b(a), p`.
  std::sort(ordered.begin(), ordered.end(),
            [](Operation *a, Operation *b) { return a->isBeforeInBlock(b); });
  for (Operation *op : ordered)
    rewriter.moveOpBefore(op, insertionPoint);
  return success();
}
