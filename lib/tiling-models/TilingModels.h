//===- TilingModels.h - Shared parts of the tiling models -------*- C++ -*-===//
//
// Private to lib/tiling-models/. The structured-op models are class
// templates instantiated once per op class (TilingInterfaceImpl.cpp); their
// operations read the op only through `LinalgOp`, so the work is done once
// here by plain functions. The pack and unpack models are single classes,
// declared here and defined in PackTiling.cpp and UnPackTiling.cpp.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/IR/Builders.h>
#include <norv/Interfaces/TilingInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/SetVector.h>

#include <cstdint>
#include <utility>

namespace norv::linalg::tiling_models {

/// The outcome of a tiling that made `tiledOp`: its results are the tiled
/// values, `generatedSlices` the slice ops made for its operands.
inline TilingResult makeTilingResult(Operation *tiledOp,
                                     SmallVector<Operation *> generatedSlices) {
  TilingResult result;
  result.tiledOps.push_back(tiledOp);
  result.tiledValues.assign(tiledOp->getResults().begin(),
                            tiledOp->getResults().end());
  result.generatedSlices = std::move(generatedSlices);
  return result;
}

/// True when some entry of `values` is a negative constant: a tile offset
/// or size no slice can have. Tiling calls given one fail before creating
/// anything.
inline bool hasNegativeConstant(ArrayRef<OpFoldResult> values) {
  return wexo::any_of(values, [](OpFoldResult value) {
    std::optional<int64_t> constant = getConstantIntValue(value);
    return constant && *constant < 0;
  });
}

//===----------------------------------------------------------------------===//
// Structured-op tiling (LinalgOpTiling.cpp)
//===----------------------------------------------------------------------===//

/// The last index of each tile extent in `sizes` (size - 1): a constant for
/// a constant size, a folded `affine.apply` otherwise.
SmallVector<OpFoldResult> getLastTileIndices(OpBuilder &b, Location loc,
                                             ArrayRef<OpFoldResult> sizes);

/// One range per loop: offset 0, stride 1, the loop's extent folded from
/// the operand sizes (constants where shapes are static).
SmallVector<Range> getIterationDomain(LinalgOp op, OpBuilder &b);
/// A clone of `op` on slices of every operand for the iteration-space tile
/// (offsets, sizes), its `linalg.index` results shifted by the offsets.
FailureOr<TilingResult> getTiledImplementation(LinalgOp op, OpBuilder &b,
                                               ArrayRef<OpFoldResult> offsets,
                                               ArrayRef<OpFoldResult> sizes);
/// The slice of result `resultNumber` written by the iteration-space tile.
LogicalResult getResultTilePosition(LinalgOp op, OpBuilder &b,
                                    unsigned resultNumber,
                                    ArrayRef<OpFoldResult> offsets,
                                    ArrayRef<OpFoldResult> sizes,
                                    SmallVector<OpFoldResult> &resultOffsets,
                                    SmallVector<OpFoldResult> &resultSizes);
/// The tiled op computing the given tile of result `resultNumber` only.
FailureOr<TilingResult> generateResultTileValue(LinalgOp op, OpBuilder &b,
                                                unsigned resultNumber,
                                                ArrayRef<OpFoldResult> offsets,
                                                ArrayRef<OpFoldResult> sizes);
/// A tiled copy of `op` reading the given operand tiles.
FailureOr<TilingResult> getTiledImplementationFromOperandTiles(
    LinalgOp op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes);
/// The iteration-space tile that reads the given operand tiles.
LogicalResult getIterationDomainTileFromOperandTiles(
    LinalgOp op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes,
    SmallVectorImpl<OpFoldResult> &domainOffsets,
    SmallVectorImpl<OpFoldResult> &domainSizes);
/// The iteration-space tile that computes the given tile of a result.
LogicalResult getIterationDomainTileFromResultTile(
    LinalgOp op, OpBuilder &b, unsigned resultNumber,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
    SmallVectorImpl<OpFoldResult> &domainOffsets,
    SmallVectorImpl<OpFoldResult> &domainSizes);
/// The slice ops that tiling made from `original` into `tiled` (pairwise):
/// a value passed through unchanged is no slice of this tiling even when
/// some other slice op defines it.
SmallVector<Operation *> getGeneratedSlices(ArrayRef<Value> original,
                                            ArrayRef<Value> tiled);
/// Loads, the body and the stores of `op` (on buffers) for one point `ivs`.
LogicalResult generateScalarImplementation(LinalgOp op, OpBuilder &b,
                                           Location loc, ValueRange ivs);
/// True when the operand tiles give every loop at most one offset and size.
/// Creates no IR.
bool isOpFusableWithProducerSlices(
    LinalgOp op, ArrayRef<unsigned> operandNumbers,
    ArrayRef<SmallVector<OpFoldResult>> allOffsets,
    ArrayRef<SmallVector<OpFoldResult>> allSizes);

//===----------------------------------------------------------------------===//
// Structured-op partial reduction (PartialReduction.cpp)
//===----------------------------------------------------------------------===//

/// One tensor per result, filled with the neutral element of its reduction.
FailureOr<SmallVector<Value>> generateInitialTensorForPartialReduction(
    LinalgOp op, OpBuilder &b, Location loc, ArrayRef<OpFoldResult> sizes,
    const SetVector<unsigned> &reductionDims);
/// The op that accumulates one tile into slices of the partial tensors.
FailureOr<TilingResult> tileToPartialReduction(
    LinalgOp op, OpBuilder &b, Location loc, ReductionTilingStrategy strategy,
    ValueRange init, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &reductionDims,
    ArrayRef<OpFoldResult> splitReductionIvs);
/// One `linalg.reduce` per init folding the partial results into the init.
FailureOr<MergeResult>
mergeReductions(LinalgOp op, OpBuilder &b, Location loc,
                ValueRange partialReduce,
                const SetVector<unsigned> &reductionDims);
/// Where the tile of result `resultNumber` lies in its partial tensor.
LogicalResult getPartialResultTilePosition(
    LinalgOp op, OpBuilder &b, unsigned resultNumber,
    ReductionTilingStrategy strategy, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &reductionDims,
    ArrayRef<OpFoldResult> splitReductionIvs,
    SmallVector<OpFoldResult> &resultOffsets,
    SmallVector<OpFoldResult> &resultSizes);

//===----------------------------------------------------------------------===//
// Pack and unpack (PackTiling.cpp, UnPackTiling.cpp)
//===----------------------------------------------------------------------===//

/// Permutes `offsets` and `sizes` in place: entry i becomes the old entry
/// perm[i]. An empty `perm` changes nothing.
void applyPermToRange(SmallVector<OpFoldResult> &offsets,
                      SmallVector<OpFoldResult> &sizes, ArrayRef<int64_t> perm);
/// For each dimension below `rank`, in increasing order, that occurs in
/// `dimsPos`, its index in `dimsPos` (positions [2, 0], rank 3 -> [1, 0]).
SmallVector<int64_t> computeInterchangeFromDimPos(ArrayRef<int64_t> dimsPos,
                                                  int64_t rank);
/// The extents of `dest`, the destination of the pack or unpack `op`: the
/// reified result shape on tensors, the buffer's own dimensions on buffers.
SmallVector<OpFoldResult> getPackingDestSizes(OpBuilder &b, Operation *op,
                                              Value dest);
/// True when the operand tiles are one tile, of operand 0 (the source).
inline bool isSingleSourceTile(ArrayRef<unsigned> operandNumbers,
                               ArrayRef<SmallVector<OpFoldResult>> allOffsets,
                               ArrayRef<SmallVector<OpFoldResult>> allSizes) {
  return operandNumbers.size() == 1 && operandNumbers[0] == 0 &&
         !allOffsets.empty() && !allSizes.empty();
}

/// The tiling model of `linalg.pack`: tiles over the outer destination
/// dimensions; every failure is silent.
struct PackOpTiling : TilingInterface::ExternalModel<PackOpTiling, PackOp> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *op) const override;
  SmallVector<Range> getIterationDomain(Operation *op,
                                        OpBuilder &b) const override;
  FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &b,
                         ArrayRef<OpFoldResult> offsets,
                         ArrayRef<OpFoldResult> sizes) const override;
  LogicalResult
  getResultTilePosition(Operation *op, OpBuilder &b, unsigned resultNumber,
                        ArrayRef<OpFoldResult> offsets,
                        ArrayRef<OpFoldResult> sizes,
                        SmallVector<OpFoldResult> &resultOffsets,
                        SmallVector<OpFoldResult> &resultSizes) const override;
  FailureOr<TilingResult>
  generateResultTileValue(Operation *op, OpBuilder &b, unsigned resultNumber,
                          ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes) const override;
  FailureOr<TilingResult> getTiledImplementationFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const override;
  LogicalResult getIterationDomainTileFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const override;
  LogicalResult getIterationDomainTileFromResultTile(
      Operation *op, OpBuilder &b, unsigned resultNumber,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const override;
  LogicalResult generateScalarImplementation(Operation *op, OpBuilder &b,
                                             Location loc,
                                             ValueRange ivs) const override;
  bool
  isOpFusableWithConsumerSlice(Operation *op, unsigned resultNumber,
                               ArrayRef<OpFoldResult> offsets,
                               ArrayRef<OpFoldResult> sizes) const override;
  bool isOpFusableWithProducerSlices(
      Operation *op, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const override;
};

/// The tiling model of `linalg.unpack`: tiles over every destination
/// dimension; every failure is silent.
struct UnPackOpTiling
    : TilingInterface::ExternalModel<UnPackOpTiling, UnPackOp> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *op) const override;
  SmallVector<Range> getIterationDomain(Operation *op,
                                        OpBuilder &b) const override;
  FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &b,
                         ArrayRef<OpFoldResult> offsets,
                         ArrayRef<OpFoldResult> sizes) const override;
  LogicalResult
  getResultTilePosition(Operation *op, OpBuilder &b, unsigned resultNumber,
                        ArrayRef<OpFoldResult> offsets,
                        ArrayRef<OpFoldResult> sizes,
                        SmallVector<OpFoldResult> &resultOffsets,
                        SmallVector<OpFoldResult> &resultSizes) const override;
  FailureOr<TilingResult>
  generateResultTileValue(Operation *op, OpBuilder &b, unsigned resultNumber,
                          ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes) const override;
  FailureOr<TilingResult> getTiledImplementationFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const override;
  LogicalResult getIterationDomainTileFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const override;
  LogicalResult getIterationDomainTileFromResultTile(
      Operation *op, OpBuilder &b, unsigned resultNumber,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const override;
  LogicalResult generateScalarImplementation(Operation *op, OpBuilder &b,
                                             Location loc,
                                             ValueRange ivs) const override;
  bool
  isOpFusableWithConsumerSlice(Operation *op, unsigned resultNumber,
                               ArrayRef<OpFoldResult> offsets,
                               ArrayRef<OpFoldResult> sizes) const override;
  bool isOpFusableWithProducerSlices(
      Operation *op, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const override;
};

} // namespace norv::linalg::tiling_models
