//===- Fusion.h - Elementwise fusion and cleanup patterns -------*- C++ -*-===//
//
// Patterns that fuse elementwise generic ops, fold fills, scalar constants
// and constant transposes into them, drop init dependencies, and remove
// duplicated operands and dead results.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds the elementwise producer-consumer fusion (asking `controlFn` with the
/// fused operand), the folding of fill and scalar or splat constant inputs,
/// the replacement of unread inits by empty tensors, and then the patterns
/// of `populateEraseUnusedOperandsAndResultsPatterns`.
void populateElementwiseOpsFusionPatterns(RewritePatternSet &patterns,
                                          const OperandControlFn &controlFn);

/// Adds the folding of structured ops that copy or permute one dense
/// constant into a new constant; `controlFn` is asked with every input.
void populateConstantFoldLinalgOperations(RewritePatternSet &patterns,
                                          const OperandControlFn &controlFn);

/// Adds the removal of unread and duplicated inputs, of dead results and
/// merged inits, and the cutting of body cycles that only feed dead results.
void populateEraseUnusedOperandsAndResultsPatterns(RewritePatternSet &patterns);

/// Adds the removal of unread and duplicated inputs (results are kept) and
/// the redirection of repeated inputs to one block argument.
void populateEraseUnnecessaryInputsPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
