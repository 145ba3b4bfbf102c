//===- TensorCanonicalize.cpp - Canonicalization patterns of tensor ops ---===//
//
// The canonicalization patterns of the tensor ops: constant operands of
// mixed lists become static entries, casts fold into producers and
// consumers, reshape chains compose, dims of casts and destination-style
// results are forwarded, and empties with constant sizes become static.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Matchers.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::tensor;

namespace {

//===----------------------------------------------------------------------===//
// Shared helpers
//===----------------------------------------------------------------------===//

/// `value` cast to `type` when the types differ.
Value castIfNeeded(PatternRewriter &rewriter, Location loc, Value value,
                   Type type) {
  // Returning the value itself when the types agree avoids leaving a no-op cast for later patterns
  // to clean up.
  if (value.getType() == type)
    return value;
  return rewriter.create<CastOp>(loc, type, value).getResult();
}

//===----------------------------------------------------------------------===//
// tensor.empty
//===----------------------------------------------------------------------===//

/// tensor.empty with constant dynamic sizes -> a more static empty + cast.
struct ReplaceEmptyTensorStaticShapeDims : OpRewritePattern<EmptyOp> {
  using OpRewritePattern::OpRewritePattern;
  // For sizes (%c4, %n) and type ?x?, where %c4 is the constant 4, the new empty has type 4x? and
  // takes just %n. A cast back to ?x? keeps users valid.
  LogicalResult matchAndRewrite(EmptyOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> sizes = op.getMixedSizes();
    // Nothing constant was found. Reporting failure matters here, because success without a change
    // would make the rewrite driver try the op again and again.
    if (!foldConstantEntries(sizes))
      return failure();
    RankedTensorType type = op.getType();
    auto newOp = rewriter.create<EmptyOp>(
        op.getLoc(), sizes, type.getElementType(), type.getEncoding());
    rewriter.replaceOp(
        op, castIfNeeded(rewriter, op.getLoc(), newOp.getResult(), type));
    return success();
  }
};

/// cast(tensor.empty) to a more static type -> a more static empty.
struct FoldEmptyTensorWithCastOp : OpRewritePattern<CastOp> {
  using OpRewritePattern::OpRewritePattern;
  // Pushes the static extents of the cast result into the empty, so no cast is needed. An empty of
  // sizes (%a, %b) cast to 4x? becomes an empty of type 4x? that takes just %b.
  LogicalResult matchAndRewrite(CastOp op,
                                PatternRewriter &rewriter) const override {
    auto empty = op.getSource().getDefiningOp<EmptyOp>();
    auto resultType = wexo::dyn_cast<RankedTensorType>(op.getType());
    if (!empty || !resultType || !canFoldIntoProducerOp(op))
      return failure();
    SmallVector<OpFoldResult> sizes = empty.getMixedSizes();
    // Only static result extents replace a size. Dynamic ones keep the size of the old empty,
    // which is still needed to know the extent at run time.
    for (int64_t d = 0; d < resultType.getRank(); ++d)
      if (!resultType.isDynamicDim(d))
        sizes[d] = rewriter.getIndexAttr(resultType.getDimSize(d));
    auto newEmpty = rewriter.create<EmptyOp>(op.getLoc(), sizes,
                                             resultType.getElementType(),
                                             resultType.getEncoding());
    if (Type(newEmpty.getType()) != Type(resultType))
      return failure();
    rewriter.replaceOp(op, newEmpty.getResult());
    return success();
  }
};

//===----------------------------------------------------------------------===//
// Slices
//===----------------------------------------------------------------------===//

/// Constant offsets/sizes/strides of an extract_slice become static.
struct ExtractSliceConstantArgumentFolder : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  // Turning a constant size operand into a static entry also sharpens the result type: a slice of
  // type ?x8 whose first size is the constant 4 is rebuilt as 4x8 and cast back to ?x8.
  LogicalResult matchAndRewrite(ExtractSliceOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> offsets = op.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = op.getMixedSizes();
    SmallVector<OpFoldResult> strides = op.getMixedStrides();
    // The three lists are folded by separate statements because foldConstantEntries updates its
    // argument. Joining the calls with || would skip the later lists once one had changed.
    bool changed = foldConstantEntries(offsets);
    changed |= foldConstantEntries(sizes);
    changed |= foldConstantEntries(strides);
    if (!changed)
      return failure();
    // Inference is told the old result rank, so a slice that drops unit dims still drops them. If
    // the inferred rank differs anyway, the pattern gives up.
    RankedTensorType newType =
        ExtractSliceOp::inferCanonicalRankReducedResultType(
            static_cast<unsigned>(op.getType().getRank()), op.getSourceType(),
            offsets, sizes, strides);
    if (newType.getRank() != op.getType().getRank())
      return failure();
    // Only the shape is taken from inference. Element type and encoding come from the old result,
    // so an encoding on it is not lost.
    newType =
        RankedTensorType::get(newType.getShape(), op.getType().getElementType(),
                              op.getType().getEncoding());
    if (!CastOp::areCastCompatible(newType, op.getType()))
      return failure();
    auto newOp = rewriter.create<ExtractSliceOp>(
        op.getLoc(), newType, op.getSource(), offsets, sizes, strides);
    rewriter.replaceOp(op, castIfNeeded(rewriter, op.getLoc(),
                                        newOp.getResult(), op.getType()));
    return success();
  }
};

/// extract_slice(cast(x)) -> extract_slice(x) when the cast only loses
/// static information.
struct ExtractSliceOpCastFolder : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  // The result type, offsets, sizes and strides are reused as they are. A cast does not move
  // elements, so the same slice of the cast's source holds the same values.
  LogicalResult matchAndRewrite(ExtractSliceOp op,
                                PatternRewriter &rewriter) const override {
    auto cast = op.getSource().getDefiningOp<CastOp>();
    // The source must be ranked, since slice offsets are given per dimension and the new op reads
    // its source type.
    if (!cast || !canFoldIntoConsumerOp(cast) ||
        !wexo::isa<RankedTensorType>(cast.getSource().getType()))
      return failure();
    auto newOp = rewriter.create<ExtractSliceOp>(
        op.getLoc(), op.getType(), cast.getSource(), op.getMixedOffsets(),
        op.getMixedSizes(), op.getMixedStrides());
    rewriter.replaceOp(op, newOp.getResult());
    return success();
  }
};

/// extract_slice(extract_slice(x)) -> extract_slice(x) when the inner slice
/// does not reduce the rank.
struct ComposeExtractSliceOps : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  // An outer index k addresses outerOffset + k * outerStride in the inner slice. Scaling that by
  // the inner stride and adding the inner offset gives the position in the original source.
  LogicalResult matchAndRewrite(ExtractSliceOp op,
                                PatternRewriter &rewriter) const override {
    auto producer = op.getSource().getDefiningOp<ExtractSliceOp>();
    // With equal ranks, dimension d means the same in both slices. If the inner slice dropped a
    // dim, the outer lists would be shorter than the inner ones and could not be paired by d.
    if (!producer || producer.getSourceRank() != producer.getResultRank())
      return failure();
    Location loc = op.getLoc();
    NorvContext *ctx = rewriter.getContext();
    AffineExpr s0 = getAffineSymbolExpr(0, ctx);
    AffineExpr s1 = getAffineSymbolExpr(1, ctx);
    AffineExpr s2 = getAffineSymbolExpr(2, ctx);
    SmallVector<OpFoldResult> innerOffsets = producer.getMixedOffsets();
    SmallVector<OpFoldResult> innerStrides = producer.getMixedStrides();
    SmallVector<OpFoldResult> outerOffsets = op.getMixedOffsets();
    SmallVector<OpFoldResult> outerStrides = op.getMixedStrides();
    SmallVector<OpFoldResult> offsets, strides;
    for (size_t d = 0; d < innerOffsets.size(); ++d) {
      // Inner offset 2 and stride 3 with outer offset 4 give 2 + 4 * 3 = 14. The symbols s0, s1
      // and s2 are bound in the order of the operand list, so that order must match the
      // expression.
      offsets.push_back(makeFoldedAffineApply(
          rewriter, loc, s0 + s1 * s2,
          {innerOffsets[d], outerOffsets[d], innerStrides[d]}));
      // Strides multiply: an inner stride of 3 and an outer stride of 2 step 6 elements in the
      // source.
      strides.push_back(makeFoldedAffineApply(
          rewriter, loc, s0 * s1, {innerStrides[d], outerStrides[d]}));
    }
    // The outer sizes are kept because they count elements of the final slice, whatever source it
    // is taken from.
    auto newOp =
        rewriter.create<ExtractSliceOp>(loc, op.getType(), producer.getSource(),
                                        offsets, op.getMixedSizes(), strides);
    rewriter.replaceOp(op, newOp.getResult());
    return success();
  }
};

/// Constant offsets/sizes/strides of insert_slice-like ops become static;
/// the source is cast to the new, more static, slice type when needed.
template <typename OpTy>
struct InsertSliceConstantArgumentFolder : OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;
  // Shared by insert_slice and parallel_insert_slice. Unlike in the extract case, it is the source
  // operand that is cast, towards the sharper type, while the destination stays as it is.
  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> offsets = op.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = op.getMixedSizes();
    SmallVector<OpFoldResult> strides = op.getMixedStrides();
    // Each list needs its own call, as in the extract_slice folder, so that all three are folded
    // even if the first one already changed.
    bool changed = foldConstantEntries(offsets);
    changed |= foldConstantEntries(sizes);
    changed |= foldConstantEntries(strides);
    if (!changed)
      return failure();
    RankedTensorType sourceType = op.getSourceType();
    // The source has to look like what extracting the same slice from the destination would give,
    // so the extract_slice inference is reused with the source's rank. With sizes now 4x? a source
    // of type ?x? needs type 4x?.
    RankedTensorType newSourceType =
        ExtractSliceOp::inferCanonicalRankReducedResultType(
            static_cast<unsigned>(sourceType.getRank()), op.getDestType(),
            offsets, sizes, strides);
    if (newSourceType.getRank() != sourceType.getRank())
      return failure();
    // Element type and encoding stay those of the old source. The cast is thus a change of shape
    // information alone.
    newSourceType = RankedTensorType::get(newSourceType.getShape(),
                                          sourceType.getElementType(),
                                          sourceType.getEncoding());
    Location loc = op.getLoc();
    Value source = op.getSource();
    if (newSourceType != sourceType) {
      // Incompatible extents, such as a source extent of 5 where the size folds to 4, leave the op
      // untouched. This is checked before the cast is created.
      if (!CastOp::areCastCompatible(sourceType, newSourceType))
        return failure();
      // The cast of a parallel_insert_slice source goes before the
      // combining terminator.
      OpBuilder::InsertionGuard guard(rewriter);
      if constexpr (std::is_same_v<OpTy, ParallelInsertSliceOp>)
        rewriter.setInsertionPoint(op->getParentOp());
      source = rewriter.create<CastOp>(loc, newSourceType, source).getResult();
    }
    // The guard has gone out of scope by now, so the new insert is created at the original
    // insertion point even when the cast was placed before the parent op.
    rewriter.replaceOpWithNewOp<OpTy>(op, source, op.getDest(), offsets, sizes,
                                      strides);
    return success();
  }
};

/// insert_slice(cast(x), cast(d)) -> insert_slice(x, d) when the casts
/// only lose static information and the slice stays valid.
struct InsertSliceOpCastFolder : OpRewritePattern<InsertSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  // Looks through a cast of the inserted source. The destination operand, offsets, sizes and
  // strides are passed on unchanged.
  LogicalResult matchAndRewrite(InsertSliceOp op,
                                PatternRewriter &rewriter) const override {
    auto sourceCast = op.getSource().getDefiningOp<CastOp>();
    if (!sourceCast || !canFoldIntoConsumerOp(sourceCast))
      return failure();
    auto newSourceType =
        wexo::dyn_cast<RankedTensorType>(sourceCast.getSource().getType());
    if (!newSourceType)
      return failure();
    // The more static source must still match the (static) slice sizes.
    auto expected = RankedTensorType::get(op.getStaticSizes(),
                                          newSourceType.getElementType());
    // The source may have dropped unit dims of the slice, so shapes are matched through the rank
    // reduction mask. Sizes 1x?x4 accept a source of ?x4 but not 8x4, because extents are compared
    // for equality.
    std::optional<wexo::SmallBitVector> mask =
        computeRankReductionMask(expected.getShape(), newSourceType.getShape());
    if (!mask)
      return failure();
    // Here d walks the slice dims and r the source dims. A dropped dim advances d alone, which
    // keeps the two aligned.
    for (int64_t d = 0, r = 0; d < expected.getRank(); ++d) {
      if (mask->test(static_cast<unsigned>(d)))
        continue;
      if (expected.isDynamicDim(d) && !newSourceType.isDynamicDim(r))
        return failure();
      ++r;
    }
    rewriter.replaceOpWithNewOp<InsertSliceOp>(
        op, sourceCast.getSource(), op.getDest(), op.getMixedOffsets(),
        op.getMixedSizes(), op.getMixedStrides());
    return success();
  }
};

//===----------------------------------------------------------------------===//
// tensor.pad
//===----------------------------------------------------------------------===//

/// Replaces `op` by a pad of `source` with the given pads and result type
/// (taking over the body), cast back to the old type.
void replacePad(PatternRewriter &rewriter, PadOp op, Value source,
                ArrayRef<int64_t> staticLow, ArrayRef<int64_t> staticHigh,
                ValueRange dynLow, ValueRange dynHigh, RankedTensorType type) {
  // The pad's own attributes are rebuilt from the arguments. Pruning them from the copied list
  // prevents stale pad values from being carried over next to the new ones, while other attributes
  // on the op are preserved.
  auto newOp = rewriter.create<PadOp>(
      op.getLoc(), type, source, staticLow, staticHigh, dynLow, dynHigh,
      op.getNofold(), getPrunedAttributeList(op, PadOp::getAttributeNames()));
  Region &newRegion = newOp.getBodyRegion();
  // The new region is emptied first, so that the old body becomes its whole content even if
  // creation put a block there.
  newRegion.getBlocks().clear();
  // The body is moved, not cloned. This has to happen before replaceOp, which erases the old op
  // together with whatever its region still holds.
  rewriter.inlineRegionBefore(op.getBodyRegion(), newRegion, newRegion.end());
  rewriter.replaceOp(
      op, castIfNeeded(rewriter, op.getLoc(), newOp.getResult(), op.getType()));
}

/// Constant low/high pads become static; the result type is re-inferred and
/// cast back.
struct FoldStaticPadding : OpRewritePattern<PadOp> {
  using OpRewritePattern::OpRewritePattern;
  // A constant pad operand can make a result extent static: a source extent of 4 with low pad 1
  // and a high operand that is the constant 2 gives 4 + 1 + 2 = 7.
  LogicalResult matchAndRewrite(PadOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> low = op.getMixedLowPad();
    SmallVector<OpFoldResult> high = op.getMixedHighPad();
    bool changed = foldConstantEntries(low);
    changed |= foldConstantEntries(high);
    if (!changed)
      return failure();
    SmallVector<Value> dynLow, dynHigh;
    SmallVector<int64_t> staticLow, staticHigh;
    dispatchIndexOpFoldResults(low, dynLow, staticLow);
    dispatchIndexOpFoldResults(high, dynHigh, staticHigh);
    // A negative constant stays behind as an operand, and the whole op is left alone. Entries
    // still dynamic are excluded from the comparison because they hold a marker, not a pad amount.
    for (int64_t v : staticLow)
      if (ShapedType::isStatic(v) && v < 0)
        return failure();
    for (int64_t v : staticHigh)
      if (ShapedType::isStatic(v) && v < 0)
        return failure();
    // The result type is inferred again from the folded pads. If it contradicts the old type, no
    // cast back could be built, so the pattern stops before creating IR.
    RankedTensorType newType = PadOp::inferResultType(
        op.getSourceType(), staticLow, staticHigh, op.getType().getShape());
    if (!CastOp::areCastCompatible(newType, op.getType()))
      return failure();
    replacePad(rewriter, op, op.getSource(), staticLow, staticHigh, dynLow,
               dynHigh, newType);
    return success();
  }
};

/// pad(cast(x)) -> pad(x) when the cast only loses static information.
struct FoldPadSourceTensorCast : OpRewritePattern<PadOp> {
  using OpRewritePattern::OpRewritePattern;
  // The pads are unaffected by the cast. What changes is the source type, which may make result
  // extents static: a source of 4 seen as ? through the cast, padded by 1 on both sides, now
  // infers 6.
  LogicalResult matchAndRewrite(PadOp op,
                                PatternRewriter &rewriter) const override {
    auto cast = op.getSource().getDefiningOp<CastOp>();
    if (!cast || !canFoldIntoConsumerOp(cast))
      return failure();
    auto sourceType =
        wexo::dyn_cast<RankedTensorType>(cast.getSource().getType());
    if (!sourceType)
      return failure();
    RankedTensorType newType =
        PadOp::inferResultType(sourceType, op.getStaticLow(),
                               op.getStaticHigh(), op.getType().getShape());
    // The replacement ends in a cast back to the old result type, so that cast must be possible
    // before anything is built.
    if (!CastOp::areCastCompatible(newType, op.getType()))
      return failure();
    // Copied into local vectors, so the values are held independently of the old op's operand
    // ranges while replacePad builds the new pad.
    SmallVector<Value> dynLow(op.getLow().begin(), op.getLow().end());
    SmallVector<Value> dynHigh(op.getHigh().begin(), op.getHigh().end());
    replacePad(rewriter, op, cast.getSource(), op.getStaticLow(),
               op.getStaticHigh(), dynLow, dynHigh, newType);
    return success();
  }
};

//===----------------------------------------------------------------------===//
// tensor.dim
//===----------------------------------------------------------------------===//

/// dim(cast(x)) -> dim(x).
struct DimOfCastOp : OpRewritePattern<DimOp> {
  using OpRewritePattern::OpRewritePattern;
  // A cast changes what the type states, not the extents at run time. No check on the kind of cast
  // is needed, and the index may be non-constant.
  LogicalResult matchAndRewrite(DimOp op,
                                PatternRewriter &rewriter) const override {
    auto cast = op.getSource().getDefiningOp<CastOp>();
    if (!cast)
      return failure();
    rewriter.replaceOpWithNewOp<DimOp>(op, cast.getSource(), op.getIndex());
    return success();
  }
};

/// dim(result of a destination-style op) -> dim(tied init).
struct DimOfDestStyleOp : OpRewritePattern<DimOp> {
  using OpRewritePattern::OpRewritePattern;
  // The result of a destination-style op has the shape of the init it is tied to. Asking the init
  // instead frees the dim from the computation, which may then become dead.
  LogicalResult matchAndRewrite(DimOp op,
                                PatternRewriter &rewriter) const override {
    // A block argument is not an OpResult and has no defining op to ask, so it ends here.
    auto result = wexo::dyn_cast<OpResult>(op.getSource());
    if (!result)
      return failure();
    auto dps = wexo::dyn_cast<DestinationStyleOpInterface>(result.getOwner());
    if (!dps)
      return failure();
    // A result without a tied init gives null, and its shape cannot be forwarded.
    OpOperand *init = dps.getTiedOpOperand(result);
    if (!init)
      return failure();
    // Operand 0 is the dim's source. Updating it through modifyOpInPlace notifies the rewriter and
    // leaves the index operand as it was.
    rewriter.modifyOpInPlace(op, [&] { op->getOpOperand(0).set(init->get()); });
    return success();
  }
};

//===----------------------------------------------------------------------===//
// tensor.cast
//===----------------------------------------------------------------------===//

/// cast(cast(x)) -> cast(x) when the outer cast keeps all static
/// information of the inner one.
struct ChainedTensorCast : OpRewritePattern<CastOp> {
  using OpRewritePattern::OpRewritePattern;
  // Dropping the middle type is allowed only if nothing it states is lost. 4 to ? to 4 folds,
  // while ? to 4 to ? stays because only the middle type says that the extent is 4.
  LogicalResult matchAndRewrite(CastOp op,
                                PatternRewriter &rewriter) const override {
    auto producer = op.getSource().getDefiningOp<CastOp>();
    if (!producer)
      return failure();
    Type sourceType = producer.getSource().getType();
    Type midType = producer.getType();
    Type resultType = op.getType();
    // The direct cast must itself be legal: in 4 to ? to 8 each step is compatible by itself, but
    // 4 to 8 is not.
    if (!CastOp::areCastCompatible(sourceType, resultType))
      return failure();
    // Every extent the middle type knows must be known to the source or the
    // result, so dropping the middle cast loses no assertion.
    auto source = wexo::dyn_cast<RankedTensorType>(sourceType);
    // An unranked middle type makes this null. It states no extents, so the check below is
    // skipped.
    auto mid = wexo::dyn_cast<RankedTensorType>(midType);
    auto result = wexo::dyn_cast<RankedTensorType>(resultType);
    if (mid) {
      for (int64_t d = 0; d < mid.getRank(); ++d) {
        if (mid.isDynamicDim(d))
          continue;
        // One side knowing the extent is enough. The compatibility of the neighbouring types
        // ensures that a static extent there agrees with the middle one.
        bool known = (source && !source.isDynamicDim(d)) ||
                     (result && !result.isDynamicDim(d));
        if (!known)
          return failure();
      }
    }
    rewriter.replaceOpWithNewOp<CastOp>(op, resultType, producer.getSource());
    return success();
  }
};

//===----------------------------------------------------------------------===//
// Reshapes
//===----------------------------------------------------------------------===//

/// collapse(collapse(x)) -> collapse(x).
struct ComposeCollapseShapes : OpRewritePattern<CollapseShapeOp> {
  using OpRewritePattern::OpRewritePattern;
  // The outer groups index the dims of the intermediate tensor, which are the group numbers of the
  // inner collapse. Composition replaces those numbers by source dims, and the outer result type
  // stays valid unchanged.
  LogicalResult matchAndRewrite(CollapseShapeOp op,
                                PatternRewriter &rewriter) const override {
    auto producer = op.getSrc().getDefiningOp<CollapseShapeOp>();
    if (!producer)
      return failure();
    std::optional<SmallVector<ReassociationIndices>> composed =
        composeReassociationIndices(producer.getReassociationIndices(),
                                    op.getReassociationIndices());
    if (!composed)
      return failure();
    rewriter.replaceOpWithNewOp<CollapseShapeOp>(op, op.getType(),
                                                 producer.getSrc(), *composed);
    return success();
  }
};

/// expand(expand(x)) -> expand(x).
struct ComposeExpandShapes : OpRewritePattern<ExpandShapeOp> {
  using OpRewritePattern::OpRewritePattern;
  // Inner groups [[0], [1, 2]] and outer groups [[0, 1], [2], [3]] compose to [[0, 1], [2, 3]].
  // The roles are swapped compared with two collapses, because here the inner op holds the coarser
  // grouping.
  LogicalResult matchAndRewrite(ExpandShapeOp op,
                                PatternRewriter &rewriter) const override {
    auto producer = op.getSrc().getDefiningOp<ExpandShapeOp>();
    if (!producer)
      return failure();
    // The outer groups index the intermediate dims; compose from the inner
    // groups' point of view: inner group i holds intermediate dims, each of
    // which the outer op splits further.
    SmallVector<ReassociationIndices> inner =
        producer.getReassociationIndices();
    SmallVector<ReassociationIndices> outer = op.getReassociationIndices();
    SmallVector<ReassociationIndices> composed;
    for (const ReassociationIndices &group : inner) {
      ReassociationIndices merged;
      // This indexing relies on the outer op having one group per intermediate dim, as an
      // expansion has one group per source dim.
      for (int64_t mid : group)
        merged.append(outer[mid].begin(), outer[mid].end());
      composed.push_back(merged);
    }
    // Result type and output shape come from the outer op, since they describe the final tensor.
    // The intermediate sizes are no longer needed.
    rewriter.replaceOpWithNewOp<ExpandShapeOp>(op, op.getType(),
                                               producer.getSrc(), composed,
                                               op.getMixedOutputShape());
    return success();
  }
};

/// Constant dynamic output sizes of an expansion become static.
struct ExpandShapeConstantOutputShape : OpRewritePattern<ExpandShapeOp> {
  using OpRewritePattern::OpRewritePattern;
  // A source of type ? expanded to ?x? with the first size constant 2 becomes an expansion to 2x?,
  // followed by a cast back to ?x?.
  LogicalResult matchAndRewrite(ExpandShapeOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<OpFoldResult> shape = op.getMixedOutputShape();
    if (!foldConstantEntries(shape))
      return failure();
    SmallVector<Value> dyn;
    SmallVector<int64_t> staticShape;
    dispatchIndexOpFoldResults(shape, dyn, staticShape);
    auto newType = RankedTensorType::get(
        staticShape, op.getType().getElementType(), op.getType().getEncoding());
    // The source must agree with the new static extents.
    RankedTensorType collapsed = CollapseShapeOp::inferCollapsedType(
        newType, op.getReassociationIndices());
    // A static collapsed extent over a dynamic source extent would break the rule that a dynamic
    // extent needs a dynamic one in its group. Expanding ? to ?x4 with the first size constant 2
    // collapses to 8 against ?, so the pattern gives up.
    for (int64_t d = 0; d < collapsed.getRank(); ++d)
      if (!collapsed.isDynamicDim(d) && op.getSrcType().isDynamicDim(d))
        return failure();
    auto newOp = rewriter.create<ExpandShapeOp>(
        op.getLoc(), newType, op.getSrc(), op.getReassociationIndices(), shape);
    rewriter.replaceOp(op, castIfNeeded(rewriter, op.getLoc(),
                                        newOp.getResult(), op.getType()));
    return success();
  }
};

/// dim(collapse(x), i) -> the product of x's extents in group i.
struct FoldDimOfCollapseShape : OpRewritePattern<DimOp> {
  using OpRewritePattern::OpRewritePattern;
  // The product is not computed here but by the collapse's reifyResultShapes, which yields a size
  // per result dimension, either as a value or as an attribute.
  LogicalResult matchAndRewrite(DimOp op,
                                PatternRewriter &rewriter) const override {
    auto collapse = op.getSource().getDefiningOp<CollapseShapeOp>();
    // The index selects an entry while rewriting, so it has to be a known constant.
    std::optional<int64_t> index = op.getConstantIndex();
    if (!collapse || !index)
      return failure();
    ReifiedRankedShapedTypeDims shapes;
    if (failed(collapse.reifyResultShapes(rewriter, shapes)))
      return failure();
    // The collapse has a single result, hence entry 0.
    OpFoldResult size = shapes[0][*index];
    rewriter.replaceOp(op, getValueOrCreateIndex(rewriter, op.getLoc(), size));
    return success();
  }
  // Turns a reified size into something that can replace the dim op: a value is used directly, an
  // attribute becomes a new index constant. It is a static member so that FoldDimOfPad can use it
  // too.
  static Value getValueOrCreateIndex(PatternRewriter &rewriter, Location loc,
                                     OpFoldResult ofr) {
    if (Value v = ofr.dyn_cast<Value>())
      return v;
    return rewriter
        .create<arith::ConstantIndexOp>(loc, *getConstantIndexOrInt(ofr))
        .getResult();
  }
};

/// dim(pad(x), i) -> low + dim(x, i) + high.
struct FoldDimOfPad : OpRewritePattern<DimOp> {
  using OpRewritePattern::OpRewritePattern;
  // Works like FoldDimOfCollapseShape: the pad reifies its own result shape and the requested
  // entry replaces the dim. Source extent 4 with low 1 and high 2 ends up as 7.
  LogicalResult matchAndRewrite(DimOp op,
                                PatternRewriter &rewriter) const override {
    auto pad = op.getSource().getDefiningOp<PadOp>();
    std::optional<int64_t> index = op.getConstantIndex();
    if (!pad || !index)
      return failure();
    ReifiedRankedShapedTypeDims shapes;
    if (failed(pad.reifyResultShapes(rewriter, shapes)))
      return failure();
    rewriter.replaceOp(op, FoldDimOfCollapseShape::getValueOrCreateIndex(
                               rewriter, op.getLoc(), shapes[0][*index]));
    return success();
  }
};

} // namespace

//===----------------------------------------------------------------------===//
// Registration
//===----------------------------------------------------------------------===//

void EmptyOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context) {
  // The second pattern is rooted at CastOp, not EmptyOp. It is listed here because an empty has to
  // be present for it to match.
  results.add<ReplaceEmptyTensorStaticShapeDims, FoldEmptyTensorWithCastOp>(
      context);
}

void ExtractSliceOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                                 NorvContext *context) {
  results.add<ExtractSliceConstantArgumentFolder, ExtractSliceOpCastFolder,
              ComposeExtractSliceOps>(context);
}

void InsertSliceOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                                NorvContext *context) {
  // The constant folder is a template, so it is instantiated for this op. The cast folder exists
  // for insert_slice alone.
  results.add<InsertSliceConstantArgumentFolder<InsertSliceOp>,
              InsertSliceOpCastFolder>(context);
}

void ParallelInsertSliceOp::getCanonicalizationPatterns(
    RewritePatternSet &results, NorvContext *context) {
  results.add<InsertSliceConstantArgumentFolder<ParallelInsertSliceOp>>(
      context);
}

void PadOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                        NorvContext *context) {
  results.add<FoldStaticPadding, FoldPadSourceTensorCast>(context);
}

void DimOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                        NorvContext *context) {
  // These patterns match on different producers of the dim's source: a cast, a destination-style
  // op, a collapse and a pad.
  results
      .add<DimOfCastOp, DimOfDestStyleOp, FoldDimOfCollapseShape, FoldDimOfPad>(
          context);
}

void CastOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                         NorvContext *context) {
  // Folds of a cast into a slice, pad, dim or empty are registered with those ops. This list holds
  // just the cast of a cast.
  results.add<ChainedTensorCast>(context);
}

void ExpandShapeOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                                NorvContext *context) {
  results.add<ComposeExpandShapes, ExpandShapeConstantOutputShape>(context);
}

void CollapseShapeOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                                  NorvContext *context) {
  results.add<ComposeCollapseShapes>(context);
}
