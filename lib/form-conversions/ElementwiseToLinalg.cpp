//===- ElementwiseToLinalg.cpp - Elementwise-mappable ops to generic ------===//
//
// An op with the elementwise-mappable traits that works on ranked tensors
// (an `arith` or `math` op on tensors, say) becomes an all-parallel
// `linalg.generic` whose body applies the same op to the elements. Scalar
// operands are read through a map with no results. The pass
// "convert-elementwise-to-linalg" drives the pattern by partial conversion:
// every op that the pattern can rewrite is illegal.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Decomposition.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/DialectConversion.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The element types that one body argument can carry.
bool isScalarLike(Type type) {
  return isa<IntegerType, FloatType, IndexType, ComplexType>(type);
}

/// True for an elementwise-mappable op with at least one ranked-tensor
/// operand and no operand that is neither a ranked tensor nor scalar-like.
bool isElementwiseMappableOpOnRankedTensors(Operation *op) {
  if (!OpTrait::hasElementwiseMappableTraits(op))
    return false;
  bool anyRankedTensor = false;
  for (Type type : op->getOperandTypes()) {
    if (isa<RankedTensorType>(type)) {
      anyRankedTensor = true;
      continue;
    }
    if (!isScalarLike(type))
      return false;
  }
  return anyRankedTensor;
}

/// The init of each result: the first operand of the result's type, else a
/// new empty tensor shaped like the first ranked-tensor operand.
SmallVector<Value> getOrCreateInits(OpBuilder &b, Operation *op) {
  Location loc = op->getLoc();
  Value firstTensor;
  for (Value operand : op->getOperands())
    if (isa<RankedTensorType>(operand.getType())) {
      firstTensor = operand;
      break;
    }
  SmallVector<Value> inits;
  for (Type resultType : op->getResultTypes()) {
    Value init;
    for (Value operand : op->getOperands())
      if (operand.getType() == resultType) {
        init = operand;
        break;
      }
    if (!init) {
      SmallVector<OpFoldResult> sizes =
          tensor::getMixedSizes(b, loc, firstTensor);
      init = b.create<tensor::EmptyOp>(
                  loc, ArrayRef<OpFoldResult>(sizes),
                  cast<ShapedType>(resultType).getElementType())
                 .getOperation()
                 ->getResult(0);
    }
    inits.push_back(init);
  }
  return inits;
}

struct ConvertAnyElementwiseMappableOpOnRankedTensors : public RewritePattern {
  ConvertAnyElementwiseMappableOpOnRankedTensors(NorvContext *context)
      : RewritePattern(MatchAnyOpTypeTag(), /*benefit=*/1, context) {}

  LogicalResult matchAndRewrite(Operation *op,
                                PatternRewriter &rewriter) const override {
    // The loop count comes from the first result, and every result needs
    // an element type for the body: an op without ranked-tensor results
    // (which no verified op of this kind has) is left alone.
    auto hasRankedTensorResults = [&] {
      if (op->getNumResults() == 0)
        return false;
      for (Type type : op->getResultTypes())
        if (!isa<RankedTensorType>(type))
          return false;
      return true;
    };
    if (!isElementwiseMappableOpOnRankedTensors(op) ||
        !hasRankedTensorResults())
      return rewriter.notifyMatchFailure(
          op, "requires elementwise op on ranked tensors");

    auto rank = static_cast<unsigned>(
        cast<ShapedType>(op->getResult(0).getType()).getRank());
    NorvContext *context = op->getContext();
    AffineMap scalarMap = AffineMap::get(rank, 0, context);
    AffineMap identityMap = AffineMap::getMultiDimIdentityMap(rank, context);

    SmallVector<AffineMap> maps;
    for (Type type : op->getOperandTypes())
      maps.push_back(isScalarLike(type) ? scalarMap : identityMap);
    maps.append(op->getNumResults(), identityMap);
    SmallVector<utils::IteratorType> iteratorTypes(
        rank, utils::IteratorType::parallel);
    SmallVector<Value> inits = getOrCreateInits(rewriter, op);

    SmallVector<Type> resultTypes(op->getResultTypes().begin(),
                                  op->getResultTypes().end());
    SmallVector<Value> operands(op->getOperands().begin(),
                                op->getOperands().end());
    unsigned numOperands = op->getNumOperands();
    auto generic = rewriter.create<GenericOp>(
        op->getLoc(), TypeRange(resultTypes), ValueRange(operands),
        ValueRange(inits), ArrayRef<AffineMap>(maps),
        ArrayRef<utils::IteratorType>(iteratorTypes),
        [&](OpBuilder &b, Location loc, ValueRange args) {
          SmallVector<Type> elementTypes;
          for (Type type : resultTypes)
            elementTypes.push_back(cast<ShapedType>(type).getElementType());
          OperationState state(loc, op->getName(), args.take_front(numOperands),
                               TypeRange(elementTypes), op->getAttrs());
          Operation *scalarOp = b.create(state);
          b.create<YieldOp>(loc, scalarOp->getResults());
        });
    rewriter.replaceOp(op, generic.getOperation()->getResults());
    return success();
  }
};

} // namespace

void norv::linalg::populateElementwiseToLinalgConversionPatterns(
    RewritePatternSet &patterns) {
  patterns.add<ConvertAnyElementwiseMappableOpOnRankedTensors>(
      patterns.getContext());
}

namespace norv {
namespace impl {
/// The generated-style base: identity, argument, description, dependent
/// dialects and cloning.
template <typename DerivedT>
class ConvertElementwiseToLinalgPassBase
    : public PassBase<DerivedT, linalg::LinalgDialect, memref::MemRefDialect> {
public:
  ConvertElementwiseToLinalgPassBase()
      : PassBase<DerivedT, linalg::LinalgDialect, memref::MemRefDialect>(
            "convert-elementwise-to-linalg", "ConvertElementwiseToLinalgPass",
            "Convert ElementwiseMappable ops to linalg") {}
};
} // namespace impl
} // namespace norv

namespace {
struct ConvertElementwiseToLinalgPass
    : public impl::ConvertElementwiseToLinalgPassBase<
          ConvertElementwiseToLinalgPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    ConversionTarget target(op->getContext());
    // The generic and the scalar op in its body fail the predicate, so the
    // pattern's output is legal and the conversion ends.
    target.markUnknownOpDynamicallyLegal([](Operation *candidate) {
      return std::optional<bool>(
          !isElementwiseMappableOpOnRankedTensors(candidate));
    });
    RewritePatternSet patterns(op->getContext());
    populateElementwiseToLinalgConversionPatterns(patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    if (failed(applyPartialConversion(op, target, frozen)))
      signalPassFailure();
  }
};
} // namespace

std::unique_ptr<Pass> norv::createConvertElementwiseToLinalgPass() {
  return std::make_unique<ConvertElementwiseToLinalgPass>();
}
