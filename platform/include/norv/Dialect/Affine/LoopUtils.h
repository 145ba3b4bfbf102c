//===- LoopUtils.h - Affine rewrites of scf loops ---------------*- C++ -*-===//
//
// Loop rewrites in the affine namespace that act on `scf.for` loops. They
// are compiled into the scf dialect library (NorvSCFDialect), which depends
// on the affine one; include this header only from code linking it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Support/Wexo.h>

namespace norv::affine {

/// Distributes the iterations of `forOp` cyclically over a processor grid:
/// with the linear processor id p (row major over `processorId` with extents
/// `numProcessors`) and the processor count P, the loop's lower bound
/// becomes `lb + p * step` and its step `step * P`; the upper bound stays.
/// The new bound values are created (and folded) right before the loop.
/// `processorId` and `numProcessors` have the same, non-zero length.
void mapLoopToProcessorIds(scf::ForOp forOp, ArrayRef<Value> processorId,
                           ArrayRef<Value> numProcessors);

} // namespace norv::affine
