//===- BufferizableOpInterface.h - Ops that can be bufferized ---*- C++ -*-===//
//
// The interface through which bufferization asks an op which of its tensor
// operands it reads and writes, which results share a buffer with which
// operands, and how to rewrite it on buffers; the aliasing records; the
// options and states the queries and rewrites receive; and the helpers
// models use to get the buffer of a tensor and to replace an op by
// buffers.
//
// A tensor value bufferizes to one buffer (a memref). An op result that
// aliases an operand shares the operand's buffer; the relation says
// whether the two buffers are the same (equivalent) or only overlap. The
// analysis decides for every written operand whether the write may happen
// in the operand's buffer ("in place") or needs a copy ("out of place").
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/SymbolTable.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseSet.h>
#include <wexo/FunctionRef.h>
#include <wexo/SetVector.h>

#include <functional>
#include <initializer_list>

namespace norv::bufferization {

class AnalysisState;
class BufferizableOpInterface;
class BufferizationState;
struct BufferizationOptions;

/// How two buffers relate: `Unknown` may overlap, `Equivalent` is the same
/// buffer.
enum class BufferRelation { Unknown = 0, Equivalent = 1 };

/// A value whose buffer aliases the buffer of an operand.
struct AliasingValue {
  AliasingValue(Value value, BufferRelation relation, bool isDefinite = true)
      : value(value), relation(relation), isDefinite(isDefinite) {}
  Value value;
  BufferRelation relation;
  /// False when the value may or may not alias (e.g. one arm of a select).
  bool isDefinite;
};

/// An operand whose buffer aliases the buffer of a value.
struct AliasingOpOperand {
  AliasingOpOperand(OpOperand *opOperand, BufferRelation relation,
                    bool isDefinite = true)
      : opOperand(opOperand), relation(relation), isDefinite(isDefinite) {}
  OpOperand *opOperand;
  BufferRelation relation;
  bool isDefinite;
};

/// A list of aliasing records.
template <typename T> class AliasList {
public:
  AliasList() = default;
  AliasList(std::initializer_list<T> elems) : aliases(elems) {}
  void addAlias(T alias) { aliases.push_back(alias); }
  size_t getNumAliases() const { return aliases.size(); }
  ArrayRef<T> getAliases() const { return aliases; }
  bool empty() const { return aliases.empty(); }
  auto begin() const { return aliases.begin(); }
  auto end() const { return aliases.end(); }

private:
  SmallVector<T> aliases;
};
using AliasingValueList = AliasList<AliasingValue>;
using AliasingOpOperandList = AliasList<AliasingOpOperand>;

/// What to bufferize and how.
struct BufferizationOptions {
  /// Decides whether an op is bufferized; a null filter allows every op.
  using OpFilterFn = std::function<bool(Operation *)>;
  /// The buffer type of a tensor whose producer says nothing about it
  /// (function arguments, results of ops without a model).
  using UnknownTypeConverterFn = std::function<BaseMemRefType(
      TensorType, Attribute memorySpace, const BufferizationOptions &)>;

  /// The default converter gives the identity layout.
  BufferizationOptions();

  OpFilterFn opFilter;
  /// Memory space of the buffers bufferization allocates (null: default).
  Attribute defaultMemorySpace;
  UnknownTypeConverterFn unknownTypeConverterFn;
  /// Rewrite function signatures to buffers. Off: arguments enter through
  /// to_buffer and results leave through to_tensor, the signature stays.
  bool bufferizeFunctionBoundaries = false;
  /// Make every write out of place (a copy before each write), skipping the
  /// analysis.
  bool copyBeforeWrite = false;
  /// Run the analysis only and annotate the ops with its decisions.
  bool testAnalysisOnly = false;
  /// Leave ops without a model on tensors (their tensor operands are served
  /// through to_tensor) instead of refusing the input.
  bool allowUnknownOps = false;
  /// Free each allocation the driver made at the end of its block when it
  /// does not escape the block.
  bool insertDeallocs = true;

  /// True when the filter allows `op`.
  bool isOpAllowed(Operation *op) const;
  /// The op's model when the op has one and is allowed, else null.
  BufferizableOpInterface dynCastBufferizableOp(Operation *op) const;
  /// The model of the op defining `value` (null for block arguments).
  BufferizableOpInterface dynCastBufferizableOp(Value value) const;
};

/// How the backward traversal of `findValueInReverseUseDefChain` walks.
struct TraversalConfig {
  /// Report the values where the traversal stops without a match.
  bool alwaysIncludeLeaves = true;
  /// Follow only operands the analysis decided in place.
  bool followInPlaceOnly = false;
  /// Follow only aliases with an equivalent buffer.
  bool followEquivalentOnly = false;
  /// Visit a value again when several paths reach it.
  bool revisitAlreadyVisitedValues = false;
  /// Follow only aliases of the same type or tensor casts.
  bool followSameTypeOrCastsOnly = false;
  /// Continue through ops that have no model (as if nothing aliased).
  bool followUnknownOps = false;
};

/// Queries of the interface with the answers of an analysis. This base
/// class has none: every operand may alias, nothing is known to be in
/// place, every write conflicts.
class AnalysisState {
public:
  explicit AnalysisState(const BufferizationOptions &options);
  virtual ~AnalysisState();
  AnalysisState(const AnalysisState &) = delete;
  AnalysisState &operator=(const AnalysisState &) = delete;

  const BufferizationOptions &getOptions() const { return options; }

  AliasingOpOperandList getAliasingOpOperands(Value value) const;
  AliasingValueList getAliasingValues(OpOperand &opOperand) const;
  bool bufferizesToMemoryRead(OpOperand &opOperand) const;
  bool bufferizesToMemoryWrite(OpOperand &opOperand) const;
  /// True when the value's buffer holds data written by its producer (a
  /// block argument or a result of an op without a model counts).
  bool bufferizesToMemoryWrite(Value value) const;
  /// Neither read nor written: the operand only gives its buffer.
  bool bufferizesToAliasOnly(OpOperand &opOperand) const;
  /// True when some use of `value` or of an alias reached through results
  /// reads it.
  bool isValueRead(Value value) const;

  /// The values found by walking backwards from `opOperand` through the
  /// aliasing operands of producers, stopping at values for which
  /// `condition` holds (reported) and at leaves (reported when
  /// `alwaysIncludeLeaves`). Every operand is visited at most once even
  /// without `visited`, so cyclic chains end.
  SetVector<Value>
  findValueInReverseUseDefChain(OpOperand *opOperand,
                                function_ref<bool(Value)> condition,
                                TraversalConfig config = {},
                                DenseSet<OpOperand *> *visited = nullptr) const;
  /// The values whose writes define the contents `opOperand` reads; empty
  /// for a value that comes straight from an empty tensor.
  SetVector<Value> findDefinitions(OpOperand *opOperand) const;
  /// The same for a value (its uses are not needed).
  SetVector<Value> findDefinitions(Value value) const;

  virtual bool isInPlace(OpOperand &opOperand) const;
  virtual bool areEquivalentBufferizedValues(Value v1, Value v2) const;
  virtual bool areAliasingBufferizedValues(Value v1, Value v2) const;
  /// True when the operand's contents are undefined (an empty tensor).
  virtual bool hasUndefinedContents(OpOperand *opOperand) const;
  /// Drops cached answers after the IR changed.
  virtual void resetCache();

private:
  const BufferizationOptions &options;
};

/// The state a bufferization run keeps: symbol tables and the allocations
/// it made.
class BufferizationState {
public:
  BufferizationState() = default;
  SymbolTableCollection &getSymbolTables() { return symbolTables; }
  /// Records an allocation made by the run (for dealloc placement).
  void recordAllocation(Value buffer) { allocations.push_back(buffer); }
  ArrayRef<Value> getAllocations() const { return allocations; }

private:
  SymbolTableCollection symbolTables;
  SmallVector<Value> allocations;
};

namespace detail {
struct BufferizableOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<BufferizableOpInterface> {
  /// 1. True when `value` is a new allocation of the op.
  virtual bool bufferizesToAllocation(Operation *op, Value value) const;
  /// 2. True when the op reads the operand's buffer.
  virtual bool bufferizesToMemoryRead(Operation *op, OpOperand &opOperand,
                                      const AnalysisState &state) const;
  /// 3. True when the op writes the operand's buffer (if in place).
  virtual bool bufferizesToMemoryWrite(Operation *op, OpOperand &opOperand,
                                       const AnalysisState &state) const;
  /// 4. True when every element of the listed operands is read and written
  /// only at its own position.
  virtual bool
  bufferizesToElementwiseAccess(Operation *op, const AnalysisState &state,
                                ArrayRef<OpOperand *> opOperands) const;
  /// 5. True when the buffer of `opResult` holds data the op wrote.
  virtual bool resultBufferizesToMemoryWrite(Operation *op, OpResult opResult,
                                             const AnalysisState &state) const;
  /// 6. True when the operand must bufferize in place.
  virtual bool mustBufferizeInPlace(Operation *op, OpOperand &opOperand,
                                    const AnalysisState &state) const;
  /// 7. The values whose buffers alias the operand's buffer.
  virtual AliasingValueList getAliasingValues(Operation *op,
                                              OpOperand &opOperand,
                                              const AnalysisState &state) const;
  /// 8. The operands whose buffers alias the value's buffer.
  virtual AliasingOpOperandList
  getAliasingOpOperands(Operation *op, Value value,
                        const AnalysisState &state) const;
  /// 9. Inserts the tensor copies that the analysis asks for.
  virtual LogicalResult
  resolveConflicts(Operation *op, RewriterBase &rewriter,
                   const AnalysisState &analysisState,
                   const BufferizationState &bufferizationState) const;
  /// 10. Rewrites the op on buffers.
  virtual LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                                  const BufferizationOptions &options,
                                  BufferizationState &state) const = 0;
  /// 11. True when the buffer of `value` may be written.
  virtual bool isWritable(Operation *op, Value value,
                          const AnalysisState &state) const;
  /// 12. True when a write through `uWrite` cannot clobber the data read
  /// through `uRead`, whatever the aliasing says.
  virtual bool isNotConflicting(Operation *op, OpOperand *uRead,
                                OpOperand *uWrite,
                                const AnalysisState &state) const;
  /// 13. Checks the analysis result for this op.
  virtual LogicalResult verifyAnalysis(Operation *op,
                                       const AnalysisState &state) const;
  /// 14. The buffer type `value` bufferizes to.
  virtual FailureOr<BaseMemRefType>
  getBufferType(Operation *op, Value value, const BufferizationOptions &options,
                const BufferizationState &state,
                SmallVector<Value, 6> &invocationStack) const;
  /// 15. True when region `index` may run more than once.
  virtual bool isRepetitiveRegion(Operation *op, unsigned index) const;
  /// 16. True when region `index` runs in parallel with itself.
  virtual bool isParallelRegion(Operation *op, unsigned index) const;
  /// 17. True when the op has a tensor operand or result.
  virtual bool hasTensorSemantics(Operation *op) const;
  /// 18. True when the op's regions may hold several blocks.
  virtual bool supportsUnstructuredControlFlow() const;
};
} // namespace detail

class BufferizableOpInterface
    : public OpInterface<BufferizableOpInterface,
                         detail::BufferizableOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  bool bufferizesToAllocation(Value value) {
    return getImpl()->bufferizesToAllocation(getOperation(), value);
  }
  bool bufferizesToMemoryRead(OpOperand &opOperand,
                              const AnalysisState &state) {
    return getImpl()->bufferizesToMemoryRead(getOperation(), opOperand, state);
  }
  bool bufferizesToMemoryWrite(OpOperand &opOperand,
                               const AnalysisState &state) {
    return getImpl()->bufferizesToMemoryWrite(getOperation(), opOperand, state);
  }
  bool bufferizesToElementwiseAccess(const AnalysisState &state,
                                     ArrayRef<OpOperand *> opOperands) {
    return getImpl()->bufferizesToElementwiseAccess(getOperation(), state,
                                                    opOperands);
  }
  bool resultBufferizesToMemoryWrite(OpResult opResult,
                                     const AnalysisState &state) {
    return getImpl()->resultBufferizesToMemoryWrite(getOperation(), opResult,
                                                    state);
  }
  bool mustBufferizeInPlace(OpOperand &opOperand, const AnalysisState &state) {
    return getImpl()->mustBufferizeInPlace(getOperation(), opOperand, state);
  }
  AliasingValueList getAliasingValues(OpOperand &opOperand,
                                      const AnalysisState &state) {
    return getImpl()->getAliasingValues(getOperation(), opOperand, state);
  }
  AliasingOpOperandList getAliasingOpOperands(Value value,
                                              const AnalysisState &state) {
    return getImpl()->getAliasingOpOperands(getOperation(), value, state);
  }
  LogicalResult resolveConflicts(RewriterBase &rewriter,
                                 const AnalysisState &analysisState,
                                 const BufferizationState &bufferizationState) {
    return getImpl()->resolveConflicts(getOperation(), rewriter, analysisState,
                                       bufferizationState);
  }
  LogicalResult bufferize(RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) {
    return getImpl()->bufferize(getOperation(), rewriter, options, state);
  }
  bool isWritable(Value value, const AnalysisState &state) {
    return getImpl()->isWritable(getOperation(), value, state);
  }
  bool isNotConflicting(OpOperand *uRead, OpOperand *uWrite,
                        const AnalysisState &state) {
    return getImpl()->isNotConflicting(getOperation(), uRead, uWrite, state);
  }
  LogicalResult verifyAnalysis(const AnalysisState &state) {
    return getImpl()->verifyAnalysis(getOperation(), state);
  }
  FailureOr<BaseMemRefType>
  getBufferType(Value value, const BufferizationOptions &options,
                const BufferizationState &state,
                SmallVector<Value, 6> &invocationStack) {
    return getImpl()->getBufferType(getOperation(), value, options, state,
                                    invocationStack);
  }
  bool isRepetitiveRegion(unsigned index) {
    return getImpl()->isRepetitiveRegion(getOperation(), index);
  }
  bool isParallelRegion(unsigned index) {
    return getImpl()->isParallelRegion(getOperation(), index);
  }
  bool hasTensorSemantics() {
    return getImpl()->hasTensorSemantics(getOperation());
  }
  bool supportsUnstructuredControlFlow() {
    return getImpl()->supportsUnstructuredControlFlow();
  }

  /// Replaces every tensor operand the analysis put out of place by a copy
  /// (a `bufferization.alloc_tensor`, with the operand as its copy unless
  /// the op overwrites the whole buffer or the contents are undefined).
  LogicalResult
  resolveTensorOpOperandConflicts(RewriterBase &rewriter,
                                  const AnalysisState &analysisState,
                                  const BufferizationState &bufferizationState);
};

namespace detail {
/// True when an aliasing operand is written, or the result aliases no
/// operand (the op makes its contents).
bool defaultResultBufferizesToMemoryWrite(OpResult opResult,
                                          const AnalysisState &state);
/// The operands whose aliasing values name `value`, with their relation.
AliasingOpOperandList defaultGetAliasingOpOperands(Value value,
                                                   const AnalysisState &state);
/// The buffer type of the first aliasing operand's value, else the
/// identity-layout memref of the tensor type in the default memory space.
FailureOr<BaseMemRefType>
defaultGetBufferType(Value value, const BufferizationOptions &options,
                     const BufferizationState &state,
                     SmallVector<Value, 6> &invocationStack);
/// True for a region of a loop.
bool defaultIsRepetitiveRegion(BufferizableOpInterface bufferizableOp,
                               unsigned index);
/// True when some operand or result is a tensor.
bool defaultHasTensorSemantics(Operation *op);
} // namespace detail

/// The buffer of tensor `value`: the memref of a defining to_tensor, else a
/// new `bufferization.to_buffer` just after the definition. Fails, creating
/// nothing, when `value` is not a ranked tensor or its buffer type cannot
/// be found.
FailureOr<Value> getBuffer(RewriterBase &rewriter, Value value,
                           const BufferizationOptions &options,
                           const BufferizationState &state);
/// The buffer type of tensor `value`.
FailureOr<BaseMemRefType> getBufferType(Value value,
                                        const BufferizationOptions &options,
                                        const BufferizationState &state);
FailureOr<BaseMemRefType> getBufferType(Value value,
                                        const BufferizationOptions &options,
                                        const BufferizationState &state,
                                        SmallVector<Value, 6> &invocationStack);
/// Replaces the results of `op` by `values` (one per result; a tensor
/// result takes a buffer, and its remaining tensor uses read a new
/// `to_tensor` of it), then erases `op`.
void replaceOpWithBufferizedValues(RewriterBase &rewriter, Operation *op,
                                   ValueRange values);
/// Creates a `bufferization.alloc_tensor` of the shape of `shapedValue`
/// (a tensor), a copy of it when `copy`, at the rewriter's insertion point.
FailureOr<Value> allocateTensorForShapedValue(OpBuilder &b, Location loc,
                                              Value shapedValue, bool copy);
/// The memref type a new allocation for `tensorType` gets.
BaseMemRefType getAllocationType(TensorType tensorType,
                                 const BufferizationOptions &options,
                                 Attribute memorySpace = {});

} // namespace norv::bufferization
