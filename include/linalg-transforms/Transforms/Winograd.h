//===- Winograd.h - Winograd rewrite and decomposition ----------*- C++ -*-===//
//
// A 2-D convolution with unit strides and dilations computed with the
// Winograd minimal-filtering algorithm F(m, r): a filter transform, an input
// transform, a batched matmul over the transformed domain and an output
// transform. The three transform ops can then be expanded into loop nests
// of small matrix products with the constant transform matrices.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgEnums.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Support/Wexo.h>

namespace norv {
class Operation;
class RewriterBase;

namespace linalg {

/// Replaces the static-shape tensor convolution `op` (unit strides and
/// dilations, an r x r, r x 1 or 1 x r filter) by the Winograd F(m, r) form
/// and returns the op defining the replacement value (the output transform,
/// or the extract_slice out of a padded output). On failure (with a
/// match-failure note) nothing has been created or changed.
FailureOr<Operation *> winogradConv2D(RewriterBase &rewriter,
                                      Conv2DNhwcFhwcOp op,
                                      WinogradConv2DFmr fmr);

/// Expands a float filter transform into a loop nest over (F, IC) computing
/// G * g * G^T per tile, replaces the op and returns the outermost loop.
/// Fails without a change for a filter size other than 1 or r per side, or
/// for non-float element types.
FailureOr<Operation *>
decomposeWinogradFilterTransformOp(RewriterBase &rewriter,
                                   WinogradFilterTransformOp op);

/// Expands a float input transform into a loop nest over (tileH, tileW, N,
/// IC) computing B^T * d * B per tile, replaces the op and returns the
/// outermost loop. Fails without a change for non-float element types.
FailureOr<Operation *>
decomposeWinogradInputTransformOp(RewriterBase &rewriter,
                                  WinogradInputTransformOp op);

/// Expands a float output transform into a loop nest over (tileH, tileW, N,
/// F) adding the scaled A^T * y * A of each tile to the output tile,
/// replaces the op and returns the outermost loop. Fails without a change
/// for an alpha other than 1 or m + r - 1 per side, or non-float types.
FailureOr<Operation *>
decomposeWinogradOutputTransformOp(RewriterBase &rewriter,
                                   WinogradOutputTransformOp op);

} // namespace linalg
} // namespace norv
