//===- GreedyPatternRewriteDriver.h - Rewriting to a fixed point -*- C++ -*-=//
//
// The greedy driver applies a frozen pattern set, together with op folding,
// until nothing changes. It keeps a worklist of ops: first every op of the
// region (post-order, or pre-order top-down), then the ops a rewrite touched
// (new ops, modified ops, users of replaced values, producers of the operands
// of erased ops). Each op taken from the list is erased if it is dead,
// folded if it folds, else offered to its patterns by benefit. A sweep ends
// when the list is empty; if it changed the IR, regions are simplified and
// another sweep starts, up to `maxIterations`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

namespace norv {

class Operation;
class Region;

/// Which ops the driver may look at besides the ones it was given.
enum class GreedyRewriteStrictness {
  /// Any op (the worklist grows with whatever a rewrite touches).
  AnyOp,
  /// The initial ops and the ops created by rewrites.
  ExistingAndNewOps,
  /// Only the initial ops.
  ExistingOps,
};

/// How much clean-up of regions happens between sweeps.
enum class GreedySimplifyRegionLevel {
  Disabled,
  /// Erase dead ops and unreachable blocks.
  Normal,
  /// The same (no block merging exists yet).
  Aggressive,
};

/// The configuration of one greedy application.
struct GreedyRewriteConfig {
  static constexpr int64_t kNoLimit = -1;

  /// Fill the first worklist in pre-order (parents first) and take from its
  /// front, instead of post-order.
  bool useTopDownTraversal = false;
  GreedySimplifyRegionLevel enableRegionSimplification =
      GreedySimplifyRegionLevel::Aggressive;
  /// Sweeps before giving up; kNoLimit for no limit.
  int64_t maxIterations = 10;
  /// Successful rewrites (pattern applications and folds) before giving up;
  /// kNoLimit for no limit.
  int64_t maxNumRewrites = kNoLimit;
  /// Only ops inside this region are added to the worklist; defaults to the
  /// region(s) the driver runs on.
  Region *scope = nullptr;
  GreedyRewriteStrictness strictMode = GreedyRewriteStrictness::AnyOp;
  /// Hears every change the driver and its patterns make.
  RewriterBase::Listener *listener = nullptr;
  /// Fold ops with their fold hooks.
  bool fold = true;
  /// Merge equal constants and move them to the entry block of the
  /// enclosing isolated-from-above region.
  bool cseConstants = true;

  GreedyRewriteConfig &setUseTopDownTraversal(bool enable = true) {
    useTopDownTraversal = enable;
    return *this;
  }
  GreedyRewriteConfig &
  setRegionSimplificationLevel(GreedySimplifyRegionLevel level) {
    enableRegionSimplification = level;
    return *this;
  }
  GreedyRewriteConfig &setMaxIterations(int64_t iterations) {
    maxIterations = iterations;
    return *this;
  }
  GreedyRewriteConfig &setMaxNumRewrites(int64_t rewrites) {
    maxNumRewrites = rewrites;
    return *this;
  }
  GreedyRewriteConfig &setScope(Region *region) {
    scope = region;
    return *this;
  }
  GreedyRewriteConfig &setStrictness(GreedyRewriteStrictness mode) {
    strictMode = mode;
    return *this;
  }
  GreedyRewriteConfig &setListener(RewriterBase::Listener *newListener) {
    listener = newListener;
    return *this;
  }
  GreedyRewriteConfig &enableFolding(bool enable = true) {
    fold = enable;
    return *this;
  }
  GreedyRewriteConfig &enableConstantCSE(bool enable = true) {
    cseConstants = enable;
    return *this;
  }
};

/// Applies `patterns` and folding to the ops of `region` until a fixed
/// point. Succeeds when it converged (a sweep changed nothing) within the
/// limits; fails otherwise. `changed` (optional) tells whether the IR
/// changed at all.
LogicalResult applyPatternsGreedily(Region &region,
                                    const FrozenRewritePatternSet &patterns,
                                    GreedyRewriteConfig config = {},
                                    bool *changed = nullptr);

/// Same over every region of `op` (not `op` itself), in region order.
LogicalResult applyPatternsGreedily(Operation *op,
                                    const FrozenRewritePatternSet &patterns,
                                    GreedyRewriteConfig config = {},
                                    bool *changed = nullptr);

/// Applies `patterns` to `ops` and (per `config.strictMode`, ExistingAndNewOps
/// by default here) to what the rewrites touch, in one worklist run without
/// sweeps. `allErased` (optional) tells whether every op of `ops` is gone.
/// Succeeds when the worklist emptied within the limits.
LogicalResult applyOpPatternsGreedily(
    ArrayRef<Operation *> ops, const FrozenRewritePatternSet &patterns,
    GreedyRewriteConfig config = GreedyRewriteConfig().setStrictness(
        GreedyRewriteStrictness::ExistingAndNewOps),
    bool *changed = nullptr, bool *allErased = nullptr);

} // namespace norv
