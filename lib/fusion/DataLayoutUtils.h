//===- DataLayoutUtils.h - Shared checks of layout propagation -*- C++ -*-===//
//
// Checks and the control-holding pattern base shared by the pack, unpack
// and slice propagation patterns, and the padding-value helpers of the
// rewrites that re-create a tensor.pad.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <utility>

namespace norv::linalg {

/// True when the body never reads an init (no init block argument is
/// used), so the inits' contents do not matter.
inline bool isGenericOutsNotUsed(GenericOp generic) {
  LinalgOp linalgOp(generic.getOperation());
  Block *body = linalgOp.getBlock();
  for (OpOperand &init : linalgOp.getDpsInitsMutable())
    if (!body->getArgument(init.getOperandNumber()).use_empty())
      return false;
  return true;
}

/// True when the body reads elements by computed position (tensor.extract)
/// or uses its iteration indices (linalg.index), also inside regions of body
/// ops: relayouts of the operands would change what those read.
inline bool hasGatherSemantics(GenericOp generic) {
  bool gathers = false;
  for (Operation &op : *LinalgOp(generic.getOperation()).getBlock())
    op.walk([&](Operation *nested) {
      if (isa<tensor::ExtractOp, IndexOp>(nested))
        gathers = true;
    });
  return gathers;
}

/// Whether ops outside `pad` may use its constant padding value `value`:
/// it is defined outside the pad's body, or by a constant op of the body
/// (which `materializePadValue` clones). A value computed in the body is
/// not usable.
inline bool isPadValueUsableOutside(tensor::PadOp pad, Value value) {
  Operation *def = value.getDefiningOp();
  if (!def || !pad->isProperAncestor(def))
    return true;
  return def->hasTrait<OpTrait::ConstantLike>();
}

/// `value` (usable outside `pad`) at the rewriter's insertion point: a
/// constant op of the pad's body is cloned there, anything else is `value`.
inline Value materializePadValue(RewriterBase &rewriter, tensor::PadOp pad,
                                 Value value) {
  Operation *def = value.getDefiningOp();
  if (!def || !pad->isProperAncestor(def))
    return value;
  return rewriter.clone(*def)->getResult(0);
}

/// An op-rooted pattern that holds its own copy of the caller's control
/// function, asked with the operand through which it would propagate.
template <typename OpTy>
struct ControlledOpRewritePattern : OpRewritePattern<OpTy> {
  ControlledOpRewritePattern(NorvContext *context, OperandControlFn controlFn)
      : OpRewritePattern<OpTy>(context), controlFn(std::move(controlFn)) {}

protected:
  OperandControlFn controlFn;
};

} // namespace norv::linalg
