//===- TensorDetail.h - Shared machinery of the tensor ops ------*- C++ -*-===//
//
// Private helpers of the tensor dialect sources: building the operands and
// attributes of ops with mixed offset/size/stride lists, reading the static
// lists back, and checking slice bounds.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/Operation.h>
#include <norv/Support/Wexo.h>

namespace norv::tensor::detail {

/// Adds `leading` operands then the dynamic entries of each list in
/// `lists` as operands, the static lists as DenseI64ArrayAttr under
/// `names`, and "operandSegmentSizes" (one segment per leading operand,
/// then one per list).
void addMixedListsToState(OpBuilder &b, OperationState &state,
                          ArrayRef<Value> leading,
                          ArrayRef<ArrayRef<OpFoldResult>> lists,
                          ArrayRef<StringRef> names);

/// The DenseI64ArrayAttr `name` of `op` as an array (empty when missing).
ArrayRef<int64_t> getStaticList(Operation *op, StringRef name);

/// Checks that the static lists `names` exist and match the dynamic
/// operands of groups `firstGroup...` ("operandSegmentSizes").
LogicalResult verifyMixedLists(Operation *op, ArrayRef<StringRef> names,
                               unsigned firstGroup);

/// Checks that the slice (static parts) of a tensor of `shape` stays in
/// bounds: offsets >= 0, sizes >= 0, strides > 0... and
/// offset + (size - 1) * stride < extent when all are static.
LogicalResult verifyInBoundsSlice(Operation *op, ArrayRef<int64_t> shape,
                                  ArrayRef<int64_t> offsets,
                                  ArrayRef<int64_t> sizes,
                                  ArrayRef<int64_t> strides);

/// True when `op` combines the writes of parallel threads (the terminator
/// of a parallel loop that holds parallel_insert_slice ops).
bool isParallelCombiningOp(Operation *op);

/// Index attributes of a list of integers.
SmallVector<OpFoldResult> getIndexAttrs(OpBuilder &b, ArrayRef<int64_t> values);

} // namespace norv::tensor::detail
