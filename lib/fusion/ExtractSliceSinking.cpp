//===- ExtractSliceSinking.cpp - Sinking partial slices below generics ----===//
//
// generic(slice(x), y) becomes slice(generic(x, pad(y))): the generic runs
// on the whole source of the slice, every other operand is padded with
// poison around the sliced window (those elements are computed but never
// read), and the window of the result replaces the old result.
//
// Only parallel loops may be sliced: widening a reduction loop would fold
// the padding into every result element.
//
//===----------------------------------------------------------------------===//
#include "DataLayoutUtils.h"

#include <linalg-transforms/Patterns/DataLayout.h>
#include <linalg-transforms/Transforms/DataLayout.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/UB/UBOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <map>
#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// One partially sliced loop: the window and the extent it is cut from.
struct SliceDimInfo {
  OpFoldResult offset;
  OpFoldResult sliceSize;
  OpFoldResult fullSize;
};

/// Partially sliced loops, by loop position (ordered, so that everything
/// built from the table is deterministic).
using PartialSliceTable = std::map<int64_t, SliceDimInfo>;

/// The static shape of `type` as index constants; nullopt when a dim is
/// dynamic (its extent would not be a meaningful size).
std::optional<SmallVector<OpFoldResult>> getStaticSizes(NorvContext *context,
                                                        ShapedType type) {
  if (!type.hasStaticShape())
    return std::nullopt;
  SmallVector<OpFoldResult> sizes;
  for (int64_t extent : type.getShape())
    sizes.push_back(getAsIndexOpFoldResult(context, extent));
  return sizes;
}

/// The loops that `sliceOperand` (a slice result) cuts partially, or
/// nullopt when a partial dim is not a plain loop of its map, the slice
/// operand uses a sliced loop in a second result, or another operand uses
/// a sliced loop inside a compound expression.
std::optional<PartialSliceTable>
getPartialSliceDimInfo(GenericOp generic, OpOperand *sliceOperand) {
  auto slice = sliceOperand->get().getDefiningOp<tensor::ExtractSliceOp>();
  LinalgOp linalgOp(generic.getOperation());
  std::optional<SmallVector<OpFoldResult>> fullSizes =
      getStaticSizes(generic->getContext(), slice.getSourceType());
  if (!fullSizes)
    return std::nullopt;
  SmallVector<OpFoldResult> offsets = slice.getMixedOffsets();
  SmallVector<OpFoldResult> sizes = slice.getMixedSizes();

  PartialSliceTable table;
  AffineMap map = linalgOp.getMatchingIndexingMap(sliceOperand);
  for (auto [i, expr] : wexo::enumerate(map.getResults())) {
    bool partial = !isZeroInteger(offsets[i]) ||
                   !isEqualConstantIntOrValue(sizes[i], (*fullSizes)[i]);
    if (!partial)
      continue;
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim)
      return std::nullopt;
    table[dim.getPosition()] = {offsets[i], sizes[i], (*fullSizes)[i]};
  }

  // On the slice's source a sliced loop covers the whole dim it indexes:
  // any other result of the slice operand that uses the loop would be
  // read at shifted positions.
  for (const auto &entry : table) {
    unsigned loop = static_cast<unsigned>(entry.first);
    int64_t uses = 0;
    for (AffineExpr expr : map.getResults())
      uses += expr.isFunctionOfDim(loop) ? 1 : 0;
    if (uses != 1)
      return std::nullopt;
  }

  for (OpOperand &operand : generic->getOpOperands()) {
    if (&operand == sliceOperand)
      continue;
    for (AffineExpr expr :
         linalgOp.getMatchingIndexingMap(&operand).getResults()) {
      if (isa<AffineDimExpr>(expr))
        continue;
      for (const auto &entry : table)
        if (expr.isFunctionOfDim(static_cast<unsigned>(entry.first)))
          return std::nullopt;
    }
  }
  return table;
}

/// fullSize - offset - sliceSize, folded.
OpFoldResult getHighPad(OpBuilder &b, Location loc, const SliceDimInfo &info) {
  NorvContext *context = b.getContext();
  AffineExpr d0 = getAffineDimExpr(0, context);
  AffineExpr d1 = getAffineDimExpr(1, context);
  AffineMap sub = AffineMap::get(2, 0, {d0 - d1}, context);
  OpFoldResult rest = affine::makeComposedFoldedAffineApply(
      b, loc, sub, {info.fullSize, info.offset});
  return affine::makeComposedFoldedAffineApply(b, loc, sub,
                                               {rest, info.sliceSize});
}

/// `value` padded with poison so that each sliced loop of `map` covers its
/// full extent.
Value padToFullSize(OpBuilder &b, Location loc, Value value, AffineMap map,
                    const PartialSliceTable &table) {
  SmallVector<OpFoldResult> low(map.getNumResults(), b.getIndexAttr(0));
  SmallVector<OpFoldResult> high(map.getNumResults(), b.getIndexAttr(0));
  for (auto [i, expr] : wexo::enumerate(map.getResults())) {
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim)
      continue;
    auto it = table.find(dim.getPosition());
    if (it == table.end())
      continue;
    low[i] = it->second.offset;
    high[i] = getHighPad(b, loc, it->second);
  }
  Type elementType = getElementTypeOrSelf(value.getType());
  Value poison = b.create<ub::PoisonOp>(loc, elementType).getResult();
  return b
      .create<tensor::PadOp>(loc, Type(), value, ArrayRef<OpFoldResult>(low),
                             ArrayRef<OpFoldResult>(high), poison,
                             /*nofold=*/false)
      .getResult();
}

} // namespace

FailureOr<std::pair<GenericOp, Value>>
linalg::pushDownExtractSliceOpThroughGenericOp(RewriterBase &rewriter,
                                               GenericOp generic,
                                               OperandControlFn controlFn) {
  Operation *raw = generic.getOperation();
  LinalgOp linalgOp(raw);
  if (raw->getNumResults() != 1)
    return rewriter.notifyMatchFailure(
        raw, "propagation through multi-result generic is unsupported.");
  if (hasGatherSemantics(generic))
    return rewriter.notifyMatchFailure(
        raw, "propagation through generic with gather semantics is "
             "unsupported.");

  OpOperand *sliceOperand = nullptr;
  for (OpOperand *input : linalgOp.getDpsInputOperands()) {
    if (!input->get().getDefiningOp<tensor::ExtractSliceOp>())
      continue;
    if (controlFn(input)) {
      sliceOperand = input;
      break;
    }
  }
  if (!sliceOperand)
    return failure();
  auto slice = sliceOperand->get().getDefiningOp<tensor::ExtractSliceOp>();
  if (slice.getSourceType().getRank() != slice.getResultType().getRank())
    return rewriter.notifyMatchFailure(
        raw, "propagation of rank-reducing extract slice is unsupported.");
  if (!areAllConstantIntValue(slice.getMixedStrides(), 1))
    return rewriter.notifyMatchFailure(
        raw, "propagation of strided extract slice is unsupported.");

  std::optional<PartialSliceTable> table =
      getPartialSliceDimInfo(generic, sliceOperand);
  if (!table)
    return failure();
  SmallVector<utils::IteratorType> iterators = linalgOp.getIteratorTypesArray();
  for (const auto &entry : *table)
    if (!isParallelIterator(iterators[static_cast<size_t>(entry.first)]))
      return failure();

  OpOperand *init = linalgOp.getDpsInitOperand(0);
  auto initType = cast<RankedTensorType>(init->get().getType());
  std::optional<SmallVector<OpFoldResult>> initFullSizes =
      getStaticSizes(raw->getContext(), initType);
  if (!initFullSizes)
    return failure();

  Location loc = generic.getLoc();
  SmallVector<Value> newInputs;
  for (OpOperand *input : linalgOp.getDpsInputOperands()) {
    if (input == sliceOperand) {
      newInputs.push_back(slice.getSource());
      continue;
    }
    AffineMap map = linalgOp.getMatchingIndexingMap(input);
    if (map.getNumResults() == 0) {
      newInputs.push_back(input->get());
      continue;
    }
    newInputs.push_back(
        padToFullSize(rewriter, loc, input->get(), map, *table));
  }

  // The window of the new init that the old result occupies.
  AffineMap initMap = linalgOp.getMatchingIndexingMap(init);
  size_t initRank = initMap.getNumResults();
  SmallVector<OpFoldResult> fullSizes = *initFullSizes;
  SmallVector<OpFoldResult> offsets(initRank, rewriter.getIndexAttr(0));
  SmallVector<OpFoldResult> sliceSizes = *initFullSizes;
  SmallVector<OpFoldResult> strides(initRank, rewriter.getIndexAttr(1));
  SmallVector<OpFoldResult> highs(initRank, rewriter.getIndexAttr(0));
  for (auto [i, expr] : wexo::enumerate(initMap.getResults())) {
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim)
      continue;
    auto it = table->find(dim.getPosition());
    if (it == table->end())
      continue;
    offsets[i] = it->second.offset;
    highs[i] = getHighPad(rewriter, loc, it->second);
    fullSizes[i] = it->second.fullSize;
    sliceSizes[i] = it->second.sliceSize;
  }
  Value newInit;
  if (isGenericOutsNotUsed(generic)) {
    newInit =
        rewriter
            .create<tensor::EmptyOp>(loc, ArrayRef<OpFoldResult>(fullSizes),
                                     initType.getElementType())
            .getResult();
  } else {
    Value poison = rewriter.create<ub::PoisonOp>(loc, initType.getElementType())
                       .getResult();
    newInit = rewriter
                  .create<tensor::PadOp>(loc, Type(), init->get(),
                                         ArrayRef<OpFoldResult>(offsets),
                                         ArrayRef<OpFoldResult>(highs), poison,
                                         /*nofold=*/false)
                  .getResult();
  }

  auto newGeneric = rewriter.create<GenericOp>(
      loc, TypeRange({newInit.getType()}), ValueRange(newInputs),
      ValueRange({newInit}), linalgOp.getIndexingMapsArray(), iterators,
      /*bodyBuild=*/nullptr, getPrunedAttributeList(linalgOp));
  Region &region = newGeneric->getRegion(0);
  rewriter.cloneRegionBefore(raw->getRegion(0), region, region.end());

  auto window = rewriter.create<tensor::ExtractSliceOp>(
      loc, newGeneric->getResult(0), ArrayRef<OpFoldResult>(offsets),
      ArrayRef<OpFoldResult>(sliceSizes), ArrayRef<OpFoldResult>(strides));
  return std::make_pair(newGeneric, window.getResult());
}

namespace {

struct PushDownExtractSliceOpThroughGenericOp
    : ControlledOpRewritePattern<GenericOp> {
  using ControlledOpRewritePattern::ControlledOpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp generic,
                                PatternRewriter &rewriter) const override {
    FailureOr<std::pair<GenericOp, Value>> result =
        pushDownExtractSliceOpThroughGenericOp(rewriter, generic, controlFn);
    if (failed(result))
      return failure();
    rewriter.replaceOp(generic.getOperation(), result->second);
    return success();
  }
};

} // namespace

void linalg::populateExtractSliceSinkingPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  patterns.add<PushDownExtractSliceOpThroughGenericOp>(patterns.getContext(),
                                                       controlFn);
}
