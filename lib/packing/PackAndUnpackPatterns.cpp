//===- PackAndUnpackPatterns.cpp - Folding of pack and unpack ops ---------===//
//
// Small rewrites that remove relayout work: a pack or unpack that moves no
// data becomes a reshape; one whose source is an empty tensor gives way to
// its destination; and a pack or unpack absorbs a neighbouring pad,
// extract_slice or pure transpose into its own padding, shape and
// permutations, so that one relayout op remains where there were two.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/PackFolding.h>

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

//===----------------------------------------------------------------------===//
// Shared helpers
//===----------------------------------------------------------------------===//

/// True when the control function is unset or lets the fold go on.
bool controlAllows(const OperandControlFn &controlFn, OpOperand *operand) {
  return !controlFn || controlFn(operand);
}

/// A size counts as non-unit when it is at least 2 or dynamic.
bool isNonUnit(int64_t size) {
  return size == ShapedType::kDynamic || size >= 2;
}

int64_t countNonUnit(ArrayRef<int64_t> sizes) {
  return std::count_if(sizes.begin(), sizes.end(), isNonUnit);
}

/// Replaces `root` by `value`, casting it to the root's result type when a
/// rebuilt op came out with a type that differs only in which extents are
/// static.
void replaceWithCastIfNeeded(PatternRewriter &rewriter, Operation *root,
                             Value value) {
  Type resultType = root->getResult(0).getType();
  if (value.getType() != resultType)
    value = rewriter.create<tensor::CastOp>(root->getLoc(), resultType, value)
                .getResult();
  rewriter.replaceOp(root, value);
}

/// The permutation of an op that only transposes its one input into its one
/// init: result dim i is input dim perm[i].
FailureOr<SmallVector<int64_t>> getTransposeOpPermutation(LinalgOp op) {
  if (auto transposeOp = dyn_cast<TransposeOp>(op.getOperation())) {
    ArrayRef<int64_t> perm = transposeOp.getPermutation();
    return SmallVector<int64_t>(perm.begin(), perm.end());
  }
  if (op.getNumParallelLoops() != op.getNumLoops())
    return failure();
  if (op.getNumDpsInits() != 1 ||
      static_cast<int64_t>(op->getNumOperands()) - op.getNumDpsInits() != 1)
    return failure();
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  AffineMap inputMap = maps.front();
  AffineMap initMap = maps.back();
  if (!inputMap.isPermutation() || !initMap.isPermutation() ||
      inputMap == initMap)
    return failure();
  // The body must only move the input element: a generic that yields its
  // init or a value from above permutes nothing.
  Block *body = op.getBlock();
  if (std::distance(body->begin(), body->end()) != 1)
    return failure();
  Operation *yield = body->getTerminator();
  if (yield->getNumOperands() != 1 ||
      yield->getOperand(0) != body->getArgument(0))
    return failure();
  ArrayRef<AffineExpr> inputResults = inputMap.getResults();
  SmallVector<int64_t> perm;
  for (AffineExpr expr : initMap.getResults()) {
    auto it = std::find(inputResults.begin(), inputResults.end(), expr);
    perm.push_back(std::distance(inputResults.begin(), it));
  }
  return perm;
}

/// Permutes the first `rank` (outer) dims by `perm` into `result`, taking
/// each entry from `outer` when that is set; false when a tile dim would
/// move into the outer part.
bool checkAndPermute(ArrayRef<int64_t> perm, ArrayRef<int64_t> outer,
                     SmallVectorImpl<int64_t> &result, int64_t rank) {
  for (int64_t i = 0; i < rank; ++i) {
    int64_t p = perm[i];
    if (p >= rank)
      return false;
    result.push_back(outer.empty() ? p : outer[p]);
  }
  return true;
}

/// The linalg op whose first operand `root` uses, when that operand is a
/// result of an op of type `RelayoutOp` on tensors and `root` rebuilds into
/// one tensor result.
template <typename RelayoutOp>
RelayoutOp getRelayoutProducerOfFirstOperand(LinalgOp root) {
  if (root->getNumOperands() == 0 || root->getNumResults() != 1)
    return RelayoutOp();
  auto producer = root->getOperand(0).getDefiningOp<RelayoutOp>();
  if (!producer || !producer.hasPureTensorSemantics())
    return RelayoutOp();
  return producer;
}

//===----------------------------------------------------------------------===//
// Folds with neighbouring ops
//===----------------------------------------------------------------------===//

/// Base of the folds: holds the caller's control function.
template <typename Base> struct ControlledPattern : public Base {
  template <typename... Args>
  ControlledPattern(NorvContext *context, OperandControlFn controlFn)
      : Base(context), controlFn(std::move(controlFn)) {}

  OperandControlFn controlFn;
};

/// An extract_slice of an unpack result becomes an unpack into a smaller
/// destination.
struct FoldUnpackWithExtractSliceOp
    : public ControlledPattern<OpRewritePattern<tensor::ExtractSliceOp>> {
  using ControlledPattern::ControlledPattern;

  LogicalResult matchAndRewrite(tensor::ExtractSliceOp sliceOp,
                                PatternRewriter &rewriter) const override {
    auto unpackOp = sliceOp.getSource().getDefiningOp<UnPackOp>();
    if (!unpackOp || !unpackOp.hasPureTensorSemantics())
      return failure();
    if (!controlAllows(controlFn, &sliceOp.getSourceMutable()))
      return failure();
    if (!unpackOp.canFoldSliceOp(sliceOp))
      return failure();
    Location loc = sliceOp.getLoc();
    Type elementType = unpackOp.getDestType().getElementType();
    auto emptyOp = rewriter.create<tensor::EmptyOp>(
        loc, sliceOp.getMixedSizes(), elementType);
    auto newUnpack = rewriter.create<UnPackOp>(
        loc, unpackOp.getSource(), emptyOp.getResult(),
        unpackOp.getInnerDimsPos(), unpackOp.getMixedTiles(),
        unpackOp.getOuterDimsPerm());
    replaceWithCastIfNeeded(rewriter, sliceOp.getOperation(),
                            newUnpack.getResult());
    return success();
  }
};

/// A high-only pad in front of a pack becomes the pack's own padding when
/// the pack would not pad any tiled dim by a whole tile or more.
struct FoldPadWithPackOp : public ControlledPattern<OpRewritePattern<PackOp>> {
  using ControlledPattern::ControlledPattern;

  LogicalResult matchAndRewrite(PackOp packOp,
                                PatternRewriter &rewriter) const override {
    auto padOp = packOp.getSource().getDefiningOp<tensor::PadOp>();
    if (!padOp || padOp.getNofold() || !padOp.hasZeroLowPad())
      return failure();
    if (!controlAllows(controlFn, &packOp.getSourceMutable()))
      return failure();
    Value paddingValue = padOp.getConstantPaddingValue();
    // A value computed inside the pad's body is not visible at the pack.
    if (!paddingValue ||
        padOp.getBodyRegion().isAncestor(paddingValue.getParentRegion()))
      return failure();
    if (Value ownPadding = packOp.getPaddingValue())
      if (!isEqualConstantIntOrValue(ownPadding, paddingValue))
        return failure();
    if (addsArtificialPadding(packOp, padOp))
      return failure();
    auto newPack = rewriter.create<PackOp>(
        packOp.getLoc(), padOp.getSource(), packOp.getDest(),
        packOp.getInnerDimsPos(), packOp.getMixedTiles(), paddingValue,
        packOp.getOuterDimsPerm());
    rewriter.replaceOp(packOp.getOperation(), newPack.getResult());
    return success();
  }

private:
  /// True when, for some tiled dim, the pad's high padding plus the pack's
  /// own padding would reach a whole tile, when an untiled dim is padded
  /// (the pack alone cannot grow it), or when that cannot be decided
  /// statically.
  static bool addsArtificialPadding(PackOp packOp, tensor::PadOp padOp) {
    ArrayRef<int64_t> sourceShape = packOp.getSourceType().getShape();
    SmallVector<int64_t> outerShape =
        getPackedOuterShapeWithoutTransposition(packOp);
    SmallVector<int64_t> tiles = packOp.getStaticTiles();
    SmallVector<OpFoldResult> highPads = padOp.getMixedHighPad();
    ArrayRef<int64_t> innerDimsPos = packOp.getInnerDimsPos();
    for (auto [dim, high] : wexo::enumerate(highPads)) {
      bool tiled = std::find(innerDimsPos.begin(), innerDimsPos.end(),
                             static_cast<int64_t>(dim)) != innerDimsPos.end();
      if (!tiled && !isConstantIntValue(high, 0))
        return true;
    }
    for (size_t i = 0; i < innerDimsPos.size(); ++i) {
      int64_t dim = innerDimsPos[i];
      if (ShapedType::isDynamic(sourceShape[dim]) ||
          ShapedType::isDynamic(outerShape[dim]) ||
          ShapedType::isDynamic(tiles[i]))
        return true;
      std::optional<int64_t> high = getConstantIntValue(highPads[dim]);
      if (!high)
        return true;
      if (*high + outerShape[dim] * tiles[i] - sourceShape[dim] >= tiles[i])
        return true;
    }
    return false;
  }
};

/// A pack of `source` into a new destination with the given layout and the
/// padding value of `old`.
PackOp createRelaidPack(PatternRewriter &rewriter, Location loc, PackOp old,
                        Value source, ArrayRef<OpFoldResult> tiles,
                        ArrayRef<int64_t> innerPos, ArrayRef<int64_t> outer) {
  Value dest = PackOp::createDestinationTensor(rewriter, loc, source, tiles,
                                               innerPos, outer);
  Value padding = old.getPaddingValue();
  return rewriter.create<PackOp>(
      loc, source, dest, innerPos, tiles,
      padding ? std::optional<Value>(padding) : std::nullopt, outer);
}

/// outer dims, as long as tile dims stay behind the outer dims.
struct FoldProducerPackWithConsumerLinalgTransposeOp
    : public ControlledPattern<OpInterfaceRewritePattern<LinalgOp>> {
  using ControlledPattern::ControlledPattern;

  LogicalResult matchAndRewrite(LinalgOp linalgOp,
                                PatternRewriter &rewriter) const override {
    auto packOp = getRelayoutProducerOfFirstOperand<PackOp>(linalgOp);
    if (!packOp)
      return failure();
    if (!controlAllows(controlFn, &linalgOp->getOpOperand(0)))
      return failure();
    FailureOr<SmallVector<int64_t>> perm = getTransposeOpPermutation(linalgOp);
    if (failed(perm))
      return failure();
    int64_t rank = packOp.getSourceRank();
    SmallVector<int64_t> newOuter;
    if (!checkAndPermute(*perm, packOp.getOuterDimsPerm(), newOuter, rank))
      return rewriter.notifyMatchFailure(
          linalgOp.getOperation(),
          "Cannot fold in tensor.pack if a tile dimension was transposed "
          "with a non-tile dimension in linalg.transpose.");
    SmallVector<OpFoldResult> mixedTiles = packOp.getMixedTiles();
    ArrayRef<int64_t> innerDimsPos = packOp.getInnerDimsPos();
    SmallVector<OpFoldResult> newTiles;
    SmallVector<int64_t> newInnerPos;
    for (size_t i = rank; i < perm->size(); ++i) {
      int64_t k = (*perm)[i] - rank;
      newTiles.push_back(mixedTiles[k]);
      newInnerPos.push_back(innerDimsPos[k]);
    }
    PackOp newPack =
        createRelaidPack(rewriter, linalgOp.getLoc(), packOp,
                         packOp.getSource(), newTiles, newInnerPos, newOuter);
    replaceWithCastIfNeeded(rewriter, linalgOp.getOperation(),
                            newPack.getResult());
    return success();
  }
};

/// A pack of a transpose result becomes a pack of the transpose's input
/// with the transpose folded into the outer order and inner positions.
struct FoldConsumerPackWithProducerLinalgTransposeOp
    : public ControlledPattern<OpRewritePattern<PackOp>> {
  using ControlledPattern::ControlledPattern;

  LogicalResult matchAndRewrite(PackOp packOp,
                                PatternRewriter &rewriter) const override {
    if (!packOp.hasPureTensorSemantics())
      return failure();
    auto linalgOp = packOp.getSource().getDefiningOp<LinalgOp>();
    if (!linalgOp)
      return failure();
    if (!controlAllows(controlFn, &packOp.getSourceMutable()))
      return failure();
    FailureOr<SmallVector<int64_t>> perm = getTransposeOpPermutation(linalgOp);
    if (failed(perm))
      return failure();
    ArrayRef<int64_t> outerDimsPerm = packOp.getOuterDimsPerm();
    SmallVector<int64_t> newOuter;
    if (outerDimsPerm.empty())
      newOuter = *perm;
    else
      for (int64_t dim : outerDimsPerm)
        newOuter.push_back((*perm)[dim]);
    SmallVector<int64_t> newInnerPos;
    for (int64_t dim : packOp.getInnerDimsPos())
      newInnerPos.push_back((*perm)[dim]);
    PackOp newPack = createRelaidPack(
        rewriter, packOp.getLoc(), packOp, linalgOp->getOperand(0),
        packOp.getMixedTiles(), newInnerPos, newOuter);
    replaceWithCastIfNeeded(rewriter, packOp.getOperation(),
                            newPack.getResult());
    return success();
  }
};

/// An unpack of a transpose result becomes an unpack of the transpose's
/// input, as long as tile dims were not moved into the outer part.
struct FoldConsumerUnPackWithProducerLinalgTransposeOp
    : public ControlledPattern<OpRewritePattern<UnPackOp>> {
  using ControlledPattern::ControlledPattern;

  LogicalResult matchAndRewrite(UnPackOp unpackOp,
                                PatternRewriter &rewriter) const override {
    if (!unpackOp.hasPureTensorSemantics())
      return failure();
    auto linalgOp = unpackOp.getSource().getDefiningOp<LinalgOp>();
    if (!linalgOp)
      return failure();
    if (!controlAllows(controlFn, &unpackOp.getSourceMutable()))
      return failure();
    FailureOr<SmallVector<int64_t>> perm = getTransposeOpPermutation(linalgOp);
    if (failed(perm))
      return failure();
    ReifiedRankedShapedTypeDims reifiedShapes;
    if (failed(reifyResultShapes(rewriter, unpackOp.getOperation(),
                                 reifiedShapes)))
      return failure();
    SmallVector<int64_t> inverse = invertPermutationVector(*perm);
    ArrayRef<int64_t> innerDimsPos = unpackOp.getInnerDimsPos();
    int64_t destRank =
        unpackOp.getSourceRank() - static_cast<int64_t>(innerDimsPos.size());
    SmallVector<int64_t> newOuter;
    if (!checkAndPermute(inverse, unpackOp.getOuterDimsPerm(), newOuter,
                         destRank))
      return rewriter.notifyMatchFailure(
          unpackOp.getOperation(),
          "Cannot fold in tensor.unpack if a tile dimension was transposed "
          "with a non-tile dimension in linalg.transpose.");
    SmallVector<OpFoldResult> mixedTiles = unpackOp.getMixedTiles();
    SmallVector<OpFoldResult> newTiles;
    SmallVector<int64_t> newInnerPos;
    for (size_t i = destRank; i < inverse.size(); ++i) {
      int64_t k = inverse[i] - destRank;
      newTiles.push_back(mixedTiles[k]);
      newInnerPos.push_back(innerDimsPos[k]);
    }
    Location loc = unpackOp.getLoc();
    auto resultType = cast<ShapedType>(unpackOp->getResult(0).getType());
    auto emptyOp = rewriter.create<tensor::EmptyOp>(
        loc, reifiedShapes.front(), resultType.getElementType());
    auto newUnpack = rewriter.create<UnPackOp>(loc, linalgOp->getOperand(0),
                                               emptyOp.getResult(), newInnerPos,
                                               newTiles, newOuter);
    replaceWithCastIfNeeded(rewriter, unpackOp.getOperation(),
                            newUnpack.getResult());
    return success();
  }
};

/// A transpose of an unpack result becomes an unpack straight into the
/// transpose's init, with the positions it writes permuted.
struct FoldProducerUnPackWithConsumerLinalgTransposeOp
    : public ControlledPattern<OpInterfaceRewritePattern<LinalgOp>> {
  using ControlledPattern::ControlledPattern;

  LogicalResult matchAndRewrite(LinalgOp linalgOp,
                                PatternRewriter &rewriter) const override {
    auto unpackOp = getRelayoutProducerOfFirstOperand<UnPackOp>(linalgOp);
    if (!unpackOp)
      return failure();
    if (!controlAllows(controlFn, &linalgOp->getOpOperand(0)))
      return failure();
    FailureOr<SmallVector<int64_t>> perm = getTransposeOpPermutation(linalgOp);
    if (failed(perm))
      return failure();
    SmallVector<int64_t> inverse = invertPermutationVector(*perm);
    SmallVector<int64_t> newInnerPos;
    for (int64_t dim : unpackOp.getInnerDimsPos())
      newInnerPos.push_back(inverse[dim]);
    ArrayRef<int64_t> outerDimsPerm = unpackOp.getOuterDimsPerm();
    SmallVector<int64_t> newOuter;
    if (outerDimsPerm.empty())
      newOuter = inverse;
    else
      for (int64_t dim : outerDimsPerm)
        newOuter.push_back(inverse[dim]);
    auto newUnpack = rewriter.create<UnPackOp>(
        linalgOp.getLoc(), unpackOp.getSource(), linalgOp.getDpsInit(0),
        newInnerPos, unpackOp.getMixedTiles(), newOuter);
    replaceWithCastIfNeeded(rewriter, linalgOp.getOperation(),
                            newUnpack.getResult());
    return success();
  }
};

//===----------------------------------------------------------------------===//
// Simplification into reshapes and folding into tensor.empty
//===----------------------------------------------------------------------===//

/// Succeeds when the unpacked shape and the tiles each have at most one
/// non-unit size, so that packing moves no data.
LogicalResult isPackOn1D(RewriterBase &rewriter, Operation *op,
                         ArrayRef<int64_t> srcShape,
                         ArrayRef<int64_t> innerPackTileSize) {
  if (countNonUnit(srcShape) > 1)
    return rewriter.notifyMatchFailure(
        op, "expects non-packed domain to have at most one non-unit dims");
  if (countNonUnit(innerPackTileSize) > 1)
    return rewriter.notifyMatchFailure(
        op, "expects at most one non-unit inner tiles");
  return success();
}

bool isEmptyOrIdentity(ArrayRef<int64_t> perm) {
  return perm.empty() || isIdentityPermutation(perm);
}

struct SimplifyPackToExpandShape : public OpRewritePattern<PackOp> {
  using OpRewritePattern<PackOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(PackOp packOp,
                                PatternRewriter &rewriter) const override {
    if (packOp.getPaddingValue())
      return rewriter.notifyMatchFailure(packOp.getOperation(),
                                         "expects no padding value");
    if (!packOp.hasPureTensorSemantics())
      return failure();
    if (failed(isPackOnInnermostDim(rewriter, packOp)) &&
        failed(isPackOn1D(rewriter, packOp.getOperation(),
                          packOp.getSourceType().getShape(),
                          packOp.getStaticTiles())) &&
        !packOp.isLikePad())
      return failure();
    ShapedType sourceType = packOp.getSourceType();
    ShapedType destType = packOp.getDestType();
    std::optional<SmallVector<ReassociationIndices>> reassociation =
        getReassociationIndicesForReshape(sourceType, destType);
    if (!reassociation)
      return failure();
    Value replacement = packOp.getSource();
    if (sourceType != destType)
      replacement =
          rewriter
              .create<tensor::ExpandShapeOp>(packOp.getLoc(), destType,
                                             packOp.getSource(), *reassociation)
              .getResult();
    rewriter.replaceOp(packOp.getOperation(), replacement);
    return success();
  }

private:
  static LogicalResult isPackOnInnermostDim(PatternRewriter &rewriter,
                                            PackOp packOp) {
    if (!isEmptyOrIdentity(packOp.getOuterDimsPerm()))
      return rewriter.notifyMatchFailure(
          packOp.getOperation(),
          "expects outer_dims_perm is empty or an identity permutation");
    ArrayRef<int64_t> innerDimsPos = packOp.getInnerDimsPos();
    if (innerDimsPos.size() == 1 &&
        innerDimsPos.front() + 1 == packOp.getSourceRank())
      return success();
    return rewriter.notifyMatchFailure(packOp.getOperation(),
                                       "expects packing at the innermost "
                                       "dimension");
  }
};

struct SimplifyUnPackToCollapseShape : public OpRewritePattern<UnPackOp> {
  using OpRewritePattern<UnPackOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(UnPackOp unpackOp,
                                PatternRewriter &rewriter) const override {
    if (!unpackOp.hasPureTensorSemantics())
      return failure();
    if (failed(isUnpackOnInnermostDim(rewriter, unpackOp)) &&
        failed(isPackOn1D(rewriter, unpackOp.getOperation(),
                          unpackOp.getDestType().getShape(),
                          unpackOp.getStaticTiles())) &&
        !unpackOp.isLikeUnPad())
      return failure();
    ShapedType sourceType = unpackOp.getSourceType();
    ShapedType destType = unpackOp.getDestType();
    std::optional<SmallVector<ReassociationIndices>> reassociation =
        getReassociationIndicesForReshape(sourceType, destType);
    if (!reassociation)
      return failure();
    Value replacement = unpackOp.getSource();
    if (sourceType != destType)
      replacement =
          rewriter
              .create<tensor::CollapseShapeOp>(
                  unpackOp.getLoc(), destType, unpackOp.getSource(),
                  getReassociationIndicesAttribute(rewriter, *reassociation))
              .getResult();
    rewriter.replaceOp(unpackOp.getOperation(), replacement);
    return success();
  }

private:
  static bool hasStaticRankedShape(Type type) {
    auto ranked = dyn_cast<RankedTensorType>(type);
    return ranked && ranked.hasStaticShape();
  }

  static LogicalResult isUnpackOnInnermostDim(PatternRewriter &rewriter,
                                              UnPackOp unpackOp) {
    Operation *op = unpackOp.getOperation();
    if (!isEmptyOrIdentity(unpackOp.getOuterDimsPerm()))
      return rewriter.notifyMatchFailure(
          op, "expects outer_dims_perm is empty or an identity permutation");
    if (!hasStaticRankedShape(unpackOp.getSource().getType()) ||
        !hasStaticRankedShape(unpackOp.getDest().getType()))
      return rewriter.notifyMatchFailure(op, "expects static shapes");
    ArrayRef<int64_t> innerDimsPos = unpackOp.getInnerDimsPos();
    if (innerDimsPos.size() != 1 ||
        innerDimsPos.front() != unpackOp.getDestRank() - 1)
      return rewriter.notifyMatchFailure(
          op, "expects unpacking on the innermost dimension");
    return success();
  }
};

struct FoldEmptyTensorWithPackOp : public OpRewritePattern<PackOp> {
  using OpRewritePattern<PackOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(PackOp packOp,
                                PatternRewriter &rewriter) const override {
    if (!packOp.hasPureTensorSemantics() ||
        !packOp.getSource().getDefiningOp<tensor::EmptyOp>())
      return failure();
    if (packOp.getPaddingValue())
      return rewriter.notifyMatchFailure(packOp.getOperation(),
                                         "expects no padding value");
    rewriter.replaceOp(packOp.getOperation(), packOp.getDest());
    return success();
  }
};

struct FoldEmptyTensorWithUnPackOp : public OpRewritePattern<UnPackOp> {
  using OpRewritePattern<UnPackOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(UnPackOp unpackOp,
                                PatternRewriter &rewriter) const override {
    if (!unpackOp.hasPureTensorSemantics() ||
        !unpackOp.getSource().getDefiningOp<tensor::EmptyOp>())
      return failure();
    rewriter.replaceOp(unpackOp.getOperation(), unpackOp.getDest());
    return success();
  }
};

} // namespace

void norv::linalg::populateFoldIntoPackAndUnpackPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  NorvContext *context = patterns.getContext();
  patterns.add<FoldUnpackWithExtractSliceOp>(context, controlFn);
  patterns.add<FoldPadWithPackOp>(context, controlFn);
  patterns.add<FoldProducerPackWithConsumerLinalgTransposeOp>(context,
                                                              controlFn);
  patterns.add<FoldConsumerPackWithProducerLinalgTransposeOp>(context,
                                                              controlFn);
  patterns.add<FoldConsumerUnPackWithProducerLinalgTransposeOp>(context,
                                                                controlFn);
  patterns.add<FoldProducerUnPackWithConsumerLinalgTransposeOp>(context,
                                                                controlFn);
}

void norv::linalg::populateSimplifyPackAndUnpackPatterns(
    RewritePatternSet &patterns) {
  patterns.add<SimplifyPackToExpandShape, SimplifyUnPackToCollapseShape>(
      patterns.getContext());
}

void norv::linalg::populateFoldPackUnpackIntoTensorEmptyPatterns(
    RewritePatternSet &patterns) {
  patterns.add<FoldEmptyTensorWithPackOp, FoldEmptyTensorWithUnPackOp>(
      patterns.getContext());
}
