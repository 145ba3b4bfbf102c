//===- TensorExtractVectorization.cpp - tensor.extract in bodies ----------===//
//
// The generic path's hook for tensor.extract in the body of a structured op.
// Each extract becomes one vector load of the canonical shape, of the
// cheapest kind that is correct for its indices: a single element read and
// broadcast when every index is the same across the vector (uniform), one
// transfer read of consecutive elements when the leading indices are the
// same and the last steps with the innermost non-unit loop (contiguous), and
// a gather of individually addressed elements otherwise.
//
//===----------------------------------------------------------------------===//
#include "VectorizationState.h"
#include "VectorizationUtils.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

namespace {

/// How one tensor.extract is loaded.
enum class ExtractLoadKind {
  /// Every index is the same for all elements of the vector.
  UniformLoad,
  /// The leading indices are invariant and the last one steps by one with
  /// the innermost non-unit loop.
  ContiguousLoad,
  /// Anything else: every element is addressed on its own.
  GatherLoad,
};

/// The body op of `linalgOp` that holds the definition of `value`, or null
/// when `value` is defined outside the body.
Operation *findBodyAncestor(LinalgOp &linalgOp, Value value) {
  Operation *def = value.getDefiningOp();
  if (!def)
    return nullptr;
  return linalgOp.getBlock()->findAncestorOpInBlock(*def);
}

/// True when `value` takes the same value in every iteration that one
/// vector covers: values from outside the body, constants, linalg.index of
/// unit loops, and ops computed only from those.
bool isLoopInvariantIdx(LinalgOp &linalgOp, Value &value, VectorType resType) {
  if (auto arg = dyn_cast<BlockArgument>(value))
    return arg.getOwner() != linalgOp.getBlock();
  if (auto indexOp = dyn_cast_if_present<IndexOp>(value.getDefiningOp())) {
    SmallVector<int64_t> ranges = linalgOp.getStaticLoopRanges();
    uint64_t dim = indexOp.getDim();
    return dim < ranges.size() && ranges[dim] == 1;
  }
  Operation *ancestor = findBodyAncestor(linalgOp, value);
  if (!ancestor)
    return true;
  if (isa<arith::ConstantOp>(ancestor) || ancestor->getNumOperands() == 0)
    return true;
  bool result = true;
  for (Value operand : ancestor->getOperands())
    result &= isLoopInvariantIdx(linalgOp, operand, resType);
  return result;
}

/// True when `value` steps by one along a single loop: a linalg.index, or an
/// arith.addi of one such value and values that are invariant across the
/// vector. Anything else (a body argument, a sum of two stepping values,
/// which steps by two, a product) is not contiguous. `indexesInnermostLoop`
/// records whether the last linalg.index visited is the innermost non-unit
/// loop.
bool isContiguousLoadIdx(LinalgOp &linalgOp, Value &value,
                         bool &indexesInnermostLoop, VectorType resType) {
  if (auto indexOp = dyn_cast_if_present<IndexOp>(value.getDefiningOp())) {
    SmallVector<int64_t> ranges = linalgOp.getStaticLoopRanges();
    uint64_t trailingLoop = 0;
    for (uint64_t i = ranges.size(); i > 0; --i) {
      if (ranges[i - 1] != 1) {
        trailingLoop = i - 1;
        break;
      }
    }
    indexesInnermostLoop = indexOp.getDim() == trailingLoop;
    return true;
  }
  Operation *ancestor = findBodyAncestor(linalgOp, value);
  if (!ancestor || !isa<arith::AddIOp>(ancestor))
    return false;
  // Every operand is visited in order, so the flag is the one of the last
  // linalg.index visited, invariant ones (of unit loops) included.
  int64_t numStepping = 0;
  bool steppingIsContiguous = true;
  for (Value operand : ancestor->getOperands()) {
    bool invariant = isLoopInvariantIdx(linalgOp, operand, resType);
    bool contiguous =
        isContiguousLoadIdx(linalgOp, operand, indexesInnermostLoop, resType);
    if (invariant)
      continue;
    steppingIsContiguous &= contiguous;
    ++numStepping;
  }
  return numStepping == 1 && steppingIsContiguous;
}

/// Classifies the access of `extractOp` whose vector form has type
/// `resType`.
ExtractLoadKind classifyExtract(tensor::ExtractOp extractOp, LinalgOp &linalgOp,
                                VectorType resType) {
  auto sourceType = cast<RankedTensorType>(extractOp.getTensor().getType());
  if (sourceType.getRank() == 0 || resType.getRank() == 0)
    return ExtractLoadKind::UniformLoad;

  int64_t nonUnitDims = 0;
  for (int64_t size : resType.getShape())
    if (size >= 2)
      ++nonUnitDims;
  if (nonUnitDims != 1)
    return ExtractLoadKind::GatherLoad;

  SmallVector<Value> indices(extractOp.getIndices().begin(),
                             extractOp.getIndices().end());
  for (size_t i = 0; i + 1 < indices.size(); ++i) {
    if (sourceType.getDimSize(int64_t(i)) == 1)
      continue;
    if (!isLoopInvariantIdx(linalgOp, indices[i], resType))
      return ExtractLoadKind::GatherLoad;
  }

  Value &lastIndex = indices.back();
  if (isLoopInvariantIdx(linalgOp, lastIndex, resType))
    return ExtractLoadKind::UniformLoad;

  bool indexesInnermostLoop = false;
  bool contiguous =
      isContiguousLoadIdx(linalgOp, lastIndex, indexesInnermostLoop, resType);
  if (!contiguous || !indexesInnermostLoop || resType.getShape().back() == 1)
    return ExtractLoadKind::GatherLoad;
  return ExtractLoadKind::ContiguousLoad;
}

/// The scalar index of a uniform or contiguous read: the mapped value
/// itself, or the first element of the vector it was vectorized to.
Value getScalarReadIndex(RewriterBase &rewriter, Location loc, Value mapped,
                         VectorizationState &state) {
  auto vecType = dyn_cast<VectorType>(mapped.getType());
  if (!vecType)
    return mapped;
  ArrayRef<int64_t> shape = state.getCanonicalVecShape();
  ArrayRef<bool> scalable = state.getScalableVecDims();
  if (!shape.empty() && vecType.getRank() > 0) {
    auto flatType = VectorType::get({shape.back()}, rewriter.getIndexType(),
                                    {scalable.back()});
    int64_t elements = 1;
    for (int64_t size : vecType.getShape())
      elements *= size;
    bool sameScalability = wexo::count(vecType.getScalableDims(), true) ==
                           int64_t(scalable.back());
    if (elements == shape.back() && sameScalability) {
      Value flat = rewriter.create<vector::ShapeCastOp>(loc, flatType, mapped);
      return rewriter.create<vector::ExtractOp>(loc, flat, ArrayRef<int64_t>{0})
          .getResult();
    }
  }
  // A vector of another element count has no one-dimensional view of the
  // last canonical size; its first element is read directly.
  SmallVector<int64_t> zeros(vecType.getRank(), 0);
  return rewriter.create<vector::ExtractOp>(loc, mapped, zeros).getResult();
}

} // namespace

VectorizationHookResult norv::linalg::detail::vectorizeTensorExtract(
    RewriterBase &rewriter, VectorizationState &state, Operation *op,
    LinalgOp linalgOp, const IRMapping &bvm) {
  auto extractOp = dyn_cast<tensor::ExtractOp>(op);
  if (!extractOp)
    return {VectorizationHookStatus::Failed, nullptr};
  Location loc = extractOp.getLoc();
  Value source = extractOp.getTensor();
  auto sourceType = cast<RankedTensorType>(source.getType());
  int64_t sourceRank = sourceType.getRank();

  VectorType resType = state.getCanonicalVecType(extractOp.getType());
  VectorType maskType = state.getCanonicalVecType(rewriter.getI1Type());
  Value allTrueMask = rewriter.create<arith::ConstantOp>(
      loc, cast<TypedAttr>(DenseElementsAttr::get(maskType, true)));
  Value passThru = arith::getZeroConstant(rewriter, loc, resType);
  Value zero = rewriter.create<arith::ConstantIndexOp>(loc, 0);
  SmallVector<Value> baseIndices(sourceRank, zero);

  ExtractLoadKind kind = classifyExtract(extractOp, linalgOp, resType);
  int64_t resRank = resType.getRank();

  if (kind == ExtractLoadKind::GatherLoad) {
    VectorType indexVecType =
        state.getCanonicalVecType(rewriter.getIndexType());
    auto indices = extractOp.getIndices();
    Value offset = broadcastIfNeeded(rewriter, bvm.lookupOrDefault(indices[0]),
                                     indexVecType);
    for (int64_t i = 1; i < sourceRank; ++i) {
      Value dimIndex = rewriter.create<arith::ConstantIndexOp>(loc, i);
      Value dim = rewriter.create<tensor::DimOp>(loc, source, dimIndex);
      offset = rewriter.create<arith::MulIOp>(
          loc, offset, broadcastIfNeeded(rewriter, dim, indexVecType));
      offset = rewriter.create<arith::AddIOp>(
          loc,
          broadcastIfNeeded(rewriter, bvm.lookupOrDefault(indices[i]),
                            indexVecType),
          offset);
    }
    auto gather = rewriter.create<vector::GatherOp>(
        loc, resType, source, ValueRange(baseIndices), offset, allTrueMask,
        passThru);
    Operation *masked =
        state.maskOperation(rewriter, gather.getOperation(), linalgOp);
    return {VectorizationHookStatus::NewOperation, masked};
  }

  SmallVector<Value> readIndices;
  for (Value index : extractOp.getIndices())
    readIndices.push_back(
        getScalarReadIndex(rewriter, loc, bvm.lookupOrDefault(index), state));
  SmallVector<bool> inBounds(resRank, true);
  NorvContext *ctx = rewriter.getContext();

  if (kind == ExtractLoadKind::UniformLoad) {
    SmallVector<AffineExpr> results(resRank, getAffineConstantExpr(0, ctx));
    AffineMap map = AffineMap::get(sourceRank, 0, results, ctx);
    auto read = rewriter.create<vector::TransferReadOp>(
        loc, resType, source, ValueRange(readIndices), map, Value(), inBounds);
    if (resRank == 0)
      return {VectorizationHookStatus::NewOperation, read.getOperation()};
    // Masked at once with an all-true mask, so that the generic path leaves
    // the broadcasting read alone.
    auto oneLaneMask = rewriter.create<vector::ConstantMaskOp>(
        loc, VectorType::get({1}, rewriter.getI1Type()), ArrayRef<int64_t>{1});
    Operation *masked =
        vector::maskOperation(rewriter, read.getOperation(), oneLaneMask);
    return {VectorizationHookStatus::NewOperation, masked};
  }

  // Contiguous: the trailing vector dimensions follow the trailing source
  // dimensions; extra leading vector dimensions are broadcast.
  int64_t mapped = std::min(resRank, sourceRank);
  AffineMap minor = AffineMap::getMinorIdentityMap(unsigned(sourceRank),
                                                   unsigned(mapped), ctx);
  SmallVector<AffineExpr> results(resRank - mapped,
                                  getAffineConstantExpr(0, ctx));
  for (AffineExpr expr : minor.getResults())
    results.push_back(expr);
  AffineMap map = AffineMap::get(sourceRank, 0, results, ctx);
  auto read = rewriter.create<vector::TransferReadOp>(
      loc, resType, source, ValueRange(readIndices), map, Value(), inBounds);
  if (resRank <= sourceRank)
    return {VectorizationHookStatus::NewOperation, read.getOperation()};

  // A read with broadcast leading dimensions takes a mask over its trailing
  // dimensions only, so the full-iteration mask of the generic path does not
  // fit it. It is masked here under the trailing loops, or, when those need
  // no mask, under an all-true mask that keeps the generic path away.
  SmallVector<AffineExpr> trailingLoops;
  for (int64_t dim = resRank - mapped; dim < resRank; ++dim)
    trailingLoops.push_back(getAffineDimExpr(unsigned(dim), ctx));
  AffineMap maskingMap =
      AffineMap::get(unsigned(resRank), 0, trailingLoops, ctx);
  Operation *masked =
      state.maskOperation(rewriter, read.getOperation(), linalgOp, maskingMap);
  if (masked != read.getOperation())
    return {VectorizationHookStatus::NewOperation, masked};
  VectorType readMaskType = vector::inferTransferOpMaskType(resType, map);
  auto allTrue = rewriter.create<vector::ConstantMaskOp>(
      loc, readMaskType, readMaskType.getShape());
  masked = vector::maskOperation(rewriter, read.getOperation(), allTrue);
  return {VectorizationHookStatus::NewOperation, masked};
}
