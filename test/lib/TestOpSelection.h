//===- TestOpSelection.h - The ops and values test passes act on -*- C++
//-*-===//
//
// Test passes act on the structured ops under the op they run on, or only
// on those an "anchor-op" option names, and take run-time sizes from the
// index arguments of the enclosing function.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>

namespace norv {

/// The structured ops under `root` (pre-order), restricted to ops named
/// `anchor` when it is not empty.
inline SmallVector<linalg::LinalgOp> collectStructuredOps(Operation *root,
                                                          StringRef anchor) {
  SmallVector<linalg::LinalgOp> ops;
  root->walk([&](Operation *op) {
    auto linalgOp = dyn_cast<linalg::LinalgOp>(op);
    if (linalgOp && (anchor.empty() || op->getName().getStringRef() == anchor))
      ops.push_back(linalgOp);
  });
  return ops;
}

/// The first index argument of the function enclosing `op`, or null.
inline Value getIndexArgument(Operation *op) {
  auto func = op->getParentOfType<func::FuncOp>();
  if (!func)
    return Value();
  for (BlockArgument arg : func.getBody().front().getArguments())
    if (isa<IndexType>(arg.getType()))
      return arg;
  return Value();
}

} // namespace norv
