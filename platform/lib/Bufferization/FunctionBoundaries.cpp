//===- FunctionBoundaries.cpp - Buffers across function signatures --------===//
//
// With `bufferizeFunctionBoundaries`, after the ops of the bodies are on
// buffers, tensor arguments become identity-layout memref arguments (the
// caller's buffers, writable), tensor results become identity-layout memref
// results (a returned buffer of another layout is copied), and calls pass
// and receive buffers. Remaining tensor uses read to_tensor ops.
//
//===----------------------------------------------------------------------===//
#include "ModelUtils.h"

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/Builders.h>

using namespace norv;
using namespace norv::bufferization;
using namespace norv::bufferization::model_utils;

namespace {
// Moves tensors at function boundaries to buffers in two passes over an op tree: calls first, then
// function bodies and signatures. Caller and callee are not matched up; both derive their types
// through getBoundaryType from the tensor types, so they agree only while the same options are
// used. getBoundaryBuffers fetches the buffers for call and return operands and copies those whose
// type differs from the boundary type. New allocations are recorded in the shared
// BufferizationState. An error stops the work at once and leaves earlier rewrites in place.
Type getBoundaryType(Type type, const BufferizationOptions &options) {
  if (auto tensorType = dyn_cast<TensorType>(type))
    return getAllocationType(tensorType, options);
  return type;
}

/// Serves the to_buffer users of `arg` (now a buffer) with `arg` itself.
void replaceBufferUses(RewriterBase &rewriter, BlockArgument arg) {
  // The users are gathered first because replaceOp erases the to_buffer and so edits the use list
  // the loop would be walking.
  SmallVector<Operation *> users;
  for (OpOperand &use : arg.getUses())
    users.push_back(use.getOwner());
  for (Operation *user : users) {
    auto toBuffer = dyn_cast<ToBufferOp>(user);
    if (!toBuffer)
      continue;
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(toBuffer);
    Value replacement = arg;
    // Existing users of the to_buffer expect its result type, so a differing argument type is
    // bridged by a memref.cast instead of being passed on directly.
    if (toBuffer.getType() != arg.getType())
      replacement = rewriter
                        .create<memref::CastOp>(toBuffer->getLoc(),
                                                toBuffer.getType(), arg)
                        .getResult();
    rewriter.replaceOp(toBuffer, replacement);
  }
}

/// Buffer operands for `values` at the rewriter's insertion point, in the
/// identity layout of `types`.
FailureOr<SmallVector<Value>>
getBoundaryBuffers(RewriterBase &rewriter, Location loc, ValueRange values,
                   ArrayRef<Type> types, const BufferizationOptions &options,
                   BufferizationState &state) {
  FailureOr<SmallVector<Value>> buffers =
      getBuffers(rewriter, values, options, state);
  if (failed(buffers))
    return failure();
  for (auto [buffer, type] : wexo::zip_equal(*buffers, types)) {
    if (buffer.getType() == type)
      continue;
    // The copy drops the layout but keeps shape, element type and memory space. It therefore
    // settles a strided buffer against an identity type, while a mismatch in memory space still
    // fails the check below. `buffer` refers to the entry in `*buffers`, so the assignment changes
    // what is returned.
    if (isa<MemRefType>(buffer.getType()))
      buffer = copyIntoNewBuffer(rewriter, loc, buffer, state);
    if (buffer.getType() != type)
      return failure();
  }
  return buffers;
}
} // namespace

LogicalResult bufferization::bufferizeFunctionBoundaries(
    RewriterBase &rewriter, Operation *root,
    const BufferizationOptions &options, BufferizationState &state) {
  SmallVector<func::FuncOp> functions;
  root->walk([&](func::FuncOp fn) { functions.push_back(fn); });
  SmallVector<func::CallOp> calls;
  root->walk([&](func::CallOp call) { calls.push_back(call); });

  for (func::CallOp call : calls) {
    SmallVector<Type> operandTypes;
    for (Value v : call->getOperands())
      operandTypes.push_back(getBoundaryType(v.getType(), options));
    rewriter.setInsertionPoint(call);
    FailureOr<SmallVector<Value>> operands =
        getBoundaryBuffers(rewriter, call->getLoc(), call->getOperands(),
                           operandTypes, options, state);
    if (failed(operands))
      return call->emitError("cannot pass the buffers of the operands");
    rewriter.modifyOpInPlace(call, [&]() { call->setOperands(*operands); });
    SmallVector<Type> resultTypes;
    // convertResults takes one type per tensor result, so other results add no entry: results
    // (index, tensor) give a list of one.
    for (Type t : call->getResultTypes())
      if (isa<TensorType>(t))
        resultTypes.push_back(getBoundaryType(t, options));
    convertResults(rewriter, call, resultTypes);
  }

  for (func::FuncOp fn : functions) {
    // Both lists come from the old signature, which stays in place until the end of this
    // iteration; `results` also sets the types the returns must deliver.
    SmallVector<Type> inputs, results;
    for (Type t : fn.getArgumentTypes())
      inputs.push_back(getBoundaryType(t, options));
    for (Type t : fn.getResultTypes())
      results.push_back(getBoundaryType(t, options));
    // A declaration has no entry block, so only its signature changes.
    if (!fn.isDeclaration()) {
      Block &entry = fn.front();
      SmallVector<Type> argBufferTypes;
      SmallVector<BlockArgument> tensorArgs;
      // Gathered before the conversion, because convertBlockArguments turns these types into
      // memrefs and the isa<TensorType> test would then find none.
      for (BlockArgument arg : entry.getArguments())
        if (isa<TensorType>(arg.getType())) {
          argBufferTypes.push_back(getBoundaryType(arg.getType(), options));
          tensorArgs.push_back(arg);
        }
      convertBlockArguments(rewriter, entry, argBufferTypes);
      for (BlockArgument arg : tensorArgs)
        replaceBufferUses(rewriter, arg);
      SmallVector<func::ReturnOp> returns;
      fn.walk([&](func::ReturnOp ret) { returns.push_back(ret); });
      for (func::ReturnOp ret : returns) {
        rewriter.setInsertionPoint(ret);
        FailureOr<SmallVector<Value>> operands =
            getBoundaryBuffers(rewriter, ret->getLoc(), ret->getOperands(),
                               results, options, state);
        if (failed(operands))
          return ret->emitError("cannot return the buffers of the operands");
        rewriter.modifyOpInPlace(ret, [&]() { ret->setOperands(*operands); });
      }
    }
    rewriter.modifyOpInPlace(fn, [&]() {
      fn.setFunctionType(FunctionType::get(fn->getContext(), inputs, results));
    });
  }
  return success();
}
