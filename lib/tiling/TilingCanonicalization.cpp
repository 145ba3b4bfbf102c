//===- TilingCanonicalization.cpp - Cleanup set for tiled code ------------===//
//
// The canonicalization patterns of the ops that tiling creates or meets,
// gathered in one set so that a caller can simplify tiled code in a single
// greedy run: index arithmetic, subviews and views, loops, tensor slices,
// casts and pads, and the linalg ops that tiling leaves around.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Tiling.h>

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::linalg;

void norv::linalg::populateLinalgTilingCanonicalizationPatterns(
    RewritePatternSet &patterns) {
  NorvContext *ctx = patterns.getContext();
  affine::AffineApplyOp::getCanonicalizationPatterns(patterns, ctx);
  affine::AffineMinOp::getCanonicalizationPatterns(patterns, ctx);
  affine::AffineMaxOp::getCanonicalizationPatterns(patterns, ctx);
  memref::SubViewOp::getCanonicalizationPatterns(patterns, ctx);
  memref::ViewOp::getCanonicalizationPatterns(patterns, ctx);

  scf::ForOp::getCanonicalizationPatterns(patterns, ctx);
  scf::ParallelOp::getCanonicalizationPatterns(patterns, ctx);

  tensor::CastOp::getCanonicalizationPatterns(patterns, ctx);
  tensor::EmptyOp::getCanonicalizationPatterns(patterns, ctx);
  tensor::ExtractSliceOp::getCanonicalizationPatterns(patterns, ctx);
  tensor::InsertSliceOp::getCanonicalizationPatterns(patterns, ctx);
  tensor::PadOp::getCanonicalizationPatterns(patterns, ctx);

  // Without a loaded linalg dialect there are no linalg ops for its
  // dialect-level patterns to act on, so they are simply left out.
  if (auto *linalgDialect = ctx->getLoadedDialect<LinalgDialect>())
    linalgDialect->getCanonicalizationPatterns(patterns);

  BroadcastOp::getCanonicalizationPatterns(patterns, ctx);
  CopyOp::getCanonicalizationPatterns(patterns, ctx);
  FillOp::getCanonicalizationPatterns(patterns, ctx);
  GenericOp::getCanonicalizationPatterns(patterns, ctx);
  TransposeOp::getCanonicalizationPatterns(patterns, ctx);
}
