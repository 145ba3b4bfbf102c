//===- ConvRewrites.h - Layout and rank rewrites of convolutions -*- C++
//-*-===//
//
// Small rewrites of matmuls and convolutions: materializing a transpose of
// one operand so that the op can switch to the named variant that reads it
// transposed, and downscaling a 2-D windowed op whose height (or width)
// window and output extents are both 1 to its 1-D form.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Support/Wexo.h>

namespace norv {
class Operation;
class RewriterBase;

namespace linalg {

/// Replaces `matmulOp` (on tensors, default maps) by a transpose of its
/// left (`transposeLhsOperand`) or right operand followed by
/// `linalg.matmul_transpose_a` / `linalg.matmul_transpose_b`, and returns
/// the new matmul. Fails with a match-failure note and no change otherwise.
FailureOr<Operation *> transposeMatmul(RewriterBase &rewriter,
                                       MatmulOp matmulOp,
                                       bool transposeLhsOperand = true);

/// The same for `linalg.batch_matmul`, giving
/// `linalg.batch_matmul_transpose_a` / `linalg.batch_matmul_transpose_b`.
FailureOr<Operation *> transposeBatchMatmul(RewriterBase &rewriter,
                                            BatchMatmulOp batchMatmulOp,
                                            bool transposeLhsOperand = true);

/// Replaces an FHWC-filter convolution by a transpose of its filter into
/// HWCF layout followed by `linalg.conv_2d_nhwc_hwcf` (with the same
/// strides and dilations), and returns the new convolution. Works on
/// tensors and on buffers (the buffer form allocates the new filter;
/// dynamic filter extents are passed on as sizes). Fails only for a filter
/// that is not a ranked 4-D tensor or memref, before any change.
FailureOr<Operation *> transposeConv2D(RewriterBase &rewriter,
                                       Conv2DNhwcFhwcOp op);
/// The quantized form, giving `linalg.conv_2d_nhwc_hwcf_q` with the same
/// zero points.
FailureOr<Operation *> transposeConv2D(RewriterBase &rewriter,
                                       Conv2DNhwcFhwcQOp op);

/// Rewrites a 2-D convolution, depthwise convolution or pooling on tensors
/// whose output and filter heights (else widths) are both the static
/// extent 1 into a lower-rank op over rank-reducing slices of its operands
/// (a named 1-D op when the input was named and the specializer recognizes
/// the result, else a `linalg.generic`), inserts its result back into the
/// op's init and returns the new op. Failure leaves the IR unchanged.
FailureOr<LinalgOp> downscaleSizeOneWindowedConvolution(RewriterBase &rewriter,
                                                        LinalgOp op);

} // namespace linalg
} // namespace norv
