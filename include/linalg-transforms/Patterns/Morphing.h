//===- Morphing.h - Form-changing rewrites of structured ops --*- C++ -*-===//
//
// Small rewrites of structured ops that keep what they compute: named
// elementwise ops into their category form (`linalg.elementwise` with a
// kind), a `tensor.extract_slice` of a structured op into that op computed
// on slices of its operands, and a `linalg.add` of a zero-initialized
// contraction into the contraction accumulating into the other addend.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Rewrite/RewritePattern.h>

namespace norv::linalg {

/// Adds one pattern per named elementwise op that has a category form
/// (select, add, sub, mul, div, div_unsigned, powf, exp, log, abs, ceil,
/// floor, negf, reciprocal, round, sqrt, rsqrt, square, tanh, erf, in this
/// order); each replaces its op by `linalg.elementwise` of the matching
/// kind with the same inputs, inits and indexing maps.
void populateLinalgNamedToElementwisePatterns(RewritePatternSet &patterns);

/// Adds the pattern that rewrites a unit-stride, non-rank-reducing
/// `tensor.extract_slice` of the single-use, single-init result of a
/// structured op on tensors into a clone of that op on slices of its
/// operands whose result is exactly the requested slice.
void populateBubbleUpExtractSliceOpPatterns(RewritePatternSet &patterns);

/// Adds `FoldAddIntoDest`: a `linalg.add` on tensors of a contraction that
/// accumulates into zero and another tensor becomes the contraction
/// accumulating into that tensor; the add loses its uses.
void populateFoldAddIntoDestPatterns(RewritePatternSet &patterns);

} // namespace norv::linalg
