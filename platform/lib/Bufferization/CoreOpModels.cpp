//===- CoreOpModels.cpp - Models of bufferization, arith, func, vector ops ===//
//
// The bufferization ops themselves (to_tensor stays, to_buffer becomes the
// buffer, alloc_tensor an allocation filled from its copy operand,
// materialize_in_destination a copy), arith.constant (its tensor stays and
// is read through to_buffer; never written), arith.select of tensors (an
// scf.if yielding one of the buffers), func.return and func.call (function
// boundaries stay on tensors: they read their operands), and the vector
// transfers.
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
#include <norv/Dialect/SCF/SCFOps.h>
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
struct ReadOnlyTensorOpModel : RoleModel<ReadOnlyTensorOpModel<OpTy>, OpTy> {
  static constexpr OperandRoles kRoles = {kAllOperands, kNoOperand};
  bool isWritable(Operation *, Value, const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *, RewriterBase &,
                          const BufferizationOptions &,
                          BufferizationState &) const override {
    return success();
  }
};

struct ToTensorOpModel
    : BufferizableOpInterface::ExternalModel<ToTensorOpModel, ToTensorOp> {
  bool resultBufferizesToMemoryWrite(Operation *, OpResult,
                                     const AnalysisState &) const override {
    return true;
  }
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
  bool bufferizesToMemoryWrite(Operation *op, OpOperand &,
                               const AnalysisState &) const override {
    return !cast<ToBufferOp>(op).getReadOnly();
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto toBuffer = cast<ToBufferOp>(op);
    FailureOr<Value> buffer =
        getBuffer(rewriter, toBuffer.getTensor(), options, state);
    if (failed(buffer))
      return failure();
    Value replacement = *buffer;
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

struct AllocTensorOpModel : RoleModel<AllocTensorOpModel, AllocTensorOp> {
  static constexpr OperandRoles kRoles = {kAllOperands, kNoOperand};
  bool bufferizesToAllocation(Operation *, Value) const override {
    return true;
  }
  bool resultBufferizesToMemoryWrite(Operation *op, OpResult,
                                     const AnalysisState &) const override {
    return static_cast<bool>(cast<AllocTensorOp>(op).getCopy());
  }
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
      buffer = createAllocation(rewriter, op->getLoc(), type, *source, state);
      rewriter.create<memref::CopyOp>(op->getLoc(), *source, buffer);
    } else {
      buffer = rewriter
                   .create<memref::AllocOp>(op->getLoc(), type,
                                            alloc.getDynamicSizes())
                   .getResult();
      state.recordAllocation(buffer);
    }
    replaceOpWithBufferizedValues(rewriter, op, buffer);
    return success();
  }
};

struct MaterializeInDestinationOpModel
    : RoleModel<MaterializeInDestinationOpModel, MaterializeInDestinationOp> {
  static constexpr OperandRoles kRoles = {operandBit(0), operandBit(1), 1};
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
    Value dest = (*buffers)[1];
    if (source != dest)
      rewriter.create<memref::CopyOp>(op->getLoc(), source, dest);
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
  bool resultBufferizesToMemoryWrite(Operation *, OpResult,
                                     const AnalysisState &) const override {
    return true;
  }
  bool isWritable(Operation *, Value, const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *, RewriterBase &,
                          const BufferizationOptions &,
                          BufferizationState &) const override {
    return success();
  }
};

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
    if (!isa<IntegerType>(select.getCondition().getType()))
      return op->emitError("a select of tensors needs a scalar condition");
    FailureOr<SmallVector<Value>> buffers = getBuffers(
        rewriter, {op->getOperand(1), op->getOperand(2)}, options, state);
    if (failed(buffers))
      return failure();
    Value a = (*buffers)[0], b = (*buffers)[1];
    if (a.getType() != b.getType()) {
      // Meet in the fully dynamic layout.
      auto type = getMemRefTypeWithFullyDynamicLayout(
          cast<TensorType>(op->getResult(0).getType()),
          cast<BaseMemRefType>(a.getType()).getMemorySpace());
      a = rewriter.create<memref::CastOp>(op->getLoc(), type, a).getResult();
      b = rewriter.create<memref::CastOp>(op->getLoc(), type, b).getResult();
    }
    // A select of buffers is a branch yielding one of them.
    Location loc = op->getLoc();
    auto branch = rewriter.create<scf::IfOp>(
        loc, TypeRange{a.getType()}, select.getCondition(),
        [&](OpBuilder &bb, Location l) { bb.create<scf::YieldOp>(l, a); },
        [&](OpBuilder &bb, Location l) { bb.create<scf::YieldOp>(l, b); });
    Value picked = branch->getResult(0);
    replaceOpWithBufferizedValues(rewriter, op, picked);
    return success();
  }
};

struct TransferReadOpModel
    : RoleModel<TransferReadOpModel, vector::TransferReadOp> {
  static constexpr OperandRoles kRoles = {kAllOperands, kNoOperand};
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    FailureOr<Value> source =
        getBuffer(rewriter, op->getOperand(0), options, state);
    if (failed(source))
      return failure();
    rewriter.modifyOpInPlace(op, [&]() { op->setOperand(0, *source); });
    return success();
  }
};

struct TransferWriteOpModel
    : RoleModel<TransferWriteOpModel, vector::TransferWriteOp> {
  static constexpr OperandRoles kRoles = {kAllOperands, operandBit(1), 1};
  // Elements outside the written window stay: the destination is read.
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    FailureOr<Value> dest =
        getBuffer(rewriter, op->getOperand(1), options, state);
    if (failed(dest))
      return failure();
    SmallVector<Value> operands(op->getOperands());
    operands[1] = *dest;
    Operation *write = Operation::create(
        op->getLoc(), op->getName(), TypeRange{}, operands,
        op->getAttrDictionary(), BlockRange{}, /*numRegions=*/0);
    rewriter.insert(write);
    replaceOpWithBufferizedValues(rewriter, op, *dest);
    return success();
  }
};

/// vector.yield hands on the buffers of what the mask yields.
struct MaskYieldOpModel : RoleModel<MaskYieldOpModel, vector::YieldOp> {
  static constexpr OperandRoles kRoles = {kNoOperand, kNoOperand};
  AliasingValueList getAliasingValues(Operation *op, OpOperand &operand,
                                      const AnalysisState &) const override {
    return {{op->getParentOp()->getResult(operand.getOperandNumber()),
             BufferRelation::Equivalent, true}};
  }
  // Rewritten together with its mask.
  LogicalResult bufferize(Operation *, RewriterBase &,
                          const BufferizationOptions &,
                          BufferizationState &) const override {
    return success();
  }
};

/// vector.mask bufferizes its masked op, then becomes a mask without
/// tensor results; their uses read the buffers the body yielded.
struct MaskOpModel
    : BufferizableOpInterface::ExternalModel<MaskOpModel, vector::MaskOp> {
  AliasingOpOperandList
  getAliasingOpOperands(Operation *op, Value value,
                        const AnalysisState &) const override {
    auto result = dyn_cast<OpResult>(value);
    Block *body = cast<vector::MaskOp>(op).getMaskBlock();
    if (!result || !body || body->empty())
      return {};
    return {{&body->back().getOpOperand(result.getResultNumber()),
             BufferRelation::Equivalent, true}};
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto mask = cast<vector::MaskOp>(op);
    if (Operation *inner = mask.getMaskableOp()) {
      BufferizableOpInterface innerOp = options.dynCastBufferizableOp(inner);
      if (innerOp && innerOp.hasTensorSemantics()) {
        rewriter.setInsertionPoint(inner);
        if (failed(innerOp.bufferize(rewriter, options, state)))
          return failure();
      }
    }
    Operation *yield = &mask.getMaskBlock()->back();
    rewriter.setInsertionPoint(op);
    FailureOr<SmallVector<Value>> yielded =
        getBuffers(rewriter, yield->getOperands(), options, state);
    if (failed(yielded))
      return failure();
    // The new mask keeps the non-tensor results.
    SmallVector<Type> keptTypes;
    SmallVector<Value> keptYields;
    for (auto [result, value] : wexo::zip_equal(op->getResults(), *yielded))
      if (!isa<TensorType>(result.getType())) {
        keptTypes.push_back(result.getType());
        keptYields.push_back(value);
      }
    auto newMask = rewriter.create<vector::MaskOp>(
        op->getLoc(), keptTypes, mask.getMask(), mask.getPassthru());
    Block *newBody = newMask.getMaskBlock();
    newBody->getOperations().splice(newBody->end(),
                                    mask.getMaskBlock()->getOperations());
    rewriter.setInsertionPoint(yield);
    rewriter.replaceOpWithNewOp<vector::YieldOp>(yield, keptYields);
    SmallVector<Value> replacements;
    unsigned next = 0;
    for (auto [result, value] : wexo::zip_equal(op->getResults(), *yielded))
      replacements.push_back(isa<TensorType>(result.getType())
                                 ? value
                                 : Value(newMask->getResult(next++)));
    replaceOpWithBufferizedValues(rewriter, op, replacements);
    return success();
  }
};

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

/// With tensor boundaries a call reads its operands; with buffer
/// boundaries the callee receives the buffers and may write them.
struct CallOpModel : ReadOnlyTensorOpModel<func::CallOp> {
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &state) const override {
    return state.getOptions().bufferizeFunctionBoundaries;
  }
};

void attachFuncModels(NorvContext *ctx, func::FuncDialect *) {
  func::ReturnOp::attachInterface<ReadOnlyTensorOpModel<func::ReturnOp>>(*ctx);
  func::CallOp::attachInterface<CallOpModel>(*ctx);
}

void attachVectorModels(NorvContext *ctx, vector::VectorDialect *) {
  vector::TransferReadOp::attachInterface<TransferReadOpModel>(*ctx);
  vector::TransferWriteOp::attachInterface<TransferWriteOpModel>(*ctx);
  vector::MaskOp::attachInterface<MaskOpModel>(*ctx);
  vector::YieldOp::attachInterface<MaskYieldOpModel>(*ctx);
}
} // namespace

void bufferization::registerCoreOpModels(DialectRegistry &registry) {
  registry.addExtension(&attachBufferizationModels);
  registry.addExtension(&attachArithModels);
  registry.addExtension(&attachFuncModels);
  registry.addExtension(&attachVectorModels);
}

void bufferization::registerBufferizableOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registerTensorOpModels(registry);
  registerSCFOpModels(registry);
  registerCoreOpModels(registry);
}
