//===- OneShotAnalysis.h - In-place analysis and the one-shot driver -*- C++
//-*-//
//
// The one-shot analysis decides, for every tensor operand an op writes,
// whether the write may happen in the operand's buffer. A write goes out
// of place (into a copy) when
//  - an alias of the buffer holds a value that is read after the write
//    (through slices, casts and loop iteration arguments included),
//  - an alias of the buffer is not writable (function arguments, unless
//    function boundaries are bufferized and the argument is marked
//    "bufferization.writable", constants, to_tensor without "writable"),
//  - another operand of the same op writes into the same buffer,
//  - the write happens in a parallel region into a buffer defined outside
//    it.
// Operands that are only handed on (slices, casts) are always in place;
// their alias and equivalence sets grow as the decisions are taken, in
// program order. A final check repeats the test for every in-place write
// with the complete sets and moves writes out of place until nothing
// conflicts.
//
// `runOneShotBufferize` checks the input (every tensor op must have a
// model; unranked tensors, ops to be rewritten in destination-passing
// style first and unstructured control flow are refused with an error on
// the op, before anything changes), runs the analysis, inserts the copies
// it asks for, bufferizes every op in program order (producers before
// users), folds to_buffer(to_tensor(x)) pairs and frees the allocations it
// made with `memref.dealloc` at the end of their block. An allocation that
// escapes its block (returned, yielded, or passed to an op that may keep
// it) is not freed.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>
#include <norv/IR/DialectRegistry.h>

#include <memory>

namespace norv::bufferization {

/// The result of the one-shot analysis.
class OneShotAnalysisState : public AnalysisState {
public:
  OneShotAnalysisState(Operation *op, const BufferizationOptions &options);
  ~OneShotAnalysisState() override;

  /// Runs the analysis over the ops nested in the op given at construction.
  LogicalResult analyze();

  bool isInPlace(OpOperand &opOperand) const override;
  bool areEquivalentBufferizedValues(Value v1, Value v2) const override;
  bool areAliasingBufferizedValues(Value v1, Value v2) const override;
  bool hasUndefinedContents(OpOperand *opOperand) const override;
  void resetCache() override;

  /// Records a decision (used by the analysis and by tests).
  void bufferizeInPlace(OpOperand &opOperand);
  void bufferizeOutOfPlace(OpOperand &opOperand);
  /// True when the analysis decided `opOperand` (in or out of place).
  bool isDecided(OpOperand &opOperand) const;

  /// True when bufferizing `opOperand` in place would clobber data that is
  /// still needed, with the current alias sets.
  bool wouldCreateConflict(OpOperand &opOperand) const;

  /// Adds discardable attribute "__inplace_operands_attr__" to every
  /// analysed op: one string per operand, "true" (in place), "false" (out of
  /// place) or "none" (not a tensor).
  void annotate() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

/// Analyses and bufferizes the ops nested in `op`. Fails with an error on
/// the offending op, and leaves the IR unchanged, for input it refuses.
LogicalResult runOneShotBufferize(Operation *op,
                                  const BufferizationOptions &options,
                                  BufferizationState &state);

/// Inserts a `memref.dealloc` at the end of the block of every allocation
/// in `allocations` that does not escape its block.
void insertDeallocations(RewriterBase &rewriter, ArrayRef<Value> allocations);

/// Adds the bufferization models of the platform's tensor, bufferization,
/// arith, scf, func and vector ops to `registry`.
void registerBufferizableOpInterfaceExternalModels(DialectRegistry &registry);

} // namespace norv::bufferization
