//===- SliceAnalysis.cpp - Backward and forward slices of ops -------------===//
//
// Slices are collected by depth-first search and then put in program order,
// so the result does not depend on use-list order.
//
//===----------------------------------------------------------------------===//
#include <norv/Analysis/RegionUtils.h>
#include <norv/Analysis/SliceAnalysis.h>
#include <norv/IR/Block.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Region.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace norv;

namespace {

/// The position of `op` in program order: from its top-level ancestor down,
/// (region number, block number, op number) per level. The first entry is
/// the order of the op's top-level tree among the trees seen.
std::vector<unsigned> programPosition(Operation *op,
                                      std::map<Operation *, unsigned> &roots) {
  // Levels are gathered from the op outwards, so the entries are stored innermost first and turned
  // round at the end. Comparison must start at the outermost level.
  std::vector<unsigned> reversed;
  Operation *current = op;
  while (true) {
    Block *block = current->getBlock();
    Operation *parent = block ? block->getParentOp() : nullptr;
    // The walk ends where no parent op exists. The first op of the top-level block stands for the
    // whole tree, so ops in the same top-level block get the same root. An op without a block is
    // its own root, with index 0.
    if (!block || !parent) {
      // A top-level op (or one in a detached block): the root of its tree.
      Operation *root = block ? &block->front() : current;
      unsigned index = 0;
      if (block) {
        for (Operation &o : *block) {
          if (&o == current)
            break;
          ++index;
        }
      }
      // `try_emplace` keeps the number of a known root and gives a new one the next free number.
      // Trees are therefore ordered by when they were first seen, not by address.
      auto it = roots.try_emplace(root, roots.size()).first;
      // The index is pushed before the root number, so after reversal the root comes first. Op 1
      // in block 0 of region 0 of top-level op 3, in the first tree, collects 1, 0, 0, 3, 0 and
      // yields [0, 3, 0, 0, 1].
      reversed.push_back(index);
      reversed.push_back(it->second);
      break;
    }
    // Positions are counted from the front of the block, so the cost of each level grows with the
    // number of ops before `current`.
    unsigned opIndex = 0;
    for (Operation &o : *block) {
      if (&o == current)
        break;
      ++opIndex;
    }
    Region *region = block->getParent();
    unsigned blockIndex = 0;
    for (Block &b : *region) {
      if (&b == block)
        break;
      ++blockIndex;
    }
    reversed.push_back(opIndex);
    reversed.push_back(blockIndex);
    reversed.push_back(region->getRegionNumber());
    current = parent;
  }
  return std::vector<unsigned>(reversed.rbegin(), reversed.rend());
}

/// Appends `newOps` to `slice` in program order.
void appendSorted(SetVector<Operation *> &slice,
                  const SetVector<Operation *> &newOps) {
  // Ops already in `slice` keep their places and new ones follow them. Program order therefore
  // holds within one call's additions, not across several calls on the same set.
  for (Operation *op : topologicalSort(newOps))
    slice.insert(op);
}

// An empty filter accepts all ops.
bool accepted(const SliceFilterFn &filter, Operation *op) {
  return !filter || filter(op);
}

// Declared ahead because the two backward functions call each other: one goes from a value to an
// op, the other from an op to its operand values.
void backwardVisit(Operation *op, const SetVector<Operation *> &existing,
                   SetVector<Operation *> &found,
                   const BackwardSliceOptions &options);

/// Follows `value` to the op that defines it or owns its block.
void backwardVisitValue(Value value, const SetVector<Operation *> &existing,
                        SetVector<Operation *> &found,
                        const BackwardSliceOptions &options) {
  Operation *next = value.getDefiningOp();
  if (!next) {
    if (options.omitBlockArguments)
      return;
    // A block argument has no defining op, so the search continues at the op that owns the block,
    // whose operands may feed the argument.
    Block *block = value.getParentBlock();
    next = block ? block->getParentOp() : nullptr;
    // Arguments of an isolated op (a function) have no definition to find.
    if (next && next->hasTrait<OpTrait::IsIsolatedFromAbove>())
      return;
  }
  // The filter is asked last, for ops not yet collected. A rejected op is neither recorded nor
  // searched through, so what lies behind it is reached only by another path.
  if (!next || existing.contains(next) || found.contains(next) ||
      !accepted(options.filter, next))
    return;
  // Recording the op before visiting its operands is what ends the recursion on cycles and avoids
  // repeated work on shared operands.
  found.insert(next);
  backwardVisit(next, existing, found, options);
}

void backwardVisit(Operation *op, const SetVector<Operation *> &existing,
                   SetVector<Operation *> &found,
                   const BackwardSliceOptions &options) {
  for (Value operand : op->getOperands())
    backwardVisitValue(operand, existing, found, options);
  // The operand list does not show values that nested ops take from outside. Without this step an
  // op with a region would seem not to depend on them.
  if (options.omitUsesFromAbove || op->getNumRegions() == 0)
    return;
  SetVector<Value> above;
  getUsedValuesDefinedAbove(op->getRegions(), above);
  for (Value v : above)
    backwardVisitValue(v, existing, found, options);
}

// Ops already in `slice` stop the search, so their own definitions are not looked up again. A null
// or rejected root leaves `slice` unchanged.
void backwardSliceFrom(Operation *root, SetVector<Operation *> &slice,
                       const BackwardSliceOptions &options) {
  if (!root || !accepted(options.filter, root))
    return;
  SetVector<Operation *> found;
  // The root is put in `found` even when the caller does not want it, so that a path leading back
  // to it stops there. It is taken out afterwards.
  found.insert(root);
  backwardVisit(root, slice, found, options);
  if (!options.inclusive)
    found.remove(root);
  appendSorted(slice, found);
}

// Follows users through their results only. Block arguments of regions held by a user are not
// followed.
void forwardVisitValue(Value value, const SetVector<Operation *> &existing,
                       SetVector<Operation *> &found,
                       const ForwardSliceOptions &options) {
  // Users in use-list order; the result is sorted afterwards.
  for (Operation *user : value.getUsers()) {
    if (existing.contains(user) || found.contains(user) ||
        !accepted(options.filter, user))
      continue;
    // Inserted before its results are visited, so a user reached by several paths is expanded
    // once.
    found.insert(user);
    for (Value result : user->getResults())
      forwardVisitValue(result, existing, found, options);
  }
}

} // namespace

// Sorts by position in the IR and not by following uses. Where definitions come before their uses,
// this order also respects the dependencies.
SetVector<Operation *>
norv::topologicalSort(const SetVector<Operation *> &ops) {
  std::map<Operation *, unsigned> roots;
  // Each key is computed once up front, since building one walks blocks and regions and would be
  // costly inside the comparison.
  std::vector<std::pair<std::vector<unsigned>, Operation *>> keyed;
  keyed.reserve(ops.size());
  for (Operation *op : ops)
    keyed.push_back({programPosition(op, roots), op});
  // Keys compare lexicographically and a prefix sorts first, so an op comes before the ops nested
  // in it: [0, 3] precedes [0, 3, 0, 0, 1].
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto &a, const auto &b) { return a.first < b.first; });
  SetVector<Operation *> sorted;
  for (auto &entry : keyed)
    sorted.insert(entry.second);
  return sorted;
}

// The pointer overloads dereference the set directly, so the caller must pass a non-null one.
void norv::getBackwardSlice(Operation *op,
                            SetVector<Operation *> *backwardSlice,
                            const BackwardSliceOptions &options) {
  backwardSliceFrom(op, *backwardSlice, options);
}

void norv::getBackwardSlice(Operation *op,
                            SetVector<Operation *> &backwardSlice,
                            const BackwardSliceOptions &options) {
  backwardSliceFrom(op, backwardSlice, options);
}

void norv::getBackwardSlice(Value value, SetVector<Operation *> *backwardSlice,
                            const BackwardSliceOptions &options) {
  getBackwardSlice(value, *backwardSlice, options);
}

// Starts from the op that defines the value or, for a block argument, from the op owning its
// block. That op becomes the root, so `inclusive` decides whether it appears in the result.
void norv::getBackwardSlice(Value value, SetVector<Operation *> &backwardSlice,
                            const BackwardSliceOptions &options) {
  Operation *root = value.getDefiningOp();
  if (!root) {
    if (options.omitBlockArguments)
      return;
    Block *block = value.getParentBlock();
    root = block ? block->getParentOp() : nullptr;
    // Stops at isolated ops for the same reason as the recursive visit, leaving the slice
    // untouched.
    if (root && root->hasTrait<OpTrait::IsIsolatedFromAbove>())
      return;
  }
  backwardSliceFrom(root, backwardSlice, options);
}

void norv::getForwardSlice(Operation *op, SetVector<Operation *> *forwardSlice,
                           const ForwardSliceOptions &options) {
  getForwardSlice(op, *forwardSlice, options);
}

void norv::getForwardSlice(Operation *op, SetVector<Operation *> &forwardSlice,
                           const ForwardSliceOptions &options) {
  SetVector<Operation *> found;
  // The starting op is added without asking the filter, which applies only to the users found from
  // it.
  if (options.inclusive && !forwardSlice.contains(op))
    found.insert(op);
  for (Value result : op->getResults())
    forwardVisitValue(result, forwardSlice, found, options);
  appendSorted(forwardSlice, found);
}

void norv::getForwardSlice(Value value, SetVector<Operation *> *forwardSlice,
                           const ForwardSliceOptions &options) {
  getForwardSlice(value, *forwardSlice, options);
}

// No op serves as the starting point here, so `inclusive` has no effect on this overload.
void norv::getForwardSlice(Value value, SetVector<Operation *> &forwardSlice,
                           const ForwardSliceOptions &options) {
  SetVector<Operation *> found;
  forwardVisitValue(value, forwardSlice, found, options);
  appendSorted(forwardSlice, found);
}
