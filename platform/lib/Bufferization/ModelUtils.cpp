//===- ModelUtils.cpp - Helpers shared by the platform's op models --------===//
#include "ModelUtils.h"

#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/Builders.h>

using namespace norv;
using namespace norv::bufferization;

// Supplies the buffer steps that op models and the function boundary conversion share: making
// identity-layout allocations and copies, fetching the buffers of operands, and switching block
// arguments and op results from tensor to memref. Allocations made here go through
// createAllocation, which records them in the BufferizationState so that insertDeallocations can
// be given them later. The two conversions change types in place and leave a to_tensor behind for
// uses that still expect a tensor.
MemRefType model_utils::getIdentityType(MemRefType type) {
  return MemRefType::get(type.getShape(), type.getElementType(), Attribute(),
                         type.getMemorySpace());
}

bool model_utils::hasIdentityLayout(Type type) {
  auto memref = dyn_cast<MemRefType>(type);
  return memref && memref == getIdentityType(memref);
}

Value model_utils::createAllocation(OpBuilder &b, Location loc, MemRefType type,
                                    Value shapeSource,
                                    BufferizationState &state) {
  // memref.alloc takes one size per dynamic dimension, in order: memref<?x4x?xf32> reads
  // dimensions 0 and 2 of `shapeSource` and passes two sizes.
  SmallVector<Value> dynamicSizes;
  for (int64_t d = 0; d < type.getRank(); ++d)
    if (type.isDynamicDim(d))
      dynamicSizes.push_back(
          b.create<memref::DimOp>(loc, shapeSource, d).getResult());
  Value alloc = b.create<memref::AllocOp>(loc, type, dynamicSizes).getResult();
  state.recordAllocation(alloc);
  return alloc;
}

Value model_utils::copyIntoNewBuffer(OpBuilder &b, Location loc, Value buffer,
                                     BufferizationState &state) {
  auto type = cast<MemRefType>(buffer.getType());
  Value alloc = createAllocation(b, loc, getIdentityType(type), buffer, state);
  b.create<memref::CopyOp>(loc, buffer, alloc);
  return alloc;
}

FailureOr<SmallVector<Value>>
model_utils::getBuffers(RewriterBase &rewriter, ValueRange values,
                        const BufferizationOptions &options,
                        const BufferizationState &state) {
  // Find every type first so that a failure creates nothing.
  for (Value v : values)
    if (isa<TensorType>(v.getType()) && !v.getDefiningOp<ToTensorOp>() &&
        failed(getBufferType(v, options, state)))
      return failure();
  SmallVector<Value> buffers;
  for (Value v : values) {
    if (!isa<TensorType>(v.getType())) {
      // The null entry keeps positions aligned, so entry i belongs to value i.
      buffers.push_back(Value());
      continue;
    }
    FailureOr<Value> buffer = getBuffer(rewriter, v, options, state);
    if (failed(buffer))
      return failure();
    buffers.push_back(*buffer);
  }
  return buffers;
}

void model_utils::convertBlockArguments(RewriterBase &rewriter, Block &block,
                                        ArrayRef<Type> bufferTypes) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPointToStart(&block);
  unsigned next = 0;
  for (BlockArgument arg : block.getArguments()) {
    if (!isa<TensorType>(arg.getType()))
      continue;
    // Saved before setType overwrites it, as the to_tensor must produce the type the old uses
    // expect.
    Type tensorType = arg.getType();
    // `next` moves only on tensor arguments: with (tensor, index, tensor) the third argument takes
    // bufferTypes[1]. The type changes even when the argument is unused.
    arg.setType(bufferTypes[next++]);
    if (arg.use_empty())
      continue;
    Value tensor =
        rewriter.create<ToTensorOp>(arg.getLoc(), tensorType, arg).getResult();
    // The to_tensor itself reads `arg`; without the exception it would be made to consume its own
    // result.
    rewriter.replaceAllUsesExcept(arg, tensor, tensor.getDefiningOp());
  }
}

void model_utils::convertResults(RewriterBase &rewriter, Operation *op,
                                 ArrayRef<Type> bufferTypes) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPointAfter(op);
  unsigned next = 0;
  // The result types are set directly on the op, so the change is wrapped in modifyOpInPlace to
  // let the rewriter notify its listener.
  rewriter.modifyOpInPlace(op, [&]() {
    for (OpResult result : op->getResults()) {
      if (!isa<TensorType>(result.getType()))
        continue;
      Type tensorType = result.getType();
      result.setType(bufferTypes[next++]);
      if (result.use_empty())
        continue;
      Value tensor =
          rewriter.create<ToTensorOp>(op->getLoc(), tensorType, result)
              .getResult();
      rewriter.replaceAllUsesExcept(result, tensor, tensor.getDefiningOp());
    }
  });
}
