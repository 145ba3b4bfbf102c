//===- CastInterfaces.cpp - Ops that convert a value's type --------------===//
//
// Verification and the identity fold shared by cast ops.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Diagnostics.h>
#include <norv/Interfaces/CastInterfaces.h>

using namespace norv;

// Checks that a cast op's operand and result types can be converted, and folds casts that change
// nothing. The verifier leaves the decision to the op's areCastCompatible and names a type in the
// error only when there is exactly one on that side.
LogicalResult CastOpInterface::verifyInterface(Operation *op) {
  auto cast = wexo::cast<CastOpInterface>(op);
  if (!cast.areCastCompatible(op->getOperandTypes(), op->getResultTypes())) {
    InFlightDiagnostic diag = op->emitOpError("operand type");
    if (op->getNumOperands() == 1)
      diag << " " << op->getOperand(0).getType();
    diag << " and result type";
    if (op->getNumResults() == 1)
      diag << " " << op->getResult(0).getType();
    diag << " are cast incompatible";
    return diag;
  }
  return success();
}

// Returns the operand itself when a one-to-one cast keeps the type; otherwise the empty result
// means no fold.
OpFoldResult norv::foldIdentityCast(Operation *op) {
  if (op->getNumOperands() == 1 && op->getNumResults() == 1 &&
      op->getOperand(0).getType() == op->getResult(0).getType())
    return op->getOperand(0);
  return {};
}
