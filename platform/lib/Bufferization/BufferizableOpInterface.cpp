//===- BufferizableOpInterface.cpp - Queries, defaults and buffer helpers -===//
//
// The default answers of the interface slots, the conservative
// `AnalysisState`, the backward traversal over aliasing operands, and the
// helpers models call to get buffers and to replace ops by them.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/Interfaces/LoopLikeInterface.h>

#include <deque>

using namespace norv;
using namespace norv::bufferization;

//===----------------------------------------------------------------------===//
// Options
//===----------------------------------------------------------------------===//

BufferizationOptions::BufferizationOptions()
    : unknownTypeConverterFn([](TensorType type, Attribute memorySpace,
                                const BufferizationOptions &) {
        // Serves values that no model can type. The identity layout assumes a contiguous row-major
        // buffer, so tensor<4x8xf32> becomes memref<4x8xf32> when no memory space is set. The
        // third argument goes unused here, but a converter put in its place receives the options
        // through it.
        return getMemRefTypeWithStaticIdentityLayout(type, memorySpace);
      }) {}

// An empty filter admits every op. Once a filter is set, its answer alone decides.
bool BufferizationOptions::isOpAllowed(Operation *op) const {
  return !opFilter || opFilter(op);
}

// Null stands for three cases that callers cannot tell apart: no op, an op the filter rejects, and
// an op without a model. A filtered op therefore gets the same conservative answers from
// AnalysisState as an op nobody modelled.
BufferizableOpInterface
BufferizationOptions::dynCastBufferizableOp(Operation *op) const {
  if (!op || !isOpAllowed(op))
    return nullptr;
  return dyn_cast<BufferizableOpInterface>(op);
}

// A block argument has no defining op, so it reaches the overload above as null and yields null.
BufferizableOpInterface
BufferizationOptions::dynCastBufferizableOp(Value value) const {
  return dynCastBufferizableOp(value.getDefiningOp());
}

// A null memorySpace means the caller has no preference and takes the default space of the
// options. A space given explicitly wins over that default.
BaseMemRefType
bufferization::getAllocationType(TensorType tensorType,
                                 const BufferizationOptions &options,
                                 Attribute memorySpace) {
  return getMemRefTypeWithStaticIdentityLayout(
      tensorType, memorySpace ? memorySpace : options.defaultMemorySpace);
}

//===----------------------------------------------------------------------===//
// Default slot bodies
//===----------------------------------------------------------------------===//

namespace concept_detail = norv::bufferization::detail;
using Concept = concept_detail::BufferizableOpInterfaceConcept;

bool Concept::bufferizesToAllocation(Operation *, Value) const { return false; }
// Reads and writes both default to true, so a model that overrides neither has its operands
// treated as read and then overwritten. That may cost copies but loses no data. Models switch off
// what they can rule out, as the transfer_read model does for writes.
bool Concept::bufferizesToMemoryRead(Operation *, OpOperand &,
                                     const AnalysisState &) const {
  return true;
}
bool Concept::bufferizesToMemoryWrite(Operation *, OpOperand &,
                                      const AnalysisState &) const {
  return true;
}
// False withholds the claim of element-by-element access. A model has to make that claim itself.
bool Concept::bufferizesToElementwiseAccess(Operation *, const AnalysisState &,
                                            ArrayRef<OpOperand *>) const {
  return false;
}
bool Concept::resultBufferizesToMemoryWrite(Operation *, OpResult opResult,
                                            const AnalysisState &state) const {
  return concept_detail::defaultResultBufferizesToMemoryWrite(opResult, state);
}
bool Concept::mustBufferizeInPlace(Operation *, OpOperand &,
                                   const AnalysisState &) const {
  return false;
}
// Empty means that no result shares the operand's buffer. A model whose result reuses an operand
// must override this, because the default backward query below is derived from this answer.
AliasingValueList Concept::getAliasingValues(Operation *, OpOperand &,
                                             const AnalysisState &) const {
  return {};
}
AliasingOpOperandList
Concept::getAliasingOpOperands(Operation *, Value value,
                               const AnalysisState &state) const {
  return concept_detail::defaultGetAliasingOpOperands(value, state);
}
// A model without its own version gets the generic scheme: operands that are written but not in
// place are redirected to new tensors ahead of the op.
LogicalResult
Concept::resolveConflicts(Operation *op, RewriterBase &rewriter,
                          const AnalysisState &analysisState,
                          const BufferizationState &bufferizationState) const {
  return BufferizableOpInterface(op).resolveTensorOpOperandConflicts(
      rewriter, analysisState, bufferizationState);
}
// Results may be written in place unless the model objects. The models of constants and calls do
// object.
bool Concept::isWritable(Operation *, Value, const AnalysisState &) const {
  return true;
}
// False grants no exemption, so a read and a write that look like a conflict are treated as one.
bool Concept::isNotConflicting(Operation *, OpOperand *, OpOperand *,
                               const AnalysisState &) const {
  return false;
}
LogicalResult Concept::verifyAnalysis(Operation *,
                                      const AnalysisState &) const {
  return success();
}
// The invocation stack has to be handed on unchanged, since it is what ends the recursion on
// cyclic values.
FailureOr<BaseMemRefType>
Concept::getBufferType(Operation *, Value value,
                       const BufferizationOptions &options,
                       const BufferizationState &state,
                       SmallVector<Value, 6> &invocationStack) const {
  return concept_detail::defaultGetBufferType(value, options, state,
                                              invocationStack);
}
bool Concept::isRepetitiveRegion(Operation *op, unsigned index) const {
  return concept_detail::defaultIsRepetitiveRegion(BufferizableOpInterface(op),
                                                   index);
}
bool Concept::isParallelRegion(Operation *, unsigned) const { return false; }
bool Concept::hasTensorSemantics(Operation *op) const {
  return concept_detail::defaultHasTensorSemantics(op);
}
bool Concept::supportsUnstructuredControlFlow() const { return false; }

// A result counts as newly written when the op writes at least one operand the result aliases. For
// transfer_write the result aliases operand 1, which is written, so the answer is true. A select
// aliases operands 1 and 2 but writes neither, so the answer is false and a search for definitions
// goes on through it.
bool concept_detail::defaultResultBufferizesToMemoryWrite(
    OpResult opResult, const AnalysisState &state) {
  AliasingOpOperandList aliases = state.getAliasingOpOperands(opResult);
  // A result that aliases no operand holds contents the op made.
  if (aliases.empty())
    return true;
  for (const AliasingOpOperand &alias : aliases)
    if (state.bufferizesToMemoryWrite(*alias.opOperand))
      return true;
  return false;
}

// Inverts the forward query: each tensor operand is asked which values it aliases, and those that
// name this value are kept. A model that relies on this default must not build getAliasingValues
// on getAliasingOpOperands, or the two would call each other without end.
AliasingOpOperandList
concept_detail::defaultGetAliasingOpOperands(Value value,
                                             const AnalysisState &state) {
  AliasingOpOperandList result;
  Operation *op = value.getDefiningOp();
  if (!op)
    return result;
  for (OpOperand &operand : op->getOpOperands()) {
    // Operands that are not tensors, such as a select's condition, have no buffer to share, so the
    // model is not asked about them.
    if (!isa<TensorType>(operand.get().getType()))
      continue;
    for (const AliasingValue &alias : state.getAliasingValues(operand))
      if (alias.value == value)
        result.addAlias({&operand, alias.relation, alias.isDefinite});
  }
  return result;
}

FailureOr<BaseMemRefType> concept_detail::defaultGetBufferType(
    Value value, const BufferizationOptions &options,
    const BufferizationState &state, SmallVector<Value, 6> &invocationStack) {
  auto tensorType = dyn_cast<TensorType>(value.getType());
  if (!tensorType)
    return failure();
  if (isa<OpResult>(value)) {
    // A plain base state is enough here, because only alias relations are asked for. Those come
    // from the models and do not depend on in-place decisions.
    AnalysisState analysis(options);
    AliasingOpOperandList aliases = analysis.getAliasingOpOperands(value);
    // The first equivalent operand settles the type, since the result will be that very buffer. A
    // failure from it, for instance on a cycle, is returned as it is and does not fall through to
    // the allocation type.
    for (const AliasingOpOperand &alias : aliases)
      if (alias.relation == BufferRelation::Equivalent)
        return bufferization::getBufferType(alias.opOperand->get(), options,
                                            state, invocationStack);
    // Reached when no operand is equivalent, as for a select, whose two aliases are of unknown
    // relation.
    return getAllocationType(tensorType, options);
  }
  // Only block arguments get here. They have no operands to take a type from.
  return options.unknownTypeConverterFn(tensorType, options.defaultMemorySpace,
                                        options);
}

// All regions of a loop-like op count as repeated, whichever of them is asked about. The bound
// check makes an index past the last region answer false: with one region, index 0 gives true and
// index 1 gives false.
bool concept_detail::defaultIsRepetitiveRegion(
    BufferizableOpInterface bufferizableOp, unsigned index) {
  Operation *op = bufferizableOp.getOperation();
  return index < op->getNumRegions() && isa<LoopLikeOpInterface>(op);
}

// Looks at operands and results only. Tensors that appear solely inside nested regions do not
// count.
bool concept_detail::defaultHasTensorSemantics(Operation *op) {
  for (Value v : op->getOperands())
    if (isa<TensorType>(v.getType()))
      return true;
  for (Value v : op->getResults())
    if (isa<TensorType>(v.getType()))
      return true;
  return false;
}

//===----------------------------------------------------------------------===//
// AnalysisState
//===----------------------------------------------------------------------===//

AnalysisState::AnalysisState(const BufferizationOptions &options)
    : options(options) {}
AnalysisState::~AnalysisState() = default;

// Empty for block arguments and for results of ops without a model. The backward walk relies on
// this to recognise values it cannot trace further.
AliasingOpOperandList AnalysisState::getAliasingOpOperands(Value value) const {
  if (BufferizableOpInterface op = options.dynCastBufferizableOp(value))
    return op.getAliasingOpOperands(value, *this);
  return {};
}

AliasingValueList AnalysisState::getAliasingValues(OpOperand &opOperand) const {
  if (BufferizableOpInterface op =
          options.dynCastBufferizableOp(opOperand.getOwner()))
    return op.getAliasingValues(opOperand, *this);
  return {};
}

bool AnalysisState::bufferizesToMemoryRead(OpOperand &opOperand) const {
  if (BufferizableOpInterface op =
          options.dynCastBufferizableOp(opOperand.getOwner()))
    return op.bufferizesToMemoryRead(opOperand, *this);
  // An op without a model may read anything it is given.
  return true;
}

bool AnalysisState::bufferizesToMemoryWrite(OpOperand &opOperand) const {
  if (BufferizableOpInterface op =
          options.dynCastBufferizableOp(opOperand.getOwner()))
    return op.bufferizesToMemoryWrite(opOperand, *this);
  // An op without a model receives a tensor; it cannot write the buffer.
  return false;
}

// Block arguments and results of ops without a model count as written, because nothing is known
// about where their contents come from. findDefinitions therefore stops at them and reports them.
bool AnalysisState::bufferizesToMemoryWrite(Value value) const {
  auto result = dyn_cast<OpResult>(value);
  if (!result)
    return true;
  if (BufferizableOpInterface op = options.dynCastBufferizableOp(value))
    return op.resultBufferizesToMemoryWrite(result, *this);
  return true;
}

// Holds for operands that merely pass their buffer on, such as the two choices of a select.
bool AnalysisState::bufferizesToAliasOnly(OpOperand &opOperand) const {
  return !bufferizesToMemoryRead(opOperand) &&
         !bufferizesToMemoryWrite(opOperand);
}

// Follows uses forward, through values that alias the operand, until some op reads. With r =
// select c, a, b and a transfer_read of r, the select itself does not read a, but the use of r
// does, so a is read.
bool AnalysisState::isValueRead(Value value) const {
  SmallVector<OpOperand *> worklist;
  DenseSet<OpOperand *> visited;
  for (OpOperand &use : value.getUses())
    worklist.push_back(&use);
  while (!worklist.empty()) {
    OpOperand *use = worklist.pop_back_val();
    // Each use is expanded once, which ends the search when aliases lead back to a use already
    // handled.
    if (!visited.insert(use).second)
      continue;
    if (bufferizesToMemoryRead(*use))
      return true;
    for (const AliasingValue &alias : getAliasingValues(*use))
      for (OpOperand &next : alias.value.getUses())
        worklist.push_back(&next);
  }
  return false;
}

namespace {
/// The backward walk shared by the traversal entry points.
SetVector<Value> walkReverseUseDefChain(const AnalysisState &state, Value start,
                                        OpOperand *startOperand,
                                        function_ref<bool(Value)> condition,
                                        const TraversalConfig &config,
                                        DenseSet<OpOperand *> *visited) {
  // Keeps insertion order, so callers see values nearest to the start first and results do not
  // depend on hashing.
  SetVector<Value> result;
  DenseSet<OpOperand *> localVisited;
  // A caller may share one set between several walks. Operands followed by an earlier walk are
  // then not followed again, so a later walk can return fewer values than it would alone.
  DenseSet<OpOperand *> &seen = visited ? *visited : localVisited;
  // Values reached, in the order found; an operand is followed once, so
  // cyclic chains (loop-carried values) end.
  std::deque<Value> worklist;
  DenseSet<Value> seenValues;
  // Marking the starting operand keeps a chain that leads back to it from following it a second
  // time.
  if (startOperand)
    seen.insert(startOperand);
  worklist.push_back(start);
  while (!worklist.empty()) {
    Value value = worklist.front();
    worklist.pop_front();
    // Different operands can lead to the same value, as when both choices of a select are one
    // tensor. Tracking operands alone would visit that value twice.
    if (!seenValues.insert(value).second)
      continue;
    // A match closes its branch, and nothing behind the value is looked at. Other branches in the
    // queue continue.
    if (condition(value)) {
      result.insert(value);
      continue;
    }
    // Records the value at which the walk stopped, not the operand it declined to follow, and only
    // if the configuration asks for leaves.
    auto leaf = [&]() {
      if (config.alwaysIncludeLeaves)
        result.insert(value);
    };
    Operation *op = value.getDefiningOp();
    if (!op) {
      leaf();
      continue;
    }
    if (!state.getOptions().dynCastBufferizableOp(op)) {
      if (!config.followUnknownOps) {
        leaf();
        continue;
      }
      // Stays false when the op has no tensor operands, and also when all of them were followed
      // before. In both cases the value ends its branch.
      bool any = false;
      for (OpOperand &operand : op->getOpOperands())
        if (isa<TensorType>(operand.get().getType()) &&
            seen.insert(&operand).second) {
          worklist.push_back(operand.get());
          any = true;
        }
      if (!any)
        leaf();
      continue;
    }
    AliasingOpOperandList aliases = state.getAliasingOpOperands(value);
    if (aliases.empty()) {
      leaf();
      continue;
    }
    // Aliases are judged one by one, so a value can be a leaf and still lead further. With
    // followEquivalentOnly, an unknown alias records the value as a leaf while an equivalent one
    // beside it is queued.
    for (const AliasingOpOperand &alias : aliases) {
      if (config.followEquivalentOnly &&
          alias.relation != BufferRelation::Equivalent) {
        leaf();
        continue;
      }
      if (config.followInPlaceOnly && !state.isInPlace(*alias.opOperand)) {
        leaf();
        continue;
      }
      // A change of type ends the branch unless a tensor.cast made it, as from tensor<4xf32> to
      // tensor<?xf32>.
      if (config.followSameTypeOrCastsOnly &&
          alias.opOperand->get().getType() != value.getType() &&
          !isa<tensor::CastOp>(op)) {
        leaf();
        continue;
      }
      if (seen.insert(alias.opOperand).second)
        worklist.push_back(alias.opOperand->get());
    }
  }
  return result;
}
} // namespace

SetVector<Value> AnalysisState::findValueInReverseUseDefChain(
    OpOperand *opOperand, function_ref<bool(Value)> condition,
    TraversalConfig config, DenseSet<OpOperand *> *visited) const {
  return walkReverseUseDefChain(*this, opOperand->get(), opOperand, condition,
                                config, visited);
}

SetVector<Value> AnalysisState::findDefinitions(OpOperand *opOperand) const {
  return findDefinitions(opOperand->get());
}

// Returns the values at which contents were last written, going backward. Leaves are left out, so
// an alloc_tensor without a copy yields nothing: its contents are undefined, and no write defined
// them.
SetVector<Value> AnalysisState::findDefinitions(Value value) const {
  TraversalConfig config;
  config.alwaysIncludeLeaves = false;
  return walkReverseUseDefChain(
      *this, value, nullptr,
      [&](Value v) { return bufferizesToMemoryWrite(v); }, config, nullptr);
}

// It follows that with the base state no written operand is in place, so conflict resolution gives
// each written ranked tensor operand a tensor of its own.
bool AnalysisState::isInPlace(OpOperand &opOperand) const {
  // Without an analysis only operands that are neither read nor written
  // (they just hand on their buffer) are known to be safe in place.
  return bufferizesToAliasOnly(opOperand);
}

// This answer and the next are the cautious pair: two values are never claimed to be the same
// buffer, yet are always assumed to overlap.
bool AnalysisState::areEquivalentBufferizedValues(Value, Value) const {
  return false;
}

bool AnalysisState::areAliasingBufferizedValues(Value, Value) const {
  return true;
}

// False means the old contents may matter, so this query alone never saves a copy.
bool AnalysisState::hasUndefinedContents(OpOperand *) const { return false; }

void AnalysisState::resetCache() {}

//===----------------------------------------------------------------------===//
// Buffers of tensors
//===----------------------------------------------------------------------===//

FailureOr<BaseMemRefType>
bufferization::getBufferType(Value value, const BufferizationOptions &options,
                             const BufferizationState &state) {
  SmallVector<Value, 6> invocationStack;
  return getBufferType(value, options, state, invocationStack);
}

FailureOr<BaseMemRefType>
bufferization::getBufferType(Value value, const BufferizationOptions &options,
                             const BufferizationState &state,
                             SmallVector<Value, 6> &invocationStack) {
  auto tensorType = dyn_cast<TensorType>(value.getType());
  if (!tensorType)
    return failure();
  // Comes before the cycle check and the models because the memref is already at hand, and its
  // exact layout and memory space must be kept.
  if (auto toTensor = value.getDefiningOp<ToTensorOp>())
    return cast<BaseMemRefType>(toTensor.getMemref().getType());
  // A value met again on the way is part of a cycle: no answer from it.
  for (Value seen : invocationStack)
    if (seen == value)
      return failure();
  // A block argument is typed by the op that holds its block, for example a loop for its body
  // arguments. A block without a parent op gives null, which ends in the fallback converter below.
  Operation *owner = value.getDefiningOp();
  if (!owner)
    owner = cast<BlockArgument>(value).getOwner()->getParentOp();
  BufferizableOpInterface op = options.dynCastBufferizableOp(owner);
  if (!op)
    return options.unknownTypeConverterFn(tensorType,
                                          options.defaultMemorySpace, options);
  // The stack holds just the chain being resolved. Popping after success and failure alike lets
  // the same value be asked for again by another operand without being mistaken for a cycle.
  invocationStack.push_back(value);
  FailureOr<BaseMemRefType> type =
      op.getBufferType(value, options, state, invocationStack);
  invocationStack.pop_back();
  return type;
}

FailureOr<Value> bufferization::getBuffer(RewriterBase &rewriter, Value value,
                                          const BufferizationOptions &options,
                                          const BufferizationState &state) {
  if (!isa<TensorType>(value.getType()))
    return failure();
  if (auto toTensor = value.getDefiningOp<ToTensorOp>())
    return toTensor.getMemref();
  FailureOr<BaseMemRefType> type = getBufferType(value, options, state);
  if (failed(type))
    return failure();
  OpBuilder::InsertionGuard guard(rewriter);
  // Right after the definition, the new op dominates the later uses of the value. The guard then
  // gives the caller its insertion point back, so models can go on creating ops where they were.
  rewriter.setInsertionPointAfterValue(value);
  return rewriter.create<ToBufferOp>(value.getLoc(), *type, value).getResult();
}

// Expects one value per result, each available before op. Buffers for tensor results are wrapped
// so that remaining tensor users keep their types, while other values are passed through as they
// are. An unused tensor result gets an empty replacement, which avoids a to_tensor without users.
void bufferization::replaceOpWithBufferizedValues(RewriterBase &rewriter,
                                                  Operation *op,
                                                  ValueRange values) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  SmallVector<Value> replacements;
  for (auto [result, value] : wexo::zip_equal(op->getResults(), values)) {
    Value replacement = value;
    if (isa<TensorType>(result.getType()) && value &&
        isa<BaseMemRefType>(value.getType())) {
      // Users still on tensors read the buffer through a to_tensor.
      replacement =
          result.use_empty()
              ? Value()
              : rewriter
                    .create<ToTensorOp>(op->getLoc(), result.getType(), value)
                    .getResult();
    }
    replacements.push_back(replacement);
  }
  rewriter.replaceOp(op, replacements);
}

// Fails for anything but a ranked tensor. With copy set, no sizes are passed because the copied
// tensor supplies the shape. Without it, the dynamic extents are read from shapedValue.
FailureOr<Value> bufferization::allocateTensorForShapedValue(OpBuilder &b,
                                                             Location loc,
                                                             Value shapedValue,
                                                             bool copy) {
  auto type = dyn_cast<RankedTensorType>(shapedValue.getType());
  if (!type)
    return failure();
  if (copy)
    return b.create<AllocTensorOp>(loc, type, ValueRange{}, shapedValue)
        .getResult();
  // Sizes are listed in dimension order, with static ones left out. For tensor<?x4x?xf32> this
  // makes dim ops for dimensions 0 and 2 and passes two sizes.
  SmallVector<Value> dynamicSizes;
  for (int64_t d = 0; d < type.getRank(); ++d)
    if (type.isDynamicDim(d))
      dynamicSizes.push_back(
          b.create<tensor::DimOp>(loc, shapedValue, d).getResult());
  return b.create<AllocTensorOp>(loc, type, dynamicSizes).getResult();
}

//===----------------------------------------------------------------------===//
// Conflict resolution
//===----------------------------------------------------------------------===//

namespace {
/// True when the op writes every element of the operand's buffer without
/// reading it, so a copy of the old contents is not needed.
bool overwritesEntirely(Operation *op, OpOperand &operand,
                        const AnalysisState &state) {
  // This check comes first because even an op that writes all elements needs the old ones if it
  // reads them, as an accumulating linalg init does.
  if (state.bufferizesToMemoryRead(operand))
    return false;
  if (auto materialize = dyn_cast<MaterializeInDestinationOp>(op))
    return operand.getOperandNumber() == 1;
  // The structured ops, softmax, pack and unpack write their whole inits.
  if (op->getDialect() &&
      op->getDialect()->getNamespace() == StringRef("linalg"))
    return true;
  return false;
}
} // namespace

LogicalResult BufferizableOpInterface::resolveTensorOpOperandConflicts(
    RewriterBase &rewriter, const AnalysisState &analysisState,
    const BufferizationState &) {
  Operation *op = getOperation();
  OpBuilder::InsertionGuard guard(rewriter);
  // New tensors must be defined before the op that takes them as operands.
  rewriter.setInsertionPoint(op);
  for (OpOperand &operand : op->getOpOperands()) {
    if (!isa<RankedTensorType>(operand.get().getType()))
      continue;
    // An operand that is only read needs no tensor of its own, however many others share the
    // buffer. Only a write that is not in place could damage contents someone else still uses.
    if (analysisState.isInPlace(operand) ||
        !analysisState.bufferizesToMemoryWrite(operand))
      continue;
    // A copy is made only if the old contents exist and can still be seen. For a transfer_write
    // into t under the base state, operand 1 is read as well as written, so copy is true and the
    // write goes to a copy of t.
    bool copy = !analysisState.hasUndefinedContents(&operand) &&
                !overwritesEntirely(op, operand, analysisState);
    FailureOr<Value> alloc = allocateTensorForShapedValue(
        rewriter, op->getLoc(), operand.get(), copy);
    // Operands redirected before the failure keep their new tensors; nothing is rolled back here.
    if (failed(alloc))
      return failure();
    // The change goes through the rewriter so that whoever tracks its modifications learns of it.
    rewriter.modifyOpInPlace(op, [&]() { operand.set(*alloc); });
  }
  return success();
}
