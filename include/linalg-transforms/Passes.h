//===- Passes.h - Pass constructors of the library -------------*- C++ -*-===//
//
// The passes of the linalg transformation library. Each constructor returns
// a new, owning pass; the driver finds them by their arguments.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/SmallVector.h>

#include <cstdint>
#include <memory>

namespace norv {
class Pass;

/// "convert-linalg-to-affine-loops": structured ops on buffers become
/// affine.for nests.
std::unique_ptr<Pass> createConvertLinalgToAffineLoopsPass();
/// "convert-linalg-to-loops": structured ops on buffers become scf.for nests.
std::unique_ptr<Pass> createConvertLinalgToLoopsPass();
/// "convert-linalg-to-parallel-loops": structured ops on buffers become
/// scf.parallel loops over their parallel dimensions.
std::unique_ptr<Pass> createConvertLinalgToParallelLoopsPass();

/// "linalg-fuse-elementwise-ops": fuses elementwise operations on tensors.
std::unique_ptr<Pass> createLinalgElementwiseOpFusionPass();

/// Options of "linalg-fold-unit-extent-dims".
struct LinalgFoldUnitExtentDimsPassOptions {
  /// Drop unit dims with rank-reducing slices instead of reshapes.
  bool useRankReducingSlices = false;
};
/// "linalg-fold-unit-extent-dims": removes unit-extent dimensions of linalg
/// ops on tensors.
std::unique_ptr<Pass> createLinalgFoldUnitExtentDimsPass();
std::unique_ptr<Pass>
createLinalgFoldUnitExtentDimsPass(LinalgFoldUnitExtentDimsPassOptions options);

/// "linalg-generalize-named-ops": converts named and category structured ops
/// into `linalg.generic`.
std::unique_ptr<Pass> createLinalgGeneralizeNamedOpsPass();
/// "linalg-specialize-generic-ops": converts `linalg.generic` ops back into
/// the named ops that compute the same thing.
std::unique_ptr<Pass> createLinalgSpecializeGenericOpsPass();

/// Options of "linalg-morph-ops": the directions in which structured ops
/// change form; all off by default.
struct LinalgMorphOpsPassOptions {
  bool namedToCategory = false;
  bool categoryToGeneric = false;
  bool namedToGeneric = false;
  bool genericToNamed = false;
  bool genericToCategory = false;
};
/// "linalg-morph-ops": converts structured ops between their named,
/// category and generic forms in the directions its options switch on.
std::unique_ptr<Pass> createLinalgMorphOpsPass();
std::unique_ptr<Pass>
createLinalgMorphOpsPass(LinalgMorphOpsPassOptions options);

/// "linalg-fold-into-elementwise": folds transposes and broadcasts that feed
/// `linalg.elementwise` into its indexing maps.
std::unique_ptr<Pass> createLinalgFoldIntoElementwisePass();
/// "linalg-inline-scalar-operands": moves constant-indexed inputs of
/// `linalg.generic` into its body.
std::unique_ptr<Pass> createLinalgInlineScalarOperandsPass();
/// "simplify-depthwise-conv": rewrites depthwise convolutions with a unit
/// channel multiplier into the plain depthwise form.
std::unique_ptr<Pass> createSimplifyDepthwiseConvPass();
/// "convert-elementwise-to-linalg": converts elementwise-mappable ops on
/// ranked tensors into all-parallel `linalg.generic` ops.
std::unique_ptr<Pass> createConvertElementwiseToLinalgPass();
/// Options of "linalg-block-pack-matmul"; see `BlockPackMatmulOptions`.
struct LinalgBlockPackMatmulOptions {
  wexo::SmallVector<int64_t, 6> blockFactors;
  bool allowPadding = true;
  wexo::SmallVector<int64_t, 6> mnkPaddedMultiples;
  /// Empty: m, n, k in that order.
  wexo::SmallVector<int64_t, 6> mnkOrder;
  bool lhsTransposeOuterBlocks = false;
  bool lhsTransposeInnerBlocks = false;
  bool rhsTransposeOuterBlocks = true;
  bool rhsTransposeInnerBlocks = true;
};
/// "linalg-block-pack-matmul": packs matmuls on tensors into block layouts
/// and unpacks their results.
std::unique_ptr<Pass> createLinalgBlockPackMatmul();
std::unique_ptr<Pass>
createLinalgBlockPackMatmul(LinalgBlockPackMatmulOptions options);
} // namespace norv
