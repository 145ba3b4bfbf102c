//===- PackPadReshapePropagation.cpp - Relayouts through pads, reshapes ---===//
//
// pack(pad(x)) -> pad(pack(x)) and pad(unpack(y)) -> unpack(pad(y)) when the
// pad leaves the tiled dims alone; pack(collapse(x)) -> collapse(pack(x)),
// pack(expand(x)) -> expand(pack(x)) and expand(unpack(y)) ->
// unpack(expand(y)) when each tile falls on one dim of its reshape group
// that the tile divides.
//
//===----------------------------------------------------------------------===//
#include "DataLayoutPatterns.h"
#include "DataLayoutUtils.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Of the dims of `group`, from the last to the first, the first whose
/// extent is dynamic or at least 2; the last dim when none is.
int64_t chooseInnerDim(ArrayRef<int64_t> shape,
                       const ReassociationIndices &group) {
  // Unit dims at the end of a group are stepped over because no tile above 1 divides them. With
  // shape [4, 8, 1] and group {0, 1, 2}, dim 2 is skipped and dim 1 is returned.
  for (auto it = group.rbegin(); it != group.rend(); ++it) {
    int64_t extent = shape[static_cast<size_t>(*it)];
    // A dynamic extent ends the search even though it may be 1 at run time. chooseTiledDims then
    // rejects that dim, so no tile is placed on a guess.
    if (ShapedType::isDynamic(extent) || extent >= 2)
      return *it;
  }
  return group.back();
}

/// The reassociation of a reshape between packed shapes: the groups
/// reordered by `outerDimsPerm`, renumbered consecutively, then one group
/// per tile dim.
SmallVector<ReassociationIndices>
getPackedReassociation(ArrayRef<ReassociationIndices> reassociation,
                       ArrayRef<int64_t> outerDimsPerm, size_t numTiles) {
  // The copy matters: the permuted groups below are read from `reassociation` while `groups` is
  // overwritten. An empty permutation leaves the groups in their order.
  SmallVector<ReassociationIndices> groups(reassociation.begin(),
                                           reassociation.end());
  if (!outerDimsPerm.empty())
    for (size_t i = 0; i < outerDimsPerm.size(); ++i)
      groups[i] = reassociation[static_cast<size_t>(outerDimsPerm[i])];
  // The packed tensor already has its outer dims in permuted order, and reshape groups must list
  // dims in ascending order, so the old numbers are replaced. For {{0, 1}, {2}} with permutation
  // [1, 0] and one tile, the groups become {{2}, {0, 1}}, then {{0}, {1, 2}}, and the tile adds
  // {3}.
  int64_t next = 0;
  for (ReassociationIndices &group : groups)
    for (int64_t &dim : group)
      dim = next++;
  // Tile dims come last in a packed shape and have the same extent on both sides of the reshape,
  // so each forms a group of its own.
  for (size_t i = 0; i < numTiles; ++i)
    groups.push_back({next++});
  return groups;
}

/// The dims of the groups named by `outerDimsPerm`, concatenated.
SmallVector<int64_t>
expandOuterDimsPerm(ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<int64_t> outerDimsPerm) {
  // An empty permutation gives an empty result, which still stands for the identity. For {{0, 1},
  // {2}} and [1, 0] the result is [2, 0, 1]: the dims of a group stay together and in order, so
  // the group can still be merged or split after packing.
  SmallVector<int64_t> perm;
  for (int64_t p : outerDimsPerm)
    for (int64_t dim : reassociation[static_cast<size_t>(p)])
      perm.push_back(dim);
  return perm;
}

/// For each tiled dim, the dim of its group in `shape` that takes the
/// tile; fails when that dim is not static or the tile does not divide it.
FailureOr<SmallVector<int64_t>>
chooseTiledDims(ArrayRef<int64_t> shape,
                ArrayRef<ReassociationIndices> reassociation,
                ArrayRef<int64_t> innerDimsPos, ArrayRef<int64_t> tiles) {
  // Entry k belongs to tile k, so the result can replace `innerDimsPos` in a new pack or unpack
  // without touching the tile list.
  SmallVector<int64_t> chosen;
  for (auto [pos, tile] : wexo::zip(innerDimsPos, tiles)) {
    int64_t dim =
        chooseInnerDim(shape, reassociation[static_cast<size_t>(pos)]);
    int64_t extent = shape[static_cast<size_t>(dim)];
    // Divisibility keeps each tile inside one run of the chosen dim. With a group of extents 4x8,
    // tile 4 is accepted on the 8, while tile 16 fails as 8 % 16 is 8: such a tile would span two
    // rows. The test for a positive tile comes before the remainder so that a zero tile is not
    // divided by.
    if (ShapedType::isDynamic(extent) || tile <= 0 || extent % tile != 0)
      return failure();
    chosen.push_back(dim);
  }
  return chosen;
}

/// The pad lists of a pad moved across a relayout: reordered like the
/// outer dims, with a zero pad per tile dim.
SmallVector<OpFoldResult> getPackedPads(OpBuilder &b,
                                        SmallVector<OpFoldResult> pads,
                                        ArrayRef<int64_t> outerDimsPerm,
                                        size_t numTiles) {
  // The permutation covers the outer dims alone, so it has to be applied before the tile entries
  // are appended. Low pads [1, 0, 2] with permutation [2, 0, 1] become [2, 1, 0], and one tile
  // makes that [2, 1, 0, 0].
  if (!outerDimsPerm.empty())
    applyPermutationToVector(pads, outerDimsPerm);
  pads.append(numTiles, b.getIndexAttr(0));
  return pads;
}

// Padding on a tiled dim blocks both pad patterns. One element of low padding on a dim with tile 8
// shifts elements from one tile to the next, which a pad counted in whole tiles cannot express.
bool padsAnyOf(tensor::PadOp pad, ArrayRef<int64_t> dims) {
  wexo::SmallBitVector padded = pad.getPaddedDims();
  return std::any_of(dims.begin(), dims.end(), [&](int64_t dim) {
    return padded.test(static_cast<unsigned>(dim));
  });
}

// Packs the pad's source first and pads the packed tensor. Untiled dims keep their extents through
// a pack, so their pad amounts carry over unchanged. For x of 6x32 padded by 1 on both ends of dim
// 0 and packed with tile 8 on dim 1, the old result is 8x4x8; now x is packed to 6x4x8 and padded
// to 8x4x8.
struct BubbleUpPackThroughPadOp : ControlledOpRewritePattern<PackOp> {
  using ControlledOpRewritePattern::ControlledOpRewritePattern;

  LogicalResult matchAndRewrite(PackOp pack,
                                PatternRewriter &rewriter) const override {
    if (!pack.hasPureTensorSemantics())
      return failure();
    auto pad = pack.getSource().getDefiningOp<tensor::PadOp>();
    // The control function is shown the pack's source operand, the edge between pad and pack that
    // the rewrite would turn around.
    if (!pad || !controlFn(&pack.getSourceMutable()))
      return failure();
    // An incomplete tile in a padded row holds the pack's padding value now, but would hold the
    // pad's value after the swap, so a pack with its own padding value is left alone.
    if (pack.getPaddingValue())
      return failure();
    Value padValue = pad.getConstantPaddingValue();
    // The value becomes an operand of another pad, so it must not depend on this pad's body. The
    // pack must write into an empty tensor because its destination is dropped and a new one is
    // made.
    if (!padValue || !isPadValueUsableOutside(pad, padValue) ||
        !pack.getDest().getDefiningOp<tensor::EmptyOp>())
      return failure();
    ArrayRef<int64_t> innerDimsPos = pack.getInnerDimsPos();
    if (padsAnyOf(pad, innerDimsPos))
      return failure();

    OpBuilder::InsertionGuard guard(rewriter);
    // The new ops are built at the pad and not at the pack, because the pad's other users may come
    // before the pack and are later given the unpacked result.
    rewriter.setInsertionPoint(pad.getOperation());
    Location loc = pad.getLoc();
    padValue = materializePadValue(rewriter, pad, padValue);
    SmallVector<OpFoldResult> tiles = pack.getMixedTiles();
    ArrayRef<int64_t> outerDimsPerm = pack.getOuterDimsPerm();
    // The destination is sized from the pad's source, before padding; the new pad adds the missing
    // outer extents afterwards.
    Value dest = PackOp::createDestinationTensor(
        rewriter, loc, pad.getSource(), tiles, innerDimsPos, outerDimsPerm);
    auto newPack = rewriter.create<PackOp>(
        loc, pad.getSource(), dest, innerDimsPos, ArrayRef<OpFoldResult>(tiles),
        std::nullopt, outerDimsPerm);
    SmallVector<OpFoldResult> low = getPackedPads(
        rewriter, pad.getMixedLowPad(), outerDimsPerm, innerDimsPos.size());
    SmallVector<OpFoldResult> high = getPackedPads(
        rewriter, pad.getMixedHighPad(), outerDimsPerm, innerDimsPos.size());
    auto newPad = rewriter.create<tensor::PadOp>(
        loc, Type(), newPack.getResult(), ArrayRef<OpFoldResult>(low),
        ArrayRef<OpFoldResult>(high), padValue, pad.getNofold());

    // Other users of the pad read the unpacked new pad.
    if (!pad.getResult().hasOneUse()) {
      Value unpackDest =
          UnPackOp::createDestinationTensor(rewriter, loc, newPad.getResult(),
                                            tiles, innerDimsPos, outerDimsPerm);
      auto unpack = rewriter.create<UnPackOp>(
          loc, newPad.getResult(), unpackDest, innerDimsPos,
          ArrayRef<OpFoldResult>(tiles), outerDimsPerm);
      // The matched pack is left out because the next step replaces it with the packed pad itself,
      // without a round trip through the unpack. The old pad is not erased here, but it ends up
      // without users.
      rewriter.replaceAllUsesExcept(pad.getResult(), unpack.getResult(),
                                    pack.getOperation());
    }
    rewriter.replaceOp(pack.getOperation(), newPad.getResult());
    return success();
  }
};

// Moves a pack above the reshape that feeds it. Both directions replace the pack with a reshape of
// the same result type, so its users see no change, and both finish their checks before they
// create any op.
struct BubbleUpPackOpThroughReshapeOp : ControlledOpRewritePattern<PackOp> {
  using ControlledOpRewritePattern::ControlledOpRewritePattern;

  LogicalResult matchAndRewrite(PackOp pack,
                                PatternRewriter &rewriter) const override {
    if (!pack.hasPureTensorSemantics())
      return failure();
    Operation *producer = pack.getSource().getDefiningOp();
    // A block argument has no producer. A reshape with further users would have to stay for them,
    // so the move would add a second reshape instead of moving one.
    if (!producer || producer->getNumResults() != 1 ||
        !producer->getResult(0).hasOneUse())
      return failure();
    SmallVector<int64_t> staticTiles = pack.getStaticTiles();
    // The choice of tiled dims and the divisibility tests compute with the tile sizes, so each has
    // to be a known number.
    if (std::any_of(staticTiles.begin(), staticTiles.end(),
                    [](int64_t t) { return ShapedType::isDynamic(t); }))
      return failure();
    // The producer's kind is tested after this call, so the control function may be asked about
    // producers that are not reshapes.
    if (!controlFn(&pack.getSourceMutable()))
      return failure();
    if (auto collapse = dyn_cast<tensor::CollapseShapeOp>(producer))
      return bubbleUpThroughCollapse(collapse, pack, staticTiles, rewriter);
    if (auto expand = dyn_cast<tensor::ExpandShapeOp>(producer))
      return bubbleUpThroughExpand(expand, pack, staticTiles, rewriter);
    return failure();
  }

private:
  // Packs the collapse's source and collapses the packed result. With 4x8x16 collapsed by {{0, 1},
  // {2}} to 32x16 and tile 4 on dim 0, the tile goes to source dim 1. The new pack gives 4x2x16x4,
  // and the groups {{0, 1}, {2}, {3}} collapse it to 8x16x4, the shape of the old pack.
  static LogicalResult bubbleUpThroughCollapse(tensor::CollapseShapeOp collapse,
                                               PackOp pack,
                                               ArrayRef<int64_t> staticTiles,
                                               PatternRewriter &rewriter) {
    SmallVector<ReassociationIndices> reassociation =
        collapse.getReassociationIndices();
    ArrayRef<int64_t> sourceShape = collapse.getSrcType().getShape();
    FailureOr<SmallVector<int64_t>> tiledDims = chooseTiledDims(
        sourceShape, reassociation, pack.getInnerDimsPos(), staticTiles);
    if (failed(tiledDims))
      return failure();
    // The pack's permutation orders collapsed dims, while the new pack needs an order of source
    // dims.
    SmallVector<int64_t> outerDimsPerm =
        expandOuterDimsPerm(reassociation, pack.getOuterDimsPerm());

    Location loc = pack.getLoc();
    SmallVector<OpFoldResult> tiles = pack.getMixedTiles();
    Value dest = PackOp::createDestinationTensor(
        rewriter, loc, collapse.getSrc(), tiles, *tiledDims, outerDimsPerm);
    std::optional<Value> padding;
    if (Value value = pack.getPaddingValue())
      padding = value;
    auto newPack = rewriter.create<PackOp>(
        loc, collapse.getSrc(), dest, *tiledDims, ArrayRef<OpFoldResult>(tiles),
        padding, outerDimsPerm);
    // The groups are built from the pack's own permutation, which orders whole groups, while the
    // new pack used the expanded one. Both describe the same order, and they have to stay in step
    // or the collapse would merge unrelated dims.
    auto newCollapse = rewriter.create<tensor::CollapseShapeOp>(
        collapse.getLoc(), pack.getResult().getType(), newPack.getResult(),
        getPackedReassociation(reassociation, pack.getOuterDimsPerm(),
                               tiles.size()));
    rewriter.replaceOp(pack.getOperation(), newCollapse->getResults());
    return success();
  }

  // Packs the expand's source and expands the packed result. With 32x16 expanded by {{0, 1}, {2}}
  // to 4x8x16 and tile 4 on dim 1, the tile maps to source dim 0. The new pack gives 8x16x4, which
  // is expanded to 4x2x16x4.
  static LogicalResult bubbleUpThroughExpand(tensor::ExpandShapeOp expand,
                                             PackOp pack,
                                             ArrayRef<int64_t> staticTiles,
                                             PatternRewriter &rewriter) {
    Operation *raw = pack.getOperation();
    ArrayRef<int64_t> outerDimsPerm = pack.getOuterDimsPerm();
    if (!outerDimsPerm.empty() && !isIdentityPermutation(outerDimsPerm))
      return rewriter.notifyMatchFailure(raw,
                                         "non-identity outer dims perm NYI");
    SmallVector<ReassociationIndices> reassociation =
        expand.getReassociationIndices();
    ArrayRef<int64_t> innerDimsPos = pack.getInnerDimsPos();
    // Repeated positions are dropped so that the count per group below is one of distinct dims.
    SmallVector<int64_t> uniqueInner;
    for (int64_t dim : innerDimsPos)
      if (std::find(uniqueInner.begin(), uniqueInner.end(), dim) ==
          uniqueInner.end())
        uniqueInner.push_back(dim);
    for (const ReassociationIndices &group : reassociation) {
      SmallVector<int64_t> common;
      for (int64_t dim : uniqueInner)
        if (std::find(group.begin(), group.end(), dim) != group.end())
          common.push_back(dim);
      if (common.empty())
        continue;
      // Two tiled dims of one group would both map to the same source dim, where a single pack
      // cannot tile twice.
      if (common.size() > 1)
        return rewriter.notifyMatchFailure(
            raw, "only one of the expanded dimensions can be packed");
      // A tile above must gather neighbouring elements of the source dim. For 32 expanded to 4x8,
      // a tile of 2 on the outer dim takes elements 0 and 8, while the same tile on the source
      // takes 0 and 1. Unlike chooseInnerDim, this test does not look past trailing unit dims.
      if (common.front() != group.back())
        return rewriter.notifyMatchFailure(
            raw, "can only pack the inner-most expanded dimension");
    }

    // A padded tile that does not divide its expanded dim would hold
    // elements of two rows of the group once the pack moves above.
    ArrayRef<int64_t> resultShape = expand.getResultType().getShape();
    // For 12 expanded to 3x4 with tile 3 on the last dim, 4 % 3 is 1 and the move is refused: each
    // row needs padding of its own, but the 12 above would be cut into four full tiles. A pack
    // without a padding value presupposes full tiles, so it is not tested here.
    if (pack.getPaddingValue())
      for (auto [dim, tile] : wexo::zip(innerDimsPos, staticTiles)) {
        int64_t extent = resultShape[static_cast<size_t>(dim)];
        if (ShapedType::isDynamic(extent) || extent % tile != 0)
          return failure();
      }

    // One source dim per tile, in the order of the tiles. The groups do not overlap, so the search
    // stops at the first match.
    SmallVector<int64_t> mappedDims;
    for (int64_t dim : innerDimsPos)
      for (auto [g, group] : wexo::enumerate(reassociation))
        if (std::find(group.begin(), group.end(), dim) != group.end()) {
          mappedDims.push_back(static_cast<int64_t>(g));
          break;
        }
    RankedTensorType packedType = PackOp::inferPackedTensorType(
        expand.getSrcType(), staticTiles, mappedDims);
    // The groups are derived from the two packed types, which can fail when the shapes do not
    // determine them. This comes before the destination is created, so a failure leaves the code
    // as it was.
    std::optional<SmallVector<ReassociationIndices>> packedReassociation =
        getReassociationIndicesForReshape(packedType, pack.getDestType());
    if (!packedReassociation)
      return rewriter.notifyMatchFailure(
          raw, "could not reassociate dims after bubbling up");

    Location loc = pack.getLoc();
    SmallVector<OpFoldResult> tiles = pack.getMixedTiles();
    // The empty permutation is right here because anything but the identity was refused at the
    // start.
    Value dest = PackOp::createDestinationTensor(rewriter, loc, expand.getSrc(),
                                                 tiles, mappedDims, {});
    std::optional<Value> padding;
    if (Value value = pack.getPaddingValue())
      padding = value;
    auto newPack = rewriter.create<PackOp>(
        loc, expand.getSrc(), dest, mappedDims, ArrayRef<OpFoldResult>(tiles),
        padding, ArrayRef<int64_t>());
    auto newExpand = rewriter.create<tensor::ExpandShapeOp>(
        loc, pack.getDestType(), newPack.getResult(), *packedReassociation);
    rewriter.replaceOp(raw, newExpand->getResults());
    return success();
  }
};

// Pads the packed source and unpacks afterwards, the mirror of BubbleUpPackThroughPadOp. For y of
// 6x4x8 unpacked to 6x32 and padded by 1 on both ends of dim 0, y is padded to 8x4x8 and unpacked
// to 8x32. The old unpack may have other users; it then stays for them.
struct PushDownUnPackThroughPadOp : ControlledOpRewritePattern<tensor::PadOp> {
  using ControlledOpRewritePattern::ControlledOpRewritePattern;

  LogicalResult matchAndRewrite(tensor::PadOp pad,
                                PatternRewriter &rewriter) const override {
    auto unpack = pad.getSource().getDefiningOp<UnPackOp>();
    if (!unpack || !unpack.hasPureTensorSemantics())
      return failure();
    if (!controlFn(&pad.getSourceMutable()))
      return failure();
    ArrayRef<int64_t> innerDimsPos = unpack.getInnerDimsPos();
    if (padsAnyOf(pad, innerDimsPos))
      return failure();
    Value padValue = pad.getConstantPaddingValue();
    if (!padValue || !isPadValueUsableOutside(pad, padValue))
      return failure();
    // The new unpack writes into an empty tensor of the pad's shape, which
    // needs every extent.
    RankedTensorType resultType = pad.getResultType();
    if (!resultType.hasStaticShape())
      return failure();

    Location loc = pad.getLoc();
    // This is handed the rewriter and may create ops, so it waits until the last check has passed.
    padValue = materializePadValue(rewriter, pad, padValue);
    ArrayRef<int64_t> outerDimsPerm = unpack.getOuterDimsPerm();
    SmallVector<OpFoldResult> low = getPackedPads(
        rewriter, pad.getMixedLowPad(), outerDimsPerm, innerDimsPos.size());
    SmallVector<OpFoldResult> high = getPackedPads(
        rewriter, pad.getMixedHighPad(), outerDimsPerm, innerDimsPos.size());
    auto newPad = rewriter.create<tensor::PadOp>(
        loc, Type(), unpack.getSource(), ArrayRef<OpFoldResult>(low),
        ArrayRef<OpFoldResult>(high), padValue, pad.getNofold());
    // Taking the shape from the pad, and not from outer extent times tile, keeps a cut last tile
    // cut. If y of 6x4x8 was unpacked to 6x30, the new destination is 8x30 and the 2 surplus
    // elements per row are still dropped.
    Value dest = rewriter
                     .create<tensor::EmptyOp>(loc, resultType.getShape(),
                                              resultType.getElementType())
                     .getResult();
    SmallVector<OpFoldResult> tiles = unpack.getMixedTiles();
    auto newUnpack =
        rewriter.create<UnPackOp>(loc, newPad.getResult(), dest, innerDimsPos,
                                  ArrayRef<OpFoldResult>(tiles), outerDimsPerm);
    rewriter.replaceOp(pad.getOperation(), newUnpack.getResult());
    return success();
  }
};

// Matches on the unpack and looks forward to the expand that uses it. For 8x16x4 unpacked with
// tile 4 on dim 0 to 32x16 and expanded to 4x8x16, the source is expanded to 4x2x16x4 and then
// unpacked to 4x8x16.
struct PushDownUnPackOpThroughReshapeOp : ControlledOpRewritePattern<UnPackOp> {
  using ControlledOpRewritePattern::ControlledOpRewritePattern;

  LogicalResult matchAndRewrite(UnPackOp unpack,
                                PatternRewriter &rewriter) const override {
    if (!unpack.hasPureTensorSemantics())
      return failure();
    Value result = unpack.getResult();
    // With exactly one use, the first use read below is the only one, and no other user needs the
    // unexpanded result.
    if (!result.hasOneUse())
      return failure();
    SmallVector<int64_t> staticTiles = unpack.getStaticTiles();
    if (std::any_of(staticTiles.begin(), staticTiles.end(),
                    [](int64_t t) { return ShapedType::isDynamic(t); }))
      return failure();
    auto expand =
        dyn_cast<tensor::ExpandShapeOp>(result.use_begin()->getOwner());
    if (!expand)
      return failure();
    if (!controlFn(&expand->getOpOperand(0)))
      return failure();

    SmallVector<ReassociationIndices> reassociation =
        expand.getReassociationIndices();
    RankedTensorType expandedType = expand.getResultType();
    // The tiled dims are looked up in the expand's result, since the new unpack produces that
    // shape.
    FailureOr<SmallVector<int64_t>> tiledDims =
        chooseTiledDims(expandedType.getShape(), reassociation,
                        unpack.getInnerDimsPos(), staticTiles);
    if (failed(tiledDims))
      return failure();
    SmallVector<int64_t> outerDimsPerm =
        expandOuterDimsPerm(reassociation, unpack.getOuterDimsPerm());
    // The target of the new expand is the shape that packing the expanded type would give, so the
    // unpack that follows undoes exactly that layout.
    RankedTensorType newExpandType = PackOp::inferPackedTensorType(
        expandedType, staticTiles, *tiledDims, outerDimsPerm);

    auto newExpand = rewriter.create<tensor::ExpandShapeOp>(
        expand.getLoc(), newExpandType, unpack.getSource(),
        getPackedReassociation(reassociation, unpack.getOuterDimsPerm(),
                               staticTiles.size()));
    SmallVector<OpFoldResult> tiles = unpack.getMixedTiles();
    Location loc = unpack.getLoc();
    // The sizes follow from the packed tensor. They match the expanded shape because the tile
    // divides its dim: outer extent 2 times tile 4 gives back 8.
    Value dest = UnPackOp::createDestinationTensor(
        rewriter, loc, newExpand.getResult(), tiles, *tiledDims, outerDimsPerm);
    auto newUnpack =
        rewriter.create<UnPackOp>(loc, newExpand.getResult(), dest, *tiledDims,
                                  ArrayRef<OpFoldResult>(tiles), outerDimsPerm);
    // The expand is replaced, not the matched unpack, which is left without users because the
    // expand was its single one.
    rewriter.replaceOp(expand.getOperation(), newUnpack.getResult());
    return success();
  }
};

} // namespace

// The four patterns share one control function. It is asked with the source operand of the op that
// would change places: the pack, the pad or the expand.
void linalg::populatePackPadReshapePropagationPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  NorvContext *context = patterns.getContext();
  patterns.add<BubbleUpPackThroughPadOp>(context, controlFn);
  patterns.add<BubbleUpPackOpThroughReshapeOp>(context, controlFn);
  patterns.add<PushDownUnPackThroughPadOp>(context, controlFn);
  patterns.add<PushDownUnPackOpThroughReshapeOp>(context, controlFn);
}
