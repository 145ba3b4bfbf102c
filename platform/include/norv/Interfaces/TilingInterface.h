//===- TilingInterface.h - Ops that can be tiled ----------------*- C++ -*-===//
//
// Interfaces through which tiling and fusion drivers work on an op without
// knowing its class:
//  - `TilingInterface`: the loops of the op (iterator kinds and extents), a
//    tiled copy of the op working on one tile of its iteration space, where
//    a tile of a result lies in that result, the mapping of operand and
//    result tiles back to iteration-space tiles (producer and consumer
//    fusion), and the scalar body of the op for given loop indices;
//  - `PartialReductionOpInterface` (derived from `TilingInterface`): tiling
//    the reduction loops into partial results that are merged afterwards.
// Both are usually attached as external models. The partial-reduction model
// of an op links to the op's tiling model, so attach the tiling model first.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Utils/StructuredOpsUtils.h>
#include <norv/IR/Builders.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OpInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/SetVector.h>

#include <cstdint>

namespace norv {

/// What tiling an op produced: the tiled ops, the values that replace the
/// op's results for the tile (one per result), and the slice ops made for
/// the operand tiles.
struct TilingResult {
  SmallVector<Operation *> tiledOps;
  SmallVector<Value> tiledValues;
  SmallVector<Operation *> generatedSlices;
};

/// What merging partial reductions produced: the merge ops and one
/// replacement value per result of the op.
struct MergeResult {
  SmallVector<Operation *> mergeOps;
  SmallVector<Value> replacements;
};

/// How reduction loops are tiled into partial results.
enum class ReductionTilingStrategy : uint32_t {
  /// The reduction stays whole inside each tile; no partial results.
  FullReduction = 0,
  /// The partial result keeps one slot per element of a reduction tile
  /// along each reduction dimension; every tile accumulates elementwise
  /// into the same slots.
  ExpandedAccumulator = 1,
  /// The partial result keeps one slot per value of the split-reduction
  /// induction variables; each tile reduces into the slot they select.
  ParallelAccumulator = 2,
};

class TilingInterface;
class PartialReductionOpInterface;

namespace detail {
/// The model table of `TilingInterface`, in table order. Only the first
/// three slots must be defined; the others fail (or answer false) by
/// default.
struct TilingInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<TilingInterface> {
  virtual SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *op) const = 0;
  virtual SmallVector<Range> getIterationDomain(Operation *op,
                                                OpBuilder &b) const = 0;
  virtual FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &b,
                         ArrayRef<OpFoldResult> offsets,
                         ArrayRef<OpFoldResult> sizes) const = 0;
  virtual LogicalResult
  getResultTilePosition(Operation *op, OpBuilder &b, unsigned resultNumber,
                        ArrayRef<OpFoldResult> offsets,
                        ArrayRef<OpFoldResult> sizes,
                        SmallVector<OpFoldResult> &resultOffsets,
                        SmallVector<OpFoldResult> &resultSizes) const;
  virtual FailureOr<TilingResult>
  generateResultTileValue(Operation *op, OpBuilder &b, unsigned resultNumber,
                          ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes) const;
  virtual FailureOr<TilingResult> getTiledImplementationFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const;
  virtual LogicalResult getIterationDomainTileFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const;
  virtual LogicalResult getIterationDomainTileFromResultTile(
      Operation *op, OpBuilder &b, unsigned resultNumber,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const;
  virtual LogicalResult generateScalarImplementation(Operation *op,
                                                     OpBuilder &b, Location loc,
                                                     ValueRange ivs) const;
  virtual bool isOpFusableWithConsumerSlice(Operation *op,
                                            unsigned resultNumber,
                                            ArrayRef<OpFoldResult> offsets,
                                            ArrayRef<OpFoldResult> sizes) const;
  virtual bool isOpFusableWithProducerSlices(
      Operation *op, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const;
};
} // namespace detail

/// An op whose iteration space can be tiled.
class TilingInterface
    : public OpInterface<TilingInterface, detail::TilingInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  /// The kind of each loop, one per loop.
  SmallVector<utils::IteratorType> getLoopIteratorTypes() {
    return getImpl()->getLoopIteratorTypes(getOperation());
  }
  /// One range (offset, size, stride) per loop.
  SmallVector<Range> getIterationDomain(OpBuilder &b) {
    return getImpl()->getIterationDomain(getOperation(), b);
  }
  /// A copy of the op computing the iteration-space tile (offsets, sizes).
  FailureOr<TilingResult> getTiledImplementation(OpBuilder &b,
                                                 ArrayRef<OpFoldResult> offsets,
                                                 ArrayRef<OpFoldResult> sizes) {
    return getImpl()->getTiledImplementation(getOperation(), b, offsets, sizes);
  }
  /// Where the tile of result `resultNumber` computed by the iteration-space
  /// tile lies in that result. Callers pass the out-lists empty.
  LogicalResult getResultTilePosition(OpBuilder &b, unsigned resultNumber,
                                      ArrayRef<OpFoldResult> offsets,
                                      ArrayRef<OpFoldResult> sizes,
                                      SmallVector<OpFoldResult> &resultOffsets,
                                      SmallVector<OpFoldResult> &resultSizes) {
    return getImpl()->getResultTilePosition(getOperation(), b, resultNumber,
                                            offsets, sizes, resultOffsets,
                                            resultSizes);
  }
  /// Ops computing the given tile of result `resultNumber`.
  FailureOr<TilingResult>
  generateResultTileValue(OpBuilder &b, unsigned resultNumber,
                          ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes) {
    return getImpl()->generateResultTileValue(getOperation(), b, resultNumber,
                                              offsets, sizes);
  }
  /// A tiled copy of the op consuming the given tiles of the listed
  /// operands (consumer fusion).
  FailureOr<TilingResult> getTiledImplementationFromOperandTiles(
      OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) {
    return getImpl()->getTiledImplementationFromOperandTiles(
        getOperation(), b, operandNumbers, allOffsets, allSizes);
  }
  /// The iteration-space tile that reads the given operand tiles. Callers
  /// pass the out-lists empty.
  LogicalResult getIterationDomainTileFromOperandTiles(
      OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) {
    return getImpl()->getIterationDomainTileFromOperandTiles(
        getOperation(), b, operandNumbers, allOffsets, allSizes, domainOffsets,
        domainSizes);
  }
  /// The iteration-space tile that computes the given result tile. Callers
  /// pass the out-lists empty.
  LogicalResult getIterationDomainTileFromResultTile(
      OpBuilder &b, unsigned resultNumber, ArrayRef<OpFoldResult> offsets,
      ArrayRef<OpFoldResult> sizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) {
    return getImpl()->getIterationDomainTileFromResultTile(
        getOperation(), b, resultNumber, offsets, sizes, domainOffsets,
        domainSizes);
  }
  /// Emits the scalar body of the op for loop indices `ivs` (ops on
  /// buffers).
  LogicalResult generateScalarImplementation(OpBuilder &b, Location loc,
                                             ValueRange ivs) {
    return getImpl()->generateScalarImplementation(getOperation(), b, loc, ivs);
  }
  /// True when the op may be fused as a producer of the given result tile.
  bool isOpFusableWithConsumerSlice(unsigned resultNumber,
                                    ArrayRef<OpFoldResult> offsets,
                                    ArrayRef<OpFoldResult> sizes) {
    return getImpl()->isOpFusableWithConsumerSlice(getOperation(), resultNumber,
                                                   offsets, sizes);
  }
  /// True when the op may be fused as a consumer of the given operand
  /// tiles.
  bool
  isOpFusableWithProducerSlices(ArrayRef<unsigned> operandNumbers,
                                ArrayRef<SmallVector<OpFoldResult>> allOffsets,
                                ArrayRef<SmallVector<OpFoldResult>> allSizes) {
    return getImpl()->isOpFusableWithProducerSlices(
        getOperation(), operandNumbers, allOffsets, allSizes);
  }
};

namespace detail {
/// The model table of `PartialReductionOpInterface`, in table order, plus
/// the link to the op's `TilingInterface` model.
struct PartialReductionOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<PartialReductionOpInterface,
                                           TilingInterface> {
  virtual FailureOr<SmallVector<Value>>
  generateInitialTensorForPartialReduction(
      Operation *op, OpBuilder &b, Location loc, ArrayRef<OpFoldResult> sizes,
      const SetVector<unsigned> &reductionDims) const = 0;
  virtual FailureOr<TilingResult>
  tileToPartialReduction(Operation *op, OpBuilder &b, Location loc,
                         ReductionTilingStrategy strategy, ValueRange init,
                         ArrayRef<OpFoldResult> offsets,
                         ArrayRef<OpFoldResult> sizes,
                         const SetVector<unsigned> &reductionDims,
                         ArrayRef<OpFoldResult> splitReductionIvs) const = 0;
  virtual FailureOr<MergeResult>
  mergeReductions(Operation *op, OpBuilder &b, Location loc,
                  ValueRange partialReduce,
                  const SetVector<unsigned> &reductionDims) const = 0;
  virtual LogicalResult getPartialResultTilePosition(
      Operation *op, OpBuilder &b, unsigned resultNumber,
      ReductionTilingStrategy strategy, ArrayRef<OpFoldResult> offsets,
      ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &reductionDims,
      ArrayRef<OpFoldResult> splitReductionIvs,
      SmallVector<OpFoldResult> &resultOffsets,
      SmallVector<OpFoldResult> &resultSizes) const = 0;
};
} // namespace detail

/// An op whose reduction loops can be tiled into partial results. Every op
/// with this interface also has `TilingInterface`; the base methods below
/// dispatch through the link to that model.
class PartialReductionOpInterface
    : public OpInterface<PartialReductionOpInterface,
                         detail::PartialReductionOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  /// One tensor per result holding the neutral element of its reduction,
  /// with one slot per tile element along the reduction dimensions.
  FailureOr<SmallVector<Value>>
  generateInitialTensorForPartialReduction(OpBuilder &b, Location loc,
                                           ArrayRef<OpFoldResult> sizes,
                                           const SetVector<unsigned> &dims) {
    return getImpl()->generateInitialTensorForPartialReduction(
        getOperation(), b, loc, sizes, dims);
  }
  /// Ops accumulating the tile (offsets, sizes) into the partial results
  /// `init` under `strategy`.
  FailureOr<TilingResult> tileToPartialReduction(
      OpBuilder &b, Location loc, ReductionTilingStrategy strategy,
      ValueRange init, ArrayRef<OpFoldResult> offsets,
      ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &dims,
      ArrayRef<OpFoldResult> splitReductionIvs) {
    return getImpl()->tileToPartialReduction(getOperation(), b, loc, strategy,
                                             init, offsets, sizes, dims,
                                             splitReductionIvs);
  }
  /// Ops reducing the partial results into the op's own inits.
  FailureOr<MergeResult> mergeReductions(OpBuilder &b, Location loc,
                                         ValueRange partialReduce,
                                         const SetVector<unsigned> &dims) {
    return getImpl()->mergeReductions(getOperation(), b, loc, partialReduce,
                                      dims);
  }
  /// Where the tile of result `resultNumber` lies in its partial result.
  LogicalResult getPartialResultTilePosition(
      OpBuilder &b, unsigned resultNumber, ReductionTilingStrategy strategy,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      const SetVector<unsigned> &dims, ArrayRef<OpFoldResult> splitReductionIvs,
      SmallVector<OpFoldResult> &resultOffsets,
      SmallVector<OpFoldResult> &resultSizes) {
    return getImpl()->getPartialResultTilePosition(
        getOperation(), b, resultNumber, strategy, offsets, sizes, dims,
        splitReductionIvs, resultOffsets, resultSizes);
  }

  /// The op's tiling model as linked when this model was attached; null when
  /// the op had none then.
  const detail::TilingInterfaceConcept *getTilingModel() const {
    return getImpl()->getBaseImpl<TilingInterface>();
  }
  /// The op viewed through its tiling model.
  operator TilingInterface() const { return TilingInterface(getOperation()); }

  /// Base methods, dispatched through the linked tiling model (which must
  /// exist).
  SmallVector<utils::IteratorType> getLoopIteratorTypes() {
    return getTilingModel()->getLoopIteratorTypes(getOperation());
  }
  SmallVector<Range> getIterationDomain(OpBuilder &b) {
    return getTilingModel()->getIterationDomain(getOperation(), b);
  }
  FailureOr<TilingResult> getTiledImplementation(OpBuilder &b,
                                                 ArrayRef<OpFoldResult> offsets,
                                                 ArrayRef<OpFoldResult> sizes) {
    return getTilingModel()->getTiledImplementation(getOperation(), b, offsets,
                                                    sizes);
  }
  LogicalResult getResultTilePosition(OpBuilder &b, unsigned resultNumber,
                                      ArrayRef<OpFoldResult> offsets,
                                      ArrayRef<OpFoldResult> sizes,
                                      SmallVector<OpFoldResult> &resultOffsets,
                                      SmallVector<OpFoldResult> &resultSizes) {
    return getTilingModel()->getResultTilePosition(getOperation(), b,
                                                   resultNumber, offsets, sizes,
                                                   resultOffsets, resultSizes);
  }
};

} // namespace norv
