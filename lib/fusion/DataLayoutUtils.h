//===- DataLayoutUtils.h - Checks shared by the layout propagations -*- C++
//-*-===//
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
/// or uses its iteration indices (linalg.index): relayouts of the operands
/// would change what those read.
inline bool hasGatherSemantics(GenericOp generic) {
  for (Operation &op : *LinalgOp(generic.getOperation()).getBlock())
    if (isa<tensor::ExtractOp, IndexOp>(&op))
      return true;
  return false;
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
