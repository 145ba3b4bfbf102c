//===- SideEffectInterfaces.cpp - Memory effects of ops ------------------===//
//
// The effect queries: effect freedom, speculation, and whether an op can be
// erased when nothing uses it. Recursive ops are answered by walking the
// ops nested in their regions.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Block.h>
#include <norv/IR/Region.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;
using MemoryEffects::Effect;
using MemoryEffects::EffectInstance;

void MemoryEffectOpInterface::getEffectsOnValue(
    Value value, SmallVectorImpl<EffectInstance> &effects) {
  SmallVector<EffectInstance> all;
  getEffects(all);
  for (const EffectInstance &effect : all)
    if (effect.getValue() == value)
      effects.push_back(effect);
}

bool MemoryEffectOpInterface::hasEffect(Effect kind) {
  SmallVector<EffectInstance> all;
  getEffects(all);
  for (const EffectInstance &effect : all)
    if (effect.getEffect() == kind)
      return true;
  return false;
}

bool MemoryEffectOpInterface::onlyHasEffect(Effect kind) {
  SmallVector<EffectInstance> all;
  getEffects(all);
  if (all.empty())
    return false;
  for (const EffectInstance &effect : all)
    if (effect.getEffect() != kind)
      return false;
  return true;
}

bool MemoryEffectOpInterface::hasNoEffect() {
  SmallVector<EffectInstance> all;
  getEffects(all);
  return all.empty();
}

namespace {
/// Appends the effects of `op` alone to `effects`; false when they are
/// unknown. `recursive` is set when the nested ops count as well.
bool collectOwnEffects(Operation *op, SmallVectorImpl<EffectInstance> &effects,
                       bool &recursive) {
  recursive = false;
  if (!op->isRegistered())
    return false;
  recursive = op->hasTrait<OpTrait::RecursiveMemoryEffects>();
  if (auto iface = wexo::dyn_cast<MemoryEffectOpInterface>(op)) {
    iface.getEffects(effects);
    return true;
  }
  if (op->hasTrait<OpTrait::NoMemoryEffect>())
    return true;
  return recursive;
}

/// Visits `op` and, through recursive ops, every op nested in it, appending
/// their effects; false as soon as one is unknown.
bool collectEffectsRecursively(Operation *op,
                               SmallVectorImpl<EffectInstance> &effects) {
  bool recursive = false;
  if (!collectOwnEffects(op, effects, recursive))
    return false;
  if (!recursive)
    return true;
  for (Region &region : op->getRegions())
    for (Block &block : region)
      for (Operation &nested : block)
        if (!collectEffectsRecursively(&nested, effects))
          return false;
  return true;
}
} // namespace

std::optional<SmallVector<EffectInstance>>
norv::getEffectsRecursively(Operation *op) {
  SmallVector<EffectInstance> effects;
  if (!collectEffectsRecursively(op, effects))
    return std::nullopt;
  return effects;
}

bool norv::isMemoryEffectFree(Operation *op) {
  SmallVector<EffectInstance> effects;
  return collectEffectsRecursively(op, effects) && effects.empty();
}

bool norv::isSpeculatable(Operation *op) {
  if (!op->isRegistered())
    return false;
  if (op->hasTrait<OpTrait::Pure>())
    return true;
  if (!op->hasTrait<OpTrait::RecursivelySpeculatable>())
    return false;
  for (Region &region : op->getRegions())
    for (Block &block : region)
      for (Operation &nested : block)
        if (!isSpeculatable(&nested))
          return false;
  return true;
}

bool norv::isPure(Operation *op) {
  return isSpeculatable(op) && isMemoryEffectFree(op);
}

namespace {
/// Whether the effects of `op` and, through recursive ops, those of the ops
/// nested in it let `root` be erased once unused: all known, and only reads
/// or allocations of values defined within `root`. Stops at the first
/// effect that forbids it; `scratch` holds one op's effects at a time.
bool effectsAllowErasing(Operation *root, Operation *op,
                         SmallVectorImpl<EffectInstance> &scratch) {
  scratch.clear();
  bool recursive = false;
  if (!collectOwnEffects(op, scratch, recursive))
    return false;
  for (const EffectInstance &effect : scratch) {
    if (effect.getEffect() == Effect::Read)
      continue;
    // Allocating a result nobody uses can be undone by not allocating it;
    // the result must be one of `root` or of an op nested in it.
    if (effect.getEffect() == Effect::Allocate && effect.getValue()) {
      Operation *def = effect.getValue().getDefiningOp();
      if (def && root->isAncestor(def))
        continue;
    }
    return false;
  }
  if (!recursive)
    return true;
  // Last op first: writes tend to sit at the end of a block, just before
  // its terminator, so a body that forbids erasing is told early.
  for (Region &region : op->getRegions())
    for (Block &block : region)
      for (auto it = block.rbegin(); it != block.rend(); ++it)
        if (!effectsAllowErasing(root, &*it, scratch))
          return false;
  return true;
}
} // namespace

bool norv::wouldOpBeTriviallyDead(Operation *op) {
  if (!op->isRegistered() || op->hasTrait<OpTrait::IsTerminator>())
    return false;
  SmallVector<EffectInstance> scratch;
  return effectsAllowErasing(op, op, scratch);
}

bool norv::isOpTriviallyDead(Operation *op) {
  return op->use_empty() && wouldOpBeTriviallyDead(op);
}
