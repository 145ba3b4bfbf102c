//===- Utils.h - Composing, folding and expanding affine maps ---*- C++ -*-===//
//
// Builders that fold as they go. A map is applied to mixed operands
// (OpFoldResults: attributes for constants, values otherwise); constant
// operands are substituted into the map, operands produced by `affine.apply`
// are composed into it (transitively), duplicate operands are merged and
// unused ones dropped. What remains is returned as a constant attribute, as
// an existing value (a bare dim or symbol result), or built as one op.
//
// Composition never divides by a constant zero: such sub-expressions stay
// unevaluated and the result is an op, not a constant.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Support/Wexo.h>

#include <optional>

namespace norv::affine {

//===----------------------------------------------------------------------===//
// Map and operand canonicalization
//===----------------------------------------------------------------------===//

/// Rewrites `map` and `operands` (dims then symbols) into an equivalent
/// simpler pair: operands defined by constants are folded into the map, a
/// value used more than once is kept once, and operands no result uses are
/// dropped. Order of the kept operands is preserved.
void canonicalizeMapAndOperands(AffineMap *map,
                                SmallVectorImpl<Value> *operands);

/// Composes every operand produced by an `affine.apply` into `map`
/// (repeatedly, through chains of applies), then canonicalizes. With
/// `composeAffineMin`, an operand produced by an `affine.min` is composed
/// too when every result of the min gives the same composed map.
void fullyComposeAffineMapAndOperands(AffineMap *map,
                                      SmallVectorImpl<Value> *operands,
                                      bool composeAffineMin = false);

//===----------------------------------------------------------------------===//
// Composed builders
//===----------------------------------------------------------------------===//

/// Always creates one `affine.apply` of the single-result `map` on
/// `operands`, composed with producer applies and canonicalized (the map may
/// end up constant with no operands).
AffineApplyOp makeComposedAffineApply(OpBuilder &b, Location loc, AffineMap map,
                                      ArrayRef<OpFoldResult> operands,
                                      bool composeAffineMin = false);
/// Same for an expression; its dims and symbols index `operands` as a map
/// with as many dims as the largest dim position used plus one would.
AffineApplyOp makeComposedAffineApply(OpBuilder &b, Location loc,
                                      AffineExpr expr,
                                      ArrayRef<OpFoldResult> operands,
                                      bool composeAffineMin = false);

/// The composed single-result `map` on `operands`: an index attribute when
/// it is constant, the operand value when it is a bare dim or symbol, else
/// a new `affine.apply`.
OpFoldResult makeComposedFoldedAffineApply(OpBuilder &b, Location loc,
                                           AffineMap map,
                                           ArrayRef<OpFoldResult> operands,
                                           bool composeAffineMin = false);
/// Same for an expression (see makeComposedAffineApply for the operand
/// layout).
OpFoldResult makeComposedFoldedAffineApply(OpBuilder &b, Location loc,
                                           AffineExpr expr,
                                           ArrayRef<OpFoldResult> operands,
                                           bool composeAffineMin = false);

/// One `makeComposedFoldedAffineApply` per result of `map`, in order.
SmallVector<OpFoldResult> makeComposedFoldedMultiResultAffineApply(
    OpBuilder &b, Location loc, AffineMap map, ArrayRef<OpFoldResult> operands,
    bool composeAffineMin = false);

/// Creates an `affine.min` / `affine.max` of `map` on `operands`, composed
/// and canonicalized (always an op).
AffineMinOp makeComposedAffineMin(OpBuilder &b, Location loc, AffineMap map,
                                  ArrayRef<OpFoldResult> operands);
AffineMaxOp makeComposedAffineMax(OpBuilder &b, Location loc, AffineMap map,
                                  ArrayRef<OpFoldResult> operands);

/// The minimum (maximum) of the results of `map` on `operands`, composed
/// and folded: results that are duplicates, or dominated by another result
/// that differs from them by a constant, are dropped; an index attribute
/// when every remaining result is constant, an operand value or an
/// `affine.apply` result when one result remains, else an `affine.min`
/// (`affine.max`).
OpFoldResult makeComposedFoldedAffineMin(OpBuilder &b, Location loc,
                                         AffineMap map,
                                         ArrayRef<OpFoldResult> operands);
OpFoldResult makeComposedFoldedAffineMax(OpBuilder &b, Location loc,
                                         AffineMap map,
                                         ArrayRef<OpFoldResult> operands);

//===----------------------------------------------------------------------===//
// Expansion into arith ops
//===----------------------------------------------------------------------===//

/// Emits arith ops (index type) computing `expr` on `dimValues` and
/// `symbolValues`, folding constants. floordiv/ceildiv round toward -inf /
/// +inf and mod has the sign of the divisor (never negative for a positive
/// divisor), for any sign of the operands. Null when `expr` uses a dim or
/// symbol that has no value.
Value expandAffineExpr(OpBuilder &builder, Location loc, AffineExpr expr,
                       ValueRange dimValues, ValueRange symbolValues);
/// One expanded value per result of `map` on `operands` (dims then
/// symbols); nullopt when an expression cannot be expanded.
std::optional<SmallVector<Value, 8>> expandAffineMap(OpBuilder &builder,
                                                     Location loc,
                                                     AffineMap map,
                                                     ValueRange operands);

/// The floor quotient and floor remainder of two index values.
struct DivModValue {
  Value quotient;
  Value remainder;
};
/// `lhs floordiv rhs` and `lhs mod rhs`, composed and folded: constants
/// become `arith.constant` index ops, otherwise `affine.apply` ops.
DivModValue getDivMod(OpBuilder &b, Location loc, Value lhs, Value rhs);

} // namespace norv::affine
