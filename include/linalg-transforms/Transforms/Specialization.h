//===- Specialization.h - Generic ops back to named forms -------*- C++ -*-===//
//
// Specialization recognizes what a `linalg.generic` computes and replaces it
// by the equivalent named op (`linalg.matmul`, `linalg.copy`, `linalg.exp`,
// a convolution or pooling, ...) or, on request, by a category op
// (`linalg.elementwise`, `linalg.contract`). It is the inverse of
// generalization: the new op computes exactly what the generic did.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Support/Wexo.h>

namespace norv {
class RewriterBase;

namespace linalg {

/// What `specializeGenericOp` may produce.
struct GenericOpSpecializationOptions {
  /// False: named ops. True: only category ops (`linalg.elementwise` for
  /// elementwise bodies, `linalg.contract` for contractions); copies,
  /// fills, broadcasts, transposes and convolutions are then never made.
  bool produceCategoryOps = false;
};

/// Replaces `genericOp` by the named (or, with `produceCategoryOps`,
/// category) op that computes the same thing, created at the rewriter's
/// insertion point with the generic's location, and returns it. Tries, in
/// order: elementwise, contraction, copy, fill, broadcast, transpose,
/// convolution; the first recognizer that accepts decides. Failure leaves
/// the IR unchanged, with a match-failure note where one applies.
FailureOr<LinalgOp>
specializeGenericOp(RewriterBase &rewriter, GenericOp genericOp,
                    const GenericOpSpecializationOptions &options);

} // namespace linalg
} // namespace norv
