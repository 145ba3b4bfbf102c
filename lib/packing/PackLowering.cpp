//===- PackLowering.cpp - Lowering of pack and unpack to tensor ops -------===//
//
// `lowerPack` rewrites a `linalg.pack` on tensors into a pad up to whole
// tiles, an expand_shape that splits every tiled dim into (tile count,
// tile), and a transpose into the packed order. `lowerUnPack` is the
// mirror: a transpose into strip-mined order, a collapse_shape, an
// extract_slice that drops the padding and a copy into the destination.
// Pad-like packs and unpad-like unpacks can take a one-slice shortcut.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// `count` index attributes of value `value`.
SmallVector<OpFoldResult> getIndexAttrs(OpBuilder &b, int64_t count,
                                        int64_t value) {
  return SmallVector<OpFoldResult>(static_cast<size_t>(count),
                                   OpFoldResult(b.getIndexAttr(value)));
}

/// The high pads that bring every tiled source dim of `packOp` up to a
/// whole number of tiles: tile count * tile - source size.
SmallVector<OpFoldResult> computePackHighPads(
    OpBuilder &b, Location loc, PackOp packOp, ArrayRef<int64_t> permutation,
    const PackingMetadata &metadata, ArrayRef<OpFoldResult> destSizes) {
  NorvContext *context = b.getContext();
  AffineExpr d0 = getAffineDimExpr(0, context);
  AffineExpr d1 = getAffineDimExpr(1, context);
  AffineExpr s0 = getAffineSymbolExpr(0, context);
  AffineMap padMap = AffineMap::get(2, 1, {d0 * s0 - d1}, context);

  SmallVector<OpFoldResult> highPads =
      getIndexAttrs(b, packOp.getSourceRank(), 0);
  SmallVector<OpFoldResult> tiles = packOp.getMixedTiles();
  for (auto [tileIndex, pos] : wexo::enumerate(packOp.getInnerDimsPos())) {
    int64_t tileCountPos = metadata.outerPositions[static_cast<size_t>(pos)];
    OpFoldResult tileCount =
        destSizes[static_cast<size_t>(permutation[tileCountPos])];
    OpFoldResult sourceSize =
        tensor::getMixedSize(b, loc, packOp.getSource(), pos);
    highPads[static_cast<size_t>(pos)] = affine::makeComposedFoldedAffineApply(
        b, loc, padMap, {tileCount, sourceSize, tiles[tileIndex]});
  }
  return highPads;
}

} // namespace

FailureOr<PackLoweringResult>
norv::linalg::lowerPack(RewriterBase &rewriter, PackOp packOp,
                        bool padLikeAsInsertSlice) {
  if (!packOp.hasPureTensorSemantics() ||
      !isa<RankedTensorType>(packOp.getDestType()) ||
      !isa<RankedTensorType>(packOp.getSourceType()))
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(packOp.getOperation());
  Location loc = packOp.getOperation()->getLoc();
  auto packedType = cast<RankedTensorType>(packOp.getDestType());

  PackingMetadata metadata;
  SmallVector<int64_t> permutation = getPackInverseDestPerm(packOp, metadata);
  SmallVector<int64_t> stripMinedShape =
      applyPermutation(packedType.getShape(), permutation);
  SmallVector<OpFoldResult> destSizes =
      tensor::getMixedSizes(rewriter, loc, packOp.getDest());
  SmallVector<OpFoldResult> stripMinedSizes =
      applyPermutation(ArrayRef<OpFoldResult>(destSizes), permutation);

  SmallVector<OpFoldResult> lowPads =
      getIndexAttrs(rewriter, packOp.getSourceRank(), 0);
  SmallVector<OpFoldResult> highPads = computePackHighPads(
      rewriter, loc, packOp, permutation, metadata, destSizes);

  auto stripMinedType = RankedTensorType::get(
      stripMinedShape, packedType.getElementType(), packedType.getEncoding());
  RankedTensorType paddedType = tensor::CollapseShapeOp::inferCollapsedType(
      stripMinedType, metadata.reassociations);

  Value paddingValue = packOp.getPaddingValue();
  if (!paddingValue) {
    auto zero =
        cast<TypedAttr>(rewriter.getZeroAttr(paddedType.getElementType()));
    paddingValue = rewriter.create<arith::ConstantOp>(loc, zero).getResult();
  }
  // A dim the padded type leaves dynamic (a dynamic tile of the dest) takes
  // its high pad as a value even when it folded to a constant: a static
  // pad on a static source dim would call for a static result dim.
  for (auto [dim, high] : wexo::enumerate(highPads))
    if (paddedType.isDynamicDim(static_cast<unsigned>(dim)))
      high = getValueOrCreateConstantIndexOp(rewriter, loc, high);
  auto padOp = rewriter.create<tensor::PadOp>(
      loc, paddedType, packOp.getSource(), lowPads, highPads, paddingValue,
      /*nofold=*/false);

  if (padLikeAsInsertSlice && packOp.isLikePad() &&
      isRankReducedType(packedType, padOp.getResultType())) {
    int64_t destRank = packOp.getDestRank();
    auto insertOp = rewriter.create<tensor::InsertSliceOp>(
        loc, padOp.getResult(), packOp.getDest(),
        getIndexAttrs(rewriter, destRank, 0), destSizes,
        getIndexAttrs(rewriter, destRank, 1));
    rewriter.replaceOp(packOp.getOperation(),
                       insertOp.getOperation()->getResults());
    return PackLoweringResult{padOp, tensor::ExpandShapeOp(), TransposeOp()};
  }

  auto expandOp = rewriter.create<tensor::ExpandShapeOp>(
      loc, stripMinedType, padOp.getResult(), metadata.reassociations,
      stripMinedSizes);
  auto transposeOp =
      rewriter.create<TransposeOp>(loc, expandOp.getResult(), packOp.getDest(),
                                   invertPermutationVector(permutation));
  rewriter.replaceOp(packOp.getOperation(),
                     transposeOp.getOperation()->getResults());
  return PackLoweringResult{padOp, expandOp, transposeOp};
}

FailureOr<UnPackLoweringResult>
norv::linalg::lowerUnPack(RewriterBase &rewriter, UnPackOp unPackOp,
                          bool unpadLikeAsExtractSlice) {
  if (!unPackOp.hasPureTensorSemantics() ||
      !isa<RankedTensorType>(unPackOp.getDestType()) ||
      !isa<RankedTensorType>(unPackOp.getSourceType()))
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(unPackOp.getOperation());
  Location loc = unPackOp.getOperation()->getLoc();
  auto packedType = cast<RankedTensorType>(unPackOp.getSourceType());
  auto destType = cast<RankedTensorType>(unPackOp.getDestType());
  int64_t packedRank = packedType.getRank();
  int64_t destRank = destType.getRank();

  if (unpadLikeAsExtractSlice && unPackOp.isLikeUnPad()) {
    // The leading tile counts are all 1: read the one tile, rank-reduced.
    SmallVector<OpFoldResult> sizes =
        getIndexAttrs(rewriter, packedRank - destRank, 1);
    SmallVector<OpFoldResult> destSizes =
        tensor::getMixedSizes(rewriter, loc, unPackOp.getDest());
    sizes.append(destSizes.begin(), destSizes.end());
    auto sliceOp = rewriter.create<tensor::ExtractSliceOp>(
        loc, destType, unPackOp.getSource(),
        getIndexAttrs(rewriter, packedRank, 0), sizes,
        getIndexAttrs(rewriter, packedRank, 1));
    rewriter.replaceOp(unPackOp.getOperation(),
                       sliceOp.getOperation()->getResults());
    UnPackLoweringResult result;
    result.extractSliceOp = sliceOp;
    return result;
  }

  PackingMetadata metadata;
  SmallVector<int64_t> permutation =
      getUnPackInverseSrcPerm(unPackOp, metadata);
  SmallVector<int64_t> stripMinedShape =
      applyPermutation(packedType.getShape(), permutation);
  auto stripMinedType = RankedTensorType::get(
      stripMinedShape, packedType.getElementType(), packedType.getEncoding());
  RankedTensorType collapsedType = tensor::CollapseShapeOp::inferCollapsedType(
      stripMinedType, metadata.reassociations);

  SmallVector<OpFoldResult> sourceSizes =
      tensor::getMixedSizes(rewriter, loc, unPackOp.getSource());
  auto emptyOp = rewriter.create<tensor::EmptyOp>(
      loc, applyPermutation(ArrayRef<OpFoldResult>(sourceSizes), permutation),
      stripMinedType.getElementType());
  auto transposeOp = rewriter.create<TransposeOp>(
      loc, unPackOp.getSource(), emptyOp.getResult(), permutation);
  auto collapseOp = rewriter.create<tensor::CollapseShapeOp>(
      loc, collapsedType, transposeOp.getOperation()->getResult(0),
      metadata.reassociations);

  // Cut the padding of partial tiles away, then copy into the destination.
  SmallVector<OpFoldResult> destSizes =
      tensor::getMixedSizes(rewriter, loc, unPackOp.getDest());
  auto sliceOp = rewriter.create<tensor::ExtractSliceOp>(
      loc, destType, collapseOp.getResult(),
      getIndexAttrs(rewriter, destRank, 0), destSizes,
      getIndexAttrs(rewriter, destRank, 1));
  auto copyOp =
      rewriter.create<CopyOp>(loc, sliceOp.getResult(), unPackOp.getDest());
  rewriter.replaceOp(unPackOp.getOperation(),
                     copyOp.getOperation()->getResults());
  return UnPackLoweringResult{emptyOp, transposeOp, collapseOp, sliceOp,
                              copyOp};
}
