//===- Specialization.h - Patterns that specialize generic ops --*- C++ -*-===//
//
// The pattern that rewrites a `linalg.generic` into the named or category
// op computing the same thing, through `specializeGenericOp`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/Specialization.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Rewrite/RewritePattern.h>

namespace norv {
class PatternRewriter;

namespace linalg {

/// Rewrites a `linalg.generic` through `specializeGenericOp` with the
/// options it was built with; succeeds exactly when that does.
struct LinalgSpecializationPattern : public OpRewritePattern<GenericOp> {
  LinalgSpecializationPattern(NorvContext *context,
                              GenericOpSpecializationOptions options = {},
                              PatternBenefit benefit = 1)
      : OpRewritePattern<GenericOp>(context, benefit), options(options) {}

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override;

  GenericOpSpecializationOptions options;
};

/// Adds one `LinalgSpecializationPattern` holding a copy of `options`.
void populateLinalgGenericOpsSpecializationPatterns(
    RewritePatternSet &patterns, const GenericOpSpecializationOptions &options);

} // namespace linalg
} // namespace norv
