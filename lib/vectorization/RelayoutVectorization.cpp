//===- RelayoutVectorization.cpp - Pad, pack, unpack and insert_slice ----===//
//
// The vectorizer's paths of the four tensor ops that only move data: each
// reads its source whole (masked or padded to the vector shape), changes
// the layout of the vector where needed (shape casts and a transpose for
// packs and unpacks) and writes the result with one masked write. The vector
// shape comes from the caller's sizes or from static shapes; masking is left
// to the masked read and write builders.
//
//===----------------------------------------------------------------------===//
#include "VectorizationUtils.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/AffineMap.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

VectorType
norv::linalg::detail::getCollapsedVecType(VectorType type,
                                          ArrayRef<AffineMap> reassociation) {
  ArrayRef<int64_t> shape = type.getShape();
  ArrayRef<bool> scalable = type.getScalableDims();
  SmallVector<int64_t> newShape;
  SmallVector<bool> newScalable;
  size_t position = 0;
  for (AffineMap map : reassociation) {
    int64_t size = 1;
    bool isScalable = false;
    for (unsigned i = 0, e = map.getNumResults(); i < e; ++i, ++position) {
      size *= shape[position];
      isScalable |= scalable[position];
    }
    newShape.push_back(size);
    newScalable.push_back(isScalable);
  }
  return VectorType::get(newShape, type.getElementType(), newScalable);
}

namespace {

/// The reassociation maps of the groups that `metadata` recorded.
SmallVector<AffineMap, 4>
getPackingReassociationMaps(NorvContext *ctx, const PackingMetadata &metadata) {
  return getSymbolLessAffineMaps(
      convertReassociationIndicesToExprs(ctx, metadata.reassociations));
}

/// True when `shape` has no dynamic extent.
bool isStaticShape(ArrayRef<int64_t> shape) {
  return !wexo::is_contained(shape, ShapedType::kDynamic);
}

} // namespace

LogicalResult norv::linalg::detail::vectorizeAsTensorPadOp(
    RewriterBase &rewriter, tensor::PadOp padOp, ArrayRef<int64_t> vectorSizes,
    SmallVectorImpl<Value> &newResults) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(padOp.getOperation());
  Location loc = padOp.getLoc();
  RankedTensorType resultType = padOp.getResultType();

  // Without sizes the vector covers the static result; a dynamic result
  // then has no vector shape.
  SmallVector<int64_t> readSizes(vectorSizes.begin(), vectorSizes.end());
  if (readSizes.empty()) {
    if (!isStaticShape(resultType.getShape()))
      return failure();
    readSizes.assign(resultType.getShape().begin(),
                     resultType.getShape().end());
  }
  if (int64_t(readSizes.size()) != resultType.getRank())
    return failure();

  Value padValue = padOp.getConstantPaddingValue();
  if (!padValue)
    return failure();
  // A padding value computed inside the pad's body does not dominate the
  // new ops: a constant there is cloned before the pad, anything else is
  // left alone.
  if (Operation *def = padValue.getDefiningOp();
      def && padOp->isProperAncestor(def)) {
    if (def->getNumOperands() != 0 || def->getNumRegions() != 0)
      return failure();
    padValue = rewriter.clone(*def)->getResult(0);
  }
  ReifiedRankedShapedTypeDims reifiedShapes;
  if (failed(reifyResultShapes(rewriter, padOp.getOperation(), reifiedShapes)))
    return failure();

  auto readType = VectorType::get(readSizes, padValue.getType());
  Value read = vector::createReadOrMaskedRead(
      rewriter, loc, padOp.getSource(), readType, padValue,
      /*useInBoundsInsteadOfMasking=*/false);
  Value empty = rewriter.create<tensor::EmptyOp>(
      loc, ArrayRef<OpFoldResult>(reifiedShapes[0]),
      resultType.getElementType());
  Operation *write =
      vector::createWriteOrMaskedWrite(rewriter, loc, read, empty, ValueRange{},
                                       /*useInBoundsInsteadOfMasking=*/false);
  newResults.push_back(write->getResult(0));
  return success();
}

LogicalResult norv::linalg::detail::vectorizeAsTensorPackOp(
    RewriterBase &rewriter, PackOp packOp, ArrayRef<int64_t> vectorSizes,
    SmallVectorImpl<Value> &newResults) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(packOp.getOperation());
  Location loc = packOp.getLoc();

  std::optional<Value> padValue;
  if (Value pad = packOp.getPaddingValue())
    padValue = pad;

  ShapedType destType = packOp.getDestType();
  SmallVector<int64_t> writeSizes(vectorSizes.begin(), vectorSizes.end());
  bool useInBoundsInsteadOfMasking = vectorSizes.empty();
  if (writeSizes.empty()) {
    if (!isStaticShape(destType.getShape()))
      return rewriter.notifyMatchFailure(packOp.getOperation(),
                                         "unable to infer vector sizes");
    writeSizes.assign(destType.getShape().begin(), destType.getShape().end());
  }
  // The sizes are permuted by a permutation over the destination dims.
  if (int64_t(writeSizes.size()) != destType.getRank())
    return failure();

  PackingMetadata metadata;
  SmallVector<int64_t> perm = getPackInverseDestPerm(packOp, metadata);
  SmallVector<int64_t> preTransposeShape;
  for (int64_t dim : perm)
    preTransposeShape.push_back(writeSizes[dim]);

  auto preTransposeType = VectorType::get(
      preTransposeShape, getElementTypeOrSelf(packOp->getResult(0).getType()));
  VectorType readType = getCollapsedVecType(
      preTransposeType,
      getPackingReassociationMaps(rewriter.getContext(), metadata));

  Value read = vector::createReadOrMaskedRead(rewriter, loc, packOp.getSource(),
                                              readType, padValue,
                                              useInBoundsInsteadOfMasking);
  Value shapeCast =
      rewriter.create<vector::ShapeCastOp>(loc, preTransposeType, read);
  Value transpose = rewriter.create<vector::TransposeOp>(
      loc, shapeCast, invertPermutationVector(perm));
  Operation *write = vector::createWriteOrMaskedWrite(
      rewriter, loc, transpose, packOp.getDest(), ValueRange{},
      /*useInBoundsInsteadOfMasking=*/false);
  newResults.push_back(write->getResult(0));
  return success();
}

LogicalResult norv::linalg::detail::vectorizeAsTensorUnpackOp(
    RewriterBase &rewriter, UnPackOp unpackOp, ArrayRef<int64_t> vectorSizes,
    ArrayRef<bool> scalableDims, SmallVectorImpl<Value> &newResults) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(unpackOp.getOperation());
  Location loc = unpackOp.getLoc();

  ShapedType sourceType = unpackOp.getSourceType();
  SmallVector<int64_t> readSizes(vectorSizes.begin(), vectorSizes.end());
  SmallVector<bool> readScalable(scalableDims.begin(), scalableDims.end());
  bool useInBoundsInsteadOfMasking = vectorSizes.empty();
  if (readSizes.empty()) {
    if (!isStaticShape(sourceType.getShape()))
      return rewriter.notifyMatchFailure(unpackOp.getOperation(),
                                         "Unable to infer vector sizes!");
    readSizes.assign(sourceType.getShape().begin(),
                     sourceType.getShape().end());
    readScalable.clear();
  }
  if (int64_t(readSizes.size()) != sourceType.getRank())
    return failure();
  if (readScalable.empty())
    readScalable.assign(readSizes.size(), false);
  if (readScalable.size() != readSizes.size())
    return failure();

  auto readType =
      VectorType::get(readSizes, sourceType.getElementType(), readScalable);
  Value read = vector::createReadOrMaskedRead(
      rewriter, loc, unpackOp.getSource(), readType, std::nullopt,
      useInBoundsInsteadOfMasking);

  PackingMetadata metadata;
  SmallVector<int64_t> perm = getUnPackInverseSrcPerm(unpackOp, metadata);
  auto transpose = rewriter.create<vector::TransposeOp>(loc, read, perm);
  VectorType collapsedType = getCollapsedVecType(
      cast<VectorType>(transpose.getResult().getType()),
      getPackingReassociationMaps(rewriter.getContext(), metadata));
  Value shapeCast = rewriter.create<vector::ShapeCastOp>(loc, collapsedType,
                                                         transpose.getResult());
  Operation *write = vector::createWriteOrMaskedWrite(
      rewriter, loc, shapeCast, unpackOp.getDest(), ValueRange{},
      useInBoundsInsteadOfMasking);
  newResults.push_back(write->getResult(0));
  return success();
}

LogicalResult norv::linalg::detail::vectorizeAsInsertSliceOp(
    RewriterBase &rewriter, tensor::InsertSliceOp sliceOp,
    ArrayRef<int64_t> vectorSizes, SmallVectorImpl<Value> &newResults) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(sliceOp.getOperation());
  Location loc = sliceOp.getLoc();

  // The vector is written as a dense block at the offsets: a strided slice
  // has no such form.
  if (!sliceOp.hasUnitStride())
    return failure();

  RankedTensorType sourceType = sliceOp.getSourceType();
  RankedTensorType destType = sliceOp.getDestType();
  int64_t sourceRank = sourceType.getRank();
  int64_t destRank = destType.getRank();

  // The source's dims are the destination dims that the slice keeps (a
  // rank-reducing slice drops unit dims anywhere, not only leading ones).
  wexo::SmallBitVector droppedDims = sliceOp.getDroppedDims();
  SmallVector<int64_t> keptDims;
  SmallVector<AffineExpr> keptExprs;
  for (int64_t dim = 0; dim < destRank; ++dim) {
    if (droppedDims.test(unsigned(dim)))
      continue;
    keptDims.push_back(dim);
    keptExprs.push_back(rewriter.getAffineDimExpr(unsigned(dim)));
  }
  if (int64_t(keptDims.size()) != sourceRank)
    return failure();
  AffineMap writeMap =
      AffineMap::get(unsigned(destRank), 0, keptExprs, rewriter.getContext());

  SmallVector<int64_t> readSizes;
  if (!vectorSizes.empty()) {
    if (int64_t(vectorSizes.size()) < sourceRank)
      return failure();
    readSizes.assign(vectorSizes.begin(), vectorSizes.begin() + sourceRank);
  } else {
    // A dynamic source extent takes the extent of the destination dim it
    // is written along when that one is static.
    for (int64_t i = 0; i < sourceRank; ++i) {
      int64_t size = sourceType.getDimSize(i);
      if (ShapedType::isDynamic(size))
        size = destType.getDimSize(keptDims[i]);
      if (ShapedType::isDynamic(size))
        return failure();
      readSizes.push_back(size);
    }
  }
  bool useInBoundsInsteadOfMasking = vectorSizes.empty();

  Value padValue = getStaticPadVal(sliceOp.getOperation());
  if (!padValue)
    padValue =
        arith::getZeroConstant(rewriter, loc, sourceType.getElementType());

  auto readType = VectorType::get(readSizes, sourceType.getElementType());
  Value read = vector::createReadOrMaskedRead(
      rewriter, loc, sliceOp.getSource(), readType, padValue,
      useInBoundsInsteadOfMasking);
  SmallVector<Value> writeIndices =
      getValueOrCreateConstantIndexOp(rewriter, loc, sliceOp.getMixedOffsets());

  bool coversSource = sourceType.hasStaticShape() &&
                      ArrayRef<int64_t>(readSizes) == sourceType.getShape();

  // A vector that covers exactly the static source fits the slice; the
  // write only needs the destination's bounds.
  if (coversSource && writeMap == AffineMap::getMinorIdentityMap(
                                      unsigned(destRank), unsigned(sourceRank),
                                      rewriter.getContext())) {
    Operation *write = vector::createWriteOrMaskedWrite(
        rewriter, loc, read, sliceOp.getDest(), writeIndices,
        useInBoundsInsteadOfMasking);
    newResults.push_back(write->getResult(0));
    return success();
  }

  // Every lane inside the source lies inside the slice, which lies inside
  // the destination. A vector larger than the source (or than a dynamic
  // source) would write its padding over the destination around the slice:
  // the write is masked by the source extents instead, so only the slice
  // changes.
  Value mask;
  if (!coversSource) {
    SmallVector<OpFoldResult> sourceSizes =
        tensor::getMixedSizes(rewriter, loc, sliceOp.getSource());
    auto maskType = VectorType::get(readSizes, rewriter.getI1Type());
    mask = rewriter.create<vector::CreateMaskOp>(
        loc, maskType, ArrayRef<OpFoldResult>(sourceSizes));
  }
  auto write = rewriter.create<vector::TransferWriteOp>(
      loc, read, sliceOp.getDest(), ValueRange(writeIndices), writeMap, Value(),
      SmallVector<bool>(sourceRank, true));
  Operation *masked =
      vector::maskOperation(rewriter, write.getOperation(), mask);
  newResults.push_back(masked->getResult(0));
  return success();
}
