//===- MemRefCanonicalize.cpp - Canonicalizations and dim resolution ------===//
//
// Canonicalization patterns of subview, view and dim, and the patterns that
// resolve dims of op results through shape reification.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/MemRef/Transforms.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::memref;

namespace {

/// Constant offsets/sizes/strides of a subview become static; the result is
/// cast back to the old type.
struct SubViewConstantArgumentFolder : OpRewritePattern<SubViewOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(SubViewOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> offsets = op.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = op.getMixedSizes();
    SmallVector<OpFoldResult> strides = op.getMixedStrides();
    // Each list must be folded even if an earlier one changed, so the results are joined with
    // `|=`; a short-circuiting `||` would skip the later lists.
    bool changed = foldConstantEntries(offsets);
    changed |= foldConstantEntries(sizes);
    changed |= foldConstantEntries(strides);
    // Succeeding without a change would make the driver apply the pattern to its own output again
    // and again.
    if (!changed)
      return failure();
    // Keep the old rank reduction: drop the same slice dims.
    wexo::SmallBitVector dropped = op.getDroppedDims();
    // This type still has one dimension per slice dimension; the dropped ones are removed below.
    // For sizes [1, 4, %c8] with dimension 0 dropped, `full` has shape 1x4x8 and `shape` becomes
    // 4x8.
    MemRefType full =
        SubViewOp::inferResultType(op.getSourceType(), offsets, sizes, strides);
    SmallVector<int64_t> shape;
    for (int64_t d = 0; d < full.getRank(); ++d)
      if (!dropped.test(static_cast<unsigned>(d)))
        shape.push_back(full.getDimSize(d));
    // The reduced shape must be reachable from the full one by rank reduction before a result type
    // is inferred from it.
    if (!computeRankReductionMask(full.getShape(), shape))
      return failure();
    MemRefType newType = SubViewOp::inferRankReducedResultType(
        shape, op.getSourceType(), offsets, sizes, strides);
    // Users keep seeing the old type through a cast, so the op is left alone when that cast would
    // not be valid. The check comes before anything is created.
    if (!CastOp::areCastCompatible(newType, op.getType()))
      return failure();
    auto newOp = rewriter.create<SubViewOp>(
        op.getLoc(), newType, op.getSource(), offsets, sizes, strides);
    // Folding may leave the type as it was, and then no cast is needed.
    if (newType == op.getType())
      rewriter.replaceOp(op, newOp.getResult());
    else
      rewriter.replaceOpWithNewOp<CastOp>(op, op.getType(), newOp.getResult());
    return success();
  }
};

/// subview(cast(x)) -> subview(x) + cast when the cast only loses static
/// information.
struct SubViewOpMemRefCastFolder : OpRewritePattern<SubViewOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(SubViewOp op,
                                PatternRewriter &rewriter) const override {
    auto cast = op.getSource().getDefiningOp<CastOp>();
    if (!cast || !CastOp::canFoldIntoConsumerOp(cast))
      return failure();
    // The wexo::cast needs a ranked source, so this relies on the check above to admit the cast
    // first.
    auto sourceType = wexo::cast<MemRefType>(cast.getSource().getType());
    // The old result's shape is kept, while the rest of the type is inferred again from the type
    // before the cast. The new type can therefore differ from the old one, which is why a cast
    // back may follow.
    MemRefType newType = SubViewOp::inferRankReducedResultType(
        op.getType().getShape(), sourceType, op.getMixedOffsets(),
        op.getMixedSizes(), op.getMixedStrides());
    if (!CastOp::areCastCompatible(newType, op.getType()))
      return failure();
    auto newOp = rewriter.create<SubViewOp>(
        op.getLoc(), newType, cast.getSource(), op.getMixedOffsets(),
        op.getMixedSizes(), op.getMixedStrides());
    if (newType == op.getType())
      rewriter.replaceOp(op, newOp.getResult());
    else
      rewriter.replaceOpWithNewOp<CastOp>(op, op.getType(), newOp.getResult());
    return success();
  }
};

/// view(src, shift, sizes) with constant sizes -> a more static view +
/// cast. The view itself stays (its source is read back by deallocation).
struct ViewOpShapeFolder : OpRewritePattern<ViewOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ViewOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> sizes = op.getMixedSizes();
    // Without a newly constant size there is nothing to gain, and rewriting anyway would repeat
    // forever.
    if (!foldConstantEntries(sizes))
      return failure();
    SmallVector<int64_t> shape;
    SmallVector<Value> dyn;
    // Splits the sizes in two: [%c4, %n] gives the shape 4x? and leaves only %n in `dyn`, which
    // matches the one dynamic extent of the new type.
    dispatchIndexOpFoldResults(sizes, dyn, shape);
    MemRefType type = op.getType();
    // The empty attribute means no explicit layout. Element type and memory space carry over, so
    // the shape is what becomes more static.
    auto newType = MemRefType::get(shape, type.getElementType(), Attribute(),
                                   type.getMemorySpace());
    auto newOp = rewriter.create<ViewOp>(op.getLoc(), newType, op.getSource(),
                                         op.getByteShift(), dyn);
    rewriter.replaceOpWithNewOp<CastOp>(op, type, newOp.getResult());
    return success();
  }
};

/// dim(cast(x)) -> dim(x) for ranked x.
struct DimOfMemRefCast : OpRewritePattern<DimOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(DimOp op,
                                PatternRewriter &rewriter) const override {
    auto cast = op.getSource().getDefiningOp<CastOp>();
    if (!cast || !wexo::isa<MemRefType>(cast.getSource().getType()))
      return failure();
    // A cast leaves the extents as they are, so the index is reused and need not be constant. The
    // new dim looks straight at the op that made x, which lets DimOp::fold see an alloc or subview
    // that the cast was hiding.
    rewriter.replaceOpWithNewOp<DimOp>(op, cast.getSource(), op.getIndex());
    return success();
  }
};

// Turns an extent into a value: an existing value is reused and an attribute becomes an index
// constant. The attribute must hold an integer, because the optional is dereferenced.
Value materialize(PatternRewriter &rewriter, Location loc, OpFoldResult ofr) {
  if (Value v = ofr.dyn_cast<Value>())
    return v;
  return rewriter
      .create<arith::ConstantIndexOp>(loc, *getConstantIndexOrInt(ofr))
      .getResult();
}

/// dim(result of an op with reifiable result shapes) -> the reified extent.
template <typename OpTy>
struct DimOfReifyRankedShapedTypeOpInterface : OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;
  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    auto result = wexo::dyn_cast<OpResult>(op.getSource());
    std::optional<int64_t> index = op.getConstantIndex();
    // Block arguments have no owner op to ask, and a dynamic index cannot select one entry of the
    // reified shape.
    if (!result || !index)
      return failure();
    Operation *owner = result.getOwner();
    if (!wexo::isa<ReifyRankedShapedTypeOpInterface>(owner))
      return failure();
    ReifiedRankedShapedTypeDims shapes;
    if (failed(reifyResultShapes(rewriter, owner, shapes)))
      return failure();
    // The outer list is indexed by result number and the inner one by dimension, so an op with
    // several results reads the shape of the right one.
    SmallVector<OpFoldResult> &dims = shapes[result.getResultNumber()];
    // An out-of-range index leaves the dim in place instead of reading past the shape.
    if (*index < 0 || *index >= static_cast<int64_t>(dims.size()))
      return failure();
    OpFoldResult size = dims[*index];
    // A reified dim of the very same op would loop.
    if (Value v = size.dyn_cast<Value>())
      if (v.getDefiningOp() == op.getOperation())
        return failure();
    rewriter.replaceOp(op, materialize(rewriter, op.getLoc(), size));
    return success();
  }
};

/// dim(result of a destination-style op) -> dim(tied init).
template <typename OpTy> struct DimOfDestStyleResult : OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;
  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    auto result = wexo::dyn_cast<OpResult>(op.getSource());
    if (!result)
      return failure();
    auto dps = wexo::dyn_cast<DestinationStyleOpInterface>(result.getOwner());
    if (!dps)
      return failure();
    // Some results may have no init tied to them, and their dims are left alone.
    OpOperand *init = dps.getTiedOpOperand(result);
    if (!init)
      return failure();
    // The result has the shape of its tied init, so only the source operand is swapped and the
    // index stays, constant or not. Going through modifyOpInPlace tells the driver about the
    // change.
    rewriter.modifyOpInPlace(op, [&] { op->getOpOperand(0).set(init->get()); });
    return success();
  }
};

} // namespace

void SubViewOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                            NorvContext *context) {
  results.add<SubViewConstantArgumentFolder, SubViewOpMemRefCastFolder>(
      context);
}

void ViewOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                         NorvContext *context) {
  results.add<ViewOpShapeFolder>(context);
}

void DimOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                        NorvContext *context) {
  // The reification patterns are not canonicalizations; a pass has to ask for them through the
  // populate functions below.
  results.add<DimOfMemRefCast>(context);
}

void memref::populateResolveRankedShapedTypeResultDimsPatterns(
    RewritePatternSet &patterns) {
  NorvContext *ctx = patterns.getContext();
  // Reification serves both dim ops, while the step to the tied init is added for tensor.dim only.
  patterns.add<DimOfReifyRankedShapedTypeOpInterface<DimOp>,
               DimOfReifyRankedShapedTypeOpInterface<tensor::DimOp>,
               DimOfDestStyleResult<tensor::DimOp>>(ctx);
}

void memref::populateResolveShapedTypeResultDimsPatterns(
    RewritePatternSet &patterns) {
  // A superset of the ranked set: it also looks through memref casts, so a pass using it does not
  // depend on the canonicalizer for that.
  populateResolveRankedShapedTypeResultDimsPatterns(patterns);
  patterns.add<DimOfMemRefCast>(patterns.getContext());
}
