//===- GreedyPacking.cpp - Packing of contractions into blocked form ------===//
//
// `packMatmulGreedily` brings a contraction into the canonical blocked
// form: it takes the innermost m, n and k loops, makes them the last three
// loops of a `linalg.generic` in the order the caller asks for, and packs
// exactly those three loops, every leading loop staying unpacked.
//
//===----------------------------------------------------------------------===//
#include "PackedShapes.h"

#include <linalg-transforms/Transforms/FormConversions.h>
#include <linalg-transforms/Transforms/Loops.h>
#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The size of a loop raised to the next multiple of `multiple`:
/// (size ceildiv multiple) * multiple, folded when constant.
OpFoldResult roundUpToMultiple(OpBuilder &b, Location loc, OpFoldResult size,
                               int64_t multiple) {
  NorvContext *context = b.getContext();
  AffineExpr dim = getAffineDimExpr(0, context);
  AffineExpr sym = getAffineSymbolExpr(0, context);
  AffineMap map = AffineMap::get(1, 1, {dim.ceilDiv(sym) * sym}, context);
  return affine::makeComposedFoldedAffineApply(
      b, loc, map, {size, b.getIndexAttr(multiple)});
}

/// True when every operand keeps a packed layout whose element count fits
/// in 64 bits once loops `mnkPositions` are packed by `mnkTileSizes`, or,
/// where a multiple is set, by one tile of the loop rounded up to it.
bool packedOperandsFit(LinalgOp op, ArrayRef<int64_t> mnkPositions,
                       ArrayRef<OpFoldResult> mnkTileSizes,
                       ArrayRef<int64_t> mnkPadMultiples) {
  // The loop extents are only read for padded multiples.
  SmallVector<int64_t> extents;
  if (wexo::any_of(mnkPadMultiples, [](int64_t m) { return m != 0; }))
    extents = op.getStaticLoopRanges();
  SmallVector<std::optional<int64_t>, 3> loopTiles;
  for (size_t i = 0; i < 3; ++i) {
    int64_t multiple = mnkPadMultiples.empty() ? 0 : mnkPadMultiples[i];
    if (multiple == 0) {
      loopTiles.push_back(getConstantIntValue(mnkTileSizes[i]));
      continue;
    }
    size_t loop = static_cast<size_t>(mnkPositions[i]);
    if (loop >= extents.size() || ShapedType::isDynamic(extents[loop])) {
      loopTiles.push_back(std::nullopt);
      continue;
    }
    int64_t tiles = extents[loop] / multiple + (extents[loop] % multiple != 0);
    int64_t rounded = 0;
    if (__builtin_mul_overflow(tiles, multiple, &rounded))
      return false;
    loopTiles.push_back(rounded);
  }
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (OpOperand &operand : op.getOperation()->getOpOperands()) {
    AffineMap map = maps[operand.getOperandNumber()];
    SmallVector<int64_t> innerDimsPos;
    SmallVector<std::optional<int64_t>> innerTiles;
    for (size_t i = 0; i < 3; ++i) {
      // A zero tile leaves its loop unpacked.
      if (loopTiles[i] && *loopTiles[i] == 0)
        continue;
      for (auto [position, expr] : wexo::enumerate(map.getResults())) {
        auto dim = dyn_cast<AffineDimExpr>(expr);
        if (dim && static_cast<int64_t>(dim.getPosition()) == mnkPositions[i]) {
          innerDimsPos.push_back(static_cast<int64_t>(position));
          innerTiles.push_back(loopTiles[i]);
        }
      }
    }
    if (!packedShapeFits(operand.get().getType(), innerDimsPos, innerTiles))
      return false;
  }
  return true;
}

} // namespace

FailureOr<PackResult> norv::linalg::packMatmulGreedily(
    RewriterBase &rewriter, LinalgOp op, ArrayRef<OpFoldResult> mnkTileSizes,
    ArrayRef<int64_t> mnkPadMultiples, ArrayRef<int64_t> mnkOrder) {
  Operation *operation = op.getOperation();
  int64_t numLoops = op.getNumLoops();
  if (numLoops <= 2)
    return rewriter.notifyMatchFailure(
        operation, "need 3+ loops to find a matmul to pack");

  // Out-of-range places would index past the three slots below.
  SmallVector<int64_t> order(mnkOrder.begin(), mnkOrder.end());
  if (mnkTileSizes.size() != 3 || order.size() != 3 ||
      !isPermutationVector(order) ||
      (!mnkPadMultiples.empty() && mnkPadMultiples.size() != 3))
    return rewriter.notifyMatchFailure(
        operation, "expected 3 mnk sizes, 0 or 3 pad multiples and an mnk "
                   "order permuting 0, 1, 2");

  // Slot j of these lists belongs to loop numLoops - 3 + j once m, n and k
  // sit where `mnkOrder` puts them.
  SmallVector<int64_t, 3> targetPositions;
  SmallVector<OpFoldResult, 3> slotTileSizes(3);
  SmallVector<int64_t, 3> slotPadMultiples(3, 0);
  for (int64_t i = 0; i < 3; ++i) {
    targetPositions.push_back(numLoops - 3 + mnkOrder[i]);
    slotTileSizes[mnkOrder[i]] = mnkTileSizes[i];
    if (!mnkPadMultiples.empty())
      slotPadMultiples[mnkOrder[i]] = mnkPadMultiples[i];
  }

  FailureOr<ContractionDimensions> dims = inferContractionDims(op);
  if (failed(dims))
    return rewriter.notifyMatchFailure(operation,
                                       "couldn't infer matmul iterators");
  if (dims->m.empty() || dims->n.empty() || dims->k.empty())
    return failure();
  // Among several loops of one kind, the innermost is packed.
  SmallVector<int64_t, 3> mnkPositions = {static_cast<int64_t>(dims->m.back()),
                                          static_cast<int64_t>(dims->n.back()),
                                          static_cast<int64_t>(dims->k.back())};

  // What `pack` would refuse after the op has been generalized is refused
  // here, while the IR is unchanged: operands other than ranked tensors
  // (packs relay out tensors only), negative sizes and negative multiples.
  for (Value operand : operation->getOperands())
    if (isa<ShapedType>(operand.getType()) &&
        !isa<RankedTensorType>(operand.getType()))
      return rewriter.notifyMatchFailure(
          operation, "expected ranked tensor operands to pack");
  for (OpFoldResult size : mnkTileSizes)
    if (std::optional<int64_t> value = getConstantIntValue(size);
        value && *value < 0)
      return rewriter.notifyMatchFailure(operation,
                                         "expected non-negative mnk sizes");
  if (wexo::any_of(mnkPadMultiples, [](int64_t m) { return m < 0; }))
    return rewriter.notifyMatchFailure(
        operation, "expected non-negative mnk pad multiples");
  if (!packedOperandsFit(op, mnkPositions, mnkTileSizes, mnkPadMultiples))
    return rewriter.notifyMatchFailure(
        operation, "packed operand has more elements than fit in 64 bits");

  GenericOp genericOp = dyn_cast<GenericOp>(operation);
  if (!genericOp) {
    FailureOr<GenericOp> generalized = generalizeNamedOp(rewriter, op);
    if (failed(generalized))
      return failure();
    genericOp = *generalized;
  }

  SmallVector<int64_t> permutation =
      computePermutationVector(numLoops, mnkPositions, targetPositions);
  SmallVector<unsigned> interchangeVector(permutation.begin(),
                                          permutation.end());
  FailureOr<GenericOp> interchanged =
      interchangeGenericOp(rewriter, genericOp, interchangeVector);
  if (failed(interchanged))
    return failure();
  genericOp = *interchanged;

  Location loc = genericOp.getOperation()->getLoc();
  LinalgOp packedCandidate(genericOp.getOperation());
  SmallVector<Range> loopRanges =
      packedCandidate.createLoopRanges(rewriter, loc);

  // Leading loops stay unpacked; a padded slot becomes one tile covering
  // the whole padded loop.
  SmallVector<OpFoldResult> packedSizes(numLoops - 3, rewriter.getIndexAttr(0));
  for (int64_t slot = 0; slot < 3; ++slot) {
    int64_t multiple = slotPadMultiples[slot];
    if (multiple == 0) {
      packedSizes.push_back(slotTileSizes[slot]);
      continue;
    }
    packedSizes.push_back(roundUpToMultiple(
        rewriter, loc, loopRanges[numLoops - 3 + slot].size, multiple));
  }
  return pack(rewriter, packedCandidate, packedSizes);
}
