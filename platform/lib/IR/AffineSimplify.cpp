//===- AffineSimplify.cpp - Canonical construction of expressions ---------===//
//
// Every binary affine expression is built here, in the canonical form that
// AffineExpr.h describes. Sums and products by constants are handled through
// a linear form (a list of (term, coefficient) pairs plus a constant): the
// operands are flattened into it, equal terms are combined, and the form is
// rebuilt as a sorted left-nested chain. Divisions and mods by a positive
// constant pull the multiples of the divisor out of their dividend.
// Constant arithmetic wraps on overflow (two's complement) rather than
// invoking undefined behaviour.
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <algorithm>
#include <limits>

using namespace norv;
using namespace norv::detail;

//===----------------------------------------------------------------------===//
// Constant arithmetic
//===----------------------------------------------------------------------===//

namespace {
int64_t addWrap(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) +
                              static_cast<uint64_t>(b));
}
int64_t mulWrap(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) *
                              static_cast<uint64_t>(b));
}
int64_t gcdOf(int64_t a, int64_t b) {
  uint64_t x = a < 0 ? 0 - static_cast<uint64_t>(a) : a;
  uint64_t y = b < 0 ? 0 - static_cast<uint64_t>(b) : b;
  while (y) {
    uint64_t t = x % y;
    x = y;
    y = t;
  }
  return static_cast<int64_t>(x);
}
} // namespace

std::optional<int64_t> detail::foldFloorDiv(int64_t lhs, int64_t rhs) {
  if (rhs == 0 || (rhs == -1 && lhs == std::numeric_limits<int64_t>::min()))
    return std::nullopt;
  int64_t q = lhs / rhs;
  if (lhs % rhs != 0 && ((lhs < 0) != (rhs < 0)))
    --q;
  return q;
}

std::optional<int64_t> detail::foldCeilDiv(int64_t lhs, int64_t rhs) {
  if (rhs == 0 || (rhs == -1 && lhs == std::numeric_limits<int64_t>::min()))
    return std::nullopt;
  int64_t q = lhs / rhs;
  if (lhs % rhs != 0 && ((lhs < 0) == (rhs < 0)))
    ++q;
  return q;
}

std::optional<int64_t> detail::foldMod(int64_t lhs, int64_t rhs) {
  if (rhs == 0)
    return std::nullopt;
  if (rhs == -1)
    return 0;
  int64_t r = lhs % rhs;
  if (r != 0 && ((r < 0) != (rhs < 0)))
    r += rhs;
  return r;
}

//===----------------------------------------------------------------------===//
// Canonical order
//===----------------------------------------------------------------------===//

namespace {
/// Key of the first dim or symbol met in a left-to-right walk: (0, pos) for
/// a dim, (1, pos) for a symbol, (2, 0) when there is none.
std::pair<unsigned, unsigned> leadingIdentifier(AffineExpr e) {
  switch (e.getKind()) {
  case AffineExprKind::DimId:
    return {0, e.cast<AffineDimExpr>().getPosition()};
  case AffineExprKind::SymbolId:
    return {1, e.cast<AffineSymbolExpr>().getPosition()};
  case AffineExprKind::Constant:
    return {2, 0};
  default: {
    auto bin = e.cast<AffineBinaryOpExpr>();
    auto lhs = leadingIdentifier(bin.getLHS());
    return lhs.first != 2 ? lhs : leadingIdentifier(bin.getRHS());
  }
  }
}

unsigned kindRank(AffineExprKind kind) {
  switch (kind) {
  case AffineExprKind::DimId:
  case AffineExprKind::SymbolId:
    return 0;
  case AffineExprKind::Mul:
    return 1;
  case AffineExprKind::FloorDiv:
    return 2;
  case AffineExprKind::CeilDiv:
    return 3;
  case AffineExprKind::Mod:
    return 4;
  case AffineExprKind::Add:
    return 5;
  case AffineExprKind::Constant:
    return 6;
  }
  return 7;
}
} // namespace

int norv::compareAffineExprs(AffineExpr a, AffineExpr b) {
  if (a == b)
    return 0;
  auto leadA = leadingIdentifier(a), leadB = leadingIdentifier(b);
  if (leadA != leadB)
    return leadA < leadB ? -1 : 1;
  unsigned rankA = kindRank(a.getKind()), rankB = kindRank(b.getKind());
  if (rankA != rankB)
    return rankA < rankB ? -1 : 1;
  if (auto ca = a.dyn_cast<AffineConstantExpr>()) {
    int64_t va = ca.getValue(), vb = b.cast<AffineConstantExpr>().getValue();
    return va == vb ? 0 : (va < vb ? -1 : 1);
  }
  auto binA = a.dyn_cast<AffineBinaryOpExpr>();
  auto binB = b.dyn_cast<AffineBinaryOpExpr>();
  if (!binA || !binB) // Equal identifiers are the same object.
    return 0;
  if (a.getKind() != b.getKind()) // Unreachable: one rank per kind.
    return a.getKind() < b.getKind() ? -1 : 1;
  if (int c = compareAffineExprs(binA.getLHS(), binB.getLHS()))
    return c;
  return compareAffineExprs(binA.getRHS(), binB.getRHS());
}

//===----------------------------------------------------------------------===//
// Linear form
//===----------------------------------------------------------------------===//

namespace {
/// Sorts [first, last) stably by `less`. An expression has a handful of
/// terms, so an insertion sort (which needs no scratch buffer) does it;
/// long lists go to the library's merge sort. Both give the one stable
/// order.
template <typename It, typename Less>
void stableSortTerms(It first, It last, Less less) {
  if (last - first > 16) {
    std::stable_sort(first, last, less);
    return;
  }
  for (It i = first; i != last; ++i) {
    auto value = std::move(*i);
    It j = i;
    for (; j != first && less(value, *(j - 1)); --j)
      *j = std::move(*(j - 1));
    *j = std::move(value);
  }
}

struct LinearTerm {
  AffineExpr term;
  int64_t coefficient;
};

/// `sum(coefficient * term) + constant`, terms being expressions that are
/// neither sums, constants nor products by a constant.
struct LinearForm {
  wexo::SmallVector<LinearTerm, 4> terms;
  int64_t constant = 0;

  /// Adds `scale * e`, flattening sums and products by constants.
  void add(AffineExpr e, int64_t scale) {
    switch (e.getKind()) {
    case AffineExprKind::Constant:
      constant = addWrap(
          constant, mulWrap(scale, e.cast<AffineConstantExpr>().getValue()));
      return;
    case AffineExprKind::Add: {
      auto bin = e.cast<AffineBinaryOpExpr>();
      add(bin.getLHS(), scale);
      add(bin.getRHS(), scale);
      return;
    }
    case AffineExprKind::Mul: {
      auto bin = e.cast<AffineBinaryOpExpr>();
      if (auto c = bin.getRHS().dyn_cast<AffineConstantExpr>()) {
        add(bin.getLHS(), mulWrap(scale, c.getValue()));
        return;
      }
      break;
    }
    default:
      break;
    }
    terms.push_back({e, scale});
  }

  /// Sorts the terms canonically, combines equal ones and drops zeros.
  void normalize() {
    stableSortTerms(terms.begin(), terms.end(),
                    [](const LinearTerm &a, const LinearTerm &b) {
                      return compareAffineExprs(a.term, b.term) < 0;
                    });
    wexo::SmallVector<LinearTerm, 4> combined;
    for (const LinearTerm &t : terms) {
      if (!combined.empty() && combined.back().term == t.term)
        combined.back().coefficient =
            addWrap(combined.back().coefficient, t.coefficient);
      else
        combined.push_back(t);
    }
    terms.clear();
    for (const LinearTerm &t : combined)
      if (t.coefficient != 0)
        terms.push_back(t);
  }

  /// The canonical expression of the (normalized) form.
  AffineExpr build(NorvContext *ctx) const {
    AffineExpr result;
    for (const LinearTerm &t : terms) {
      AffineExpr term = t.coefficient == 1
                            ? t.term
                            : getRawAffineBinaryOpExpr(
                                  AffineExprKind::Mul, t.term,
                                  getAffineConstantExpr(t.coefficient, ctx));
      result = result
                   ? getRawAffineBinaryOpExpr(AffineExprKind::Add, result, term)
                   : term;
    }
    if (!result)
      return getAffineConstantExpr(constant, ctx);
    if (constant != 0)
      result = getRawAffineBinaryOpExpr(AffineExprKind::Add, result,
                                        getAffineConstantExpr(constant, ctx));
    return result;
  }
};

LinearForm linearize(AffineExpr e) {
  LinearForm form;
  form.add(e, 1);
  form.normalize();
  return form;
}

/// Appends the factors of a product chain (a product of non-constants).
void collectFactors(AffineExpr e, wexo::SmallVectorImpl<AffineExpr> &factors) {
  if (e.getKind() == AffineExprKind::Mul) {
    auto bin = e.cast<AffineBinaryOpExpr>();
    if (!bin.getRHS().isa<AffineConstantExpr>()) {
      collectFactors(bin.getLHS(), factors);
      collectFactors(bin.getRHS(), factors);
      return;
    }
  }
  factors.push_back(e);
}

/// Splits a non-constant `e` into `coefficient * (f1 * f2 * ...)`.
int64_t splitProduct(AffineExpr e, wexo::SmallVectorImpl<AffineExpr> &factors) {
  LinearForm form = linearize(e);
  if (form.terms.size() == 1 && form.constant == 0) {
    collectFactors(form.terms.front().term, factors);
    return form.terms.front().coefficient;
  }
  factors.push_back(e);
  return 1;
}
} // namespace

//===----------------------------------------------------------------------===//
// Canonical constructors
//===----------------------------------------------------------------------===//

AffineExpr detail::simplifyAdd(AffineExpr lhs, AffineExpr rhs) {
  LinearForm form;
  form.add(lhs, 1);
  form.add(rhs, 1);
  form.normalize();
  return form.build(lhs.getContext());
}

AffineExpr detail::simplifyMul(AffineExpr lhs, AffineExpr rhs) {
  NorvContext *ctx = lhs.getContext();
  if (lhs.isa<AffineConstantExpr>())
    std::swap(lhs, rhs);
  if (auto c = rhs.dyn_cast<AffineConstantExpr>()) {
    LinearForm form;
    form.add(lhs, c.getValue());
    form.normalize();
    return form.build(ctx);
  }

  // Semi-affine: a product of two non-constant expressions. Constant
  // coefficients move out and the factors are sorted.
  wexo::SmallVector<AffineExpr, 4> factors;
  int64_t coefficient =
      mulWrap(splitProduct(lhs, factors), splitProduct(rhs, factors));
  stableSortTerms(
      factors.begin(), factors.end(),
      [](AffineExpr a, AffineExpr b) { return compareAffineExprs(a, b) < 0; });
  AffineExpr product = factors.front();
  for (AffineExpr f : wexo::ArrayRef<AffineExpr>(factors).drop_front())
    product = getRawAffineBinaryOpExpr(AffineExprKind::Mul, product, f);
  LinearForm form;
  form.terms.push_back({product, coefficient});
  form.normalize();
  return form.build(ctx);
}

namespace {
/// floordiv and ceildiv by a constant: folds constants, and for a positive
/// divisor pulls out the terms (and constant) that the divisor divides,
/// then reduces the rest by the gcd of its coefficients and the divisor.
AffineExpr simplifyDivision(AffineExprKind kind, AffineExpr lhs,
                            AffineExpr rhs) {
  NorvContext *ctx = lhs.getContext();
  auto divisorExpr = rhs.dyn_cast<AffineConstantExpr>();
  if (!divisorExpr)
    return getRawAffineBinaryOpExpr(kind, lhs, rhs);
  int64_t divisor = divisorExpr.getValue();
  auto fold = kind == AffineExprKind::FloorDiv ? foldFloorDiv : foldCeilDiv;
  if (auto c = lhs.dyn_cast<AffineConstantExpr>()) {
    if (std::optional<int64_t> v = fold(c.getValue(), divisor))
      return getAffineConstantExpr(*v, ctx);
    return getRawAffineBinaryOpExpr(kind, lhs, rhs);
  }
  if (divisor == 1)
    return lhs;
  if (divisor <= 0)
    return getRawAffineBinaryOpExpr(kind, lhs, rhs);

  LinearForm form = linearize(lhs);
  LinearForm quotient, rest;
  for (const LinearTerm &t : form.terms) {
    if (t.coefficient % divisor == 0)
      quotient.terms.push_back({t.term, t.coefficient / divisor});
    else
      rest.terms.push_back(t);
  }
  if (form.constant % divisor == 0)
    quotient.constant = form.constant / divisor;
  else
    rest.constant = form.constant;
  if (rest.terms.empty()) {
    quotient.constant =
        addWrap(quotient.constant, *fold(rest.constant, divisor));
    quotient.normalize();
    return quotient.build(ctx);
  }
  if (quotient.terms.empty() && quotient.constant == 0) {
    // Nothing to pull out: reduce by the common divisor, or merge a nested
    // division by a positive constant.
    int64_t g = gcdOf(divisor, rest.constant);
    for (const LinearTerm &t : rest.terms)
      g = gcdOf(g, t.coefficient);
    if (g > 1) {
      for (LinearTerm &t : rest.terms)
        t.coefficient /= g;
      rest.constant /= g;
      return simplifyDivision(kind, rest.build(ctx),
                              getAffineConstantExpr(divisor / g, ctx));
    }
    if (rest.terms.size() == 1 && rest.constant == 0 &&
        rest.terms.front().coefficient == 1 &&
        rest.terms.front().term.getKind() == kind) {
      auto inner = rest.terms.front().term.cast<AffineBinaryOpExpr>();
      auto innerDivisor = inner.getRHS().dyn_cast<AffineConstantExpr>();
      int64_t product;
      if (innerDivisor && innerDivisor.getValue() > 0 &&
          !__builtin_mul_overflow(innerDivisor.getValue(), divisor, &product))
        return simplifyDivision(kind, inner.getLHS(),
                                getAffineConstantExpr(product, ctx));
    }
    return getRawAffineBinaryOpExpr(kind, lhs, rhs);
  }
  quotient.add(simplifyDivision(kind, rest.build(ctx), rhs), 1);
  quotient.normalize();
  return quotient.build(ctx);
}
} // namespace

AffineExpr detail::simplifyFloorDiv(AffineExpr lhs, AffineExpr rhs) {
  return simplifyDivision(AffineExprKind::FloorDiv, lhs, rhs);
}

AffineExpr detail::simplifyCeilDiv(AffineExpr lhs, AffineExpr rhs) {
  return simplifyDivision(AffineExprKind::CeilDiv, lhs, rhs);
}

AffineExpr detail::simplifyMod(AffineExpr lhs, AffineExpr rhs) {
  NorvContext *ctx = lhs.getContext();
  auto divisorExpr = rhs.dyn_cast<AffineConstantExpr>();
  if (!divisorExpr)
    return getRawAffineBinaryOpExpr(AffineExprKind::Mod, lhs, rhs);
  int64_t divisor = divisorExpr.getValue();
  if (auto c = lhs.dyn_cast<AffineConstantExpr>()) {
    if (std::optional<int64_t> v = foldMod(c.getValue(), divisor))
      return getAffineConstantExpr(*v, ctx);
    return getRawAffineBinaryOpExpr(AffineExprKind::Mod, lhs, rhs);
  }
  if (divisor == 1)
    return getAffineConstantExpr(0, ctx);
  if (divisor <= 0)
    return getRawAffineBinaryOpExpr(AffineExprKind::Mod, lhs, rhs);

  // Multiples of the divisor do not change the remainder.
  LinearForm form = linearize(lhs);
  LinearForm rest;
  for (const LinearTerm &t : form.terms)
    if (t.coefficient % divisor != 0)
      rest.terms.push_back(t);
  rest.constant = *foldMod(form.constant, divisor);
  if (rest.terms.empty())
    return getAffineConstantExpr(rest.constant, ctx);
  AffineExpr dividend = rest.build(ctx);
  // (x mod c) mod c is x mod c.
  if (dividend.getKind() == AffineExprKind::Mod &&
      dividend.cast<AffineBinaryOpExpr>().getRHS() == rhs)
    return dividend;
  return getRawAffineBinaryOpExpr(AffineExprKind::Mod, dividend, rhs);
}
