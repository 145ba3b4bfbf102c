//===- DataLayout.h - Moving slices through generic ops --------*- C++ -*-===//
//
// Rewrites that move layout-changing ops through generic ops: a partial
// tensor.extract_slice feeding a generic is sunk below it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <utility>

namespace norv {
class RewriterBase;

namespace linalg {
class GenericOp;

/// generic(slice(x), y) -> slice(generic(x, pad(y))): re-creates `op` on the
/// full source of its first partial-slice input that `controlFn` accepts,
/// pads the other operands with poison around the window, and returns the
/// new generic with the slice of its result that replaces `op`'s result.
/// Fails before creating anything.
FailureOr<std::pair<GenericOp, Value>>
pushDownExtractSliceOpThroughGenericOp(RewriterBase &rewriter, GenericOp op,
                                       OperandControlFn controlFn);
} // namespace linalg
} // namespace norv
