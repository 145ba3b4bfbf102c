//===- DialectConversion.h - Legality-driven rewriting ----------*- C++ -*-===//
//
// A ConversionTarget says which ops are legal: by op name or by dialect,
// each either legal, illegal, or decided by a callback; a fallback callback
// may decide the ops no other rule covers. Partial conversion rewrites the
// illegal ops under a root with the given patterns, applying rewrites
// directly (there is no rollback), and legalizes the illegal ops those
// rewrites create in turn. Ops without a rule are left alone.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OperationName.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Support/Wexo.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace norv {

class NorvContext;
class Operation;

class ConversionTarget {
public:
  enum class LegalizationAction { Legal, Dynamic, Illegal };
  /// Decides the legality of one op: true legal, false illegal, nullopt
  /// "no opinion" (the op is then treated as having no rule).
  using DynamicLegalityCallbackFn =
      std::function<std::optional<bool>(Operation *)>;

  explicit ConversionTarget(NorvContext &context) : context(&context) {}
  explicit ConversionTarget(NorvContext *context) : context(context) {}
  virtual ~ConversionTarget();

  NorvContext *getContext() const { return context; }

  // Rules for op names.
  void setOpAction(StringRef opName, LegalizationAction action);
  void addLegalOp(StringRef opName) {
    setOpAction(opName, LegalizationAction::Legal);
  }
  void addIllegalOp(StringRef opName) {
    setOpAction(opName, LegalizationAction::Illegal);
  }
  void addDynamicallyLegalOp(StringRef opName,
                             DynamicLegalityCallbackFn callback);
  template <typename... OpTs> void addLegalOp() {
    (addLegalOp(OpTs::getOperationName()), ...);
  }
  template <typename... OpTs> void addIllegalOp() {
    (addIllegalOp(OpTs::getOperationName()), ...);
  }
  template <typename... OpTs>
  void addDynamicallyLegalOp(DynamicLegalityCallbackFn callback) {
    (addDynamicallyLegalOp(OpTs::getOperationName(), callback), ...);
  }

  // Rules for dialects (apply to ops without an op rule).
  void setDialectAction(StringRef dialectName, LegalizationAction action);
  void addLegalDialect(StringRef dialectName) {
    setDialectAction(dialectName, LegalizationAction::Legal);
  }
  void addIllegalDialect(StringRef dialectName) {
    setDialectAction(dialectName, LegalizationAction::Illegal);
  }
  void addDynamicallyLegalDialect(StringRef dialectName,
                                  DynamicLegalityCallbackFn callback);
  template <typename... DialectTs> void addLegalDialect() {
    (addLegalDialect(DialectTs::getDialectNamespace()), ...);
  }
  template <typename... DialectTs> void addIllegalDialect() {
    (addIllegalDialect(DialectTs::getDialectNamespace()), ...);
  }
  template <typename... DialectTs>
  void addDynamicallyLegalDialect(DynamicLegalityCallbackFn callback) {
    (addDynamicallyLegalDialect(DialectTs::getDialectNamespace(), callback),
     ...);
  }

  /// Decides every op that no op or dialect rule covers.
  void markUnknownOpDynamicallyLegal(DynamicLegalityCallbackFn callback) {
    unknownOpCallback = std::move(callback);
  }

  /// The action of the rule that covers `op`, if any (op rule, then dialect
  /// rule, then the unknown-op callback as Dynamic).
  std::optional<LegalizationAction> getOpAction(Operation *op) const;
  /// True legal, false illegal, nullopt when no rule covers `op`.
  std::optional<bool> isLegal(Operation *op) const;
  /// True when a rule makes `op` illegal.
  bool isIllegal(Operation *op) const {
    std::optional<bool> legal = isLegal(op);
    return legal && !*legal;
  }

private:
  struct Rule {
    LegalizationAction action = LegalizationAction::Legal;
    DynamicLegalityCallbackFn callback;
  };
  std::optional<bool> evaluate(const Rule &rule, Operation *op) const;

  NorvContext *context;
  std::map<std::string, Rule, std::less<>> opRules;
  std::map<std::string, Rule, std::less<>> dialectRules;
  DynamicLegalityCallbackFn unknownOpCallback;
};

/// Options of a conversion run.
struct ConversionConfig {
  /// Hears every change the conversion makes.
  RewriterBase::Listener *listener = nullptr;
  /// Emit "failed to legalize operation 'NAME'" on an illegal op that
  /// stays.
  bool emitLegalizationErrors = true;
};

/// Legalizes `op` and the ops nested in it: each illegal op is offered to
/// its patterns (by benefit) until one succeeds; illegal ops created by a
/// rewrite are legalized in turn. Fails, leaving the IR consistent but
/// partly converted, when an illegal op remains.
LogicalResult applyPartialConversion(Operation *op,
                                     const ConversionTarget &target,
                                     const FrozenRewritePatternSet &patterns,
                                     ConversionConfig config = {});
/// Same over several roots, in order.
LogicalResult applyPartialConversion(ArrayRef<Operation *> ops,
                                     const ConversionTarget &target,
                                     const FrozenRewritePatternSet &patterns,
                                     ConversionConfig config = {});

} // namespace norv
