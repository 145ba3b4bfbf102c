//===- TensorTransforms.cpp - Pattern sets of the tensor dialect ----------===//
//
// Folding of tensor.empty through reshapes and slices, and the bubbling of
// expand_shape above collapse_shape.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Transforms.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::tensor;

namespace {

/// reshape(tensor.empty) -> tensor.empty of the reshaped sizes.
template <typename ReshapeOp>
struct FoldEmptyTensorWithReshapeOp : OpRewritePattern<ReshapeOp> {
  FoldEmptyTensorWithReshapeOp(NorvContext *ctx, bool foldSingleUseOnly)
      : OpRewritePattern<ReshapeOp>(ctx), foldSingleUseOnly(foldSingleUseOnly) {
  }
  // Matches only when the reshape's source is defined directly by a tensor.empty. The contents of
  // an empty tensor are unspecified, so nothing needs to be carried over except the result's
  // sizes, element type and encoding.
  LogicalResult matchAndRewrite(ReshapeOp op,
                                PatternRewriter &rewriter) const override {
    auto empty = op.getSrc().template getDefiningOp<EmptyOp>();
    if (!empty)
      return failure();
    // With several users the old tensor.empty stays alive, so folding would leave two empties
    // instead of one. The flag lets a caller refuse that.
    if (foldSingleUseOnly && !empty->hasOneUse())
      return failure();
    // Reification gives one size list per result. A reshape has a single result, so shapes[0] is
    // the whole answer; each entry is an attribute or a value.
    ReifiedRankedShapedTypeDims shapes;
    if (failed(reifyResultShapes(rewriter, op.getOperation(), shapes)))
      return failure();
    RankedTensorType type = op.getType();
    auto newEmpty = rewriter.create<EmptyOp>(
        op.getLoc(), shapes[0], type.getElementType(), type.getEncoding());
    // The type built from the reified sizes can differ from the declared one, for instance when a
    // size is known as a constant where the op's type has a dynamic dimension. The cast restores
    // the exact type that the users of the reshape were built against.
    Value result = newEmpty.getResult();
    if (result.getType() != Type(type))
      result = rewriter.create<CastOp>(op.getLoc(), type, result).getResult();
    rewriter.replaceOp(op, result);
    return success();
  }
  // When set, a tensor.empty with more than one use is left alone.
  bool foldSingleUseOnly;
};

/// extract_slice(tensor.empty) -> tensor.empty of the slice's sizes.
struct FoldEmptyTensorWithExtractSliceOp : OpRewritePattern<ExtractSliceOp> {
  FoldEmptyTensorWithExtractSliceOp(NorvContext *ctx, bool foldSingleUseOnly)
      : OpRewritePattern<ExtractSliceOp>(ctx),
        foldSingleUseOnly(foldSingleUseOnly) {}
  // Takes the same route as the reshape fold, but reads the sizes straight from the slice
  // operands, so no reification is needed. Offsets and strides play no part, because every element
  // of the source is equally unspecified.
  LogicalResult matchAndRewrite(ExtractSliceOp op,
                                PatternRewriter &rewriter) const override {
    auto empty = op.getSource().getDefiningOp<EmptyOp>();
    if (!empty)
      return failure();
    if (foldSingleUseOnly && !empty->hasOneUse())
      return failure();
    // Mixed sizes have one entry per source dimension, while the result of a rank-reducing slice
    // has fewer. Sizes [1, 4, 8] with result tensor<4x8> drop dimension 0, which leaves [4, 8] for
    // the new empty.
    wexo::SmallBitVector dropped = op.getDroppedDims();
    SmallVector<OpFoldResult> sizes;
    SmallVector<OpFoldResult> mixed = op.getMixedSizes();
    for (size_t d = 0; d < mixed.size(); ++d)
      if (!dropped.test(static_cast<unsigned>(d)))
        sizes.push_back(mixed[d]);
    RankedTensorType type = op.getType();
    auto newEmpty = rewriter.create<EmptyOp>(
        op.getLoc(), sizes, type.getElementType(), type.getEncoding());
    // As with reshapes, a cast bridges any difference in static and dynamic dimensions, so the
    // replacement has the type of the op it replaces.
    Value result = newEmpty.getResult();
    if (result.getType() != Type(type))
      result = rewriter.create<CastOp>(op.getLoc(), type, result).getResult();
    rewriter.replaceOp(op, result);
    return success();
  }
  bool foldSingleUseOnly;
};

/// expand(collapse(x)) -> collapse(expand(x)) when no dimension is both
/// collapsed and expanded (every group of one side is a single dimension).
struct BubbleUpExpandThroughParallelCollapse : OpRewritePattern<ExpandShapeOp> {
  using OpRewritePattern::OpRewritePattern;
  // Example: tensor<2x3x20> collapsed by [[0,1],[2]] to 6x20, then expanded by [[0],[1,2]] to
  // 6x4x5. The rewrite expands the source by [[0],[1],[2,3]] to 2x3x4x5 and then collapses it by
  // [[0,1],[2],[3]] to 6x4x5.
  LogicalResult matchAndRewrite(ExpandShapeOp expand,
                                PatternRewriter &rewriter) const override {
    auto collapse = expand.getSrc().getDefiningOp<CollapseShapeOp>();
    if (!collapse)
      return failure();
    // Entry i of both group lists describes dimension i of the tensor between the two ops, which
    // is why the loops below can walk the lists with one index.
    SmallVector<ReassociationIndices> collapseGroups =
        collapse.getReassociationIndices();
    SmallVector<ReassociationIndices> expandGroups =
        expand.getReassociationIndices();
    if (collapseGroups.size() != expandGroups.size())
      return failure();
    bool anyNontrivial = false;
    for (size_t i = 0; i < collapseGroups.size(); ++i) {
      // A dimension that is merged from several and then split into several has no order in which
      // the expand could go first, so the whole match is given up.
      if (collapseGroups[i].size() > 1 && expandGroups[i].size() > 1)
        return failure();
      anyNontrivial |=
          collapseGroups[i].size() > 1 || expandGroups[i].size() > 1;
    }
    // If every group is a single dimension, both reshapes are identities and swapping them gains
    // nothing. A rank-0 tensor in between ends here too, since both lists are empty and the loop
    // never runs.
    if (!anyNontrivial)
      return failure();
    Location loc = expand.getLoc();
    Value source = collapse.getSrc();
    RankedTensorType sourceType = collapse.getSrcType();
    RankedTensorType resultType = expand.getType();
    // One size per result dimension, so it is indexed by the dimension numbers found in the expand
    // groups.
    SmallVector<OpFoldResult> outputShape = expand.getMixedOutputShape();
    // The new expansion of the source, and the collapse of it into the
    // result.
    SmallVector<int64_t> midShape;
    SmallVector<OpFoldResult> midSizes;
    SmallVector<ReassociationIndices> newExpandGroups, newCollapseGroups;
    // Next free dimension of the intermediate tensor. It runs on across all groups, so the new
    // groups come out contiguous and in order.
    int64_t next = 0;
    for (size_t i = 0; i < collapseGroups.size(); ++i) {
      // The collapse leaves this dimension alone, so the expand's split is applied directly to the
      // source. Its parts form one group of the new expand, and each part is a group of its own in
      // the new collapse. A dimension that neither op touches also takes this path.
      if (collapseGroups[i].size() == 1) {
        ReassociationIndices expandGroup;
        for (int64_t dim : expandGroups[i]) {
          midShape.push_back(resultType.getDimSize(dim));
          midSizes.push_back(outputShape[dim]);
          expandGroup.push_back(next);
          newCollapseGroups.push_back({next});
          ++next;
        }
        newExpandGroups.push_back(expandGroup);
        continue;
      }
      // The mirrored case: the source dimensions pass through the new expand one by one and are
      // merged by the new collapse. Their sizes must come from the source, because the expand's
      // output shape knows only their product.
      ReassociationIndices collapseGroup;
      for (int64_t dim : collapseGroups[i]) {
        midShape.push_back(sourceType.getDimSize(dim));
        midSizes.push_back(getMixedSize(rewriter, loc, source, dim));
        newExpandGroups.push_back({next});
        collapseGroup.push_back(next);
        ++next;
      }
      newCollapseGroups.push_back(collapseGroup);
    }
    auto midType = RankedTensorType::get(midShape, resultType.getElementType(),
                                         resultType.getEncoding());
    auto newExpand = rewriter.create<ExpandShapeOp>(loc, midType, source,
                                                    newExpandGroups, midSizes);
    auto newCollapse = rewriter.create<CollapseShapeOp>(
        loc, resultType, newExpand.getResult(), newCollapseGroups);
    // Only the expand is replaced. The old collapse may have other users and is not touched here.
    rewriter.replaceOp(expand, newCollapse.getResult());
    return success();
  }
};

} // namespace

// The single-use flag is handed to each of the three patterns, so one call sets the same policy
// for slices, expands and collapses.
void tensor::populateFoldTensorEmptyPatterns(RewritePatternSet &patterns,
                                             bool foldSingleUseOnly) {
  NorvContext *ctx = patterns.getContext();
  patterns.add<FoldEmptyTensorWithExtractSliceOp,
               FoldEmptyTensorWithReshapeOp<ExpandShapeOp>,
               FoldEmptyTensorWithReshapeOp<CollapseShapeOp>>(
      ctx, foldSingleUseOnly);
}

void tensor::populateBubbleUpExpandShapePatterns(RewritePatternSet &patterns) {
  patterns.add<BubbleUpExpandThroughParallelCollapse>(patterns.getContext());
}

// Adds no pattern of its own; it collects the canonicalizations of both reshape ops, so their
// content follows whatever those ops register.
void tensor::populateReassociativeReshapeFoldingPatterns(
    RewritePatternSet &patterns) {
  NorvContext *ctx = patterns.getContext();
  ExpandShapeOp::getCanonicalizationPatterns(patterns, ctx);
  CollapseShapeOp::getCanonicalizationPatterns(patterns, ctx);
}
