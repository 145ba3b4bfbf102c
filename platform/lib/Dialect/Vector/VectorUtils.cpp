//===- VectorUtils.cpp - Masked transfers, masking and vector queries -----===//
//
// The helpers of VectorUtils.h: whole-tensor reads and writes that mask or
// flag their lanes, wrapping ops into vector.mask, the masked-size rule, the
// broadcast rule and the disjointness test of two transfers.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>

#include <wexo/STLExtras.h>

#include <iterator>

using namespace norv;
using namespace norv::vector;

// Builds masked or flagged whole-tensor reads and writes and answers questions about vector shapes
// and transfer overlap. A read or write first settles its indices and permutation map, then asks
// computeFit whether the vector fits. If it does, or the caller prefers flags, a plain transfer is
// emitted; otherwise createTransferMask computes the extents left and maskOperation wraps the
// transfer. Dimension sizes come from this function, which emits a constant for a static dimension
// and a dim op for a dynamic one. The later queries create no ops, except that getMixedSizesXfer
// emits dim ops.
Value vector::createOrFoldDimOp(OpBuilder &b, Location loc, Value source,
                                int64_t dim) {
  auto type = wexo::cast<ShapedType>(source.getType());
  if (!type.isDynamicDim(dim))
    return b.create<arith::ConstantIndexOp>(loc, type.getDimSize(dim));
  if (wexo::isa<MemRefType>(type))
    return b.create<memref::DimOp>(loc, source, dim);
  return b.create<tensor::DimOp>(loc, source, dim);
}

namespace {
/// How a whole-base transfer sits on its base: the flag of each vector
/// dimension that provably fits, and whether all do.
struct TransferFit {
  // One entry per result of the permutation map, in vector dimension order, so the list can be
  // handed to a transfer op as its in-bounds flags.
  SmallVector<bool> inBounds;
  // Starts true and is only ever cleared, so a map without base dimensions counts as a full fit.
  bool allFit = true;
};

// Compares, for each vector dimension, index plus vector size with the base extent. With base
// 8x16, vector 4x8 and indices (4, %i), dimension 0 gives 4 + 4 <= 8 and fits, while dimension 1
// gets false because %i is not a constant.
TransferFit computeFit(ShapedType baseType, VectorType vectorType,
                       AffineMap map, ValueRange indices) {
  TransferFit fit;
  for (auto [j, expr] : wexo::enumerate(map.getResults())) {
    auto dim = wexo::dyn_cast<AffineDimExpr>(expr);
    // A map result that is not a dimension is a broadcast. It does not advance along the base, so
    // it cannot run past an end.
    if (!dim) {
      fit.inBounds.push_back(true);
      continue;
    }
    unsigned d = dim.getPosition();
    std::optional<int64_t> index =
        getConstantIntValue(OpFoldResult(indices[d]));
    // Everything must be known statically: a dynamic extent, an unknown index or a scalable vector
    // size, which is only a minimum, leaves the flag false. The order matters too, since index is
    // dereferenced only after it was found present.
    bool fits = !baseType.isDynamicDim(d) && index &&
                !vectorType.getScalableDims()[j] &&
                *index + vectorType.getDimSize(j) <= baseType.getDimSize(d);
    fit.inBounds.push_back(fits);
    fit.allFit &= fits;
  }
  return fit;
}

/// The mask of a transfer on `base` at `indices` under `map`: for each base
/// dimension the vector walks (in base order), the extent left after the
/// index.
Value createTransferMask(OpBuilder &b, Location loc, Value base,
                         VectorType vectorType, AffineMap map,
                         ValueRange indices) {
  // Pairs of (base dimension, vector dimension). Sorting them orders the sizes by base dimension,
  // the order the mask type uses; under a transposing map, vector order would attach extents to
  // the wrong mask dimensions.
  SmallVector<std::pair<unsigned, unsigned>> walked;
  for (auto [j, expr] : wexo::enumerate(map.getResults()))
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(expr))
      walked.push_back({dim.getPosition(), static_cast<unsigned>(j)});
  std::sort(walked.begin(), walked.end());
  SmallVector<Value> sizes;
  for (auto [d, j] : walked) {
    (void)j;
    auto type = wexo::cast<ShapedType>(base.getType());
    std::optional<int64_t> index =
        getConstantIntValue(OpFoldResult(indices[d]));
    // With both parts static the subtraction is done here and no dim op is made: extent 10 at
    // index 2 gives the constant 8.
    if (!type.isDynamicDim(d) && index) {
      sizes.push_back(
          b.create<arith::ConstantIndexOp>(loc, type.getDimSize(d) - *index));
      continue;
    }
    Value extent = createOrFoldDimOp(b, loc, base, d);
    // A constant index 0 leaves the whole extent, so the subtraction is skipped. Any other index
    // is subtracted at run time, as in dim - %i.
    if (!index || *index != 0)
      extent = b.createOrFold<arith::SubIOp>(loc, extent, indices[d]);
    sizes.push_back(extent);
  }
  VectorType maskType = inferTransferOpMaskType(vectorType, map);
  // With no base dimension walked there is no extent to limit, so the mask enables its full shape.
  if (sizes.empty())
    return b.create<ConstantMaskOp>(loc, maskType, maskType.getShape());
  return b.create<CreateMaskOp>(loc, maskType, ValueRange(sizes));
}

/// `indices` or, when empty, one index constant 0 per dimension.
SmallVector<Value> indicesOrZeros(OpBuilder &b, Location loc, int64_t rank,
                                  ValueRange indices) {
  if (!indices.empty())
    return SmallVector<Value>(indices.begin(), indices.end());
  // Leaving before the constant is created keeps a rank 0 base from getting an index constant that
  // nothing uses.
  if (rank == 0)
    return {};
  // A single constant op is created and its value repeated for each dimension.
  Value zero = b.create<arith::ConstantIndexOp>(loc, 0);
  return SmallVector<Value>(rank, zero);
}
} // namespace

// Reads readVectorType from source, at index 0 in each dimension when no indices are given.
// Reading 8 lanes of a 5-element tensor at 0 does not fit, so the read is wrapped with a mask of
// size 5 and lanes 0 to 4 are enabled.
Value vector::createReadOrMaskedRead(OpBuilder &b, Location loc, Value source,
                                     VectorType readVectorType,
                                     std::optional<Value> padValue,
                                     bool useInBoundsInsteadOfMasking,
                                     ValueRange indices) {
  auto sourceType = wexo::cast<ShapedType>(source.getType());
  // Both an absent optional and an optional holding a null value fall back to the zero of the
  // element type.
  Value pad = padValue && *padValue
                  ? *padValue
                  : arith::getZeroConstant(b, loc, sourceType.getElementType());
  SmallVector<Value> readIndices =
      indicesOrZeros(b, loc, sourceType.getRank(), indices);
  AffineMap map = getTransferMinorIdentityMap(sourceType, readVectorType);
  TransferFit fit = computeFit(sourceType, readVectorType, map, readIndices);
  // The computed flags go on the op. When flags were asked for although not everything fits, the
  // false ones mark the dimensions that may run past the end.
  if (fit.allFit || useInBoundsInsteadOfMasking)
    return b.create<TransferReadOp>(loc, readVectorType, source,
                                    ValueRange(readIndices), map, pad,
                                    ArrayRef<bool>(fit.inBounds));
  // Under a mask the flags can all be true, because lanes beyond the extent are switched off by
  // the mask instead.
  SmallVector<bool> allTrue(readVectorType.getRank(), true);
  auto read = b.create<TransferReadOp>(loc, readVectorType, source,
                                       ValueRange(readIndices), map, pad,
                                       ArrayRef<bool>(allTrue));
  Value mask =
      createTransferMask(b, loc, source, readVectorType, map, readIndices);
  // Result 0 belongs to whichever op maskOperation hands back, normally the mask op, whose result
  // types equal those of the read.
  return maskOperation(b, read.getOperation(), mask)->getResult(0);
}

// The write counterpart of createReadOrMaskedRead, with the same choice between flags and a mask.
// The returned op is the bare write or the mask op around it, so callers must take results from it
// and not search for the write.
Operation *vector::createWriteOrMaskedWrite(OpBuilder &b, Location loc,
                                            Value vectorToStore, Value dest,
                                            ValueRange writeIndices,
                                            bool useInBoundsInsteadOfMasking) {
  auto destType = wexo::cast<ShapedType>(dest.getType());
  auto vectorType = wexo::cast<VectorType>(vectorToStore.getType());
  SmallVector<Value> indices =
      indicesOrZeros(b, loc, destType.getRank(), writeIndices);
  AffineMap map = getTransferMinorIdentityMap(destType, vectorType);
  TransferFit fit = computeFit(destType, vectorType, map, indices);
  if (fit.allFit || useInBoundsInsteadOfMasking)
    return b
        .create<TransferWriteOp>(loc, vectorToStore, dest, ValueRange(indices),
                                 map, Value(), ArrayRef<bool>(fit.inBounds))
        .getOperation();
  SmallVector<bool> allTrue(vectorType.getRank(), true);
  auto write =
      b.create<TransferWriteOp>(loc, vectorToStore, dest, ValueRange(indices),
                                map, Value(), ArrayRef<bool>(allTrue));
  Value mask = createTransferMask(b, loc, dest, vectorType, map, indices);
  return maskOperation(b, write.getOperation(), mask);
}

// Moves maskableOp into the body of a new mask op and yields its results from there. A null op, a
// null mask or an op without the maskable interface comes back unchanged and unmasked. Existing
// uses of the results are not redirected here, so a caller with such uses has to replace them with
// those of the returned op.
Operation *vector::maskOperation(OpBuilder &b, Operation *maskableOp,
                                 Value mask, Value passthru) {
  if (!maskableOp || !mask || !wexo::isa<MaskableOpInterface>(maskableOp))
    return maskableOp;
  OpBuilder::InsertPoint saved = b.saveInsertionPoint();
  // The end of a block is no operation, so it is ruled out before the point is dereferenced. The
  // answer is needed later, because a point at maskableOp would travel into the mask body with it.
  bool pointsAtOp = saved.isSet() &&
                    saved.getPoint() != saved.getBlock()->end() &&
                    &*saved.getPoint() == maskableOp;
  // Without an insertion point the mask op takes the place of maskableOp. The builder is put back
  // to having none at the end.
  if (!saved.isSet())
    b.setInsertionPoint(maskableOp);
  Location loc = maskableOp->getLoc();
  auto maskOp =
      b.create<MaskOp>(loc, maskableOp->getResultTypes(), mask, passthru);
  Block *body = maskOp.getMaskBlock();
  // Has to be taken before the move: it names the old position through the following op, and
  // afterwards the iterator would lead into the mask body.
  OpBuilder::InsertPoint previous(maskableOp->getBlock(),
                                  std::next(maskableOp->getIterator()));
  maskableOp->moveBefore(body, body->end());
  if (OpBuilder::Listener *listener = b.getListener())
    listener->notifyOperationInserted(maskableOp, previous);
  // The yield uses the results of the moved op, so it must come after it in the body.
  b.setInsertionPointToEnd(body);
  b.create<YieldOp>(loc, ValueRange(maskableOp->getResults()));
  if (!saved.isSet())
    b.clearInsertionPoint();
  else if (pointsAtOp)
    b.setInsertionPointAfter(maskOp.getOperation());
  else
    b.restoreInsertionPoint(saved);
  return maskOp.getOperation();
}

// Sizes are acceptable when they cover the shape: against (?, 6), sizes (4, 8) pass and (4, 5)
// fail because 5 < 6. An empty list means no sizes were requested and succeeds for any shape.
LogicalResult
vector::isValidMaskedInputVector(ArrayRef<int64_t> shape,
                                 ArrayRef<int64_t> inputVectorSizes) {
  if (inputVectorSizes.empty())
    return success();
  if (shape.size() != inputVectorSizes.size())
    return failure();
  for (auto [extent, size] : wexo::zip(shape, inputVectorSizes)) {
    if (size <= 0)
      return failure();
    // A dynamic extent cannot be compared here, so any positive size is accepted for it.
    if (!ShapedType::isDynamic(extent) && size < extent)
      return failure();
  }
  return success();
}

// Returns the base's sizes, as index attributes where static and dim op results where dynamic. The
// ops go to the rewriter's current insertion point, which the base must dominate.
SmallVector<OpFoldResult> vector::getMixedSizesXfer(bool hasTensorSemantics,
                                                    Operation *xfer,
                                                    RewriterBase &rewriter) {
  Value base = VectorTransferOpInterface(xfer).getBase();
  auto type = wexo::cast<ShapedType>(base.getType());
  SmallVector<OpFoldResult> sizes;
  for (int64_t d = 0, e = type.getRank(); d < e; ++d) {
    if (!type.isDynamicDim(d)) {
      sizes.push_back(rewriter.getIndexAttr(type.getDimSize(d)));
      continue;
    }
    // The flag alone selects the dim op, so it has to agree with the actual type of the base.
    Value dim =
        hasTensorSemantics
            ? Value(rewriter.create<tensor::DimOp>(xfer->getLoc(), base, d))
            : Value(rewriter.create<memref::DimOp>(xfer->getLoc(), base, d));
    sizes.push_back(OpFoldResult(dim));
  }
  return sizes;
}

// Shapes are aligned at their trailing dimensions and compared from left to right. The
// mismatchingDims pair is written only for a dimension mismatch and keeps its old content for
// every other outcome.
BroadcastableToResult
vector::isBroadcastableTo(Type srcType, VectorType dstVectorType,
                          std::pair<int64_t, int64_t> *mismatchingDims) {
  Type dstElementType = dstVectorType.getElementType();
  auto srcVectorType = wexo::dyn_cast<VectorType>(srcType);
  if (!srcVectorType) {
    // A scalar source may be broadcast to any shape, provided its type is the element type of the
    // destination.
    if (!VectorType::isValidElementType(srcType))
      return BroadcastableToResult::SourceTypeNotAVector;
    return srcType == dstElementType
               ? BroadcastableToResult::Success
               : BroadcastableToResult::ElementTypeMismatch;
  }
  if (srcVectorType.getElementType() != dstElementType)
    return BroadcastableToResult::ElementTypeMismatch;
  int64_t srcRank = srcVectorType.getRank(), dstRank = dstVectorType.getRank();
  if (srcRank > dstRank)
    return BroadcastableToResult::SourceRankHigher;
  // Number of leading destination dimensions the source lacks. For 3x1 to 2x4x5 it is 1, so 3
  // meets 4 and the reported pair is {0, 1}.
  int64_t lead = dstRank - srcRank;
  for (int64_t i = 0; i < srcRank; ++i) {
    int64_t srcDim = srcVectorType.getDimSize(i);
    bool srcScalable = srcVectorType.getScalableDims()[i];
    int64_t dstDim = dstVectorType.getDimSize(lead + i);
    bool dstScalable = dstVectorType.getScalableDims()[lead + i];
    // A fixed 1 stretches to any size. A scalable 1 does not, since its run-time size may be
    // larger than one.
    if (srcDim == 1 && !srcScalable)
      continue;
    if (srcDim == dstDim && srcScalable == dstScalable)
      continue;
    if (mismatchingDims)
      *mismatchingDims = {i, lead + i};
    return BroadcastableToResult::DimensionMismatch;
  }
  return BroadcastableToResult::Success;
}

namespace {
/// `value` as (root, constant offset): constants have a null root; sums and
/// differences with constants, and affine.apply of `d0 + c` / `s0 + c` on
/// one operand, are looked through when `lookThrough` is set.
std::pair<Value, int64_t> decomposeIndex(Value value, bool lookThrough) {
  int64_t offset = 0;
  while (true) {
    if (std::optional<int64_t> cst = getConstantIntValue(OpFoldResult(value)))
      return {Value(), offset + *cst};
    if (!lookThrough)
      return {value, offset};
    if (auto add = value.getDefiningOp<arith::AddIOp>()) {
      if (auto c = getConstantIntValue(OpFoldResult(add.getRhs()))) {
        offset += *c;
        value = add.getLhs();
        continue;
      }
      if (auto c = getConstantIntValue(OpFoldResult(add.getLhs()))) {
        offset += *c;
        value = add.getRhs();
        continue;
      }
      return {value, offset};
    }
    if (auto sub = value.getDefiningOp<arith::SubIOp>()) {
      if (auto c = getConstantIntValue(OpFoldResult(sub.getRhs()))) {
        offset -= *c;
        value = sub.getLhs();
        continue;
      }
      return {value, offset};
    }
    if (auto apply = value.getDefiningOp<affine::AffineApplyOp>()) {
      AffineMap map = apply.getMap();
      // With more operands or results there is no single root to continue with, so the apply
      // itself stays the root.
      if (map.getNumResults() != 1 || apply.getMapOperands().size() != 1)
        return {value, offset};
      AffineExpr expr = map.getResult(0);
      int64_t c = 0;
      if (expr.getKind() == AffineExprKind::Add) {
        auto bin = wexo::cast<AffineBinaryOpExpr>(expr);
        AffineExpr lhs = bin.getLHS(), rhs = bin.getRHS();
        if (auto cst = wexo::dyn_cast<AffineConstantExpr>(rhs)) {
          c = cst.getValue();
          expr = lhs;
        } else if (auto cst = wexo::dyn_cast<AffineConstantExpr>(lhs)) {
          c = cst.getValue();
          expr = rhs;
        } else {
          return {value, offset};
        }
      }
      // Anything beyond a bare identifier, such as d0 * 2, changes the operand by more than an
      // offset and cannot be looked through.
      if (expr.getKind() != AffineExprKind::DimId &&
          expr.getKind() != AffineExprKind::SymbolId)
        return {value, offset};
      offset += c;
      value = apply.getMapOperands()[0];
      continue;
    }
    return {value, offset};
  }
}

/// a - b when known.
std::optional<int64_t> indexDifference(Value a, Value b, bool lookThrough) {
  if (a == b)
    return 0;
  auto [rootA, offA] = decomposeIndex(a, lookThrough);
  auto [rootB, offB] = decomposeIndex(b, lookThrough);
  // Two constants both have a null root and so compare directly. Different roots say nothing about
  // the distance.
  if (rootA != rootB)
    return std::nullopt;
  return offA - offB;
}

/// The number of elements `xfer` spans along base dimension `d`: 1 when no
/// vector dimension walks it, nullopt when a scalable one does.
std::optional<int64_t> spanAlong(VectorTransferOpInterface xfer, unsigned d) {
  VectorType type = xfer.getVectorType();
  for (auto [j, expr] : wexo::enumerate(xfer.getPermutationMap().getResults()))
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(expr))
      if (dim.getPosition() == d) {
        // The static size is only a lower bound for a scalable dimension, so it must not be used
        // to prove that ranges stay apart.
        if (type.getScalableDims()[j])
          return std::nullopt;
        return type.getDimSize(j);
      }
  return 1;
}
} // namespace

// One dimension with separate ranges is enough. With spans of 4, indices %i + 4 and %i differ by 4
// and are disjoint, while %i + 2 and %i overlap. False means not proven, and does not establish an
// overlap.
bool vector::isDisjointTransferIndices(VectorTransferOpInterface a,
                                       VectorTransferOpInterface b,
                                       bool testDynamicValueUsingBounds) {
  OperandRange ia = a.getIndices(), ib = b.getIndices();
  if (ia.size() != ib.size())
    return false;
  for (unsigned d = 0, e = ia.size(); d < e; ++d) {
    std::optional<int64_t> delta =
        indexDifference(ia[d], ib[d], testDynamicValueUsingBounds);
    // An unknown or zero distance proves nothing in this dimension, but a later one may still
    // separate the transfers.
    if (!delta || *delta == 0)
      continue;
    // a covers [ia, ia + spanA), b covers [ib, ib + spanB).
    std::optional<int64_t> spanA = spanAlong(a, d), spanB = spanAlong(b, d);
    // The transfer that starts lower must end before the other begins, so only its span matters:
    // b's for a positive distance, a's for a negative one.
    if (*delta > 0 && spanB && *delta >= *spanB)
      return true;
    if (*delta < 0 && spanA && -*delta >= *spanA)
      return true;
  }
  return false;
}

// Index ranges are comparable only on the same base value. Different bases give false, because
// they might still share memory.
bool vector::isDisjointTransferSet(VectorTransferOpInterface a,
                                   VectorTransferOpInterface b,
                                   bool testDynamicValueUsingBounds) {
  if (a.getBase() != b.getBase())
    return false;
  return isDisjointTransferIndices(a, b, testDynamicValueUsingBounds);
}
