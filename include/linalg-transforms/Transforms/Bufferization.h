//===- Bufferization.h - Bufferization steps on linalg ops ------*- C++ -*-===//
//
// Steps that prepare structured ops for bufferization.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

namespace norv {
class Operation;
class RewriterBase;
namespace bufferization {
class OneShotAnalysisState;
} // namespace bufferization

namespace linalg {
/// Empty-tensor elimination anchored on all-parallel structured ops: an
/// input whose contents come, through equivalent buffers, from
/// tensor.empty results of the input's type trades places with an init of
/// the same type and indexing map that the body does not read, so that the
/// producers of the input write into the init's value directly. Changes
/// the IR under `op` in place, resets the state's caches after each swap,
/// and always succeeds.
LogicalResult linalgOpAnchoredEmptyTensorEliminationStep(
    RewriterBase &rewriter, Operation *op,
    bufferization::OneShotAnalysisState &state);
} // namespace linalg
} // namespace norv
