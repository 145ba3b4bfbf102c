//===- Packing.h - Block packing and pack decomposition patterns -*- C++
//-*-===//
//
// Patterns of the packing family: block packing of matmuls (generic,
// matmul and batch_matmul roots) into blocked layouts chosen by a control
// function, and the decomposition of packs and unpacks whose tiled dims
// make a single tile into pads, transposes and slice insertions.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Rewrite/RewritePattern.h>

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds BlockPackMatmul for `linalg.generic`, `linalg.matmul` and
/// `linalg.batch_matmul`, in that order, each with its own copy of
/// `controlFn`. A generic is packed only when it is a plain, LHS-transposed
/// or RHS-transposed 2-D matmul.
void populateBlockPackMatmulPatterns(RewritePatternSet &patterns,
                                     const BlockPackMatmulControlFn &controlFn);

/// Rewrites a pack on tensors whose tiled dims each make one tile into a
/// pad of the source to the tile (when the pack has a padding value), a
/// transpose into tile order and an insert_slice into the destination.
struct DecomposeOuterUnitDimsPackOpPattern : public OpRewritePattern<PackOp> {
  using OpRewritePattern<PackOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(PackOp packOp,
                                PatternRewriter &rewriter) const override;
};

/// Rewrites an unpack on tensors whose tiled dims each come from one tile
/// into a rank-reducing read of the tile, a transpose into destination
/// order, a slice dropping the padding and an insert_slice.
struct DecomposeOuterUnitDimsUnPackOpPattern
    : public OpRewritePattern<UnPackOp> {
  using OpRewritePattern<UnPackOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(UnPackOp unpackOp,
                                PatternRewriter &rewriter) const override;
};

/// Adds DecomposeOuterUnitDimsPackOpPattern and then
/// DecomposeOuterUnitDimsUnPackOpPattern.
void populateDecomposePackUnpackPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
