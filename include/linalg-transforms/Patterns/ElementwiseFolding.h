//===- ElementwiseFolding.h - Folding into structured ops --*- C++ -*-===//
//
// Patterns that move work into the indexing maps or bodies of structured
// ops: a transpose or broadcast that feeds `linalg.elementwise` becomes part
// of that input's map, and a `linalg.generic` input read at constant indices
// becomes a read inside the body.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class RewritePatternSet;

namespace linalg {

/// Adds one FoldIntoElementwisePattern: an elementwise op whose input comes
/// from a `linalg.transpose` or `linalg.broadcast` (tried in that order)
/// reads the producer's input through the composed map instead.
void populateLinalgFoldIntoElementwisePatterns(RewritePatternSet &patterns);

/// Adds one InlineScalarOperands: a generic on tensors drops every input
/// whose map is constant and reads it inside the body (`tensor.extract` for
/// a ranked tensor, the value itself for a scalar). Creates `arith` and
/// `tensor` ops, which must be loaded in the context.
void populateInlineConstantOperandsPatterns(RewritePatternSet &patterns);

} // namespace linalg
} // namespace norv
