//===- PackDecomposition.cpp - Packs and unpacks of a single tile ---------===//
//
// When every tiled dim of a `linalg.pack` makes exactly one tile, packing
// is a pad of the source up to the tile, a transpose into tile order and an
// insertion into the packed tensor; an unpack whose tiled dims each come
// from one tile is a rank-reducing read of that tile, a transpose back into
// the destination's order, a slice dropping the padding and an insertion.
// The two patterns here perform these decompositions.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Packing.h>

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The outer permutation of a relayout op, the identity when it has none.
SmallVector<int64_t> getOuterPermOrIdentity(ArrayRef<int64_t> outerDimsPerm,
                                            int64_t rank) {
  if (!outerDimsPerm.empty())
    return SmallVector<int64_t>(outerDimsPerm.begin(), outerDimsPerm.end());
  SmallVector<int64_t> identity;
  for (int64_t dim = 0; dim < rank; ++dim)
    identity.push_back(dim);
  return identity;
}

bool isTiledDim(ArrayRef<int64_t> innerDimsPos, int64_t dim) {
  return std::find(innerDimsPos.begin(), innerDimsPos.end(), dim) !=
         innerDimsPos.end();
}

/// The size of dim `dim` of `value`: an index attribute when static, else a
/// new `tensor.dim`.
OpFoldResult getSize(OpBuilder &b, Location loc, Value value, int64_t dim) {
  return tensor::getMixedSize(b, loc, value, dim);
}

/// True when every untiled, non-unit source dim keeps its relative order in
/// the packed outer dims. Unit dims may sit anywhere: moving them moves no
/// data.
bool untiledDimsKeepOrder(PackOp packOp) {
  ArrayRef<int64_t> innerDimsPos = packOp.getInnerDimsPos();
  ArrayRef<int64_t> sourceShape = packOp.getSourceType().getShape();
  int64_t previous = 0;
  for (int64_t dim : packOp.getOuterDimsPerm()) {
    if (isTiledDim(innerDimsPos, dim) || sourceShape[dim] == 1)
      continue;
    if (dim < previous)
      return false;
    previous = dim;
  }
  return true;
}

/// For the unpack decomposition: the read of the single tile and what
/// each kept dim of it stands for.
struct UnPackTileRead {
  /// One entry per source dim of the unpack.
  SmallVector<OpFoldResult> readSizes;
  /// The rank-reduced shape of the tile read.
  SmallVector<int64_t> readShape;
  /// The sizes of the kept dims of the tile, in tile order.
  SmallVector<OpFoldResult> keptSizes;
  /// The destination dim of each kept dim, in tile order.
  SmallVector<int64_t> keptDestDims;
  /// Per destination dim: whether it is absent from the tile (a tiled
  /// dim never is; an untiled one is when it has static extent 1).
  SmallVector<bool> droppedDestDims;
};

UnPackTileRead planUnPackTileRead(OpBuilder &b, Location loc,
                                  UnPackOp unpackOp) {
  UnPackTileRead read;
  ArrayRef<int64_t> innerDimsPos = unpackOp.getInnerDimsPos();
  ArrayRef<int64_t> sourceShape = unpackOp.getSourceType().getShape();
  ArrayRef<int64_t> destShape = unpackOp.getDestType().getShape();
  int64_t destRank = unpackOp.getDestRank();
  SmallVector<int64_t> outerPerm =
      getOuterPermOrIdentity(unpackOp.getOuterDimsPerm(), destRank);
  read.droppedDestDims.assign(static_cast<size_t>(destRank), false);

  // Source outer dim i counts the tiles of destination dim outerPerm[i].
  for (int64_t i = 0; i < destRank; ++i) {
    int64_t destDim = outerPerm[i];
    if (isTiledDim(innerDimsPos, destDim)) {
      read.readSizes.push_back(b.getIndexAttr(1));
      continue;
    }
    if (sourceShape[i] == 1 || destShape[destDim] == 1) {
      read.readSizes.push_back(b.getIndexAttr(1));
      read.droppedDestDims[destDim] = true;
      continue;
    }
    OpFoldResult size = getSize(b, loc, unpackOp.getSource(), i);
    read.readSizes.push_back(size);
    read.readShape.push_back(sourceShape[i]);
    read.keptSizes.push_back(size);
    read.keptDestDims.push_back(destDim);
  }
  SmallVector<OpFoldResult> tiles = unpackOp.getMixedTiles();
  for (auto [tileIndex, tile] : wexo::enumerate(tiles)) {
    read.readSizes.push_back(tile);
    read.keptSizes.push_back(tile);
    read.readShape.push_back(sourceShape[destRank + tileIndex]);
    read.keptDestDims.push_back(innerDimsPos[tileIndex]);
  }
  return read;
}

} // namespace

LogicalResult DecomposeOuterUnitDimsPackOpPattern::matchAndRewrite(
    PackOp packOp, PatternRewriter &rewriter) const {
  if (!packOp.hasPureTensorSemantics() ||
      !isa<RankedTensorType>(packOp.getSourceType()))
    return failure();
  for (int64_t tileCount : packOp.getTiledOuterDims())
    if (tileCount != 1)
      return rewriter.notifyMatchFailure(
          packOp.getOperation(),
          "not all outer dimensions of the result are 1s");
  if (!untiledDimsKeepOrder(packOp))
    return rewriter.notifyMatchFailure(
        packOp.getOperation(), "At least one non-unit and un-tiled outer dim "
                               "is permuted, this is not supported ATM!");

  Location loc = packOp.getOperation()->getLoc();
  Value source = packOp.getSource();
  auto sourceType = cast<RankedTensorType>(packOp.getSourceType());
  int64_t sourceRank = sourceType.getRank();
  ArrayRef<int64_t> innerDimsPos = packOp.getInnerDimsPos();
  SmallVector<OpFoldResult> tiles = packOp.getMixedTiles();
  wexo::DenseMap<int64_t, OpFoldResult> tileOfDim =
      packOp.getDimAndTileMapping();

  // Pad the source up to one whole tile in every tiled dim.
  Value input = source;
  if (Value paddingValue = packOp.getPaddingValue()) {
    SmallVector<int64_t> paddedShape;
    SmallVector<Value> dynamicPaddedSizes;
    for (int64_t dim = 0; dim < sourceRank; ++dim) {
      auto tile = tileOfDim.find(dim);
      if (tile == tileOfDim.end()) {
        paddedShape.push_back(sourceType.getDimSize(dim));
        if (sourceType.isDynamicDim(dim))
          dynamicPaddedSizes.push_back(
              rewriter.create<tensor::DimOp>(loc, source, dim).getResult());
        continue;
      }
      std::optional<int64_t> staticTile = getConstantIntValue(tile->second);
      paddedShape.push_back(staticTile ? *staticTile : ShapedType::kDynamic);
      if (!staticTile)
        dynamicPaddedSizes.push_back(cast<Value>(tile->second));
    }
    auto paddedType =
        RankedTensorType::get(paddedShape, sourceType.getElementType());
    input = tensor::createPadHighOp(paddedType, source, paddingValue,
                                    /*nofold=*/false, loc, rewriter,
                                    dynamicPaddedSizes)
                .getResult();
  }

  // The tile in packed order: the untiled dims as the packed outer dims
  // order them, then the tiled dims in tile order.
  SmallVector<int64_t> transposePerm;
  for (int64_t dim :
       getOuterPermOrIdentity(packOp.getOuterDimsPerm(), sourceRank))
    if (!isTiledDim(innerDimsPos, dim))
      transposePerm.push_back(dim);
  SmallVector<OpFoldResult> initSizes;
  for (int64_t dim : transposePerm)
    initSizes.push_back(getSize(rewriter, loc, input, dim));
  transposePerm.append(innerDimsPos.begin(), innerDimsPos.end());
  for (OpFoldResult tile : tiles) {
    if (auto value = dyn_cast<Value>(tile))
      initSizes.push_back(getAsOpFoldResult(value));
    else
      initSizes.push_back(tile);
  }
  auto emptyOp = rewriter.create<tensor::EmptyOp>(loc, initSizes,
                                                  sourceType.getElementType());
  auto transposeOp = rewriter.create<TransposeOp>(
      loc, input, emptyOp.getResult(), transposePerm);

  // Write the tile; a dynamic outer dim takes the destination's runtime
  // size, which is the source's for an untiled dim.
  SmallVector<OpFoldResult> writeSizes;
  for (int64_t dim = 0; dim < sourceRank; ++dim)
    writeSizes.push_back(getSize(rewriter, loc, packOp.getDest(), dim));
  for (OpFoldResult tile : tiles)
    writeSizes.push_back(
        getSimplifiedOfrAndStaticSizePair(tile, rewriter).second);
  auto insertOp = rewriter.create<tensor::InsertSliceOp>(
      loc, transposeOp.getOperation()->getResult(0), packOp.getDest(),
      writeSizes);
  rewriter.replaceOp(packOp.getOperation(),
                     insertOp.getOperation()->getResults());
  return success();
}

LogicalResult DecomposeOuterUnitDimsUnPackOpPattern::matchAndRewrite(
    UnPackOp unpackOp, PatternRewriter &rewriter) const {
  if (!unpackOp.hasPureTensorSemantics() ||
      !isa<RankedTensorType>(unpackOp.getSourceType()))
    return failure();
  for (int64_t tileCount : unpackOp.getTiledOuterDims())
    if (tileCount != 1)
      return rewriter.notifyMatchFailure(
          unpackOp.getOperation(),
          "require the tiled outer dimensions of the result are all 1s");

  Location loc = unpackOp.getOperation()->getLoc();
  Value source = unpackOp.getSource();
  Value dest = unpackOp.getDest();
  Type elementType = unpackOp.getSourceType().getElementType();
  UnPackTileRead read = planUnPackTileRead(rewriter, loc, unpackOp);

  auto readType = RankedTensorType::get(read.readShape, elementType);
  auto tileOp = rewriter.create<tensor::ExtractSliceOp>(loc, readType, source,
                                                        read.readSizes);

  // Put the kept dims in destination order.
  SmallVector<int64_t> transposePerm;
  for (size_t i = 0; i < read.keptDestDims.size(); ++i)
    transposePerm.push_back(static_cast<int64_t>(i));
  std::sort(transposePerm.begin(), transposePerm.end(),
            [&](int64_t lhs, int64_t rhs) {
              return read.keptDestDims[lhs] < read.keptDestDims[rhs];
            });
  SmallVector<OpFoldResult> emptySizes =
      applyPermutation(ArrayRef<OpFoldResult>(read.keptSizes), transposePerm);
  auto emptyOp = rewriter.create<tensor::EmptyOp>(loc, emptySizes, elementType);
  auto transposeOp = rewriter.create<TransposeOp>(
      loc, tileOp.getResult(), emptyOp.getResult(), transposePerm);

  // Drop the padding of the tile, then write it into the destination.
  SmallVector<OpFoldResult> sliceSizes;
  SmallVector<OpFoldResult> writeSizes;
  for (int64_t dim = 0; dim < unpackOp.getDestRank(); ++dim) {
    if (read.droppedDestDims[dim]) {
      writeSizes.push_back(rewriter.getIndexAttr(1));
      continue;
    }
    OpFoldResult size = getSize(rewriter, loc, dest, dim);
    sliceSizes.push_back(size);
    writeSizes.push_back(size);
  }
  auto sliceOp = rewriter.create<tensor::ExtractSliceOp>(
      loc, transposeOp.getOperation()->getResult(0), sliceSizes);
  auto insertOp = rewriter.create<tensor::InsertSliceOp>(
      loc, sliceOp.getResult(), dest, writeSizes);
  rewriter.replaceOp(unpackOp.getOperation(),
                     insertOp.getOperation()->getResults());
  return success();
}

void norv::linalg::populateDecomposePackUnpackPatterns(
    RewritePatternSet &patterns) {
  NorvContext *context = patterns.getContext();
  patterns.add<DecomposeOuterUnitDimsPackOpPattern>(context);
  patterns.add<DecomposeOuterUnitDimsUnPackOpPattern>(context);
}
