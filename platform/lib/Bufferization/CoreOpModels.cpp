//===- CoreOpModels.cpp - Models of bufferization, arith, func, vector ops ===//
//
// The bufferization ops themselves (to_tensor stays, to_buffer becomes the
// buffer, alloc_tensor an allocation filled from its copy operand,
// materialize_in_destination a copy), arith.constant (its tensor stays and
// is read through to_buffer; never written), arith.select of tensors (a
// select of buffers), func.return and func.call (function boundaries stay
// on tensors: they read their operands), and the vector transfers.
//
//===----------------------------------------------------------------------===//
#include "ModelUtils.h"
#include "OpModels.h"

#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Bufferization/BufferizationDialect.h>
#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/DialectRegistry.h>

using namespace norv;
using namespace norv::bufferization;
using namespace norv::bufferization::model_utils;

namespace {

/// Ops that only read their tensor operands and leave their results (if
/// any) on tensors: nothing changes when the program is bufferized.
template <typename OpTy>
struct ReadOnlyTensorOpModel
    : BufferizableOpInterface::ExternalModel<ReadOnlyTensorOpModel<OpTy>,
                                             OpTy> {
  // Reads keep their default of true, so a tensor that is returned or passed to a call counts as
  // read and its contents must be intact at that point.
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  // Applies to tensors a call returns: their buffer may belong to someone else, so a later write
  // has to go to a copy.
  bool isWritable(Operation *, Value, const AnalysisState &) const override {
    return false;
  }
  // The op keeps its tensor operands. When their producers turn into buffers,
  // replaceOpWithBufferizedValues leaves a to_tensor that feeds this op.
  LogicalResult bufferize(Operation *, RewriterBase &,
                          const BufferizationOptions &,
                          BufferizationState &) const override {
    return success();
  }
};

struct ToTensorOpModel
    : BufferizableOpInterface::ExternalModel<ToTensorOpModel, ToTensorOp> {
  // The contents come from a memref outside the tensor chain, so the search for definitions ends
  // here.
  bool resultBufferizesToMemoryWrite(Operation *, OpResult,
                                     const AnalysisState &) const override {
    return true;
  }
  // Only the op's own flag permits writing into the wrapped memref. Without it, a write to the
  // tensor needs a copy.
  bool isWritable(Operation *op, Value, const AnalysisState &) const override {
    return cast<ToTensorOp>(op).getWritable();
  }
  LogicalResult bufferize(Operation *, RewriterBase &,
                          const BufferizationOptions &,
                          BufferizationState &) const override {
    return success();
  }
};

struct ToBufferOpModel
    : BufferizableOpInterface::ExternalModel<ToBufferOpModel, ToBufferOp> {
  // Once the memref is handed out, its users are no longer followed as tensor uses. Unless the op
  // is marked read-only, it must be assumed that they write.
  bool bufferizesToMemoryWrite(Operation *op, OpOperand &,
                               const AnalysisState &) const override {
    return !cast<ToBufferOp>(op).getReadOnly();
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto toBuffer = cast<ToBufferOp>(op);
    // For a tensor made by to_tensor this gives the original memref, so the pair of conversions
    // disappears and no data is moved.
    FailureOr<Value> buffer =
        getBuffer(rewriter, toBuffer.getTensor(), options, state);
    if (failed(buffer))
      return failure();
    Value replacement = *buffer;
    // The buffer found may differ from the promised type in layout or static sizes, and users were
    // built for the promised type. A cast bridges the two, such as memref<4xf32> to memref<?xf32>.
    // Compatibility is checked first so that a mismatch is reported with both types and no invalid
    // cast is created.
    if (replacement.getType() != toBuffer.getType()) {
      if (!memref::CastOp::areCastCompatible(replacement.getType(),
                                             toBuffer.getType()))
        return op->emitError("buffer of type ")
               << replacement.getType() << " cannot be cast to "
               << toBuffer.getType();
      replacement = rewriter
                        .create<memref::CastOp>(op->getLoc(),
                                                toBuffer.getType(), replacement)
                        .getResult();
    }
    rewriter.replaceOp(op, replacement);
    return success();
  }
};

struct AllocTensorOpModel
    : BufferizableOpInterface::ExternalModel<AllocTensorOpModel,
                                             AllocTensorOp> {
  bool bufferizesToAllocation(Operation *, Value) const override {
    return true;
  }
  // The copy operand is a source and the other operands are sizes. None is written, so none needs
  // protecting from this op.
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  // With a copy, the result starts with defined contents and counts as a definition. Without one,
  // the contents are undefined. The override matters because the default answers true for a result
  // that aliases no operand.
  bool resultBufferizesToMemoryWrite(Operation *op, OpResult,
                                     const AnalysisState &) const override {
    return static_cast<bool>(cast<AllocTensorOp>(op).getCopy());
  }
  // The memory space named on the op comes first, and a null one falls back to the default.
  // bufferize derives its type the same way, and the two must agree, since other ops plan with the
  // type returned here.
  FailureOr<BaseMemRefType>
  getBufferType(Operation *op, Value value, const BufferizationOptions &options,
                const BufferizationState &,
                SmallVector<Value, 6> &) const override {
    return getAllocationType(cast<TensorType>(value.getType()), options,
                             cast<AllocTensorOp>(op).getMemorySpace());
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto alloc = cast<AllocTensorOp>(op);
    // Without users, neither the allocation nor the copy would be observed, so the op goes before
    // any buffer is made.
    if (op->use_empty()) {
      rewriter.eraseOp(op);
      return success();
    }
    auto type = cast<MemRefType>(
        getAllocationType(alloc.getType(), options, alloc.getMemorySpace()));
    Value buffer;
    if (Value copy = alloc.getCopy()) {
      FailureOr<Value> source = getBuffer(rewriter, copy, options, state);
      if (failed(source))
        return failure();
      // The source also provides the shape, as the op lists no sizes when it copies. After the
      // copy the two buffers are separate, so later writes to the result leave the source
      // untouched.
      buffer = createAllocation(rewriter, op->getLoc(), type, *source, state);
      rewriter.create<memref::CopyOp>(op->getLoc(), *source, buffer);
    } else {
      // Without a copy, the op's dynamic sizes match the unknown extents of the type in order:
      // memref<?x4xf32> takes exactly one. The memory is left unfilled.
      buffer = rewriter
                   .create<memref::AllocOp>(op->getLoc(), type,
                                            alloc.getDynamicSizes())
                   .getResult();
      // This branch creates the allocation directly and so has to enter it in the state itself.
      state.recordAllocation(buffer);
    }
    replaceOpWithBufferizedValues(rewriter, op, buffer);
    return success();
  }
};

// Operand 0 is the source and is only read; operand 1 is the destination and is only written. As
// the old destination contents are not read, a fresh tensor put in its place needs no copy of
// them.
struct MaterializeInDestinationOpModel
    : BufferizableOpInterface::ExternalModel<MaterializeInDestinationOpModel,
                                             MaterializeInDestinationOp> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &o,
                              const AnalysisState &) const override {
    return o.getOperandNumber() == 0;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  // The result, if there is one, is the destination buffer after the copy. The source shares
  // nothing with it.
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    if (o.getOperandNumber() != 1 || op->getNumResults() == 0)
      return {};
    return {{op->getResult(0), BufferRelation::Equivalent, true}};
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto materialize = cast<MaterializeInDestinationOp>(op);
    FailureOr<SmallVector<Value>> buffers =
        getBuffers(rewriter, {materialize.getSource(), materialize.getDest()},
                   options, state);
    if (failed(buffers))
      return failure();
    Value source = (*buffers)[0];
    // The destination's entry may be empty, in which case the operand itself serves as the target
    // of the copy.
    Value dest = (*buffers)[1] ? (*buffers)[1] : materialize.getDest();
    // When both operands resolve to the same buffer, the data is already in place and a copy onto
    // itself is skipped.
    if (source != dest)
      rewriter.create<memref::CopyOp>(op->getLoc(), source, dest);
    // The form without a result exists for its effect on the destination alone. Otherwise, users
    // of the result go on to read the destination.
    if (op->getNumResults() == 0)
      rewriter.eraseOp(op);
    else
      replaceOpWithBufferizedValues(rewriter, op, dest);
    return success();
  }
};

struct ConstantOpModel
    : BufferizableOpInterface::ExternalModel<ConstantOpModel,
                                             arith::ConstantOp> {
  // The constant itself defines its contents, so a backward search ends here.
  bool resultBufferizesToMemoryWrite(Operation *, OpResult,
                                     const AnalysisState &) const override {
    return true;
  }
  // All users share one constant, so a write in place would change the value for the others.
  // Writers have to work on a copy.
  bool isWritable(Operation *, Value, const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *, RewriterBase &,
                          const BufferizationOptions &,
                          BufferizationState &) const override {
    return success();
  }
};

// Chooses between two buffers without touching their elements. Reads and writes made through the
// result are found by following the aliases, not charged to the select.
struct SelectOpModel
    : BufferizableOpInterface::ExternalModel<SelectOpModel, arith::SelectOp> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return false;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  // Which buffer the result will be is known only at run time, so both choices are possible
  // aliases and neither is equivalent or definite. The condition at operand 0 has no part in this.
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    if (o.getOperandNumber() == 0)
      return {};
    return {{op->getResult(0), BufferRelation::Unknown, /*isDefinite=*/false}};
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto select = cast<arith::SelectOp>(op);
    // One condition picks one whole buffer. A tensor of conditions would pick element by element,
    // which a select of two memrefs cannot express.
    if (!isa<IntegerType>(select.getCondition().getType()))
      return op->emitError("a select of tensors needs a scalar condition");
    FailureOr<SmallVector<Value>> buffers = getBuffers(
        rewriter, {op->getOperand(1), op->getOperand(2)}, options, state);
    if (failed(buffers))
      return failure();
    Value a = (*buffers)[0], b = (*buffers)[1];
    // Both arms of the new select must have one type. For tensor<4xf32>, a plain memref<4xf32> and
    // a strided view are both cast to memref<4xf32, strided<[?], offset: ?>>, which can describe
    // either. Only the type changes; no elements move.
    if (a.getType() != b.getType()) {
      // Meet in the fully dynamic layout.
      auto type = getMemRefTypeWithFullyDynamicLayout(
          cast<TensorType>(op->getResult(0).getType()),
          cast<BaseMemRefType>(a.getType()).getMemorySpace());
      a = rewriter.create<memref::CastOp>(op->getLoc(), type, a).getResult();
      b = rewriter.create<memref::CastOp>(op->getLoc(), type, b).getResult();
    }
    Value picked =
        rewriter
            .create<arith::SelectOp>(op->getLoc(), select.getCondition(), a, b)
            .getResult();
    replaceOpWithBufferizedValues(rewriter, op, picked);
    return success();
  }
};

struct TransferReadOpModel
    : BufferizableOpInterface::ExternalModel<TransferReadOpModel,
                                             vector::TransferReadOp> {
  // The default of true for reads stays in force, and the result is a vector, so there is no alias
  // to report.
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    FailureOr<Value> source =
        getBuffer(rewriter, op->getOperand(0), options, state);
    if (failed(source))
      return failure();
    // The op is kept and only its source changes. The resulting vector has the same type either
    // way, so users need no replacement.
    rewriter.modifyOpInPlace(op, [&]() { op->setOperand(0, *source); });
    return success();
  }
};

struct TransferWriteOpModel
    : BufferizableOpInterface::ExternalModel<TransferWriteOpModel,
                                             vector::TransferWriteOp> {
  // Elements outside the written window stay: the destination is read.
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return true;
  }
  // Operand 1 is the destination. Operand 0 is the vector being stored, and the rest are indices
  // and an optional mask.
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  // The written tensor is the destination buffer itself, which lets a chain of transfer_writes
  // work on one buffer when they are in place.
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    if (o.getOperandNumber() != 1 || op->getNumResults() == 0)
      return {};
    return {{op->getResult(0), BufferRelation::Equivalent, true}};
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    FailureOr<Value> dest =
        getBuffer(rewriter, op->getOperand(1), options, state);
    if (failed(dest))
      return failure();
    // Replacing one operand leaves their number and order as they were, so the attributes copied
    // below still describe them correctly.
    SmallVector<Value> operands(op->getOperands());
    operands[1] = *dest;
    // A new op is needed because the tensor form has a result and the memref form has none, and an
    // op cannot drop a result in place.
    Operation *write = Operation::create(
        op->getLoc(), op->getName(), TypeRange{}, operands,
        op->getAttrDictionary(), BlockRange{}, /*numRegions=*/0);
    rewriter.insert(write);
    // Users of the old result now read the destination. The write was inserted first, so it comes
    // ahead of the to_tensor that may be created here.
    replaceOpWithBufferizedValues(rewriter, op, *dest);
    return success();
  }
};

// In this function and the three after it, the dialect parameter is unused in the body. Its type
// tells the registry which dialect the extension belongs to.
void attachBufferizationModels(NorvContext *ctx, BufferizationDialect *) {
  ToTensorOp::attachInterface<ToTensorOpModel>(*ctx);
  ToBufferOp::attachInterface<ToBufferOpModel>(*ctx);
  AllocTensorOp::attachInterface<AllocTensorOpModel>(*ctx);
  MaterializeInDestinationOp::attachInterface<MaterializeInDestinationOpModel>(
      *ctx);
}

void attachArithModels(NorvContext *ctx, arith::ArithDialect *) {
  arith::ConstantOp::attachInterface<ConstantOpModel>(*ctx);
  arith::SelectOp::attachInterface<SelectOpModel>(*ctx);
}

// One template serves both ops, as function signatures stay on tensors and the two differ in
// nothing the model needs.
void attachFuncModels(NorvContext *ctx, func::FuncDialect *) {
  func::ReturnOp::attachInterface<ReadOnlyTensorOpModel<func::ReturnOp>>(*ctx);
  func::CallOp::attachInterface<ReadOnlyTensorOpModel<func::CallOp>>(*ctx);
}

void attachVectorModels(NorvContext *ctx, vector::VectorDialect *) {
  vector::TransferReadOp::attachInterface<TransferReadOpModel>(*ctx);
  vector::TransferWriteOp::attachInterface<TransferWriteOpModel>(*ctx);
}
} // namespace

void bufferization::registerCoreOpModels(DialectRegistry &registry) {
  registry.addExtension(&attachBufferizationModels);
  registry.addExtension(&attachArithModels);
  registry.addExtension(&attachFuncModels);
  registry.addExtension(&attachVectorModels);
}

// The single entry point for a context that is to bufferize tensor, scf and the core ops. Without
// it, queries on those ops would find no model and get the conservative answers.
void bufferization::registerBufferizableOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registerTensorOpModels(registry);
  registerSCFOpModels(registry);
  registerCoreOpModels(registry);
}
