//===- TransposeConv2D.cpp - Filter transposes of 2-D convolutions --------===//
//
// Rewrites a 2-D convolution with an FHWC filter (plain or quantized) into
// the HWCF-filter form: the filter is transposed with `linalg.transpose`
// into a new tensor (or a newly allocated buffer) and the HWCF op reads it
// with the same image, zero points, init, strides and dilations.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/ConvRewrites.h>
#include <linalg-transforms/Transforms/ConvRewrites.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace norv {
namespace linalg {
namespace {

/// Transposes the filter of `op` (a `SourceOp`) from FHWC to HWCF and
/// replaces `op` by a `TargetOp` reading the transposed filter. Dynamic
/// filter extents are read with `tensor.dim` / `memref.dim`; on buffers the
/// transposed filter is a new allocation, freed right after the new op.
/// Fails, before any change, when the filter is not a ranked 4-D tensor or
/// memref, or when the op mixes tensors and buffers.
template <typename SourceOp, typename TargetOp>
FailureOr<Operation *> transposeConv2DHelper(RewriterBase &rewriter,
                                             SourceOp convOp) {
  Operation *op = convOp.getOperation();
  auto linalgOp = cast<LinalgOp>(op);
  SmallVector<Value> inputs = linalgOp.getDpsInputs();
  Value filter = inputs[1];
  auto filterType = dyn_cast<ShapedType>(filter.getType());
  if (!filterType || !filterType.hasRank() || filterType.getRank() != 4 ||
      !(isa<RankedTensorType>(filterType) || isa<MemRefType>(filterType)))
    return failure();
  if (!linalgOp.hasPureTensorSemantics() && !linalgOp.hasPureBufferSemantics())
    return failure();

  // new[i] = old[perm[i]]: (F, KH, KW, IC) -> (KH, KW, IC, F).
  const int64_t perm[] = {1, 2, 3, 0};
  bool onTensors = isa<TensorType>(inputs[0].getType());
  Location loc = op->getLoc();
  SmallVector<int64_t> shape;
  SmallVector<Value> dynamicSizes;
  for (int64_t src : perm) {
    int64_t extent = filterType.getDimSize(static_cast<unsigned>(src));
    shape.push_back(extent);
    if (!ShapedType::isDynamic(extent))
      continue;
    if (isa<RankedTensorType>(filterType))
      dynamicSizes.push_back(
          rewriter.create<tensor::DimOp>(loc, filter, src).getResult());
    else
      dynamicSizes.push_back(
          rewriter.create<memref::DimOp>(loc, filter, src).getResult());
  }

  Type elementType = filterType.getElementType();
  Value newFilter;
  if (onTensors) {
    Value empty = rewriter
                      .create<tensor::EmptyOp>(loc, shape, elementType,
                                               ValueRange(dynamicSizes))
                      .getResult();
    newFilter =
        rewriter.create<TransposeOp>(loc, filter, empty, perm)->getResult(0);
  } else {
    Value alloc =
        rewriter
            .create<memref::AllocOp>(loc, MemRefType::get(shape, elementType),
                                     ValueRange(dynamicSizes))
            .getResult();
    rewriter.create<TransposeOp>(loc, filter, alloc, perm);
    newFilter = alloc;
  }

  SmallVector<Value> newInputs = inputs;
  newInputs[1] = newFilter;
  SmallVector<Type> resultTypes;
  if (op->getNumResults() > 0)
    resultTypes.push_back(op->getResult(0).getType());
  SmallVector<Value> inits = linalgOp.getDpsInits();
  auto newOp = rewriter.create<TargetOp>(
      loc, TypeRange(resultTypes), ValueRange(newInputs), ValueRange(inits),
      op->getAttr("strides"), op->getAttr("dilations"),
      getCastAttributeList(op));
  if (!onTensors)
    rewriter.create<memref::DeallocOp>(loc, newFilter);
  rewriter.replaceOp(op, newOp->getResults());
  return newOp.getOperation();
}

template <typename SourceOp, typename TargetOp>
class ConvConverter final : public OpRewritePattern<SourceOp> {
public:
  using OpRewritePattern<SourceOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(SourceOp op,
                                PatternRewriter &rewriter) const override {
    return success(
        succeeded(transposeConv2DHelper<SourceOp, TargetOp>(rewriter, op)));
  }
};

} // namespace
} // namespace linalg
} // namespace norv

FailureOr<Operation *> norv::linalg::transposeConv2D(RewriterBase &rewriter,
                                                     Conv2DNhwcFhwcOp op) {
  return transposeConv2DHelper<Conv2DNhwcFhwcOp, Conv2DNhwcHwcfOp>(rewriter,
                                                                   op);
}

FailureOr<Operation *> norv::linalg::transposeConv2D(RewriterBase &rewriter,
                                                     Conv2DNhwcFhwcQOp op) {
  return transposeConv2DHelper<Conv2DNhwcFhwcQOp, Conv2DNhwcHwcfQOp>(rewriter,
                                                                     op);
}

void norv::linalg::populateTransposeConv2DPatterns(
    RewritePatternSet &patterns) {
  patterns.add<ConvConverter<Conv2DNhwcFhwcOp, Conv2DNhwcHwcfOp>>(
      patterns.getContext());
  patterns.add<ConvConverter<Conv2DNhwcFhwcQOp, Conv2DNhwcHwcfQOp>>(
      patterns.getContext());
}
