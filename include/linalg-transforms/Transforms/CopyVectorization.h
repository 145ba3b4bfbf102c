//===- CopyVectorization.h - Copy vectorization and forwarding -*- C++ -*-===//
//
// Memref-level rewrites of the vectorizer: a memref.copy between statically
// shaped buffers becomes one whole-buffer vector read and one vector write,
// and a vector transfer that reads from (or writes into) a staging buffer
// whose only window is filled from (or copied out to) another memref is
// redirected to that other memref, dropping the copy.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Rewrite/RewritePattern.h>
#include <norv/Support/Wexo.h>

namespace norv {
class RewriterBase;

namespace memref {
class CopyOp;
} // namespace memref

namespace linalg {

/// Replaces `copyOp` by a vector read of its whole source and a vector write
/// of that vector into its target, created at the rewriter's insertion
/// point. Fails, leaving the IR unchanged, unless both sides are ranked
/// memrefs of static shape with valid vector element types.
LogicalResult vectorizeCopy(RewriterBase &rewriter, memref::CopyOp copyOp);

/// Redirects an unmasked vector read of a local buffer (alloc or view) whose
/// single subview was last filled by a memref.copy to read the copy's source
/// instead; the copy and a preceding linalg.fill of the buffer (whose value
/// must be the read's padding) are erased. Indices are kept as they are.
struct LinalgCopyVTRForwardingPattern
    : public OpRewritePattern<vector::TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(vector::TransferReadOp xferOp,
                                PatternRewriter &rewriter) const override;
};

/// Redirects an unmasked vector write into a local buffer (alloc or view)
/// whose single subview is then copied out by a memref.copy to write the
/// copy's target instead; the copy and the old write are erased.
struct LinalgCopyVTWForwardingPattern
    : public OpRewritePattern<vector::TransferWriteOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(vector::TransferWriteOp xferOp,
                                PatternRewriter &rewriter) const override;
};

} // namespace linalg
} // namespace norv
