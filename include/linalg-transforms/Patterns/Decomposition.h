//===- Decomposition.h - Elementwise conversion, decomposition -*- C++ -*-===//
//
// Patterns that turn elementwise-mappable ops on ranked tensors into
// all-parallel generic ops, split a multi-statement generic into a generic
// of its first statement and a generic of the rest, and make the transposes
// and broadcasts of projected-permutation input maps explicit.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds ConvertAnyElementwiseMappableOpOnRankedTensors: any elementwise-
/// mappable op with a ranked-tensor operand (and only tensor or scalar
/// operands) becomes a parallel linalg.generic applying the op to elements.
void populateElementwiseToLinalgConversionPatterns(RewritePatternSet &patterns);

/// Adds DecomposeLinalgOp, which peels the first statement of an all-parallel
/// generic on tensors into its own generic; with `alsoEraseUnused` also adds
/// the patterns of `populateEraseUnusedOperandsAndResultsPatterns`.
void populateDecomposeLinalgOpsPattern(RewritePatternSet &patterns,
                                       bool alsoEraseUnused);

/// Adds DecomposeProjectedPermutation: every non-identity input map of an
/// all-parallel static generic becomes an explicit linalg.transpose and/or
/// linalg.broadcast feeding the input, which is then read by identity.
void populateDecomposeProjectedPermutationPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
