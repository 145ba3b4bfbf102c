//===- Tiling.h - Patterns that clean up tiled code -------------*- C++ -*-===//
//
// The canonicalization set that simplifies what tiling produces (index
// arithmetic, subviews, loops, tensor slices and pads, a few linalg ops),
// and the fill-slice swap that moves a slice of a filled tensor above the
// fill so that the fill is tiled along with its consumer; and the split of
// single-dimension reductions.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/SplitReduction.h>

#include <norv/Rewrite/RewritePattern.h>

namespace norv::linalg {

/// Adds the canonicalization patterns of the ops that tiling produces or
/// meets, in a fixed order, together with those of the loaded linalg
/// dialect (skipped when the set's context has not loaded it).
void populateLinalgTilingCanonicalizationPatterns(RewritePatternSet &patterns);

/// Adds `SwapExtractSliceOfFill`: a `tensor.extract_slice` of a
/// single-use `linalg.fill` becomes a fill of the slice of the fill's init.
void populateSwapExtractSliceWithFillPatterns(RewritePatternSet &patterns);

/// Adds `LinalgSplitReduction`: `splitReduction` of every structured op with
/// the ratio `controlSplitReductionFn` gives. A split whose ratio equals the
/// reduction extent is refused, so that the combining ops it creates are not
/// split again and again.
void populateSplitReductionPattern(
    RewritePatternSet &patterns,
    const SplitReductionControlFn &controlSplitReductionFn,
    bool useAlloc = false);

} // namespace norv::linalg
