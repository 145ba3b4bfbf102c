//===- LoopLikeInterface.cpp - Loop-like ops and invariant code motion ----===//
//
// The defaults of the loop-like interface, the tied-value queries built on
// its loop-carried lists, and loop-invariant code motion.
//
//===----------------------------------------------------------------------===//
#include <norv/Interfaces/LoopLikeInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;

//===----------------------------------------------------------------------===//
// Additional yields
//===----------------------------------------------------------------------===//

void norv::moveBodyForAdditionalYields(
    RewriterBase &rewriter, Operation *oldLoop, Operation *newLoop,
    unsigned numOldIterArgs, ValueRange newInitOperands,
    bool replaceInitOperandUsesInLoop,
    const NewYieldValuesFn &newYieldValuesFn) {
  // Carries over the attributes that aren't part of the op's own definition, which the new loop
  // wasn't necessarily given when it was built.
  for (NamedAttribute attr : oldLoop->getDiscardableAttrs())
    newLoop->setAttr(attr.getName(), attr.getValue());

  Block *newBody = &newLoop->getRegion(0).front();
  // The old body brings its own terminator.
  if (!newBody->empty())
    rewriter.eraseOp(&newBody->back());
  // Both bodies are expected to start with one extra argument followed by the iteration arguments,
  // hence the inclusive bound. With two old iteration arguments this collects arguments 0, 1 and
  // 2, which stand in for the old body's arguments in the merge.
  SmallVector<Value> argValues;
  for (unsigned i = 0; i <= numOldIterArgs; ++i)
    argValues.push_back(newBody->getArgument(i));
  rewriter.mergeBlocks(&oldLoop->getRegion(0).front(), newBody, argValues);

  SmallVector<BlockArgument> newArgs;
  // Arguments past the old ones belong to the added inits. With two old iteration arguments they
  // start at index 3.
  for (unsigned i = numOldIterArgs + 1; i < newBody->getNumArguments(); ++i)
    newArgs.push_back(newBody->getArgument(i));
  if (replaceInitOperandUsesInLoop)
    for (auto [init, arg] : wexo::zip(newInitOperands, newArgs))
      rewriter.replaceUsesWithIf(init, arg, [&](OpOperand &use) {
        // A proper ancestor excludes the loop itself, so its own init operands keep the original
        // values and only uses inside the body switch to the new arguments.
        return newLoop->isProperAncestor(use.getOwner());
      });

  // After the merge the last op is the old body's terminator. The callback's ops are inserted
  // before it, so the values they create are available to the yield.
  Operation *yield = &newBody->back();
  rewriter.setInsertionPoint(yield);
  SmallVector<Value> newYields = newYieldValuesFn(
      rewriter, oldLoop->getLoc(), ArrayRef<BlockArgument>(newArgs));
  rewriter.modifyOpInPlace(yield, [&] {
    // Appending keeps the old yields at their positions, so yields stay aligned with old iteration
    // arguments first and added ones after.
    yield->insertOperands(yield->getNumOperands(), newYields);
  });

  // The old results map to the leading results of the new loop. The results for the added values
  // come after them and are left for the caller to use.
  SmallVector<Value> replacements;
  for (unsigned i = 0; i < numOldIterArgs; ++i)
    replacements.push_back(newLoop->getResult(i));
  rewriter.replaceOp(oldLoop, replacements);
}

//===----------------------------------------------------------------------===//
// Concept defaults
//===----------------------------------------------------------------------===//

bool detail::LoopLikeOpInterfaceConcept::isDefinedOutsideOfLoop(
    Operation *op, Value value) const {
  // A value with no parent region can't be inside the loop.
  Region *region = value.getParentRegion();
  if (!region)
    return true;
  Operation *owner = region->getParentOp();
  // The ancestor test includes the loop itself, so its block arguments count as inside. The loop's
  // own results live in the region around it and count as outside.
  return !owner || !op->isAncestor(owner);
}

void detail::LoopLikeOpInterfaceConcept::moveOutOfLoop(
    Operation *op, Operation *toMove) const {
  // Each op lands directly before the loop and thus after those moved earlier, so ops moved in
  // program order keep their order.
  toMove->moveBefore(op);
}

// The defaults from here on describe a loop that exposes nothing: an empty optional means the
// information isn't available, and an empty list means there are no loop-carried values.
std::optional<SmallVector<Value>>
detail::LoopLikeOpInterfaceConcept::getLoopInductionVars(Operation *) const {
  return std::nullopt;
}
std::optional<SmallVector<OpFoldResult>>
detail::LoopLikeOpInterfaceConcept::getLoopLowerBounds(Operation *) const {
  return std::nullopt;
}
std::optional<SmallVector<OpFoldResult>>
detail::LoopLikeOpInterfaceConcept::getLoopUpperBounds(Operation *) const {
  return std::nullopt;
}
std::optional<SmallVector<OpFoldResult>>
detail::LoopLikeOpInterfaceConcept::getLoopSteps(Operation *) const {
  return std::nullopt;
}
MutableArrayRef<OpOperand>
detail::LoopLikeOpInterfaceConcept::getInitsMutable(Operation *) const {
  return {};
}
Block::BlockArgListType
detail::LoopLikeOpInterfaceConcept::getRegionIterArgs(Operation *) const {
  return {};
}
std::optional<MutableArrayRef<OpOperand>>
detail::LoopLikeOpInterfaceConcept::getYieldedValuesMutable(Operation *) const {
  return std::nullopt;
}
std::optional<ResultRange>
detail::LoopLikeOpInterfaceConcept::getLoopResults(Operation *) const {
  return std::nullopt;
}
FailureOr<Operation *>
detail::LoopLikeOpInterfaceConcept::replaceWithAdditionalYields(
    Operation *, RewriterBase &, ValueRange, bool,
    const NewYieldValuesFn &) const {
  // A loop that doesn't override this can't be rebuilt with more yields, and callers must handle
  // the failure.
  return failure();
}

//===----------------------------------------------------------------------===//
// Interface methods
//===----------------------------------------------------------------------===//

namespace {
// Gives no value both when the loop doesn't supply the list and when it has zero or several
// entries, so a loop with two induction variables has no single one.
template <typename T>
std::optional<T> getSingle(const std::optional<SmallVector<T>> &values) {
  if (!values || values->size() != 1)
    return std::nullopt;
  return values->front();
}
} // namespace

std::optional<Value> LoopLikeOpInterface::getSingleInductionVar() {
  return getSingle(getLoopInductionVars());
}
std::optional<OpFoldResult> LoopLikeOpInterface::getSingleLowerBound() {
  return getSingle(getLoopLowerBounds());
}
std::optional<OpFoldResult> LoopLikeOpInterface::getSingleUpperBound() {
  return getSingle(getLoopUpperBounds());
}
std::optional<OpFoldResult> LoopLikeOpInterface::getSingleStep() {
  return getSingle(getLoopSteps());
}

SmallVector<Value> LoopLikeOpInterface::getInits() {
  SmallVector<Value> values;
  for (OpOperand &operand : getInitsMutable())
    values.push_back(operand.get());
  return values;
}

// The list is empty both when the loop has no yielded values and when it doesn't expose them; use
// getYieldedValuesMutable to tell these apart.
SmallVector<Value> LoopLikeOpInterface::getYieldedValues() {
  SmallVector<Value> values;
  if (auto yielded = getYieldedValuesMutable())
    for (OpOperand &operand : *yielded)
      values.push_back(operand.get());
  return values;
}

namespace {
/// The index of `bbArg` among the loop's region iteration arguments.
std::optional<unsigned> iterArgIndex(LoopLikeOpInterface loop,
                                     BlockArgument bbArg) {
  Block::BlockArgListType args = loop.getRegionIterArgs();
  for (unsigned i = 0, e = static_cast<unsigned>(args.size()); i < e; ++i)
    if (args[i] == bbArg)
      return i;
  return std::nullopt;
}
// Finds the position by address within the init span, so the operand must be the loop's own
// OpOperand. Anything outside the span gives no index.
std::optional<unsigned> initIndex(LoopLikeOpInterface loop,
                                  OpOperand *operand) {
  MutableArrayRef<OpOperand> inits = loop.getInitsMutable();
  if (inits.empty() || operand < inits.data() ||
      operand >= inits.data() + inits.size())
    return std::nullopt;
  return static_cast<unsigned>(operand - inits.data());
}
} // namespace

// Inits and region iteration arguments are matched by position. The index isn't checked against
// the inits, so a loop must expose at least as many inits as iteration arguments.
OpOperand *LoopLikeOpInterface::getTiedLoopInit(BlockArgument bbArg) {
  std::optional<unsigned> index = iterArgIndex(*this, bbArg);
  if (!index)
    return nullptr;
  return &getInitsMutable()[*index];
}

// Yields null if the argument isn't an iteration argument, or if the loop exposes no yielded value
// at that position.
OpOperand *LoopLikeOpInterface::getTiedLoopYieldedValue(BlockArgument bbArg) {
  std::optional<unsigned> index = iterArgIndex(*this, bbArg);
  std::optional<MutableArrayRef<OpOperand>> yielded = getYieldedValuesMutable();
  if (!index || !yielded || *index >= yielded->size())
    return nullptr;
  return &(*yielded)[*index];
}

OpResult LoopLikeOpInterface::getTiedLoopResult(BlockArgument bbArg) {
  std::optional<unsigned> index = iterArgIndex(*this, bbArg);
  std::optional<ResultRange> results = getLoopResults();
  if (!index || !results || *index >= results->size())
    return OpResult();
  return (*results)[*index];
}

OpResult LoopLikeOpInterface::getTiedLoopResult(OpOperand *opOperand) {
  std::optional<unsigned> index = initIndex(*this, opOperand);
  std::optional<ResultRange> results = getLoopResults();
  if (!index || !results || *index >= results->size())
    return OpResult();
  return (*results)[*index];
}

BlockArgument
LoopLikeOpInterface::getTiedLoopRegionIterArg(OpOperand *opOperand) {
  std::optional<unsigned> index = initIndex(*this, opOperand);
  Block::BlockArgListType args = getRegionIterArgs();
  if (!index || *index >= args.size())
    return BlockArgument();
  return args[*index];
}

// Forwards to the loop's own implementation and wraps the op it returns, which must itself
// implement the loop-like interface.
FailureOr<LoopLikeOpInterface> LoopLikeOpInterface::replaceWithAdditionalYields(
    RewriterBase &rewriter, ValueRange newInitOperands,
    bool replaceInitOperandUsesInLoop,
    const NewYieldValuesFn &newYieldValuesFn) {
  FailureOr<Operation *> newLoop = getImpl()->replaceWithAdditionalYields(
      getOperation(), rewriter, newInitOperands, replaceInitOperandUsesInLoop,
      newYieldValuesFn);
  if (failed(newLoop))
    return failure();
  return LoopLikeOpInterface(*newLoop);
}

//===----------------------------------------------------------------------===//
// Loop-invariant code motion
//===----------------------------------------------------------------------===//

namespace {
/// True when every value `op` uses (its operands and the values used inside
/// its regions that are defined above `op`) satisfies `isOutside`.
bool usesOnlyOutsideValues(Operation *op, function_ref<bool(Value)> isOutside) {
  for (Value operand : op->getOperands())
    if (!isOutside(operand))
      return false;
  if (op->getNumRegions() == 0)
    return true;
  bool ok = true;
  // Operands of nested ops count too, since a nested op may use a loop value that the outer op
  // doesn't list as an operand.
  op->walk([&](Operation *nested) {
    // The callback can't stop the walk, so once a check has failed the remaining ops are passed
    // over.
    if (!ok || nested == op)
      return;
    for (Value operand : nested->getOperands()) {
      Region *region = operand.getParentRegion();
      Operation *owner = region ? region->getParentOp() : nullptr;
      // Values produced within the op, including arguments of its own region blocks, move along
      // with it and so don't hold it back.
      bool definedInside = owner && op->isAncestor(owner);
      if (!definedInside && !isOutside(operand)) {
        ok = false;
        return;
      }
    }
  });
  return ok;
}
} // namespace

// Tries each op directly in the given regions' blocks once and returns how many were moved. Nested
// ops aren't tried separately; they move with the op that contains them.
size_t norv::moveLoopInvariantCode(
    ArrayRef<Region *> regions,
    function_ref<bool(Value, Region *)> isDefinedOutsideRegion,
    function_ref<bool(Operation *, Region *)> shouldMoveOutOfRegion,
    function_ref<void(Operation *, Region *)> moveOutOfRegion) {
  size_t numMoved = 0;
  for (Region *region : regions) {
    for (Block &block : *region) {
      // Collect first: moving an op changes the block being walked.
      SmallVector<Operation *> ops;
      for (Operation &op : block)
        ops.push_back(&op);
      // Program order lets a chain move in one pass if the outside test looks at where a value is
      // defined now. Once a constant has left the loop, an add that uses only that constant passes
      // the test as well.
      for (Operation *op : ops) {
        // A terminator has to stay at the end of its block even if all its operands come from
        // outside.
        if (op->hasTrait<OpTrait::IsTerminator>())
          continue;
        auto isOutside = [&](Value value) {
          return isDefinedOutsideRegion(value, region);
        };
        if (!usesOnlyOutsideValues(op, isOutside) ||
            !shouldMoveOutOfRegion(op, region))
          continue;
        moveOutOfRegion(op, region);
        ++numMoved;
      }
    }
  }
  return numMoved;
}

size_t norv::moveLoopInvariantCode(LoopLikeOpInterface loopLike) {
  SmallVector<Region *> regions = loopLike.getLoopRegions();
  return moveLoopInvariantCode(
      regions,
      [&](Value value, Region *) {
        // The region is ignored: a value must come from outside the whole loop, not just from
        // another of its regions.
        return loopLike.isDefinedOutsideOfLoop(value);
      },
      [&](Operation *op, Region *) {
        // Freedom from effects isn't enough. The loop may run zero times, and a moved op then runs
        // where it would not have before, so it must also be speculatable.
        return isMemoryEffectFree(op) && isSpeculatable(op);
      },
      [&](Operation *op, Region *) { loopLike.moveOutOfLoop(op); });
}
