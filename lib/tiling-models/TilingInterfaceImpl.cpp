//===- TilingInterfaceImpl.cpp - Tiling models of the linalg ops ----------===//
//
// The two registration functions and the per-op model templates: every
// structured op gets a `TilingInterface` model and a
// `PartialReductionOpInterface` model (instances of one template each over
// the op class), `linalg.pack` and `linalg.unpack` get their own tiling
// models. The templates forward to the shared implementations of
// TilingModels.h; they differ only in the op class they are attached to.
//
//===----------------------------------------------------------------------===//
#include "StructuredOpList.h"
#include "TilingModels.h"

#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/DialectRegistry.h>

using namespace norv;
using namespace norv::linalg;

namespace models = norv::linalg::tiling_models;

namespace {

/// The tiling model of structured op class `OpTy`.
template <typename OpTy>
struct LinalgOpTilingInterface
    : TilingInterface::ExternalModel<LinalgOpTilingInterface<OpTy>, OpTy> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *op) const override {
    // The one query answered through the concrete class; the other forwarding methods of this
    // model cast to the `LinalgOp` interface, which lets a single non-template function serve
    // every `OpTy`.
    return cast<OpTy>(op).getIteratorTypesArray();
  }
  SmallVector<Range> getIterationDomain(Operation *op,
                                        OpBuilder &b) const override {
    return models::getIterationDomain(cast<LinalgOp>(op), b);
  }
  FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &b,
                         ArrayRef<OpFoldResult> offsets,
                         ArrayRef<OpFoldResult> sizes) const override {
    // `offsets` and `sizes` describe a tile of the iteration space, one entry per loop, not a tile
    // of an operand or result. A failure goes back to the caller as it is.
    return models::getTiledImplementation(cast<LinalgOp>(op), b, offsets,
                                          sizes);
  }
  LogicalResult
  getResultTilePosition(Operation *op, OpBuilder &b, unsigned resultNumber,
                        ArrayRef<OpFoldResult> offsets,
                        ArrayRef<OpFoldResult> sizes,
                        SmallVector<OpFoldResult> &resultOffsets,
                        SmallVector<OpFoldResult> &resultSizes) const override {
    // Maps forward, from a loop tile to the slice of the result it writes;
    // `getIterationDomainTileFromResultTile` goes the opposite way.
    return models::getResultTilePosition(cast<LinalgOp>(op), b, resultNumber,
                                         offsets, sizes, resultOffsets,
                                         resultSizes);
  }
  FailureOr<TilingResult>
  generateResultTileValue(Operation *op, OpBuilder &b, unsigned resultNumber,
                          ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes) const override {
    // Here `offsets` and `sizes` are in the coordinates of the result, unlike those of
    // `getTiledImplementation`, which count loops.
    return models::generateResultTileValue(cast<LinalgOp>(op), b, resultNumber,
                                           offsets, sizes);
  }
  FailureOr<TilingResult> getTiledImplementationFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const override {
    // The three arrays run in parallel: entry i of `allOffsets` and `allSizes` is the tile of
    // operand `operandNumbers[i]`, with one value per dimension of that operand.
    return models::getTiledImplementationFromOperandTiles(
        cast<LinalgOp>(op), b, operandNumbers, allOffsets, allSizes);
  }
  LogicalResult getIterationDomainTileFromOperandTiles(
      Operation *op, OpBuilder &b, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const override {
    // Yields only the loop tile, through the two output vectors, whereas
    // `getTiledImplementationFromOperandTiles` takes the same operand tiles and builds the tiled
    // op.
    return models::getIterationDomainTileFromOperandTiles(
        cast<LinalgOp>(op), b, operandNumbers, allOffsets, allSizes,
        domainOffsets, domainSizes);
  }
  LogicalResult getIterationDomainTileFromResultTile(
      Operation *op, OpBuilder &b, unsigned resultNumber,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      SmallVectorImpl<OpFoldResult> &domainOffsets,
      SmallVectorImpl<OpFoldResult> &domainSizes) const override {
    return models::getIterationDomainTileFromResultTile(
        cast<LinalgOp>(op), b, resultNumber, offsets, sizes, domainOffsets,
        domainSizes);
  }
  LogicalResult generateScalarImplementation(Operation *op, OpBuilder &b,
                                             Location loc,
                                             ValueRange ivs) const override {
    // `ivs` holds one index per loop, so the emitted code covers a single point and the caller
    // supplies the surrounding loops.
    return models::generateScalarImplementation(cast<LinalgOp>(op), b, loc,
                                                ivs);
  }
  bool isOpFusableWithConsumerSlice(Operation *, unsigned,
                                    ArrayRef<OpFoldResult>,
                                    ArrayRef<OpFoldResult>) const override {
    // Holds for every result and tile, so the arguments stay unnamed. The producer side below does
    // need a check, because several operand tiles can disagree about a loop.
    return true;
  }
  bool isOpFusableWithProducerSlices(
      Operation *op, ArrayRef<unsigned> operandNumbers,
      ArrayRef<SmallVector<OpFoldResult>> allOffsets,
      ArrayRef<SmallVector<OpFoldResult>> allSizes) const override {
    // For a matmul with loops (i, j, k), the left operand is indexed by (i, k) and the right by
    // (k, j). Tiles that place k at offset 0 in one and offset 8 in the other give that loop two
    // offsets, so the answer is false.
    return models::isOpFusableWithProducerSlices(
        cast<LinalgOp>(op), operandNumbers, allOffsets, allSizes);
  }
};

/// The partial-reduction model of structured op class `OpTy`.
template <typename OpTy>
struct LinalgOpPartialReductionInterface
    : PartialReductionOpInterface::ExternalModel<
          LinalgOpPartialReductionInterface<OpTy>, OpTy> {
  // First step of a partial reduction. `sizes` is indexed by loop: for an init map (d0), reduction
  // dimension d1 and sizes [16, 4], the partial tensor is 16x4, filled with 0 for an integer
  // addition.
  FailureOr<SmallVector<Value>> generateInitialTensorForPartialReduction(
      Operation *op, OpBuilder &b, Location loc, ArrayRef<OpFoldResult> sizes,
      const SetVector<unsigned> &reductionDims) const override {
    return models::generateInitialTensorForPartialReduction(
        cast<LinalgOp>(op), b, loc, sizes, reductionDims);
  }
  // Second step. `init` must hold one partial tensor per init, in init order, or the call fails.
  // With d1 reduced and a tile of size 4, the expanded strategy takes offset 0 and size 4 along
  // d1; other strategies take the slot at the matching entry of `splitReductionIvs`, with size 1.
  FailureOr<TilingResult> tileToPartialReduction(
      Operation *op, OpBuilder &b, Location loc,
      ReductionTilingStrategy strategy, ValueRange init,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      const SetVector<unsigned> &reductionDims,
      ArrayRef<OpFoldResult> splitReductionIvs) const override {
    return models::tileToPartialReduction(cast<LinalgOp>(op), b, loc, strategy,
                                          init, offsets, sizes, reductionDims,
                                          splitReductionIvs);
  }
  // Last step, which needs the same `reductionDims` in the same order as the earlier ones, since
  // they fix the trailing dimensions of the partial tensors. The op's original inits are folded in
  // only here; the tiles start from neutral elements, so an initial value counts once.
  FailureOr<MergeResult>
  mergeReductions(Operation *op, OpBuilder &b, Location loc,
                  ValueRange partialReduce,
                  const SetVector<unsigned> &reductionDims) const override {
    return models::mergeReductions(cast<LinalgOp>(op), b, loc, partialReduce,
                                   reductionDims);
  }
  LogicalResult getPartialResultTilePosition(
      Operation *op, OpBuilder &b, unsigned resultNumber,
      ReductionTilingStrategy strategy, ArrayRef<OpFoldResult> offsets,
      ArrayRef<OpFoldResult> sizes, const SetVector<unsigned> &reductionDims,
      ArrayRef<OpFoldResult> splitReductionIvs,
      SmallVector<OpFoldResult> &resultOffsets,
      SmallVector<OpFoldResult> &resultSizes) const override {
    // Uses the same slice computation as `tileToPartialReduction`, so the position reported for a
    // tile matches the slice it accumulated into. The output vectors are assigned only on success.
    return models::getPartialResultTilePosition(
        cast<LinalgOp>(op), b, resultNumber, strategy, offsets, sizes,
        reductionDims, splitReductionIvs, resultOffsets, resultSizes);
  }
};

/// Attaches both models of `OpTy`, the tiling model first so that the
/// partial-reduction model links to it. Each attachment looks the op up
/// again and stops the process when it is not registered.
template <typename OpTy> void registerOne(NorvContext *ctx) {
  // The `template` keyword is required because `attachInterface` is a member of the dependent type
  // `OpTy`; without it the `<` would parse as a comparison.
  OpTy::template attachInterface<LinalgOpTilingInterface<OpTy>>(*ctx);
  OpTy::template attachInterface<LinalgOpPartialReductionInterface<OpTy>>(*ctx);
}

/// `registerOne` for each op class, in order.
template <typename... OpTys> void registerAll(NorvContext *ctx) {
  (registerOne<OpTys>(ctx), ...);
}

// Runs when the registry applies the extension, which is where `ctx` comes from.
void attachTilingModels(NorvContext *ctx, LinalgDialect *) {
  // `GenericOp` is also an entry of `NORV_STRUCTURED_OPS`, so the last call below reaches it
  // again.
  registerOne<GenericOp>(ctx);
  // Pack and unpack receive only a tiling model, with no partial-reduction model.
  PackOp::attachInterface<models::PackOpTiling>(*ctx);
  UnPackOp::attachInterface<models::UnPackOpTiling>(*ctx);
  registerAll<NORV_STRUCTURED_OPS>(ctx);
}

// The narrower extension: it attaches the same two models as `attachTilingModels` but leaves the
// structured ops alone.
void attachPackUnPackTilingModels(NorvContext *ctx, LinalgDialect *) {
  PackOp::attachInterface<models::PackOpTiling>(*ctx);
  UnPackOp::attachInterface<models::UnPackOpTiling>(*ctx);
}

} // namespace

void norv::linalg::registerTilingInterfaceExternalModels(
    DialectRegistry &registry) {
  // Only records the function; no model is attached until the extension is applied to a context.
  registry.addExtension(&attachTilingModels);
}

void norv::linalg::registerTilingInterfaceExternalModelsForPackUnPackOps(
    DialectRegistry &registry) {
  // Not needed beside the full registration above, whose extension already covers both ops.
  registry.addExtension(&attachPackUnPackTilingModels);
}
