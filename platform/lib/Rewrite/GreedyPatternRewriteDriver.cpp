//===- GreedyPatternRewriteDriver.cpp - Rewriting to a fixed point --------===//
//
// The driver is a PatternRewriter whose listener maintains a worklist of ops
// to (re)visit. Visiting an op erases it when dead, merges or hoists it when
// it is a constant, folds it when it folds (constants made through the
// dialect's materializer), and otherwise offers it to its patterns in
// benefit order with the insertion point just before it.
//
// Termination within a sweep: ops created by a pattern, and the root a
// pattern changed in place, are one "rewrite generation" deeper than the
// root. Past kMaxGenerationsPerSweep they are left for the next sweep, so
// patterns that undo each other (or always rewrite) cost a bounded amount of
// work per sweep and end in non-convergence at the iteration limit instead
// of looping forever.
//
// A pattern that fails after creating ops: the ops it created that are dead
// afterwards are erased at once and, if nothing else changed, the attempt
// does not count as a change.
//
//===----------------------------------------------------------------------===//
#include "DriverListener.h"

#include <norv/IR/Dialect.h>
#include <norv/IR/Matchers.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

#include <wexo/DenseMap.h>
#include <wexo/DenseSet.h>

#include <tuple>
#include <vector>

using namespace norv;
using namespace norv::rewrite_detail;

//===----------------------------------------------------------------------===//
// Driver
//===----------------------------------------------------------------------===//

namespace {

constexpr unsigned kMaxGenerationsPerSweep = 32;

/// Ops to visit, taken last-in first-out; removal leaves a hole.
class Worklist {
public:
  bool empty() const { return index.empty(); }
  void push(Operation *op) {
    if (!index.try_emplace(op, static_cast<unsigned>(ops.size())).second)
      return;
    ops.push_back(op);
  }
  Operation *pop() {
    while (!ops.empty()) {
      Operation *op = ops.back();
      ops.pop_back();
      if (!op)
        continue;
      index.erase(op);
      return op;
    }
    return nullptr;
  }
  void remove(Operation *op) {
    auto it = index.find(op);
    if (it == index.end())
      return;
    ops[it->second] = nullptr;
    index.erase(it);
  }
  void clear() {
    ops.clear();
    index.clear();
  }

private:
  std::vector<Operation *> ops;
  wexo::DenseMap<Operation *, unsigned> index;
};

using ConstantKey = std::tuple<Block *, Dialect *, const void *, const void *>;

class GreedyDriver final : public PatternRewriter,
                           private RewriterBase::Listener {
public:
  GreedyDriver(NorvContext *context, const FrozenRewritePatternSet &patterns,
               const GreedyRewriteConfig &config)
      : PatternRewriter(context), patterns(patterns), config(config),
        targets(context, config.listener) {
    setListener(static_cast<RewriterBase::Listener *>(this));
  }

  /// Sweeps over `regions` until a fixed point or a limit.
  LogicalResult runOnRegions(ArrayRef<Region *> regionList, bool *changed);
  /// One worklist run over `ops` (no sweeps).
  LogicalResult runOnOps(ArrayRef<Operation *> ops, bool *changed,
                         bool *allErased);

private:
  // Worklist.
  void addToWorklist(Operation *op);
  bool inScope(Operation *op) const;
  void fillWorklist();
  bool processWorklist();
  bool rewriteLimitReached() const {
    return config.maxNumRewrites != GreedyRewriteConfig::kNoLimit &&
           numRewrites >= config.maxNumRewrites;
  }

  // Visiting one op.
  void visit(Operation *op);
  bool processConstant(Operation *op, Attribute value);
  bool tryFold(Operation *op);
  bool applyPatterns(Operation *op);
  ArrayRef<const RewritePattern *> patternsFor(OperationName name);

  // Constants.
  Region *getConstantRegion(Operation *op) const;
  Value getOrMaterializeConstant(Operation *anchor, Dialect *dialect,
                                 Attribute value, Type type, Location loc);
  void hoistConstant(Operation *op, Block *entry);
  void forgetConstant(Operation *op);

  // Clean-up.
  bool simplifyRegions();
  bool eraseUnreachableBlocks(Region &region);
  bool eraseDeadOps(Region &region);

  // Listener.
  void notifyOperationInserted(Operation *op,
                               OpBuilder::InsertPoint previous) override;
  void notifyBlockInserted(Block *block, Region *previous,
                           Region::iterator previousIt) override;
  void notifyOperationModified(Operation *op) override;
  void notifyOperationReplaced(Operation *op, ValueRange values) override;
  void notifyOperationReplaced(Operation *op, Operation *replacement) override;
  void notifyOperationErased(Operation *op) override;
  void notifyBlockErased(Block *block) override;
  void notifyMatchFailure(Location loc,
                          function_ref<void(Diagnostic &)> reason) override;
  void noteChange(Operation *op);

  const FrozenRewritePatternSet &patterns;
  GreedyRewriteConfig config;
  ForwardTargets targets;

  std::vector<Region *> regions;
  Worklist worklist;
  bool sweepChanged = false;
  int64_t numRewrites = 0;

  /// Strict modes: the ops the driver may visit.
  wexo::DenseSet<Operation *> allowedOps;
  /// applyOpPatternsGreedily: the given ops not erased yet.
  wexo::DenseSet<Operation *> initialOps;

  /// Rewrite generation of ops touched by patterns in this sweep.
  wexo::DenseMap<Operation *, unsigned> generation;
  unsigned currentGeneration = 0;
  Operation *currentRoot = nullptr;

  /// While a pattern runs: the ops it created, and whether it changed
  /// anything else.
  bool inPattern = false;
  std::vector<Operation *> createdInPattern;
  wexo::DenseSet<Operation *> createdSet;
  bool patternChangedOther = false;

  /// Constants kept after merging, by (entry block, dialect, value, type),
  /// and the last constant of the hoisted run at the start of each block.
  wexo::DenseMap<ConstantKey, Operation *> constants;
  wexo::DenseMap<Operation *, ConstantKey> constantKeys;
  wexo::DenseMap<Block *, Operation *> lastHoisted;

  wexo::DenseMap<OperationName, SmallVector<const RewritePattern *>>
      patternCache;
};

//===----------------------------------------------------------------------===//
// Worklist
//===----------------------------------------------------------------------===//

bool GreedyDriver::inScope(Operation *op) const {
  Region *parent = op->getParentRegion();
  if (!parent)
    return false;
  if (config.scope)
    return config.scope->isAncestor(parent);
  for (Region *region : regions)
    if (region->isAncestor(parent))
      return true;
  return false;
}

void GreedyDriver::addToWorklist(Operation *op) {
  if (config.strictMode != GreedyRewriteStrictness::AnyOp &&
      !allowedOps.contains(op))
    return;
  if (!inScope(op))
    return;
  // An op past the generation limit waits for the next sweep however it is
  // reached (a neighbour's change, a producer that may be dead), so patterns
  // that undo each other across two ops cannot keep one sweep going.
  auto gen = generation.find(op);
  if (gen != generation.end() && gen->second > kMaxGenerationsPerSweep)
    return;
  worklist.push(op);
}

void GreedyDriver::fillWorklist() {
  worklist.clear();
  std::vector<Operation *> order;
  for (Region *region : regions) {
    if (config.useTopDownTraversal)
      region->walk<WalkOrder::PreOrder>(
          [&](Operation *op) { order.push_back(op); });
    else
      region->walk([&](Operation *op) { order.push_back(op); });
  }
  // The worklist pops from the back: push in reverse visiting order.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    addToWorklist(*it);
}

bool GreedyDriver::processWorklist() {
  while (!worklist.empty()) {
    if (rewriteLimitReached())
      return false;
    Operation *op = worklist.pop();
    if (!op)
      break;
    visit(op);
  }
  return true;
}

//===----------------------------------------------------------------------===//
// Visiting
//===----------------------------------------------------------------------===//

void GreedyDriver::visit(Operation *op) {
  if (isOpTriviallyDead(op)) {
    eraseOp(op);
    return;
  }
  if (op->hasTrait<OpTrait::ConstantLike>()) {
    if (Attribute value = norv::detail::getConstantFoldedAttr(op)) {
      if (config.cseConstants)
        processConstant(op, value);
      return;
    }
  }
  if (config.fold && tryFold(op)) {
    ++numRewrites;
    return;
  }
  if (applyPatterns(op))
    ++numRewrites;
}

Region *GreedyDriver::getConstantRegion(Operation *op) const {
  Region *region = op->getParentRegion();
  while (region) {
    Operation *parent = region->getParentOp();
    bool isTop = false;
    for (Region *top : regions)
      isTop |= top == region;
    if (config.scope == region)
      isTop = true;
    if (isTop || !parent || parent->hasTrait<OpTrait::IsIsolatedFromAbove>())
      return region;
    Region *up = parent->getParentRegion();
    // Never hoist out of the scope.
    if (!up || !inScope(parent))
      return region;
    region = up;
  }
  return nullptr;
}

void GreedyDriver::hoistConstant(Operation *op, Block *entry) {
  auto it = lastHoisted.find(entry);
  Operation *last = it == lastHoisted.end() ? nullptr : it->second;
  // Already at the end of the hoisted run (or first in the block)?
  if (op->getBlock() == entry && op->getPrevNode() == last) {
    lastHoisted[entry] = op;
    return;
  }
  if (last)
    moveOpAfter(op, last);
  else
    moveOpBefore(op, entry, entry->begin());
  lastHoisted[entry] = op;
}

bool GreedyDriver::processConstant(Operation *op, Attribute value) {
  Region *region = getConstantRegion(op);
  if (!region || region->empty())
    return false;
  Block *entry = &region->front();
  ConstantKey key(entry, op->getDialect(), value.getAsOpaquePointer(),
                  op->getResult(0).getType().getAsOpaquePointer());
  auto known = constantKeys.find(op);
  if (known != constantKeys.end())
    return false;
  auto it = constants.find(key);
  if (it != constants.end() && it->second != op) {
    Operation *existing = it->second;
    // Keep the location of the first; the duplicate goes.
    replaceOp(op, existing->getResults());
    return true;
  }
  constants[key] = op;
  constantKeys[op] = key;
  hoistConstant(op, entry);
  return true;
}

void GreedyDriver::forgetConstant(Operation *op) {
  auto it = constantKeys.find(op);
  if (it == constantKeys.end())
    return;
  Block *entry = std::get<0>(it->second);
  constants.erase(it->second);
  constantKeys.erase(it);
  auto last = lastHoisted.find(entry);
  if (last != lastHoisted.end() && last->second == op) {
    Operation *prev = op->getPrevNode();
    if (prev && constantKeys.count(prev))
      last->second = prev;
    else
      lastHoisted.erase(last);
  }
}

Value GreedyDriver::getOrMaterializeConstant(Operation *anchor,
                                             Dialect *dialect, Attribute value,
                                             Type type, Location loc) {
  InsertionGuard guard(*this);
  Region *region = config.cseConstants ? getConstantRegion(anchor) : nullptr;
  Block *entry = region && !region->empty() ? &region->front() : nullptr;
  if (entry) {
    ConstantKey key(entry, dialect, value.getAsOpaquePointer(),
                    type.getAsOpaquePointer());
    auto it = constants.find(key);
    if (it != constants.end())
      return it->second->getResult(0);
    auto last = lastHoisted.find(entry);
    if (last != lastHoisted.end())
      setInsertionPointAfter(last->second);
    else
      setInsertionPointToStart(entry);
  } else {
    setInsertionPoint(anchor);
  }
  Operation *constOp = dialect->materializeConstant(*this, value, type, loc);
  if (!constOp)
    return Value();
  if (entry) {
    Attribute folded = norv::detail::getConstantFoldedAttr(constOp);
    ConstantKey key(entry, dialect,
                    (folded ? folded : value).getAsOpaquePointer(),
                    type.getAsOpaquePointer());
    if (!constants.count(key)) {
      constants[key] = constOp;
      constantKeys[constOp] = key;
      if (constOp->getBlock() == entry)
        lastHoisted[entry] = constOp;
    }
  }
  return constOp->getResult(0);
}

bool GreedyDriver::tryFold(Operation *op) {
  // Without a folder there is nothing to try, so the constant operands need
  // not be looked up.
  if (!op->getName().hasFolder())
    return false;
  SmallVector<Attribute> operandConstants;
  operandConstants.reserve(op->getNumOperands());
  for (Value operand : op->getOperands()) {
    Attribute attr;
    if (Operation *def = operand.getDefiningOp())
      if (def->hasTrait<OpTrait::ConstantLike>())
        attr = norv::detail::getConstantFoldedAttr(def);
    operandConstants.push_back(attr);
  }
  SmallVector<OpFoldResult> results;
  if (failed(op->fold(operandConstants, results)))
    return false;
  if (results.empty()) {
    // Folded in place.
    notifyOperationModified(op);
    return true;
  }
  if (results.size() != op->getNumResults())
    return false;

  Dialect *dialect = op->getDialect();
  SmallVector<Value> replacements;
  std::vector<Operation *> made;
  for (unsigned i = 0, e = op->getNumResults(); i != e; ++i) {
    OpFoldResult folded = results[i];
    if (Value value = folded.dyn_cast<Value>()) {
      replacements.push_back(value);
      continue;
    }
    Attribute attr = folded.dyn_cast<Attribute>();
    size_t before = constantKeys.size();
    Value constant =
        dialect
            ? getOrMaterializeConstant(op, dialect, attr,
                                       op->getResult(i).getType(), op->getLoc())
            : Value();
    if (!constant) {
      // Undo the constants made for earlier results that nobody uses.
      for (auto it = made.rbegin(); it != made.rend(); ++it)
        if ((*it)->use_empty())
          eraseOp(*it);
      return false;
    }
    if (constantKeys.size() != before || !config.cseConstants)
      made.push_back(constant.getDefiningOp());
    replacements.push_back(constant);
  }
  replaceOp(op, replacements);
  return true;
}

ArrayRef<const RewritePattern *> GreedyDriver::patternsFor(OperationName name) {
  auto it = patternCache.find(name);
  if (it != patternCache.end())
    return it->second;
  SmallVector<const RewritePattern *> found;
  patterns.collectPatternsFor(name, found);
  return patternCache.insert({name, std::move(found)}).first->second;
}

bool GreedyDriver::applyPatterns(Operation *op) {
  // Copy: new op names may be added to the cache during the rewrite.
  SmallVector<const RewritePattern *> candidates(patternsFor(op->getName()));
  if (candidates.empty())
    return false;
  auto gen = generation.find(op);
  unsigned rootGeneration = gen == generation.end() ? 0 : gen->second;

  for (const RewritePattern *pattern : candidates) {
    setInsertionPoint(op);
    inPattern = true;
    patternChangedOther = false;
    createdInPattern.clear();
    createdSet.clear();
    currentRoot = op;
    currentGeneration = rootGeneration + 1;
    targets.setCurrentRoot(op);
    LogicalResult result = pattern->matchAndRewrite(op, *this);
    targets.setCurrentRoot(nullptr);
    inPattern = false;
    currentRoot = nullptr;
    if (succeeded(result)) {
      sweepChanged = true;
      return true;
    }
    // Erase what the failed attempt left dead, users before producers. The
    // erasures of ops it created are not changes.
    inPattern = true;
    for (auto it = createdInPattern.rbegin(); it != createdInPattern.rend();
         ++it)
      if (createdSet.contains(*it) && isOpTriviallyDead(*it))
        eraseOp(*it);
    inPattern = false;
    // Created ops that survived are a change.
    if (patternChangedOther || !createdSet.empty())
      sweepChanged = true;
    createdInPattern.clear();
    createdSet.clear();
  }
  return false;
}

//===----------------------------------------------------------------------===//
// Region simplification
//===----------------------------------------------------------------------===//

bool GreedyDriver::eraseUnreachableBlocks(Region &region) {
  bool erasedAny = false;
  if (region.empty())
    return false;
  // A lone entry block is reachable: only the nested regions can change.
  if (region.hasOneBlock()) {
    for (Operation &op : region.front())
      for (Region &nested : op.getRegions())
        erasedAny |= eraseUnreachableBlocks(nested);
    return erasedAny;
  }
  // Reachability from the entry block.
  wexo::DenseSet<Block *> reachable;
  std::vector<Block *> stack = {&region.front()};
  reachable.insert(&region.front());
  while (!stack.empty()) {
    Block *block = stack.back();
    stack.pop_back();
    for (Block *succ : block->getSuccessors())
      if (reachable.insert(succ).second)
        stack.push_back(succ);
  }
  std::vector<Block *> dead;
  for (Block &block : region)
    if (!reachable.contains(&block))
      dead.push_back(&block);
  for (Block *block : dead) {
    block->dropAllDefinedValueUses();
    for (Operation &op : *block)
      op.dropAllReferences();
  }
  for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
    eraseBlock(*it);
    erasedAny = true;
  }
  for (Block &block : region)
    for (Operation &op : block)
      for (Region &nested : op.getRegions())
        erasedAny |= eraseUnreachableBlocks(nested);
  return erasedAny;
}

bool GreedyDriver::eraseDeadOps(Region &region) {
  bool erasedAny = false;
  for (Block &block : region) {
    // Last op first, so users die before the ops they use.
    Operation *op = block.empty() ? nullptr : &block.back();
    while (op) {
      Operation *prev = op->getPrevNode();
      if (isOpTriviallyDead(op)) {
        eraseOp(op);
        erasedAny = true;
      } else {
        for (Region &nested : op->getRegions())
          erasedAny |= eraseDeadOps(nested);
      }
      op = prev;
    }
  }
  return erasedAny;
}

bool GreedyDriver::simplifyRegions() {
  if (config.enableRegionSimplification == GreedySimplifyRegionLevel::Disabled)
    return false;
  bool changed = false;
  for (Region *region : regions) {
    changed |= eraseUnreachableBlocks(*region);
    changed |= eraseDeadOps(*region);
  }
  worklist.clear();
  return changed;
}

//===----------------------------------------------------------------------===//
// Entry points
//===----------------------------------------------------------------------===//

LogicalResult GreedyDriver::runOnRegions(ArrayRef<Region *> regionList,
                                         bool *changed) {
  regions.assign(regionList.begin(), regionList.end());
  if (config.strictMode != GreedyRewriteStrictness::AnyOp)
    for (Region *region : regions)
      region->walk([&](Operation *op) { allowedOps.insert(op); });

  bool changedAny = false;
  bool converged = false;
  int64_t iteration = 0;
  while (config.maxIterations == GreedyRewriteConfig::kNoLimit ||
         iteration < config.maxIterations) {
    ++iteration;
    sweepChanged = false;
    generation.clear();
    fillWorklist();
    bool finished = processWorklist();
    if (!finished) {
      changedAny |= sweepChanged;
      break;
    }
    if (sweepChanged)
      sweepChanged |= simplifyRegions();
    changedAny |= sweepChanged;
    if (!sweepChanged) {
      converged = true;
      break;
    }
  }
  if (changed)
    *changed = changedAny;
  return success(converged);
}

LogicalResult GreedyDriver::runOnOps(ArrayRef<Operation *> ops, bool *changed,
                                     bool *allErased) {
  for (Operation *op : ops) {
    allowedOps.insert(op);
    initialOps.insert(op);
  }
  // Scope: the regions holding the ops, unless configured.
  for (Operation *op : ops)
    if (Region *region = op->getParentRegion()) {
      bool known = false;
      for (Region *r : regions)
        known |= r == region;
      if (!known)
        regions.push_back(region);
    }
  sweepChanged = false;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    addToWorklist(*it);
  bool finished = processWorklist();
  if (changed)
    *changed = sweepChanged;
  if (allErased)
    *allErased = initialOps.empty();
  return success(finished && worklist.empty());
}

//===----------------------------------------------------------------------===//
// Listener
//===----------------------------------------------------------------------===//

void GreedyDriver::noteChange(Operation *op) {
  if (inPattern) {
    if (!op || !createdSet.contains(op))
      patternChangedOther = true;
    return;
  }
  sweepChanged = true;
}

void GreedyDriver::notifyOperationInserted(Operation *op,
                                           OpBuilder::InsertPoint previous) {
  targets.inserted(op, previous);
  bool isNew = !previous.isSet();
  if (inPattern && isNew) {
    createdInPattern.push_back(op);
    createdSet.insert(op);
  } else {
    noteChange(nullptr);
  }
  if (isNew && config.strictMode == GreedyRewriteStrictness::ExistingAndNewOps)
    allowedOps.insert(op);
  if (inPattern) {
    generation[op] = currentGeneration;
    if (currentGeneration > kMaxGenerationsPerSweep)
      return;
  }
  addToWorklist(op);
}

void GreedyDriver::notifyBlockInserted(Block *block, Region *previous,
                                       Region::iterator previousIt) {
  targets.blockInserted(block, previous, previousIt);
  noteChange(block->getParentOp());
}

void GreedyDriver::notifyOperationModified(Operation *op) {
  targets.modified(op);
  noteChange(op);
  if (inPattern && op == currentRoot) {
    generation[op] = currentGeneration;
    if (currentGeneration > kMaxGenerationsPerSweep)
      return;
  }
  addToWorklist(op);
}

void GreedyDriver::notifyOperationReplaced(Operation *op, ValueRange values) {
  targets.replaced(op, values);
  noteChange(op);
}

void GreedyDriver::notifyOperationReplaced(Operation *op,
                                           Operation *replacement) {
  targets.replaced(op, replacement);
  noteChange(op);
}

void GreedyDriver::notifyOperationErased(Operation *op) {
  targets.erased(op);
  noteChange(op);
  if (inPattern)
    createdSet.erase(op);
  worklist.remove(op);
  generation.erase(op);
  allowedOps.erase(op);
  initialOps.erase(op);
  forgetConstant(op);
  // Producers of its operands may be dead now.
  for (Value operand : op->getOperands())
    if (Operation *def = operand.getDefiningOp())
      addToWorklist(def);
}

void GreedyDriver::notifyBlockErased(Block *block) {
  targets.blockErased(block);
  noteChange(block->getParentOp());
  lastHoisted.erase(block);
}

void GreedyDriver::notifyMatchFailure(Location loc,
                                      function_ref<void(Diagnostic &)> reason) {
  targets.matchFailure(loc, reason);
}

} // namespace

//===----------------------------------------------------------------------===//
// Public entry points
//===----------------------------------------------------------------------===//

LogicalResult
norv::applyPatternsGreedily(Region &region,
                            const FrozenRewritePatternSet &patterns,
                            GreedyRewriteConfig config, bool *changed) {
  Operation *parent = region.getParentOp();
  NorvContext *context = parent ? parent->getContext()
                                : (region.empty() || region.front().empty()
                                       ? nullptr
                                       : region.front().front().getContext());
  if (!context) {
    if (changed)
      *changed = false;
    return success();
  }
  GreedyDriver driver(context, patterns, config);
  Region *regions[] = {&region};
  return driver.runOnRegions(regions, changed);
}

LogicalResult
norv::applyPatternsGreedily(Operation *op,
                            const FrozenRewritePatternSet &patterns,
                            GreedyRewriteConfig config, bool *changed) {
  GreedyDriver driver(op->getContext(), patterns, config);
  SmallVector<Region *> regions;
  for (Region &region : op->getRegions())
    regions.push_back(&region);
  return driver.runOnRegions(regions, changed);
}

LogicalResult norv::applyOpPatternsGreedily(
    ArrayRef<Operation *> ops, const FrozenRewritePatternSet &patterns,
    GreedyRewriteConfig config, bool *changed, bool *allErased) {
  if (ops.empty()) {
    if (changed)
      *changed = false;
    if (allErased)
      *allErased = true;
    return success();
  }
  GreedyDriver driver(ops.front()->getContext(), patterns, config);
  return driver.runOnOps(ops, changed, allErased);
}
