//===- LinalgDetail.h - Private helpers of the linalg dialect ---*- C++ -*-===//
//
// Scalar body builders shared by the op families: element conversions,
// the computation of each elementwise kind, and the creation of a
// structured op's block.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/Builders.h>
#include <norv/Support/Wexo.h>

namespace norv::linalg::detail {

/// Converts scalar `value` to `toType` (ints, index and floats; `isUnsigned`
/// picks the unsigned conversions). Other type pairs are returned as is.
Value convertScalar(OpBuilder &b, Location loc, Value value, Type toType,
                    bool isUnsigned);

/// The binary computations the bodies combine values with.
enum class ScalarBinary {
  Add,
  Sub,
  Mul,
  Div,
  DivUnsigned,
  Max,
  Min,
  MaxUnsigned,
  MinUnsigned,
  PowF
};
/// `lhs op rhs` on two scalars of one type: float, or integer (on i1 add
/// is `ori` and mul `andi`).
Value buildScalarBinary(OpBuilder &b, Location loc, ScalarBinary kind,
                        Value lhs, Value rhs);

/// The value an elementwise computation of `kind` yields for block
/// arguments `args` (inputs then the init), in the init's element type.
Value buildElementwiseBody(OpBuilder &b, Location loc, ElementwiseKind kind,
                           ValueRange args);

/// Creates the single block of `op`'s first region (which must be empty),
/// with one argument per operand (element types), and calls `fill` with a
/// builder at its end. The block is created without notifying listeners.
void createStructuredBlock(
    OpBuilder &b, Operation *op,
    function_ref<void(OpBuilder &, Location, ValueRange)> fill);

/// True when every operand of `op` is a scalar, or a ranked tensor/memref.
bool hasBuildableOperands(Operation *op);

} // namespace norv::linalg::detail
