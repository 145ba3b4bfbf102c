//===- Im2col.h - Im2col rewrites of 2-D convolutions ----------*- C++ -*-===//
//
// Rewrites of 2-D convolutions on tensors into an explicit gather of the
// input windows (the im2col tensor, built by a copying `linalg.generic`)
// followed by a matrix-multiplication-like contraction, with reshapes around
// it so that the result keeps the convolution's type.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Support/Wexo.h>

#include <utility>

namespace norv {
class Operation;
class RewriterBase;

namespace linalg {

/// Replaces `convOp` (on tensors, static input, filter and output shapes,
/// unit dilations) by an im2col `linalg.generic` and a contraction
/// `linalg.generic` between collapses and an expand. Returns (im2col op, op
/// whose result replaced the convolution); fails with a note, unchanged.
FailureOr<std::pair<Operation *, Operation *>>
rewriteInIm2Col(RewriterBase &rewriter, Conv2DNhwcHwcfOp convOp);

/// The depthwise form: the operands are transposed to channel-first order,
/// the windows gathered and `linalg.batch_matvec` run per channel; the
/// second result is the transpose back to NHWC. Needs a batch extent of 1.
FailureOr<std::pair<Operation *, Operation *>>
rewriteInIm2Col(RewriterBase &rewriter, DepthwiseConv2DNhwcHwcOp convOp);

/// The NCHW / FCHW form; the contraction reads the collapsed filter first.
FailureOr<std::pair<Operation *, Operation *>>
rewriteInIm2Col(RewriterBase &rewriter, Conv2DNchwFchwOp convOp);

/// The NHWC / FHWC form; as for HWCF with the filter read transposed.
FailureOr<std::pair<Operation *, Operation *>>
rewriteInIm2Col(RewriterBase &rewriter, Conv2DNhwcFhwcOp convOp);

} // namespace linalg
} // namespace norv
