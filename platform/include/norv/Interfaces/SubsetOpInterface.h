//===- SubsetOpInterface.h - Ops that read or write a subset ----*- C++ -*-===//
//
// Interfaces of ops that operate on a subset of a tensor:
//  - `SubsetOpInterface`: the subset can be compared with the subset of
//    another such op (equivalent, disjoint) and described as a
//    hyper-rectangle when it is one;
//  - `SubsetExtractionOpInterface`: the op reads a subset of its source
//    operand (e.g. `tensor.extract_slice`);
//  - `SubsetInsertionOpInterface`: the op writes its source into a subset of
//    its destination operand and yields the updated destination (e.g.
//    `tensor.insert_slice`).
// Loop-invariant extraction/insertion pairs can be hoisted with these
// queries alone.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/LoopLikeInterface.h>
#include <norv/Interfaces/ViewLikeInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

namespace norv {

/// A strided hyper-rectangle: one offset, size and stride per dimension.
class HyperrectangularSlice {
public:
  HyperrectangularSlice(ArrayRef<OpFoldResult> offsets,
                        ArrayRef<OpFoldResult> sizes,
                        ArrayRef<OpFoldResult> strides);
  /// Offsets and sizes with unit strides.
  HyperrectangularSlice(ArrayRef<OpFoldResult> offsets,
                        ArrayRef<OpFoldResult> sizes);
  /// The slice addressed by `op`.
  explicit HyperrectangularSlice(OffsetSizeAndStrideOpInterface op);

  NorvContext *getContext() const;
  ArrayRef<OpFoldResult> getMixedOffsets() const { return mixedOffsets; }
  ArrayRef<OpFoldResult> getMixedSizes() const { return mixedSizes; }
  ArrayRef<OpFoldResult> getMixedStrides() const { return mixedStrides; }

private:
  SmallVector<OpFoldResult> mixedOffsets;
  SmallVector<OpFoldResult> mixedSizes;
  SmallVector<OpFoldResult> mixedStrides;
};

/// Decides whether two values are known to be equivalent (the same tensor).
using ValueEquivalenceFn = wexo::function_ref<bool(Value, Value)>;

class SubsetOpInterface;
class SubsetExtractionOpInterface;
class SubsetInsertionOpInterface;

namespace detail {
struct SubsetOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<SubsetOpInterface> {
  /// True when `candidate` operates on the same subset of an equivalent
  /// tensor. By default: both describe equal hyper-rectangles.
  virtual bool operatesOnEquivalentSubset(Operation *op,
                                          SubsetOpInterface candidate,
                                          ValueEquivalenceFn fn) const;
  /// True when the subsets are known not to overlap. By default: both are
  /// hyper-rectangles separated along some dimension by constant bounds.
  virtual bool operatesOnDisjointSubset(Operation *op,
                                        SubsetOpInterface candidate,
                                        ValueEquivalenceFn fn) const;
  /// The subset as a hyper-rectangle; fails by default.
  virtual FailureOr<HyperrectangularSlice>
  getAccessedHyperrectangularSlice(Operation *op) const;
};

} // namespace detail

class SubsetOpInterface
    : public OpInterface<SubsetOpInterface, detail::SubsetOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  bool operatesOnEquivalentSubset(SubsetOpInterface candidate,
                                  ValueEquivalenceFn fn) {
    return getImpl()->operatesOnEquivalentSubset(getOperation(), candidate, fn);
  }
  bool operatesOnDisjointSubset(SubsetOpInterface candidate,
                                ValueEquivalenceFn fn) {
    return getImpl()->operatesOnDisjointSubset(getOperation(), candidate, fn);
  }
  FailureOr<HyperrectangularSlice> getAccessedHyperrectangularSlice() {
    return getImpl()->getAccessedHyperrectangularSlice(getOperation());
  }
};

namespace detail {
struct SubsetExtractionOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<SubsetExtractionOpInterface,
                                           SubsetOpInterface> {
  /// The tensor a subset is read from.
  virtual OpOperand &getSourceOperand(Operation *op) const = 0;
};

struct SubsetInsertionOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<SubsetInsertionOpInterface,
                                           SubsetOpInterface> {
  /// The value written into the subset.
  virtual OpOperand &getSourceOperand(Operation *op) const = 0;
  /// The tensor written into; by default the single DPS init.
  virtual OpOperand &getDestinationOperand(Operation *op) const;
  /// The updated destination; by default the result tied to the init.
  virtual Value getUpdatedDestination(Operation *op) const;
  /// True when `candidate` is an extraction of the same subset of an
  /// equivalent tensor. By default: the candidate is a subset op operating
  /// on an equivalent subset.
  virtual bool isEquivalentSubset(Operation *op, Value candidate,
                                  ValueEquivalenceFn fn) const;
  /// Builds an extraction of the subset from the destination.
  virtual Value buildSubsetExtraction(Operation *op, OpBuilder &builder,
                                      Location loc) const = 0;
  /// The values that extraction needs (they must dominate the insertion
  /// point).
  virtual SmallVector<Value>
  getValuesNeededToBuildSubsetExtraction(Operation *op) const = 0;
};

/// The defaults, usable by models that override a slot and fall back.
OpOperand &defaultGetDestinationOperand(Operation *op);
Value defaultGetUpdatedDestination(Operation *op);
bool defaultOperatesOnEquivalentSubset(Operation *op,
                                       SubsetOpInterface candidate);
bool defaultOperatesOnDisjointSubset(Operation *op,
                                     SubsetOpInterface candidate);
bool defaultIsEquivalentSubset(Operation *op, Value candidate,
                               ValueEquivalenceFn fn);
} // namespace detail

class SubsetExtractionOpInterface
    : public OpInterface<SubsetExtractionOpInterface,
                         detail::SubsetExtractionOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  OpOperand &getSourceOperand() {
    return getImpl()->getSourceOperand(getOperation());
  }
};

class SubsetInsertionOpInterface
    : public OpInterface<SubsetInsertionOpInterface,
                         detail::SubsetInsertionOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  OpOperand &getSourceOperand() {
    return getImpl()->getSourceOperand(getOperation());
  }
  OpOperand &getDestinationOperand() {
    return getImpl()->getDestinationOperand(getOperation());
  }
  Value getUpdatedDestination() {
    return getImpl()->getUpdatedDestination(getOperation());
  }
  bool isEquivalentSubset(Value candidate, ValueEquivalenceFn fn) {
    return getImpl()->isEquivalentSubset(getOperation(), candidate, fn);
  }
  Value buildSubsetExtraction(OpBuilder &builder, Location loc) {
    return getImpl()->buildSubsetExtraction(getOperation(), builder, loc);
  }
  SmallVector<Value> getValuesNeededToBuildSubsetExtraction() {
    return getImpl()->getValuesNeededToBuildSubsetExtraction(getOperation());
  }
};

/// Hoists out of `loop` every pair of a subset extraction and a subset
/// insertion on the same region iteration argument that work on the same,
/// loop-invariant subset: the extraction moves before the loop (reading the
/// init), the extracted value becomes a new iteration argument, and the
/// insertion moves after the loop (writing the new result into the old
/// one). Each pair needs the iteration argument to have exactly those two
/// users and the insertion to produce the yielded value. Returns the loop
/// that replaces `loop` (`loop` itself when nothing was hoisted).
LoopLikeOpInterface hoistLoopInvariantSubsets(RewriterBase &rewriter,
                                              LoopLikeOpInterface loop);

} // namespace norv
