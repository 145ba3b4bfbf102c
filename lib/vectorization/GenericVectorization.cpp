//===- GenericVectorization.cpp - The generic path of structured ops ------===//
//
// Vectorizes a structured op by reading every shaped operand once as a
// vector of the op's canonical shape (inputs broadcast over the loops they
// do not use, inits projected onto the loops they use), rebuilding the body
// op by op on those vectors, and writing each yielded vector back into its
// init. Body ops with a meaning of their own go through hooks first:
// linalg.yield becomes the writes, linalg.index a step vector, and
// tensor.extract has its own hook. Reductions into an init become
// vector.multi_reduction.
//
//===----------------------------------------------------------------------===//
#include "VectorizationState.h"
#include "VectorizationUtils.h"

#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/Analysis/RegionUtils.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/OperationSupport.h>

#include <wexo/SetVector.h>

#include <numeric>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

Value norv::linalg::detail::broadcastIfNeeded(OpBuilder &b, Value value,
                                              Type dstType) {
  auto dstVecType = dyn_cast<VectorType>(dstType);
  if (!dstVecType || dstVecType.getRank() == 0)
    return value;
  if (vector::isBroadcastableTo(value.getType(), dstVecType) !=
      vector::BroadcastableToResult::Success)
    return value;
  Location loc = value.getLoc();
  Block *block = b.getInsertionBlock();
  if (block && b.getInsertionPoint() != block->end())
    loc = b.getInsertionPoint()->getLoc();
  return b.createOrFold<vector::BroadcastOp>(loc, dstVecType, value);
}

namespace {

/// The map from the dims of an init to the loops it uses, in loop order:
/// the inverse of its indexing map after dropping the loops it does not use.
AffineMap reindexInitMap(AffineMap indexingMap) {
  return inversePermutation(compressUnusedDims(indexingMap));
}

/// Expands every affine.apply of the body into arith ops, so that the body
/// holds only ops that vectorize elementwise. The body stays expanded even
/// when the path fails later.
void expandAffineApplies(RewriterBase &rewriter, LinalgOp linalgOp) {
  SmallVector<affine::AffineApplyOp> applies;
  for (Operation &op : *linalgOp.getBlock())
    if (auto apply = dyn_cast<affine::AffineApplyOp>(&op))
      applies.push_back(apply);
  for (affine::AffineApplyOp apply : applies) {
    rewriter.setInsertionPoint(apply.getOperation());
    AffineMap map = apply.getMap();
    ValueRange operands = apply->getOperands();
    Value expanded =
        affine::expandAffineExpr(rewriter, apply.getLoc(), map.getResult(0),
                                 operands.take_front(map.getNumDims()),
                                 operands.drop_front(map.getNumDims()));
    if (expanded)
      rewriter.replaceOp(apply.getOperation(), ValueRange{expanded});
  }
  rewriter.setInsertionPoint(linalgOp.getOperation());
}

/// Writes `value` into the init `outputOperand` as a whole, masked under the
/// init's indexing map when needed. Returns the op producing the write's
/// result (the mask or the transfer_write).
Operation *buildVectorWrite(RewriterBase &rewriter, Value value,
                            OpOperand *outputOperand,
                            VectorizationState &state) {
  Location loc = value.getLoc();
  auto linalgOp = cast<LinalgOp>(outputOperand->getOwner());
  AffineMap opOperandMap = linalgOp.getMatchingIndexingMap(outputOperand);

  SmallVector<unsigned> usedLoops;
  for (unsigned dim = 0, e = opOperandMap.getNumDims(); dim < e; ++dim)
    if (opOperandMap.isFunctionOfDim(dim))
      usedLoops.push_back(dim);
  AffineMap vectorTypeMap = AffineMap::getFilteredIdentityMap(
      rewriter.getContext(), opOperandMap.getNumDims(),
      [&](AffineDimExpr expr) {
        return wexo::is_contained(usedLoops, expr.getPosition());
      });
  Type elementType = getElementTypeOrSelf(outputOperand->get().getType());
  VectorType vectorType = state.getCanonicalVecType(elementType, vectorTypeMap);

  Value zero = rewriter.create<arith::ConstantIndexOp>(loc, 0);
  SmallVector<Value> indices(linalgOp.getRank(outputOperand), zero);

  Operation *write;
  if (vectorType.getRank() == 0) {
    if (!isa<VectorType>(value.getType()))
      value = rewriter.create<vector::BroadcastOp>(loc, vectorType, value);
    write = rewriter
                .create<vector::TransferWriteOp>(
                    loc, value, outputOperand->get(), ValueRange(indices))
                .getOperation();
  } else {
    AffineMap writeMap = reindexInitMap(opOperandMap);
    value = broadcastIfNeeded(rewriter, value, vectorType);
    write =
        rewriter
            .create<vector::TransferWriteOp>(loc, value, outputOperand->get(),
                                             ValueRange(indices), writeMap)
            .getOperation();
  }

  Operation *masked =
      state.maskOperation(rewriter, write, linalgOp, opOperandMap);
  if (masked != write)
    write->setAttr(vector::TransferWriteOp::getInBoundsAttrName(),
                   rewriter.getBoolArrayAttr(
                       SmallVector<bool>(vectorType.getRank(), true)));
  return masked;
}

/// The vector that stands for `value`, or null when the mapping lacks it.
Value lookupMapped(const IRMapping &bvm, Value value) {
  return bvm.lookupOrNull(value);
}

/// linalg.yield: writes every yielded value into its init.
VectorizationHookResult
vectorizeLinalgYield(RewriterBase &rewriter, Operation *op,
                     const IRMapping &bvm, VectorizationState &state,
                     LinalgOp linalgOp, SmallVectorImpl<Value> &newResults,
                     bool &lookupFailed) {
  auto yieldOp = dyn_cast<YieldOp>(op);
  if (!yieldOp)
    return {VectorizationHookStatus::Failed, nullptr};
  for (auto [index, output] : wexo::enumerate(yieldOp->getOperands())) {
    Value vectorValue = lookupMapped(bvm, output);
    if (!vectorValue) {
      lookupFailed = true;
      return {VectorizationHookStatus::NoReplacement, nullptr};
    }
    Operation *write =
        buildVectorWrite(rewriter, vectorValue,
                         linalgOp.getDpsInitOperand(int64_t(index)), state);
    if (write->getNumResults() > 0)
      newResults.push_back(write->getResult(0));
  }
  return {VectorizationHookStatus::NoReplacement, nullptr};
}

/// linalg.index: the step vector of the loop, laid along that loop's
/// dimension of the canonical shape.
VectorizationHookResult vectorizeLinalgIndex(RewriterBase &rewriter,
                                             VectorizationState &state,
                                             Operation *op, LinalgOp linalgOp) {
  auto indexOp = dyn_cast<IndexOp>(op);
  if (!indexOp)
    return {VectorizationHookStatus::Failed, nullptr};
  Location loc = indexOp.getLoc();
  ArrayRef<int64_t> shape = state.getCanonicalVecShape();
  ArrayRef<bool> scalable = state.getScalableVecDims();
  uint64_t dim = indexOp.getDim();
  if (dim >= shape.size())
    return {VectorizationHookStatus::Failed, nullptr};

  auto stepType =
      VectorType::get({shape[dim]}, rewriter.getIndexType(), {scalable[dim]});
  auto step = rewriter.create<vector::StepOp>(loc, stepType);
  if (dim == shape.size() - 1)
    return {VectorizationHookStatus::NewOperation, step.getOperation()};

  // Broadcast the steps over the leading dimensions with `dim` moved last,
  // then transpose them back into place.
  SmallVector<int64_t> permutation(linalgOp.getNumLoops());
  std::iota(permutation.begin(), permutation.end(), 0);
  std::swap(permutation.back(), permutation[dim]);
  AffineMap permutationMap =
      AffineMap::getPermutationMap(permutation, rewriter.getContext());
  VectorType broadcastType =
      state.getCanonicalVecType(rewriter.getIndexType(), permutationMap);
  auto broadcast =
      rewriter.create<vector::BroadcastOp>(loc, broadcastType, step);
  auto transpose =
      rewriter.create<vector::TransposeOp>(loc, broadcast, permutation);
  return {VectorizationHookStatus::NewOperation, transpose.getOperation()};
}

/// The reduction rule: an op combining a value into an init's block
/// argument becomes vector.multi_reduction over the reduction loops when the
/// reduced vector is larger than the accumulator. Null when the rule does
/// not apply (the broadcast rule then does).
Operation *reduceIfNeeded(OpBuilder &b, LinalgOp linalgOp, Operation *op,
                          const IRMapping &bvm, bool &kindMissing) {
  Block *body = linalgOp.getBlock();
  unsigned numInputs = linalgOp->getNumOperands() - linalgOp.getNumDpsInits();
  SmallVector<BlockArgument> outputArgs = linalgOp.getRegionOutputArgs();
  std::optional<std::pair<Value, BlockArgument>> reduction;
  for (Value operand : op->getOperands()) {
    auto arg = dyn_cast<BlockArgument>(operand);
    if (!arg || arg.getOwner() != body || arg.getArgNumber() < numInputs)
      continue;
    SmallVector<Operation *, 4> combinerOps;
    Value reduced =
        matchReduction(outputArgs, arg.getArgNumber() - numInputs, combinerOps);
    if (reduced) {
      reduction = std::make_pair(reduced, arg);
      break;
    }
  }
  if (!reduction)
    return nullptr;

  Value reducedVec = bvm.lookupOrNull(reduction->first);
  Value accumulator = bvm.lookupOrNull(reduction->second);
  if (!reducedVec || !accumulator)
    return nullptr;
  auto reducedType = dyn_cast<VectorType>(reducedVec.getType());
  if (!reducedType)
    return nullptr;
  auto accType = dyn_cast<VectorType>(accumulator.getType());
  if (accType && accType.getShape() == reducedType.getShape())
    return nullptr;

  std::optional<vector::CombiningKind> kind = getCombinerOpKind(op);
  if (!kind) {
    kindMissing = true;
    return nullptr;
  }
  // Every loop the init does not use folds into the same init element, a
  // parallel one included; reducing exactly those leaves the init's shape,
  // which is the accumulator's.
  AffineMap initMap = linalgOp.getMatchingIndexingMap(
      linalgOp.getDpsInitOperand(reduction->second.getArgNumber() - numInputs));
  SmallVector<bool> reductionMask;
  for (unsigned dim = 0, e = linalgOp.getNumLoops(); dim < e; ++dim)
    reductionMask.push_back(!initMap.isFunctionOfDim(dim));
  return b
      .create<vector::MultiDimReductionOp>(op->getLoc(), *kind, reducedVec,
                                           accumulator, reductionMask)
      .getOperation();
}

/// The broadcast rule: rebuilds `op` on the mapped operands, broadcast to
/// the highest-rank vector among them, with vector result types of that
/// shape. Null when an operand is not mapped.
Operation *rebuildOnVectors(OpBuilder &b, Operation *op, const IRMapping &bvm) {
  SmallVector<Value> operands;
  for (Value operand : op->getOperands()) {
    Value mapped = bvm.lookupOrNull(operand);
    if (!mapped)
      return nullptr;
    operands.push_back(mapped);
  }

  VectorType targetType;
  for (Value operand : operands) {
    auto vecType = dyn_cast<VectorType>(operand.getType());
    if (vecType && (!targetType || vecType.getRank() > targetType.getRank()))
      targetType = vecType;
  }

  SmallVector<Type> resultTypes(op->getResultTypes().begin(),
                                op->getResultTypes().end());
  if (targetType) {
    auto withElement = [&](Type elementType) {
      return VectorType::get(targetType.getShape(), elementType,
                             targetType.getScalableDims());
    };
    for (Value &operand : operands)
      operand = broadcastIfNeeded(
          b, operand, withElement(getElementTypeOrSelf(operand.getType())));
    for (Type &type : resultTypes)
      type = withElement(type);
  }

  OperationState state(op->getLoc(), op->getName());
  state.addOperands(operands);
  state.addTypes(resultTypes);
  state.addAttributes(op->getAttrs());
  return b.create(state);
}

/// Integer divisions and remainders: undefined for a zero divisor.
bool isIntegerDivision(Operation &op) {
  return isa<arith::DivSIOp, arith::DivUIOp, arith::RemSIOp, arith::RemUIOp,
             arith::CeilDivSIOp, arith::CeilDivUIOp, arith::FloorDivSIOp>(&op);
}

bool isConstantLike(Operation *op) {
  StringRef name = op->getName().getStringRef();
  return name == arith::ConstantOp::getOperationName() ||
         name == "func.constant";
}

} // namespace

LogicalResult norv::linalg::detail::vectorizeAsLinalgGeneric(
    RewriterBase &rewriter, VectorizationState &state, LinalgOp linalgOp,
    SmallVectorImpl<Value> &newResults) {
  Block *block = linalgOp.getBlock();
  // Lanes outside the iteration space read padding (zero or poison); an
  // integer division there divides by it, which the scalar loop never did.
  if (state.hasPaddingLanes() && wexo::any_of(*block, isIntegerDivision))
    return failure();
  expandAffineApplies(rewriter, linalgOp);

  // Values defined above the body stand for themselves.
  IRMapping bvm;
  SetVector<Value> valuesFromAbove;
  getUsedValuesDefinedAbove(linalgOp->getRegion(0), valuesFromAbove);
  for (Value value : valuesFromAbove)
    bvm.map(value, value);

  if (linalgOp.getNumDpsInits() == 0)
    return failure();
  // Whole reads and masks take the indexing maps as projections of the
  // loops; any other map has no vector form here.
  for (AffineMap map : linalgOp.getIndexingMapsArray())
    if (!map.isProjectedPermutation(/*allowZeroInResults=*/true))
      return failure();

  Location loc = linalgOp.getLoc();
  Value zero = rewriter.create<arith::ConstantIndexOp>(loc, 0);

  for (OpOperand &operand : linalgOp->getOpOperands()) {
    BlockArgument bbarg = linalgOp.getMatchingBlockArgument(&operand);
    if (!bbarg)
      continue;
    Type operandType = operand.get().getType();
    if (!isa<TensorType, BaseMemRefType>(operandType)) {
      bvm.map(bbarg, operand.get());
      continue;
    }

    AffineMap indexingMap = linalgOp.getMatchingIndexingMap(&operand);
    Type elementType = getElementTypeOrSelf(operandType);
    AffineMap readMap;
    VectorType readType;
    if (linalgOp.isDpsInit(&operand)) {
      readMap = reindexInitMap(indexingMap);
      readType =
          state.getCanonicalVecType(elementType, readMap.compose(indexingMap));
    } else {
      readMap = inverseAndBroadcastProjectedPermutation(indexingMap);
      readType = state.getCanonicalVecType(elementType);
    }

    SmallVector<Value> indices(linalgOp.getShape(&operand).size(), zero);
    auto read = rewriter.create<vector::TransferReadOp>(
        loc, readType, operand.get(), ValueRange(indices), readMap);
    Operation *masked = state.maskOperation(rewriter, read.getOperation(),
                                            linalgOp, indexingMap);
    if (masked != read.getOperation())
      read.setInBoundsAttr(rewriter.getBoolArrayAttr(
          SmallVector<bool>(readType.getRank(), true)));

    Value readValue = masked->getResult(0);
    if (readType.getRank() == 0)
      readValue = rewriter.create<vector::ExtractOp>(loc, readValue);
    bvm.map(bbarg, readValue);
    bvm.map(operand.get(), readValue);
  }

  bool lookupFailed = false;
  SmallVector<VectorizationHook> hooks;
  hooks.push_back([&](Operation *op, const IRMapping &mapping) {
    return vectorizeLinalgYield(rewriter, op, mapping, state, linalgOp,
                                newResults, lookupFailed);
  });
  hooks.push_back([&](Operation *op, const IRMapping &) {
    return vectorizeLinalgIndex(rewriter, state, op, linalgOp);
  });
  hooks.push_back([&](Operation *op, const IRMapping &mapping) {
    return vectorizeTensorExtract(rewriter, state, op, linalgOp, mapping);
  });

  for (Operation &op : *block) {
    Operation *newOp = nullptr;
    bool handled = false;
    for (const VectorizationHook &hook : hooks) {
      VectorizationHookResult result = hook(&op, bvm);
      if (result.status == VectorizationHookStatus::Failed)
        continue;
      handled = true;
      if (result.status == VectorizationHookStatus::NewOperation)
        newOp = result.newOp;
      break;
    }
    if (lookupFailed)
      return failure();
    if (handled && !newOp)
      continue;

    if (!handled) {
      if (isConstantLike(&op)) {
        newOp = rewriter.clone(op);
      } else if (!OpTrait::hasElementwiseMappableTraits(&op)) {
        return failure();
      } else {
        bool kindMissing = false;
        newOp = reduceIfNeeded(rewriter, linalgOp, &op, bvm, kindMissing);
        if (kindMissing)
          return failure();
        if (!newOp)
          newOp = rebuildOnVectors(rewriter, &op, bvm);
        if (!newOp)
          return failure();
      }
    }

    Operation *maybeMasked = state.maskOperation(rewriter, newOp, linalgOp);
    for (unsigned i = 0, e = std::min(op.getNumResults(),
                                      maybeMasked->getNumResults());
         i < e; ++i)
      bvm.map(op.getResult(i), maybeMasked->getResult(i));
  }
  return success();
}
