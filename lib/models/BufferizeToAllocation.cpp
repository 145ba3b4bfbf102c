//===- BufferizeToAllocation.cpp - Bufferizing one op into a new buffer ---===//
//
// The four forms of `bufferizeToAllocation`: a pad is written into a new
// buffer (padding value, then the source into a subview), an alloc_tensor
// becomes a new buffer holding its copy, the op inside a vector.mask and any
// bufferizable op with one tensor operand to place get a new buffer as that
// operand and are then bufferized onto it.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/BufferizeToAllocation.h>
#include <linalg-transforms/Transforms/DestinationStyle.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>
#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

#include <wexo/SetVector.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::bufferization;

using AllocationKind = BufferizeToAllocationOptions::AllocationKind;
using CopyKind = BufferizeToAllocationOptions::CopyKind;

namespace {

/// A new buffer for the ranked tensor `value`, of its shape with the
/// identity layout, at the rewriter's insertion point. Dynamic extents come
/// from the reified shape of the defining op when it has one, else from
/// tensor.dim of the value.
Value createAllocationForTensor(RewriterBase &rewriter, Location loc,
                                Value value,
                                const BufferizeToAllocationOptions &options,
                                Attribute memorySpace) {
  auto tensorType = cast<RankedTensorType>(value.getType());
  auto memrefType = cast<MemRefType>(
      getMemRefTypeWithStaticIdentityLayout(tensorType, memorySpace));

  SmallVector<Value> dynamicSizes;
  if (!tensorType.hasStaticShape()) {
    ReifiedRankedShapedTypeDims reified;
    auto result = dyn_cast<OpResult>(value);
    if (result &&
        succeeded(reifyResultShapes(rewriter, result.getOwner(), reified))) {
      for (int64_t dim = 0; dim < tensorType.getRank(); ++dim)
        if (tensorType.isDynamicDim(dim))
          dynamicSizes.push_back(getValueOrCreateConstantIndexOp(
              rewriter, loc, reified[result.getResultNumber()][dim]));
    } else {
      for (int64_t dim = 0; dim < tensorType.getRank(); ++dim) {
        if (!tensorType.isDynamicDim(dim))
          continue;
        Value index =
            rewriter.create<arith::ConstantIndexOp>(value.getLoc(), dim);
        dynamicSizes.push_back(
            rewriter.create<tensor::DimOp>(value.getLoc(), value, index));
      }
    }
  }

  if (options.allocationKind == AllocationKind::StackAlloca)
    return rewriter.create<memref::AllocaOp>(loc, memrefType, dynamicSizes);
  return rewriter.create<memref::AllocOp>(loc, memrefType, dynamicSizes);
}

/// Copies the tensor `source` into the buffer `dest` as `copyKind` says.
void createMemcpy(OpBuilder &b, Location loc, Value source, Value dest,
                  CopyKind copyKind) {
  if (copyKind == CopyKind::ViaMaterialize) {
    b.create<MaterializeInDestinationOp>(loc, source, dest,
                                         /*restrict=*/false,
                                         /*writable=*/true);
    return;
  }
  auto sourceType = cast<TensorType>(source.getType());
  Value buffer = b.create<ToBufferOp>(
      loc, getMemRefTypeWithFullyDynamicLayout(sourceType), source,
      /*readOnly=*/true);
  if (copyKind == CopyKind::ViaMemrefCopy)
    b.create<memref::CopyOp>(loc, buffer, dest);
  else
    b.create<linalg::CopyOp>(loc, buffer, dest);
}

/// True when the allocation for `op` may go before `insertionPoint`: it
/// runs before `op` and everything `op` reads (which the sizes and the copy
/// are made of) is available there.
bool isValidInsertionPoint(Operation *insertionPoint, Operation *op) {
  if (!insertionPoint)
    return true;
  DominanceInfo dominance;
  if (!dominance.dominates(insertionPoint, op))
    return false;
  for (Value operand : op->getOperands())
    if (!dominance.properlyDominates(operand, insertionPoint))
      return false;
  return true;
}

/// True when a tensor or buffer computed from `buffer` (through any chain
/// of users, or an op that holds such a user) is an operand of
/// `terminator`: the buffer may still be live after the block ends. Scalar
/// and vector results hold no reference to it.
bool escapesThrough(Value buffer, Operation *terminator) {
  Block *block = terminator->getBlock();
  SmallVector<Value> worklist = {buffer};
  DenseSet<Operation *> visited;
  while (!worklist.empty()) {
    Value value = worklist.pop_back_val();
    for (OpOperand &use : value.getUses()) {
      Operation *user = use.getOwner();
      Operation *ancestor = block->findAncestorOpInBlock(*user);
      for (Operation *reached : {user, ancestor}) {
        if (!reached)
          continue;
        if (reached == terminator)
          return true;
        if (visited.insert(reached).second)
          for (Value result : reached->getResults())
            if (isa<TensorType, BaseMemRefType>(result.getType()))
              worklist.push_back(result);
      }
    }
  }
  return false;
}

/// Frees a heap `buffer` before the terminator of its block when asked to
/// and when that is safe: the block has a terminator and nothing the
/// terminator passes on was computed from the buffer.
void insertDeallocIfSafe(RewriterBase &rewriter,
                         const BufferizeToAllocationOptions &options,
                         Value buffer) {
  if (!options.insertDealloc ||
      options.allocationKind != AllocationKind::HeapAlloc)
    return;
  Block *block = buffer.getParentBlock();
  if (block->empty() || !block->back().hasTrait<OpTrait::IsTerminator>())
    return;
  Operation *terminator = &block->back();
  if (escapesThrough(buffer, terminator))
    return;
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(terminator);
  rewriter.create<memref::DeallocOp>(buffer.getLoc(), buffer);
}

/// Marks the to_tensor that `use` now reads, if any, as the only view of
/// its buffer and writable.
void markToTensorRestrictWritable(RewriterBase &rewriter, OpOperand *use) {
  auto toTensor = use->get().getDefiningOp<ToTensorOp>();
  if (!toTensor)
    return;
  rewriter.modifyOpInPlace(toTensor.getOperation(), [&] {
    toTensor.setRestrict(true);
    toTensor.setWritable(true);
  });
}

/// The value of `ofr` being a non-zero constant or a value.
bool isNonZero(OpFoldResult ofr) { return !isZeroInteger(ofr); }

/// The general form on `op`, which is not a pad, mask or alloc_tensor.
Value bufferizeOpToAllocation(RewriterBase &rewriter,
                              const BufferizeToAllocationOptions &options,
                              Operation *op, Attribute memorySpace,
                              Operation *insertionPoint) {
  auto bufferizableOp = dyn_cast<BufferizableOpInterface>(op);
  if (!bufferizableOp)
    return Value();
  BufferizationOptions bufferizationOptions;
  AnalysisState analysisState(bufferizationOptions);
  BufferizationState bufferizationState;

  SmallVector<Value> tensorResults;
  for (Value result : op->getResults()) {
    if (!isa<TensorType>(result.getType()))
      continue;
    if (!isa<RankedTensorType>(result.getType()) ||
        bufferizableOp.bufferizesToAllocation(result))
      return Value();
    tensorResults.push_back(result);
  }

  SetVector<OpOperand *> operandsToPlace;
  SmallVector<OpOperand *> resultUses;
  for (Value result : tensorResults) {
    for (const AliasingOpOperand &alias :
         analysisState.getAliasingOpOperands(result)) {
      operandsToPlace.insert(alias.opOperand);
      for (OpOperand &use : result.getUses())
        resultUses.push_back(&use);
    }
  }
  for (OpOperand &operand : op->getOpOperands())
    if (isa<RankedTensorType>(operand.get().getType()) &&
        analysisState.bufferizesToMemoryWrite(operand))
      operandsToPlace.insert(&operand);
  // One destination, of a ranked tensor type: an unranked operand aliasing
  // a ranked result has no shape to allocate.
  if (operandsToPlace.size() != 1 ||
      !isa<RankedTensorType>(operandsToPlace[0]->get().getType()))
    return Value();
  if (!isValidInsertionPoint(insertionPoint, op))
    return Value();

  OpOperand *operand = operandsToPlace[0];
  Value value = operand->get();
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(insertionPoint ? insertionPoint : op);
  Value alloc = createAllocationForTensor(rewriter, op->getLoc(), value,
                                          options, memorySpace);
  if (!analysisState.findDefinitions(operand).empty())
    createMemcpy(rewriter, op->getLoc(), value, alloc, options.copyKind);

  ToTensorOp toTensor;
  rewriter.modifyOpInPlace(op, [&] {
    toTensor =
        rewriter.create<ToTensorOp>(op->getLoc(), value.getType(), alloc);
    operand->set(toTensor.getResult());
  });
  if (options.destinationOnly) {
    rewriter.modifyOpInPlace(toTensor.getOperation(), [&] {
      toTensor.setRestrict(true);
      toTensor.setWritable(true);
    });
    insertDeallocIfSafe(rewriter, options, alloc);
    return alloc;
  }

  rewriter.setInsertionPoint(op);
  if (failed(bufferizableOp.bufferize(rewriter, bufferizationOptions,
                                      bufferizationState)))
    return Value();
  for (OpOperand *use : resultUses)
    markToTensorRestrictWritable(rewriter, use);
  insertDeallocIfSafe(rewriter, options, alloc);
  return alloc;
}

} // namespace

Value norv::linalg::bufferizeToAllocation(
    RewriterBase &rewriter, const BufferizeToAllocationOptions &options,
    tensor::PadOp padOp, Attribute memorySpace, Operation *insertionPoint) {
  Operation *pad = padOp.getOperation();
  if (!isValidInsertionPoint(insertionPoint, pad))
    return Value();
  OpBuilder::InsertionGuard guard(rewriter);
  Location loc = padOp.getLoc();
  rewriter.setInsertionPoint(insertionPoint ? insertionPoint : pad);
  Value alloc = createAllocationForTensor(rewriter, loc, padOp.getResult(),
                                          options, memorySpace);

  rewriter.setInsertionPoint(pad);
  SmallVector<OpFoldResult> low = padOp.getMixedLowPad();
  SmallVector<OpFoldResult> high = padOp.getMixedHighPad();
  if (std::any_of(low.begin(), low.end(), isNonZero) ||
      std::any_of(high.begin(), high.end(), isNonZero)) {
    Operation *fill = movePaddingToFillOrGenericOp(rewriter, loc, padOp, alloc);
    rewriter.setInsertionPointAfter(fill);
  }

  SmallVector<OpFoldResult> sizes =
      tensor::getMixedSizes(rewriter, loc, padOp.getSource());
  SmallVector<OpFoldResult> strides(padOp.getResultType().getRank(),
                                    rewriter.getIndexAttr(1));
  Value subview =
      rewriter.create<memref::SubViewOp>(loc, alloc, low, sizes, strides);
  createMemcpy(rewriter, loc, padOp.getSource(), subview, options.copyKind);

  auto toTensor = rewriter.create<ToTensorOp>(
      loc, padOp.getResultType(), alloc, /*restrict=*/true, /*writable=*/true);
  rewriter.replaceOp(pad, toTensor.getOperation());
  insertDeallocIfSafe(rewriter, options, alloc);
  return alloc;
}

Value norv::linalg::bufferizeToAllocation(
    RewriterBase &rewriter, const BufferizeToAllocationOptions &options,
    bufferization::AllocTensorOp allocTensorOp, Attribute memorySpace,
    Operation *insertionPoint) {
  Operation *op = allocTensorOp.getOperation();
  if (!isValidInsertionPoint(insertionPoint, op))
    return Value();
  OpBuilder::InsertionGuard guard(rewriter);
  Location loc = allocTensorOp.getLoc();
  rewriter.setInsertionPoint(insertionPoint ? insertionPoint : op);
  Attribute space = memorySpace ? memorySpace : allocTensorOp.getMemorySpace();
  Value alloc = createAllocationForTensor(rewriter, loc, op->getResult(0),
                                          options, space);
  // The contents of an alloc_tensor with a copy are those of the copy.
  if (Value copy = allocTensorOp.getCopy())
    createMemcpy(rewriter, loc, copy, alloc, options.copyKind);
  auto toTensor =
      rewriter.create<ToTensorOp>(loc, op->getResult(0).getType(), alloc,
                                  /*restrict=*/true, /*writable=*/true);
  rewriter.replaceOp(op, toTensor.getOperation());
  insertDeallocIfSafe(rewriter, options, alloc);
  return alloc;
}

Value norv::linalg::bufferizeToAllocation(
    RewriterBase &rewriter, const BufferizeToAllocationOptions &options,
    vector::MaskOp maskOp, Attribute memorySpace, Operation *insertionPoint) {
  Operation *maskedOp = maskOp.getMaskableOp();
  if (!maskedOp)
    return Value();
  // Bufferizing the masked op where it stands would put its buffer ops in
  // the mask's body, which holds the masked op alone: only its destination
  // can be placed (before the mask), and the full form is refused with the
  // IR unchanged.
  if (!options.destinationOnly)
    return Value();
  return bufferizeOpToAllocation(rewriter, options, maskedOp, memorySpace,
                                 insertionPoint ? insertionPoint
                                                : maskOp.getOperation());
}

Value norv::linalg::bufferizeToAllocation(
    RewriterBase &rewriter, const BufferizeToAllocationOptions &options,
    Operation *op, Attribute memorySpace, Operation *insertionPoint) {
  if (auto padOp = dyn_cast<tensor::PadOp>(op))
    return bufferizeToAllocation(rewriter, options, padOp, memorySpace);
  if (auto maskOp = dyn_cast<vector::MaskOp>(op))
    return bufferizeToAllocation(rewriter, options, maskOp, memorySpace);
  if (auto allocTensorOp = dyn_cast<bufferization::AllocTensorOp>(op))
    return bufferizeToAllocation(rewriter, options, allocTensorOp, memorySpace);
  // A masked op is bufferized together with its mask (the form above):
  // on its own, its buffer ops would land inside the mask's body.
  if (isa_and_present<vector::MaskOp>(op->getParentOp()))
    return Value();
  return bufferizeOpToAllocation(rewriter, options, op, memorySpace,
                                 insertionPoint);
}
