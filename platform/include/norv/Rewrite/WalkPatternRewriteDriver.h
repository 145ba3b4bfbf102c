//===- WalkPatternRewriteDriver.h - One pass of patterns over IR -*- C++ -*-=//
//
// The walk driver offers each op nested in an op (and the op itself) to the
// patterns exactly once, in post-order, without folding, dead-code removal
// or revisiting. Rewrites may replace or erase the visited op and ops after
// it in its block; ops they create are not visited.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>

namespace norv {

class Operation;

/// Applies `patterns` once to `op` and every op nested in it (post-order;
/// the first pattern by benefit that succeeds wins). `listener` (optional)
/// hears every change.
void walkAndApplyPatterns(Operation *op,
                          const FrozenRewritePatternSet &patterns,
                          RewriterBase::Listener *listener = nullptr);

} // namespace norv
