//===- DepthwiseConv.h - Depthwise convolution simplification --*- C++ -*-===//
//
// Patterns that rewrite a 2-D depthwise convolution with a channel
// multiplier of static extent 1 into the plain depthwise convolution,
// between collapses of the filter and the init and an expand of the result.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds SimplifyDepthwiseConvOp (`linalg.depthwise_conv_2d_nhwc_hwcm`) and
/// then SimplifyDepthwiseConvQOp (`linalg.depthwise_conv_2d_nhwc_hwcm_q`).
/// Both apply only on tensors and when the filter's multiplier is 1.
void populateSimplifyDepthwiseConvPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
