//===- LinalgCanonicalize.cpp - Dialect-level linalg rewrites -------------===//
//
// Identity structured ops (a generic whose body only yields arguments over
// identity maps and parallel loops, a copy, an identity transpose, a
// broadcast that adds no dim) are replaced by the operands they forward on
// tensors and erased on buffers when source and destination are the same
// buffer. `tensor.extract_slice` of a `linalg.fill` result becomes a fill
// of an empty tensor of the slice's type, which is exact: every element
// of the slice is the fill value.
//
//===----------------------------------------------------------------------===//
#include "LinalgCanonicalize.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The operands that the results of an identity structured op forward, or
/// failure when `op` computes something. On buffers the op is an identity
/// only when each init is the very buffer it copies from.
FailureOr<SmallVector<Value>> forwardedValues(LinalgOp op) {
  Operation *raw = op.getOperation();
  for (AffineMap map : op.getIndexingMapsArray())
    if (!map.isIdentity())
      return failure();
  for (utils::IteratorType it : op.getIteratorTypesArray())
    if (it != utils::IteratorType::parallel)
      return failure();
  Block *body = &raw->getRegion(0).front();
  if (body->getOperations().size() != 1)
    return failure();
  Operation *yield = body->getTerminator();
  int64_t numInits = op.getNumDpsInits();
  if (static_cast<int64_t>(yield->getNumOperands()) != numInits)
    return failure();
  SmallVector<Value> forwarded;
  for (int64_t i = 0; i < numInits; ++i) {
    auto arg = dyn_cast<BlockArgument>(yield->getOperand(i));
    if (!arg || arg.getOwner() != body)
      return failure();
    Value source = raw->getOperand(arg.getArgNumber());
    Value init = op.getDpsInitOperand(i)->get();
    if (source.getType() != init.getType())
      return failure();
    if (isa<BaseMemRefType>(init.getType()) && source != init)
      return failure();
    forwarded.push_back(source);
  }
  return forwarded;
}

template <typename OpTy>
struct EraseIdentityStructuredOp : OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;
  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    Operation *raw = op.getOperation();
    LinalgOp linalgOp(raw);
    if (raw->getNumRegions() != 1 || raw->getRegion(0).empty())
      return failure();
    FailureOr<SmallVector<Value>> forwarded = forwardedValues(linalgOp);
    if (failed(forwarded))
      return failure();
    if (linalgOp.hasPureBufferSemantics()) {
      rewriter.eraseOp(raw);
      return success();
    }
    if (!linalgOp.hasPureTensorSemantics())
      return failure();
    SmallVector<Value> replacements;
    for (OpResult result : raw->getResults())
      replacements.push_back(
          (*forwarded)[linalgOp.getTiedOpOperand(result)->getOperandNumber() -
                       linalgOp.getNumDpsInputs()]);
    rewriter.replaceOp(raw, replacements);
    return success();
  }
};

/// extract_slice(fill(v, init)) -> fill(v, tensor.empty(slice type)).
struct FoldFillIntoExtractSlice : OpRewritePattern<tensor::ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tensor::ExtractSliceOp slice,
                                PatternRewriter &rewriter) const override {
    auto fill = slice.getSource().getDefiningOp<FillOp>();
    if (!fill || !fill.hasPureTensorSemantics())
      return failure();
    RankedTensorType type = slice.getResultType();
    SmallVector<OpFoldResult> sizes;
    wexo::SmallBitVector dropped = slice.getDroppedDims();
    SmallVector<OpFoldResult> mixed = slice.getMixedSizes();
    for (size_t i = 0; i < mixed.size(); ++i)
      if (!dropped.test(static_cast<unsigned>(i)))
        sizes.push_back(mixed[i]);
    if (static_cast<int64_t>(sizes.size()) != type.getRank())
      return failure();
    // The empty tensor must get exactly the slice's type.
    for (int64_t d = 0; d < type.getRank(); ++d) {
      std::optional<int64_t> c = getConstantIntValue(sizes[d]);
      int64_t extent = c ? *c : ShapedType::kDynamic;
      if (extent != type.getDimSize(static_cast<unsigned>(d)))
        return failure();
    }
    if (type.getEncoding())
      return failure();
    Value init = rewriter
                     .create<tensor::EmptyOp>(slice.getLoc(),
                                              ArrayRef<OpFoldResult>(sizes),
                                              type.getElementType())
                     .getResult();
    auto newFill = rewriter.create<FillOp>(slice.getLoc(), fill.value(), init);
    rewriter.replaceOp(slice.getOperation(), newFill->getResults());
    return success();
  }
};

} // namespace

void linalg::detail::populateLinalgDialectCanonicalizations(
    RewritePatternSet &patterns) {
  NorvContext *ctx = patterns.getContext();
  patterns.add<
      EraseIdentityStructuredOp<GenericOp>, EraseIdentityStructuredOp<CopyOp>,
      EraseIdentityStructuredOp<TransposeOp>,
      EraseIdentityStructuredOp<BroadcastOp>, FoldFillIntoExtractSlice>(ctx);
}
