//===- SimplifyDepthwiseConv.cpp - Unit-multiplier depthwise convolutions -===//
//
// A 2-D depthwise convolution with a channel multiplier (filter
// [KH, KW, CH, M], output [N, OH, OW, CH, M]) whose multiplier is the static
// extent 1 computes the plain depthwise convolution. The patterns collapse
// the multiplier away from the filter and the init, run the plain form
// (or its quantized form) and expand the result back. The pass
// "simplify-depthwise-conv" applies them greedily.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/DepthwiseConv.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The indices start, start + 1, ..., end - 1: one reassociation group.
SmallVector<int64_t> getIndicesVector(int start, int end) {
  SmallVector<int64_t> indices;
  for (int i = start; i < end; ++i)
    indices.push_back(i);
  return indices;
}

/// Rewrites `operation` (a multiplier-form depthwise convolution on tensors
/// whose filter has multiplier 1) into the plain form between collapses of
/// `kernel` and `init` and an expand of the result. With both zero points
/// set the quantized plain form is built. Refuses before any change.
LogicalResult matchAndReplaceDepthwiseConv(Operation *operation, Value input,
                                           Value kernel, Value iZp, Value kZp,
                                           Value init, Attribute stride,
                                           Attribute dilation,
                                           PatternRewriter &rewriter) {
  auto linalgOp = dyn_cast<LinalgOp>(operation);
  if (!linalgOp || !linalgOp.hasPureTensorSemantics())
    return failure();
  if (operation->getNumResults() == 0)
    return failure();
  auto kernelTy = dyn_cast<RankedTensorType>(kernel.getType());
  auto initTy = dyn_cast<RankedTensorType>(init.getType());
  auto resultTy = dyn_cast<RankedTensorType>(operation->getResult(0).getType());
  if (!kernelTy || !initTy || !resultTy)
    return failure();
  if (kernelTy.getRank() != 4 || initTy.getRank() != 5 ||
      kernelTy.getDimSize(3) != 1)
    return failure();
  bool quantized = isa<DepthwiseConv2DNhwcHwcmQOp>(operation);
  if (!quantized && !isa<DepthwiseConv2DNhwcHwcmOp>(operation))
    return failure();

  Location loc = operation->getLoc();
  SmallVector<ReassociationIndices> kernelGroups = {
      getIndicesVector(0, 1), getIndicesVector(1, 2), getIndicesVector(2, 4)};
  auto collapsedKernelTy = RankedTensorType::get(
      {kernelTy.getDimSize(0), kernelTy.getDimSize(1), kernelTy.getDimSize(2)},
      kernelTy.getElementType());
  Value collapsedKernel = rewriter
                              .create<tensor::CollapseShapeOp>(
                                  loc, collapsedKernelTy, kernel, kernelGroups)
                              .getResult();

  SmallVector<ReassociationIndices> initGroups = {
      getIndicesVector(0, 1), getIndicesVector(1, 2), getIndicesVector(2, 3),
      getIndicesVector(3, 5)};
  auto collapsedInitTy =
      RankedTensorType::get({initTy.getDimSize(0), initTy.getDimSize(1),
                             initTy.getDimSize(2), initTy.getDimSize(3)},
                            initTy.getElementType());
  Value collapsedInit = rewriter
                            .create<tensor::CollapseShapeOp>(
                                loc, collapsedInitTy, init, initGroups)
                            .getResult();

  SmallVector<NamedAttribute> preserved = getPrunedAttributeList(linalgOp);
  // "cast" is an attribute of the op class, so pruning drops it; the plain
  // form takes the same attribute, and must have it when its body is built
  // to convert the inputs alike.
  SmallVector<NamedAttribute> buildAttrs = getCastAttributeList(operation);

  Operation *newConv;
  if (quantized)
    newConv = rewriter
                  .create<DepthwiseConv2DNhwcHwcQOp>(
                      loc, TypeRange{collapsedInitTy},
                      ValueRange{input, collapsedKernel, iZp, kZp},
                      ValueRange{collapsedInit}, stride, dilation,
                      ArrayRef<NamedAttribute>(buildAttrs))
                  .getOperation();
  else
    newConv =
        rewriter
            .create<DepthwiseConv2DNhwcHwcOp>(
                loc, TypeRange{collapsedInitTy},
                ValueRange{input, collapsedKernel}, ValueRange{collapsedInit},
                stride, dilation, ArrayRef<NamedAttribute>(buildAttrs))
            .getOperation();
  for (const NamedAttribute &attr : preserved)
    newConv->setAttr(attr.getName(), attr.getValue());

  Value expanded = rewriter
                       .create<tensor::ExpandShapeOp>(
                           loc, resultTy, newConv->getResult(0), initGroups)
                       .getResult();
  rewriter.replaceOp(operation, ValueRange{expanded});
  return success();
}

struct SimplifyDepthwiseConvOp
    : public OpRewritePattern<DepthwiseConv2DNhwcHwcmOp> {
  using OpRewritePattern<DepthwiseConv2DNhwcHwcmOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(DepthwiseConv2DNhwcHwcmOp op,
                                PatternRewriter &rewriter) const override {
    Operation *operation = op.getOperation();
    if (op.getNumDpsInputs() != 2 || op.getNumDpsInits() != 1)
      return failure();
    return matchAndReplaceDepthwiseConv(
        operation, op.getDpsInputs()[0], op.getDpsInputs()[1], Value(), Value(),
        op.getDpsInits()[0], operation->getAttr("strides"),
        operation->getAttr("dilations"), rewriter);
  }
};

struct SimplifyDepthwiseConvQOp
    : public OpRewritePattern<DepthwiseConv2DNhwcHwcmQOp> {
  using OpRewritePattern<DepthwiseConv2DNhwcHwcmQOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(DepthwiseConv2DNhwcHwcmQOp op,
                                PatternRewriter &rewriter) const override {
    Operation *operation = op.getOperation();
    if (op.getNumDpsInputs() != 4 || op.getNumDpsInits() != 1)
      return failure();
    SmallVector<Value> inputs = op.getDpsInputs();
    return matchAndReplaceDepthwiseConv(
        operation, inputs[0], inputs[1], inputs[2], inputs[3],
        op.getDpsInits()[0], operation->getAttr("strides"),
        operation->getAttr("dilations"), rewriter);
  }
};

} // namespace

void norv::linalg::populateSimplifyDepthwiseConvPatterns(
    RewritePatternSet &patterns) {
  patterns.add<SimplifyDepthwiseConvOp>(patterns.getContext());
  patterns.add<SimplifyDepthwiseConvQOp>(patterns.getContext());
}

namespace norv {
namespace impl {
/// The generated-style base: identity, argument, description, dependent
/// dialects and cloning.
template <typename DerivedT>
class SimplifyDepthwiseConvPassBase
    : public PassBase<DerivedT, linalg::LinalgDialect, tensor::TensorDialect> {
public:
  SimplifyDepthwiseConvPassBase()
      : PassBase<DerivedT, linalg::LinalgDialect, tensor::TensorDialect>(
            "simplify-depthwise-conv", "SimplifyDepthwiseConvPass",
            "Simplify depthwise convolution.") {}
};
} // namespace impl
} // namespace norv

namespace {
struct SimplifyDepthwiseConvPass
    : public impl::SimplifyDepthwiseConvPassBase<SimplifyDepthwiseConvPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    RewritePatternSet patterns(op->getContext());
    populateSimplifyDepthwiseConvPatterns(patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    if (failed(applyPatternsGreedily(op, frozen)))
      signalPassFailure();
  }
};
} // namespace

std::unique_ptr<Pass> norv::createSimplifyDepthwiseConvPass() {
  return std::make_unique<SimplifyDepthwiseConvPass>();
}
