//===- PadFusion.h - Fusion of tensor.pad with its producer -----*- C++ -*-===//
//
// A tensor.pad with a constant padding value of the result of an
// all-parallel linalg.generic becomes a fill of the padded shape whose
// interior the generic writes directly.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Rewrite/RewritePattern.h>

namespace norv::linalg {

/// Adds `FusePadOp`.
void populateFuseTensorPadWithProducerLinalgOpPatterns(
    RewritePatternSet &patterns);

} // namespace norv::linalg
