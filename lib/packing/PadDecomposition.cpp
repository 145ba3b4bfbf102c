//===- PadDecomposition.cpp - Pad decomposition and slice swap ------------===//
//
// Rewrites around tensor.pad. Decomposition turns a pad into destination
// form: an empty tensor of the padded shape holding the padding value (a
// linalg.fill, or a tensor.generate running the pad's body when the value
// depends on the position) with the source inserted at the low-pad
// offsets. The slice swap moves a unit-stride extract_slice of a pad above
// the pad, so that only the part of the source the slice needs is padded.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/PadDecomposition.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// `ofr` as an index value: the value it holds, or a new index constant of
/// its integer attribute.
Value getIndexValue(RewriterBase &rewriter, Location loc, OpFoldResult ofr) {
  if (Value value = ofr.dyn_cast<Value>())
    return value;
  int64_t constant = cast<IntegerAttr>(ofr.get<Attribute>()).getInt();
  return rewriter.create<arith::ConstantIndexOp>(loc, constant).getResult();
}

/// Moves the ops of `padOp`'s body that compute `padValue` (which does not
/// depend on the body's arguments) just before the pad, in body order, so
/// that a chain of several ops stays well ordered.
void hoistPaddingValue(RewriterBase &rewriter, tensor::PadOp padOp,
                       Value padValue) {
  Block *body = &padOp.getBodyRegion().front();
  DenseSet<Operation *> needed;
  SmallVector<Value> worklist = {padValue};
  while (!worklist.empty()) {
    Operation *def = worklist.pop_back_val().getDefiningOp();
    if (!def || def->getBlock() != body || !needed.insert(def).second)
      continue;
    for (Value operand : def->getOperands())
      worklist.push_back(operand);
  }
  SmallVector<Operation *> toMove;
  for (Operation &op : *body)
    if (needed.contains(&op))
      toMove.push_back(&op);
  for (Operation *op : toMove)
    rewriter.moveOpBefore(op, padOp.getOperation());
}

} // namespace

Value DecomposePadOpPattern::createFillOrGenerateOp(
    RewriterBase &rewriter, tensor::PadOp padOp, Value dest,
    const SmallVector<Value> &dynSizes) const {
  Location loc = padOp.getLoc();
  if (Value padValue = padOp.getConstantPaddingValue()) {
    // A padding value computed inside the body must dominate the fill.
    if (padValue.getParentBlock() == &padOp.getBodyRegion().front())
      hoistPaddingValue(rewriter, padOp, padValue);
    return rewriter.create<FillOp>(loc, padValue, dest).getResult(0);
  }

  // The value depends on the position: run the pad's body per element. The
  // generate op comes with an empty entry block, which the clone replaces.
  auto generateOp = rewriter.create<tensor::GenerateOp>(
      loc, padOp.getResultType(), ValueRange(dynSizes));
  Region &body = generateOp.getBody();
  Block *placeholder = &body.front();
  rewriter.cloneRegionBefore(padOp.getBodyRegion(), body, body.end());
  rewriter.eraseBlock(placeholder);
  return generateOp.getResult();
}

LogicalResult
DecomposePadOpPattern::matchAndRewrite(tensor::PadOp padOp,
                                       PatternRewriter &rewriter) const {
  Location loc = padOp.getLoc();
  Value source = padOp.getSource();
  RankedTensorType resultType = padOp.getResultType();
  SmallVector<OpFoldResult> lowPads = padOp.getMixedLowPad();
  SmallVector<OpFoldResult> highPads = padOp.getMixedHighPad();

  // Dynamic extent d of the result is low[d] + dim(source, d) + high[d].
  SmallVector<Value> dynSizes;
  SmallVector<int64_t> staticSizes;
  for (int64_t dim = 0, rank = resultType.getRank(); dim < rank; ++dim) {
    if (resultType.isDynamicDim(dim)) {
      Value extent = getIndexValue(
          rewriter, loc, tensor::getMixedSize(rewriter, loc, source, dim));
      Value low = getIndexValue(rewriter, loc, lowPads[dim]);
      Value sum = rewriter.createOrFold<arith::AddIOp>(loc, extent, low);
      Value high = getIndexValue(rewriter, loc, highPads[dim]);
      dynSizes.push_back(rewriter.createOrFold<arith::AddIOp>(loc, sum, high));
    }
    staticSizes.push_back(resultType.getDimSize(dim));
  }

  Value dest = rewriter
                   .create<tensor::EmptyOp>(loc, staticSizes,
                                            resultType.getElementType(),
                                            ValueRange(dynSizes))
                   .getResult();
  Value filled = createFillOrGenerateOp(rewriter, padOp, dest, dynSizes);

  auto sourceType = cast<RankedTensorType>(source.getType());
  SmallVector<OpFoldResult> sizes =
      tensor::getMixedSizes(rewriter, loc, source);
  SmallVector<OpFoldResult> strides(sourceType.getRank(),
                                    rewriter.getIndexAttr(1));
  rewriter.replaceOpWithNewOp<tensor::InsertSliceOp>(
      padOp.getOperation(), source, filled, lowPads, sizes, strides);
  return success();
}

LogicalResult ExtractSliceOfPadTensorSwapPattern::matchAndRewrite(
    tensor::ExtractSliceOp sliceOp, PatternRewriter &rewriter) const {
  if (!sliceOp.hasUnitStride())
    return failure();
  auto padOp = sliceOp.getSource().getDefiningOp<tensor::PadOp>();
  if (!padOp)
    return failure();

  bool zeroSliceGuard = true;
  if (controlFn) {
    std::optional<bool> control = controlFn(sliceOp);
    if (!control)
      return failure();
    zeroSliceGuard = *control;
  }

  FailureOr<tensor::PadSliceTilingResult> tiled =
      tensor::bubbleUpPadSlice(rewriter, padOp, sliceOp.getMixedOffsets(),
                               sliceOp.getMixedSizes(), zeroSliceGuard);
  if (failed(tiled))
    return failure();

  RankedTensorType sourceType = sliceOp.getSourceType();
  RankedTensorType resultType = sliceOp.getResultType();
  if (sourceType.getRank() == resultType.getRank()) {
    rewriter.replaceOp(sliceOp.getOperation(), tiled->tiledValues);
    return success();
  }
  // The slice dropped unit dimensions: drop them from the padded tile too.
  Value reduced = tensor::createCanonicalRankReducingExtractSliceOp(
      rewriter, sliceOp.getLoc(), tiled->tiledValues.front(), resultType);
  // The padded tile has the slice's unreduced static shape, so this holds
  // unless the framework hands back a tile of another type.
  if (!reduced)
    return failure();
  rewriter.replaceOp(sliceOp.getOperation(), reduced);
  return success();
}

void norv::linalg::populateDecomposePadPatterns(RewritePatternSet &patterns) {
  patterns.add<DecomposePadOpPattern>(patterns.getContext());
}
