//===- FoldUnitExtentDimsPass.cpp - Unit-dimension folding and its pass ---===//
//
// The pass drops unit-extent dims of generic ops and pads in one walk over
// the IR, then cleans up with the greedy driver: inits read by all-parallel
// generics move to inputs, slices with unit dims become rank-reducing
// slices plus reshapes (only when ranks are reduced by reshapes), and
// reshapes, fills and empty tensors are canonicalized.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/UnitDims.h>
#include <linalg-transforms/Transforms/UnitDims.h>

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/MemRef/Transforms.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Transforms.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>
#include <norv/Rewrite/WalkPatternRewriteDriver.h>

#include <type_traits>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The reassociation that folds the unit dims of `shape`, when there are
/// any to fold.
std::optional<SmallVector<ReassociationIndices>>
getUnitDimFoldingReassociation(Builder &b, ArrayRef<int64_t> shape) {
  SmallVector<OpFoldResult> sizes;
  for (int64_t extent : shape)
    sizes.push_back(b.getIndexAttr(extent));
  std::optional<SmallVector<ReassociationIndices>> reassociation =
      getReassociationMapForFoldingUnitDims(sizes);
  if (!reassociation || reassociation->size() == shape.size())
    return std::nullopt;
  return reassociation;
}

/// extract_slice with unit dims in its result -> rank-reducing
/// extract_slice + expand_shape back to the old result type.
struct RankReducedExtractSliceOp : OpRewritePattern<tensor::ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tensor::ExtractSliceOp slice,
                                PatternRewriter &rewriter) const override {
    RankedTensorType resultType = slice.getResultType();
    std::optional<SmallVector<ReassociationIndices>> reassociation =
        getUnitDimFoldingReassociation(rewriter, resultType.getShape());
    if (!reassociation)
      return failure();
    SmallVector<OpFoldResult> offsets = slice.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
    SmallVector<OpFoldResult> strides = slice.getMixedStrides();
    RankedTensorType reducedType =
        tensor::ExtractSliceOp::inferCanonicalRankReducedResultType(
            static_cast<unsigned>(reassociation->size()), slice.getSourceType(),
            sizes);
    Location loc = slice.getLoc();
    auto reduced = rewriter.create<tensor::ExtractSliceOp>(
        loc, reducedType, slice.getSource(), ArrayRef<OpFoldResult>(offsets),
        ArrayRef<OpFoldResult>(sizes), ArrayRef<OpFoldResult>(strides));
    auto expanded = rewriter.create<tensor::ExpandShapeOp>(
        loc, resultType, reduced.getResult(), *reassociation);
    rewriter.replaceOp(slice.getOperation(), expanded->getResults());
    return success();
  }
};

/// insert_slice / parallel_insert_slice of a source with unit dims ->
/// collapse_shape of the source + rank-reducing insertion.
template <typename InsertOpTy>
struct RankReducedInsertSliceOp : OpRewritePattern<InsertOpTy> {
  using OpRewritePattern<InsertOpTy>::OpRewritePattern;

  LogicalResult matchAndRewrite(InsertOpTy insert,
                                PatternRewriter &rewriter) const override {
    RankedTensorType sourceType = insert.getSourceType();
    std::optional<SmallVector<ReassociationIndices>> reassociation =
        getUnitDimFoldingReassociation(rewriter, sourceType.getShape());
    if (!reassociation)
      return failure();
    Location loc = insert.getLoc();
    Value collapsed;
    {
      OpBuilder::InsertionGuard guard(rewriter);
      // The terminator region of a parallel loop holds only the insertions:
      // the collapse goes before the op that owns that region.
      if constexpr (std::is_same_v<InsertOpTy, tensor::ParallelInsertSliceOp>)
        rewriter.setInsertionPoint(insert.getParallelCombiningParent());
      collapsed = rewriter
                      .create<tensor::CollapseShapeOp>(loc, insert.getSource(),
                                                       *reassociation)
                      .getResult();
    }
    SmallVector<OpFoldResult> offsets = insert.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = insert.getMixedSizes();
    SmallVector<OpFoldResult> strides = insert.getMixedStrides();
    auto replacement = rewriter.create<InsertOpTy>(
        loc, collapsed, insert.getDest(), ArrayRef<OpFoldResult>(offsets),
        ArrayRef<OpFoldResult>(sizes), ArrayRef<OpFoldResult>(strides));
    rewriter.replaceOp(insert.getOperation(), replacement->getResults());
    return success();
  }
};

} // namespace

namespace norv::impl {
namespace {

/// The pass's identity, dependent dialects and its one option; a clone is
/// a fresh pass whose option the pass manager then copies.
template <typename DerivedT>
class LinalgFoldUnitExtentDimsPassBase
    : public PassBase<DerivedT, LinalgDialect, affine::AffineDialect,
                      memref::MemRefDialect> {
public:
  LinalgFoldUnitExtentDimsPassBase()
      : PassBase<DerivedT, LinalgDialect, affine::AffineDialect,
                 memref::MemRefDialect>(
            "linalg-fold-unit-extent-dims", "LinalgFoldUnitExtentDimsPass",
            "Remove unit-extent dimension in Linalg ops on tensors") {}

protected:
  Pass::Option<bool> useRankReducingSlices{
      *this, "use-rank-reducing-slices",
      "Generate rank-reducing slices instead of reassociative reshapes", false};
};

} // namespace
} // namespace norv::impl

namespace {

class LinalgFoldUnitExtentDimsPass
    : public impl::LinalgFoldUnitExtentDimsPassBase<
          LinalgFoldUnitExtentDimsPass> {
public:
  LinalgFoldUnitExtentDimsPass() = default;
  explicit LinalgFoldUnitExtentDimsPass(
      const LinalgFoldUnitExtentDimsPassOptions &options) {
    useRankReducingSlices = options.useRankReducingSlices;
  }

  void runOnOperation() override {
    Operation *op = getOperation();
    NorvContext *context = op->getContext();
    ControlDropUnitDims options;
    if (useRankReducingSlices)
      options.rankReductionKind =
          ControlDropUnitDims::RankReductionKind::SliceInsert;

    RewritePatternSet dropPatterns(context);
    populateFoldUnitExtentDimsPatterns(dropPatterns, options);
    walkAndApplyPatterns(op, FrozenRewritePatternSet(std::move(dropPatterns)));

    RewritePatternSet cleanupPatterns(context);
    populateMoveInitOperandsToInputPattern(cleanupPatterns);
    populateFoldUnitExtentDimsCanonicalizationPatterns(cleanupPatterns,
                                                       options);
    FrozenRewritePatternSet cleanup(std::move(cleanupPatterns));
    // Non-convergence only leaves ops in place; the pass does not fail.
    for (Region &region : op->getRegions())
      (void)applyPatternsGreedily(region, cleanup);
  }
};

} // namespace

void linalg::populateFoldUnitExtentDimsCanonicalizationPatterns(
    RewritePatternSet &patterns, ControlDropUnitDims &options) {
  NorvContext *context = patterns.getContext();
  if (options.rankReductionKind ==
      ControlDropUnitDims::RankReductionKind::CollapseExpand) {
    patterns.add<RankReducedExtractSliceOp>(context);
    patterns.add<RankReducedInsertSliceOp<tensor::InsertSliceOp>>(context);
    patterns.add<RankReducedInsertSliceOp<tensor::ParallelInsertSliceOp>>(
        context);
    tensor::CollapseShapeOp::getCanonicalizationPatterns(patterns, context);
    tensor::ExpandShapeOp::getCanonicalizationPatterns(patterns, context);
  }
  FillOp::getCanonicalizationPatterns(patterns, context);
  tensor::EmptyOp::getCanonicalizationPatterns(patterns, context);
  tensor::populateFoldTensorEmptyPatterns(patterns, false);
  memref::populateResolveRankedShapedTypeResultDimsPatterns(patterns);
  memref::populateResolveShapedTypeResultDimsPatterns(patterns);
}

std::unique_ptr<Pass> norv::createLinalgFoldUnitExtentDimsPass() {
  return std::make_unique<LinalgFoldUnitExtentDimsPass>();
}

std::unique_ptr<Pass> norv::createLinalgFoldUnitExtentDimsPass(
    LinalgFoldUnitExtentDimsPassOptions options) {
  return std::make_unique<LinalgFoldUnitExtentDimsPass>(options);
}
