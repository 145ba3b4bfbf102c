//===- CopyVectorization.h - Pad-op vectorization patterns -----*- C++ -*-===//
//
// Patterns that fold a tensor.pad into the vector transfers and slice
// insertions that consume it, so that the padded tensor is never built: a
// read of the padded tensor reads the source with the padding value, a write
// whose padding is cut off again writes the source, and an insert_slice of
// the whole padded tensor becomes a read of the source and a write.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Rewrite/RewritePattern.h>

namespace norv {
namespace linalg {

/// Adds the transfer_read, transfer_write and insert_slice users-of-pad
/// patterns (rooted on tensor.pad), in that order, each with benefit
/// `baseBenefit` + 1 (saturating at the largest benefit).
void populatePadOpVectorizationPatterns(RewritePatternSet &patterns,
                                        PatternBenefit baseBenefit = 1);

} // namespace linalg
} // namespace norv
