//===- Specialize.cpp - Generic ops back to named and category ops --------===//
//
// The entry point of specialization with its fixed order of attempts
// (elementwise, contraction, data movement, convolution), the contraction
// arm (matmul, batch matmul, mmt4d and `linalg.contract`, including the
// signedness of the casts in the body), and the pattern that wraps it.
//
//===----------------------------------------------------------------------===//
#include "SpecializeDetail.h"

#include <linalg-transforms/Patterns/Specialization.h>
#include <linalg-transforms/Transforms/Specialization.h>

#include <norv/Analysis/SliceAnalysis.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/CastInterfaces.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

//===----------------------------------------------------------------------===//
// Contractions
//===----------------------------------------------------------------------===//

/// The pair test of contraction bodies, less `arith.addi` on i1: that is an
/// exclusive or, while the named ops accumulate booleans with an inclusive
/// or, so such a body has no named or category equivalent.
bool isSpecializableContractionPair(Operation *elem, Operation *reduce) {
  if (!isSupportedContractionPair(elem, reduce))
    return false;
  if (!isa<arith::AddIOp>(reduce))
    return true;
  auto type = dyn_cast<IntegerType>(reduce->getResult(0).getType());
  return !type || type.getWidth() != 1;
}

/// How two results of an operand's map relate to two expected loops.
enum class IndexMatchResult { InOrder = 0, Swapped = 1, NoMatch = 2 };

/// Compares results `pos` and `pos + 1` of `map` with the loops
/// (`expected0`, `expected1`).
IndexMatchResult matchOperandMap(AffineMap map, unsigned pos,
                                 unsigned expected0, unsigned expected1) {
  if (map.getNumResults() < pos + 2)
    return IndexMatchResult::NoMatch;
  auto first = dyn_cast<AffineDimExpr>(map.getResult(pos));
  auto second = dyn_cast<AffineDimExpr>(map.getResult(pos + 1));
  if (!first || !second)
    return IndexMatchResult::NoMatch;
  if (first.getPosition() == expected0 && second.getPosition() == expected1)
    return IndexMatchResult::InOrder;
  if (first.getPosition() == expected1 && second.getPosition() == expected0)
    return IndexMatchResult::Swapped;
  return IndexMatchResult::NoMatch;
}

/// The cast every named matmul-like op applies to its inputs, read from the
/// casts in `body`: unsigned when every signed-aware cast is unsigned,
/// signed when they are all signed or there are none. Fails when casts of
/// both kinds appear, or a cast never reaches a multiplication.
FailureOr<TypeFn> getCastTypeForMatmulLikeOp(Block &body) {
  bool invalidCast = false;
  std::optional<TypeFn> recorded;
  bool mixed = false;
  auto record = [&](TypeFn kind) {
    if (recorded && *recorded != kind)
      mixed = true;
    recorded = kind;
  };
  body.walk([&](Operation *op) {
    if (!isa<CastOpInterface>(op))
      return WalkResult::advance();
    SetVector<Operation *> slice;
    getForwardSlice(op, slice);
    bool reachesMul = false;
    for (Operation *user : slice)
      if (isa<arith::MulFOp, arith::MulIOp, complex::MulOp>(user))
        reachesMul = true;
    if (!reachesMul) {
      invalidCast = true;
      return WalkResult::interrupt();
    }
    if (isa<arith::ExtUIOp, arith::UIToFPOp, arith::FPToUIOp>(op))
      record(TypeFn::cast_unsigned);
    else if (isa<arith::ExtSIOp, arith::SIToFPOp, arith::FPToSIOp>(op))
      record(TypeFn::cast_signed);
    return WalkResult::advance();
  });
  if (invalidCast || mixed)
    return failure();
  return recorded.value_or(TypeFn::cast_signed);
}

/// Builds `ContractOpTy` on the generic's two inputs and init with `maps`
/// and the cast, and replaces the generic by it.
template <typename ContractOpTy>
LinalgOp replaceWithMatmulVariant(RewriterBase &rewriter, GenericOp genericOp,
                                  ArrayRef<AffineMap> maps, TypeFn castKind) {
  SmallVector<NamedAttribute> attrs;
  if (castKind == TypeFn::cast_unsigned)
    attrs.push_back(rewriter.getNamedAttr(
        "cast", TypeFnAttr::get(rewriter.getContext(), TypeFn::cast_unsigned)));
  attrs.push_back(rewriter.getNamedAttr("indexing_maps",
                                        rewriter.getAffineMapArrayAttr(maps)));
  SmallVector<Value> inputs = genericOp.getDpsInputs();
  SmallVector<Value> inits = genericOp.getDpsInits();
  auto newOp = rewriter.create<ContractOpTy>(
      genericOp.getOperation()->getLoc(), ValueRange{inputs[0], inputs[1]},
      ValueRange{inits[0]}, ArrayRef<NamedAttribute>(attrs));
  rewriter.replaceOp(genericOp.getOperation(), newOp.getOperation());
  return LinalgOp(newOp.getOperation());
}

/// `linalg.matmul` or `linalg.batch_matmul` when the generic's loops are
/// the batch loops first (in order) and one m, n and k loop.
FailureOr<LinalgOp> specializeToMatmul(RewriterBase &rewriter,
                                       GenericOp genericOp,
                                       const ContractionDimensions &dims,
                                       TypeFn castKind) {
  SmallVector<AffineMap> maps = genericOp.getIndexingMapsArray();
  unsigned numBatch = static_cast<unsigned>(dims.batch.size());
  for (AffineMap map : maps)
    if (map.getNumResults() != numBatch + 2)
      return failure();
  if (maps[0].getNumDims() != numBatch + 3)
    return failure();
  for (AffineMap map : maps)
    for (unsigned i = 0; i < numBatch; ++i)
      if (map.getResult(i) != getAffineDimExpr(i, rewriter.getContext()))
        return failure();

  unsigned m = dims.m[0], n = dims.n[0], k = dims.k[0];
  IndexMatchResult lhs = matchOperandMap(maps[0], numBatch, m, k);
  IndexMatchResult rhs = matchOperandMap(maps[1], numBatch, k, n);
  IndexMatchResult out = matchOperandMap(maps[2], numBatch, m, n);
  if (lhs == IndexMatchResult::NoMatch || rhs == IndexMatchResult::NoMatch ||
      out == IndexMatchResult::NoMatch)
    return failure();

  // Canonical loop order: batch loops, then m, n, k.
  NorvContext *ctx = rewriter.getContext();
  unsigned numDims = numBatch + 3;
  auto canonicalMap = [&](unsigned first, unsigned second,
                          IndexMatchResult order) {
    SmallVector<AffineExpr> results;
    for (unsigned i = 0; i < numBatch; ++i)
      results.push_back(getAffineDimExpr(i, ctx));
    if (order == IndexMatchResult::Swapped)
      std::swap(first, second);
    results.push_back(getAffineDimExpr(first, ctx));
    results.push_back(getAffineDimExpr(second, ctx));
    return AffineMap::get(numDims, 0, results, ctx);
  };
  unsigned mDim = numBatch, nDim = numBatch + 1, kDim = numBatch + 2;
  SmallVector<AffineMap> newMaps = {canonicalMap(mDim, kDim, lhs),
                                    canonicalMap(kDim, nDim, rhs),
                                    canonicalMap(mDim, nDim, out)};
  if (numBatch > 0)
    return replaceWithMatmulVariant<BatchMatmulOp>(rewriter, genericOp, newMaps,
                                                   castKind);
  return replaceWithMatmulVariant<MatmulOp>(rewriter, genericOp, newMaps,
                                            castKind);
}

/// `linalg.mmt4d` when each operand reads one outer and one inner tile pair.
/// The generic's maps are kept, with its loops renumbered into the loop
/// order of the named op (m, n, k, m0, n0, k0), whose iterator types are
/// fixed.
FailureOr<LinalgOp> specializeLinalgMmt4D(RewriterBase &rewriter,
                                          GenericOp genericOp,
                                          const ContractionDimensions &dims,
                                          TypeFn castKind) {
  SmallVector<AffineMap> maps = genericOp.getIndexingMapsArray();
  for (AffineMap map : maps)
    if (map.getNumResults() != 4 || map.getNumDims() != 6)
      return failure();
  const auto &m = dims.m, &n = dims.n, &k = dims.k;
  IndexMatchResult matches[] = {matchOperandMap(maps[0], 0, m[0], k[0]),
                                matchOperandMap(maps[0], 2, m[1], k[1]),
                                matchOperandMap(maps[1], 0, k[0], n[0]),
                                matchOperandMap(maps[1], 2, k[1], n[1]),
                                matchOperandMap(maps[2], 0, m[0], n[0]),
                                matchOperandMap(maps[2], 2, m[1], n[1])};
  for (IndexMatchResult match : matches)
    if (match == IndexMatchResult::NoMatch)
      return failure();

  NorvContext *ctx = rewriter.getContext();
  unsigned newPosition[6];
  unsigned order[6] = {m[0], n[0], k[0], m[1], n[1], k[1]};
  for (unsigned i = 0; i < 6; ++i)
    newPosition[order[i]] = i;
  SmallVector<AffineMap> newMaps;
  for (AffineMap map : maps) {
    SmallVector<AffineExpr> results;
    for (AffineExpr result : map.getResults())
      results.push_back(getAffineDimExpr(
          newPosition[cast<AffineDimExpr>(result).getPosition()], ctx));
    newMaps.push_back(AffineMap::get(6, 0, results, ctx));
  }
  return replaceWithMatmulVariant<Mmt4DOp>(rewriter, genericOp, newMaps,
                                           castKind);
}

/// The contraction arm: `linalg.contract` in category mode, else matmul,
/// batch matmul or mmt4d.
FailureOr<LinalgOp> specializeLinalgContractions(RewriterBase &rewriter,
                                                 GenericOp genericOp,
                                                 bool produceCategoryOps) {
  Operation *op = genericOp.getOperation();
  if (genericOp.getNumDpsInputs() != 2 || genericOp.getNumDpsInits() != 1)
    return failure();
  SmallVector<AffineMap> maps = genericOp.getIndexingMapsArray();
  for (AffineMap map : maps)
    if (!map.isProjectedPermutation(/*allowZeroInResults=*/false))
      return failure();
  if (!linalg::detail::isContractionBody(*genericOp.getBlock(),
                                         isSpecializableContractionPair))
    return failure();
  FailureOr<TypeFn> castKind =
      getCastTypeForMatmulLikeOp(*genericOp.getBlock());
  if (failed(castKind))
    return rewriter.notifyMatchFailure(
        op, "contains invalid cast ops for the named matmul op");

  if (produceCategoryOps)
    return replaceWithMatmulVariant<ContractOp>(rewriter, genericOp, maps,
                                                *castKind);

  FailureOr<ContractionDimensions> dims = inferContractionDims(LinalgOp(op));
  if (failed(dims))
    return failure();
  size_t numM = dims->m.size(), numN = dims->n.size(), numK = dims->k.size();
  if (numM == 1 && numN == 1 && numK == 1)
    return specializeToMatmul(rewriter, genericOp, *dims, *castKind);
  if (numM == 2 && numN == 2 && numK == 2)
    return specializeLinalgMmt4D(rewriter, genericOp, *dims, *castKind);
  return failure();
}

//===----------------------------------------------------------------------===//
// Data movement
//===----------------------------------------------------------------------===//

template <typename NewOp, typename... Args>
LinalgOp replaceWithDataMovement(RewriterBase &rewriter, GenericOp genericOp,
                                 Args &&...args) {
  auto newOp = rewriter.create<NewOp>(genericOp.getOperation()->getLoc(),
                                      std::forward<Args>(args)...);
  rewriter.replaceOp(genericOp.getOperation(), newOp.getOperation());
  return LinalgOp(newOp.getOperation());
}

} // namespace

FailureOr<LinalgOp> norv::linalg::specializeGenericOp(
    RewriterBase &rewriter, GenericOp genericOp,
    const GenericOpSpecializationOptions &options) {
  Operation *op = genericOp.getOperation();
  bool categoryOps = options.produceCategoryOps;
  if (isaElemwiseSingleUnaryOpInterface(genericOp, categoryOps) ||
      isaElemwiseSingleBinaryOpInterface(genericOp, categoryOps))
    return detail::specializeLinalgElementwise(rewriter, genericOp,
                                               categoryOps);
  LinalgOp linalgOp(op);
  if (isaContractionOpInterface(linalgOp))
    return specializeLinalgContractions(rewriter, genericOp, categoryOps);
  if (categoryOps)
    return rewriter.notifyMatchFailure(
        op, "no matching category op specialization");

  if (isaCopyOpInterface(linalgOp)) {
    SmallVector<Value> inputs = genericOp.getDpsInputs();
    SmallVector<Value> inits = genericOp.getDpsInits();
    return replaceWithDataMovement<CopyOp>(rewriter, genericOp, inputs[0],
                                           inits[0]);
  }
  if (std::optional<Value> fillValue = isaFillOpInterface(genericOp)) {
    SmallVector<Value> inits = genericOp.getDpsInits();
    return replaceWithDataMovement<FillOp>(rewriter, genericOp, *fillValue,
                                           inits[0]);
  }
  if (std::optional<SmallVector<int64_t>> dimensions =
          isaBroadcastOpInterface(genericOp)) {
    SmallVector<Value> inputs = genericOp.getDpsInputs();
    SmallVector<Value> inits = genericOp.getDpsInits();
    return replaceWithDataMovement<BroadcastOp>(rewriter, genericOp, inputs[0],
                                                inits[0],
                                                ArrayRef<int64_t>(*dimensions));
  }
  if (std::optional<SmallVector<int64_t>> permutation =
          isaTransposeOpInterface(genericOp)) {
    SmallVector<Value> inputs = genericOp.getDpsInputs();
    SmallVector<Value> inits = genericOp.getDpsInits();
    return replaceWithDataMovement<TransposeOp>(
        rewriter, genericOp, inputs[0], inits[0],
        ArrayRef<int64_t>(*permutation));
  }
  if (isaConvolutionOpInterface(linalgOp, /*allowEmptyConvolvedDims=*/false))
    return detail::specializeLinalgConvolutions(rewriter, genericOp);
  return rewriter.notifyMatchFailure(op, "no matching named op specialization");
}

LogicalResult
LinalgSpecializationPattern::matchAndRewrite(GenericOp op,
                                             PatternRewriter &rewriter) const {
  return success(succeeded(specializeGenericOp(rewriter, op, options)));
}

void norv::linalg::populateLinalgGenericOpsSpecializationPatterns(
    RewritePatternSet &patterns,
    const GenericOpSpecializationOptions &options) {
  patterns.add<LinalgSpecializationPattern>(patterns.getContext(), options);
}
