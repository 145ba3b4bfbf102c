//===- BufferizableOpInterfaceImpl.cpp - Bufferization models of linalg ---===//
//
// One model template for the structured ops (`LinalgOpInterface<Op>`) and
// the models of linalg.softmax, linalg.pack and linalg.unpack. All four
// follow destination-passing style: only the inits are written, each init
// shares its buffer with the result tied to it, and the rewrite builds the
// same op on the buffers of the operands with no results. They differ in
// which operands are read and in the rewrite.
//
//===----------------------------------------------------------------------===//
#include "../StructuredOpList.h"

#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/SparseTensor/SparseTensor.h>
#include <norv/IR/Builders.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::bufferization;

namespace {

/// The rewrite shared by the structured ops: the same op on buffers.
LogicalResult bufferizeDestinationStyleOpInterface(
    RewriterBase &rewriter, DestinationStyleOpInterface op,
    const BufferizationOptions &options, const BufferizationState &state) {
  // The guard restores the caller's insertion point on return, since the rewrite moves it twice.
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  // Nothing is left to do for an op already on buffers. An op that mixes tensors and buffers fails
  // the next check, so the code below can rely on all-tensor operands and one result per init.
  if (op.hasPureBufferSemantics())
    return success();
  if (!op.hasPureTensorSemantics())
    return op->emitError("op does not have pure tensor semantics");

  // Inputs go first and inits second, the operand order of the op itself, because the converted
  // list is handed unchanged to the new op.
  SmallVector<Value> inputs = op.getDpsInputs();
  SmallVector<Value> inits;
  // Walking the results rather than the inits puts the init tied to result i at position i, so the
  // output buffers later line up with the results they replace.
  for (OpResult result : op->getResults())
    inits.push_back(op.getDpsInit(result.getResultNumber()));
  SmallVector<Value> all(inputs);
  all.append(inits.begin(), inits.end());
  FailureOr<SmallVector<Value>> buffers =
      getBuffers(rewriter, all, options, state);
  if (failed(buffers))
    return failure();
  // With two inputs and one init the list is [in0, in1, out]; dropping two leaves [out], the
  // replacement for result 0.
  ArrayRef<Value> outputBuffers =
      ArrayRef<Value>(*buffers).drop_front(inputs.size());

  // Set again after the buffers were requested, so the new op lands directly before the old one,
  // after whatever was created to produce its operands.
  rewriter.setInsertionPoint(op);
  Operation *oldOp = op.getOperation();
  // The op is built generically from its name and attributes, so one function serves all
  // structured op classes. It has no result types because the output buffers carry the results,
  // and its single region starts empty.
  Operation *newOp = Operation::create(
      oldOp->getLoc(), oldOp->getName(), TypeRange{}, *buffers,
      oldOp->getAttrDictionary(), BlockRange{}, /*numRegions=*/1);
  Region &oldRegion = oldOp->getRegion(0);
  Region &newRegion = newOp->getRegion(0);
  // The body is moved, not cloned. From here the old op has an empty region and is no longer
  // usable, so it has to be replaced before returning, and no failure exit may be added below this
  // line.
  newRegion.takeBody(oldRegion);
  // The new op enters the IR with its body already in place.
  rewriter.insert(newOp);
  replaceOpWithBufferizedValues(rewriter, oldOp, outputBuffers);
  return success();
}

/// The slots shared by the four models: destination-passing style.
template <typename ModelT, typename OpTy>
struct DstModelBase : BufferizableOpInterface::ExternalModel<ModelT, OpTy> {
  static bool isInit(Operation *op, OpOperand &operand) {
    return cast<DestinationStyleOpInterface>(op).isDpsInit(&operand);
  }
  // Results live in the buffers of the inits, so no result stands for a fresh allocation.
  bool bufferizesToAllocation(Operation *, Value) const override {
    return false;
  }
  bool bufferizesToMemoryWrite(Operation *op, OpOperand &operand,
                               const AnalysisState &) const override {
    return isInit(op, operand);
  }
  // The conservative answer, which softmax, pack and unpack keep: an element they write need not
  // sit at the position of the element read for it. The structured ops override it.
  bool bufferizesToElementwiseAccess(Operation *, const AnalysisState &,
                                     ArrayRef<OpOperand *>) const override {
    return false;
  }
  bool
  resultBufferizesToMemoryWrite(Operation *, OpResult result,
                                const AnalysisState &state) const override {
    return bufferization::detail::defaultResultBufferizesToMemoryWrite(result,
                                                                       state);
  }
  // Bufferizing out of place needs a new buffer for a copy, and an unranked tensor has no shape to
  // size one with, so such operands must stay in place.
  bool mustBufferizeInPlace(Operation *, OpOperand &operand,
                            const AnalysisState &) const override {
    return isa<UnrankedTensorType>(operand.get().getType());
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &operand,
                                      const AnalysisState &) const override {
    auto dps = cast<DestinationStyleOpInterface>(op);
    // An input aliases no result; without this exit the tied-result lookup below would be asked
    // about an operand that has none.
    if (!dps.isDpsInit(&operand))
      return {};
    return {{dps.getTiedOpResult(&operand), BufferRelation::Equivalent,
             /*isDefinite=*/true}};
  }
  AliasingOpOperandList
  getAliasingOpOperands(Operation *, Value value,
                        const AnalysisState &state) const override {
    return bufferization::detail::defaultGetAliasingOpOperands(value, state);
  }
  LogicalResult resolveConflicts(
      Operation *op, RewriterBase &rewriter, const AnalysisState &analysisState,
      const BufferizationState &bufferizationState) const override {
    return BufferizableOpInterface(op).resolveTensorOpOperandConflicts(
        rewriter, analysisState, bufferizationState);
  }
  // Results of the op may be written in place; a block argument is reported as not writable.
  bool isWritable(Operation *, Value value,
                  const AnalysisState &) const override {
    return isa<OpResult>(value);
  }
  // No pair of uses is exempted here, so conflicts found by the analysis stand.
  bool isNotConflicting(Operation *, OpOperand *, OpOperand *,
                        const AnalysisState &) const override {
    return false;
  }
  LogicalResult verifyAnalysis(Operation *,
                               const AnalysisState &) const override {
    return success();
  }
  FailureOr<BaseMemRefType>
  getBufferType(Operation *, Value value, const BufferizationOptions &options,
                const BufferizationState &state,
                SmallVector<Value, 6> &invocationStack) const override {
    return bufferization::detail::defaultGetBufferType(value, options, state,
                                                       invocationStack);
  }
  bool isRepetitiveRegion(Operation *op, unsigned index) const override {
    return bufferization::detail::defaultIsRepetitiveRegion(
        BufferizableOpInterface(op), index);
  }
  bool isParallelRegion(Operation *, unsigned) const override { return false; }
  bool hasTensorSemantics(Operation *op) const override {
    return bufferization::detail::defaultHasTensorSemantics(op);
  }
  bool supportsUnstructuredControlFlow() const override { return false; }
};

/// The model of structured op class `OpTy`.
template <typename OpTy>
struct LinalgOpInterface : DstModelBase<LinalgOpInterface<OpTy>, OpTy> {
  // An init counts as read only if the payload uses its value. A matmul accumulates into its init
  // and so reads it, while a fill overwrites it, which lets the analysis ignore the old contents.
  bool bufferizesToMemoryRead(Operation *op, OpOperand &operand,
                              const AnalysisState &) const override {
    return cast<LinalgOp>(op).payloadUsesValueFromOperand(&operand);
  }
  // Answers whether the given operands are accessed at the same position in each iteration, so
  // that an element is read before it is overwritten even when they share a buffer. Any doubt has
  // to give false, since a wrong true would permit an in-place write that destroys data still to
  // be read.
  bool bufferizesToElementwiseAccess(
      Operation *op, const AnalysisState &,
      ArrayRef<OpOperand *> opOperands) const override {
    auto linalgOp = cast<LinalgOp>(op);
    if (sparse_tensor::hasAnySparseType(op->getOperandTypes()))
      return false;
    // All loops must be parallel. A matmul has three loops of which two are parallel, so it is
    // rejected: its reduction loop revisits an output element while inputs are still being read.
    if (linalgOp.getNumLoops() != linalgOp.getNumParallelLoops())
      return false;
    SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
    // Bounds the index for both lists, as operands and maps are paired by position.
    unsigned n = std::min<unsigned>(op->getNumOperands(), maps.size());
    for (unsigned i = 0; i < n; ++i) {
      OpOperand &operand = op->getOpOperand(i);
      // Scalars have no buffer to overlap, and their maps, such as (d0, d1) -> (), would wrongly
      // fail the identity test.
      if (!isa<RankedTensorType, MemRefType>(operand.get().getType()))
        continue;
      if (!wexo::is_contained(opOperands, &operand))
        continue;
      // With (d0, d1) -> (d1, d0) on an input sharing the output's buffer, iteration (0, 1) writes
      // element [0, 1], which iteration (1, 0) still has to read.
      if (!maps[i].isIdentity())
        return false;
    }
    return true;
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    return bufferizeDestinationStyleOpInterface(
        rewriter, cast<DestinationStyleOpInterface>(op), options, state);
  }
};

struct SoftmaxOpInterface : DstModelBase<SoftmaxOpInterface, SoftmaxOp> {
  // Operand 0 is the input. The output is reported as not read, so its previous contents need not
  // be preserved.
  bool bufferizesToMemoryRead(Operation *, OpOperand &operand,
                              const AnalysisState &) const override {
    return operand.getOperandNumber() == 0;
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto softmax = cast<SoftmaxOp>(op);
    // Operands already on buffers are used as they are.
    FailureOr<SmallVector<Value>> buffers = getBuffers(
        rewriter, {softmax.getInput(), softmax.getOutput()}, options, state);
    if (failed(buffers))
      return failure();
    // The empty type range builds the form without results; the dimension is passed on explicitly
    // because this builder does not take the old attribute dictionary.
    rewriter.create<SoftmaxOp>(op->getLoc(), TypeRange{}, (*buffers)[0],
                               (*buffers)[1],
                               static_cast<int64_t>(softmax.getDimension()));
    replaceOpWithBufferizedValues(rewriter, op, (*buffers)[1]);
    return success();
  }
};

/// linalg.pack and linalg.unpack: (source, dest, [padding value], tiles).
template <typename OpTy>
struct RelayoutOpInterface : DstModelBase<RelayoutOpInterface<OpTy>, OpTy> {
  // Everything but the destination counts as read: the source, the padding value and the tile
  // sizes.
  bool bufferizesToMemoryRead(Operation *op, OpOperand &operand,
                              const AnalysisState &) const override {
    return !cast<DestinationStyleOpInterface>(op).isDpsInit(&operand);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto relayout = cast<OpTy>(op);
    // Checked before any buffer is requested, so a refused op leaves the IR unchanged.
    if (!cast<DestinationStyleOpInterface>(op).hasPureTensorSemantics())
      return op->emitError("mixed tensor/buffer semantic op not supported yet");
    FailureOr<SmallVector<Value>> buffers = getBuffers(
        rewriter, {relayout.getSource(), relayout.getDest()}, options, state);
    if (failed(buffers))
      return failure();
    SmallVector<Value> operands(*buffers);
    // Operands after source and dest are not tensors to convert and are forwarded in their old
    // order, which the copied attributes still describe. A pack with a padding value and two
    // dynamic tile sizes has five operands: two become buffers and three pass through.
    for (OpOperand &operand : op->getOpOperands().drop_front(2))
      operands.push_back(operand.get());
    // Reusing the op's own name lets the same code rebuild a pack or an unpack; neither has a
    // region to move.
    Operation *newOp = Operation::create(
        op->getLoc(), op->getName(), TypeRange{}, operands,
        op->getAttrDictionary(), BlockRange{}, /*numRegions=*/0);
    // Inserted at the rewriter's current position, which this method does not set itself: the
    // caller must have placed it where the operands are available.
    rewriter.insert(newOp);
    replaceOpWithBufferizedValues(rewriter, op, (*buffers)[1]);
    return success();
  }
};

using PackOpInterface = RelayoutOpInterface<PackOp>;
using UnPackOpInterface = RelayoutOpInterface<UnPackOp>;

/// Attaches the structured-op model to each op class, in order.
template <typename... OpTys> struct LinalgOpInterfaceHelper {
  // The fold expands to one attachInterface call per class, each with its own instantiation of the
  // model.
  static void registerOpInterface(NorvContext *ctx) {
    (OpTys::template attachInterface<LinalgOpInterface<OpTys>>(*ctx), ...);
  }
};

// The dialect parameter is unused in the body; its type tells the registry which dialect this
// extension belongs to.
void attachBufferizationModels(NorvContext *ctx, LinalgDialect *) {
  LinalgOpInterfaceHelper<NORV_LINALG_STRUCTURED_OPS>::registerOpInterface(ctx);
  SoftmaxOp::attachInterface<SoftmaxOpInterface>(*ctx);
  PackOp::attachInterface<PackOpInterface>(*ctx);
  UnPackOp::attachInterface<UnPackOpInterface>(*ctx);
}

} // namespace

void norv::linalg::registerBufferizableOpInterfaceExternalModels(
    DialectRegistry &registry) {
  // Passes the function without calling it, so the models are attached when the registry applies
  // the extension, not during this call.
  registry.addExtension(&attachBufferizationModels);
}
