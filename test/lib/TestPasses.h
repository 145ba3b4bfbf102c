//===- TestPasses.h - Test-only passes --------------------------*- C++ -*-===//
//
// Passes that exist for testing the rewrite drivers from text:
// "test-greedy-patterns" runs the test dialect's toy patterns with the
// greedy driver, "test-canonicalize" runs every canonicalization pattern
// and fold of the loaded dialects.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <memory>

namespace norv {
class DialectRegistry;
class Pass;
class PassRegistry;

namespace testdialect {
std::unique_ptr<Pass> createTestGreedyPatternsPass();
std::unique_ptr<Pass> createTestCanonicalizePass();
} // namespace testdialect

// The test passes of each family of the library, one file each.
void registerTestLinalgUtilsPasses(PassRegistry &registry);
void registerTestAnalysisPasses(PassRegistry &registry);
void registerTestTilingInterfacePasses(PassRegistry &registry);
void registerTestTilingPasses(PassRegistry &registry);
void registerTestLoopPasses(PassRegistry &registry);
void registerTestFusionPasses(PassRegistry &registry);
void registerTestReshapePasses(PassRegistry &registry);
void registerTestUnitDimsPasses(PassRegistry &registry);
void registerTestDataLayoutPasses(PassRegistry &registry);
void registerTestVectorizationPasses(PassRegistry &registry);
void registerTestPackingPasses(PassRegistry &registry);
void registerTestSpecializationPasses(PassRegistry &registry);
void registerTestMorphingPasses(PassRegistry &registry);
void registerTestDecompositionPasses(PassRegistry &registry);
void registerTestElementwiseFoldingPasses(PassRegistry &registry);
void registerTestConvVectorizationPasses(PassRegistry &registry);
void registerTestCopyVectorizationPasses(PassRegistry &registry);
void registerTestPackFoldingPasses(PassRegistry &registry);
void registerTestPadDecompositionPasses(PassRegistry &registry);
void registerTestIm2colPasses(PassRegistry &registry);
void registerTestWinogradPasses(PassRegistry &registry);
void registerTestConvRewritesPasses(PassRegistry &registry);
void registerTestShardingPasses(PassRegistry &registry);
void registerTestHoistingFusionPasses(PassRegistry &registry);
void registerTestRuntimeVerificationPasses(PassRegistry &registry);
void registerTestDestinationStylePasses(PassRegistry &registry);
void registerTestBufferizeToAllocationPasses(PassRegistry &registry);
void registerTestBufferizationPasses(PassRegistry &registry);
void registerTestPaddingPromotionPasses(PassRegistry &registry);

/// Registers the test passes with `registry`.
void registerTestPasses(PassRegistry &registry);
/// Adds the dialects the test passes work on.
void registerTestDialects(DialectRegistry &registry);
} // namespace norv
