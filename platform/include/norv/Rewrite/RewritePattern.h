//===- RewritePattern.h - Rewrite patterns and pattern sets -----*- C++ -*-===//
//
// A rewrite pattern matches one op and rewrites it through a
// PatternRewriter. Its root says which ops a driver offers it: ops of one
// name, ops implementing one interface, or any op. Its benefit orders it
// against the other patterns that may match the same op. Patterns are heap
// objects owned by a RewritePatternSet, which keeps them in insertion order
// until a driver freezes the set (FrozenRewritePatternSet.h).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <wexo/TypeID.h>
#include <wexo/TypeName.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace norv {

//===----------------------------------------------------------------------===//
// PatternBenefit
//===----------------------------------------------------------------------===//

/// How much a pattern is preferred over others that match the same op; a
/// value in [0, 65535]. Benefit 0 is an ordinary (lowest) benefit: such
/// patterns are still applied. Arithmetic saturates: a benefit built from a
/// value above the maximum, or the maximum plus anything, is the maximum.
class PatternBenefit {
public:
  static constexpr unsigned kMaxBenefit = 65535;

  constexpr PatternBenefit() = default;
  /// `benefit`, clamped to kMaxBenefit.
  constexpr PatternBenefit(unsigned benefit)
      : value(static_cast<uint16_t>(benefit > kMaxBenefit ? kMaxBenefit
                                                          : benefit)) {}

  constexpr unsigned short getBenefit() const { return value; }

  /// The benefit `amount` higher, saturating at kMaxBenefit.
  constexpr PatternBenefit operator+(unsigned amount) const {
    return PatternBenefit(static_cast<unsigned>(value) +
                          (amount > kMaxBenefit ? kMaxBenefit : amount));
  }

  constexpr bool operator==(const PatternBenefit &rhs) const {
    return value == rhs.value;
  }
  constexpr auto operator<=>(const PatternBenefit &rhs) const {
    return value <=> rhs.value;
  }

private:
  uint16_t value = 0;
};

//===----------------------------------------------------------------------===//
// RewritePattern
//===----------------------------------------------------------------------===//

/// Tag of patterns offered every op.
struct MatchAnyOpTypeTag {};
/// Tag of patterns offered every op that implements an interface.
struct MatchInterfaceOpTypeTag {};

/// The base of all rewrite patterns. A pattern does not change itself while
/// matching, so one set may serve several drivers at once.
class RewritePattern {
public:
  enum class RootKind { OperationName, Interface, Any };

  virtual ~RewritePattern();

  /// Tries to rewrite `op`, which the driver chose by the pattern's root.
  /// On failure the pattern may have changed the IR already (drivers cope
  /// with that); it may say why through `rewriter.notifyMatchFailure`.
  virtual LogicalResult matchAndRewrite(Operation *op,
                                        PatternRewriter &rewriter) const = 0;

  /// Keeps the class's virtual table in one library.
  virtual void anchor();

  RootKind getRootKindTag() const { return rootKind; }
  /// The root op name of an op-name-rooted pattern.
  std::optional<OperationName> getRootKind() const { return rootName; }
  /// The root interface of an interface-rooted pattern.
  std::optional<wexo::TypeID> getRootInterfaceID() const {
    if (rootKind != RootKind::Interface)
      return std::nullopt;
    return rootInterface;
  }
  /// True for patterns offered every op.
  bool matchesAnyOp() const { return rootKind == RootKind::Any; }

  PatternBenefit getBenefit() const { return benefit; }
  NorvContext *getContext() const { return context; }
  /// The names of the ops the rewrite may create (informative only).
  ArrayRef<OperationName> getGeneratedOps() const { return generatedOps; }

  /// The pattern's name for filters and messages. Patterns added to a set
  /// as a class get their qualified class name unless they set one.
  StringRef getDebugName() const { return debugName; }
  void setDebugName(StringRef name) { debugName = name.str(); }
  /// Extra labels that filters also match.
  ArrayRef<std::string> getDebugLabels() const { return debugLabels; }
  void addDebugLabels(ArrayRef<StringRef> labels) {
    for (StringRef label : labels)
      debugLabels.push_back(label.str());
  }

  /// Whether the pattern knows that re-applying it to its own output ends.
  bool hasBoundedRewriteRecursion() const { return boundedRecursion; }

  /// Builds a `T` from `args` and gives it its class name as debug name
  /// unless its constructor set one.
  template <typename T, typename... Args>
  static std::unique_ptr<T> create(Args &&...args) {
    auto pattern = std::make_unique<T>(std::forward<Args>(args)...);
    if (pattern->getDebugName().empty())
      pattern->setDebugName(wexo::getTypeName<T>());
    return pattern;
  }

protected:
  /// A pattern rooted at ops named `rootName`.
  RewritePattern(StringRef rootName, PatternBenefit benefit,
                 NorvContext *context, ArrayRef<StringRef> generatedNames = {});
  /// A pattern offered every op.
  RewritePattern(MatchAnyOpTypeTag, PatternBenefit benefit,
                 NorvContext *context, ArrayRef<StringRef> generatedNames = {});
  /// A pattern offered every op that implements interface `interfaceID`.
  RewritePattern(MatchInterfaceOpTypeTag, wexo::TypeID interfaceID,
                 PatternBenefit benefit, NorvContext *context,
                 ArrayRef<StringRef> generatedNames = {});

  void setHasBoundedRewriteRecursion(bool bounded = true) {
    boundedRecursion = bounded;
  }

private:
  void setGeneratedOps(ArrayRef<StringRef> names);

  RootKind rootKind;
  std::optional<OperationName> rootName;
  wexo::TypeID rootInterface;
  PatternBenefit benefit;
  NorvContext *context;
  std::vector<OperationName> generatedOps;
  std::string debugName;
  std::vector<std::string> debugLabels;
  bool boundedRecursion = false;
};

/// A pattern rooted at op class `SourceOp`: the generic matchAndRewrite casts
/// and forwards to the typed one.
template <typename SourceOp> class OpRewritePattern : public RewritePattern {
public:
  using OpType = SourceOp;

  OpRewritePattern(NorvContext *context, PatternBenefit benefit = 1,
                   ArrayRef<StringRef> generatedNames = {})
      : RewritePattern(SourceOp::getOperationName(), benefit, context,
                       generatedNames) {}

  LogicalResult matchAndRewrite(Operation *op,
                                PatternRewriter &rewriter) const final {
    return matchAndRewrite(wexo::cast<SourceOp>(op), rewriter);
  }

  /// The typed form each pattern defines.
  virtual LogicalResult matchAndRewrite(SourceOp op,
                                        PatternRewriter &rewriter) const = 0;
};

/// A pattern offered every op implementing interface `SourceIface`.
template <typename SourceIface>
class OpInterfaceRewritePattern : public RewritePattern {
public:
  OpInterfaceRewritePattern(NorvContext *context, PatternBenefit benefit = 1,
                            ArrayRef<StringRef> generatedNames = {})
      : RewritePattern(MatchInterfaceOpTypeTag(), SourceIface::getInterfaceID(),
                       benefit, context, generatedNames) {}

  LogicalResult matchAndRewrite(Operation *op,
                                PatternRewriter &rewriter) const final {
    return matchAndRewrite(wexo::cast<SourceIface>(op), rewriter);
  }

  virtual LogicalResult matchAndRewrite(SourceIface op,
                                        PatternRewriter &rewriter) const = 0;
};

namespace detail {
/// The pattern behind `RewritePatternSet::add(function)`: rooted at the op
/// class's name, benefit as given, no generated-op names.
template <typename SourceOp>
class FnRewritePattern final : public OpRewritePattern<SourceOp> {
public:
  using FnT = LogicalResult (*)(SourceOp, PatternRewriter &);
  FnRewritePattern(NorvContext *context, FnT fn, PatternBenefit benefit)
      : OpRewritePattern<SourceOp>(context, benefit), fn(fn) {}
  LogicalResult matchAndRewrite(SourceOp op,
                                PatternRewriter &rewriter) const override {
    return fn(op, rewriter);
  }

private:
  FnT fn;
};
} // namespace detail

//===----------------------------------------------------------------------===//
// RewritePatternSet
//===----------------------------------------------------------------------===//

/// An ordered collection of patterns, filled by population functions and
/// frozen by drivers. Keeps insertion order.
class RewritePatternSet {
public:
  using NativePatternListT = std::vector<std::unique_ptr<RewritePattern>>;

  explicit RewritePatternSet(NorvContext *context) : context(context) {}
  RewritePatternSet(NorvContext *context,
                    std::unique_ptr<RewritePattern> pattern)
      : context(context) {
    add(std::move(pattern));
  }
  RewritePatternSet(RewritePatternSet &&) = default;
  RewritePatternSet &operator=(RewritePatternSet &&) = default;
  RewritePatternSet(const RewritePatternSet &) = delete;
  RewritePatternSet &operator=(const RewritePatternSet &) = delete;

  NorvContext *getContext() const { return context; }

  /// The patterns, in insertion order.
  NativePatternListT &getNativePatterns() { return nativePatterns; }
  const NativePatternListT &getNativePatterns() const { return nativePatterns; }
  size_t size() const { return nativePatterns.size(); }
  bool empty() const { return nativePatterns.empty(); }
  void clear() { nativePatterns.clear(); }

  /// Constructs each of `Ts` from `args` (e.g. `(ctx, options, benefit)`)
  /// and appends it, named after its class unless it named itself.
  template <typename... Ts, typename Arg, typename... Args>
  requires(sizeof...(Ts) > 0) RewritePatternSet &add(Arg &&arg,
                                                     Args &&...args) {
    (addOne<Ts>(arg, args...), ...);
    return *this;
  }
  /// Same for patterns constructed without arguments.
  template <typename... Ts>
  requires(sizeof...(Ts) > 0) RewritePatternSet &add() {
    (nativePatterns.push_back(RewritePattern::create<Ts>()), ...);
    return *this;
  }

  /// Appends a pattern built by the caller; its debug name is kept.
  RewritePatternSet &add(std::unique_ptr<RewritePattern> pattern) {
    if (pattern)
      nativePatterns.push_back(std::move(pattern));
    return *this;
  }

  /// Appends a plain function `LogicalResult(OpTy, PatternRewriter &)` as a
  /// pattern rooted at OpTy's name.
  template <typename OpTy>
  RewritePatternSet &add(LogicalResult (*fn)(OpTy, PatternRewriter &),
                         PatternBenefit benefit = 1) {
    nativePatterns.push_back(
        std::make_unique<detail::FnRewritePattern<OpTy>>(context, fn, benefit));
    return *this;
  }

  /// Moves all patterns of `other` to the end of this set.
  RewritePatternSet &add(RewritePatternSet &&other) {
    for (auto &pattern : other.nativePatterns)
      nativePatterns.push_back(std::move(pattern));
    other.nativePatterns.clear();
    return *this;
  }

  /// Older spellings of `add`.
  template <typename... Ts, typename... Args>
  requires(sizeof...(Ts) > 0) RewritePatternSet &insert(Args &&...args) {
    (addOne<Ts>(args...), ...);
    return *this;
  }
  RewritePatternSet &insert(std::unique_ptr<RewritePattern> pattern) {
    return add(std::move(pattern));
  }
  template <typename OpTy>
  RewritePatternSet &insert(LogicalResult (*fn)(OpTy, PatternRewriter &)) {
    return add(fn);
  }

private:
  template <typename T, typename... Args> void addOne(Args &&...args) {
    static_assert(std::is_base_of_v<RewritePattern, T>,
                  "only rewrite patterns can be added to a pattern set");
    nativePatterns.push_back(
        RewritePattern::create<T>(std::forward<Args>(args)...));
  }

  NorvContext *context;
  NativePatternListT nativePatterns;
};

} // namespace norv
