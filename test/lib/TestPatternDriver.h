//===- TestPatternDriver.h - Running a pattern set from a test pass -*- C++
//-*-===//
//
// Most test passes only run one population function's patterns with the
// greedy driver; whether the driver converged is not what they test.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Operation.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

namespace norv {

/// Applies `patterns` greedily to the regions of `op`, ignoring whether the
/// driver converged.
inline void applyToRegions(Operation *op, RewritePatternSet &&patterns) {
  (void)applyPatternsGreedily(op, FrozenRewritePatternSet(std::move(patterns)));
}

} // namespace norv
