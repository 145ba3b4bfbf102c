//===- ConvVectorization.h - Convolution vectorization pattern -*- C++ -*-===//
//
// The pattern that vectorizes one-dimensional convolutions and poolings
// (named ops or equivalent generic ops) with static shapes: each operand is
// read whole, the computation is unrolled over the filter width into static
// vector slices, and the output is written back with one transfer write.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Rewrite/RewritePattern.h>

namespace norv {
namespace linalg {

/// Adds VectorizeConvolution (offered every structured op) with `benefit`.
/// It replaces a convolution on tensors by the written tensor and erases one
/// on buffers; ops it does not recognise are left alone.
void populateConvolutionVectorizationPatterns(RewritePatternSet &patterns,
                                              PatternBenefit benefit = 1);

} // namespace linalg
} // namespace norv
