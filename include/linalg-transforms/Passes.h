//===- Passes.h - Pass constructors of the library -------------*- C++ -*-===//
//
// The passes of the linalg transformation library. Each constructor returns
// a new, owning pass; the driver finds them by their arguments.
//
//===----------------------------------------------------------------------===//
#pragma once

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
} // namespace norv
