//===- Winograd.h - Winograd convolution patterns ---------------*- C++ -*-===//
//
// The pattern that rewrites a 2-D convolution into the Winograd F(m, r)
// form, and the patterns that decompose the three Winograd transform ops
// into loop nests of small matrix products.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgEnums.h>

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds WinogradConv2DNhwcFhwc (`linalg.conv_2d_nhwc_fhwc`) holding `fmr`.
void populateWinogradConv2DPatterns(RewritePatternSet &patterns,
                                    WinogradConv2DFmr fmr);

/// Adds DecomposeWinogradFilterTransform, DecomposeWinogradInputTransform
/// and DecomposeWinogradOutputTransform, in that order.
void populateDecomposeWinogradOpsPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
