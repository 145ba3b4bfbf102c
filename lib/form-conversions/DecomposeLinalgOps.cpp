//===- DecomposeLinalgOps.cpp - Peeling the first statement of a generic --===//
//
// An all-parallel `linalg.generic` on tensors with two or more statements
// before its yield is split in two: a peeled generic that computes only the
// first statement (yielding its values as extra results), and a residual
// generic that computes the rest and reads those values as extra inputs.
// Repeated by a driver, a body is split down to one statement per generic.
// The placeholder results of the peeled generic are left for the unused
// operand and result cleanups to remove.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Decomposition.h>
#include <linalg-transforms/Patterns/Fusion.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/APFloat.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// True when `value` is a result of `op`.
bool isResultOf(Value value, Operation *op) {
  return value.getDefiningOp() == op;
}

/// A zero of an integer, index or float type.
Value createZero(OpBuilder &b, Location loc, Type type) {
  if (isa<IntegerType>(type))
    return b.create<arith::ConstantIntOp>(loc, type, int64_t(0))
        .getOperation()
        ->getResult(0);
  if (type.isIndex())
    return b.create<arith::ConstantIndexOp>(loc, int64_t(0))
        .getOperation()
        ->getResult(0);
  auto floatType = cast<FloatType>(type);
  return b
      .create<arith::ConstantFloatOp>(
          loc, floatType, wexo::APFloat::getZero(floatType.getFloatSemantics()))
      .getOperation()
      ->getResult(0);
}

/// The loop range of `op`: one size per loop, folded to a constant where
/// the operand extent is static. Built just before `op`.
SmallVector<OpFoldResult> computeLoopRange(GenericOp op,
                                           PatternRewriter &rewriter) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op.getOperation());
  Location loc = op.getOperation()->getLoc();
  SmallVector<OpFoldResult> allShapes =
      op.asLinalgOp().createFlatListOfOperandDims(rewriter, loc);
  AffineMap shapesToLoops =
      inversePermutation(concatAffineMaps(op.getIndexingMapsArray()));
  return affine::makeComposedFoldedMultiResultAffineApply(
      rewriter, loc, shapesToLoops, allShapes);
}

struct DecomposeLinalgOp : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override;

private:
  /// The generic of the first statement: the inputs and inits of `op`, plus
  /// one init per value of the statement (the init it is yielded into, or a
  /// new empty tensor over the loop range). Its block is empty.
  GenericOp createPeeledGenericOp(GenericOp op,
                                  PatternRewriter &rewriter) const;
  /// The generic of the remaining statements: the inputs of `op` and the
  /// statement values computed by `peeledOp`, and the inits of `op`. Its
  /// block is empty.
  GenericOp createResidualGenericOp(GenericOp op, GenericOp peeledOp,
                                    PatternRewriter &rewriter) const;
};

GenericOp
DecomposeLinalgOp::createPeeledGenericOp(GenericOp op,
                                         PatternRewriter &rewriter) const {
  Operation *operation = op.getOperation();
  Location loc = operation->getLoc();
  Block *body = op.getBlock();
  Operation *peeled = &body->front();
  Operation *yield = body->getTerminator();
  SmallVector<OpFoldResult> domain = computeLoopRange(op, rewriter);

  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  SmallVector<Type> resultTypes(operation->getResultTypes().begin(),
                                operation->getResultTypes().end());
  SmallVector<Value> inits = op.getDpsInits();
  for (Value value : peeled->getResults()) {
    std::optional<unsigned> yieldPosition;
    for (OpOperand &use : yield->getOpOperands())
      if (use.get() == value) {
        yieldPosition = use.getOperandNumber();
        break;
      }
    if (yieldPosition) {
      OpResult result = operation->getResult(*yieldPosition);
      inits.push_back(op.getDpsInits()[*yieldPosition]);
      resultTypes.push_back(result.getType());
      maps.push_back(op.getIndexingMapMatchingResult(result));
      continue;
    }
    auto empty = rewriter.create<tensor::EmptyOp>(
        loc, ArrayRef<OpFoldResult>(domain), value.getType());
    Value emptyValue = empty.getOperation()->getResult(0);
    inits.push_back(emptyValue);
    resultTypes.push_back(emptyValue.getType());
    maps.push_back(
        AffineMap::getMultiDimIdentityMap(domain.size(), op.getContext()));
  }

  SmallVector<Value> inputs = op.getDpsInputs();
  return rewriter.create<GenericOp>(
      loc, TypeRange(resultTypes), ValueRange(inputs), ValueRange(inits),
      rewriter.getAffineMapArrayAttr(maps), op.getIteratorTypes(), StringAttr(),
      StringAttr(), [](OpBuilder &, Location, ValueRange) {});
}

GenericOp
DecomposeLinalgOp::createResidualGenericOp(GenericOp op, GenericOp peeledOp,
                                           PatternRewriter &rewriter) const {
  Operation *operation = op.getOperation();
  unsigned numResults = operation->getNumResults();
  unsigned numStatementValues = op.getBlock()->front().getNumResults();

  SmallVector<Value> inputs = op.getDpsInputs();
  SmallVector<AffineMap> maps;
  for (OpOperand *input : op.getDpsInputOperands())
    maps.push_back(op.getMatchingIndexingMap(input));
  for (unsigned i = 0; i < numStatementValues; ++i) {
    OpResult value = peeledOp.getOperation()->getResult(numResults + i);
    inputs.push_back(value);
    maps.push_back(peeledOp.getIndexingMapMatchingResult(value));
  }
  for (OpOperand &init : op.getDpsInitsMutable())
    maps.push_back(op.getMatchingIndexingMap(&init));

  SmallVector<Type> resultTypes(operation->getResultTypes().begin(),
                                operation->getResultTypes().end());
  SmallVector<Value> inits = op.getDpsInits();
  return rewriter.create<GenericOp>(
      operation->getLoc(), TypeRange(resultTypes), ValueRange(inputs),
      ValueRange(inits), rewriter.getAffineMapArrayAttr(maps),
      op.getIteratorTypes(), StringAttr(), StringAttr(),
      [](OpBuilder &, Location, ValueRange) {});
}

LogicalResult
DecomposeLinalgOp::matchAndRewrite(GenericOp op,
                                   PatternRewriter &rewriter) const {
  Operation *operation = op.getOperation();
  if (op.getNumParallelLoops() != op.getNumLoops())
    return rewriter.notifyMatchFailure(
        op, "unhandled decomposition of operation with non-parallel "
            "iterator types");
  if (!op.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(
        op, "only operations with tensor semantics are handled");
  for (OpOperand &init : op.getDpsInitsMutable())
    if (!op.getMatchingIndexingMap(&init).isPermutation())
      return rewriter.notifyMatchFailure(
          op, "unhandled decomposition of generic op with out operand not "
              "accessed using a permutation");
  Block *body = op.getBlock();
  if (body->getOperations().size() < 3)
    return rewriter.notifyMatchFailure(op,
                                       "operation has less than 3 statements");
  Operation *peeled = &body->front();
  for (Type type : peeled->getResultTypes())
    if (!type.isIntOrIndexOrFloat())
      return rewriter.notifyMatchFailure(
          peeled, "expected return type to be only int, index or float");
  Operation *yield = body->getTerminator();
  // The peeled generic yields a zero wherever the statement does not
  // produce the yielded value, so those values need a zero constant.
  for (Value value : yield->getOperands())
    if (!isResultOf(value, peeled) && !value.getType().isIntOrIndexOrFloat())
      return failure();

  Location loc = operation->getLoc();
  unsigned numInputs = op.getNumDpsInputs();
  unsigned numStatementValues = peeled->getNumResults();
  GenericOp peeledOp = createPeeledGenericOp(op, rewriter);
  GenericOp residualOp = createResidualGenericOp(op, peeledOp, rewriter);
  Block *peeledBlock = peeledOp.getBlock();
  Block *residualBlock = residualOp.getBlock();

  // Split the statements: the first into the peeled block, the rest, the
  // yield included, into the residual block.
  rewriter.moveOpBefore(peeled, peeledBlock, peeledBlock->end());
  while (!body->empty())
    rewriter.moveOpBefore(&body->front(), residualBlock, residualBlock->end());

  {
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(peeledOp.getOperation());
    SmallVector<Value> peeledYields;
    for (Value value : yield->getOperands())
      peeledYields.push_back(isResultOf(value, peeled)
                                 ? value
                                 : createZero(rewriter, loc, value.getType()));
    peeledYields.append(peeled->getResults().begin(),
                        peeled->getResults().end());
    rewriter.setInsertionPointToEnd(peeledBlock);
    rewriter.create<YieldOp>(loc, ValueRange(peeledYields));
  }

  // Move the uses of the old block arguments to the matching arguments of
  // the block that now holds the user.
  auto inBlock = [](Block *block) {
    return [block](OpOperand &use) {
      return block->findAncestorOpInBlock(*use.getOwner()) != nullptr;
    };
  };
  for (unsigned i = 0, e = body->getNumArguments(); i < e; ++i) {
    BlockArgument oldArg = body->getArgument(i);
    bool isInput = i < numInputs;
    unsigned residualIndex = isInput ? i : i + numStatementValues;
    rewriter.replaceUsesWithIf(oldArg, peeledBlock->getArgument(i),
                               inBlock(peeledBlock));
    rewriter.replaceUsesWithIf(oldArg,
                               residualBlock->getArgument(residualIndex),
                               inBlock(residualBlock));
  }

  SmallVector<Value> replacements;
  for (OpOperand &use : yield->getOpOperands()) {
    unsigned position = use.getOperandNumber();
    replacements.push_back(
        isResultOf(use.get(), peeled)
            ? Value(peeledOp.getOperation()->getResult(position))
            : Value(residualOp.getOperation()->getResult(position)));
  }
  SmallVector<Value> statementArgs;
  for (unsigned i = 0; i < numStatementValues; ++i)
    statementArgs.push_back(residualBlock->getArgument(numInputs + i));
  rewriter.replaceOpUsesWithinBlock(peeled, ValueRange(statementArgs),
                                    residualBlock);
  rewriter.replaceOp(operation, ValueRange(replacements));
  return success();
}

} // namespace

void norv::linalg::populateDecomposeLinalgOpsPattern(
    RewritePatternSet &patterns, bool alsoEraseUnused) {
  patterns.add<DecomposeLinalgOp>(patterns.getContext());
  if (alsoEraseUnused)
    populateEraseUnusedOperandsAndResultsPatterns(patterns);
}
