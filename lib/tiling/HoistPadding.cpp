//===- HoistPadding.cpp - Hoisting of tensor.pad out of loop nests --------===//
//
// A tensor.pad of a slice of a tensor available outside a nest of scf.for
// loops pads one tile per iteration. Hoisting computes every tile before
// the loops, in a packing loop nest that inserts each padded tile into one
// packed tensor with a leading dimension per loop whose induction variable
// indexes the tile, and replaces the pad by a slice of that tensor at the
// current iteration. The analysis decides which loops index the tile (the
// packing loops) and which ops the packing nest must clone; everything that
// can make the rewrite fail is checked before the first op is created, so a
// failure leaves at most the loop-invariant subset hoisting the analysis
// starts with.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Hoisting.h>

#include <norv/Analysis/RegionUtils.h>
#include <norv/Analysis/SliceAnalysis.h>
#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/IRMapping.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Interfaces/SubsetOpInterface.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

namespace {

/// True when `value` is defined outside `outer` or by a constant-like op.
bool isDefinedOutsideOrConstant(scf::ForOp outer, Value value) {
  if (cast<LoopLikeOpInterface>(outer.getOperation())
          .isDefinedOutsideOfLoop(value))
    return true;
  Operation *def = value.getDefiningOp();
  return def && def->hasTrait<OpTrait::ConstantLike>();
}

/// The iteration number of `loop` as an index value, computable anywhere
/// inside `outer`; null when its lower bound or step varies inside `outer`.
Value buildLoopIterationCount(RewriterBase &rewriter, scf::ForOp outer,
                              scf::ForOp loop) {
  Value lb = loop.getLowerBound(), step = loop.getStep();
  if (!isDefinedOutsideOrConstant(outer, lb) ||
      !isDefinedOutsideOrConstant(outer, step))
    return Value();
  AffineExpr d0, d1, s0;
  bindDims(rewriter.getContext(), d0, d1);
  bindSymbols(rewriter.getContext(), s0);
  AffineMap map = AffineMap::get(2, 1, (d0 - d1).ceilDiv(s0));
  return rewriter.createOrFold<affine::AffineApplyOp>(
      loop.getLoc(), map, ValueRange{loop.getInductionVar(), lb, step});
}

/// Whether a pad can be hoisted, over which loops, and what the packing
/// loop nest must clone. Built once per attempt.
struct HoistPaddingAnalysis {
  HoistPaddingAnalysis(tensor::PadOp padOp, int numLoops);
  HoistPaddingAnalysis(tensor::PadOp padOp, scf::ForOp outermost);

  bool isValid() const { return valid.has_value() && *valid; }
  bool isInvalid() const { return valid.has_value() && !*valid; }

  /// Hoists loop-invariant subsets out of the outermost loop when the
  /// slice's source is defined in it; this stays even if the analysis
  /// turns invalid later.
  void enableHoistPadding(RewriterBase &rewriter);
  void finalizeHoistPaddingAnalysis();
  /// Keeps in the backward slice only what computes the pad's indices.
  LogicalResult dropNonIndexDependencies();
  /// The leading extents of the packed tensor, one per packing loop, built
  /// before the outermost loop; fails when some loop's trip count has no
  /// bound available there.
  FailureOr<SmallVector<Value>> getHoistedPackedTensorSizes(RewriterBase &,
                                                            Location loc);

  std::optional<bool> valid;
  tensor::PadOp opToHoist;
  /// Innermost first.
  SmallVector<scf::ForOp> reverseEnclosingLoops;
  scf::ForOp outermostEnclosingForOp;
  SetVector<Operation *> backwardSlice;
  /// Outermost first.
  SmallVector<scf::ForOp> packingLoops;
  tensor::ExtractSliceOp sliceOp;
  scf::ForOp padConsumingForOp;

private:
  void initSlice();
  bool isSliceSourceOutside();
  void computeBackwardSlice();
};

HoistPaddingAnalysis::HoistPaddingAnalysis(tensor::PadOp padOp, int numLoops)
    : opToHoist(padOp) {
  Operation *parent = padOp->getParentOp();
  while (numLoops > 0 && parent) {
    auto loop = dyn_cast<scf::ForOp>(parent);
    if (!loop)
      break;
    reverseEnclosingLoops.push_back(loop);
    parent = parent->getParentOp();
    --numLoops;
  }
  if (reverseEnclosingLoops.empty()) {
    valid = false;
    return;
  }
  outermostEnclosingForOp = reverseEnclosingLoops.back();
  initSlice();
}

HoistPaddingAnalysis::HoistPaddingAnalysis(tensor::PadOp padOp,
                                           scf::ForOp outermost)
    : opToHoist(padOp) {
  if (outermost) {
    for (Operation *parent = padOp->getParentOp(); parent;
         parent = parent->getParentOp()) {
      auto loop = dyn_cast<scf::ForOp>(parent);
      if (!loop)
        break;
      reverseEnclosingLoops.push_back(loop);
      if (loop == outermost)
        break;
    }
  }
  if (reverseEnclosingLoops.empty() ||
      reverseEnclosingLoops.back() != outermost) {
    valid = false;
    return;
  }
  outermostEnclosingForOp = outermost;
  initSlice();
}

void HoistPaddingAnalysis::initSlice() {
  sliceOp = opToHoist.getSource().getDefiningOp<tensor::ExtractSliceOp>();
  if (!sliceOp)
    valid = false;
}

bool HoistPaddingAnalysis::isSliceSourceOutside() {
  Operation *owner = sliceOp.getSource().getParentRegion()->getParentOp();
  return !outermostEnclosingForOp->isAncestor(owner);
}

void HoistPaddingAnalysis::enableHoistPadding(RewriterBase &rewriter) {
  if (isInvalid() || isSliceSourceOutside())
    return;
  Operation *old = outermostEnclosingForOp.getOperation();
  LoopLikeOpInterface hoisted =
      hoistLoopInvariantSubsets(rewriter, cast<LoopLikeOpInterface>(old));
  outermostEnclosingForOp = cast<scf::ForOp>(hoisted.getOperation());
  // The inner loops keep their ops; only the outermost one may be new.
  reverseEnclosingLoops.back() = outermostEnclosingForOp;
}

void HoistPaddingAnalysis::computeBackwardSlice() {
  DominanceInfo dominance(outermostEnclosingForOp.getOperation());
  Operation *outermost = outermostEnclosingForOp.getOperation();
  Operation *pad = opToHoist.getOperation();
  BackwardSliceOptions options;
  options.inclusive = true;
  options.filter = [&](Operation *op) {
    return (op == outermost || dominance.properlyDominates(outermost, op)) &&
           !pad->isProperAncestor(op);
  };
  SetVector<Value> valuesDefinedAbove;
  getUsedValuesDefinedAbove(opToHoist.getBodyRegion(), valuesDefinedAbove);
  for (Value value : valuesDefinedAbove)
    getBackwardSlice(value, &backwardSlice, options);
  getBackwardSlice(pad, &backwardSlice, options);
  backwardSlice = topologicalSort(backwardSlice);
}

void HoistPaddingAnalysis::finalizeHoistPaddingAnalysis() {
  if (isInvalid())
    return;
  if (!isSliceSourceOutside()) {
    valid = false;
    return;
  }
  Value sliceResult = sliceOp.getResult();
  if (sliceResult.hasOneUse())
    padConsumingForOp =
        dyn_cast<scf::ForOp>(sliceResult.getUses().begin()->getOwner());

  Value padValue = opToHoist.getConstantPaddingValue();
  if (!padValue || !padValue.getDefiningOp<arith::ConstantOp>()) {
    valid = false;
    return;
  }
  computeBackwardSlice();
  if (backwardSlice.size() <= 1 || failed(dropNonIndexDependencies())) {
    valid = false;
    return;
  }
  for (scf::ForOp loop : wexo::reverse(reverseEnclosingLoops))
    if (backwardSlice.contains(loop.getOperation()))
      packingLoops.push_back(loop);
  // A loop that carries the padded slice carries one tile, not a packed
  // tensor per packing loop; both at once are not supported.
  if (padConsumingForOp && packingLoops.size() > 1) {
    valid = false;
    return;
  }
  valid = true;
}

LogicalResult HoistPaddingAnalysis::dropNonIndexDependencies() {
  SetVector<Value> indexEdges;
  auto addIndexOperands = [&](Operation *op) {
    for (Value operand : op->getOperands())
      if (operand.getType().isIndex())
        indexEdges.insert(operand);
  };
  auto hasEdgeResult = [&](Operation *op) {
    return wexo::any_of(op->getResults(), [&](Value result) {
      return indexEdges.contains(result);
    });
  };
  SmallVector<Operation *> toRemove;
  for (Operation *op : wexo::reverse(backwardSlice)) {
    if (op == opToHoist.getOperation() || op == sliceOp.getOperation()) {
      addIndexOperands(op);
      continue;
    }
    if (auto loop = dyn_cast<scf::ForOp>(op)) {
      if (!hasEdgeResult(op) && indexEdges.contains(loop.getInductionVar())) {
        addIndexOperands(op);
        continue;
      }
    }
    if (hasEdgeResult(op)) {
      addIndexOperands(op);
      // Index computations are cloned before the loops: only pure scalar
      // arithmetic on indices can be.
      if (!wexo::all_of(op->getOperands(), [](Value operand) {
            return operand.getType().isIndex();
          }))
        return failure();
      if (!isMemoryEffectFree(op) || op->getNumRegions() != 0)
        return failure();
      continue;
    }
    if (!isa<arith::ConstantOp>(op))
      toRemove.push_back(op);
  }
  for (Operation *op : toRemove)
    backwardSlice.remove(op);
  return success();
}

FailureOr<SmallVector<Value>>
HoistPaddingAnalysis::getHoistedPackedTensorSizes(RewriterBase &rewriter,
                                                  Location loc) {
  SmallVector<Value> sizes;
  AffineExpr d0, d1, s0;
  bindDims(rewriter.getContext(), d0, d1);
  bindSymbols(rewriter.getContext(), s0);
  AffineMap map = AffineMap::get(2, 1, (d1 - d0).ceilDiv(s0));
  for (scf::ForOp loop : packingLoops) {
    Value ub = loop.getUpperBound();
    auto stop = [&](Value value, std::optional<int64_t>,
                    ValueBoundsConstraintSet &) {
      if (value == ub)
        return false;
      Operation *def = value.getDefiningOp();
      if (!def)
        return true;
      return !isa<affine::AffineMinOp, affine::AffineMaxOp,
                  affine::AffineApplyOp>(def);
    };
    FailureOr<OpFoldResult> bound = affine::reifyIndexValueBound(
        rewriter, loc, presburger::BoundType::UB, ub, stop,
        /*closedUB=*/true);
    if (failed(bound))
      return failure();
    Value bounded = getValueOrCreateConstantIndexOp(rewriter, loc, *bound);
    // The packed tensor is allocated before the loops: its extent may not
    // depend on anything computed inside them.
    if (!isDefinedOutsideOrConstant(outermostEnclosingForOp, bounded))
      return failure();
    sizes.push_back(rewriter.createOrFold<affine::AffineApplyOp>(
        loc, map, ValueRange{loop.getLowerBound(), bounded, loop.getStep()}));
  }
  return sizes;
}

/// The permutation that undoes `permutation`.
SmallVector<int64_t> invertPermutation(ArrayRef<int64_t> permutation) {
  SmallVector<int64_t> inverse(permutation.size());
  for (auto [index, value] : wexo::enumerate(permutation))
    inverse[value] = static_cast<int64_t>(index);
  return inverse;
}

/// Checks what `buildPackingLoopNestImpl` needs before it creates anything:
/// a valid transpose of a static padded type, and loops whose iteration
/// numbers can be computed inside the outermost loop.
FailureOr<RankedTensorType>
checkPackingLoopNest(tensor::PadOp padOp, ArrayRef<int64_t> transposeVector,
                     const HoistPaddingAnalysis &analysis) {
  FailureOr<RankedTensorType> transposedType =
      tensor::computeTransposedType(padOp.getResultType(), transposeVector);
  if (failed(transposedType) || !transposedType->hasStaticShape())
    return failure();
  for (Operation *op : analysis.backwardSlice) {
    auto loop = dyn_cast<scf::ForOp>(op);
    if (loop && (!isDefinedOutsideOrConstant(analysis.outermostEnclosingForOp,
                                             loop.getLowerBound()) ||
                 !isDefinedOutsideOrConstant(analysis.outermostEnclosingForOp,
                                             loop.getStep())))
      return failure();
  }
  return transposedType;
}

FailureOr<PackingResult> buildPackingLoopNestImpl(
    RewriterBase &rewriter, IRMapping &bvm, tensor::PadOp opToHoist,
    ArrayRef<int64_t> transposeVector, HoistPaddingAnalysis &analysis) {
  FailureOr<RankedTensorType> transposedType =
      checkPackingLoopNest(opToHoist, transposeVector, analysis);
  if (failed(transposedType))
    return failure();
  RankedTensorType paddedType = opToHoist.getResultType();
  int64_t numPackingLoops = analysis.packingLoops.size();
  SmallVector<int64_t> packedShape(numPackingLoops, ShapedType::kDynamic);
  packedShape.append(transposedType->getShape().begin(),
                     transposedType->getShape().end());
  auto packedType =
      RankedTensorType::get(packedShape, transposedType->getElementType());

  OpBuilder::InsertionGuard guard(rewriter);
  scf::ForOp outermost = analysis.outermostEnclosingForOp;
  rewriter.setInsertionPoint(outermost.getOperation());
  Location loc = opToHoist.getLoc();
  FailureOr<SmallVector<Value>> dynamicSizes =
      analysis.getHoistedPackedTensorSizes(rewriter, loc);
  if (failed(dynamicSizes))
    return failure();
  Value packedTensor =
      rewriter
          .create<tensor::EmptyOp>(loc, packedType, ValueRange(*dynamicSizes))
          .getResult();

  // A pad of a loop-carried value packs the value the loop starts from.
  Value source = opToHoist.getSource();
  while (auto arg = dyn_cast<BlockArgument>(source)) {
    auto loop = dyn_cast_if_present<scf::ForOp>(arg.getOwner()->getParentOp());
    if (!loop || !outermost->isAncestor(loop.getOperation()))
      break;
    OpOperand *init = loop.getTiedLoopInit(arg);
    if (!init)
      break;
    bvm.map(arg, init->get());
    source = init->get();
  }

  SmallVector<Value> clonedIvs, leadingIndexings;
  SmallVector<scf::ForOp> packingNest;
  for (Operation *op : analysis.backwardSlice) {
    if (auto slice = dyn_cast<tensor::ExtractSliceOp>(op))
      if (bvm.lookupOrDefault(slice.getSource()) == packedTensor)
        continue;
    auto loop = dyn_cast<scf::ForOp>(op);
    if (!loop) {
      rewriter.clone(*op, bvm);
      continue;
    }
    auto packingLoop = rewriter.create<scf::ForOp>(
        loc, bvm.lookupOrDefault(loop.getLowerBound()),
        bvm.lookupOrDefault(loop.getUpperBound()),
        bvm.lookupOrDefault(loop.getStep()), ValueRange{packedTensor},
        /*bodyBuilder=*/nullptr, loop.getUnsignedCmp());
    bvm.map(loop.getInductionVar(), packingLoop.getInductionVar());
    clonedIvs.push_back(packingLoop.getInductionVar());
    packingNest.push_back(packingLoop);
    rewriter.setInsertionPointToStart(packingLoop.getBody());
    leadingIndexings.push_back(
        buildLoopIterationCount(rewriter, outermost, packingLoop));
    packedTensor = packingLoop.getRegionIterArgs().front();
  }

  PackingResult result;
  for (Value indexing : leadingIndexings)
    result.sliceOffsets.push_back(indexing);
  result.sliceOffsets.append(paddedType.getRank(), rewriter.getIndexAttr(0));
  result.sliceSizes.assign(packingNest.size(), rewriter.getIndexAttr(1));
  for (int64_t extent : transposedType->getShape())
    result.sliceSizes.push_back(rewriter.getIndexAttr(extent));
  result.sliceStrides.assign(packingNest.size() + paddedType.getRank(),
                             rewriter.getIndexAttr(1));

  Value tile = bvm.lookup(opToHoist.getResult());
  if (!transposeVector.empty()) {
    Value slot = rewriter.create<tensor::ExtractSliceOp>(
        loc, *transposedType, packedTensor, result.sliceOffsets,
        result.sliceSizes, result.sliceStrides);
    result.transposeOp =
        rewriter.create<TransposeOp>(loc, tile, slot, transposeVector);
    tile = result.transposeOp->getResult(0);
  }
  if (!packingNest.empty()) {
    Value yielded = rewriter.create<tensor::InsertSliceOp>(
        loc, tile, packedTensor, result.sliceOffsets, result.sliceSizes,
        result.sliceStrides);
    for (scf::ForOp loop : wexo::reverse(packingNest)) {
      rewriter.setInsertionPointToEnd(loop.getBody());
      rewriter.create<scf::YieldOp>(loc, yielded);
      yielded = loop->getResult(0);
    }
  }
  result.clonedIvs = std::move(clonedIvs);
  result.leadingIndexings = std::move(leadingIndexings);
  result.hoistedPadOp =
      bvm.lookup(opToHoist.getResult()).getDefiningOp<tensor::PadOp>();
  return result;
}

/// What `padThroughLoopIterArg` rewires, found before anything is built.
struct LoopCarriedPad {
  unsigned resultNumber;
  tensor::ExtractSliceOp yieldedSlice;
};

/// Checks that `loop` yields, at the position the slice enters it, a slice
/// of a value computed from the pad through destination-style ops, whose
/// position is known after the loop, and that the packed tensor can stand
/// for the pad's value.
FailureOr<LoopCarriedPad> matchLoopCarriedPad(tensor::PadOp padOp,
                                              tensor::ExtractSliceOp slice,
                                              scf::ForOp loop,
                                              Type packedType) {
  if (packedType != padOp.getResultType())
    return failure();
  OpOperand &use = *slice.getResult().getUses().begin();
  OpResult tied = loop.getTiedLoopResult(&use);
  if (!tied)
    return failure();
  unsigned k = tied.getResultNumber();
  auto yieldedSlice =
      loop.getYieldedValues()[k].getDefiningOp<tensor::ExtractSliceOp>();
  if (!yieldedSlice)
    return failure();
  Value value = yieldedSlice.getSource();
  Value padValue = padOp.getResult();
  while (value && value != padValue) {
    auto result = dyn_cast<OpResult>(value);
    auto dps = result ? dyn_cast<DestinationStyleOpInterface>(result.getOwner())
                      : DestinationStyleOpInterface();
    if (!dps)
      break;
    value = dps.getTiedOpOperand(result)->get();
  }
  if (value != padValue)
    return failure();
  auto loopLike = cast<LoopLikeOpInterface>(loop.getOperation());
  for (Value operand : yieldedSlice->getOperands().drop_front(1))
    if (!loopLike.isDefinedOutsideOfLoop(operand))
      return failure();
  return LoopCarriedPad{k, yieldedSlice};
}

/// Makes `loop` carry the padded tensor `packed` instead of the slice, and
/// returns the unpadded value after the loop.
Value padThroughLoopIterArg(RewriterBase &rewriter, Value padValue,
                            Value packed, scf::ForOp loop,
                            LoopCarriedPad match) {
  unsigned k = match.resultNumber;
  SmallVector<Value> inits(loop.getInitArgs().begin(),
                           loop.getInitArgs().end());
  inits[k] = packed;
  Value yieldedTile = match.yieldedSlice.getSource();
  unsigned n = inits.size();

  // The loop's result k is the slice of the padded tile the loop yielded;
  // the same slice of the padded result stands for it after the loop.
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPointAfter(loop.getOperation());
  auto unpadded = rewriter.create<tensor::ExtractSliceOp>(
      packed.getLoc(), cast<RankedTensorType>(loop->getResult(k).getType()),
      packed, match.yieldedSlice.getMixedOffsets(),
      match.yieldedSlice.getMixedSizes(), match.yieldedSlice.getMixedStrides());
  rewriter.replaceAllUsesWith(loop->getResult(k), unpadded.getResult());

  FailureOr<scf::ForOp> newLoop = loop.replaceWithAdditionalYields(
      rewriter, inits, /*replaceInitOperandUsesInLoop=*/true,
      [&](OpBuilder &b, Location, ArrayRef<BlockArgument>) {
        // The old yields, read from the moved terminator: values yielded
        // unchanged are block arguments of the new body by now.
        Operation *yield = &*b.getInsertionPoint();
        SmallVector<Value> yields(yield->getOperands().begin(),
                                  yield->getOperands().end());
        yields[k] = yieldedTile;
        return yields;
      });
  rewriter.modifyOpInPlace(unpadded.getOperation(), [&] {
    unpadded.getSourceMutable().set((*newLoop)->getResult(n + k));
  });
  rewriter.replaceAllUsesWith(padValue, newLoop->getRegionIterArgs()[n + k]);
  return unpadded.getResult();
}

} // namespace

FailureOr<PackingResult> norv::linalg::detail::buildPackingLoopNest(
    RewriterBase &rewriter, tensor::PadOp opToHoist,
    scf::ForOp outermostEnclosingForOp, ArrayRef<int64_t> transposeVector) {
  HoistPaddingAnalysis analysis(opToHoist, outermostEnclosingForOp);
  analysis.enableHoistPadding(rewriter);
  analysis.finalizeHoistPaddingAnalysis();
  if (!analysis.isValid())
    return failure();
  IRMapping bvm;
  return buildPackingLoopNestImpl(rewriter, bvm, opToHoist, transposeVector,
                                  analysis);
}

FailureOr<Value> norv::linalg::hoistPaddingOnTensors(
    RewriterBase &rewriter, tensor::PadOp opToHoist, int64_t numLoops,
    ArrayRef<int64_t> transposeVector, tensor::PadOp &hoistedOp,
    SmallVectorImpl<TransposeOp> &transposeOps) {
  // The count is a 32-bit loop count; larger counts mean every loop.
  int count = static_cast<int>(
      std::clamp<int64_t>(numLoops, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
  HoistPaddingAnalysis analysis(opToHoist, count);
  analysis.enableHoistPadding(rewriter);
  analysis.finalizeHoistPaddingAnalysis();
  if (!analysis.isValid())
    return failure();

  FailureOr<RankedTensorType> transposedType =
      checkPackingLoopNest(opToHoist, transposeVector, analysis);
  if (failed(transposedType))
    return failure();
  // The packed tensor replaces the pad inside a loop carrying the padded
  // slice only when it is one tile of the pad's own type.
  std::optional<LoopCarriedPad> loopCarried;
  if (analysis.padConsumingForOp) {
    if (!analysis.packingLoops.empty())
      return failure();
    FailureOr<LoopCarriedPad> match =
        matchLoopCarriedPad(opToHoist, analysis.sliceOp,
                            analysis.padConsumingForOp, *transposedType);
    if (failed(match))
      return failure();
    loopCarried = *match;
  }

  IRMapping bvm;
  FailureOr<PackingResult> packing = buildPackingLoopNestImpl(
      rewriter, bvm, opToHoist, transposeVector, analysis);
  if (failed(packing))
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(opToHoist.getOperation());
  Location loc = opToHoist.getLoc();
  int64_t numPackingLoops = analysis.packingLoops.size();
  RankedTensorType paddedType = opToHoist.getResultType();
  SmallVector<OpFoldResult> offsets(numPackingLoops + paddedType.getRank(),
                                    rewriter.getIndexAttr(0));
  // The tile of the current iteration; without packing loops the one tile
  // the nest computed (transposed when asked).
  Value packed;
  if (numPackingLoops > 0) {
    for (auto [index, loop] : wexo::enumerate(analysis.packingLoops))
      offsets[index] = buildLoopIterationCount(
          rewriter, analysis.outermostEnclosingForOp, loop);
    packed =
        packing->clonedIvs.front().getParentBlock()->getParentOp()->getResult(
            0);
  } else if (packing->transposeOp) {
    packed = packing->transposeOp->getResult(0);
  } else {
    packed = bvm.lookup(opToHoist.getResult());
  }

  Value replacement;
  if (loopCarried) {
    replacement =
        padThroughLoopIterArg(rewriter, opToHoist.getResult(), packed,
                              analysis.padConsumingForOp, *loopCarried);
  } else {
    replacement = rewriter.create<tensor::ExtractSliceOp>(
        loc, *transposedType, packed, offsets, packing->sliceSizes,
        packing->sliceStrides);
  }

  if (!transposeVector.empty()) {
    transposeOps.push_back(packing->transposeOp);
    rewriter.setInsertionPointAfterValue(replacement);
    Value empty = rewriter.create<tensor::EmptyOp>(loc, paddedType.getShape(),
                                                   paddedType.getElementType());
    auto back = rewriter.create<TransposeOp>(
        loc, replacement, empty, invertPermutation(transposeVector));
    transposeOps.push_back(back);
    replacement = back->getResult(0);
  }
  hoistedOp = packing->hoistedPadOp;
  return replacement;
}

FailureOr<Value> norv::linalg::hoistPaddingOnTensors(
    tensor::PadOp opToHoist, int64_t numLoops,
    ArrayRef<int64_t> transposeVector, tensor::PadOp &hoistedOp,
    SmallVectorImpl<TransposeOp> &transposeOps) {
  IRRewriter rewriter(opToHoist->getContext());
  return hoistPaddingOnTensors(rewriter, opToHoist, numLoops, transposeVector,
                               hoistedOp, transposeOps);
}
