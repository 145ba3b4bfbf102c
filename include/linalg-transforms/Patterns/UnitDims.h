//===- UnitDims.h - Unit-dimension and contraction patterns ----*- C++ -*-===//
//
// Patterns that drop unit-extent dimensions of generic ops and pads, turn
// slices with unit dimensions into rank-reducing slices, move inits that an
// all-parallel generic reads to its inputs, and replace contractions with a
// static unit batch, M or N dimension by their lower-rank named forms.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class RewritePatternSet;

namespace linalg {
struct ControlDropUnitDims;

/// Adds DropUnitDims (linalg.generic) and DropPadUnitDims (tensor.pad), each
/// with its own copy of `options`.
void populateFoldUnitExtentDimsPatterns(RewritePatternSet &patterns,
                                        ControlDropUnitDims &options);
/// Adds the cleanup set run after unit-dimension dropping; the slice and
/// reshape canonicalizations only under CollapseExpand.
void populateFoldUnitExtentDimsCanonicalizationPatterns(
    RewritePatternSet &patterns, ControlDropUnitDims &options);
/// Adds MoveInitOperandsToInput: an all-parallel generic on tensors that
/// reads an init takes its value as an input and writes into a new empty
/// tensor instead.
void populateMoveInitOperandsToInputPattern(RewritePatternSet &patterns);
/// Adds the nine rank-reducing rewrites of named contractions whose batch,
/// M or N dimension has static extent 1.
void populateContractionOpRankReducingPatterns(RewritePatternSet &patterns);
} // namespace linalg
} // namespace norv
