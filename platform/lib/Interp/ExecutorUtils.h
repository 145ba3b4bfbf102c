//===- ExecutorUtils.h - Shared helpers of the op executors ---------------===//
//
// Private to the interpreter library: running a scalar function elementwise
// over scalars, tensors and vectors, and small conversions the executor
// files share.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/Interp/Interpreter.h>

#include <functional>

namespace norv {
namespace interp {
namespace exec {

/// Computes one result element from the operand elements. `ok` may be
/// cleared with an error recorded through `error` (e.g. division by zero).
using ScalarFn =
    std::function<Scalar(ArrayRef<Scalar> operands, ArrayRef<Type> operandTypes,
                         Type resultType, std::string &error)>;

/// Runs `fn` over the operands of `op` (all scalars, or all tensors/vectors
/// of one shape) and binds result 0. When `poisonIn` is set, any poison
/// operand element makes the result element poison without calling `fn`.
LogicalResult runElementwise(Interpreter &in, Operation *op, const ScalarFn &fn,
                             bool poisonIn = true);

/// The element type of `type` (itself for scalars).
Type elementTypeOf(Type type);

/// The concrete shape for a shaped result type, taking dynamic sizes in
/// order from `dynamicSizes`.
SmallVector<int64_t> resolveShape(ShapedType type,
                                  ArrayRef<int64_t> dynamicSizes);

/// `resolveShape` for a value `op` is about to make: fails, with an error
/// naming `op`, on a negative extent or more elements than the run allows.
FailureOr<SmallVector<int64_t>>
resolveAllocatedShape(Interpreter &in, Operation *op, ShapedType type,
                      ArrayRef<int64_t> dynamicSizes);

/// The run-time shape of a vector type: scalable dimensions are multiplied
/// by `vscale`.
SmallVector<int64_t> runtimeVectorShape(VectorType type, int64_t vscale);

/// A tensor/vector value of `type` (its shape possibly dynamic) with
/// `shape` filled with `fill`.
RuntimeValue makeFilled(Type type, ArrayRef<int64_t> shape, Scalar fill);

/// A fresh, zero-filled, non-poison buffer for a memref of `type` with
/// `sizes`, as an identity-layout view... unless the type has a strided
/// layout with static strides/offset, which the view then uses.
RuntimeValue allocateMemRef(Type type, ArrayRef<int64_t> sizes,
                            bool poisonFill = false);

/// Reads element `indices` of a memref, failing at `op` when out of bounds
/// or freed.
FailureOr<Scalar> loadChecked(Interpreter &in, Operation *op,
                              const RuntimeValue &memref,
                              ArrayRef<int64_t> indices);
LogicalResult storeChecked(Interpreter &in, Operation *op,
                           const RuntimeValue &memref,
                           ArrayRef<int64_t> indices, const Scalar &value);

/// Formats `indices` as "[1, 2]".
std::string formatIndices(ArrayRef<int64_t> indices);

/// Registers the executors of linalg.pack, linalg.unpack, linalg.softmax and
/// the Winograd transform ops (called by registerLinalgExecutors).
void registerLinalgLayoutExecutors(ExecutorRegistry &registry);

/// kind(a, b) for elements of `type` (the combiners of vector reductions,
/// also used by collective reductions); poison in gives poison out.
Scalar combineElements(vector::CombiningKind kind, const Scalar &a,
                       const Scalar &b, Type type);

/// Evaluates `map` on `operands` (dims then symbols); fails at `op` on a
/// division by zero.
FailureOr<SmallVector<int64_t>> evalMap(Interpreter &in, Operation *op,
                                        AffineMap map,
                                        ArrayRef<int64_t> operands);

/// The value of a float comparison predicate, given how its operands
/// compare: unordered (a NaN), less, equal or greater.
enum class FloatOrder { Unordered, Less, Equal, Greater };
bool decideCmpFPredicate(arith::CmpFPredicate predicate, FloatOrder order);
/// The value of an integer comparison predicate, given the signed and the
/// unsigned order of its operands (-1 less, 0 equal, 1 greater).
bool decideCmpIPredicate(arith::CmpIPredicate predicate, int signedOrder,
                         int unsignedOrder);

/// Scalar from an integer/float attribute of `type`.
Scalar scalarFromAttr(Attribute attr, Type type);
/// The runtime value of a constant attribute (integer, float, dense) for a
/// result of `type`; empty when unsupported.
RuntimeValue valueFromAttr(Attribute attr, Type type);

} // namespace exec
} // namespace interp
} // namespace norv

namespace norv {
namespace interp {
namespace exec {

/// The elements of `source` (a tensor or vector) at offsets + i * strides
/// for i within `sizes`, as a value of `resultType` whose shape is the sizes
/// with the dimensions dropped that `resultType` drops (rank reduction).
/// Fails at `op` when the slice leaves the source.
FailureOr<RuntimeValue>
extractSlice(Interpreter &in, Operation *op, const RuntimeValue &source,
             ArrayRef<int64_t> offsets, ArrayRef<int64_t> sizes,
             ArrayRef<int64_t> strides, Type resultType);
/// `dest` with the elements of `source` written at the slice; fails at `op`
/// when the slice leaves `dest`.
FailureOr<RuntimeValue>
insertSlice(Interpreter &in, Operation *op, const RuntimeValue &source,
            const RuntimeValue &dest, ArrayRef<int64_t> offsets,
            ArrayRef<int64_t> sizes, ArrayRef<int64_t> strides);
/// The shape of `sizes` after dropping the unit dimensions that a result of
/// rank `resultRank` leaves out (leading unit dims first matched greedily).
SmallVector<int64_t> reducedShape(ArrayRef<int64_t> sizes,
                                  ArrayRef<int64_t> resultShape);

} // namespace exec
} // namespace interp
} // namespace norv
