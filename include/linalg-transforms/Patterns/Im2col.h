//===- Im2col.h - Im2col rewrite patterns of 2-D convolutions --*- C++ -*-===//
//
// Patterns that apply the im2col rewrites of 2-D convolutions: one per
// convolution form (HWCF, depthwise HWC, NCHW/FCHW, NHWC/FHWC).
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds, with benefit 1, ConvertConv2DNhwcHwcf, ConvertDepthwiseConv2DNhwcHwc,
/// ConvertConv2DNchwFchw and ConvertConv2DNhwcFhwc; each succeeds exactly
/// when the matching `rewriteInIm2Col` overload does.
void populateConvertConv2DToImg2ColPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
