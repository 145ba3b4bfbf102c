//===- PadVectorizationPatterns.cpp - Folding pads into vector users ------===//
//
// Patterns rooted on tensor.pad that rewrite the pad's users so that the
// padded tensor is never built: an in-bounds vector read of it reads the
// source and lets the lanes past the source take the padding value, a vector
// write into it whose padding is cut off right after writes into the source,
// and an insert_slice of the whole padded tensor becomes a vector read of the
// source and an in-bounds vector write into the destination. The pad itself
// stays for the driver to remove once unused.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/CopyVectorization.h>

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;

namespace {

/// True when every low pad of `padOp` is the constant 0, so that the source
/// sits at the origin of the padded tensor.
bool hasZeroLowPad(tensor::PadOp padOp) {
  return areAllConstantIntValue(padOp.getMixedLowPad(), 0);
}

/// True when `sliceOp` starts at the origin of its source.
bool hasZeroOffset(tensor::ExtractSliceOp sliceOp) {
  return areAllConstantIntValue(sliceOp.getMixedOffsets(), 0);
}

/// A pattern on tensor.pad that offers each user of class `OpTy` to
/// `rewriteUser` and succeeds when at least one user was rewritten.
template <typename OpTy>
class VectorizePadOpUserPattern : public OpRewritePattern<tensor::PadOp> {
public:
  VectorizePadOpUserPattern(NorvContext *context, StringRef debugName,
                            PatternBenefit benefit)
      : OpRewritePattern<tensor::PadOp>(context, benefit) {
    setDebugName(debugName);
  }

  LogicalResult matchAndRewrite(tensor::PadOp padOp,
                                PatternRewriter &rewriter) const final {
    // Rewrites replace users, so take the list first; an op that uses the
    // pad twice is offered once.
    SmallVector<Operation *> users;
    for (Operation *user : padOp.getResult().getUsers())
      if (std::find(users.begin(), users.end(), user) == users.end())
        users.push_back(user);
    bool changed = false;
    for (Operation *user : users)
      if (auto typedUser = dyn_cast<OpTy>(user))
        changed |= succeeded(rewriteUser(rewriter, padOp, typedUser));
    return success(changed);
  }

protected:
  /// Rewrites one user of `padOp`; on failure the IR is unchanged.
  virtual LogicalResult rewriteUser(PatternRewriter &rewriter,
                                    tensor::PadOp padOp, OpTy op) const = 0;
};

/// An in-bounds, unmasked read of the padded tensor reads the source
/// instead, out of bounds where the source ends, with the padding value.
class PadOpVectorizationWithTransferReadPattern final
    : public VectorizePadOpUserPattern<vector::TransferReadOp> {
public:
  explicit PadOpVectorizationWithTransferReadPattern(NorvContext *context,
                                                     PatternBenefit benefit)
      : VectorizePadOpUserPattern(
            context, "PadOpVectorizationWithTransferReadPattern", benefit) {}

protected:
  LogicalResult rewriteUser(PatternRewriter &rewriter, tensor::PadOp padOp,
                            vector::TransferReadOp xferOp) const override {
    if (!hasZeroLowPad(padOp))
      return failure();
    Value padValue = padOp.getConstantPaddingValue();
    if (!padValue)
      return failure();
    for (bool inBounds : xferOp.getInBoundsValues())
      if (!inBounds)
        return failure();
    if (xferOp.getMask())
      return failure();

    SmallVector<bool> outOfBounds(xferOp.getVectorType().getRank(), false);
    rewriter.modifyOpInPlace(xferOp, [&] {
      xferOp.setInBoundsAttr(rewriter.getBoolArrayAttr(outOfBounds));
      xferOp.getBaseMutable().set(padOp.getSource());
      xferOp.getPaddingMutable().set(padValue);
    });
    return success();
  }
};

/// Whether `before` (a pad's source) has the shape of the result of
/// `afterTrimming`, as far as can be told from the IR: equal static extents,
/// and dynamic extents given by the same values (or identical affine.min
/// ops) in the slice that produced `before`.
bool hasSameTensorSize(Value before, tensor::ExtractSliceOp afterTrimming) {
  if (auto castOp = before.getDefiningOp<tensor::CastOp>())
    if (hasSameTensorSize(castOp.getSource(), afterTrimming))
      return true;

  auto beforeType = dyn_cast<RankedTensorType>(before.getType());
  RankedTensorType afterType = afterTrimming.getResultType();
  if (!beforeType || !afterType || beforeType.getRank() != afterType.getRank())
    return false;

  bool hasDynamic = false;
  for (int64_t i = 0, e = beforeType.getRank(); i < e; ++i) {
    if (beforeType.isDynamicDim(i) != afterType.isDynamicDim(i))
      return false;
    if (beforeType.isDynamicDim(i)) {
      hasDynamic = true;
      continue;
    }
    if (beforeType.getDimSize(i) != afterType.getDimSize(i))
      return false;
  }
  if (!hasDynamic)
    return true;

  auto beforeSlice = before.getDefiningOp<tensor::ExtractSliceOp>();
  if (!beforeSlice)
    return false;
  SmallVector<OpFoldResult> beforeSizes = beforeSlice.getMixedSizes();
  SmallVector<OpFoldResult> afterSizes = afterTrimming.getMixedSizes();
  // A rank-reducing slice has more sizes than result dimensions, so its
  // sizes do not line up with the dimensions; refuse it.
  if (static_cast<int64_t>(beforeSizes.size()) != beforeType.getRank() ||
      static_cast<int64_t>(afterSizes.size()) != afterType.getRank())
    return false;

  for (int64_t i = 0, e = beforeType.getRank(); i < e; ++i) {
    if (!beforeType.isDynamicDim(i))
      continue;
    if (isEqualConstantIntOrValue(beforeSizes[i], afterSizes[i]))
      continue;
    Value beforeValue = beforeSizes[i].dyn_cast<Value>();
    Value afterValue = afterSizes[i].dyn_cast<Value>();
    if (!beforeValue || !afterValue)
      return false;
    auto beforeMin = beforeValue.getDefiningOp<affine::AffineMinOp>();
    auto afterMin = afterValue.getDefiningOp<affine::AffineMinOp>();
    if (!beforeMin || !afterMin)
      return false;
    if (beforeMin.getAffineMap() != afterMin.getAffineMap())
      return false;
    OperandRange beforeOperands = beforeMin.getMapOperands();
    OperandRange afterOperands = afterMin.getMapOperands();
    if (beforeOperands.size() != afterOperands.size() ||
        !std::equal(beforeOperands.begin(), beforeOperands.end(),
                    afterOperands.begin()))
      return false;
  }
  return true;
}

/// A write into the padded tensor whose only use cuts the padding off again
/// (a unit-stride slice at the origin of the source's size) writes into the
/// source instead; the slice is replaced by the new write.
class PadOpVectorizationWithTransferWritePattern final
    : public VectorizePadOpUserPattern<vector::TransferWriteOp> {
public:
  explicit PadOpVectorizationWithTransferWritePattern(NorvContext *context,
                                                      PatternBenefit benefit)
      : VectorizePadOpUserPattern(
            context, "PadOpVectorizationWithTransferWritePattern", benefit) {}

protected:
  LogicalResult rewriteUser(PatternRewriter &rewriter, tensor::PadOp padOp,
                            vector::TransferWriteOp xferOp) const override {
    if (xferOp.getTransferRank() == 0)
      return failure();
    if (!hasZeroLowPad(padOp) || !padOp.getConstantPaddingValue())
      return failure();
    Value result = xferOp.getResult();
    if (!result || !result.hasOneUse())
      return failure();
    auto trimOp =
        dyn_cast<tensor::ExtractSliceOp>(result.getUses().begin()->getOwner());
    if (!trimOp || !hasZeroOffset(trimOp))
      return failure();
    // A strided slice would pick other elements than the source holds.
    if (!areAllConstantIntValue(trimOp.getMixedStrides(), 1))
      return failure();
    if (!hasSameTensorSize(padOp.getSource(), trimOp))
      return failure();

    rewriter.setInsertionPoint(xferOp);
    SmallVector<bool> outOfBounds(xferOp.getVectorType().getRank(), false);
    auto newWrite = rewriter.create<vector::TransferWriteOp>(
        xferOp.getLoc(), padOp.getSourceType(), xferOp.getVector(),
        padOp.getSource(), xferOp.getIndices(), xferOp.getPermutationMapAttr(),
        xferOp.getMask(), rewriter.getBoolArrayAttr(outOfBounds));
    // Accepted through a tensor.cast, the source may have a less static
    // type than the slice it stands in for; cast back to keep types intact.
    Value replacement = newWrite.getResult();
    if (replacement.getType() != trimOp.getType())
      replacement = rewriter.create<tensor::CastOp>(
          xferOp.getLoc(), trimOp.getType(), replacement);
    rewriter.replaceOp(trimOp, replacement);
    rewriter.eraseOp(xferOp);
    return success();
  }
};

/// An insert_slice of the whole, statically shaped padded tensor into the
/// innermost dimensions of its destination becomes a read of the source
/// (with the padding value) and an in-bounds write at the insert's offsets.
class PadOpVectorizationWithInsertSlicePattern final
    : public VectorizePadOpUserPattern<tensor::InsertSliceOp> {
public:
  explicit PadOpVectorizationWithInsertSlicePattern(NorvContext *context,
                                                    PatternBenefit benefit)
      : VectorizePadOpUserPattern(
            context, "PadOpVectorizationWithInsertSlicePattern", benefit) {}

protected:
  LogicalResult rewriteUser(PatternRewriter &rewriter, tensor::PadOp padOp,
                            tensor::InsertSliceOp insertOp) const override {
    if (!hasZeroLowPad(padOp))
      return failure();
    if (!areAllConstantIntValue(insertOp.getMixedStrides(), 1))
      return failure();
    Value padValue = padOp.getConstantPaddingValue();
    if (!padValue)
      return failure();
    RankedTensorType padType = padOp.getResultType();
    if (!padType || !padType.hasStaticShape())
      return failure();
    if (insertOp.getDest() == padOp.getResult())
      return failure();

    auto vecType =
        VectorType::get(padType.getShape(), padType.getElementType());
    int64_t vecRank = vecType.getRank();
    int64_t resultRank = insertOp.getResultType().getRank();
    SmallVector<int64_t> expectedSizes(resultRank - vecRank, 1);
    expectedSizes.append(vecType.getShape().begin(), vecType.getShape().end());
    SmallVector<OpFoldResult> sizes = insertOp.getMixedSizes();
    for (size_t i = 0, e = std::min(sizes.size(), expectedSizes.size()); i < e;
         ++i) {
      std::optional<int64_t> size = getConstantIntValue(sizes[i]);
      if (!size || *size != expectedSizes[i])
        return failure();
    }

    rewriter.setInsertionPoint(insertOp);
    Location padLoc = padOp.getLoc();
    Value zero = rewriter.create<arith::ConstantIndexOp>(padLoc, 0);
    SmallVector<Value> readIndices(vecRank, zero);
    Value read = rewriter.create<vector::TransferReadOp>(
        padLoc, vecType, padOp.getSource(), readIndices, padValue);
    SmallVector<Value> writeIndices = getValueOrCreateConstantIndexOp(
        rewriter, padLoc, insertOp.getMixedOffsets());
    SmallVector<bool> inBounds(vecRank, true);
    rewriter.replaceOpWithNewOp<vector::TransferWriteOp>(
        insertOp, read, insertOp.getDest(), writeIndices, inBounds);
    return success();
  }
};

} // namespace

void norv::linalg::populatePadOpVectorizationPatterns(
    RewritePatternSet &patterns, PatternBenefit baseBenefit) {
  NorvContext *context = patterns.getContext();
  PatternBenefit benefit = baseBenefit + 1;
  patterns.add<PadOpVectorizationWithTransferReadPattern,
               PadOpVectorizationWithTransferWritePattern,
               PadOpVectorizationWithInsertSlicePattern>(context, benefit);
}
