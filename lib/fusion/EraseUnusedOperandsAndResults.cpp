//===- EraseUnusedOperandsAndResults.cpp - Operand and result cleanup -----===//
//
// Rebuilds `linalg.generic` ops without the inputs their body never reads,
// with repeated inputs and inits merged and without results nobody uses;
// plus the patterns that cut body cycles feeding dead results and that
// point repeated inputs at one block argument.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Fusion.h>
#include <linalg-transforms/Transforms/Fusion.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/DenseMap.h>

#include <tuple>
#include <utility>

using namespace norv;
using namespace norv::linalg;

namespace {
/// Where each operand of the old op goes: new positions among the inputs
/// and the inits (a missing entry means the operand is dropped), and the new
/// operands with their maps.
struct OperandPlan {
  SmallDenseMap<unsigned, unsigned> inputPositions;
  SmallDenseMap<unsigned, unsigned> initPositions;
  /// For each new input (init) position, the old input (init) kept there.
  SmallVector<unsigned> inputOwners, initOwners;
  SmallVector<Value> newInputs, newInits;
  SmallVector<AffineMap> newInputMaps, newInitMaps;
};

/// Decides the new inputs: unread inputs are dropped when the remaining maps
/// still bound the loops, repeated (value, map) inputs share one position.
void planInputs(GenericOp op, SmallVectorImpl<OpOperand *> &dropped,
                OperandPlan &plan) {
  SmallDenseMap<std::pair<Value, AffineMap>, unsigned> seen;
  for (auto [j, input] : wexo::enumerate(op.getDpsInputOperands())) {
    if (op.getMatchingBlockArgument(input).use_empty()) {
      dropped.push_back(input);
      if (linalg::detail::canOpOperandsBeDroppedImpl(op, dropped))
        continue;
      dropped.pop_back();
    }
    AffineMap map = op.getMatchingIndexingMap(input);
    auto key = std::make_pair(input->get(), map);
    auto it = seen.find(key);
    if (it != seen.end()) {
      plan.inputPositions[j] = it->second;
      dropped.push_back(input);
      continue;
    }
    unsigned position = plan.newInputs.size();
    plan.inputPositions[j] = position;
    plan.inputOwners.push_back(j);
    seen[key] = position;
    plan.newInputs.push_back(input->get());
    plan.newInputMaps.push_back(map);
  }
}

/// True when result `j` of `op` is unused and its init only flows, at most,
/// straight into the yield at the same position.
bool isDeadResult(GenericOp op, OpOperand *init, unsigned j) {
  if (!op->getResult(j).use_empty())
    return false;
  if (!op.payloadUsesValueFromOperand(init))
    return true;
  BlockArgument arg = op.getMatchingBlockArgument(init);
  if (!arg.hasOneUse())
    return false;
  OpOperand &use = *arg.use_begin();
  return isa<YieldOp>(use.getOwner()) && use.getOperandNumber() == j;
}

/// Decides the new inits: dead results are dropped when the remaining maps
/// still bound the loops; unread inits equal in value, map and yielded value
/// share one position.
void planInits(GenericOp op, bool dropDeadResults,
               SmallVectorImpl<OpOperand *> &dropped, OperandPlan &plan) {
  MutableArrayRef<OpOperand> inits = op.getDpsInitsMutable();
  if (!op.hasPureTensorSemantics() || !dropDeadResults) {
    for (auto [j, init] : wexo::enumerate(inits)) {
      plan.initPositions[j] = plan.newInits.size();
      plan.initOwners.push_back(j);
      plan.newInits.push_back(init.get());
      plan.newInitMaps.push_back(op.getMatchingIndexingMap(&init));
    }
    return;
  }
  Operation *yield = op.getBlock()->getTerminator();
  SmallDenseMap<std::tuple<Value, AffineMap, Value>, unsigned> seen;
  for (auto [j, init] : wexo::enumerate(inits)) {
    unsigned index = static_cast<unsigned>(j);
    if (isDeadResult(op, &init, index)) {
      dropped.push_back(&init);
      if (linalg::detail::canOpOperandsBeDroppedImpl(op, dropped))
        continue;
      dropped.pop_back();
    }
    AffineMap map = op.getMatchingIndexingMap(&init);
    auto key = std::make_tuple(init.get(), map, yield->getOperand(index));
    if (!op.payloadUsesValueFromOperand(&init)) {
      auto it = seen.find(key);
      if (it != seen.end()) {
        plan.initPositions[index] = it->second;
        dropped.push_back(&init);
        continue;
      }
    }
    unsigned position = plan.newInits.size();
    plan.initPositions[index] = position;
    plan.initOwners.push_back(index);
    seen[key] = position;
    plan.newInits.push_back(init.get());
    plan.newInitMaps.push_back(map);
  }
}
} // namespace

FailureOr<GenericOp> norv::linalg::deduplicateOperandsAndRemoveDeadResults(
    RewriterBase &rewriter, GenericOp genericOp, bool dropDeadResults) {
  SmallVector<OpOperand *> dropped;
  OperandPlan plan;
  planInputs(genericOp, dropped, plan);
  planInits(genericOp, dropDeadResults, dropped, plan);
  if (plan.newInputs.size() + plan.newInits.size() ==
      genericOp->getNumOperands())
    return genericOp;

  SmallVector<Type> resultTypes;
  for (Value init : plan.newInits)
    if (isa<TensorType>(init.getType()))
      resultTypes.push_back(init.getType());
  SmallVector<AffineMap> maps(plan.newInputMaps);
  maps.append(plan.newInitMaps.begin(), plan.newInitMaps.end());
  auto newOp = GenericOp::create(
      rewriter, genericOp.getLoc(), TypeRange(resultTypes),
      ValueRange(plan.newInputs), ValueRange(plan.newInits),
      rewriter.getAffineMapArrayAttr(maps), genericOp.getIteratorTypes(),
      genericOp.getDocAttr(), genericOp.getLibraryCallAttr());

  // Discardable attributes survive; the op's own ones were rebuilt above.
  ArrayRef<StringRef> ownNames = GenericOp::getAttributeNames();
  for (NamedAttribute attr : genericOp->getAttrs()) {
    StringRef name = attr.getName().getValue();
    if (std::find(ownNames.begin(), ownNames.end(), name) == ownNames.end())
      newOp->setAttr(attr.getName(), attr.getValue());
  }

  unsigned numOldInits = genericOp.getNumDpsInits();
  Block *body = genericOp.getBlock();
  if (plan.newInits.size() != numOldInits) {
    OpBuilder::InsertionGuard guard(rewriter);
    Operation *oldYield = body->getTerminator();
    rewriter.setInsertionPoint(oldYield);
    SmallVector<Value> yielded(plan.newInits.size(), Value());
    for (auto [oldPos, newPos] : plan.initPositions)
      yielded[newPos] = oldYield->getOperand(oldPos);
    auto newYield = rewriter.create<YieldOp>(oldYield->getLoc(), yielded);
    rewriter.replaceOp(oldYield, newYield.getOperation());
  }

  // The old body becomes the new one. The argument of every kept operand
  // stays; an operand merged into an earlier equal one reads that one's
  // argument; dropped operands' arguments have no uses left. Moving the
  // block keeps the cost independent of the body's size.
  Region &newRegion = newOp->getRegion(0);
  rewriter.inlineRegionBefore(genericOp->getRegion(0), newRegion,
                              newRegion.end());
  unsigned numOldInputs = genericOp.getNumDpsInputs();
  SmallVector<bool> keepArgument(body->getNumArguments(), false);
  for (unsigned owner : plan.inputOwners)
    keepArgument[owner] = true;
  for (unsigned owner : plan.initOwners)
    keepArgument[numOldInputs + owner] = true;
  for (auto [oldPos, newPos] : plan.inputPositions)
    if (oldPos != plan.inputOwners[newPos])
      rewriter.replaceAllUsesWith(body->getArgument(oldPos),
                                  body->getArgument(plan.inputOwners[newPos]));
  for (auto [oldPos, newPos] : plan.initPositions)
    if (oldPos != plan.initOwners[newPos])
      rewriter.replaceAllUsesWith(
          body->getArgument(numOldInputs + oldPos),
          body->getArgument(numOldInputs + plan.initOwners[newPos]));
  for (unsigned i = body->getNumArguments(); i-- > 0;)
    if (!keepArgument[i])
      body->eraseArgument(i);

  // Old result j is the tensor result of init j; the new results follow the
  // tensor inits among the new inits.
  SmallVector<int64_t> newResultOfInit;
  int64_t nextResult = 0;
  for (Value init : plan.newInits)
    newResultOfInit.push_back(isa<TensorType>(init.getType()) ? nextResult++
                                                              : -1);
  SmallVector<Value> resultReplacements;
  MutableArrayRef<OpOperand> oldInits = genericOp.getDpsInitsMutable();
  for (unsigned j = 0; j < numOldInits; ++j) {
    if (!isa<TensorType>(oldInits[j].get().getType()))
      continue;
    auto it = plan.initPositions.find(j);
    if (it == plan.initPositions.end() || newResultOfInit[it->second] < 0) {
      resultReplacements.push_back(Value());
      continue;
    }
    resultReplacements.push_back(newOp->getResult(newResultOfInit[it->second]));
  }
  rewriter.replaceOp(genericOp, resultReplacements);
  return newOp;
}

namespace {
/// Applies `deduplicateOperandsAndRemoveDeadResults`.
struct DeduplicateAndRemoveDeadOperandsAndResults
    : public OpRewritePattern<GenericOp> {
  DeduplicateAndRemoveDeadOperandsAndResults(NorvContext *context,
                                             bool dropDeadResults)
      : OpRewritePattern<GenericOp>(context), dropDeadResults(dropDeadResults) {
  }

  LogicalResult matchAndRewrite(GenericOp genericOp,
                                PatternRewriter &rewriter) const override {
    FailureOr<GenericOp> newOp = deduplicateOperandsAndRemoveDeadResults(
        rewriter, genericOp, dropDeadResults);
    if (failed(newOp) || *newOp == genericOp)
      return rewriter.notifyMatchFailure(
          genericOp, "failed to dedup operands/remove dead results");
    return success();
  }

private:
  bool dropDeadResults;
};

/// Cuts a body op whose only role is to compute, from its init, the yielded
/// value of a result nobody uses; the yield then passes the init through and
/// the result can be dropped.
struct RemoveUnusedCycleInGenericOp : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp genericOp,
                                PatternRewriter &rewriter) const override {
    if (!genericOp.hasPureTensorSemantics() || genericOp.getNumDpsInits() == 0)
      return failure();
    bool changed = false;
    Operation *yield = genericOp.getBlock()->getTerminator();
    for (auto [j, init] : wexo::enumerate(genericOp.getDpsInitsMutable())) {
      unsigned index = static_cast<unsigned>(j);
      if (!genericOp->getResult(index).use_empty())
        continue;
      BlockArgument arg = genericOp.getMatchingBlockArgument(&init);
      if (!arg.hasOneUse())
        continue;
      Operation *cycleOp = arg.use_begin()->getOwner();
      if (!cycleOp->hasOneUse())
        continue;
      OpOperand &cycleUse = **cycleOp->getUses().begin();
      if (!isa<YieldOp>(cycleUse.getOwner()) ||
          yield->getOperand(index) != cycleOp->getResult(0))
        continue;
      SmallVector<Value> replacement(cycleOp->getNumResults(), Value());
      replacement[0] = arg;
      rewriter.replaceOp(cycleOp, replacement);
      rewriter.startOpModification(genericOp);
      rewriter.finalizeOpModification(genericOp);
      changed = true;
    }
    return success(changed);
  }
};

/// Points the uses of an input's block argument at the block argument of a
/// later operand with the same value and map, so the input becomes unread.
struct FoldDuplicateInputBbArgs : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp genericOp,
                                PatternRewriter &rewriter) const override {
    // Under a reduction loop an init's block argument is the running
    // accumulator, not the init's original element, so only inputs may then
    // stand in for an input.
    bool initsHoldOriginalValues =
        genericOp.getNumParallelLoops() == genericOp.getNumLoops();
    Block *block = genericOp.getBlock();
    SmallVector<AffineMap> maps = genericOp.getIndexingMapsArray();
    unsigned numInputs = genericOp.getNumDpsInputs();
    unsigned numOperands = genericOp->getNumOperands();
    SmallVector<std::pair<unsigned, unsigned>> replacements;
    for (unsigned i = 0; i < numInputs; ++i) {
      if (block->getArgument(i).use_empty())
        continue;
      Value value = genericOp->getOperand(i);
      for (unsigned j = numOperands - 1; j > i; --j) {
        if (j >= numInputs && !initsHoldOriginalValues)
          continue;
        if (genericOp->getOperand(j) == value && maps[j] == maps[i]) {
          replacements.emplace_back(i, j);
          break;
        }
      }
    }
    if (replacements.empty())
      return failure();
    rewriter.startOpModification(genericOp);
    for (auto [from, to] : replacements)
      rewriter.replaceAllUsesWith(block->getArgument(from),
                                  block->getArgument(to));
    rewriter.finalizeOpModification(genericOp);
    return success();
  }
};
} // namespace

void norv::linalg::populateEraseUnusedOperandsAndResultsPatterns(
    RewritePatternSet &patterns) {
  NorvContext *context = patterns.getContext();
  patterns.add<DeduplicateAndRemoveDeadOperandsAndResults>(
      context, /*dropDeadResults=*/true);
  patterns.add<RemoveUnusedCycleInGenericOp>(context);
}

void norv::linalg::populateEraseUnnecessaryInputsPatterns(
    RewritePatternSet &patterns) {
  NorvContext *context = patterns.getContext();
  patterns.add<DeduplicateAndRemoveDeadOperandsAndResults>(
      context, /*dropDeadResults=*/false);
  patterns.add<FoldDuplicateInputBbArgs>(context);
}
