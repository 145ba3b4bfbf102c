//===- TransposeMatmul.cpp - Operand transposes of matmuls ----------------===//
//
// Materializes a transpose of one operand of `linalg.matmul` or
// `linalg.batch_matmul` with `linalg.transpose` and switches the op to the
// named variant that reads that operand transposed. Useful where the
// transposed layout suits a later lowering better.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/ConvRewrites.h>
#include <linalg-transforms/Transforms/ConvRewrites.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Builds `linalg.transpose` of `value` (a ranked tensor) by `perm` into a
/// new empty tensor; the dynamic sizes are read with `tensor.dim` in the
/// order of the transposed shape. Returns the transposed value.
Value transposeOperand(RewriterBase &rewriter, Location loc, Value value,
                       ArrayRef<int64_t> perm) {
  auto type = cast<RankedTensorType>(value.getType());
  SmallVector<int64_t> shape;
  SmallVector<Value> dynamicSizes;
  for (int64_t src : perm) {
    int64_t extent = type.getDimSize(static_cast<unsigned>(src));
    shape.push_back(extent);
    if (ShapedType::isDynamic(extent))
      dynamicSizes.push_back(
          rewriter.create<tensor::DimOp>(loc, value, src).getResult());
  }
  Value empty = rewriter
                    .create<tensor::EmptyOp>(loc, shape, type.getElementType(),
                                             ValueRange(dynamicSizes))
                    .getResult();
  return rewriter.create<TransposeOp>(loc, value, empty, perm)->getResult(0);
}

/// Replaces `op` by the named op that reads its left (`TransposeA`) or
/// right (`TransposeB`) operand transposed by `perm`. The new op converts
/// its inputs as `op` did (its "cast" is carried over).
template <typename TransposeA, typename TransposeB>
Operation *replaceByTransposedForm(RewriterBase &rewriter, LinalgOp op,
                                   bool transposeLhsOperand,
                                   ArrayRef<int64_t> perm) {
  Location loc = op->getLoc();
  SmallVector<Value> inputs = op.getDpsInputs();
  Value transposed = transposeOperand(
      rewriter, loc, inputs[transposeLhsOperand ? 0 : 1], perm);
  SmallVector<Type> resultTypes(op->getResultTypes().begin(),
                                op->getResultTypes().end());
  SmallVector<Value> inits = op.getDpsInits();
  SmallVector<NamedAttribute> attrs = getCastAttributeList(op.getOperation());
  Operation *newOp;
  if (transposeLhsOperand)
    newOp = rewriter
                .create<TransposeA>(loc, TypeRange(resultTypes),
                                    ValueRange{transposed, inputs[1]},
                                    ValueRange(inits), attrs)
                .getOperation();
  else
    newOp = rewriter
                .create<TransposeB>(loc, TypeRange(resultTypes),
                                    ValueRange{inputs[0], transposed},
                                    ValueRange(inits), attrs)
                .getOperation();
  rewriter.replaceOp(op.getOperation(), newOp->getResults());
  return newOp;
}

/// The checks shared by both transposes: the operand to transpose must be
/// a ranked tensor of the expected rank.
bool isTransposableOperand(Value value, int64_t rank) {
  auto type = dyn_cast<RankedTensorType>(value.getType());
  return type && type.getRank() == rank;
}

class TransposeMatmul final : public OpRewritePattern<MatmulOp> {
public:
  TransposeMatmul(NorvContext *context, bool transposeLhsOperand)
      : OpRewritePattern<MatmulOp>(context),
        transposeLhsOperand(transposeLhsOperand) {}

  LogicalResult matchAndRewrite(MatmulOp op,
                                PatternRewriter &rewriter) const override {
    return success(
        succeeded(transposeMatmul(rewriter, op, transposeLhsOperand)));
  }

private:
  bool transposeLhsOperand;
};

class TransposeBatchMatmul final : public OpRewritePattern<BatchMatmulOp> {
public:
  TransposeBatchMatmul(NorvContext *context, bool transposeLhsOperand)
      : OpRewritePattern<BatchMatmulOp>(context),
        transposeLhsOperand(transposeLhsOperand) {}

  LogicalResult matchAndRewrite(BatchMatmulOp op,
                                PatternRewriter &rewriter) const override {
    return success(
        succeeded(transposeBatchMatmul(rewriter, op, transposeLhsOperand)));
  }

private:
  bool transposeLhsOperand;
};

} // namespace

FailureOr<Operation *> norv::linalg::transposeMatmul(RewriterBase &rewriter,
                                                     MatmulOp matmulOp,
                                                     bool transposeLhsOperand) {
  Operation *op = matmulOp.getOperation();
  auto linalgOp = cast<LinalgOp>(op);
  if (linalgOp.hasUserDefinedMaps())
    return rewriter.notifyMatchFailure(
        op, "only matmul ops with non-extended semantics are supported");
  if (!linalgOp.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(
        op, "only matmul ops with tensors are supported");
  SmallVector<Value> inputs = linalgOp.getDpsInputs();
  Value operand = inputs[transposeLhsOperand ? 0 : 1];
  // A scalar or unranked operand cannot be transposed into a 2-D layout.
  if (!isTransposableOperand(operand, 2))
    return failure();

  return replaceByTransposedForm<MatmulTransposeAOp, MatmulTransposeBOp>(
      rewriter, linalgOp, transposeLhsOperand, {1, 0});
}

FailureOr<Operation *>
norv::linalg::transposeBatchMatmul(RewriterBase &rewriter,
                                   BatchMatmulOp batchMatmulOp,
                                   bool transposeLhsOperand) {
  Operation *op = batchMatmulOp.getOperation();
  auto linalgOp = cast<LinalgOp>(op);
  if (linalgOp.hasUserDefinedMaps())
    return rewriter.notifyMatchFailure(
        op, "ops with user-defined maps are not supported");
  if (!linalgOp.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(
        op, "only matmul ops with tensors are supported");
  SmallVector<Value> inputs = linalgOp.getDpsInputs();
  Value operand = inputs[transposeLhsOperand ? 0 : 1];
  if (!isTransposableOperand(operand, 3))
    return failure();

  return replaceByTransposedForm<BatchMatmulTransposeAOp,
                                 BatchMatmulTransposeBOp>(
      rewriter, linalgOp, transposeLhsOperand, {0, 2, 1});
}

void norv::linalg::populateTransposeMatmulPatterns(RewritePatternSet &patterns,
                                                   bool transposeLhsOperand) {
  patterns.add<TransposeMatmul>(patterns.getContext(), transposeLhsOperand);
  patterns.add<TransposeBatchMatmul>(patterns.getContext(),
                                     transposeLhsOperand);
}
