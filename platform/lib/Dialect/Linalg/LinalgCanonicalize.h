//===- LinalgCanonicalize.h - Dialect-level linalg rewrites -----*- C++ -*-===//
//
// The canonicalization patterns the linalg dialect adds for every op of
// the context: identity structured ops forward their operands, a slice of
// a fill becomes a smaller fill, a pad of a fill by its value a larger one,
// and dead results of multi-result generics are dropped; and those of
// linalg.fill and linalg.transpose.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

namespace norv {
class RewritePatternSet;
} // namespace norv

namespace norv::linalg::detail {

/// Adds the dialect-level canonicalizations to `patterns`.
void populateLinalgDialectCanonicalizations(RewritePatternSet &patterns);

/// Adds linalg.fill's canonicalizations (reshapes of a fill, fill of a
/// fill) to `patterns`.
void populateFillCanonicalizations(RewritePatternSet &patterns);

/// Adds linalg.transpose's canonicalization (a transpose of a transpose
/// becomes one transpose) to `patterns`.
void populateTransposeCanonicalizations(RewritePatternSet &patterns);

} // namespace norv::linalg::detail
