//===- DialectConversion.cpp - Legality-driven rewriting ------------------===//
//
// Partial conversion without rollback: the illegal ops under the root are
// collected in pre-order and legalized one by one. Legalizing an op offers
// it to its patterns by benefit; a pattern's rewrite is applied directly.
// The rewrite succeeded in legalizing when the op is gone or became legal,
// and every illegal op the rewrite created was legalized in turn (to a
// bounded depth, so patterns that keep producing illegal ops end).
//
//===----------------------------------------------------------------------===//
#include "DriverListener.h"

#include <norv/IR/Operation.h>
#include <norv/Rewrite/DialectConversion.h>

#include <wexo/DenseMap.h>
#include <wexo/DenseSet.h>

#include <vector>

using namespace norv;
using namespace norv::rewrite_detail;

//===----------------------------------------------------------------------===//
// ConversionTarget
//===----------------------------------------------------------------------===//

ConversionTarget::~ConversionTarget() = default;

// Replaces whatever rule the name had, so the last call wins. Dropping the callback matters when
// the action is Dynamic: evaluate() then gives no verdict instead of running a function left by an
// earlier addDynamicallyLegalOp().
void ConversionTarget::setOpAction(StringRef opName,
                                   LegalizationAction action) {
  Rule &rule = opRules[opName.str()];
  rule.action = action;
  rule.callback = nullptr;
}

void ConversionTarget::addDynamicallyLegalOp(
    StringRef opName, DynamicLegalityCallbackFn callback) {
  Rule &rule = opRules[opName.str()];
  rule.action = LegalizationAction::Dynamic;
  rule.callback = std::move(callback);
}

void ConversionTarget::setDialectAction(StringRef dialectName,
                                        LegalizationAction action) {
  Rule &rule = dialectRules[dialectName.str()];
  rule.action = action;
  rule.callback = nullptr;
}

void ConversionTarget::addDynamicallyLegalDialect(
    StringRef dialectName, DynamicLegalityCallbackFn callback) {
  Rule &rule = dialectRules[dialectName.str()];
  rule.action = LegalizationAction::Dynamic;
  rule.callback = std::move(callback);
}

// Reports the stored action of the first rule found, without running a callback. An op rule set to
// Dynamic with no callback is returned here as Dynamic, while isLegal() passes on to the dialect
// rule.
std::optional<ConversionTarget::LegalizationAction>
ConversionTarget::getOpAction(Operation *op) const {
  auto it = opRules.find(op->getName().getStringRef());
  if (it != opRules.end())
    return it->second.action;
  auto dit = dialectRules.find(op->getName().getDialectNamespace());
  if (dit != dialectRules.end())
    return dit->second.action;
  if (unknownOpCallback)
    return LegalizationAction::Dynamic;
  return std::nullopt;
}

// An empty result means the rule has no verdict, which sends isLegal() on to the next, more
// general rule.
std::optional<bool> ConversionTarget::evaluate(const Rule &rule,
                                               Operation *op) const {
  switch (rule.action) {
  case LegalizationAction::Legal:
    return true;
  case LegalizationAction::Illegal:
    return false;
  case LegalizationAction::Dynamic:
    if (rule.callback)
      return rule.callback(op);
    return std::nullopt;
  }
  return std::nullopt;
}

// Asks the most specific rule first: op name, dialect, then the callback for unknown ops. With a
// dialect marked Illegal and one of its ops marked Legal, that op yields true and its siblings
// without a rule of their own yield false.
std::optional<bool> ConversionTarget::isLegal(Operation *op) const {
  auto it = opRules.find(op->getName().getStringRef());
  if (it != opRules.end())
    if (std::optional<bool> legal = evaluate(it->second, op))
      return legal;
  auto dit = dialectRules.find(op->getName().getDialectNamespace());
  if (dit != dialectRules.end())
    if (std::optional<bool> legal = evaluate(dit->second, op))
      return legal;
  if (unknownOpCallback)
    return unknownOpCallback(op);
  return std::nullopt;
}

//===----------------------------------------------------------------------===//
// Partial conversion
//===----------------------------------------------------------------------===//

namespace {

// Snapshot ops start at depth 0 and created ops are one deeper than their root. If A rewrites to B
// and B back to A, the rewrites at depths 0 to 32 run, 33 in all, and the illegal op made by the
// last is refused at depth 33.
constexpr unsigned kMaxLegalizationDepth = 32;

class ConversionListener final : public ForwardingDriverListener {
public:
  using ForwardingDriverListener::ForwardingDriverListener;

  void notifyOperationInserted(Operation *op,
                               OpBuilder::InsertPoint previous) override {
    // An op with a previous position was moved, not created, and is left out of the list.
    if (!previous.isSet() && recording)
      created.push_back(op);
    ForwardingDriverListener::notifyOperationInserted(op, previous);
  }
  void notifyOperationErased(Operation *op) override {
    erased.insert(op);
    ForwardingDriverListener::notifyOperationErased(op);
  }

  bool recording = false;
  std::vector<Operation *> created;
  /// Every op erased during the conversion (never cleared, so a reused
  /// address is never mistaken for a live op of the snapshot).
  wexo::DenseSet<Operation *> erased;
};

class ConversionRewriter final : public PatternRewriter {
public:
  ConversionRewriter(NorvContext *context, OpBuilder::Listener *listener)
      : PatternRewriter(context, listener) {}
};

class PartialConverter {
public:
  // Target and patterns are held by reference and must outlive the converter.
  PartialConverter(NorvContext *context, const ConversionTarget &target,
                   const FrozenRewritePatternSet &patterns,
                   const ConversionConfig &config)
      : target(target), patterns(patterns), config(config),
        listener(ForwardTargets(context, config.listener)),
        rewriter(context, &listener) {}

  LogicalResult run(ArrayRef<Operation *> roots);

private:
  LogicalResult legalize(Operation *op, unsigned depth);
  ArrayRef<const RewritePattern *> patternsFor(OperationName name);

  const ConversionTarget &target;
  const FrozenRewritePatternSet &patterns;
  ConversionConfig config;
  ConversionListener listener;
  ConversionRewriter rewriter;
  wexo::DenseMap<OperationName, SmallVector<const RewritePattern *>> cache;
};

// Collects the candidates on the first request for a name and caches them, even when there are
// none. The returned view points into the cache, which a later lookup may grow.
ArrayRef<const RewritePattern *>
PartialConverter::patternsFor(OperationName name) {
  auto it = cache.find(name);
  if (it != cache.end())
    return it->second;
  SmallVector<const RewritePattern *> found;
  patterns.collectPatternsFor(name, found);
  return cache.insert({name, std::move(found)}).first->second;
}

// Succeeds at once for an op that is not illegal, whatever the depth. Otherwise the first pattern
// that removes the op or makes it legal decides the result: if an op it created cannot be
// legalized, the call fails without trying further patterns.
LogicalResult PartialConverter::legalize(Operation *op, unsigned depth) {
  if (!target.isIllegal(op))
    return success();
  if (depth > kMaxLegalizationDepth)
    return failure();
  // A copy, because the recursive calls below look up other names and may move the cached lists.
  SmallVector<const RewritePattern *> candidates(patternsFor(op->getName()));
  for (const RewritePattern *pattern : candidates) {
    rewriter.setInsertionPoint(op);
    listener.created.clear();
    listener.recording = true;
    listener.targets.setCurrentRoot(op);
    LogicalResult result = pattern->matchAndRewrite(op, rewriter);
    listener.targets.setCurrentRoot(nullptr);
    listener.recording = false;
    // Taken out of the listener before recursing, because a nested legalize() clears and refills
    // the shared list.
    std::vector<Operation *> created = std::move(listener.created);
    listener.created.clear();
    if (failed(result))
      continue;
    // Tested first because an erased op must not be handed to isIllegal().
    bool opGone = listener.erased.contains(op);
    if (!opGone && target.isIllegal(op))
      continue;
    // The rewrite's own illegal ops must be legalized too.
    bool ok = true;
    // A failure does not stop the loop, so the remaining ops still get their turn. Legalizing one
    // may erase another, hence the check before each.
    for (Operation *newOp : created)
      if (!listener.erased.contains(newOp) &&
          failed(legalize(newOp, depth + 1)))
        ok = false;
    return success(ok);
  }
  return failure();
}

// Works on a snapshot, because the rewrites change the IR that the walk would be following. It
// holds legal ops too: each is judged when its turn comes, after the rewrites before it.
LogicalResult PartialConverter::run(ArrayRef<Operation *> roots) {
  std::vector<Operation *> ops;
  for (Operation *root : roots)
    root->walk<WalkOrder::PreOrder>([&](Operation *op) { ops.push_back(op); });
  for (Operation *op : ops)
    if (!listener.erased.contains(op))
      (void)legalize(op, 0);
  // The result is what remains: any illegal op left fails the conversion.
  bool ok = true;
  // The results of legalize() are not used, as a later rewrite may erase an op that failed
  // earlier.
  for (Operation *root : roots) {
    if (listener.erased.contains(root))
      continue;
    root->walk<WalkOrder::PreOrder>([&](Operation *op) {
      if (!target.isIllegal(op))
        return;
      ok = false;
      if (config.emitLegalizationErrors)
        op->emitError() << "failed to legalize operation '"
                        << op->getName().getStringRef() << "'";
    });
  }
  return success(ok);
}

} // namespace

LogicalResult norv::applyPartialConversion(
    ArrayRef<Operation *> ops, const ConversionTarget &target,
    const FrozenRewritePatternSet &patterns, ConversionConfig config) {
  // Without an op there is no context to build the converter from.
  if (ops.empty())
    return success();
  PartialConverter converter(ops.front()->getContext(), target, patterns,
                             config);
  return converter.run(ops);
}

LogicalResult
norv::applyPartialConversion(Operation *op, const ConversionTarget &target,
                             const FrozenRewritePatternSet &patterns,
                             ConversionConfig config) {
  Operation *ops[] = {op};
  return applyPartialConversion(ops, target, patterns, config);
}
