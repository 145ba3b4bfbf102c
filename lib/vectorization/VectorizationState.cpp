//===- VectorizationState.cpp - Shape and masks of one vectorization ------===//
//
// The canonical vector shape of a structured op, its loop extents as index
// values, and the creation, caching and application of masks.
//
//===----------------------------------------------------------------------===//
#include "VectorizationState.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

// Fixes one vector size and scalable flag per loop of a structured op, then decides for each
// vector op built from it whether a mask must cut off lanes past the loop extents. `initState` has
// to succeed first, because the later methods read the shape, the static ranges and the extent
// values it fills, all indexed by loop. `maskOperation` then asks `getOrCreateMaskFor` for a mask
// under an indexing map, which compares the permuted ranges with the permuted vector shape and
// caches the answer. The op is wrapped in that mask or, when there is none, left in place.
LogicalResult VectorizationState::initState(RewriterBase &rewriter,
                                            LinalgOp linalgOp,
                                            ArrayRef<int64_t> vectorSizes,
                                            ArrayRef<bool> scalableFlags,
                                            bool assumeDynamicDimsMatch) {
  dynamicDimsEqualVectorSizes = assumeDynamicDimsMatch;
  rewriter.setInsertionPoint(linalgOp.getOperation());

  if (!vectorSizes.empty()) {
    // Flags are read by canonical dimension later; a list of another length
    // has no meaning, so it is refused rather than guessed at.
    if (!scalableFlags.empty() && scalableFlags.size() != vectorSizes.size())
      return failure();
    canonicalVectorShape.append(vectorSizes.begin(), vectorSizes.end());
    if (scalableFlags.empty())
      scalableDims.append(vectorSizes.size(), false);
    else
      scalableDims.append(scalableFlags.begin(), scalableFlags.end());
  } else {
    canonicalVectorShape = linalgOp.getStaticLoopRanges();
    scalableDims.append(linalgOp.getNumLoops(), false);
  }

  // Later comparisons rely on the canonical shape being fully static. Loop ranges [4, ?] fail here
  // when no sizes are given, but pass with sizes [4, 8].
  if (wexo::any_of(canonicalVectorShape, ShapedType::isDynamic))
    return failure();

  // The real ranges are kept beside the vector shape even when sizes were given, since the
  // difference between the two is what calls for a mask.
  SmallVector<int64_t> ranges = linalgOp.getStaticLoopRanges();
  staticLoopSizes.append(ranges.begin(), ranges.end());
  return precomputeIterSpaceValueSizes(rewriter, linalgOp);
}

LogicalResult
VectorizationState::precomputeIterSpaceValueSizes(RewriterBase &rewriter,
                                                  LinalgOp linalgOp) {
  Location loc = linalgOp.getLoc();
  for (size_t dim = 0, e = canonicalVectorShape.size(); dim < e; ++dim) {
    // Sizes beyond the loops cannot occur after the precondition; guard the
    // lookup all the same.
    if (dim >= staticLoopSizes.size())
      return failure();
    int64_t staticSize = staticLoopSizes[dim];
    if (!ShapedType::isDynamic(staticSize)) {
      loopSizeValues.push_back(
          rewriter.create<arith::ConstantIndexOp>(loc, staticSize));
      continue;
    }
    // A dynamic loop has no constant extent, so it is read at run time from an operand dimension
    // that the loop indexes.
    std::optional<std::pair<Value, unsigned>> operandDim =
        linalgOp.mapIterationSpaceDimToOperandDim(dim);
    if (!operandDim)
      return failure();
    auto [operand, operandDimPos] = *operandDim;
    Value extent = linalgOp.hasPureTensorSemantics()
                       ? Value(rewriter.create<tensor::DimOp>(
                             loc, operand, int64_t(operandDimPos)))
                       : Value(rewriter.create<memref::DimOp>(
                             loc, operand, int64_t(operandDimPos)));
    loopSizeValues.push_back(extent);
  }
  return success();
}

bool VectorizationState::hasPaddingLanes() const {
  for (auto [size, range, scalable] :
       wexo::zip(canonicalVectorShape, staticLoopSizes, scalableDims)) {
    // The size of a scalable dimension is only a base that vscale multiplies, so equality with the
    // static range proves nothing about the lane count.
    if (scalable)
      return true;
    // With size 8, a static range of 5 leaves three padding lanes; a dynamic range counts as
    // padded unless the caller promised equality.
    if (ShapedType::isDynamic(range) ? !dynamicDimsEqualVectorSizes
                                     : size != range)
      return true;
  }
  return false;
}

VectorType
VectorizationState::getCanonicalVecType(Type elementType,
                                        std::optional<AffineMap> map) const {
  if (!map)
    return VectorType::get(canonicalVectorShape, elementType, scalableDims);
  // Sizes and flags go through the same map so that they stay paired: shape [4, 8] with flags
  // [false, true] under (d0, d1) -> (d1, d0) gives [8, 4] with [true, false].
  SmallVector<int64_t> shape = applyPermutationMap<int64_t>(
      *map, ArrayRef<int64_t>(canonicalVectorShape));
  SmallVector<bool> flags =
      applyPermutationMap<bool>(*map, ArrayRef<bool>(scalableDims));
  return VectorType::get(shape, elementType, flags);
}

Value VectorizationState::getOrCreateMaskFor(
    RewriterBase &rewriter, Operation *targetOp, LinalgOp linalgOp,
    std::optional<AffineMap> maybeMaskingMap) {
  // Checked before the cache, which is keyed by map alone and could otherwise hand a mask to an op
  // that cannot take one.
  if (!targetOp || !isa<vector::MaskableOpInterface>(targetOp))
    return Value();

  AffineMap maskingMap =
      maybeMaskingMap ? *maybeMaskingMap
                      : AffineMap::getMultiDimIdentityMap(
                            linalgOp.getNumLoops(), rewriter.getContext());

  // A stored null is a hit too: it records that this map needs no mask. A stored mask sits where
  // the first request created it, so it must dominate every later op that reuses it.
  auto cached = maskCache.find(maskingMap);
  if (cached != maskCache.end())
    return cached->second;

  SmallVector<int64_t> permutedStaticSizes = applyPermutationMap<int64_t>(
      maskingMap, ArrayRef<int64_t>(staticLoopSizes));
  VectorType maskType = getCanonicalVecType(rewriter.getI1Type(), maskingMap);
  ArrayRef<int64_t> maskShape = maskType.getShape();

  // A scalable dimension holds base size x vscale lanes, so matching base
  // sizes only prove that it covers the loop. Lanes past the extent are
  // harmless where they are computed and then dropped by an out-of-bounds
  // write, but on a reduction loop they would be combined into the result:
  // there the mask stays.
  SmallVector<utils::IteratorType> iterators = linalgOp.getIteratorTypesArray();
  bool coversScalableReduction = false;
  for (AffineExpr expr : maskingMap.getResults()) {
    auto dimExpr = expr.dyn_cast<AffineDimExpr>();
    if (!dimExpr)
      continue;
    unsigned loop = dimExpr.getPosition();
    if (loop < scalableDims.size() && scalableDims[loop] &&
        loop < iterators.size() && isReductionIterator(iterators[loop]))
      coversScalableReduction = true;
  }

  // The mask shape is static, so a dynamic range can never compare equal here: [4, ?] against [4,
  // 8] falls through to the next check.
  if (!coversScalableReduction &&
      ArrayRef<int64_t>(permutedStaticSizes) == maskShape) {
    maskCache.try_emplace(maskingMap, Value());
    return Value();
  }

  // Under the caller's promise only static sizes can disagree: [4, ?] against [4, 8] needs no
  // mask, while [3, ?] does because of the 3.
  if (dynamicDimsEqualVectorSizes && !coversScalableReduction) {
    bool allMatch = true;
    for (size_t i = 0,
                e = std::min(permutedStaticSizes.size(), maskShape.size());
         i < e; ++i) {
      int64_t size = permutedStaticSizes[i];
      if (!ShapedType::isDynamic(size) && size != maskShape[i]) {
        allMatch = false;
        break;
      }
    }
    if (allMatch) {
      maskCache.try_emplace(maskingMap, Value());
      return Value();
    }
  }

  // The bounds are permuted like the mask type, so each one limits its own dimension; extent 5 in
  // a dimension of size 8 enables lanes 0 to 4.
  SmallVector<Value> upperBounds =
      applyPermutationMap<Value>(maskingMap, ArrayRef<Value>(loopSizeValues));
  Value mask = rewriter.create<vector::CreateMaskOp>(
      linalgOp.getLoc(), maskType, ValueRange(upperBounds));
  maskCache.try_emplace(maskingMap, mask);
  return mask;
}

void VectorizationState::markDynamicDimsInBounds(RewriterBase &rewriter,
                                                 Operation *targetOp) {
  auto transfer = dyn_cast<VectorTransferOpInterface>(targetOp);
  if (!transfer)
    return;
  SmallVector<bool> inBounds = transfer.getInBoundsValues();
  ShapedType baseType = transfer.getShapedType();
  AffineMap permutationMap = transfer.getPermutationMap();
  // Flags are indexed by vector dimension but dynamism by dimension of the shaped type, so the map
  // links them. For a ?x4 tensor read through (d0, d1) -> (d1, d0), only flag 1 is set; the others
  // keep their value.
  for (auto [pos, expr] : wexo::enumerate(permutationMap.getResults())) {
    auto dimExpr = expr.dyn_cast<AffineDimExpr>();
    if (dimExpr && baseType.isDynamicDim(dimExpr.getPosition()))
      inBounds[pos] = true;
  }
  rewriter.modifyOpInPlace(targetOp, [&] {
    targetOp->setAttr(VectorTransferOpInterface::getInBoundsAttrName(),
                      rewriter.getBoolArrayAttr(inBounds));
  });
}

Operation *
VectorizationState::maskOperation(RewriterBase &rewriter, Operation *targetOp,
                                  LinalgOp linalgOp,
                                  std::optional<AffineMap> maskingMap) {
  std::optional<AffineMap> effectiveMap = maskingMap;
  // Constant-zero results are broadcast dimensions with no loop to bound them, so (d0, d1) -> (d0,
  // 0) is masked, and cached, as (d0, d1) -> (d0).
  if (maskingMap)
    effectiveMap = maskingMap->dropZeroResults();

  Value mask = getOrCreateMaskFor(rewriter, targetOp, linalgOp, effectiveMap);
  if (!mask) {
    if (dynamicDimsEqualVectorSizes)
      markDynamicDimsInBounds(rewriter, targetOp);
    return targetOp;
  }

  Operation *maskOp = vector::maskOperation(rewriter, targetOp, mask);
  // The mask region's terminator must go on yielding the inner op's results; if its uses were
  // replaced too, the mask would yield its own results.
  for (unsigned i = 0, e = targetOp->getNumResults(); i < e; ++i)
    rewriter.replaceAllUsesExcept(targetOp->getResult(i), maskOp->getResult(i),
                                  maskOp->getRegion(0).front().getTerminator());
  return maskOp;
}
