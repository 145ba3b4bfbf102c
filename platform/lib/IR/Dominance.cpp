//===- Dominance.cpp - Dominator trees per region and dominance queries --===//
//
// A region's dominator tree is computed from its CFG (block successors of
// terminators) with the iterative intersect algorithm over reverse
// post-order, then numbered by a depth-first walk of the tree so that each
// block-dominance query is two comparisons.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Block.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>

#include <wexo/SmallVector.h>

#include <utility>
#include <vector>

using namespace norv;

namespace norv::detail {

/// Dominance of the blocks of one region.
class RegionDominatorTree {
public:
  explicit RegionDominatorTree(Region *region);

  bool isReachable(Block *block) const { return index.count(block) != 0; }

  /// Both blocks belong to the region.
  bool dominates(Block *a, Block *b) const {
    if (a == b)
      return true;
    auto bIt = index.find(b);
    // An unreachable block is dominated by every block.
    if (bIt == index.end())
      return true;
    auto aIt = index.find(a);
    if (aIt == index.end())
      return false;
    const Node &na = nodes[aIt->second];
    const Node &nb = nodes[bIt->second];
    return na.dfsIn <= nb.dfsIn && nb.dfsOut <= na.dfsOut;
  }

private:
  struct Node {
    Block *block;
    unsigned idom;
    unsigned dfsIn = 0;
    unsigned dfsOut = 0;
  };

  /// Blocks in reverse post-order; the entry is node 0.
  std::vector<Node> nodes;
  wexo::DenseMap<Block *, unsigned> index;
};

RegionDominatorTree::RegionDominatorTree(Region *region) {
  if (region->empty())
    return;

  // Post-order over the CFG from the entry block, iteratively.
  std::vector<Block *> postOrder;
  {
    wexo::DenseMap<Block *, bool> visited;
    std::vector<std::pair<Block *, SmallVector<Block *>>> stack;
    Block *entry = &region->front();
    visited[entry] = true;
    stack.emplace_back(entry, entry->getSuccessors());
    std::vector<size_t> nextSucc{0};
    while (!stack.empty()) {
      auto &[block, succs] = stack.back();
      size_t &next = nextSucc.back();
      if (next < succs.size()) {
        Block *succ = succs[next++];
        if (succ->getParent() != region || visited.count(succ))
          continue;
        visited[succ] = true;
        SmallVector<Block *> succSuccs = succ->getSuccessors();
        stack.emplace_back(succ, std::move(succSuccs));
        nextSucc.push_back(0);
        continue;
      }
      postOrder.push_back(block);
      stack.pop_back();
      nextSucc.pop_back();
    }
  }

  // Reverse post-order numbering.
  size_t n = postOrder.size();
  nodes.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Block *block = postOrder[n - 1 - i];
    index[block] = static_cast<unsigned>(i);
    nodes.push_back(Node{block, ~0u});
  }

  // Predecessors within the region, by RPO number.
  std::vector<SmallVector<unsigned, 2>> preds(n);
  for (size_t i = 0; i < n; ++i)
    for (Block *succ : nodes[i].block->getSuccessors()) {
      auto it = index.find(succ);
      if (it != index.end())
        preds[it->second].push_back(static_cast<unsigned>(i));
    }

  auto intersect = [&](unsigned a, unsigned b) {
    while (a != b) {
      while (a > b)
        a = nodes[a].idom;
      while (b > a)
        b = nodes[b].idom;
    }
    return a;
  };

  nodes[0].idom = 0;
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 1; i < n; ++i) {
      unsigned newIdom = ~0u;
      for (unsigned pred : preds[i]) {
        if (nodes[pred].idom == ~0u)
          continue;
        newIdom = newIdom == ~0u ? pred : intersect(pred, newIdom);
      }
      if (newIdom != nodes[i].idom) {
        nodes[i].idom = newIdom;
        changed = true;
      }
    }
  }

  // Number the dominator tree depth-first.
  std::vector<SmallVector<unsigned, 2>> children(n);
  for (size_t i = 1; i < n; ++i)
    children[nodes[i].idom].push_back(static_cast<unsigned>(i));
  unsigned counter = 0;
  std::vector<std::pair<unsigned, size_t>> stack{{0u, 0}};
  nodes[0].dfsIn = counter++;
  while (!stack.empty()) {
    auto &[node, next] = stack.back();
    if (next < children[node].size()) {
      unsigned child = children[node][next++];
      nodes[child].dfsIn = counter++;
      stack.emplace_back(child, 0);
      continue;
    }
    nodes[node].dfsOut = counter++;
    stack.pop_back();
  }
}

} // namespace norv::detail

using detail::RegionDominatorTree;

DominanceInfo::DominanceInfo(Operation *) {}
DominanceInfo::~DominanceInfo() = default;
DominanceInfo::DominanceInfo(DominanceInfo &&) noexcept = default;
DominanceInfo &DominanceInfo::operator=(DominanceInfo &&) noexcept = default;

RegionDominatorTree &DominanceInfo::getTree(Region *region) {
  std::unique_ptr<RegionDominatorTree> &tree = trees[region];
  if (!tree)
    tree = std::make_unique<RegionDominatorTree>(region);
  return *tree;
}

void DominanceInfo::invalidate() { trees.clear(); }

void DominanceInfo::invalidate(Region *region) { trees.erase(region); }

bool DominanceInfo::dominatesInRegion(Block *a, Block *b) {
  if (a == b)
    return true;
  Region *region = a->getParent();
  if (region->hasOneBlock())
    return true;
  return getTree(region).dominates(a, b);
}

bool DominanceInfo::isReachableFromEntry(Block *block) {
  Region *region = block->getParent();
  if (!region || &region->front() == block)
    return true;
  return getTree(region).isReachable(block);
}

namespace {
/// The ancestor of `op` (possibly `op`) whose parent region is `region`, or
/// null when `op` is not nested in `region`.
Operation *getAncestorInRegion(Operation *op, Region *region) {
  while (op && op->getParentRegion() != region)
    op = op->getParentOp();
  return op;
}

/// The ancestor of `block` (possibly `block`) in `region`, or null.
Block *getAncestorBlockInRegion(Block *block, Region *region) {
  while (block && block->getParent() != region) {
    Operation *parentOp = block->getParentOp();
    block = parentOp ? parentOp->getBlock() : nullptr;
  }
  return block;
}
} // namespace

bool DominanceInfo::dominates(Block *a, Block *b) {
  if (!a || !b)
    return false;
  if (a == b)
    return true;
  Region *region = a->getParent();
  if (!region)
    return false;
  Block *bAncestor = getAncestorBlockInRegion(b, region);
  if (!bAncestor)
    return false;
  return dominatesInRegion(a, bAncestor);
}

bool DominanceInfo::properlyDominates(Operation *a, Operation *b,
                                      bool enclosingOpOk) {
  if (a == b)
    return false;
  Block *aBlock = a->getBlock();
  if (!aBlock || !b->getBlock())
    return false;
  Operation *bAncestor = getAncestorInRegion(b, aBlock->getParent());
  if (!bAncestor)
    return false;
  if (bAncestor == a)
    return enclosingOpOk;
  if (bAncestor->getBlock() == aBlock)
    return a->isBeforeInBlock(bAncestor);
  return dominatesInRegion(aBlock, bAncestor->getBlock());
}

bool DominanceInfo::properlyDominates(Value a, Operation *b) {
  if (Operation *def = a.getDefiningOp())
    return properlyDominates(def, b, /*enclosingOpOk=*/false);
  Block *owner = cast<BlockArgument>(a).getOwner();
  Block *bBlock = b->getBlock();
  return bBlock && dominates(owner, bBlock);
}

bool DominanceInfo::dominates(Value a, Operation *b) {
  return a.getDefiningOp() == b || properlyDominates(a, b);
}
