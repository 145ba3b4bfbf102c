//===- PaddingImpl.h - Pieces shared by both paddings (private) -*- C++ -*-===//
//
// The padding value of an operand, built from an attribute, and the slices
// of the padded results back to the unpadded sizes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/Builders.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <optional>

namespace norv::linalg::detail {

/// The padding values of `operands` by operand number: `padValues` when it
/// is not empty, else the zero of each element type (null where there is
/// none).
SmallVector<Attribute> getPaddingAttributes(OpBuilder &b,
                                            ArrayRef<Attribute> padValues,
                                            ValueRange operands);

/// A constant of `elementType` holding `attr` at `loc`: a complex.constant
/// from an [re, im] array for a complex type, a ub.poison for a poison
/// attribute when `allowPoison`, else an arith.constant of a typed attribute
/// of exactly that type. Fails, creating nothing, for any other attribute.
FailureOr<Value> createPaddingValue(OpBuilder &b, Location loc,
                                    Type elementType, Attribute attr,
                                    bool allowPoison);

/// One tensor.extract_slice per result of `paddedOp` at offsets 0 with the
/// sizes `reifiedShapes` gives and unit strides.
SmallVector<Value>
sliceToUnpaddedSizes(OpBuilder &b, Location loc, Operation *paddedOp,
                     const ReifiedRankedShapedTypeDims &reifiedShapes);

/// True when `expr` never falls as its dimensions grow: sums of dimensions
/// and constants, products with non-negative constants, divisions by
/// positive constants.
bool isNonDecreasing(AffineExpr expr);

/// `expr` at the dimension values `dims`, or nothing on overflow, on a
/// division by a non-positive value or on a symbol.
std::optional<int64_t> evaluateChecked(AffineExpr expr, ArrayRef<int64_t> dims);

} // namespace norv::linalg::detail
