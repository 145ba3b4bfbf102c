//===- Dominance.h - Dominance of operations, values and blocks ----------===//
//
// DominanceInfo answers whether one op, value or block dominates another,
// across blocks and nested regions. It builds a dominator tree over the CFG
// of a region only when a query needs one (regions of one block never need a
// tree) and keeps it until invalidated. It is meant to be built per query
// site: it does not watch the IR, so changing the CFG of a region requires
// `invalidate`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>

#include <memory>

namespace norv {

class Block;
class Operation;
class Region;

namespace detail {
class RegionDominatorTree;
} // namespace detail

class DominanceInfo {
public:
  /// `op` is accepted for symmetry with analyses built per op; the trees are
  /// built lazily for whatever regions the queries touch.
  explicit DominanceInfo(Operation *op = nullptr);
  ~DominanceInfo();
  DominanceInfo(DominanceInfo &&) noexcept;
  DominanceInfo &operator=(DominanceInfo &&) noexcept;

  /// True if `a` is `b` or properly dominates it.
  bool dominates(Operation *a, Operation *b) {
    return a == b || properlyDominates(a, b);
  }
  /// True if `a` runs before `b` on every path to `b`: `a` precedes `b`'s
  /// ancestor in a common block, or `a`'s block dominates the block of that
  /// ancestor. An op that encloses `b` counts as dominating it when
  /// `enclosingOpOk`.
  bool properlyDominates(Operation *a, Operation *b, bool enclosingOpOk = true);

  /// True if `a` is available at `b`: it is a block argument of a block
  /// dominating `b`, or its defining op properly dominates `b` without
  /// enclosing it. `dominates` additionally accepts `b` being the definer.
  bool dominates(Value a, Operation *b);
  bool properlyDominates(Value a, Operation *b);

  /// Block dominance; a block encloses (and dominates) the blocks of the
  /// regions nested in its ops. Unreachable blocks are dominated by every
  /// block of their region.
  bool dominates(Block *a, Block *b);
  bool properlyDominates(Block *a, Block *b) {
    return a != b && dominates(a, b);
  }

  /// Whether `block` is reachable from the entry of its region.
  bool isReachableFromEntry(Block *block);

  /// Drops all trees, or the one of `region`.
  void invalidate();
  void invalidate(Region *region);

private:
  /// Dominance of two blocks of the same region.
  bool dominatesInRegion(Block *a, Block *b);
  detail::RegionDominatorTree &getTree(Region *region);

  wexo::DenseMap<Region *, std::unique_ptr<detail::RegionDominatorTree>> trees;
};

} // namespace norv
