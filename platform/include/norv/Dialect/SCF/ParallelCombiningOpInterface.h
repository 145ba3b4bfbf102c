//===- ParallelCombiningOpInterface.h - Parallel result updates -*- C++ -*-===//
//
// A parallel loop (`scf.forall`) returns its shared outputs through a
// terminator whose body holds one update op per contribution of a thread
// (for example `tensor.parallel_insert_slice`). Two interfaces tie them:
//  - `ParallelCombiningOpInterface` is implemented by the terminator
//    (`scf.forall.in_parallel`): it lists the update ops and maps a shared
//    output to the loop result it becomes;
//  - `ParallelCombiningMemberOpInterface` is implemented by an update op:
//    it names the operand holding the shared output it updates. Update ops
//    of other dialects implement it by listing
//    `ParallelCombiningMemberOpInterface::Trait` and defining
//    `OpOperand &getUpdatedDestination()`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Operation.h>
#include <norv/Support/Wexo.h>

namespace norv {

class ParallelCombiningOpInterface;
class ParallelCombiningMemberOpInterface;

namespace detail {
struct ParallelCombiningOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ParallelCombiningOpInterface> {
  /// The update ops, in order.
  virtual SmallVector<Operation *> getYieldingOps(Operation *op) const = 0;
  /// The result of the parent loop that shared output `bbArg` becomes; null
  /// when `bbArg` is not a shared output of the parent.
  virtual OpResult getParentResult(Operation *op,
                                   BlockArgument bbArg) const = 0;
};
struct ParallelCombiningMemberOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ParallelCombiningMemberOpInterface> {
  /// The operand holding the shared output the op updates.
  virtual OpOperand &getUpdatedDestination(Operation *op) const = 0;
};
} // namespace detail

/// Implemented by terminators of parallel loops whose body holds updates.
class ParallelCombiningOpInterface
    : public OpInterface<ParallelCombiningOpInterface,
                         detail::ParallelCombiningOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  template <typename ConcreteOp> struct Model : Concept {
    SmallVector<Operation *> getYieldingOps(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getYieldingOps();
    }
    OpResult getParentResult(Operation *op, BlockArgument bbArg) const final {
      return wexo::cast<ConcreteOp>(op).getParentResult(bbArg);
    }
  };

  SmallVector<Operation *> getYieldingOps() {
    return getImpl()->getYieldingOps(getOperation());
  }
  OpResult getParentResult(BlockArgument bbArg) {
    return getImpl()->getParentResult(getOperation(), bbArg);
  }
};

/// Implemented by the update ops that may stand in a parallel-combining
/// terminator.
class ParallelCombiningMemberOpInterface
    : public OpInterface<ParallelCombiningMemberOpInterface,
                         detail::ParallelCombiningMemberOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  template <typename ConcreteOp> struct Model : Concept {
    OpOperand &getUpdatedDestination(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getUpdatedDestination();
    }
  };

  OpOperand &getUpdatedDestination() {
    return getImpl()->getUpdatedDestination(getOperation());
  }
  /// The parallel-combining terminator the op stands in, or null.
  ParallelCombiningOpInterface getParallelCombiningParent() {
    Operation *parent = getOperation()->getParentOp();
    if (parent && wexo::isa<ParallelCombiningOpInterface>(parent))
      return wexo::cast<ParallelCombiningOpInterface>(parent);
    return ParallelCombiningOpInterface();
  }
};

} // namespace norv
