//===- ValueBoundsConstraintSet.cpp - Bounds of index values --------------===//
//
// The constraint set keeps one column per value (or value dimension) the
// analysis has reached. A column's constraints are collected on first use
// from the type (static dimensions, dimensions are non-negative) and from the
// `ValueBoundsOpInterface` model of the op defining the value (or owning the
// block of a block argument).
//
// A bound of an affine expression is found by a depth-first search: the
// expression is flattened into constant + sum of coeff * atom (an atom is a
// column or a non-linear sub-expression); the reached column with the
// smallest index (the one nearest to the query, so that symbolic
// cancellations happen before leaves are bounded) is replaced by one of its
// bounds in the direction the coefficient's sign demands, and the search
// goes on until only constants remain. Non-linear atoms are bounded by
// interval arithmetic. Exact constraints are tried before inequalities; the
// tightest result of all branches wins.
//
//===----------------------------------------------------------------------===//
#include "ValueBoundsDetail.h"

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace norv;
using namespace norv::value_bounds_detail;
using presburger::BoundType;

//===----------------------------------------------------------------------===//
// Checked arithmetic and linear forms
//===----------------------------------------------------------------------===//

std::optional<int64_t> value_bounds_detail::checkedAdd(int64_t a, int64_t b) {
  // Overflow gives no value instead of a wrapped one. Callers pass this on as "no bound", since a
  // wrapped number would state a false bound.
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return std::nullopt;
  return r;
}

std::optional<int64_t> value_bounds_detail::checkedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return std::nullopt;
  return r;
}

// Needs b > 0. C++ division rounds toward zero, so a negative inexact quotient must be lowered by
// one: -7 / 2 gives -3 with remainder -1, and the result is -4.
int64_t value_bounds_detail::floorDivPos(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Mirror of the floor case for b > 0: a positive inexact quotient is raised, so 7 / 2 gives 4,
// while -7 / 2 stays at -3, which is already the ceiling.
int64_t value_bounds_detail::ceilDivPos(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

// Keeps each atom at most once and with a non-zero coefficient. An empty term list can therefore
// be read as "this form is a constant". Returns false on overflow, with the form unchanged.
bool LinearForm::addTerm(AffineExpr atom, int64_t coeff) {
  if (coeff == 0)
    return true;
  for (auto it = terms.begin(); it != terms.end(); ++it) {
    if (it->first != atom)
      continue;
    std::optional<int64_t> sum = checkedAdd(it->second, coeff);
    if (!sum)
      return false;
    // Dropping a cancelled term is what lets d0 - d0 become the constant 0 without any bound on
    // d0.
    if (*sum == 0)
      terms.erase(it);
    else
      it->second = *sum;
    return true;
  }
  terms.push_back({atom, coeff});
  return true;
}

// Adds `scale` times `other`. On failure the form may already be partly updated, so the caller
// must discard it.
bool LinearForm::addForm(const LinearForm &other, int64_t scale) {
  std::optional<int64_t> c = checkedMul(other.constant, scale);
  if (!c)
    return false;
  std::optional<int64_t> sum = checkedAdd(constant, *c);
  if (!sum)
    return false;
  constant = *sum;
  for (const auto &[atom, coeff] : other.terms) {
    std::optional<int64_t> k = checkedMul(coeff, scale);
    if (!k || !addTerm(atom, *k))
      return false;
  }
  return true;
}

// Rewrites an expression as a constant plus weighted atoms. Gives no value when a coefficient or
// constant overflows.
std::optional<LinearForm> value_bounds_detail::flatten(AffineExpr expr) {
  LinearForm form;
  switch (expr.getKind()) {
  case AffineExprKind::Constant:
    form.constant = expr.cast<AffineConstantExpr>().getValue();
    return form;
  case AffineExprKind::DimId:
  case AffineExprKind::SymbolId:
    form.terms.push_back({expr, 1});
    return form;
  case AffineExprKind::Add: {
    auto bin = expr.cast<AffineBinaryOpExpr>();
    std::optional<LinearForm> lhs = flatten(bin.getLHS());
    std::optional<LinearForm> rhs = flatten(bin.getRHS());
    if (!lhs || !rhs || !lhs->addForm(*rhs, 1))
      return std::nullopt;
    return lhs;
  }
  // A product stays linear if one side is constant: (d0 + 2) * 4 becomes 4 * d0 + 8. The constant
  // may be on either side, so both are tried.
  case AffineExprKind::Mul: {
    auto bin = expr.cast<AffineBinaryOpExpr>();
    std::optional<LinearForm> lhs = flatten(bin.getLHS());
    std::optional<LinearForm> rhs = flatten(bin.getRHS());
    if (!lhs || !rhs)
      return std::nullopt;
    if (rhs->isConstant()) {
      LinearForm scaled;
      if (!scaled.addForm(*lhs, rhs->constant))
        return std::nullopt;
      return scaled;
    }
    if (lhs->isConstant()) {
      LinearForm scaled;
      if (!scaled.addForm(*rhs, lhs->constant))
        return std::nullopt;
      return scaled;
    }
    // Both sides vary, so the whole product is kept as one atom with coefficient 1 and is bounded
    // later from the ranges of its factors.
    form.terms.push_back({expr, 1});
    return form;
  }
  case AffineExprKind::FloorDiv:
  case AffineExprKind::CeilDiv:
  case AffineExprKind::Mod: {
    auto bin = expr.cast<AffineBinaryOpExpr>();
    std::optional<LinearForm> lhs = flatten(bin.getLHS());
    std::optional<LinearForm> rhs = flatten(bin.getRHS());
    if (!lhs || !rhs)
      return std::nullopt;
    // Folding is done only for a positive divisor, which the two division helpers require. Other
    // cases stay as atoms.
    if (lhs->isConstant() && rhs->isConstant() && rhs->constant > 0) {
      int64_t a = lhs->constant, b = rhs->constant;
      // The mod is built from the floor division and so is not negative: -7 mod 3 is -7 - (-3 * 3)
      // = 2.
      if (expr.getKind() == AffineExprKind::FloorDiv)
        form.constant = floorDivPos(a, b);
      else if (expr.getKind() == AffineExprKind::CeilDiv)
        form.constant = ceilDivPos(a, b);
      else
        form.constant = a - floorDivPos(a, b) * b;
      return form;
    }
    form.terms.push_back({expr, 1});
    return form;
  }
  }
  return std::nullopt;
}

//===----------------------------------------------------------------------===//
// Variable
//===----------------------------------------------------------------------===//

using Variable = ValueBoundsConstraintSet::Variable;

// A value becomes the map d0 with that value as its operand, and an integer attribute becomes a
// constant map without operands.
Variable::Variable(OpFoldResult ofr) {
  if (Value v = ofr.dyn_cast<Value>()) {
    map = AffineMap::get(1, 0, getAffineDimExpr(0, v.getContext()));
    operands.push_back({v, std::nullopt});
    return;
  }
  auto attr = ofr.dyn_cast<IntegerAttr>();
  assert(attr && "a variable needs a value or an integer attribute");
  map = AffineMap::getConstantMap(attr.getInt(), attr.getContext());
}

Variable::Variable(Value indexValue) : Variable(OpFoldResult(indexValue)) {}

// The same map as for an index value, but the operand carries a dimension number and so stands for
// an extent.
Variable::Variable(Value shapedValue, int64_t dim, DimTag) {
  map = AffineMap::get(1, 0, getAffineDimExpr(0, shapedValue.getContext()));
  operands.push_back({shapedValue, dim});
}

// Composes a map with variables that are maps themselves. The operand lists are joined, and the
// dimensions of each variable are shifted past those already placed. If the first variable has one
// operand and the second two, the second one's d0 and d1 become d1 and d2.
Variable::Variable(AffineMap m, ArrayRef<Variable> vars) {
  assert(m.getNumResults() == 1 && "a variable is a one-result map");
  assert(m.getNumInputs() == vars.size() && "one variable per map input");
  NorvContext *ctx = m.getContext();
  SmallVector<AffineExpr> replacements;
  for (const Variable &var : vars) {
    unsigned offset = operands.size();
    SmallVector<AffineExpr> shifted;
    for (unsigned i = 0, e = var.operands.size(); i < e; ++i)
      shifted.push_back(getAffineDimExpr(offset + i, ctx));
    replacements.push_back(var.map.getResult(0).replaceDims(shifted));
    operands.append(var.operands.begin(), var.operands.end());
  }
  // `vars` lists the inputs for the map's dimensions first and then those for its symbols. After
  // replacement no symbol of `m` is left, so the new map has dimensions only.
  ArrayRef<AffineExpr> all(replacements);
  AffineExpr result = m.getResult(0).replaceDimsAndSymbols(
      all.take_front(m.getNumDims()), all.drop_front(m.getNumDims()));
  // An operand that occurs in several variables is listed several times. This does no harm, as the
  // constraint set gives equal operands the same column.
  map = AffineMap::get(operands.size(), 0, result);
}

static SmallVector<Variable> toVariables(ValueRange values) {
  SmallVector<Variable> vars;
  for (Value v : values)
    vars.push_back(Variable(v));
  return vars;
}

// The temporary vector lives until the delegated constructor has returned, so the array reference
// to it stays valid that long.
Variable::Variable(AffineMap m, ValueRange values)
    : Variable(m, ArrayRef<Variable>(toVariables(values))) {}

//===----------------------------------------------------------------------===//
// The solver state
//===----------------------------------------------------------------------===//

namespace {
/// How many search steps one query may take before it gives up.
constexpr unsigned kStepBudget = 50000;
/// How deep substitutions may nest.
constexpr unsigned kMaxDepth = 600;
/// How many symbolic candidates a symbolic search collects.
constexpr unsigned kMaxCandidates = 32;

/// One stated relation of a column: EQ/LB/UB with one expression, or an
/// upper bound by the max (`UBMax`) / lower bound by the min (`LBMin`) of
/// several.
struct Constraint {
  // For `UBMax` the value is known to be at most the largest of the forms, not at most each of
  // them, so one form alone may not be used as a bound.
  enum Kind { EQ, LB, UB, UBMax, LBMin } kind;
  SmallVector<LinearForm, 1> forms;
};

// One unknown of the solver. Its index in `columns` is also the position of the dimension
// expression that stands for it.
struct Column {
  Value value;
  // Empty for an index value and set for an extent of a shaped value.
  std::optional<int64_t> dim;
  bool populated = false;
  bool stopped = false;
  /// A terminal stays symbolic in a symbolic search.
  bool terminal = false;
  /// How many constraints come from the type alone.
  unsigned typeFacts = 0;
  std::vector<Constraint> constraints;
};

/// What the search is after: an upper bound, a lower bound, or the exact
/// value (only equalities are followed).
enum class Direction { Upper, Lower, Exact };
} // namespace

struct ValueBoundsConstraintSet::Impl {
  Impl(NorvContext *ctx, StopConditionFn stop)
      : ctx(ctx), stop(std::move(stop)) {}

  NorvContext *ctx;
  // May be empty. It is asked once per column, when the column is populated.
  StopConditionFn stop;
  // Set by the owning set's constructor, so that `populate` can hand the public interface to the
  // stop condition and the models.
  ValueBoundsConstraintSet *self = nullptr;
  // Grows while constraints are collected, which may move the columns. Code that can trigger this
  // holds indices, not references to columns.
  std::vector<Column> columns;
  std::map<std::pair<const void *, int64_t>, unsigned> columnIndex;
  /// Constant bounds of single columns: key (column, upper?).
  std::map<std::pair<unsigned, bool>, std::optional<int64_t>> memo;
  // The column and direction pairs now being bounded, used to detect cycles.
  std::vector<std::pair<unsigned, bool>> inProgress;
  // Counts over the life of the set and is not reset, so proofs started by a model while it states
  // its bounds draw on the same budget.
  unsigned steps = 0;
  bool symbolic = false;

  // Creates the column on first mention but collects no constraints. A model can thus name other
  // values without pulling in their definitions at once.
  unsigned getColumn(Value value, std::optional<int64_t> dim) {
    // Index values use -1 as the dimension in the key, which keeps them apart from real
    // dimensions, numbered from 0.
    auto key =
        std::make_pair(value.getAsOpaquePointer(), dim ? *dim : int64_t(-1));
    auto it = columnIndex.find(key);
    if (it != columnIndex.end())
      return it->second;
    unsigned idx = columns.size();
    Column column;
    column.value = value;
    column.dim = dim;
    columns.push_back(std::move(column));
    columnIndex[key] = idx;
    return idx;
  }

  AffineExpr columnExpr(unsigned idx) { return getAffineDimExpr(idx, ctx); }

  // The constraint is added whole or not at all. Leaving out one form of a max or min would state
  // a bound that is too tight.
  void addConstraint(unsigned col, Constraint::Kind kind,
                     ArrayRef<AffineExpr> exprs) {
    Constraint c{kind, {}};
    for (AffineExpr e : exprs) {
      std::optional<LinearForm> form = flatten(e);
      if (!form)
        return;
      c.forms.push_back(std::move(*form));
    }
    columns[col].constraints.push_back(std::move(c));
  }

  void populate(unsigned col);

  std::optional<int64_t> boundForm(const LinearForm &form, Direction dir,
                                   unsigned depth);
  std::optional<int64_t> boundColumn(unsigned col, bool upper, unsigned depth);
  std::optional<int64_t> boundAtom(AffineExpr atom, bool upper, unsigned depth);
  void searchSymbolic(const LinearForm &form, Direction dir, unsigned depth,
                      SmallVectorImpl<LinearForm> &candidates);
  /// `form` with every terminal column that the type fixes (a static
  /// dimension) replaced by its constant.
  LinearForm withKnownTerminals(const LinearForm &form);

  /// Finds the column to eliminate in `form`: the column with the smallest
  /// index that has an equality, else the one with the smallest index that
  /// has a usable inequality; -1 when none.
  int pickColumn(const LinearForm &form, Direction dir, bool skipTerminals);
  /// The constraints of `col` usable when the column needs an upper
  /// (`needUpper`) or lower bound, equalities first.
  SmallVector<const Constraint *> usable(unsigned col, Direction dir,
                                         bool needUpper);
};

// Collects facts in a fixed order: first those from the type, then the stop condition, then the
// op's model. A stopped column thus still has its static size and the lower bound 0.
void ValueBoundsConstraintSet::Impl::populate(unsigned col) {
  if (columns[col].populated)
    return;
  // Set before anything else, because a model may start a proof that comes back to this column.
  // That inner visit sees the constraints stated so far instead of recursing without end.
  columns[col].populated = true;
  Value value = columns[col].value;
  std::optional<int64_t> dim = columns[col].dim;

  if (dim) {
    auto shaped = dyn_cast<ShapedType>(value.getType());
    if (shaped && shaped.hasRank() && *dim >= 0 && *dim < shaped.getRank()) {
      int64_t size = shaped.getShape()[*dim];
      if (!ShapedType::isDynamic(size))
        addConstraint(col, Constraint::EQ, {getAffineConstantExpr(size, ctx)});
    }
    addConstraint(col, Constraint::LB, {getAffineConstantExpr(0, ctx)});
  }
  // Taken before the model runs, so a later comparison with the number of constraints shows
  // whether the model added anything.
  columns[col].typeFacts = columns[col].constraints.size();

  if (stop && stop(value, dim, *self)) {
    columns[col].stopped = true;
    columns[col].terminal = true;
    return;
  }

  Operation *op = value.getDefiningOp();
  // A block argument is described by the op that owns its block, as a loop op describes its
  // induction variable.
  if (!op) {
    if (Block *block = value.getParentBlock())
      op = block->getParentOp();
  }
  if (!op)
    return;
  auto iface = dyn_cast<ValueBoundsOpInterface>(op);
  if (!iface)
    return;
  if (dim)
    iface.populateBoundsForShapedValueDim(value, *dim, *self);
  else
    iface.populateBoundsForIndexValue(value, *self);
}

// The pointers refer into the column's constraint vector, so they hold only while no constraint is
// added to this column. Populating it first, here, is what makes them usable afterwards.
SmallVector<const Constraint *>
ValueBoundsConstraintSet::Impl::usable(unsigned col, Direction dir,
                                       bool needUpper) {
  populate(col);
  SmallVector<const Constraint *> result;
  for (const Constraint &c : columns[col].constraints)
    if (c.kind == Constraint::EQ)
      result.push_back(&c);
  // An inequality cannot establish an exact symbolic value, so only equalities are returned.
  if (dir == Direction::Exact)
    return result;
  for (const Constraint &c : columns[col].constraints) {
    bool upperKind = c.kind == Constraint::UB || c.kind == Constraint::UBMax;
    bool lowerKind = c.kind == Constraint::LB || c.kind == Constraint::LBMin;
    if ((needUpper && upperKind) || (!needUpper && lowerKind))
      result.push_back(&c);
  }
  return result;
}

// Looks only at columns that are terms themselves. Columns inside a non-linear atom cannot be
// replaced linearly and are left to `boundAtom`.
int ValueBoundsConstraintSet::Impl::pickColumn(const LinearForm &form,
                                               Direction dir,
                                               bool skipTerminals) {
  SmallVector<std::pair<unsigned, int64_t>> cols;
  for (const auto &[atom, coeff] : form.terms)
    if (auto d = atom.dyn_cast<AffineDimExpr>())
      cols.push_back({d.getPosition(), coeff});
  // Pairs sort by column index first, so the columns reached earliest are tried first.
  std::sort(cols.begin(), cols.end());
  // Equalities lose nothing, so columns that have one go first.
  int firstInequality = -1;
  for (const auto &[col, coeff] : cols) {
    if (skipTerminals && columns[col].terminal)
      continue;
    // A negative coefficient turns the direction round. For an upper bound of d0 - d1, d0 needs an
    // upper bound and d1 a lower one.
    bool needUpper = (coeff > 0) == (dir == Direction::Upper);
    SmallVector<const Constraint *> cands = usable(col, dir, needUpper);
    // A column without usable constraints does not end the search, since replacing another column
    // may cancel it.
    if (cands.empty())
      continue;
    if (cands.front()->kind == Constraint::EQ)
      return static_cast<int>(col);
    if (firstInequality < 0)
      firstInequality = static_cast<int>(col);
  }
  return firstInequality;
}

/// `form` with the term of column `col` replaced by `coeff * replacement`.
static std::optional<LinearForm> substitute(const LinearForm &form,
                                            AffineExpr colExpr, int64_t coeff,
                                            const LinearForm &replacement) {
  // Adding the negated coefficient removes the old term before the replacement goes in. With 2 *
  // d0 + 1 and d0 <= d1 + 3 the result is 2 * d1 + 7, and terms shared with the rest of the form
  // cancel on the way.
  LinearForm result = form;
  if (!result.addTerm(colExpr, -coeff) || !result.addForm(replacement, coeff))
    return std::nullopt;
  return result;
}

/// Keeps the tighter of two bounds.
static void combine(std::optional<int64_t> &best, std::optional<int64_t> r,
                    bool upper) {
  // A branch without a result says nothing, so it must not replace a bound found by another. Among
  // real bounds the smaller upper or the larger lower one wins.
  if (!r)
    return;
  if (!best || (upper ? *r < *best : *r > *best))
    best = r;
}

// Replaces columns one at a time until a constant is left. Giving no value means that no bound was
// found within the limits, not that none exists.
std::optional<int64_t>
ValueBoundsConstraintSet::Impl::boundForm(const LinearForm &form, Direction dir,
                                          unsigned depth) {
  if (++steps > kStepBudget || depth > kMaxDepth)
    return std::nullopt;
  // A value is exact when its upper and lower bounds meet. This also proves equalities that follow
  // only from inequalities, such as x <= 4 together with x >= 4.
  if (dir == Direction::Exact) {
    std::optional<int64_t> ub = boundForm(form, Direction::Upper, depth + 1);
    if (!ub)
      return std::nullopt;
    std::optional<int64_t> lb = boundForm(form, Direction::Lower, depth + 1);
    if (!lb || *lb != *ub)
      return std::nullopt;
    return ub;
  }
  bool upper = dir == Direction::Upper;

  // A single column: use (and fill) the per-column memo.
  if (form.terms.size() == 1 && form.terms[0].first.isa<AffineDimExpr>()) {
    // The column is bounded alone, and then the coefficient and constant are applied. For 3 - 2 *
    // d0, an upper bound needs the lower bound of d0: with d0 >= 1 it is 3 - 2 = 1.
    auto [atom, coeff] = form.terms[0];
    bool needUpper = (coeff > 0) == upper;
    std::optional<int64_t> b = boundColumn(
        atom.cast<AffineDimExpr>().getPosition(), needUpper, depth + 1);
    if (!b)
      return std::nullopt;
    std::optional<int64_t> scaled = checkedMul(coeff, *b);
    if (!scaled)
      return std::nullopt;
    return checkedAdd(form.constant, *scaled);
  }

  int col = pickColumn(form, dir, /*skipTerminals=*/false);
  // The recursion ends here. A form without terms returns its constant.
  if (col < 0) {
    // Only non-linear atoms may remain; bound each by intervals.
    int64_t total = form.constant;
    for (const auto &[atom, coeff] : form.terms) {
      // A plain column that remains here has no usable constraint, so the whole sum is unbounded.
      if (atom.isa<AffineDimExpr>() || atom.isa<AffineSymbolExpr>())
        return std::nullopt;
      // Each atom is bounded on its own, so relations between atoms are lost. The sum is still a
      // valid bound but may be looser than the best one.
      std::optional<int64_t> b =
          boundAtom(atom, (coeff > 0) == upper, depth + 1);
      if (!b)
        return std::nullopt;
      std::optional<int64_t> scaled = checkedMul(coeff, *b);
      if (!scaled)
        return std::nullopt;
      std::optional<int64_t> sum = checkedAdd(total, *scaled);
      if (!sum)
        return std::nullopt;
      total = *sum;
    }
    return total;
  }

  AffineExpr colExpr = columnExpr(col);
  int64_t coeff = 0;
  for (const auto &[atom, k] : form.terms)
    if (atom == colExpr)
      coeff = k;
  bool needUpper = (coeff > 0) == upper;
  SmallVector<const Constraint *> cands = usable(col, dir, needUpper);
  std::optional<int64_t> best;
  bool sawEquality = false;
  // Equalities come first in the list. Once one of them has given a bound the inequalities are
  // skipped, but if every equality fails they are still tried.
  for (const Constraint *c : cands) {
    if (c->kind != Constraint::EQ && sawEquality && best)
      break;
    sawEquality |= c->kind == Constraint::EQ;
    if (c->forms.size() == 1 && c->kind != Constraint::UBMax &&
        c->kind != Constraint::LBMin) {
      // The whole form is rewritten before it is bounded, not the column alone. If d0 = d1 + 1,
      // then d0 - d1 becomes 1 even when d1 has no bound.
      std::optional<LinearForm> next =
          substitute(form, colExpr, coeff, c->forms[0]);
      if (next)
        combine(best, boundForm(*next, dir, depth + 1), upper);
      continue;
    }
    // value <= max(forms) (or >= min(forms)): the form is bounded by the
    // loosest of the substituted forms, all of which must be bounded.
    std::optional<int64_t> loosest;
    // With x <= max(4, 9), the upper bound of 2 * x gives the branches 8 and 18, and 18 is kept.
    // If any branch has no bound, the constraint gives none.
    bool all = true;
    for (const LinearForm &f : c->forms) {
      std::optional<LinearForm> next = substitute(form, colExpr, coeff, f);
      std::optional<int64_t> r =
          next ? boundForm(*next, dir, depth + 1) : std::nullopt;
      if (!r) {
        all = false;
        break;
      }
      if (!loosest || (upper ? *r > *loosest : *r < *loosest))
        loosest = r;
    }
    if (all)
      combine(best, loosest, upper);
  }
  return best;
}

std::optional<int64_t>
ValueBoundsConstraintSet::Impl::boundColumn(unsigned col, bool upper,
                                            unsigned depth) {
  // A stored entry may itself be empty, meaning that the column was searched without finding a
  // bound. Finding the key is therefore enough to answer.
  auto key = std::make_pair(col, upper);
  auto it = memo.find(key);
  if (it != memo.end())
    return it->second;
  // The bound of this column depends on itself along this path. Giving no value ends the cycle,
  // and other constraints may still provide a bound. Nothing is stored at this point.
  if (std::find(inProgress.begin(), inProgress.end(), key) != inProgress.end())
    return std::nullopt;
  Direction dir = upper ? Direction::Upper : Direction::Lower;
  SmallVector<const Constraint *> cands = usable(col, dir, upper);
  if (cands.empty()) {
    memo[key] = std::nullopt;
    return std::nullopt;
  }
  inProgress.push_back(key);
  std::optional<int64_t> best;
  bool sawEquality = false;
  for (const Constraint *c : cands) {
    if (c->kind != Constraint::EQ && sawEquality && best)
      break;
    sawEquality |= c->kind == Constraint::EQ;
    std::optional<int64_t> loosest;
    bool all = true;
    // One loop serves all kinds. For a constraint with a single form the loosest result is that
    // form's own bound.
    for (const LinearForm &f : c->forms) {
      std::optional<int64_t> r = boundForm(f, dir, depth + 1);
      if (!r) {
        all = false;
        break;
      }
      if (!loosest || (upper ? *r > *loosest : *r < *loosest))
        loosest = r;
    }
    if (all)
      combine(best, loosest, upper);
  }
  inProgress.pop_back();
  // A result found while the budget ran out may be weaker than the real
  // one; do not remember it.
  if (steps <= kStepBudget)
    memo[key] = best;
  return best;
}

// Bounds a product, division or mod from the bounds of its operands, which go back through
// `boundForm` with the same step budget.
std::optional<int64_t>
ValueBoundsConstraintSet::Impl::boundAtom(AffineExpr atom, bool upper,
                                          unsigned depth) {
  auto bin = atom.dyn_cast<AffineBinaryOpExpr>();
  if (!bin)
    return std::nullopt;
  std::optional<LinearForm> lhs = flatten(bin.getLHS());
  std::optional<LinearForm> rhs = flatten(bin.getRHS());
  if (!lhs || !rhs)
    return std::nullopt;
  auto bounds =
      [&](const LinearForm &f) -> std::optional<std::pair<int64_t, int64_t>> {
    std::optional<int64_t> lo = boundForm(f, Direction::Lower, depth + 1);
    std::optional<int64_t> hi = boundForm(f, Direction::Upper, depth + 1);
    if (!lo || !hi)
      return std::nullopt;
    return std::make_pair(*lo, *hi);
  };
  switch (atom.getKind()) {
  case AffineExprKind::Mul: {
    auto a = bounds(*lhs);
    auto b = bounds(*rhs);
    if (!a || !b)
      return std::nullopt;
    // A product of two ranges has its extremes at the corners. For x in [-2, 3] and y in [4, 5]
    // the corners are -8, -10, 12 and 15, so the bounds are -10 and 15. An overflow at any corner
    // gives up.
    std::optional<int64_t> best;
    for (int64_t x : {a->first, a->second})
      for (int64_t y : {b->first, b->second}) {
        std::optional<int64_t> p = checkedMul(x, y);
        if (!p)
          return std::nullopt;
        if (!best || (upper ? *p > *best : *p < *best))
          best = p;
      }
    return best;
  }
  case AffineExprKind::FloorDiv:
  case AffineExprKind::CeilDiv: {
    if (!rhs->isConstant() || rhs->constant <= 0)
      return std::nullopt;
    // With a positive divisor both divisions grow with the dividend, so only its bound in the same
    // direction is needed. A dividend of at most 11 divided by 4 gives at most 2 for the floor and
    // 3 for the ceiling.
    std::optional<int64_t> b =
        boundForm(*lhs, upper ? Direction::Upper : Direction::Lower, depth + 1);
    if (!b)
      return std::nullopt;
    return atom.getKind() == AffineExprKind::FloorDiv
               ? floorDivPos(*b, rhs->constant)
               : ceilDivPos(*b, rhs->constant);
  }
  case AffineExprKind::Mod: {
    if (!rhs->isConstant() || rhs->constant <= 0)
      return std::nullopt;
    int64_t m = rhs->constant;
    // Inside [0, m) the mod is the value itself.
    if (auto a = bounds(*lhs); a && a->first >= 0 && a->second < m)
      return upper ? a->second : a->first;
    // Holds for any dividend, even one without bounds. With m = 8, a dividend in [2, 5] keeps 2
    // and 5 above, while one in [2, 9] may wrap and gets 0 and 7 here.
    return upper ? m - 1 : 0;
  }
  default:
    return std::nullopt;
  }
}

/// True when every column the form mentions (also inside non-linear atoms)
/// is a terminal.
static bool onlyTerminals(const LinearForm &form,
                          const std::vector<Column> &columns) {
  // A form without terms passes, so constants count as finished results.
  bool ok = true;
  for (const auto &[atom, coeff] : form.terms)
    atom.walk([&](AffineExpr e) {
      if (auto d = e.dyn_cast<AffineDimExpr>())
        ok &= columns[d.getPosition()].terminal;
    });
  return ok;
}

LinearForm
ValueBoundsConstraintSet::Impl::withKnownTerminals(const LinearForm &form) {
  // Changes are made to a copy, because the loop runs over the terms of `form`.
  LinearForm result = form;
  for (const auto &[atom, coeff] : form.terms) {
    auto d = atom.dyn_cast<AffineDimExpr>();
    if (!d)
      continue;
    // The first constant equality is taken. If d0 is static with size 16, then 2 * d0 + d1 becomes
    // d1 + 32. Columns inside non-linear atoms are left as they are.
    for (const Constraint &c : columns[d.getPosition()].constraints) {
      if (c.kind != Constraint::EQ || !c.forms[0].isConstant())
        continue;
      std::optional<LinearForm> next =
          substitute(result, atom, coeff, c.forms[0]);
      if (next)
        result = *next;
      break;
    }
  }
  return result;
}

// Works like `boundForm`, but stops at terminals and collects forms instead of one number.
// Symbolic forms cannot in general be compared, so the choice among candidates is left to the
// caller.
void ValueBoundsConstraintSet::Impl::searchSymbolic(
    const LinearForm &form, Direction dir, unsigned depth,
    SmallVectorImpl<LinearForm> &candidates) {
  // The limits end the search quietly, and candidates already found stay usable.
  if (candidates.size() >= kMaxCandidates || ++steps > kStepBudget ||
      depth > kMaxDepth)
    return;
  if (onlyTerminals(form, columns)) {
    candidates.push_back(withKnownTerminals(form));
    return;
  }
  bool upper = dir == Direction::Upper;
  int col = pickColumn(form, dir, /*skipTerminals=*/true);
  if (col < 0) {
    // Bounding an atom by a constant may lose precision, which an exact result does not allow.
    if (dir == Direction::Exact)
      return;
    // Bound the atoms that mention non-terminals by constants.
    LinearForm rest;
    rest.constant = form.constant;
    for (const auto &[atom, coeff] : form.terms) {
      LinearForm single;
      single.terms.push_back({atom, 1});
      // Terminal flags are set when a column is populated, which `pickColumn` may just have done.
      // They are therefore checked again here for each term.
      if (onlyTerminals(single, columns)) {
        if (!rest.addTerm(atom, coeff))
          return;
        continue;
      }
      // A column that is neither terminal nor constrained leaves nothing to put in its place, so
      // this branch gives no candidate.
      if (atom.isa<AffineDimExpr>())
        return;
      std::optional<int64_t> b =
          boundAtom(atom, (coeff > 0) == upper, depth + 1);
      std::optional<int64_t> scaled = b ? checkedMul(coeff, *b) : std::nullopt;
      std::optional<int64_t> sum =
          scaled ? checkedAdd(rest.constant, *scaled) : std::nullopt;
      if (!sum)
        return;
      rest.constant = *sum;
    }
    candidates.push_back(rest);
    return;
  }
  AffineExpr colExpr = columnExpr(col);
  int64_t coeff = 0;
  for (const auto &[atom, k] : form.terms)
    if (atom == colExpr)
      coeff = k;
  bool needUpper = (coeff > 0) == upper;
  // Unlike the constant search, this one does not stop after the equalities: every usable
  // constraint opens a branch and may add candidates.
  for (const Constraint *c : usable(col, dir, needUpper)) {
    if (c->kind == Constraint::UBMax || c->kind == Constraint::LBMin) {
      // Only a constant bound can be stated for a max/min of several.
      std::optional<int64_t> loosest;
      bool all = true;
      for (const LinearForm &f : c->forms) {
        std::optional<LinearForm> next = substitute(form, colExpr, coeff, f);
        std::optional<int64_t> r =
            next ? boundForm(*next, dir, depth + 1) : std::nullopt;
        if (!r) {
          all = false;
          break;
        }
        if (!loosest || (upper ? *r > *loosest : *r < *loosest))
          loosest = r;
      }
      if (all) {
        LinearForm constant;
        constant.constant = *loosest;
        candidates.push_back(constant);
      }
      continue;
    }
    // The remaining kinds hold exactly one form, so `forms[0]` is the whole constraint.
    std::optional<LinearForm> next =
        substitute(form, colExpr, coeff, c->forms[0]);
    if (next)
      searchSymbolic(*next, dir, depth + 1, candidates);
  }
}

//===----------------------------------------------------------------------===//
// Public API
//===----------------------------------------------------------------------===//

ValueBoundsConstraintSet::ValueBoundsConstraintSet(NorvContext *ctx,
                                                   StopConditionFn stop)
    : impl(std::make_unique<Impl>(ctx, std::move(stop))) {
  // Must be set before the first query, since populating a column dereferences it.
  impl->self = this;
}

// Defined here, where `Impl` is complete, because destroying the owning pointer needs the full
// type.
ValueBoundsConstraintSet::~ValueBoundsConstraintSet() = default;

NorvContext *ValueBoundsConstraintSet::getContext() const { return impl->ctx; }

AffineExpr ValueBoundsConstraintSet::getExpr(Value value,
                                             std::optional<int64_t> dim) {
  return impl->columnExpr(impl->getColumn(value, dim));
}

// An attribute becomes a constant directly and needs no column. The same call thus serves static
// and dynamic sizes.
AffineExpr ValueBoundsConstraintSet::getExpr(OpFoldResult ofr) {
  if (auto attr = ofr.dyn_cast<IntegerAttr>())
    return getAffineConstantExpr(attr.getInt(), impl->ctx);
  return getExpr(ofr.get<Value>());
}

AffineExpr ValueBoundsConstraintSet::getExpr(int64_t constant) {
  return getAffineConstantExpr(constant, impl->ctx);
}

// Bounds are inclusive: UB means value <= expr. A model that knows an exclusive limit has to
// subtract 1 itself. An expression that cannot be flattened is dropped without notice.
void ValueBoundsConstraintSet::addBound(BoundType type, Value value,
                                        std::optional<int64_t> dim,
                                        AffineExpr expr) {
  unsigned col = impl->getColumn(value, dim);
  Constraint::Kind kind = type == BoundType::EQ   ? Constraint::EQ
                          : type == BoundType::LB ? Constraint::LB
                                                  : Constraint::UB;
  impl->addConstraint(col, kind, {expr});
}

// States value <= max(exprs). A single expression is stored as a plain upper bound, which the
// symbolic search can follow, while a real max yields only constants there. An empty list states
// nothing.
void ValueBoundsConstraintSet::addUpperBoundOfMax(Value value,
                                                  std::optional<int64_t> dim,
                                                  ArrayRef<AffineExpr> exprs) {
  if (exprs.empty())
    return;
  impl->addConstraint(impl->getColumn(value, dim),
                      exprs.size() == 1 ? Constraint::UB : Constraint::UBMax,
                      exprs);
}

void ValueBoundsConstraintSet::addLowerBoundOfMin(Value value,
                                                  std::optional<int64_t> dim,
                                                  ArrayRef<AffineExpr> exprs) {
  if (exprs.empty())
    return;
  impl->addConstraint(impl->getColumn(value, dim),
                      exprs.size() == 1 ? Constraint::LB : Constraint::LBMin,
                      exprs);
}

// True means proved. False means only that no proof was found, not that the two differ.
bool ValueBoundsConstraintSet::provedEqual(Value value,
                                           std::optional<int64_t> dim,
                                           Value other,
                                           std::optional<int64_t> otherDim) {
  if (value == other && dim == otherDim)
    return true;
  LinearForm diff;
  (void)diff.addTerm(getExpr(value, dim), 1);
  (void)diff.addTerm(getExpr(other, otherDim), -1);
  if (diff.terms.empty())
    return true;
  // Nested proofs share the step budget of the query.
  std::optional<int64_t> r = impl->boundForm(diff, Direction::Exact, 0);
  // The proof needs both bounds of the difference to be 0. A known non-zero difference also gives
  // false.
  return r && *r == 0;
}

/// The variable's expression over new columns of `cstr`.
static std::optional<LinearForm> variableForm(ValueBoundsConstraintSet &cstr,
                                              const Variable &var) {
  // Operands listed twice get the same column here, so a difference of a value with itself cancels
  // while it is flattened.
  SmallVector<AffineExpr> dims;
  for (const auto &[v, d] : var.getOperands())
    dims.push_back(cstr.getExpr(v, d));
  return flatten(var.getMap().getResult(0).replaceDims(dims));
}

static Direction toDirection(BoundType type) {
  return type == BoundType::UB   ? Direction::Upper
         : type == BoundType::LB ? Direction::Lower
                                 : Direction::Exact;
}

FailureOr<int64_t> ValueBoundsConstraintSet::computeConstantBound(
    BoundType type, const Variable &var, const StopConditionFn &stopCondition,
    bool closedUB) {
  NorvContext *ctx = var.getMap().getContext();
  // Each query builds its own set, so columns, stored bounds and used steps do not carry over
  // between queries.
  ValueBoundsConstraintSet cstr(ctx, stopCondition);
  std::optional<LinearForm> form = variableForm(cstr, var);
  if (!form)
    return failure();
  std::optional<int64_t> r = cstr.impl->boundForm(*form, toDirection(type), 0);
  if (!r)
    return failure();
  // The solver works with inclusive bounds, but by default the caller gets an exclusive upper one.
  // A value known to be at most 7 is reported as 8, or as 7 with `closedUB`. If adding 1
  // overflows, the query fails.
  if (type == BoundType::UB && !closedUB) {
    std::optional<int64_t> open = checkedAdd(*r, 1);
    if (!open)
      return failure();
    return *open;
  }
  return *r;
}

FailureOr<int64_t> ValueBoundsConstraintSet::computeConstantBound(
    BoundType type, Value value, int64_t dim,
    const StopConditionFn &stopCondition, bool closedUB) {
  return computeConstantBound(type, Variable(value, dim), stopCondition,
                              closedUB);
}

// Has three outcomes: proved equal, proved different, or failure when neither can be shown.
// Callers must not read failure as "different".
FailureOr<bool> ValueBoundsConstraintSet::areEqual(const Variable &a,
                                                   const Variable &b) {
  NorvContext *ctx = a.getMap().getContext();
  // Works on the single variable a - b, so parts common to both cancel even when they have no
  // bounds.
  AffineMap diff =
      AffineMap::get(2, 0, getAffineDimExpr(0, ctx) - getAffineDimExpr(1, ctx));
  Variable delta(diff, ArrayRef<Variable>{a, b});
  FailureOr<int64_t> eq = computeConstantBound(BoundType::EQ, delta);
  if (succeeded(eq))
    return *eq == 0;
  // The inclusive form matters here. If a - b is at most -1, the inclusive bound is -1 and proves
  // a < b, whereas the exclusive bound would be 0 and miss it.
  FailureOr<int64_t> ub = computeConstantBound(BoundType::UB, delta, nullptr,
                                               /*closedUB=*/true);
  if (succeeded(ub) && *ub < 0)
    return false;
  FailureOr<int64_t> lb = computeConstantBound(BoundType::LB, delta);
  if (succeeded(lb) && *lb > 0)
    return false;
  return failure();
}

// Gives the bound as a map over the columns where the search stopped. The output arguments are
// written only on success.
LogicalResult ValueBoundsConstraintSet::computeBound(
    AffineMap &resultMap, ValueDimList &mapOperands, BoundType type,
    const Variable &var, const StopConditionFn &stopCondition, bool closedUB) {
  NorvContext *ctx = var.getMap().getContext();
  // Without a stop condition there is no place to stop symbolically, so the result is a constant
  // map without operands.
  if (!stopCondition) {
    FailureOr<int64_t> c = computeConstantBound(type, var, nullptr, closedUB);
    if (failed(c))
      return failure();
    resultMap = AffineMap::getConstantMap(*c, ctx);
    mapOperands.clear();
    return success();
  }
  ValueBoundsConstraintSet cstr(ctx, stopCondition);
  Impl &impl = *cstr.impl;
  impl.symbolic = true;
  std::optional<LinearForm> maybeForm = variableForm(cstr, var);
  if (!maybeForm)
    return failure();
  const LinearForm &form = *maybeForm;
  // The queried value is its own bound when nothing can be said about it
  // and it has no defining op.
  for (const auto &[atom, coeff] : form.terms) {
    auto d = atom.dyn_cast<AffineDimExpr>();
    if (!d)
      continue;
    unsigned col = d.getPosition();
    impl.populate(col);
    Column &c = impl.columns[col];
    // The count equals `typeFacts` when the model added nothing. Without this mark such a block
    // argument would be neither terminal nor replaceable.
    if (!c.value.getDefiningOp() && c.constraints.size() == c.typeFacts)
      c.terminal = true;
  }
  Direction dir = toDirection(type);
  SmallVector<LinearForm> candidates;
  impl.searchSymbolic(form, dir, 0, candidates);
  if (candidates.empty())
    return failure();
  const LinearForm *chosen = nullptr;
  for (const LinearForm &cand : candidates) {
    // Constant candidates can be compared, so the tightest one wins: the smallest for an upper
    // bound and the largest for a lower one.
    if (!cand.isConstant())
      continue;
    if (!chosen || (dir == Direction::Upper ? cand.constant < chosen->constant
                                            : cand.constant > chosen->constant))
      chosen = &cand;
  }
  // With no constant among them the candidates cannot be ranked, so the first is taken. Equalities
  // are followed first, so it comes from the earliest branch that succeeded.
  if (!chosen)
    chosen = &candidates.front();
  LinearForm result = *chosen;
  if (type == BoundType::UB && !closedUB) {
    std::optional<int64_t> open = checkedAdd(result.constant, 1);
    if (!open)
      return failure();
    result.constant = *open;
  }
  // Rebuild the expression over the terminal columns it mentions, in
  // column order.
  SmallVector<unsigned> used;
  // Columns may also occur inside non-linear atoms, so each atom is walked in full and not just
  // tested for being a column.
  for (const auto &[atom, coeff] : result.terms)
    atom.walk([&](AffineExpr e) {
      if (auto d = e.dyn_cast<AffineDimExpr>())
        if (!is_contained(used, d.getPosition()))
          used.push_back(d.getPosition());
    });
  std::sort(used.begin(), used.end());
  // Sized for all columns because replacement is by position. Entries of columns that do not occur
  // keep the filler 0, which is not read.
  SmallVector<AffineExpr> renumber(impl.columns.size(),
                                   getAffineConstantExpr(0, ctx));
  mapOperands.clear();
  // Gives the used columns consecutive numbers. For 2 * d3 + d7 + 1, column 3 becomes d0 and
  // column 7 becomes d1, so the map is 2 * d0 + d1 + 1 with the operands of columns 3 and 7 in
  // that order.
  for (unsigned i = 0, e = used.size(); i < e; ++i) {
    renumber[used[i]] = getAffineDimExpr(i, ctx);
    mapOperands.push_back(
        {impl.columns[used[i]].value, impl.columns[used[i]].dim});
  }
  AffineExpr expr = getAffineConstantExpr(result.constant, ctx);
  for (const auto &[atom, coeff] : result.terms)
    expr = expr + atom.replaceDims(renumber) * coeff;
  resultMap = AffineMap::get(used.size(), 0, expr);
  return success();
}
