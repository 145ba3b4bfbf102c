//===- OneShotAnalysis.cpp - In-place decisions for tensor operands -------===//
//
// Alias and equivalence sets are union-find structures over tensor values,
// grown as operands are decided in place. A write `w` of op W into value
// `v` conflicts when some member `x` of the alias sets it would join is
// read by an op R that runs after W, while the data R needs was defined by
// an op D that runs before W (so W would overwrite it). Reads of data W
// itself (or something after it) defined are fine; so are reads that the
// models declare harmless (`isNotConflicting`) and elementwise reads of
// the same buffer by W itself.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/Builders.h>
#include <norv/Interfaces/LoopLikeInterface.h>

#include <optional>

using namespace norv;
using namespace norv::bufferization;

namespace {
/// Union-find over values; each root keeps its members in insertion order.
class ValueSets {
public:
  unsigned id(Value v) {
    auto [it, inserted] =
        ids.try_emplace(v, static_cast<unsigned>(parent.size()));
    if (inserted) {
      parent.push_back(it->second);
      members.push_back({v});
    }
    return it->second;
  }
  unsigned find(Value v) { return findId(id(v)); }
  void unite(Value a, Value b) {
    unsigned ra = find(a), rb = find(b);
    if (ra == rb)
      return;
    if (members[ra].size() < members[rb].size())
      std::swap(ra, rb);
    parent[rb] = ra;
    members[ra].append(members[rb].begin(), members[rb].end());
    members[rb].clear();
  }
  ArrayRef<Value> getMembers(unsigned root) const { return members[root]; }
  void clear() {
    ids.clear();
    parent.clear();
    members.clear();
  }

private:
  unsigned findId(unsigned i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  DenseMap<Value, unsigned> ids;
  SmallVector<unsigned> parent;
  SmallVector<SmallVector<Value>> members;
};

/// The region that holds `value`'s definition.
Region *getDefiningRegion(Value value) {
  if (auto arg = dyn_cast<BlockArgument>(value))
    return arg.getOwner()->getParent();
  return value.getDefiningOp()->getParentRegion();
}

/// Whether `a` comes before `b` in program order; none when neither is
/// nested in a block that holds an ancestor of the other. `a` and `b` must
/// not be nested in one another.
std::optional<bool> isBeforeInProgram(Operation *a, Operation *b) {
  for (Operation *bAncestor = b; bAncestor;
       bAncestor = bAncestor->getParentOp()) {
    Block *block = bAncestor->getBlock();
    if (!block)
      return std::nullopt;
    if (Operation *aAncestor = block->findAncestorOpInBlock(*a)) {
      if (aAncestor == bAncestor)
        return std::nullopt;
      return aAncestor->isBeforeInBlock(bAncestor);
    }
  }
  return std::nullopt;
}
} // namespace

struct OneShotAnalysisState::Impl {
  Operation *root;
  DenseSet<OpOperand *> inPlace;
  DenseSet<OpOperand *> outOfPlace;
  mutable ValueSets aliases;
  mutable ValueSets equivalences;
  mutable DenseMap<Value, SetVector<Value>> definitions;
  SmallVector<Operation *> ops;
};

OneShotAnalysisState::OneShotAnalysisState(Operation *op,
                                           const BufferizationOptions &options)
    : AnalysisState(options), impl(std::make_unique<Impl>()) {
  impl->root = op;
}

OneShotAnalysisState::~OneShotAnalysisState() = default;

bool OneShotAnalysisState::isInPlace(OpOperand &opOperand) const {
  if (impl->inPlace.contains(&opOperand))
    return true;
  if (impl->outOfPlace.contains(&opOperand))
    return false;
  return AnalysisState::isInPlace(opOperand);
}

bool OneShotAnalysisState::isDecided(OpOperand &opOperand) const {
  return impl->inPlace.contains(&opOperand) ||
         impl->outOfPlace.contains(&opOperand);
}

bool OneShotAnalysisState::areEquivalentBufferizedValues(Value v1,
                                                         Value v2) const {
  return impl->equivalences.find(v1) == impl->equivalences.find(v2);
}

bool OneShotAnalysisState::areAliasingBufferizedValues(Value v1,
                                                       Value v2) const {
  return impl->aliases.find(v1) == impl->aliases.find(v2);
}

bool OneShotAnalysisState::hasUndefinedContents(OpOperand *opOperand) const {
  return findDefinitions(opOperand).empty();
}

void OneShotAnalysisState::resetCache() { impl->definitions.clear(); }

void OneShotAnalysisState::bufferizeInPlace(OpOperand &opOperand) {
  impl->outOfPlace.erase(&opOperand);
  impl->inPlace.insert(&opOperand);
  for (const AliasingValue &alias : getAliasingValues(opOperand)) {
    impl->aliases.unite(opOperand.get(), alias.value);
    if (alias.relation == BufferRelation::Equivalent)
      impl->equivalences.unite(opOperand.get(), alias.value);
  }
}

void OneShotAnalysisState::bufferizeOutOfPlace(OpOperand &opOperand) {
  impl->inPlace.erase(&opOperand);
  impl->outOfPlace.insert(&opOperand);
}

namespace {
/// The conflict test of one state; a plain helper over its queries.
class ConflictChecker {
public:
  ConflictChecker(const AnalysisState &state, Operation *root,
                  DenseMap<Value, SetVector<Value>> &definitions)
      : state(state), options(state.getOptions()), root(root),
        definitions(definitions) {}

  bool isWritableValue(Value value) const {
    Operation *owner = value.getDefiningOp();
    if (auto arg = dyn_cast<BlockArgument>(value)) {
      owner = arg.getOwner()->getParentOp();
      if (isa_and_present<func::FuncOp>(owner))
        return options.bufferizeFunctionBoundaries;
    }
    if (BufferizableOpInterface op = options.dynCastBufferizableOp(owner))
      return op.isWritable(value, state);
    return false;
  }

  const SetVector<Value> &getDefinitions(Value value) const {
    auto it = definitions.find(value);
    if (it != definitions.end())
      return it->second;
    return definitions.try_emplace(value, state.findDefinitions(value))
        .first->second;
  }

  bool isRepetitive(Region *region) const {
    Operation *owner = region->getParentOp();
    if (!owner)
      return false;
    if (BufferizableOpInterface op = options.dynCastBufferizableOp(owner))
      return op.isRepetitiveRegion(region->getRegionNumber());
    return isa<LoopLikeOpInterface>(owner);
  }

  /// True when `def` holds its data before W runs.
  bool isDefinedBefore(Value def, Operation *w) const {
    if (auto arg = dyn_cast<BlockArgument>(def)) {
      Operation *parent = arg.getOwner()->getParentOp();
      if (!parent || w->isAncestor(parent))
        return false;
      if (arg.getOwner()->getParent()->isAncestor(w->getParentRegion()))
        return true;
      return isBeforeInProgram(parent, w).value_or(false);
    }
    Operation *d = def.getDefiningOp();
    if (w->isAncestor(d) || d->isAncestor(w))
      return false;
    return isBeforeInProgram(d, w).value_or(false);
  }

  /// True when R's read surely happens before W's write, in every
  /// iteration of the loops around both that do not hold `def`.
  bool readsBeforeWrite(Operation *r, Operation *w, Value def) const {
    if (r->isProperAncestor(w))
      return true; // A region op reads its operands on entry.
    if (w->isProperAncestor(r))
      return false;
    std::optional<bool> before = isBeforeInProgram(r, w);
    if (!before.has_value())
      return true; // Unrelated (another function): no order.
    if (!*before)
      return false;
    // Loops around both R and W (but not around the definition) run R
    // again after W.
    Region *defRegion = getDefiningRegion(def);
    for (Region *region = w->getParentRegion(); region;
         region = region->getParentRegion()) {
      if (region->isAncestor(r->getParentRegion()) && isRepetitive(region) &&
          !region->isAncestor(defRegion))
        return false;
      if (!region->getParentOp() || region->getParentOp() == root)
        break;
    }
    return true;
  }

  /// True when W writes, inside a parallel region, into a buffer whose
  /// value comes from outside it.
  bool writesSharedBuffer(OpOperand &write) const {
    Operation *w = write.getOwner();
    for (Region *region = w->getParentRegion(); region;
         region = region->getParentRegion()) {
      Operation *owner = region->getParentOp();
      if (!owner)
        break;
      BufferizableOpInterface op = options.dynCastBufferizableOp(owner);
      if (op && op.isParallelRegion(region->getRegionNumber())) {
        TraversalConfig config;
        config.alwaysIncludeLeaves = false;
        SetVector<Value> outside = state.findValueInReverseUseDefChain(
            &write,
            [&](Value v) { return !region->isAncestor(getDefiningRegion(v)); },
            config);
        if (!outside.empty())
          return true;
      }
      if (owner == root)
        break;
    }
    return false;
  }

  bool isHarmless(OpOperand &read, OpOperand &write) const {
    if (BufferizableOpInterface op =
            options.dynCastBufferizableOp(read.getOwner()))
      if (op.isNotConflicting(&read, &write, state))
        return true;
    if (BufferizableOpInterface op =
            options.dynCastBufferizableOp(write.getOwner()))
      if (op.isNotConflicting(&read, &write, state))
        return true;
    return false;
  }

  /// True when reading `read` (of a value in W's buffer) would see data
  /// that the write `write` clobbers.
  bool isConflictingRead(OpOperand &read, OpOperand &write) const {
    Operation *r = read.getOwner();
    Operation *w = write.getOwner();
    if (r == w) {
      // W reads and writes aliases itself: fine when each element is read
      // at the position it is written, from the same buffer.
      if (state.areEquivalentBufferizedValues(read.get(), write.get()) ||
          read.get() == write.get()) {
        if (BufferizableOpInterface op = options.dynCastBufferizableOp(w))
          if (op.bufferizesToElementwiseAccess(state, {&read, &write}))
            return false;
      }
      return !isHarmless(read, write);
    }
    for (Value def : getDefinitions(read.get())) {
      if (!isDefinedBefore(def, w))
        continue;
      if (readsBeforeWrite(r, w, def))
        continue;
      if (isHarmless(read, write))
        continue;
      return true;
    }
    return false;
  }

private:
  const AnalysisState &state;
  const BufferizationOptions &options;
  Operation *root;
  DenseMap<Value, SetVector<Value>> &definitions;
};
} // namespace

bool OneShotAnalysisState::wouldCreateConflict(OpOperand &opOperand) const {
  ConflictChecker checker(*this, impl->root, impl->definitions);
  Operation *w = opOperand.getOwner();
  // The alias sets the write would join.
  SmallVector<unsigned> roots{impl->aliases.find(opOperand.get())};
  for (const AliasingValue &alias : getAliasingValues(opOperand)) {
    unsigned root = impl->aliases.find(alias.value);
    if (!wexo::is_contained(roots, root))
      roots.push_back(root);
  }
  // Copies of the member lists: finding roots below may grow the sets.
  SmallVector<Value> members;
  for (unsigned root : roots)
    for (Value v : impl->aliases.getMembers(root))
      members.push_back(v);

  for (Value member : members)
    if (!checker.isWritableValue(member))
      return true;

  // Two writes of one op into one buffer.
  for (OpOperand &other : w->getOpOperands()) {
    if (&other == &opOperand || !isa<TensorType>(other.get().getType()))
      continue;
    if (!impl->inPlace.contains(&other) || !bufferizesToMemoryWrite(other))
      continue;
    if (wexo::is_contained(roots, impl->aliases.find(other.get())))
      return true;
  }

  if (checker.writesSharedBuffer(opOperand))
    return true;

  for (Value member : members) {
    for (OpOperand &use : member.getUses()) {
      if (&use == &opOperand || !bufferizesToMemoryRead(use))
        continue;
      if (checker.isConflictingRead(use, opOperand))
        return true;
    }
  }
  return false;
}

LogicalResult OneShotAnalysisState::analyze() {
  const BufferizationOptions &options = getOptions();
  impl->ops.clear();
  impl->root->walk<WalkOrder::PreOrder>([&](Operation *op) {
    if (op == impl->root)
      return;
    BufferizableOpInterface bop = options.dynCastBufferizableOp(op);
    if (bop && bop.hasTensorSemantics())
      impl->ops.push_back(op);
  });

  auto isTensorOperand = [](OpOperand &operand) {
    return isa<TensorType>(operand.get().getType());
  };
  auto mustBeInPlace = [&](OpOperand &operand) {
    BufferizableOpInterface op =
        options.dynCastBufferizableOp(operand.getOwner());
    return op && op.mustBufferizeInPlace(operand, *this);
  };
  // Operands that are not written only hand on their buffer.
  auto addAliasOnlyOperands = [&]() {
    for (Operation *op : impl->ops)
      for (OpOperand &operand : op->getOpOperands())
        if (isTensorOperand(operand) && !bufferizesToMemoryWrite(operand))
          bufferizeInPlace(operand);
  };
  addAliasOnlyOperands();

  // Writes, in program order.
  for (Operation *op : impl->ops) {
    for (OpOperand &operand : op->getOpOperands()) {
      if (!isTensorOperand(operand) || !bufferizesToMemoryWrite(operand))
        continue;
      if (mustBeInPlace(operand))
        bufferizeInPlace(operand);
      else if (options.copyBeforeWrite || wouldCreateConflict(operand))
        bufferizeOutOfPlace(operand);
      else
        bufferizeInPlace(operand);
    }
  }

  // Decisions taken early saw smaller alias sets: check every in-place
  // write again with the final sets until nothing conflicts.
  if (!options.copyBeforeWrite) {
    bool changed = true;
    while (changed) {
      changed = false;
      SmallVector<OpOperand *> conflicting;
      for (Operation *op : impl->ops)
        for (OpOperand &operand : op->getOpOperands())
          if (isTensorOperand(operand) && bufferizesToMemoryWrite(operand) &&
              impl->inPlace.contains(&operand) && !mustBeInPlace(operand) &&
              wouldCreateConflict(operand))
            conflicting.push_back(&operand);
      if (conflicting.empty())
        break;
      changed = true;
      for (OpOperand *operand : conflicting)
        impl->outOfPlace.insert(operand);
      // Rebuild the sets from the decisions that stand.
      SmallVector<OpOperand *> stillInPlace;
      for (Operation *op : impl->ops)
        for (OpOperand &operand : op->getOpOperands())
          if (impl->inPlace.contains(&operand) &&
              !impl->outOfPlace.contains(&operand))
            stillInPlace.push_back(&operand);
      impl->inPlace.clear();
      impl->aliases.clear();
      impl->equivalences.clear();
      for (OpOperand *operand : stillInPlace)
        bufferizeInPlace(*operand);
    }
  }

  bool ok = true;
  for (Operation *op : impl->ops)
    if (failed(BufferizableOpInterface(op).verifyAnalysis(*this)))
      ok = false;
  return success(ok);
}

void OneShotAnalysisState::annotate() const {
  for (Operation *op : impl->ops) {
    SmallVector<StringRef> decisions;
    for (OpOperand &operand : op->getOpOperands()) {
      if (!isa<TensorType>(operand.get().getType()))
        decisions.push_back("none");
      else
        decisions.push_back(isInPlace(operand) ? "true" : "false");
    }
    OpBuilder b(op->getContext());
    op->setAttr("__inplace_operands_attr__", b.getStrArrayAttr(decisions));
  }
}
