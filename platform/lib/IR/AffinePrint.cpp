//===- AffinePrint.cpp - Text form of affine expressions and maps ---------===//
//
// Prints expressions and maps in the text format, which the parser reads
// back to the same uniqued objects:
//  - identifiers `d0`, `s0`; constants in decimal, `-5` when negative;
//  - `+`, `*`, `floordiv`, `ceildiv`, `mod`, with `*` and the divisions
//    binding tighter than `+` and all of them left-associative;
//  - a sum term with a negative constant coefficient prints as a
//    subtraction: `d0 - s0`, `d0 - d1 * 2`, `d0 - 3`; a product by -1 that
//    is not a sum term prints as `d0 * -1`;
//  - parentheses only where the grammar needs them: around a sum operand of
//    `*`/divisions, around any binary right operand of them, and around a
//    negative constant left operand (`(-5) floordiv s0`).
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <wexo/raw_ostream.h>

#include <limits>

using namespace norv;

namespace {
void printExpr(wexo::raw_ostream &os, AffineExpr e);

/// Prints `e` as the operand of a tight (multiplicative) operator.
void printTightOperand(wexo::raw_ostream &os, AffineExpr e, bool isRight) {
  // A negative constant on the left would read as a negated operation.
  bool needsParens = e.getKind() == AffineExprKind::Add ||
                     (isRight && e.isa<AffineBinaryOpExpr>()) ||
                     (!isRight && e.isa<AffineConstantExpr>() &&
                      e.cast<AffineConstantExpr>().getValue() < 0);
  if (needsParens)
    os << "(";
  printExpr(os, e);
  if (needsParens)
    os << ")";
}

/// Prints the right operand of a sum, as `+ term` or `- term`.
void printSumTerm(wexo::raw_ostream &os, AffineExpr term) {
  if (auto c = term.dyn_cast<AffineConstantExpr>()) {
    int64_t v = c.getValue();
    if (v < 0 && v != std::numeric_limits<int64_t>::min()) {
      os << " - " << static_cast<int64_t>(-v);
      return;
    }
  }
  if (term.getKind() == AffineExprKind::Mul) {
    auto mul = term.cast<AffineBinaryOpExpr>();
    auto c = mul.getRHS().dyn_cast<AffineConstantExpr>();
    if (c && c.getValue() < 0 &&
        c.getValue() != std::numeric_limits<int64_t>::min()) {
      os << " - ";
      if (c.getValue() == -1) {
        // The subtracted term binds like a right operand of `+`.
        bool needsParens = mul.getLHS().getKind() == AffineExprKind::Add;
        if (needsParens)
          os << "(";
        printExpr(os, mul.getLHS());
        if (needsParens)
          os << ")";
        return;
      }
      printTightOperand(os, mul.getLHS(), /*isRight=*/false);
      os << " * " << static_cast<int64_t>(-c.getValue());
      return;
    }
  }
  os << " + ";
  bool needsParens = term.getKind() == AffineExprKind::Add;
  if (needsParens)
    os << "(";
  printExpr(os, term);
  if (needsParens)
    os << ")";
}

void printExpr(wexo::raw_ostream &os, AffineExpr e) {
  switch (e.getKind()) {
  case AffineExprKind::DimId:
    os << "d" << e.cast<AffineDimExpr>().getPosition();
    return;
  case AffineExprKind::SymbolId:
    os << "s" << e.cast<AffineSymbolExpr>().getPosition();
    return;
  case AffineExprKind::Constant:
    os << e.cast<AffineConstantExpr>().getValue();
    return;
  case AffineExprKind::Add: {
    auto bin = e.cast<AffineBinaryOpExpr>();
    printExpr(os, bin.getLHS());
    printSumTerm(os, bin.getRHS());
    return;
  }
  default:
    break;
  }
  auto bin = e.cast<AffineBinaryOpExpr>();
  const char *op = " * ";
  switch (e.getKind()) {
  case AffineExprKind::FloorDiv:
    op = " floordiv ";
    break;
  case AffineExprKind::CeilDiv:
    op = " ceildiv ";
    break;
  case AffineExprKind::Mod:
    op = " mod ";
    break;
  default:
    break;
  }
  printTightOperand(os, bin.getLHS(), /*isRight=*/false);
  os << op;
  printTightOperand(os, bin.getRHS(), /*isRight=*/true);
}
} // namespace

void AffineExpr::print(wexo::raw_ostream &os) const {
  if (!expr) {
    os << "<<NULL AFFINE EXPR>>";
    return;
  }
  printExpr(os, *this);
}

void AffineExpr::dump() const {
  print(wexo::errs());
  wexo::errs() << "\n";
}

wexo::raw_ostream &norv::operator<<(wexo::raw_ostream &os, AffineExpr expr) {
  expr.print(os);
  return os;
}

void AffineMap::print(wexo::raw_ostream &os) const {
  if (!map) {
    os << "<<NULL AFFINE MAP>>";
    return;
  }
  os << "(";
  for (unsigned i = 0; i < getNumDims(); ++i)
    os << (i ? ", " : "") << "d" << i;
  os << ")";
  if (getNumSymbols()) {
    os << "[";
    for (unsigned i = 0; i < getNumSymbols(); ++i)
      os << (i ? ", " : "") << "s" << i;
    os << "]";
  }
  os << " -> (";
  for (unsigned i = 0; i < getNumResults(); ++i) {
    if (i)
      os << ", ";
    getResult(i).print(os);
  }
  os << ")";
}

void AffineMap::dump() const {
  print(wexo::errs());
  wexo::errs() << "\n";
}

wexo::raw_ostream &norv::operator<<(wexo::raw_ostream &os, AffineMap map) {
  map.print(os);
  return os;
}
