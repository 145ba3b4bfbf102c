//===- VectorizationPreconditions.cpp - What the vectorizer accepts -------===//
//
// The precondition of `vectorize`, run before anything is created: which ops
// are known, which scalable-vector requests are supported, the shape, body,
// reduction and convolution rules of structured ops and the rules of pads,
// packs, unpacks and slice insertions. Also the combining kinds of reduction
// combiners and the other reduction facts that the vectorizer paths share.
// Every function here is a silent query: it reads the IR and changes nothing.
//
//===----------------------------------------------------------------------===//
#include "VectorizationUtils.h"

#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/Matchers.h>
#include <norv/Interfaces/CastInterfaces.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

//===----------------------------------------------------------------------===//
// Combining kinds and reduction facts
//===----------------------------------------------------------------------===//

std::optional<vector::CombiningKind>
norv::linalg::getCombinerOpKind(Operation *combinerOp) {
  using vector::CombiningKind;
  if (!combinerOp)
    return std::nullopt;
  if (isa<arith::AddIOp, arith::AddFOp>(combinerOp))
    return CombiningKind::Add;
  if (isa<arith::MulIOp, arith::MulFOp>(combinerOp))
    return CombiningKind::Mul;
  if (isa<arith::MinUIOp>(combinerOp))
    return CombiningKind::MinUnsigned;
  if (isa<arith::MinSIOp>(combinerOp))
    return CombiningKind::MinSigned;
  if (isa<arith::MinNumFOp>(combinerOp))
    return CombiningKind::MinNumFloat;
  if (isa<arith::MaxUIOp>(combinerOp))
    return CombiningKind::MaxUnsigned;
  if (isa<arith::MaxSIOp>(combinerOp))
    return CombiningKind::MaxSigned;
  if (isa<arith::MaxNumFOp>(combinerOp))
    return CombiningKind::MaxNumFloat;
  if (isa<arith::AndIOp>(combinerOp))
    return CombiningKind::BitAnd;
  if (isa<arith::OrIOp>(combinerOp))
    return CombiningKind::BitOr;
  if (isa<arith::XOrIOp>(combinerOp))
    return CombiningKind::BitXor;
  if (isa<arith::MinimumFOp>(combinerOp))
    return CombiningKind::MinimumFloat;
  if (isa<arith::MaximumFOp>(combinerOp))
    return CombiningKind::MaximumFloat;
  return std::nullopt;
}

Operation *
norv::linalg::detail::matchLinalgReduction(OpOperand *outputOperand) {
  auto linalgOp = dyn_cast<LinalgOp>(outputOperand->getOwner());
  if (!linalgOp)
    return nullptr;
  int64_t outputPos = int64_t(outputOperand->getOperandNumber()) +
                      linalgOp.getNumDpsInits() -
                      int64_t(linalgOp->getNumOperands());
  if (outputPos < 0)
    return nullptr;
  SmallVector<Operation *, 4> combinerOps;
  SmallVector<BlockArgument> outputArgs = linalgOp.getRegionOutputArgs();
  if (!matchReduction(outputArgs, unsigned(outputPos), combinerOps) ||
      combinerOps.size() != 1)
    return nullptr;
  return combinerOps.front();
}

bool norv::linalg::detail::hasReductionIterator(LinalgOp &op) {
  if (isa<ReduceOp>(op.getOperation()))
    return true;
  if (!isa<GenericOp>(op.getOperation()))
    return false;
  return wexo::any_of(op.getIteratorTypesArray(), isReductionIterator);
}

LogicalResult norv::linalg::detail::reductionPreconditions(LinalgOp op) {
  if (!wexo::any_of(op.getIteratorTypesArray(), isReductionIterator))
    return failure();
  for (OpOperand &init : op.getDpsInitsMutable()) {
    if (op.getMatchingIndexingMap(&init).isPermutation())
      continue;
    if (!getCombinerOpKind(matchLinalgReduction(&init)))
      return failure();
  }
  return success();
}

LogicalResult norv::linalg::detail::tensorExtractVectorizationPrecondition(
    Operation *op, bool enableMultiDimExtract) {
  auto extractOp = dyn_cast<tensor::ExtractOp>(op);
  if (!extractOp)
    return failure();
  OperandRange indices = extractOp.getIndices();
  if (indices.size() != 1 && !enableMultiDimExtract)
    return failure();
  if (!indices.empty() &&
      !VectorType::isValidElementType(indices.front().getType()))
    return failure();
  for (Type resultType : op->getResultTypes())
    if (!VectorType::isValidElementType(resultType))
      return failure();
  return success();
}

Value norv::linalg::detail::getStaticPadVal(Operation *op) {
  if (!op)
    return Value();
  if (auto broadcast = dyn_cast<vector::BroadcastOp>(op)) {
    Value source = broadcast.getSource();
    return isa<VectorType>(source.getType()) ? Value() : source;
  }
  if (auto fill = dyn_cast<FillOp>(op))
    return fill.value();
  if (isa<tensor::GenerateOp>(op))
    return Value();
  if (auto write = dyn_cast<vector::TransferWriteOp>(op))
    return getStaticPadVal(write.getValueToStore().getDefiningOp());
  if (auto insert = dyn_cast<tensor::InsertSliceOp>(op))
    return getStaticPadVal(insert.getDest().getDefiningOp());
  return Value();
}

bool norv::linalg::detail::fitsVectorBitCount(ArrayRef<int64_t> shape) {
  int64_t numBits = 64;
  for (int64_t size : shape)
    if (!ShapedType::isDynamic(size) && size > 0 &&
        __builtin_mul_overflow(numBits, size, &numBits))
      return false;
  return true;
}

bool norv::linalg::hasVectorizationImpl(Operation *op) {
  return isa<LinalgOp, tensor::InsertSliceOp, UnPackOp, PackOp, tensor::PadOp>(
      op);
}

//===----------------------------------------------------------------------===//
// Scalable vectors
//===----------------------------------------------------------------------===//

namespace {

/// The supported uses of scalable vector dimensions: at most two, adjacent
/// and parallel, or one innermost reduction, on the op kinds that lowerings
/// know how to handle with scalable vectors.
LogicalResult scalableVectorizationPrecondition(Operation *op,
                                                ArrayRef<int64_t> vectorSizes,
                                                ArrayRef<bool> scalableDims) {
  size_t numScalable = wexo::count(scalableDims, true);
  if (numScalable == 0)
    return success();

  auto linalgOp = dyn_cast<LinalgOp>(op);
  if (!linalgOp)
    return success(isa<UnPackOp>(op));
  if (numScalable > 2)
    return failure();

  SmallVector<bool> flags(scalableDims.begin(), scalableDims.end());
  SmallVector<utils::IteratorType> iterators = linalgOp.getIteratorTypesArray();

  // Drop the trailing fixed-size positions, noting whether a parallel loop
  // of non-unit size follows the innermost scalable dim.
  bool nonUnitParallelAfterScalable = false;
  while (!flags.empty() && !flags.back()) {
    size_t pos = flags.size() - 1;
    bool isParallel =
        pos < iterators.size() && isParallelIterator(iterators[pos]);
    bool isUnit = pos < vectorSizes.size() && vectorSizes[pos] == 1;
    if (isParallel && !isUnit)
      nonUnitParallelAfterScalable = true;
    flags.pop_back();
    if (iterators.size() > flags.size())
      iterators.resize(flags.size());
  }
  // Flag lists longer than the loops are outside the contract: refuse them.
  if (flags.empty() || iterators.size() < flags.size())
    return failure();
  iterators.resize(flags.size());

  utils::IteratorType innermost = iterators.back();
  if (isReductionIterator(innermost)) {
    if (iterators.size() != vectorSizes.size() || isa<MatmulOp>(op) ||
        numScalable != 1)
      return failure();
  } else if (nonUnitParallelAfterScalable) {
    return failure();
  }

  if (numScalable == 2) {
    flags.pop_back();
    iterators.pop_back();
    if (flags.empty() || !flags.back() || !isParallelIterator(iterators.back()))
      return failure();
  }

  return success(isElementwise(linalgOp) || isa<MatmulOp>(op) ||
                 isa<BatchMatmulOp>(op) ||
                 isaConvolutionOpOfType<DepthwiseConv1DNwcWcOp>(linalgOp) ||
                 isa<BatchMmt4DOp>(op) || isa<MatvecOp>(op) ||
                 isa<Mmt4DOp>(op) || hasReductionIterator(linalgOp));
}

//===----------------------------------------------------------------------===//
// Structured ops
//===----------------------------------------------------------------------===//

bool isBlockArgOf(Value value, Block *block) {
  auto arg = dyn_cast<BlockArgument>(value);
  return arg && arg.getOwner() == block;
}

/// A cast op with one operand, which is an argument of `block`.
bool isCastOfBlockArg(Operation *op, Block *block) {
  return op && isa<CastOpInterface>(op) && op->getNumOperands() == 1 &&
         isBlockArgOf(op->getOperand(0), block);
}

/// The one-dimensional convolutions and poolings that the convolution
/// vectorizer can generate code for.
LogicalResult convolutionPreconditions(LinalgOp convOp) {
  auto lhsType = dyn_cast<ShapedType>(convOp.getDpsInputs()[0].getType());
  auto rhsType = dyn_cast<ShapedType>(convOp.getDpsInputs()[1].getType());
  auto resType = dyn_cast<ShapedType>(convOp.getDpsInits()[0].getType());
  if (!lhsType || !rhsType || !resType)
    return failure();
  if (!((lhsType.getRank() == 3 && resType.getRank() == 3) ||
        (lhsType.getRank() == 1 && resType.getRank() == 1)))
    return failure();

  Operation *reduceOp = matchLinalgReduction(convOp.getDpsInitOperand(0));
  if (!reduceOp)
    return failure();

  Block *body = convOp.getBlock();
  unsigned numBlockArgOperands = 0;
  for (Value operand : reduceOp->getOperands())
    if (isBlockArgOf(operand, body))
      ++numBlockArgOperands;

  bool isPooling = false;
  if (numBlockArgOperands == 2) {
    isPooling = true;
  } else if (numBlockArgOperands == 1) {
    Value fed;
    for (Value operand : reduceOp->getOperands())
      if (!isBlockArgOf(operand, body)) {
        fed = operand;
        break;
      }
    Operation *feedOp = fed.getDefiningOp();
    if (!feedOp)
      return failure();
    if (isCastOfBlockArg(feedOp, body)) {
      isPooling = true;
    } else {
      bool isMul = isa<arith::MulIOp, arith::MulFOp>(feedOp);
      bool isBoolAnd = isa<arith::AndIOp>(feedOp) &&
                       feedOp->getResult(0).getType().isInteger(1);
      if (!isMul && !isBoolAnd)
        return failure();
      for (Value operand : feedOp->getOperands())
        if (!isBlockArgOf(operand, body) &&
            !isCastOfBlockArg(operand.getDefiningOp(), body))
          return failure();
    }
  } else {
    return failure();
  }

  std::optional<vector::CombiningKind> kind = getCombinerOpKind(reduceOp);
  if (!kind)
    return failure();
  int64_t filterRank = rhsType.getRank();
  switch (*kind) {
  case vector::CombiningKind::Add:
  case vector::CombiningKind::BitOr:
    if (isPooling)
      return success(filterRank == 1);
    return success(filterRank >= 1 && filterRank <= 3);
  case vector::CombiningKind::MinUnsigned:
  case vector::CombiningKind::MinSigned:
  case vector::CombiningKind::MinNumFloat:
  case vector::CombiningKind::MaxUnsigned:
  case vector::CombiningKind::MaxSigned:
  case vector::CombiningKind::MaxNumFloat:
  case vector::CombiningKind::MinimumFloat:
  case vector::CombiningKind::MaximumFloat:
    return success(isPooling && filterRank == 1);
  case vector::CombiningKind::Mul:
  case vector::CombiningKind::BitAnd:
  case vector::CombiningKind::BitXor:
    return failure();
  }
  return failure();
}

/// Dynamically shaped structured ops: one-dimensional depthwise convolutions
/// with only the channel dynamic, reductions that pass the reduction rules,
/// and elementwise, generic, copy and contraction ops.
LogicalResult dynamicShapePreconditions(LinalgOp op,
                                        bool flattenDepthwiseChannels) {
  if (isaConvolutionOpInterface(op, /*allowEmptyConvolvedDims=*/false)) {
    if (flattenDepthwiseChannels)
      return failure();
    if (!matchConvolutionOpOfType<DepthwiseConv1DNwcWcOp>(op))
      return failure();
    auto inputType = dyn_cast<ShapedType>(op.getDpsInputs()[0].getType());
    if (!inputType || inputType.getRank() == 0)
      return failure();
    ArrayRef<int64_t> shape = inputType.getShape();
    for (int64_t extent : shape.drop_back())
      if (ShapedType::isDynamic(extent))
        return failure();
    return success();
  }
  if (hasReductionIterator(op))
    return reductionPreconditions(op);
  return success(isElementwise(op) || isa<GenericOp>(op.getOperation()) ||
                 isa<CopyOp>(op.getOperation()) ||
                 isa<ContractionOpInterface>(op.getOperation()));
}

LogicalResult linalgOpPrecondition(LinalgOp op, ArrayRef<int64_t> vectorSizes,
                                   bool enableMultiDimExtract,
                                   bool flattenDepthwiseChannels) {
  for (OpOperand &operand : op->getOpOperands())
    if (wexo::is_contained(op.getShape(&operand), int64_t(0)))
      return failure();

  if (!vectorSizes.empty() && failed(vector::isValidMaskedInputVector(
                                  op.getStaticLoopRanges(), vectorSizes)))
    return failure();

  if (op.hasDynamicShape() &&
      failed(dynamicShapePreconditions(op, flattenDepthwiseChannels)))
    return failure();

  for (Operation &bodyOp : *op.getBlock()) {
    if (succeeded(tensorExtractVectorizationPrecondition(
            &bodyOp, enableMultiDimExtract)))
      continue;
    for (Type type : bodyOp.getOperandTypes())
      if (!VectorType::isValidElementType(type))
        return failure();
    for (Type type : bodyOp.getResultTypes())
      if (!VectorType::isValidElementType(type))
        return failure();
  }

  if (isElementwise(op))
    return success();
  if (isaConvolutionOpInterface(op, /*allowEmptyConvolvedDims=*/false))
    return convolutionPreconditions(op);
  if (!allIndexingsAreProjectedPermutation(op))
    return failure();
  return reductionPreconditions(op);
}

//===----------------------------------------------------------------------===//
// Pad, pack, unpack, insert_slice
//===----------------------------------------------------------------------===//

LogicalResult padOpPrecondition(tensor::PadOp padOp,
                                ArrayRef<int64_t> vectorSizes) {
  if (!padOp.getConstantPaddingValue())
    return failure();
  ArrayRef<int64_t> resultShape = padOp.getResultType().getShape();
  if (failed(vector::isValidMaskedInputVector(resultShape, vectorSizes)))
    return failure();
  // A low pad shifts the data; only a dimension of result extent 1 (where
  // the shift leaves nothing to read) can take one.
  for (auto [dim, lowPad] : wexo::enumerate(padOp.getMixedLowPad())) {
    std::optional<int64_t> constant = getConstantIntValue(lowPad);
    if ((!constant || *constant != 0) && resultShape[dim] != 1)
      return failure();
  }
  return success();
}

bool hasStaticRankedShape(Type type) {
  auto shaped = dyn_cast<ShapedType>(type);
  return shaped && shaped.hasRank() && shaped.hasStaticShape();
}

/// True when the trailing `tiles.size()` entries of `vectorSizes` (the tile
/// dimensions of a packed shape) equal the static tile sizes and none of
/// them is scalable. The reshapes between the tiled and the plain layout
/// only keep elements in place when every vector tile is exactly one tile:
/// a larger one puts padding between the tiles, a smaller one drops part of
/// each tile.
bool vectorTilesMatch(ArrayRef<int64_t> vectorSizes,
                      ArrayRef<bool> scalableDims,
                      ArrayRef<OpFoldResult> tiles) {
  if (vectorSizes.size() < tiles.size())
    return false;
  size_t first = vectorSizes.size() - tiles.size();
  for (auto [i, tile] : wexo::enumerate(tiles)) {
    std::optional<int64_t> size = getConstantIntValue(tile);
    if (!size || *size != vectorSizes[first + i])
      return false;
    if (first + i < scalableDims.size() && scalableDims[first + i])
      return false;
  }
  return true;
}

LogicalResult packOpPrecondition(PackOp packOp, ArrayRef<int64_t> vectorSizes) {
  if (!packOp.hasPureTensorSemantics())
    return failure();
  if (Value padValue = packOp.getPaddingValue())
    if (!matchPattern(padValue, m_Constant()))
      return failure();
  if (vectorSizes.empty() && !(hasStaticRankedShape(packOp.getDestType()) &&
                               hasStaticRankedShape(packOp.getSourceType()))) {
    ArrayRef<int64_t> destShape = packOp.getDestType().getShape();
    if (failed(vector::isValidMaskedInputVector(
            destShape.take_front(packOp.getSourceRank()), vectorSizes)))
      return failure();
  }
  for (OpFoldResult tile : packOp.getMixedTiles())
    if (isa<Value>(tile) && !getConstantIntValue(tile))
      return failure();
  // Sizes name every destination dim: the outer ones must cover the
  // destination (an outer size below a static extent leaves tiles
  // unwritten), the tile dims must be the tiles.
  if (!vectorSizes.empty()) {
    ArrayRef<int64_t> destShape = packOp.getDestType().getShape();
    if (failed(vector::isValidMaskedInputVector(destShape, vectorSizes)) ||
        !vectorTilesMatch(vectorSizes, {}, packOp.getMixedTiles()))
      return failure();
  }
  return success();
}

LogicalResult unpackOpPrecondition(UnPackOp unpackOp,
                                   ArrayRef<int64_t> vectorSizes,
                                   ArrayRef<bool> scalableDims) {
  if (!unpackOp.hasPureTensorSemantics())
    return failure();
  if (vectorSizes.empty() && hasStaticRankedShape(unpackOp.getDestType()) &&
      hasStaticRankedShape(unpackOp.getSourceType()))
    return success();
  if (!vectorSizes.empty() &&
      (int64_t(vectorSizes.size()) != unpackOp.getSourceRank() ||
       !vectorTilesMatch(vectorSizes, scalableDims, unpackOp.getMixedTiles())))
    return failure();
  return vector::isValidMaskedInputVector(unpackOp.getSourceType().getShape(),
                                          vectorSizes);
}

LogicalResult insertSliceOpPrecondition(tensor::InsertSliceOp sliceOp,
                                        ArrayRef<int64_t> vectorSizes) {
  RankedTensorType sourceType = sliceOp.getSourceType();
  if (!VectorType::isValidElementType(sourceType.getElementType()))
    return failure();
  // The first sizes are the source's: one per source dim, none below a
  // static extent (a smaller vector would leave part of the slice unwritten).
  if (!vectorSizes.empty() &&
      (vectorSizes.size() < size_t(sourceType.getRank()) ||
       failed(vector::isValidMaskedInputVector(
           sourceType.getShape(),
           vectorSizes.take_front(size_t(sourceType.getRank()))))))
    return failure();
  Value padValue = getStaticPadVal(sliceOp.getOperation());
  if (sourceType.hasStaticShape())
    return success();
  return success(!vectorSizes.empty() || padValue);
}

} // namespace

LogicalResult norv::linalg::vectorizeOpPrecondition(
    Operation *op, ArrayRef<int64_t> vectorSizes, ArrayRef<bool> scalableDims,
    bool enableMultiDimExtract, bool flattenDepthwiseChannels) {
  if (!op || !hasVectorizationImpl(op))
    return failure();
  // A vector of these sizes must have a representable number of elements
  // (and of bits): larger ones overflow every size computed from them.
  // Without sizes the vectors take the static shapes of the op: its loop
  // ranges, its operands and results.
  if (wexo::any_of(vectorSizes, [](int64_t size) { return size <= 0; }) ||
      !fitsVectorBitCount(vectorSizes))
    return failure();
  if (vectorSizes.empty()) {
    if (auto linalgOp = dyn_cast<LinalgOp>(op);
        linalgOp && !fitsVectorBitCount(linalgOp.getStaticLoopRanges()))
      return failure();
    auto fits = [](Type type) {
      auto shaped = dyn_cast<ShapedType>(type);
      return !shaped || !shaped.hasRank() ||
             fitsVectorBitCount(shaped.getShape());
    };
    if (!wexo::all_of(op->getOperandTypes(), fits) ||
        !wexo::all_of(op->getResultTypes(), fits))
      return failure();
  }
  if (failed(scalableVectorizationPrecondition(op, vectorSizes, scalableDims)))
    return failure();
  if (auto linalgOp = dyn_cast<LinalgOp>(op))
    return linalgOpPrecondition(linalgOp, vectorSizes, enableMultiDimExtract,
                                flattenDepthwiseChannels);
  if (auto padOp = dyn_cast<tensor::PadOp>(op))
    return padOpPrecondition(padOp, vectorSizes);
  if (auto packOp = dyn_cast<PackOp>(op))
    return packOpPrecondition(packOp, vectorSizes);
  if (auto unpackOp = dyn_cast<UnPackOp>(op))
    return unpackOpPrecondition(unpackOp, vectorSizes, scalableDims);
  if (auto sliceOp = dyn_cast<tensor::InsertSliceOp>(op))
    return insertSliceOpPrecondition(sliceOp, vectorSizes);
  return failure();
}
