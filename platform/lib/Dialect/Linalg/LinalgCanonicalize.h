//===- LinalgCanonicalize.h - Dialect-level linalg rewrites -----*- C++ -*-===//
//
// The canonicalization patterns the linalg dialect adds for every op of
// the context: identity structured ops forward their operands, a slice of
// a fill becomes a smaller fill.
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

} // namespace norv::linalg::detail
