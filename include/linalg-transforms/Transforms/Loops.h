//===- Loops.h - Loop interchange and lowering to loops ---------*- C++ -*-===//
//
// Functions that work on the loops of a structured op: permuting the loops
// of a `linalg.generic` in place, and lowering a structured op on buffers
// into an explicit loop nest (affine.for, scf.for or scf.parallel) whose
// innermost body loads one element of every operand, runs a copy of the
// payload and stores the yielded values into the inits.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Support/Wexo.h>

namespace norv {
class Operation;
class RewriterBase;

namespace linalg {

//===----------------------------------------------------------------------===//
// Interchange
//===----------------------------------------------------------------------===//

/// Permutes the loops of `op` in place: entry j of `interchangeVector` names
/// the old loop that becomes loop j. Maps, iterator types and the body's
/// `linalg.index` ops are rewritten so that the op computes the same values.
/// Fails with "preconditions not met" and no change unless the vector is a
/// permutation of all loops.
FailureOr<GenericOp> interchangeGenericOp(RewriterBase &rewriter, GenericOp op,
                                          ArrayRef<unsigned> interchangeVector);

//===----------------------------------------------------------------------===//
// Lowering to loops
//===----------------------------------------------------------------------===//

/// Lowers `op`, which must have pure buffer semantics (a failure otherwise,
/// with nothing created), into a nest of `affine.for` loops with
/// `affine.load`/`affine.store` at the rewriter's insertion point. Returns
/// the loop ops, outermost first; the op itself is left in place.
FailureOr<SmallVector<Operation *, 4>>
linalgOpToAffineLoops(RewriterBase &rewriter, LinalgOp op);

/// Same as `linalgOpToAffineLoops` with `scf.for` loops and
/// `memref.load`/`memref.store`.
FailureOr<SmallVector<Operation *, 4>> linalgOpToLoops(RewriterBase &rewriter,
                                                       LinalgOp op);

/// Same as `linalgOpToLoops`, with the parallel loops built as
/// `scf.parallel` (one op for each run of parallel loops) and the reduction
/// loops as `scf.for`.
FailureOr<SmallVector<Operation *, 4>>
linalgOpToParallelLoops(RewriterBase &rewriter, LinalgOp op);

} // namespace linalg
} // namespace norv
