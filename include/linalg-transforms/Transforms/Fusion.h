//===- Fusion.h - Elementwise fusion and operand cleanup --------*- C++ -*-===//
//
// Producer-consumer fusion of elementwise `linalg.generic` ops on tensors,
// and the removal of duplicated operands and dead results of a generic op.
// The fusion builds the fused op at the rewriter's insertion point and
// leaves replacing and erasing the old ops to the caller.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>
#include <wexo/DenseSet.h>

namespace norv::linalg {

//===----------------------------------------------------------------------===//
// Elementwise producer-consumer fusion
//===----------------------------------------------------------------------===//

/// What `fuseElementwiseOps` built: the fused generic and, for every
/// preserved producer result and every consumer result, the fused op's
/// result that replaces it.
struct ElementwiseFusionResult {
  Operation *fusedOp = nullptr;
  DenseMap<Value, Value> replacements;
};

/// True when the producer generic of `fusedOperand`'s value can be fused into
/// the consumer generic owning it: an all-parallel producer on tensors, a
/// ranked-tensor input operand, a permutation result map and, for a reducing
/// consumer, every consumer loop still bounded. Null is not fusable.
bool areElementwiseOpsFusable(OpOperand *fusedOperand);

/// The result numbers of `producer` that the fused op must keep producing:
/// results used elsewhere, results whose init the body reads, and results
/// whose init is needed to bound the loops. Changes nothing.
SmallDenseSet<int> getPreservedProducerResults(GenericOp producer,
                                               GenericOp consumer,
                                               OpOperand *fusedOperand);

/// Builds one generic that computes the consumer of `fusedOperand` with its
/// producer's body inlined. Requires `areElementwiseOpsFusable`. Fails, with
/// the IR unchanged, when the fused maps cannot give the loop bounds.
FailureOr<ElementwiseFusionResult> fuseElementwiseOps(RewriterBase &rewriter,
                                                      OpOperand *fusedOperand);

//===----------------------------------------------------------------------===//
// Operand deduplication and dead-result removal
//===----------------------------------------------------------------------===//

/// Rebuilds `genericOp` without unread inputs, with repeated (value, map)
/// inputs merged, and (when `dropDeadResults` and on tensors) without unused
/// results and with equal inits merged. Returns the new op, or `genericOp`
/// itself with the IR untouched when nothing can be removed.
FailureOr<GenericOp> deduplicateOperandsAndRemoveDeadResults(
    RewriterBase &rewriter, GenericOp genericOp, bool dropDeadResults);

} // namespace norv::linalg
