//===- LoopLikeInterface.h - Ops that repeat their regions ------*- C++ -*-===//
//
// `LoopLikeOpInterface` is implemented by loop ops (`scf.for`,
// `scf.parallel`, `scf.forall`, `affine.for`). It exposes the loop's body
// regions, its induction variables and bounds when it has them, its
// loop-carried values (inits, region iteration arguments, yielded values and
// results), and lets code hoist ops out of the loop or rebuild it with more
// loop-carried values. `moveLoopInvariantCode` hoists every side-effect free,
// speculatable op whose operands are all defined outside the loop.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Block.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <functional>
#include <optional>

namespace norv {

class LoopLikeOpInterface;

/// Builds the values that a loop rebuilt with more loop-carried values
/// yields for them: called with the builder placed before the loop's
/// terminator and the new region iteration arguments; returns one value per
/// new init.
using NewYieldValuesFn = std::function<SmallVector<Value>(
    OpBuilder &b, Location loc, ArrayRef<BlockArgument> newBbArgs)>;

namespace detail {
struct LoopLikeOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<LoopLikeOpInterface> {
  /// The regions that make up the loop body.
  virtual SmallVector<Region *> getLoopRegions(Operation *op) const = 0;
  /// True when `value` is defined outside every loop region (default: the
  /// value's region is not nested in the op).
  virtual bool isDefinedOutsideOfLoop(Operation *op, Value value) const;
  /// Moves `toMove` out of the loop (default: right before the loop).
  virtual void moveOutOfLoop(Operation *op, Operation *toMove) const;
  /// Induction variables, bounds and steps, outermost first; nullopt when
  /// the loop has none or cannot state them as values or attributes.
  virtual std::optional<SmallVector<Value>>
  getLoopInductionVars(Operation *op) const;
  virtual std::optional<SmallVector<OpFoldResult>>
  getLoopLowerBounds(Operation *op) const;
  virtual std::optional<SmallVector<OpFoldResult>>
  getLoopUpperBounds(Operation *op) const;
  virtual std::optional<SmallVector<OpFoldResult>>
  getLoopSteps(Operation *op) const;
  /// The loop-carried values: init operands, region iteration arguments (one
  /// per init), the operands yielded for them and the loop results (one per
  /// init). Empty / nullopt for loops without loop-carried values.
  virtual MutableArrayRef<OpOperand> getInitsMutable(Operation *op) const;
  virtual Block::BlockArgListType getRegionIterArgs(Operation *op) const;
  virtual std::optional<MutableArrayRef<OpOperand>>
  getYieldedValuesMutable(Operation *op) const;
  virtual std::optional<ResultRange> getLoopResults(Operation *op) const;
  /// See LoopLikeOpInterface::replaceWithAdditionalYields; fails by default.
  virtual FailureOr<Operation *>
  replaceWithAdditionalYields(Operation *op, RewriterBase &rewriter,
                              ValueRange newInitOperands,
                              bool replaceInitOperandUsesInLoop,
                              const NewYieldValuesFn &newYieldValuesFn) const;
};
} // namespace detail

class LoopLikeOpInterface
    : public OpInterface<LoopLikeOpInterface,
                         detail::LoopLikeOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  /// The native model: forwards to the op's methods of the same names; a
  /// method the op does not define falls back to the concept's default.
  template <typename ConcreteOp> struct Model : Concept {
    SmallVector<Region *> getLoopRegions(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getLoopRegions();
    }
    bool isDefinedOutsideOfLoop(Operation *op, Value value) const final {
      if constexpr (requires(ConcreteOp c) { c.isDefinedOutsideOfLoop(value); })
        return wexo::cast<ConcreteOp>(op).isDefinedOutsideOfLoop(value);
      else
        return Concept::isDefinedOutsideOfLoop(op, value);
    }
    void moveOutOfLoop(Operation *op, Operation *toMove) const final {
      if constexpr (requires(ConcreteOp c) { c.moveOutOfLoop(toMove); })
        wexo::cast<ConcreteOp>(op).moveOutOfLoop(toMove);
      else
        Concept::moveOutOfLoop(op, toMove);
    }
    std::optional<SmallVector<Value>>
    getLoopInductionVars(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getLoopInductionVars(); })
        return wexo::cast<ConcreteOp>(op).getLoopInductionVars();
      else
        return Concept::getLoopInductionVars(op);
    }
    std::optional<SmallVector<OpFoldResult>>
    getLoopLowerBounds(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getLoopLowerBounds(); })
        return wexo::cast<ConcreteOp>(op).getLoopLowerBounds();
      else
        return Concept::getLoopLowerBounds(op);
    }
    std::optional<SmallVector<OpFoldResult>>
    getLoopUpperBounds(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getLoopUpperBounds(); })
        return wexo::cast<ConcreteOp>(op).getLoopUpperBounds();
      else
        return Concept::getLoopUpperBounds(op);
    }
    std::optional<SmallVector<OpFoldResult>>
    getLoopSteps(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getLoopSteps(); })
        return wexo::cast<ConcreteOp>(op).getLoopSteps();
      else
        return Concept::getLoopSteps(op);
    }
    MutableArrayRef<OpOperand> getInitsMutable(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getInitsMutable(); })
        return wexo::cast<ConcreteOp>(op).getInitsMutable();
      else
        return Concept::getInitsMutable(op);
    }
    Block::BlockArgListType getRegionIterArgs(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getRegionIterArgs(); })
        return wexo::cast<ConcreteOp>(op).getRegionIterArgs();
      else
        return Concept::getRegionIterArgs(op);
    }
    std::optional<MutableArrayRef<OpOperand>>
    getYieldedValuesMutable(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getYieldedValuesMutable(); })
        return wexo::cast<ConcreteOp>(op).getYieldedValuesMutable();
      else
        return Concept::getYieldedValuesMutable(op);
    }
    std::optional<ResultRange> getLoopResults(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getLoopResults(); })
        return wexo::cast<ConcreteOp>(op).getLoopResults();
      else
        return Concept::getLoopResults(op);
    }
    FailureOr<Operation *> replaceWithAdditionalYields(
        Operation *op, RewriterBase &rewriter, ValueRange newInitOperands,
        bool replaceInitOperandUsesInLoop,
        const NewYieldValuesFn &newYieldValuesFn) const final {
      if constexpr (requires(ConcreteOp c) {
                      c.replaceWithAdditionalYields(
                          rewriter, newInitOperands,
                          replaceInitOperandUsesInLoop, newYieldValuesFn);
                    }) {
        FailureOr<ConcreteOp> newLoop =
            wexo::cast<ConcreteOp>(op).replaceWithAdditionalYields(
                rewriter, newInitOperands, replaceInitOperandUsesInLoop,
                newYieldValuesFn);
        if (failed(newLoop))
          return failure();
        return newLoop->getOperation();
      } else {
        return Concept::replaceWithAdditionalYields(
            op, rewriter, newInitOperands, replaceInitOperandUsesInLoop,
            newYieldValuesFn);
      }
    }
  };

  /// The regions that make up the loop body.
  SmallVector<Region *> getLoopRegions() {
    return getImpl()->getLoopRegions(getOperation());
  }
  /// True when `value` is defined outside the loop (so it is invariant).
  bool isDefinedOutsideOfLoop(Value value) {
    return getImpl()->isDefinedOutsideOfLoop(getOperation(), value);
  }
  /// Moves `op`, which is directly in a loop region, out of the loop (before
  /// it).
  void moveOutOfLoop(Operation *op) {
    getImpl()->moveOutOfLoop(getOperation(), op);
  }

  /// Induction variables, lower/upper bounds and steps, outermost first;
  /// nullopt when not available.
  std::optional<SmallVector<Value>> getLoopInductionVars() {
    return getImpl()->getLoopInductionVars(getOperation());
  }
  std::optional<SmallVector<OpFoldResult>> getLoopLowerBounds() {
    return getImpl()->getLoopLowerBounds(getOperation());
  }
  std::optional<SmallVector<OpFoldResult>> getLoopUpperBounds() {
    return getImpl()->getLoopUpperBounds(getOperation());
  }
  std::optional<SmallVector<OpFoldResult>> getLoopSteps() {
    return getImpl()->getLoopSteps(getOperation());
  }
  /// The single induction variable / bound / step of a one-dimensional loop;
  /// nullopt for other loops or when not available.
  std::optional<Value> getSingleInductionVar();
  std::optional<OpFoldResult> getSingleLowerBound();
  std::optional<OpFoldResult> getSingleUpperBound();
  std::optional<OpFoldResult> getSingleStep();

  /// Loop-carried values (see the concept).
  MutableArrayRef<OpOperand> getInitsMutable() {
    return getImpl()->getInitsMutable(getOperation());
  }
  SmallVector<Value> getInits();
  Block::BlockArgListType getRegionIterArgs() {
    return getImpl()->getRegionIterArgs(getOperation());
  }
  std::optional<MutableArrayRef<OpOperand>> getYieldedValuesMutable() {
    return getImpl()->getYieldedValuesMutable(getOperation());
  }
  /// The yielded values (empty when the loop yields none).
  SmallVector<Value> getYieldedValues();
  std::optional<ResultRange> getLoopResults() {
    return getImpl()->getLoopResults(getOperation());
  }
  /// The init operand, yielded operand and result tied to region iteration
  /// argument `bbArg`; null when `bbArg` is not one.
  OpOperand *getTiedLoopInit(BlockArgument bbArg);
  OpOperand *getTiedLoopYieldedValue(BlockArgument bbArg);
  OpResult getTiedLoopResult(BlockArgument bbArg);
  /// The result / region iteration argument tied to init operand `opOperand`.
  OpResult getTiedLoopResult(OpOperand *opOperand);
  BlockArgument getTiedLoopRegionIterArg(OpOperand *opOperand);

  /// Builds a new loop like this one with `newInitOperands` appended to its
  /// inits (and matching region iteration arguments and results), yielding
  /// `newYieldValuesFn(newBbArgs)` for them. With
  /// `replaceInitOperandUsesInLoop`, uses of the new inits inside the loop
  /// read the new iteration arguments instead. The old loop's results are
  /// replaced by the new loop's leading results and the OLD LOOP IS ERASED
  /// through `rewriter`; the new loop is returned. Fails, changing nothing,
  /// for loops that cannot carry more values.
  FailureOr<LoopLikeOpInterface>
  replaceWithAdditionalYields(RewriterBase &rewriter,
                              ValueRange newInitOperands,
                              bool replaceInitOperandUsesInLoop,
                              const NewYieldValuesFn &newYieldValuesFn);
};

/// Finishes `replaceWithAdditionalYields` of a single-block loop whose block
/// arguments are the induction variable and then the iteration arguments,
/// once `newLoop` exists with the old inits followed by `newInitOperands`
/// and an empty (or only terminated) body: keeps the discardable attributes
/// of `oldLoop`, moves its body (terminator included) into `newLoop`,
/// appends `newYieldValuesFn(newBbArgs)` to the terminator and replaces
/// `oldLoop`, erasing it, by the leading results of `newLoop`.
void moveBodyForAdditionalYields(RewriterBase &rewriter, Operation *oldLoop,
                                 Operation *newLoop, unsigned numOldIterArgs,
                                 ValueRange newInitOperands,
                                 bool replaceInitOperandUsesInLoop,
                                 const NewYieldValuesFn &newYieldValuesFn);

/// Hoists out of `regions` every op, directly in one of their blocks, whose
/// used values (its operands and the values its nested ops use from above
/// it) are all defined outside (`isDefinedOutsideRegion`) and that
/// `shouldMoveOutOfRegion` accepts; `moveOutOfRegion` moves it. Ops are
/// visited in block order, so a chain of invariant ops is hoisted at once.
/// Returns the number of ops moved.
size_t moveLoopInvariantCode(
    ArrayRef<Region *> regions,
    function_ref<bool(Value, Region *)> isDefinedOutsideRegion,
    function_ref<bool(Operation *, Region *)> shouldMoveOutOfRegion,
    function_ref<void(Operation *, Region *)> moveOutOfRegion);

/// Loop-invariant code motion of one loop: hoists the ops that are memory
/// effect free and speculatable and whose used values are defined outside
/// the loop, in block order, right before the loop. Returns the number of
/// ops moved.
size_t moveLoopInvariantCode(LoopLikeOpInterface loopLike);

} // namespace norv
