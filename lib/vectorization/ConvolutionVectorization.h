//===- ConvolutionVectorization.h - 1-D convolution vectorizer -*- C++ -*-===//
//
// The vectorizer of one-dimensional convolutions and poolings. The op is
// recognised as one of the one-dimensional convolution or pooling
// computations (named op or equivalent generic op); each operand is then
// read whole, the computation is unrolled over the filter width (and over the
// output width for strides other than 1) into static slices, and the result
// is written back with one transfer write.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

namespace norv::linalg::detail {

/// Vectorizes the one-dimensional convolution or pooling `op` at the
/// rewriter's current insertion point and returns the last op created: the
/// transfer write of the output (inside a vector.mask when the depthwise
/// layout masks its channel). `op` is never replaced, erased or modified.
/// Fails with nothing created when the op is not recognised, its shapes are
/// not static enough, or its element types cannot be promoted; every layout
/// that does not fit sends a match-failure note on `op`. `vectorSizes` and
/// `scalableDims` (one per loop, may be empty) only matter to the depthwise
/// layout, which reads its channel vector size from them.
FailureOr<Operation *> vectorizeConvolution(RewriterBase &rewriter, LinalgOp op,
                                            ArrayRef<int64_t> vectorSizes,
                                            ArrayRef<bool> scalableDims,
                                            bool flattenDepthwiseChannels);

} // namespace norv::linalg::detail
