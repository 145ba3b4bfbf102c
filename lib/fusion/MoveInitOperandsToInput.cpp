//===- MoveInitOperandsToInput.cpp - Inits read by the body become inputs -===//
//
// An all-parallel generic on tensors that reads an init in its body gets
// the init's value as an extra input and a new empty tensor of the same
// sizes as init, so its result no longer depends on the init's contents.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/UnitDims.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/SetVector.h>

using namespace norv;
using namespace norv::linalg;

namespace {

struct MoveInitOperandsToInput : OpRewritePattern<GenericOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    LinalgOp linalgOp(op.getOperation());
    if (!linalgOp.hasPureTensorSemantics())
      return failure();
    if (linalgOp.getNumParallelLoops() != linalgOp.getNumLoops())
      return failure();

    Block *body = linalgOp.getBlock();
    wexo::SetVector<OpOperand *> candidates;
    for (OpOperand &init : linalgOp.getDpsInitsMutable())
      if (!body->getArgument(init.getOperandNumber()).use_empty())
        candidates.insert(&init);
    if (candidates.empty())
      return failure();

    SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
    SmallVector<Value> inputs = linalgOp.getDpsInputs();
    SmallVector<AffineMap> newMaps;
    for (OpOperand *input : linalgOp.getDpsInputOperands())
      newMaps.push_back(maps[input->getOperandNumber()]);
    for (OpOperand *candidate : candidates) {
      inputs.push_back(candidate->get());
      newMaps.push_back(maps[candidate->getOperandNumber()]);
    }
    for (OpOperand &init : linalgOp.getDpsInitsMutable())
      newMaps.push_back(maps[init.getOperandNumber()]);

    Location loc = op.getLoc();
    SmallVector<Value> inits;
    for (OpOperand &init : linalgOp.getDpsInitsMutable()) {
      if (!candidates.contains(&init)) {
        inits.push_back(init.get());
        continue;
      }
      inits.push_back(createEmptyLike(rewriter, loc, init.get()));
    }

    SmallVector<Type> resultTypes(op->getResultTypes().begin(),
                                  op->getResultTypes().end());
    auto newOp = rewriter.create<GenericOp>(
        loc, TypeRange(resultTypes), ValueRange(inputs), ValueRange(inits),
        ArrayRef<AffineMap>(newMaps), op.getIteratorTypesArray(),
        /*bodyBuild=*/nullptr, getPrunedAttributeList(linalgOp));

    // Block arguments: inputs, then the moved inits (now inputs), then all
    // inits; a moved init's own argument stays unused.
    Block *newBody = rewriter.createBlock(&newOp->getRegion(0));
    IRMapping mapping;
    for (OpOperand *input : linalgOp.getDpsInputOperands()) {
      BlockArgument old = body->getArgument(input->getOperandNumber());
      mapping.map(Value(old), Value(newBody->addArgument(old.getType(), loc)));
    }
    for (OpOperand *candidate : candidates) {
      BlockArgument old = body->getArgument(candidate->getOperandNumber());
      mapping.map(Value(old), Value(newBody->addArgument(old.getType(), loc)));
    }
    for (OpOperand &init : linalgOp.getDpsInitsMutable()) {
      BlockArgument old = body->getArgument(init.getOperandNumber());
      BlockArgument added = newBody->addArgument(old.getType(), loc);
      if (!candidates.contains(&init))
        mapping.map(Value(old), Value(added));
    }
    rewriter.setInsertionPointToStart(newBody);
    for (Operation &nested : *body)
      rewriter.clone(nested, mapping);

    rewriter.replaceOp(op.getOperation(), newOp->getResults());
    return success();
  }

private:
  /// A tensor.empty with the sizes of `value`, placed right after its
  /// definition (or at the start of its block for a block argument).
  static Value createEmptyLike(PatternRewriter &rewriter, Location loc,
                               Value value) {
    OpBuilder::InsertionGuard guard(rewriter);
    if (Operation *def = value.getDefiningOp())
      rewriter.setInsertionPointAfter(def);
    else
      rewriter.setInsertionPointToStart(cast<BlockArgument>(value).getOwner());
    auto type = cast<RankedTensorType>(value.getType());
    SmallVector<OpFoldResult> sizes =
        tensor::getMixedSizes(rewriter, loc, value);
    return rewriter
        .create<tensor::EmptyOp>(loc, ArrayRef<OpFoldResult>(sizes),
                                 type.getElementType())
        .getResult();
  }
};

} // namespace

void linalg::populateMoveInitOperandsToInputPattern(
    RewritePatternSet &patterns) {
  patterns.add<MoveInitOperandsToInput>(patterns.getContext());
}
