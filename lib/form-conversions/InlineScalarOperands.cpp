//===- InlineScalarOperands.cpp - Constant-indexed inputs into the body ---===//
//
// A `linalg.generic` input read through a constant map sees the same element
// at every iteration. The pattern drops such inputs and reads the element at
// the start of the body instead: a `tensor.extract` at the map's constant
// indices for a ranked tensor, the value itself for a scalar. The pass
// "linalg-inline-scalar-operands" applies the pattern greedily.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/ElementwiseFolding.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/STLExtras.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// True when an input of type `type` read through a constant map can be
/// replaced by one element read inside the body: a ranked tensor (through
/// `tensor.extract`) or a value that is not shaped at all. Other shaped
/// values (vectors) would stand whole where one element is expected, so
/// they stay inputs.
bool canInline(Type type) {
  return isa<RankedTensorType>(type) || !isa<ShapedType>(type);
}

struct InlineScalarOperands : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    if (!op.hasPureTensorSemantics())
      return failure();

    SmallVector<AffineMap> maps = op.getIndexingMapsArray();
    SmallVector<unsigned> scalarOperands;
    SmallVector<Value> keptInputs;
    SmallVector<AffineMap> newMaps;
    for (OpOperand *operand : op.getDpsInputOperands()) {
      unsigned number = operand->getOperandNumber();
      AffineMap map = maps[number];
      if (map.isConstant() && canInline(operand->get().getType())) {
        scalarOperands.push_back(number);
        continue;
      }
      keptInputs.push_back(operand->get());
      newMaps.push_back(map);
    }
    if (scalarOperands.empty())
      return failure();
    for (OpOperand &init : op.getDpsInitsMutable())
      newMaps.push_back(maps[init.getOperandNumber()]);

    Operation *operation = op.getOperation();
    Location loc = operation->getLoc();
    SmallVector<Type> resultTypes(operation->getResultTypes().begin(),
                                  operation->getResultTypes().end());
    SmallVector<Value> inits = op.getDpsInits();
    SmallVector<utils::IteratorType> iteratorTypes = op.getIteratorTypesArray();
    auto newOp = rewriter.create<GenericOp>(
        loc, TypeRange(resultTypes), ValueRange(keptInputs), ValueRange(inits),
        ArrayRef<AffineMap>(newMaps),
        ArrayRef<utils::IteratorType>(iteratorTypes));
    Region &newRegion = newOp.getOperation()->getRegion(0);
    rewriter.cloneRegionBefore(operation->getRegion(0), newRegion,
                               newRegion.end());
    Block *body = &newRegion.front();

    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPointToStart(body);
    // Last to first, so that erasing an argument keeps the positions of the
    // ones still to be handled.
    for (unsigned number : wexo::reverse(scalarOperands)) {
      Value input = operation->getOperand(number);
      SmallVector<Value> indices;
      for (int64_t position : maps[number].getConstantResults())
        indices.push_back(rewriter.create<arith::ConstantIndexOp>(loc, position)
                              .getOperation()
                              ->getResult(0));
      Value replacement = input;
      if (isa<RankedTensorType>(input.getType()))
        replacement =
            rewriter.create<tensor::ExtractOp>(loc, input, ValueRange(indices))
                .getOperation()
                ->getResult(0);
      BlockArgument arg = body->getArgument(number);
      rewriter.replaceAllUsesWith(arg, replacement);
      body->eraseArgument(number);
    }
    rewriter.replaceOp(operation, newOp.getOperation()->getResults());
    return success();
  }
};

} // namespace

void norv::linalg::populateInlineConstantOperandsPatterns(
    RewritePatternSet &patterns) {
  patterns.add<InlineScalarOperands>(patterns.getContext());
}

namespace norv {
namespace impl {
/// The generated-style base: identity, argument, description, dependent
/// dialects and cloning.
template <typename DerivedT>
class LinalgInlineScalarOperandsPassBase
    : public PassBase<DerivedT, linalg::LinalgDialect> {
public:
  LinalgInlineScalarOperandsPassBase()
      : PassBase<DerivedT, linalg::LinalgDialect>(
            "linalg-inline-scalar-operands", "LinalgInlineScalarOperandsPass",
            "Inline scalar operands into linalg generic ops") {}
};
} // namespace impl
} // namespace norv

namespace {
struct LinalgInlineScalarOperandsPass
    : public impl::LinalgInlineScalarOperandsPassBase<
          LinalgInlineScalarOperandsPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    RewritePatternSet patterns(op->getContext());
    populateInlineConstantOperandsPatterns(patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    // Every rewrite leaves valid IR, so a driver that did not converge is
    // not a failure of the pass.
    for (Region &region : op->getRegions())
      (void)applyPatternsGreedily(region, frozen, GreedyRewriteConfig());
  }
};
} // namespace

std::unique_ptr<Pass> norv::createLinalgInlineScalarOperandsPass() {
  return std::make_unique<LinalgInlineScalarOperandsPass>();
}
