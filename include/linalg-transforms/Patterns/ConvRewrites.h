//===- ConvRewrites.h - Matmul and convolution rewrite patterns -*- C++ -*-===//
//
// Patterns that transpose one operand of matmuls and the filter of 2-D
// convolutions into the layout of a sibling named op, and the pattern that
// downscales 2-D windowed ops with a unit window dimension to 1-D.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Rewrite/RewritePattern.h>

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds TransposeMatmul (`linalg.matmul`) and then TransposeBatchMatmul
/// (`linalg.batch_matmul`), both transposing the left operand when
/// `transposeLhsOperand` is set, else the right one.
void populateTransposeMatmulPatterns(RewritePatternSet &patterns,
                                     bool transposeLhsOperand = true);

/// Adds the filter transposes of `linalg.conv_2d_nhwc_fhwc` and then of
/// `linalg.conv_2d_nhwc_fhwc_q` into their HWCF-filter forms.
void populateTransposeConv2DPatterns(RewritePatternSet &patterns);

/// Adds DownscaleSizeOneWindowedConvolution, offered every structured op,
/// with `benefit`.
void populateDecomposeConvolutionPatterns(RewritePatternSet &patterns,
                                          PatternBenefit benefit = 1);

} // namespace linalg
} // namespace norv
