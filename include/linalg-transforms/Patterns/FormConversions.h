//===- FormConversions.h - Patterns that convert op forms -------*- C++ -*-===//
//
// Patterns that rewrite structured ops from one form into another:
// generalization of named and category ops into `linalg.generic`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Rewrite/RewritePattern.h>

namespace norv {
class PatternRewriter;

namespace linalg {

/// Rewrites every structured op other than `linalg.generic` into the
/// equivalent `linalg.generic` through `generalizeNamedOp`; offered every op
/// implementing `LinalgOp`, it fails on a generic.
struct LinalgGeneralizationPattern
    : public OpInterfaceRewritePattern<LinalgOp> {
  using OpInterfaceRewritePattern<LinalgOp>::OpInterfaceRewritePattern;

  LogicalResult matchAndRewrite(LinalgOp op,
                                PatternRewriter &rewriter) const override;
};

/// Adds one `LinalgGeneralizationPattern`.
void populateLinalgNamedOpsGeneralizationPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
