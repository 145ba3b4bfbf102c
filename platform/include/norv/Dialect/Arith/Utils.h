//===- Utils.h - Constants, OpFoldResults and arith helpers -----*- C++ -*-===//
//
// Helpers around constants that code building or matching IR needs
// everywhere:
//  - reading integer constants out of values, attributes and OpFoldResults
//    (scalars and splats), and turning values back into OpFoldResults;
//  - materializing OpFoldResults as index values (`arith.constant`);
//  - the neutral element of a combining arith op, zero constants, and a
//    builder that picks the integer or float op for a type;
//  - scalar conversion between element types.
// The OpFoldResult helpers are in namespace norv, the arith-specific ones in
// norv::arith.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Support/Wexo.h>

#include <optional>
#include <utility>

namespace norv {

//===----------------------------------------------------------------------===//
// Integer constants of OpFoldResults
//===----------------------------------------------------------------------===//

/// The integer of an IntegerAttr, or of a value defined by a constant-like op
/// holding an integer/index or a splat of one; sign-extended to 64 bits.
/// nullopt for anything else (also for integers wider than 64 bits).
std::optional<int64_t> getConstantIntValue(OpFoldResult ofr);
/// The integers of every entry, or nullopt when one is not constant.
std::optional<SmallVector<int64_t>>
getConstantIntValues(ArrayRef<OpFoldResult> ofrs);
/// True when `ofr` is the constant integer `value`.
bool isConstantIntValue(OpFoldResult ofr, int64_t value);
/// True when every entry is the constant integer `value` (true when empty).
bool areAllConstantIntValue(ArrayRef<OpFoldResult> ofrs, int64_t value);
/// True when `ofr` is the integer 0 / 1.
bool isZeroInteger(OpFoldResult ofr);
bool isOneInteger(OpFoldResult ofr);
/// True when `ofr` is the integer 0 or a float zero of either sign (scalar or
/// splat).
bool isZeroIntegerOrFloat(OpFoldResult ofr);
/// True when both are the same value, or equal constant integers.
bool isEqualConstantIntOrValue(OpFoldResult a, OpFoldResult b);
/// Entry-wise `isEqualConstantIntOrValue` of two lists of one length.
bool isEqualConstantIntOrValueArray(ArrayRef<OpFoldResult> a,
                                    ArrayRef<OpFoldResult> b);

//===----------------------------------------------------------------------===//
// Converting between values, attributes and OpFoldResults
//===----------------------------------------------------------------------===//

/// The constant attribute of `value` when a constant-like op defines it, else
/// `value` itself.
OpFoldResult getAsOpFoldResult(Value value);
SmallVector<OpFoldResult> getAsOpFoldResult(ValueRange values);
/// The elements of an array attribute as OpFoldResults.
SmallVector<OpFoldResult> getAsOpFoldResult(ArrayAttr arrayAttr);
/// Index attributes of `value(s)`.
OpFoldResult getAsIndexOpFoldResult(NorvContext *ctx, int64_t value);
SmallVector<OpFoldResult> getAsIndexOpFoldResult(NorvContext *ctx,
                                                 ArrayRef<int64_t> values);

/// A Value is returned unchanged; an integer attribute becomes a new index
/// `arith.constant` at `b`'s insertion point.
Value getValueOrCreateConstantIndexOp(OpBuilder &b, Location loc,
                                      OpFoldResult ofr);
SmallVector<Value> getValueOrCreateConstantIndexOp(OpBuilder &b, Location loc,
                                                   ArrayRef<OpFoldResult> ofrs);
/// Splits mixed entries into the static list (constants, and
/// ShapedType::kDynamic for each value) and the list of values.
std::pair<SmallVector<int64_t>, SmallVector<Value>>
decomposeMixedValues(ArrayRef<OpFoldResult> mixedValues);
/// The inverse: one entry per static value, kDynamic entries taken in order
/// from `dynamicValues`, the others as index attributes.
SmallVector<OpFoldResult> getMixedValues(ArrayRef<int64_t> staticValues,
                                         ValueRange dynamicValues, Builder &b);
/// (the constant of `ofr`, `ofr` as an index attribute) when it is constant,
/// else (kDynamic, `ofr`).
std::pair<int64_t, OpFoldResult>
getSimplifiedOfrAndStaticSizePair(OpFoldResult ofr, Builder &b);

//===----------------------------------------------------------------------===//
// Scalar conversion
//===----------------------------------------------------------------------===//

/// Converts the scalar `operand` to `toType` with the arith casts: integer
/// widths by extension (signed unless `isUnsignedCast`) or truncation,
/// integer <-> index by index casts, float widths by extf/truncf, integer
/// <-> float by sitofp/uitofp/fptosi/fptoui. To a complex type, a float or
/// integer becomes the real part (imaginary part 0) and a complex value has
/// both parts converted (these need the complex dialect loaded). Returns
/// `operand` when the types are equal.
Value convertScalarToDtype(OpBuilder &b, Location loc, Value operand,
                           Type toType, bool isUnsignedCast = false);

namespace arith {

/// The identity of combining op `op`, typed as its result:
///   addi, ori, xori, maxui: 0;  muli: 1;  andi, minui: all ones;
///   maxsi: the signed minimum;  minsi: the signed maximum;
///   addf: -0.0 (x + -0.0 == x for every x, +0.0 included);  mulf: 1.0;
///   maximumf: -inf;  minimumf: +inf;
///   maxnumf, minnumf: a quiet NaN (maxnum(x, NaN) == x for every x; -inf
///   would be wrong for x = NaN).
/// nullopt when `op` is not one of these ops; a null attribute when it is
/// but its result type cannot hold the identity (e.g. a dynamic shape).
std::optional<TypedAttr> getNeutralElement(Operation *op);

/// An `arith.constant` zero of `type` (integer, index, float, or a static
/// vector/tensor of them); for a complex type a `complex.constant` [0, 0]
/// (needs the complex dialect loaded).
Value getZeroConstant(OpBuilder &b, Location loc, Type type);

/// Builds integer or float arith ops depending on the operands' element
/// type (index counts as integer).
class ArithBuilder {
public:
  ArithBuilder(OpBuilder &b, Location loc,
               IntegerOverflowFlags ovf = IntegerOverflowFlags::none)
      : b(b), loc(loc), ovf(ovf) {}

  Value add(Value lhs, Value rhs);
  Value sub(Value lhs, Value rhs);
  Value mul(Value lhs, Value rhs);
  /// `select(cmp, lhs, rhs)`.
  Value select(Value cmp, Value lhs, Value rhs);
  /// Signed (ordered, for floats) greater-than and less-than.
  Value sgt(Value lhs, Value rhs);
  Value slt(Value lhs, Value rhs);
  /// Bitwise and of i1 (or integer) values.
  Value _and(Value lhs, Value rhs);

private:
  OpBuilder &b;
  Location loc;
  IntegerOverflowFlags ovf;
};

} // namespace arith
} // namespace norv
