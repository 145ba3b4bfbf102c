//===- BlockPackMatmul.cpp - Block packing of matmuls and its pass --------===//
//
// Block packing cuts M, N and K of a matmul on tensors into blocks: the
// operands are packed into block tensors (two block-counting dims followed
// by two in-block dims, after any batch dims), the multiplication runs as a
// `linalg.generic` over the blocks, and the result is unpacked again. The
// packing is greedy matmul packing; the LHS and RHS block orders are then
// fixed by pack transpositions. The pattern family and the pass
// "linalg-block-pack-matmul" drive it with a control function.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Packing.h>
#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The loop that result `position` of `map` reads, when it is a plain dim.
std::optional<unsigned> getResultLoop(AffineMap map, unsigned position) {
  auto dimExpr = dyn_cast<AffineDimExpr>(map.getResult(position));
  if (!dimExpr)
    return std::nullopt;
  return dimExpr.getPosition();
}

/// Transposes the block layout of one packed operand (rank 2 plus leading
/// batch dims) so that its outer and inner block orders are swapped exactly
/// when `transposeOuter` / `transposeInner` say the final layout differs
/// from the one `packedMatmulLoops` (the m loops of the LHS, the k loops of
/// the RHS, ending in the packed loop and its inner loop) describes.
FailureOr<TransposedPackResult>
transposePackedMatmul(RewriterBase &rewriter, LinalgOp linalgOp, PackOp packOp,
                      AffineMap operandMap,
                      ArrayRef<unsigned> packedMatmulLoops, bool transposeOuter,
                      bool transposeInner) {
  if (!packOp.hasPureTensorSemantics())
    return failure();
  unsigned numResults = operandMap.getNumResults();
  if (numResults < 4 || packedMatmulLoops.size() < 2)
    return failure();
  std::optional<unsigned> outerLoop = getResultLoop(operandMap, numResults - 4);
  std::optional<unsigned> innerLoop = getResultLoop(operandMap, numResults - 2);
  if (!outerLoop || !innerLoop)
    return failure();

  bool innerIsPackedLoop = *innerLoop == packedMatmulLoops.back();
  bool outerIsPackedLoop =
      *outerLoop == packedMatmulLoops[packedMatmulLoops.size() - 2];
  bool swapInner = transposeInner == innerIsPackedLoop;
  bool swapOuter = transposeOuter == outerIsPackedLoop;

  SmallVector<int64_t> innerPerm =
      swapInner ? SmallVector<int64_t>{1, 0} : SmallVector<int64_t>{0, 1};
  SmallVector<int64_t> outerPerm;
  int64_t outerRank = static_cast<int64_t>(numResults) - 2;
  for (int64_t dim = 0; dim < outerRank - 2; ++dim)
    outerPerm.push_back(dim);
  if (swapOuter) {
    outerPerm.push_back(outerRank - 1);
    outerPerm.push_back(outerRank - 2);
  } else {
    outerPerm.push_back(outerRank - 2);
    outerPerm.push_back(outerRank - 1);
  }
  return packTranspose(rewriter, packOp, linalgOp, UnPackOp(), outerPerm,
                       innerPerm);
}

/// Options the pass lets through unchecked but packing cannot honour:
/// factors of 0 would leave an operand without the pack the transpositions
/// read, and the order and multiples must fit the three matmul loops.
/// Returns the reason, or null when the options are usable.
const char *getInvalidOptionsReason(const BlockPackMatmulOptions &options) {
  for (int64_t factor : options.blockFactors)
    if (factor <= 0)
      return "require positive tile factors";
  SmallVector<int64_t> order(options.mnkOrder.begin(), options.mnkOrder.end());
  if (order.size() != 3 || !isPermutationVector(order))
    return "require mnk order to be a permutation of 0, 1, 2";
  if (!options.mnkPaddedMultiples.empty() &&
      options.mnkPaddedMultiples.size() != 3)
    return "require 0 or 3 padded multiples";
  for (int64_t multiple : options.mnkPaddedMultiples)
    if (multiple < 0)
      return "require non-negative padded multiples";
  return nullptr;
}

/// True when the innermost m, n and k loops, the ones greedy packing tiles
/// by block factors 0, 1 and 2, have static extents that their packed size
/// divides: the factor, or the padded multiple where one is set
/// (the whole loop then becomes one tile of that multiple).
bool isFullTilePacking(LinalgOp linalgOp,
                       const BlockPackMatmulOptions &options) {
  FailureOr<ContractionDimensions> dims = inferContractionDims(linalgOp);
  if (failed(dims) || dims->m.empty() || dims->n.empty() || dims->k.empty())
    return false;

  // The static extents are read from the operand shapes, so the test
  // creates nothing (a dynamic extent is never a full-tile packing).
  SmallVector<int64_t> extents = linalgOp.getStaticLoopRanges();
  const size_t mnkLoops[] = {dims->m.back(), dims->n.back(), dims->k.back()};
  for (size_t i = 0; i < 3; ++i) {
    if (mnkLoops[i] >= extents.size() ||
        ShapedType::isDynamic(extents[mnkLoops[i]]))
      return false;
    int64_t extent = extents[mnkLoops[i]];
    int64_t tile = options.blockFactors[i];
    if (!options.mnkPaddedMultiples.empty() &&
        options.mnkPaddedMultiples[i] != 0)
      tile = options.mnkPaddedMultiples[i];
    if (extent % tile != 0)
      return false;
  }
  return true;
}

/// Block-packs matmul-like ops of class `OpTy` through `blockPackMatmul`.
template <typename OpTy>
struct BlockPackMatmul : public OpRewritePattern<OpTy> {
  BlockPackMatmul(NorvContext *context, BlockPackMatmulControlFn controlFn,
                  PatternBenefit benefit = 1)
      : OpRewritePattern<OpTy>(context, benefit),
        controlFn(std::move(controlFn)) {}

  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    if (failed(
            blockPackMatmul(rewriter, LinalgOp(op.getOperation()), controlFn)))
      return failure();
    return success();
  }

private:
  BlockPackMatmulControlFn controlFn;
};

/// A generic is packed only when it is a 2-D matmul, plain or with one
/// operand transposed.
template <>
struct BlockPackMatmul<GenericOp> : public OpRewritePattern<GenericOp> {
  BlockPackMatmul(NorvContext *context, BlockPackMatmulControlFn controlFn,
                  PatternBenefit benefit = 1)
      : OpRewritePattern<GenericOp>(context, benefit),
        controlFn(std::move(controlFn)) {}

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    LinalgOp linalgOp(op.getOperation());
    // The cheap map test goes first; the contraction test that names the
    // reason only runs when someone listens for it.
    if (!isSuitableMatmul(linalgOp))
      return rewriter.notifyMatchFailure(
          op.getOperation(), [&](Diagnostic &diag) {
            diag << (isaContractionOpInterface(linalgOp)
                         ? "not a suitable matmul"
                         : "not a contraction");
          });
    if (!isaContractionOpInterface(linalgOp))
      return rewriter.notifyMatchFailure(op.getOperation(),
                                         "not a contraction");
    if (failed(blockPackMatmul(rewriter, linalgOp, controlFn)))
      return failure();
    return success();
  }

private:
  static bool isSuitableMatmul(LinalgOp linalgOp) {
    // Every candidate has three maps of three loops and two results; the
    // blocked generics this pattern produces are turned down here without
    // building the candidates.
    SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
    if (maps.size() != 3 || wexo::any_of(maps, [](AffineMap map) {
          return map.getNumDims() != 3 || map.getNumSymbols() != 0 ||
                 map.getNumResults() != 2;
        }))
      return false;
    NorvContext *context = linalgOp.getOperation()->getContext();
    AffineExpr d0 = getAffineDimExpr(0, context);
    AffineExpr d1 = getAffineDimExpr(1, context);
    AffineExpr d2 = getAffineDimExpr(2, context);
    auto map = [&](AffineExpr a, AffineExpr b) {
      return AffineMap::get(3, 0, {a, b}, context);
    };
    SmallVector<SmallVector<AffineMap, 3>, 3> candidates = {
        {map(d0, d2), map(d2, d1), map(d0, d1)},
        {map(d2, d0), map(d2, d1), map(d0, d1)},
        {map(d0, d2), map(d1, d2), map(d0, d1)}};
    for (const SmallVector<AffineMap, 3> &candidate : candidates)
      if (ArrayRef<AffineMap>(maps) == ArrayRef<AffineMap>(candidate))
        return true;
    return false;
  }

  BlockPackMatmulControlFn controlFn;
};

} // namespace

FailureOr<PackResult> norv::linalg::blockPackMatmul(
    RewriterBase &rewriter, LinalgOp linalgOp,
    const BlockPackMatmulControlFn &controlPackMatmul) {
  Operation *operation = linalgOp.getOperation();
  if (auto batchMatmul = dyn_cast<BatchMatmulOp>(operation))
    if (batchMatmul.hasUserDefinedMaps())
      return rewriter.notifyMatchFailure(
          operation,
          "only batch_matmul ops with non-extended semantics are supported");
  if (linalgOp.hasPureBufferSemantics())
    return rewriter.notifyMatchFailure(operation, "require tensor semantics");

  std::optional<BlockPackMatmulOptions> options;
  if (controlPackMatmul)
    options = controlPackMatmul(linalgOp);
  if (!options)
    return rewriter.notifyMatchFailure(operation, "invalid packing options");
  if (options->blockFactors.size() != 3)
    return rewriter.notifyMatchFailure(operation, "require 3 tile factors");
  if (const char *reason = getInvalidOptionsReason(*options))
    return rewriter.notifyMatchFailure(operation, reason);
  SmallVector<OpFoldResult> mnkTileSizes;
  for (int64_t factor : options->blockFactors)
    mnkTileSizes.push_back(rewriter.getIndexAttr(factor));

  if (!options->allowPadding && !isFullTilePacking(linalgOp, *options))
    return rewriter.notifyMatchFailure(operation,
                                       "expect packing full tiles only");

  FailureOr<PackResult> packed;
  {
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPointAfter(operation);
    packed = packMatmulGreedily(rewriter, linalgOp, mnkTileSizes,
                                options->mnkPaddedMultiples, options->mnkOrder);
  }
  if (failed(packed))
    return failure();

  LinalgOp packedOp = packed->packedOp;
  FailureOr<ContractionDimensions> packedDims = inferContractionDims(packedOp);
  if (failed(packedDims))
    return failure();
  SmallVector<AffineMap> packedMaps = packedOp.getIndexingMapsArray();
  if (packed->operandPacks.size() < 2)
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  FailureOr<TransposedPackResult> lhs = transposePackedMatmul(
      rewriter, packedOp, packed->operandPacks[0], packedMaps[0], packedDims->m,
      options->lhsTransposeOuterBlocks, options->lhsTransposeInnerBlocks);
  if (failed(lhs))
    return failure();
  packed->operandPacks[0] = lhs->newPackOp;
  packed->packedOp = lhs->newLinalgOp;

  FailureOr<TransposedPackResult> rhs = transposePackedMatmul(
      rewriter, packed->packedOp, packed->operandPacks[1], packedMaps[1],
      packedDims->k, options->rhsTransposeOuterBlocks,
      options->rhsTransposeInnerBlocks);
  if (failed(rhs))
    return failure();
  packed->operandPacks[1] = rhs->newPackOp;
  packed->packedOp = rhs->newLinalgOp;
  return packed;
}

void norv::linalg::populateBlockPackMatmulPatterns(
    RewritePatternSet &patterns, const BlockPackMatmulControlFn &controlFn) {
  NorvContext *context = patterns.getContext();
  patterns.add<BlockPackMatmul<GenericOp>>(context, controlFn);
  patterns.add<BlockPackMatmul<MatmulOp>>(context, controlFn);
  patterns.add<BlockPackMatmul<BatchMatmulOp>>(context, controlFn);
}

//===----------------------------------------------------------------------===//
// The pass
//===----------------------------------------------------------------------===//

namespace norv {
namespace impl {
/// The generated-style base: identity, texts, dependent dialects, options
/// and cloning.
template <typename DerivedT>
class LinalgBlockPackMatmulBase
    : public PassBase<DerivedT, linalg::LinalgDialect, tensor::TensorDialect> {
public:
  LinalgBlockPackMatmulBase()
      : PassBase<DerivedT, linalg::LinalgDialect, tensor::TensorDialect>(
            "linalg-block-pack-matmul", "LinalgBlockPackMatmul",
            "Convert linalg matmul ops to block layout and back") {}

protected:
  Pass::ListOption<int64_t> blockFactors{
      *this, "block-factors", "Block factors (mb, nb, kb) for relayout",
      kPositive};
  Pass::Option<bool> allowPadding{*this, "allow-padding",
                                  "Allow packing padding", true};
  Pass::ListOption<int64_t> mnkPaddedMultiples{
      *this, "mnk-padded-multiples", "Next multiples of the packing sizes",
      kNonNegative};
  Pass::ListOption<int64_t> mnkOrder{
      *this, "mnk-order", "Permutation of matmul (M, N, K) dimensions order"};
  Pass::Option<bool> lhsTransposeOuterBlocks{
      *this, "lhs-transpose-outer-blocks",
      "Transpose LHS outer block layout [MB][KB] -> [KB][MB]", false};
  Pass::Option<bool> lhsTransposeInnerBlocks{
      *this, "lhs-transpose-inner-blocks",
      "Transpose LHS inner block layout [mb][kb] -> [kb][mb]", false};
  Pass::Option<bool> rhsTransposeOuterBlocks{
      *this, "rhs-transpose-outer-blocks",
      "Transpose RHS outer block layout [KB][NB] -> [NB][KB]", true};
  Pass::Option<bool> rhsTransposeInnerBlocks{
      *this, "rhs-transpose-inner-blocks",
      "Transpose RHS inner block layout [kb][nb] -> [nb][kb]", true};

public:
  /// The three lists, when given, name m, n and k once each; packing would
  /// refuse every matmul otherwise.
  LogicalResult verifyOptions(OptionErrorReporter report) const override {
    bool ok = succeeded(checkOptionSize(blockFactors, 3, report));
    ok &= succeeded(checkOptionSize(mnkPaddedMultiples, 3, report));
    ok &= succeeded(checkOptionSize(mnkOrder, 3, report)) &&
          succeeded(checkOptionPermutation(mnkOrder, report));
    return success(ok);
  }
};
} // namespace impl
} // namespace norv

namespace {

class LinalgBlockPackMatmul
    : public impl::LinalgBlockPackMatmulBase<LinalgBlockPackMatmul> {
public:
  LinalgBlockPackMatmul() = default;

  /// Takes every option from the record's field of the same name.
  void setOptions(const LinalgBlockPackMatmulOptions &options) {
    blockFactors = ArrayRef<int64_t>(options.blockFactors);
    allowPadding = options.allowPadding;
    mnkPaddedMultiples = ArrayRef<int64_t>(options.mnkPaddedMultiples);
    mnkOrder = ArrayRef<int64_t>(options.mnkOrder);
    lhsTransposeOuterBlocks = options.lhsTransposeOuterBlocks;
    lhsTransposeInnerBlocks = options.lhsTransposeInnerBlocks;
    rhsTransposeOuterBlocks = options.rhsTransposeOuterBlocks;
    rhsTransposeInnerBlocks = options.rhsTransposeInnerBlocks;
  }

  void runOnOperation() override {
    Operation *op = getOperation();
    BlockPackMatmulOptions options;
    options.blockFactors.assign(blockFactors.begin(), blockFactors.end());
    options.allowPadding = allowPadding;
    options.mnkPaddedMultiples.assign(mnkPaddedMultiples.begin(),
                                      mnkPaddedMultiples.end());
    if (!mnkOrder.empty())
      options.mnkOrder.assign(mnkOrder.begin(), mnkOrder.end());
    options.lhsTransposeOuterBlocks = lhsTransposeOuterBlocks;
    options.lhsTransposeInnerBlocks = lhsTransposeInnerBlocks;
    options.rhsTransposeOuterBlocks = rhsTransposeOuterBlocks;
    options.rhsTransposeInnerBlocks = rhsTransposeInnerBlocks;
    BlockPackMatmulControlFn controlFn =
        [options](LinalgOp) -> std::optional<BlockPackMatmulOptions> {
      return options;
    };

    RewritePatternSet patterns(op->getContext());
    populateBlockPackMatmulPatterns(patterns, controlFn);
    FrozenRewritePatternSet frozen(std::move(patterns));
    for (Region &region : op->getRegions())
      if (failed(applyPatternsGreedily(region, frozen)))
        return signalPassFailure();
  }
};

} // namespace

namespace norv {
namespace impl {
namespace {
/// Creates the pass with each option taken from `options`.
std::unique_ptr<Pass>
createLinalgBlockPackMatmul(const LinalgBlockPackMatmulOptions &options) {
  auto pass = std::make_unique<LinalgBlockPackMatmul>();
  pass->setOptions(options);
  return pass;
}
} // namespace
} // namespace impl
} // namespace norv

std::unique_ptr<Pass> norv::createLinalgBlockPackMatmul() {
  return std::make_unique<LinalgBlockPackMatmul>();
}

std::unique_ptr<Pass>
norv::createLinalgBlockPackMatmul(LinalgBlockPackMatmulOptions options) {
  return impl::createLinalgBlockPackMatmul(options);
}
