//===- ConvertToDestinationStyle.cpp - Rewrites into destination style ----===//
//
// tensor.from_elements becomes a chain of tensor.insert into a tensor.empty,
// tensor.generate a linalg.generic over a tensor.empty running its body, and
// tensor.pad a fill (or generic) of the padding value into a tensor.empty
// with the source inserted at the low pads, or a linalg.copy into a
// bufferization.alloc_tensor for a "nofold" pad without padding.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/DestinationStyle.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/Matchers.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>
#include <initializer_list>

using namespace norv;
using namespace norv::linalg;

namespace {

/// True when every dialect of `names` is loaded: creating an op of a dialect
/// that is not loaded would end the process.
bool areDialectsLoaded(NorvContext *ctx,
                       std::initializer_list<StringRef> names) {
  return std::all_of(names.begin(), names.end(), [&](StringRef name) {
    return ctx->getLoadedDialect(name) != nullptr;
  });
}

bool areAllZero(ArrayRef<OpFoldResult> values) {
  return std::all_of(values.begin(), values.end(),
                     [](OpFoldResult v) { return isZeroInteger(v); });
}

/// Inserts the elements at `elementIt` onwards into `destination` in
/// row-major order from dimension `dim` on, `indices` holding the indices of
/// the outer dimensions. Returns the last destination.
Value createInserts(RewriterBase &rewriter, Location loc, int64_t dim,
                    Value destination, ArrayRef<int64_t> shape,
                    ArrayRef<Value> constants,
                    OperandRange::iterator &elementIt,
                    SmallVectorImpl<Value> &indices) {
  if (dim == static_cast<int64_t>(shape.size()) - 1) {
    for (int64_t i = 0; i < shape.back(); ++i) {
      indices.back() = constants[i];
      destination = rewriter.create<tensor::InsertOp>(loc, *elementIt,
                                                      destination, indices);
      ++elementIt;
    }
    return destination;
  }
  for (int64_t i = 0; i < shape[dim]; ++i) {
    indices[dim] = constants[i];
    destination = createInserts(rewriter, loc, dim + 1, destination, shape,
                                constants, elementIt, indices);
  }
  return destination;
}

/// Creates the body block of `generic` with one argument of `elementType`,
/// one linalg.index per loop at its start, and moves `body` into it with its
/// index arguments replaced by those. The moved terminator becomes a
/// linalg.yield of its first operand.
void moveBodyIntoGeneric(RewriterBase &rewriter, GenericOp generic, Block *body,
                         Type elementType, int64_t rank, Location loc) {
  OpBuilder::InsertionGuard guard(rewriter);
  Block *block =
      rewriter.createBlock(&generic->getRegion(0), {elementType}, {loc});
  SmallVector<Value> indices;
  for (int64_t dim = 0; dim < rank; ++dim)
    indices.push_back(rewriter.create<IndexOp>(loc, dim));
  rewriter.mergeBlocks(body, block, indices);
  Operation *terminator = block->getTerminator();
  rewriter.setInsertionPoint(terminator);
  rewriter.create<YieldOp>(terminator->getLoc(), terminator->getOperand(0));
  rewriter.eraseOp(terminator);
}

/// The constant `attr` made again by the arith dialect's materializer, or
/// null when arith is not loaded or cannot make it.
Value materializeArithConstant(OpBuilder &builder, Attribute attr, Type type,
                               Location loc) {
  Dialect *arith = builder.getContext()->getLoadedDialect("arith");
  if (!arith)
    return Value();
  Operation *constant = arith->materializeConstant(builder, attr, type, loc);
  if (!constant || constant->getNumResults() != 1)
    return Value();
  return constant->getResult(0);
}

/// True when `value` is defined outside `padOp`.
bool isDefinedOutside(Value value, tensor::PadOp padOp) {
  Operation *padOperation = padOp.getOperation();
  if (auto arg = dyn_cast<BlockArgument>(value))
    return arg.getOwner()->getParentOp() != padOperation;
  return value.getDefiningOp()->getParentOp() != padOperation;
}

template <typename OpTy>
LogicalResult rewriteOpInDestinationPassingStyle(OpTy op,
                                                 PatternRewriter &rewriter) {
  return success(succeeded(rewriteInDestinationPassingStyle(rewriter, op)));
}

} // namespace

FailureOr<Operation *>
norv::linalg::rewriteInDestinationPassingStyle(RewriterBase &rewriter,
                                               tensor::FromElementsOp op) {
  Location loc = op.getLoc();
  auto resultType = cast<RankedTensorType>(op.getType());
  auto empty =
      rewriter.create<tensor::EmptyOp>(loc, Type(resultType), ValueRange());
  ArrayRef<int64_t> shape = resultType.getShape();

  if (shape.empty()) {
    auto insert = rewriter.create<tensor::InsertOp>(loc, op.getElements()[0],
                                                    empty.getResult());
    rewriter.replaceOp(op.getOperation(), insert.getOperation());
    return insert.getOperation();
  }

  // One list of index constants serves every dimension.
  int64_t maxExtent = *std::max_element(shape.begin(), shape.end());
  SmallVector<Value> constants;
  for (int64_t i = 0; i < maxExtent; ++i)
    constants.push_back(rewriter.create<arith::ConstantIndexOp>(loc, i));

  OperandRange elements = op.getElements();
  OperandRange::iterator elementIt = elements.begin();
  SmallVector<Value> indices(shape.size());
  Value result = createInserts(rewriter, loc, 0, empty.getResult(), shape,
                               constants, elementIt, indices);
  rewriter.replaceOp(op.getOperation(), result);
  return result.getDefiningOp();
}

FailureOr<GenericOp>
norv::linalg::rewriteInDestinationPassingStyle(RewriterBase &rewriter,
                                               tensor::GenerateOp op) {
  if (!op.getBody().hasOneBlock() ||
      !areDialectsLoaded(op->getContext(), {"linalg"}))
    return failure();
  Location loc = op.getLoc();
  auto resultType = cast<RankedTensorType>(op.getType());
  int64_t rank = resultType.getRank();
  auto empty = rewriter.create<tensor::EmptyOp>(loc, Type(resultType),
                                                op.getDynamicExtents());
  SmallVector<AffineMap> maps = {
      AffineMap::getMultiDimIdentityMap(rank, rewriter.getContext())};
  SmallVector<utils::IteratorType> iterators(rank,
                                             utils::IteratorType::parallel);
  auto generic = rewriter.create<GenericOp>(
      loc, TypeRange{resultType}, ValueRange(), ValueRange{empty.getResult()},
      maps, iterators);
  moveBodyIntoGeneric(rewriter, generic, &op.getBody().front(),
                      resultType.getElementType(), rank, loc);
  rewriter.replaceOp(op.getOperation(), generic->getResults());
  return generic;
}

Operation *norv::linalg::movePaddingToFillOrGenericOp(RewriterBase &rewriter,
                                                      Location loc,
                                                      tensor::PadOp padOp,
                                                      Value dest) {
  OpBuilder::InsertionGuard guard(rewriter);
  SmallVector<NamedAttribute> carried = tensor::getPrunedAttributeList(
      padOp.getOperation(), tensor::PadOp::getAttributeNames());
  Value padValue = padOp.getYield()->getOperand(0);

  Operation *created = nullptr;
  // A constant is made again next to the fill, so that it dominates it
  // whether it was defined in the pad's body or before. Without a
  // materializer the value is used as it stands (or through the body).
  Attribute constant;
  if (matchPattern(padValue, m_Constant(&constant)))
    if (Value fresh = materializeArithConstant(
            rewriter, constant, padValue.getType(), padValue.getLoc()))
      created = rewriter.create<FillOp>(loc, fresh, dest);
  if (!created && isDefinedOutside(padValue, padOp))
    created = rewriter.create<FillOp>(loc, padValue, dest);
  if (!created) {
    RankedTensorType resultType = padOp.getResultType();
    int64_t rank = resultType.getRank();
    SmallVector<Type> resultTypes;
    if (isa<RankedTensorType>(dest.getType()))
      resultTypes.push_back(resultType);
    SmallVector<AffineMap> maps = {
        AffineMap::getMultiDimIdentityMap(rank, rewriter.getContext())};
    SmallVector<utils::IteratorType> iterators(rank,
                                               utils::IteratorType::parallel);
    auto generic =
        rewriter.create<GenericOp>(loc, TypeRange(resultTypes), ValueRange(),
                                   ValueRange{dest}, maps, iterators);
    moveBodyIntoGeneric(rewriter, generic, padOp.getBody(),
                        resultType.getElementType(), rank, loc);
    created = generic.getOperation();
  }
  created->setDiscardableAttrs(carried);
  return created;
}

FailureOr<Operation *>
norv::linalg::rewriteInDestinationPassingStyle(RewriterBase &rewriter,
                                               tensor::PadOp padOp) {
  if (!padOp.getBodyRegion().hasOneBlock())
    return failure();
  bool copyOnly = padOp.getNofold() && areAllZero(padOp.getMixedLowPad()) &&
                  areAllZero(padOp.getMixedHighPad());
  if (!areDialectsLoaded(padOp->getContext(), {"linalg"}) ||
      (copyOnly && !areDialectsLoaded(padOp->getContext(), {"bufferization"})))
    return failure();

  Location loc = padOp.getLoc();
  ReifiedRankedShapedTypeDims reifiedShape;
  if (failed(reifyResultShapes(rewriter, padOp.getOperation(), reifiedShape)))
    return rewriter.notifyMatchFailure(
        padOp.getOperation(), "failed to reify tensor.pad op result shape");

  RankedTensorType resultType = padOp.getResultType();
  SmallVector<Value> dynamicSizes;
  for (int64_t dim = 0; dim < resultType.getRank(); ++dim)
    if (resultType.isDynamicDim(dim))
      dynamicSizes.push_back(
          getValueOrCreateConstantIndexOp(rewriter, loc, reifiedShape[0][dim]));

  if (copyOnly) {
    auto alloc = rewriter.create<bufferization::AllocTensorOp>(loc, resultType,
                                                               dynamicSizes);
    auto copy =
        rewriter.create<CopyOp>(loc, padOp.getSource(), alloc.getResult());
    rewriter.replaceOp(padOp.getOperation(), copy.getOperation());
    return copy.getOperation();
  }

  auto empty = rewriter.create<tensor::EmptyOp>(loc, Type(resultType),
                                                ValueRange(dynamicSizes));
  Operation *filled =
      movePaddingToFillOrGenericOp(rewriter, loc, padOp, empty.getResult());
  rewriter.setInsertionPointAfter(filled);
  SmallVector<OpFoldResult> sizes =
      tensor::getMixedSizes(rewriter, loc, padOp.getSource());
  SmallVector<OpFoldResult> strides(resultType.getRank(),
                                    rewriter.getIndexAttr(1));
  auto insert = rewriter.create<tensor::InsertSliceOp>(
      loc, padOp.getSource(), filled->getResult(0), padOp.getMixedLowPad(),
      sizes, strides);
  rewriter.replaceOp(padOp.getOperation(), insert.getOperation());
  return insert.getOperation();
}

void norv::linalg::populateConvertToDestinationStylePatterns(
    RewritePatternSet &patterns) {
  patterns.add(&rewriteOpInDestinationPassingStyle<tensor::FromElementsOp>);
  patterns.add(&rewriteOpInDestinationPassingStyle<tensor::GenerateOp>);
  patterns.add(&rewriteOpInDestinationPassingStyle<tensor::PadOp>);
}
