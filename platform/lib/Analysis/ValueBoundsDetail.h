//===- ValueBoundsDetail.h - Private pieces of the value-bounds solver ----===//
//
// Linear forms over affine atoms and checked integer arithmetic, shared by
// the constraint set and the reification of bounds.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace norv {
class ValueBoundsConstraintSet;
} // namespace norv

namespace norv::value_bounds_detail {

/// constant + sum of coeff * atom; an atom is a dimension expression (a
/// column) or a non-linear sub-expression. Terms keep their first-seen
/// order and never hold a zero coefficient.
struct LinearForm {
  int64_t constant = 0;
  SmallVector<std::pair<AffineExpr, int64_t>, 4> terms;

  bool isConstant() const { return terms.empty(); }
  /// Adds coeff * atom; false on overflow.
  [[nodiscard]] bool addTerm(AffineExpr atom, int64_t coeff);
  /// Adds scale * other; false on overflow.
  [[nodiscard]] bool addForm(const LinearForm &other, int64_t scale);
};

/// The linear form of `expr`, or nullopt on overflow.
std::optional<LinearForm> flatten(AffineExpr expr);

std::optional<int64_t> checkedAdd(int64_t a, int64_t b);
std::optional<int64_t> checkedMul(int64_t a, int64_t b);
/// Floor and ceiling of a / b for b > 0.
int64_t floorDivPos(int64_t a, int64_t b);
int64_t ceilDivPos(int64_t a, int64_t b);

/// States that loop induction variable `iv` lies in [max(lbs), min(ubs) - 1]
/// and, with a known step above 1 and a single lower bound, at most at the
/// last value the loop takes below each upper bound.
void addInductionVarBounds(ValueBoundsConstraintSet &cstr, Value iv,
                           ArrayRef<AffineExpr> lbs, ArrayRef<AffineExpr> ubs,
                           std::optional<int64_t> step);

} // namespace norv::value_bounds_detail
