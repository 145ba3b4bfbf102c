//===- DownscaleConvolutions.cpp - 2-D windowed ops with a unit window ----===//
//
// A 2-D convolution, depthwise convolution or pooling whose output height
// and window height (or else output width and window width) are both 1 is
// really one-dimensional. The rewrite slices the unit dimensions off every
// operand, runs a `linalg.generic` over the remaining loops (turned back
// into a named 1-D op where the input was named) and inserts the result
// back into the op's output, so that 1-D vectorization can take it.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/ConvRewrites.h>
#include <linalg-transforms/Transforms/ConvRewrites.h>
#include <linalg-transforms/Transforms/Specialization.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

/// For each loop position in `dims`, in order, the position of the first
/// result of `map` that is a function of it; unused dims add nothing.
SmallVector<int64_t> getResultIndicesReferencingDims(AffineMap map,
                                                     ArrayRef<unsigned> dims) {
  SmallVector<int64_t> indices;
  for (unsigned dim : dims) {
    for (unsigned i = 0, e = map.getNumResults(); i < e; ++i) {
      if (map.getResult(i).isFunctionOfDim(dim)) {
        indices.push_back(i);
        break;
      }
    }
  }
  return indices;
}

/// A canonical slice of all of `value` (a ranked tensor) without the
/// dimensions at `positions`, which must have static extent 1.
Value createRankReducingExtractSlice(RewriterBase &rewriter, Location loc,
                                     Value value, ArrayRef<int64_t> positions) {
  auto type = cast<RankedTensorType>(value.getType());
  SmallVector<int64_t> shape;
  for (int64_t i = 0, e = type.getRank(); i < e; ++i)
    if (std::find(positions.begin(), positions.end(), i) == positions.end())
      shape.push_back(type.getDimSize(static_cast<unsigned>(i)));
  auto targetType = RankedTensorType::get(shape, type.getElementType());
  return tensor::createCanonicalRankReducingExtractSliceOp(rewriter, loc, value,
                                                           targetType);
}

/// True when `expr` uses a dim of `dropped` and no other dim.
bool usesOnlyDroppedDims(AffineExpr expr, ArrayRef<unsigned> dropped,
                         unsigned numDims) {
  bool usesDropped = false;
  for (unsigned d = 0; d < numDims; ++d) {
    if (!expr.isFunctionOfDim(d))
      continue;
    if (std::find(dropped.begin(), dropped.end(), d) == dropped.end())
      return false;
    usesDropped = true;
  }
  return usesDropped;
}

/// Checks, for one operand of map `map`, that the dimensions the slice
/// removes are exactly those whose map results disappear and that each has
/// static extent 1, so that the sliced operand matches the new map. A
/// scalar operand (no map results) always fits.
bool operandFits(Value value, AffineMap map, ArrayRef<unsigned> dropped) {
  if (map.getNumResults() == 0) {
    auto shaped = dyn_cast<ShapedType>(value.getType());
    return !shaped || (isa<RankedTensorType>(shaped) && shaped.getRank() == 0);
  }
  auto type = dyn_cast<RankedTensorType>(value.getType());
  if (!type || type.getRank() != static_cast<int64_t>(map.getNumResults()))
    return false;
  SmallVector<int64_t> sliced = getResultIndicesReferencingDims(map, dropped);
  for (unsigned i = 0, e = map.getNumResults(); i < e; ++i) {
    bool removed =
        usesOnlyDroppedDims(map.getResult(i), dropped, map.getNumDims());
    bool isSliced = std::find(sliced.begin(), sliced.end(),
                              static_cast<int64_t>(i)) != sliced.end();
    if (removed != isSliced)
      return false;
    if (removed && type.getDimSize(i) != 1)
      return false;
  }
  return true;
}

class DownscaleSizeOneWindowedConvolution final
    : public OpInterfaceRewritePattern<LinalgOp> {
public:
  using OpInterfaceRewritePattern<LinalgOp>::OpInterfaceRewritePattern;

  LogicalResult matchAndRewrite(LinalgOp op,
                                PatternRewriter &rewriter) const override {
    return success(
        succeeded(downscaleSizeOneWindowedConvolution(rewriter, op)));
  }
};

} // namespace

FailureOr<LinalgOp>
norv::linalg::downscaleSizeOneWindowedConvolution(RewriterBase &rewriter,
                                                  LinalgOp op) {
  FailureOr<ConvolutionDimensions> convDims = inferConvolutionDims(op);
  if (failed(convDims) || convDims->outputImage.size() != 2 ||
      convDims->filterLoop.size() != 2)
    return failure();
  if (op.hasPureBufferSemantics())
    return failure();
  // Only tensors, one init and its one result: anything else is refused
  // before the IR is touched.
  Operation *operation = op.getOperation();
  if (!op.hasPureTensorSemantics() || op.getNumDpsInits() != 1 ||
      operation->getNumResults() != 1)
    return failure();
  // The payload moves over unchanged, so it must not read loop indices,
  // whose numbering changes.
  if (op.hasIndexSemantics())
    return failure();

  unsigned oh = convDims->outputImage[0], ow = convDims->outputImage[1];
  unsigned fh = convDims->filterLoop[0], fw = convDims->filterLoop[1];
  SmallVector<int64_t> ranges = op.getStaticLoopRanges();
  SmallVector<unsigned> dropped;
  if (ranges[fh] == 1 && ranges[oh] == 1)
    dropped = {oh, fh};
  else if (ranges[fw] == 1 && ranges[ow] == 1)
    dropped = {ow, fw};
  else
    return failure();
  std::sort(dropped.begin(), dropped.end());

  SmallVector<AffineMap> oldMaps = op.getIndexingMapsArray();
  SmallVector<Value> inputs = op.getDpsInputs();
  Value init = op.getDpsInit(0);
  for (unsigned i = 0, e = static_cast<unsigned>(inputs.size()); i < e; ++i)
    if (!operandFits(inputs[i], oldMaps[i], dropped))
      return failure();
  AffineMap initMap = oldMaps[inputs.size()];
  if (!operandFits(init, initMap, dropped))
    return failure();

  // New maps: results over dropped dims only disappear; the others have
  // the dropped dims replaced by 0 and the kept dims renumbered.
  NorvContext *ctx = operation->getContext();
  unsigned numLoops = op.getNumLoops();
  unsigned newNumLoops = numLoops - 2;
  SmallVector<AffineExpr> replacements;
  for (unsigned d = 0, next = 0; d < numLoops; ++d) {
    if (std::find(dropped.begin(), dropped.end(), d) != dropped.end())
      replacements.push_back(getAffineConstantExpr(0, ctx));
    else
      replacements.push_back(getAffineDimExpr(next++, ctx));
  }
  SmallVector<AffineMap> newMaps;
  for (AffineMap map : oldMaps) {
    SmallVector<AffineExpr> results;
    for (AffineExpr expr : map.getResults()) {
      if (usesOnlyDroppedDims(expr, dropped, numLoops))
        continue;
      results.push_back(expr.replaceDims(replacements));
    }
    newMaps.push_back(AffineMap::get(newNumLoops, 0, results, ctx));
  }
  SmallVector<utils::IteratorType> newIterators;
  SmallVector<utils::IteratorType> oldIterators = op.getIteratorTypesArray();
  for (unsigned d = 0; d < numLoops; ++d)
    if (std::find(dropped.begin(), dropped.end(), d) == dropped.end())
      newIterators.push_back(oldIterators[d]);

  Location loc = operation->getLoc();
  SmallVector<Value> newInputs;
  for (unsigned i = 0, e = static_cast<unsigned>(inputs.size()); i < e; ++i) {
    if (oldMaps[i].getNumResults() == 0) {
      newInputs.push_back(inputs[i]);
      continue;
    }
    newInputs.push_back(createRankReducingExtractSlice(
        rewriter, loc, inputs[i],
        getResultIndicesReferencingDims(oldMaps[i], dropped)));
  }
  Value newInit = createRankReducingExtractSlice(
      rewriter, loc, init, getResultIndicesReferencingDims(initMap, dropped));

  auto generic = rewriter.create<GenericOp>(
      loc, TypeRange{newInit.getType()}, ValueRange(newInputs),
      ValueRange{newInit}, ArrayRef<AffineMap>(newMaps),
      ArrayRef<utils::IteratorType>(newIterators));
  rewriter.inlineRegionBefore(operation->getRegion(0), generic->getRegion(0),
                              generic->getRegion(0).end());

  LinalgOp result = cast<LinalgOp>(generic.getOperation());
  if (!isa<GenericOp>(operation)) {
    GenericOpSpecializationOptions options;
    options.produceCategoryOps = false;
    FailureOr<LinalgOp> named = specializeGenericOp(rewriter, generic, options);
    if (succeeded(named))
      result = *named;
  }

  Value inserted = tensor::createCanonicalRankReducingInsertSliceOp(
      rewriter, loc, result->getResult(0), init);
  rewriter.replaceOp(operation, ValueRange{inserted});
  return result;
}

void norv::linalg::populateDecomposeConvolutionPatterns(
    RewritePatternSet &patterns, PatternBenefit benefit) {
  patterns.add<DownscaleSizeOneWindowedConvolution>(patterns.getContext(),
                                                    benefit);
}
