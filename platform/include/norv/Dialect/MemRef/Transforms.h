//===- Transforms.h - Pattern sets of the memref dialect --------*- C++ -*-===//
//
// Populations of rewrite patterns over memref (and tensor) dim ops.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

namespace norv {
class RewritePatternSet;
} // namespace norv

namespace norv::memref {

/// Rewrites `tensor.dim`/`memref.dim` of a result of an op with reifiable
/// ranked result shapes (`ReifyRankedShapedTypeOpInterface`) into the
/// reified extent, and dims of DPS results into dims of the tied init.
void populateResolveRankedShapedTypeResultDimsPatterns(
    RewritePatternSet &patterns);

/// The above plus the rewriting of dims of results of ops whose result
/// shapes are otherwise known (casts, reshapes with static extents).
void populateResolveShapedTypeResultDimsPatterns(RewritePatternSet &patterns);

} // namespace norv::memref
