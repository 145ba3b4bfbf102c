//===- AffineDetail.h - Shared machinery of the affine dialect --*- C++ -*-===//
//
// Private to the affine dialect library: the result simplification of
// min/max maps used by both the canonicalization patterns and the folded
// builders.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineMap.h>
#include <norv/Support/Wexo.h>

namespace norv::affine::detail {

/// Drops the results of a min (`isMin`) or max map that duplicate an
/// earlier result or are dominated by another result differing from them by
/// a constant (for a min: `r - other >= 0`). The first of equal results is
/// kept; the order of the kept results is preserved.
AffineMap simplifyMinMaxResults(AffineMap map, bool isMin);

} // namespace norv::affine::detail
