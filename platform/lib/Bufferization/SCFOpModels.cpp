//===- SCFOpModels.cpp - Bufferization models of scf ops ------------------===//
//
// scf.for and scf.forall are changed in place: their tensor inits become
// buffers, the region arguments and results take the buffer types, and
// the remaining tensor uses read to_tensor ops. A loop iteration keeps its
// value in the init's buffer: scf.yield copies a yielded buffer into the
// iteration argument when it is another buffer. scf.if results become
// identity-layout buffers; a branch yielding another type yields a copy.
//
//===----------------------------------------------------------------------===//
#include "ModelUtils.h"
#include "OpModels.h"

#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/DialectRegistry.h>

using namespace norv;
using namespace norv::bufferization;
using namespace norv::bufferization::model_utils;

namespace {

/// The types of `buffers` (entries of tensor values only).
SmallVector<Type> getTypes(ArrayRef<Value> buffers) {
  // Null entries stand for values that are not tensors and are dropped, so the result can be
  // shorter than `buffers` and its positions need not match the inits: {b0, null, b2} gives two
  // types, those of b0 and b2.
  SmallVector<Type> types;
  for (Value buffer : buffers)
    if (buffer)
      types.push_back(buffer.getType());
  return types;
}

/// Loops whose tensor inits are tied to one result and one region argument
/// each: scf.for and scf.forall.
template <typename ModelT, typename LoopOp>
struct LoopModelBase : BufferizableOpInterface::ExternalModel<ModelT, LoopOp> {
  static MutableArrayRef<OpOperand> inits(Operation *op) {
    return cast<LoopOp>(op).getInitsMutable();
  }
  // Maps an operand of the loop to its position among the inits, or to nullopt for other operands
  // such as the bounds. The inits are taken to be consecutive operands: with two inits starting at
  // operand 3, operand 4 gives 1 and operand 5 gives nullopt.
  static std::optional<unsigned> initIndex(Operation *op, OpOperand &o) {
    MutableArrayRef<OpOperand> all = inits(op);
    // front() needs a non-empty range, so a loop without inits has to leave here.
    if (all.empty())
      return std::nullopt;
    unsigned first = all.front().getOperandNumber();
    if (o.getOperandNumber() < first ||
        o.getOperandNumber() >= first + all.size())
      return std::nullopt;
    return o.getOperandNumber() - first;
  }
  // An init counts as read even if the body ignores its argument: an scf.for that runs zero
  // iterations returns the init's contents.
  bool bufferizesToMemoryRead(Operation *op, OpOperand &o,
                              const AnalysisState &) const override {
    return initIndex(op, o).has_value();
  }
  bool bufferizesToMemoryWrite(Operation *op, OpOperand &o,
                               const AnalysisState &) const override {
    return initIndex(op, o).has_value();
  }
  bool resultBufferizesToMemoryWrite(Operation *, OpResult,
                                     const AnalysisState &) const override {
    return true;
  }
  // The result and the region argument at the init's index both live in the init's buffer. For
  // scf.for this rests on YieldOpModel, which copies a differing yielded buffer back into the
  // iteration argument; without that copy the Equivalent relation would not hold.
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    std::optional<unsigned> idx = initIndex(op, o);
    if (!idx)
      return {};
    auto loop = cast<LoopOp>(op);
    return {{op->getResult(*idx), BufferRelation::Equivalent, true},
            {loop.getRegionIterArgs()[*idx], BufferRelation::Equivalent, true}};
  }
  AliasingOpOperandList
  getAliasingOpOperands(Operation *op, Value value,
                        const AnalysisState &) const override {
    auto result = dyn_cast<OpResult>(value);
    if (!result || result.getOwner() != op)
      return {};
    return {{&inits(op)[result.getResultNumber()], BufferRelation::Equivalent,
             true}};
  }
  // A result and a region argument of the same index share the init's buffer type, so both lookups
  // end in one query on that init. A value that is neither, such as an induction variable, fails.
  FailureOr<BaseMemRefType>
  getBufferType(Operation *op, Value value, const BufferizationOptions &options,
                const BufferizationState &state,
                SmallVector<Value, 6> &invocationStack) const override {
    unsigned idx;
    if (auto result = dyn_cast<OpResult>(value)) {
      idx = result.getResultNumber();
    } else {
      auto loop = cast<LoopOp>(op);
      auto args = loop.getRegionIterArgs();
      auto it = std::find(args.begin(), args.end(), value);
      if (it == args.end())
        return failure();
      idx = static_cast<unsigned>(it - args.begin());
    }
    return bufferization::getBufferType(inits(op)[idx].get(), options, state,
                                        invocationStack);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    SmallVector<Value> initValues;
    for (OpOperand &o : inits(op))
      initValues.push_back(o.get());
    // Fetched before the op is modified, because the update below overwrites the tensor operands.
    // There is one entry per init, null for a non-tensor, which zip_equal relies on; on failure
    // the loop's own operands and types are still unchanged.
    FailureOr<SmallVector<Value>> buffers =
        getBuffers(rewriter, initValues, options, state);
    if (failed(buffers))
      return failure();
    rewriter.modifyOpInPlace(op, [&]() {
      for (auto [operand, buffer] : wexo::zip_equal(inits(op), *buffers))
        if (buffer)
          operand.set(buffer);
    });
    // Arguments and results take their types from the same list as the new operands. Converting
    // only one of them would leave inits, arguments and results with different types.
    SmallVector<Type> types = getTypes(*buffers);
    convertBlockArguments(rewriter, op->getRegion(0).front(), types);
    convertResults(rewriter, op, types);
    return success();
  }
};

struct ForOpModel : LoopModelBase<ForOpModel, scf::ForOp> {};

// Iterations may run concurrently and the body runs more than once, so a buffer defined outside
// the loop is shared between iterations. Both answers tell the analysis so.
struct ForallOpModel : LoopModelBase<ForallOpModel, scf::ForallOp> {
  bool isParallelRegion(Operation *, unsigned) const override { return true; }
  bool isRepetitiveRegion(Operation *, unsigned) const override { return true; }
};

// Only the result types are converted here; YieldOpModel then fits each branch's buffer to them.
// getBufferType and bufferize must therefore derive the type in the same way, from
// getAllocationType.
struct IfOpModel
    : BufferizableOpInterface::ExternalModel<IfOpModel, scf::IfOp> {
  AliasingOpOperandList
  getAliasingOpOperands(Operation *op, Value value,
                        const AnalysisState &) const override {
    auto result = dyn_cast<OpResult>(value);
    if (!result || result.getOwner() != op)
      return {};
    auto ifOp = cast<scf::IfOp>(op);
    unsigned idx = result.getResultNumber();
    AliasingOpOperandList list;
    // The yield is tested because there may be no else branch. Neither alias is definite, since
    // just one branch runs, and the relation is Unknown because the yield may hand on a copy.
    for (scf::YieldOp yield : {ifOp.thenYield(), ifOp.elseYield()})
      if (yield && idx < yield->getNumOperands())
        list.addAlias({&yield->getOpOperand(idx), BufferRelation::Unknown,
                       /*isDefinite=*/false});
    return list;
  }
  FailureOr<BaseMemRefType>
  getBufferType(Operation *, Value value, const BufferizationOptions &options,
                const BufferizationState &,
                SmallVector<Value, 6> &) const override {
    // Depends on the tensor type and the options alone, so the branches need not agree on a layout
    // and no further values are queried. `value` must be a tensor.
    return getAllocationType(cast<TensorType>(value.getType()), options);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &) const override {
    // Non-tensor results add no entry: results (index, tensor<4xf32>) give a list of one type.
    SmallVector<Type> types;
    for (Type type : op->getResultTypes())
      if (auto tensorType = dyn_cast<TensorType>(type))
        types.push_back(getAllocationType(tensorType, options));
    convertResults(rewriter, op, types);
    return success();
  }
};

// The parent must be converted before its yield: bufferize uses the loop's iteration argument as a
// copy target and the if's result type as the expected type, and both have to be buffer types by
// then.
struct YieldOpModel
    : BufferizableOpInterface::ExternalModel<YieldOpModel, scf::YieldOp> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return true;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    // A loop copies what it yields into its iteration buffer; an if hands
    // on the yielded buffer.
    if (!isa<scf::IfOp>(op->getParentOp()))
      return {};
    return {{op->getParentOp()->getResult(o.getOperandNumber()),
             BufferRelation::Unknown, /*isDefinite=*/false}};
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    Operation *parent = op->getParentOp();
    // Other ops that end in scf.yield are refused, because the code below only knows how these two
    // parents take their values.
    if (!isa<scf::ForOp, scf::IfOp>(parent))
      return op->emitError("expected an scf.for or scf.if parent");
    FailureOr<SmallVector<Value>> buffers =
        getBuffers(rewriter, op->getOperands(), options, state);
    if (failed(buffers))
      return failure();
    // Keeps one entry per operand, non-tensors included, because setOperands replaces the whole
    // list.
    SmallVector<Value> newOperands;
    for (auto [idx, buffer] : wexo::enumerate(*buffers)) {
      if (!buffer) {
        newOperands.push_back(op->getOperand(idx));
        continue;
      }
      if (auto forOp = dyn_cast<scf::ForOp>(parent)) {
        Value iterArg = forOp.getRegionIterArgs()[idx];
        // A body that updated its argument in place yields that same buffer and needs no copy. In
        // either case the argument itself is yielded, so the next iteration stays in the init's
        // buffer.
        if (buffer != iterArg)
          rewriter.create<memref::CopyOp>(op->getLoc(), buffer, iterArg);
        newOperands.push_back(iterArg);
        continue;
      }
      // If the result is memref<4xf32> and the branch yields a strided subview, the types differ
      // and the data moves to a new buffer. The cast follows only if the copy's type still
      // differs; a matching buffer is handed on as it is.
      Type expected = parent->getResult(idx).getType();
      if (buffer.getType() != expected)
        buffer = copyIntoNewBuffer(rewriter, op->getLoc(), buffer, state);
      if (buffer.getType() != expected)
        buffer = rewriter.create<memref::CastOp>(op->getLoc(), expected, buffer)
                     .getResult();
      newOperands.push_back(buffer);
    }
    rewriter.modifyOpInPlace(op, [&]() { op->setOperands(newOperands); });
    return success();
  }
};

// A model has no effect until it is attached to its op here, so a new model in this file needs its
// own line.
void attachSCFModels(NorvContext *ctx, scf::SCFDialect *) {
  scf::ForOp::attachInterface<ForOpModel>(*ctx);
  scf::ForallOp::attachInterface<ForallOpModel>(*ctx);
  scf::IfOp::attachInterface<IfOpModel>(*ctx);
  scf::YieldOp::attachInterface<YieldOpModel>(*ctx);
}
} // namespace

void bufferization::registerSCFOpModels(DialectRegistry &registry) {
  registry.addExtension(&attachSCFModels);
}
