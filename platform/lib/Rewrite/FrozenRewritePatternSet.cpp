//===- FrozenRewritePatternSet.cpp - Pattern sets ready for drivers -------===//
//
// Freezing filters the patterns by name and builds the per-root groups.
// Groups are kept in insertion order internally and stable-sorted by
// benefit, so equal benefits keep the order the population gave them.
//
//===----------------------------------------------------------------------===//
#include <norv/Rewrite/FrozenRewritePatternSet.h>

#include <wexo/DenseMap.h>

#include <algorithm>

using namespace norv;

// Holds the patterns a driver may use, indexed by what they can be rooted at: one op name, an
// interface, or any op. The constructor moves each kept pattern into `owned` and files a raw
// pointer to it in exactly one group, so those pointers live as long as this state. The accessors
// return views into the groups, while collectPatternsFor() merges the groups that apply to one op
// name into a single list.
struct FrozenRewritePatternSet::Impl {
  std::vector<std::unique_ptr<RewritePattern>> owned;
  /// Kept patterns in insertion order; `order[p]` is p's position.
  std::vector<const RewritePattern *> all;
  wexo::DenseMap<const RewritePattern *, unsigned> order;
  wexo::DenseMap<OperationName, std::vector<const RewritePattern *>> byName;
  // Interface ids in the order their first pattern was kept. Each id here has a group in
  // `byInterface`, which lets collectPatternsFor() use the lookup result unchecked.
  std::vector<wexo::TypeID> interfaces;
  wexo::DenseMap<wexo::TypeID, std::vector<const RewritePattern *>> byInterface;
  std::vector<const RewritePattern *> anyOp;
};

namespace {
// True when the debug name or one of the debug labels equals a listed name exactly; an empty list
// matches nothing.
bool isNamedIn(const RewritePattern &pattern, ArrayRef<std::string> names) {
  for (const std::string &name : names) {
    if (pattern.getDebugName() == StringRef(name))
      return true;
    for (const std::string &label : pattern.getDebugLabels())
      if (label == name)
        return true;
  }
  return false;
}

void sortByBenefit(std::vector<const RewritePattern *> &group) {
  std::stable_sort(group.begin(), group.end(),
                   [](const RewritePattern *a, const RewritePattern *b) {
                     return a->getBenefit() > b->getBenefit();
                   });
}
} // namespace

// Allocates an empty state, so the accessors can dereference `impl` without a null check.
FrozenRewritePatternSet::FrozenRewritePatternSet()
    : impl(std::make_shared<Impl>()) {}

// Disabling wins: a pattern named in both lists is dropped. An empty enabled list means no
// restriction, so it is tested separately from isNamedIn(), which would reject everything.
FrozenRewritePatternSet::FrozenRewritePatternSet(
    RewritePatternSet &&patterns, ArrayRef<std::string> disabledPatterns,
    ArrayRef<std::string> enabledPatterns) {
  auto state = std::make_shared<Impl>();
  for (std::unique_ptr<RewritePattern> &pattern :
       patterns.getNativePatterns()) {
    if (!pattern)
      continue;
    if (isNamedIn(*pattern, disabledPatterns))
      continue;
    if (!enabledPatterns.empty() && !isNamedIn(*pattern, enabledPatterns))
      continue;
    const RewritePattern *p = pattern.get();
    // The size before the push is the position: the first kept pattern gets 0, and dropped ones
    // leave no gaps.
    state->order[p] = static_cast<unsigned>(state->all.size());
    state->all.push_back(p);
    switch (p->getRootKindTag()) {
    case RewritePattern::RootKind::OperationName:
      state->byName[*p->getRootKind()].push_back(p);
      break;
    case RewritePattern::RootKind::Interface: {
      wexo::TypeID id = *p->getRootInterfaceID();
      auto &group = state->byInterface[id];
      if (group.empty())
        state->interfaces.push_back(id);
      group.push_back(p);
      break;
    }
    case RewritePattern::RootKind::Any:
      state->anyOp.push_back(p);
      break;
    }
    state->owned.push_back(std::move(pattern));
  }
  // The kept patterns have moved to `owned` by now, so clearing the source does not destroy them.
  patterns.clear();
  for (auto &entry : state->byName)
    sortByBenefit(entry.second);
  for (auto &entry : state->byInterface)
    sortByBenefit(entry.second);
  sortByBenefit(state->anyOp);
  impl = std::move(state);
}

FrozenRewritePatternSet::~FrozenRewritePatternSet() = default;

ArrayRef<const RewritePattern *>
FrozenRewritePatternSet::getAllPatterns() const {
  return impl->all;
}

ArrayRef<const RewritePattern *>
FrozenRewritePatternSet::getOpPatterns(OperationName name) const {
  auto it = impl->byName.find(name);
  if (it == impl->byName.end())
    return {};
  return it->second;
}

ArrayRef<const RewritePattern *>
FrozenRewritePatternSet::getAnyOpPatterns() const {
  return impl->anyOp;
}

ArrayRef<wexo::TypeID> FrozenRewritePatternSet::getRootInterfaces() const {
  return impl->interfaces;
}

ArrayRef<const RewritePattern *>
FrozenRewritePatternSet::getInterfacePatterns(wexo::TypeID interfaceID) const {
  auto it = impl->byInterface.find(interfaceID);
  if (it == impl->byInterface.end())
    return {};
  return it->second;
}

// Replaces the contents of `out`. For example, an any-op pattern of benefit 1 at position 0, an
// interface pattern of benefit 3 at position 1 and a name pattern of benefit 1 at position 2 come
// out as interface, any-op, name.
void FrozenRewritePatternSet::collectPatternsFor(
    OperationName name, SmallVectorImpl<const RewritePattern *> &out) const {
  out.clear();
  for (const RewritePattern *p : getOpPatterns(name))
    out.push_back(p);
  for (wexo::TypeID id : impl->interfaces)
    if (name.getInterface(id))
      for (const RewritePattern *p : impl->byInterface.find(id)->second)
        out.push_back(p);
  for (const RewritePattern *p : impl->anyOp)
    out.push_back(p);
  // Benefit first, then insertion order across the groups.
  std::stable_sort(out.begin(), out.end(),
                   [&](const RewritePattern *a, const RewritePattern *b) {
                     if (a->getBenefit() != b->getBenefit())
                       return a->getBenefit() > b->getBenefit();
                     // Positions are unique, so ties are fully settled; without this, equal
                     // benefits would stay in group order, with name patterns first.
                     return impl->order.find(a)->second <
                            impl->order.find(b)->second;
                   });
}
