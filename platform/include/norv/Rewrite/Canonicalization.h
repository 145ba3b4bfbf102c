//===- Canonicalization.h - Gathering canonicalization patterns -*- C++ -*-===//
//
// Collects the canonicalization patterns a context knows: those of every
// loaded dialect and of every op class they registered.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {

class NorvContext;
class RewritePatternSet;

/// Adds to `patterns` the canonicalization patterns of every dialect loaded
/// in `context` (dialects in name order; each dialect's own patterns, then
/// those of its registered ops in op-name order).
void populateAllCanonicalizationPatterns(RewritePatternSet &patterns,
                                         NorvContext *context);

} // namespace norv
