//===- AffineExprVisitor.h - Dispatch over affine expression kinds -*- C++
//-*-===//
//
// A CRTP visitor over affine expressions: `visit` dispatches on the kind to
// the derived class's `visitAddExpr`, `visitMulExpr`, `visitModExpr`,
// `visitFloorDivExpr`, `visitCeilDivExpr`, `visitConstantExpr`,
// `visitDimExpr` and `visitSymbolExpr`; `walkPostOrder` visits the operands
// of every binary expression before the expression itself. Unhandled binary
// kinds fall back to `visitAffineBinaryOpExpr`, which returns a
// value-initialized result.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>

namespace norv {

template <typename SubClass, typename RetTy = void> class AffineExprVisitor {
public:
  /// Dispatches `expr` to the handler of its kind.
  RetTy visit(AffineExpr expr) {
    auto *self = static_cast<SubClass *>(this);
    switch (expr.getKind()) {
    case AffineExprKind::Add:
      return self->visitAddExpr(expr.cast<AffineBinaryOpExpr>());
    case AffineExprKind::Mul:
      return self->visitMulExpr(expr.cast<AffineBinaryOpExpr>());
    case AffineExprKind::Mod:
      return self->visitModExpr(expr.cast<AffineBinaryOpExpr>());
    case AffineExprKind::FloorDiv:
      return self->visitFloorDivExpr(expr.cast<AffineBinaryOpExpr>());
    case AffineExprKind::CeilDiv:
      return self->visitCeilDivExpr(expr.cast<AffineBinaryOpExpr>());
    case AffineExprKind::Constant:
      return self->visitConstantExpr(expr.cast<AffineConstantExpr>());
    case AffineExprKind::DimId:
      return self->visitDimExpr(expr.cast<AffineDimExpr>());
    case AffineExprKind::SymbolId:
      return self->visitSymbolExpr(expr.cast<AffineSymbolExpr>());
    }
    return RetTy();
  }

  /// Visits the operands of each binary expression, left then right, and
  /// then the expression; returns the result of visiting `expr` itself.
  RetTy walkPostOrder(AffineExpr expr) {
    if (auto bin = expr.dyn_cast<AffineBinaryOpExpr>()) {
      walkPostOrder(bin.getLHS());
      walkPostOrder(bin.getRHS());
    }
    return visit(expr);
  }

  // Default handlers; a derived class overrides the ones it needs.
  RetTy visitAffineBinaryOpExpr(AffineBinaryOpExpr) { return RetTy(); }
  RetTy visitAddExpr(AffineBinaryOpExpr expr) {
    return static_cast<SubClass *>(this)->visitAffineBinaryOpExpr(expr);
  }
  RetTy visitMulExpr(AffineBinaryOpExpr expr) {
    return static_cast<SubClass *>(this)->visitAffineBinaryOpExpr(expr);
  }
  RetTy visitModExpr(AffineBinaryOpExpr expr) {
    return static_cast<SubClass *>(this)->visitAffineBinaryOpExpr(expr);
  }
  RetTy visitFloorDivExpr(AffineBinaryOpExpr expr) {
    return static_cast<SubClass *>(this)->visitAffineBinaryOpExpr(expr);
  }
  RetTy visitCeilDivExpr(AffineBinaryOpExpr expr) {
    return static_cast<SubClass *>(this)->visitAffineBinaryOpExpr(expr);
  }
  RetTy visitConstantExpr(AffineConstantExpr) { return RetTy(); }
  RetTy visitDimExpr(AffineDimExpr) { return RetTy(); }
  RetTy visitSymbolExpr(AffineSymbolExpr) { return RetTy(); }

protected:
  AffineExprVisitor() = default;
  ~AffineExprVisitor() = default;
};

} // namespace norv
