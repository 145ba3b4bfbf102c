//===- AffineExpr.h - Uniqued affine expressions ----------------*- C++ -*-===//
//
// Affine expressions over dimensions (d0, d1, ...), symbols (s0, s1, ...) and
// integer constants, combined with +, *, floordiv, ceildiv and mod. They are
// immutable, uniqued per context, and built in a simplified canonical form:
// equal-by-construction expressions are the same object, so equality is
// pointer equality.
//
// Canonical form (what every constructor returns):
//  - a sum is a left-nested chain `t1 + t2 + ... + c`: its terms are distinct,
//    sorted by `compareAffineExprs`, each either a plain term or `term * k`
//    (k not 0 or 1), and a non-zero constant comes last;
//  - a product by a constant is distributed over sums and folded into the
//    coefficients; a product of two non-constant expressions (semi-affine) is
//    a left-nested chain of its sorted factors, times an optional constant;
//  - floordiv, ceildiv and mod by a positive constant pull out every term
//    whose coefficient the divisor divides; a division or mod by a constant
//    0 is never folded; constants fold with floor semantics (floordiv rounds
//    toward -inf, ceildiv toward +inf, mod by a positive divisor is never
//    negative).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/ArrayRef.h>
#include <wexo/DenseMap.h>
#include <wexo/DenseMapInfo.h>
#include <wexo/FunctionRef.h>
#include <wexo/SmallVector.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace wexo {
class raw_ostream;
} // namespace wexo

namespace norv {
class AffineExpr;
} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::AffineExpr>;
} // namespace wexo

namespace norv {

class NorvContext;
class AffineMap;

namespace detail {
struct AffineExprStorage;
struct AffineBinaryOpExprStorage;
struct AffineDimExprStorage;
struct AffineConstantExprStorage;
} // namespace detail

/// The kinds of affine expressions. The binary operations come first so that
/// `kind <= LAST_AFFINE_BINARY_OP` tests for a binary expression.
enum class AffineExprKind {
  Add,
  Mul,
  Mod,
  FloorDiv,
  CeilDiv,
  LAST_AFFINE_BINARY_OP = CeilDiv,
  Constant,
  DimId,
  SymbolId,
};

/// A value wrapper over uniqued, immutable expression storage. A
/// default-constructed expression is null and tests false.
class AffineExpr {
public:
  using ImplType = detail::AffineExprStorage;

  constexpr AffineExpr() = default;
  /* implicit */ AffineExpr(const ImplType *expr)
      : expr(const_cast<ImplType *>(expr)) {}

  bool operator==(AffineExpr other) const { return expr == other.expr; }
  bool operator!=(AffineExpr other) const { return expr != other.expr; }
  /// True when this expression is the constant `v`.
  bool operator==(int64_t v) const;
  bool operator!=(int64_t v) const { return !(*this == v); }
  explicit operator bool() const { return expr != nullptr; }
  bool operator!() const { return expr == nullptr; }

  NorvContext *getContext() const;
  AffineExprKind getKind() const;

  /// Kind tests and checked conversions to the concrete expression classes
  /// (the same as the free `isa`/`dyn_cast`/`cast`).
  template <typename U> bool isa() const { return U::classof(*this); }
  template <typename U> U dyn_cast() const {
    return isa<U>() ? U(expr) : U(nullptr);
  }
  template <typename U> U cast() const;

  /// True when no dimension occurs in the expression.
  bool isSymbolicOrConstant() const;
  /// True when the expression is affine in the strict sense: every product
  /// has a constant side and every divisor is a constant.
  bool isPureAffine() const;
  /// The largest integer known to divide the expression's value (1 when
  /// nothing is known; the absolute value for a constant, 0 for constant 0).
  int64_t getLargestKnownDivisor() const;
  /// True when the expression's value is known to be a multiple of `factor`.
  bool isMultipleOf(int64_t factor) const;
  /// True when dimension `position` (symbol `position`) occurs anywhere in
  /// the expression.
  bool isFunctionOfDim(unsigned position) const;
  bool isFunctionOfSymbol(unsigned position) const;

  /// Calls `callback` on every sub-expression, children before parents,
  /// left operand before right operand.
  void walk(wexo::function_ref<void(AffineExpr)> callback) const;

  /// Replaces dimension i by `dimReplacements[i]` and symbol j by
  /// `symReplacements[j]` (positions past the end of a list are kept), then
  /// simplifies.
  AffineExpr
  replaceDimsAndSymbols(wexo::ArrayRef<AffineExpr> dimReplacements,
                        wexo::ArrayRef<AffineExpr> symReplacements) const;
  AffineExpr replaceDims(wexo::ArrayRef<AffineExpr> dimReplacements) const;
  AffineExpr replaceSymbols(wexo::ArrayRef<AffineExpr> symReplacements) const;
  /// Replaces every occurrence of the sub-expression `expr` by `replacement`
  /// (outermost matches first), then simplifies.
  AffineExpr replace(AffineExpr expr, AffineExpr replacement) const;
  /// Same, for every key of `map` at once; keys are matched outermost first.
  AffineExpr replace(const wexo::DenseMap<AffineExpr, AffineExpr> &map) const;
  /// Renumbers dimensions (symbols) at positions >= `offset` to position +
  /// `shift`. `numDims` (`numSymbols`) is the count before shifting.
  AffineExpr shiftDims(unsigned numDims, unsigned shift,
                       unsigned offset = 0) const;
  AffineExpr shiftSymbols(unsigned numSymbols, unsigned shift,
                          unsigned offset = 0) const;

  /// Arithmetic; every result is in canonical form.
  AffineExpr operator+(int64_t v) const;
  AffineExpr operator+(AffineExpr other) const;
  AffineExpr operator-() const;
  AffineExpr operator-(int64_t v) const;
  AffineExpr operator-(AffineExpr other) const;
  AffineExpr operator*(int64_t v) const;
  AffineExpr operator*(AffineExpr other) const;
  AffineExpr floorDiv(int64_t v) const;
  AffineExpr floorDiv(AffineExpr other) const;
  AffineExpr ceilDiv(int64_t v) const;
  AffineExpr ceilDiv(AffineExpr other) const;
  AffineExpr operator%(int64_t v) const;
  AffineExpr operator%(AffineExpr other) const;

  /// Substitutes the results of `map` for the dimensions of this expression
  /// (dimension i becomes result i); symbols of this expression are shifted
  /// past the map's symbols.
  AffineExpr compose(AffineMap map) const;

  /// Prints the expression in the text format (`d0 + s0 * 2`); a null
  /// expression prints as `<<NULL AFFINE EXPR>>`.
  void print(wexo::raw_ostream &os) const;
  void dump() const;

  ImplType *getImpl() const { return expr; }
  const void *getAsOpaquePointer() const { return expr; }
  static AffineExpr getFromOpaquePointer(const void *pointer) {
    return AffineExpr(static_cast<const ImplType *>(pointer));
  }

protected:
  ImplType *expr = nullptr;
};

/// A binary operation: add, mul, mod, floordiv, ceildiv.
class AffineBinaryOpExpr : public AffineExpr {
public:
  using ImplType = detail::AffineBinaryOpExprStorage;
  AffineBinaryOpExpr() = default;
  /* implicit */ AffineBinaryOpExpr(AffineExpr::ImplType *ptr);
  /// Unchecked view of `e`; prefer `cast`/`dyn_cast`.
  explicit AffineBinaryOpExpr(AffineExpr e) : AffineExpr(e) {}
  AffineExpr getLHS() const;
  AffineExpr getRHS() const;
  static bool classof(AffineExpr e) {
    return e && e.getKind() <= AffineExprKind::LAST_AFFINE_BINARY_OP;
  }
};

/// A dimension identifier `d<position>`.
class AffineDimExpr : public AffineExpr {
public:
  using ImplType = detail::AffineDimExprStorage;
  AffineDimExpr() = default;
  /* implicit */ AffineDimExpr(AffineExpr::ImplType *ptr);
  /// Unchecked view of `e`; prefer `cast`/`dyn_cast`.
  explicit AffineDimExpr(AffineExpr e) : AffineExpr(e) {}
  unsigned getPosition() const;
  static bool classof(AffineExpr e) {
    return e && e.getKind() == AffineExprKind::DimId;
  }
};

/// A symbol identifier `s<position>`.
class AffineSymbolExpr : public AffineExpr {
public:
  using ImplType = detail::AffineDimExprStorage;
  AffineSymbolExpr() = default;
  /* implicit */ AffineSymbolExpr(AffineExpr::ImplType *ptr);
  /// Unchecked view of `e`; prefer `cast`/`dyn_cast`.
  explicit AffineSymbolExpr(AffineExpr e) : AffineExpr(e) {}
  unsigned getPosition() const;
  static bool classof(AffineExpr e) {
    return e && e.getKind() == AffineExprKind::SymbolId;
  }
};

/// An integer constant.
class AffineConstantExpr : public AffineExpr {
public:
  using ImplType = detail::AffineConstantExprStorage;
  /* implicit */ AffineConstantExpr(AffineExpr::ImplType *ptr = nullptr);
  /// Unchecked view of `e`; prefer `cast`/`dyn_cast`.
  explicit AffineConstantExpr(AffineExpr e) : AffineExpr(e) {}
  int64_t getValue() const;
  static bool classof(AffineExpr e) {
    return e && e.getKind() == AffineExprKind::Constant;
  }
};

template <typename U> U AffineExpr::cast() const {
  assert(isa<U>() && "cast to the wrong affine expression kind");
  return U(expr);
}

/// Free arithmetic with the constant on the left.
inline AffineExpr operator+(int64_t v, AffineExpr e) { return e + v; }
inline AffineExpr operator*(int64_t v, AffineExpr e) { return e * v; }
inline AffineExpr operator-(int64_t v, AffineExpr e) { return -e + v; }

/// Uniqued leaves and binary operations of `context`. The binary form
/// applies the canonical simplification of its kind.
AffineExpr getAffineDimExpr(unsigned position, NorvContext *context);
AffineExpr getAffineSymbolExpr(unsigned position, NorvContext *context);
AffineExpr getAffineConstantExpr(int64_t constant, NorvContext *context);
AffineExpr getAffineBinaryOpExpr(AffineExprKind kind, AffineExpr lhs,
                                 AffineExpr rhs);
/// One constant expression per value, in order.
wexo::SmallVector<AffineExpr>
getAffineConstantExprs(wexo::ArrayRef<int64_t> constants, NorvContext *context);

/// The deterministic total order of canonical sums and products: by the
/// first dimension or symbol met in a left-to-right walk (dims by position,
/// then symbols by position, then expressions with neither), then by kind
/// (plain identifier, mul, floordiv, ceildiv, mod, add, constant), then by
/// operands. Returns <0, 0 or >0. Never depends on storage addresses.
int compareAffineExprs(AffineExpr a, AffineExpr b);

/// Re-simplifies `expr` for a space of `numDims` dims and `numSymbols`
/// symbols. Expressions are canonical on construction, so this rebuilds the
/// expression bottom-up and returns the canonical form.
AffineExpr simplifyAffineExpr(AffineExpr expr, unsigned numDims,
                              unsigned numSymbols);

/// Splits `linearIndex` into one expression per stride, outermost first:
/// result i is `rest floordiv strides[i]` and the rest continues as
/// `rest mod strides[i]`.
wexo::SmallVector<AffineExpr> delinearize(AffineExpr linearIndex,
                                          wexo::ArrayRef<int64_t> strides);
wexo::SmallVector<AffineExpr> delinearize(AffineExpr linearIndex,
                                          wexo::ArrayRef<AffineExpr> strides);

wexo::raw_ostream &operator<<(wexo::raw_ostream &os, AffineExpr expr);

/// Hash of the uniqued storage (stable within a run, never used for order).
inline std::size_t hash_value(AffineExpr expr) {
  return std::hash<const void *>()(expr.getAsOpaquePointer());
}

/// Binds `exprs...` to the dimensions d0, d1, ... (symbols s0, s1, ...) of
/// `ctx`, in order.
namespace detail {
template <int N> void bindDims(NorvContext *) {}
template <int N, typename E, typename... Es>
void bindDims(NorvContext *ctx, E &e, Es &...es) {
  e = getAffineDimExpr(N, ctx);
  bindDims<N + 1, Es...>(ctx, es...);
}
template <int N> void bindSymbols(NorvContext *) {}
template <int N, typename E, typename... Es>
void bindSymbols(NorvContext *ctx, E &e, Es &...es) {
  e = getAffineSymbolExpr(N, ctx);
  bindSymbols<N + 1, Es...>(ctx, es...);
}
} // namespace detail

template <typename... AffineExprTy>
void bindDims(NorvContext *ctx, AffineExprTy &...exprs) {
  detail::bindDims<0>(ctx, exprs...);
}
template <typename... AffineExprTy>
void bindSymbols(NorvContext *ctx, AffineExprTy &...exprs) {
  detail::bindSymbols<0>(ctx, exprs...);
}

} // namespace norv

namespace wexo {
/// Affine expressions hash and compare by their uniqued storage.
template <> struct DenseMapInfo<norv::AffineExpr> {
  static norv::AffineExpr getEmptyKey() {
    return norv::AffineExpr::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<uintptr_t>(-1) << 12));
  }
  static norv::AffineExpr getTombstoneKey() {
    return norv::AffineExpr::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(norv::AffineExpr expr) {
    uintptr_t bits = reinterpret_cast<uintptr_t>(expr.getAsOpaquePointer());
    return static_cast<unsigned>((bits >> 4) ^ (bits >> 9));
  }
  static bool isEqual(norv::AffineExpr a, norv::AffineExpr b) { return a == b; }
};
} // namespace wexo
