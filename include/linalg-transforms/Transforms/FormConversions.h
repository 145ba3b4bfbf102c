//===- FormConversions.h - Conversions between op forms ---------*- C++ -*-===//
//
// Functions that move a structured op between its named, category and
// generic forms without changing what it computes. Generalization turns a
// named or category op into the `linalg.generic` with the same operands,
// maps, iterator types and payload.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Support/Wexo.h>

namespace norv {
class RewriterBase;

namespace linalg {

//===----------------------------------------------------------------------===//
// Generalization
//===----------------------------------------------------------------------===//

/// Replaces `op` (any structured op but `linalg.generic`) by a
/// `linalg.generic` with its inputs, inits, maps, iterator types, payload
/// region and discardable attributes, created at the rewriter's insertion
/// point. Fails with "preconditions not met" and no change otherwise, and
/// also for an op that mixes tensor results with memref operands.
FailureOr<GenericOp> generalizeNamedOp(RewriterBase &rewriter, LinalgOp op);

} // namespace linalg
} // namespace norv
