//===- Vectorization.h - Vectorization of structured ops --------*- C++ -*-===//
//
// Turns one structured op (or a tensor.pad, linalg.pack, linalg.unpack or
// tensor.insert_slice) into vector dialect code: every shaped operand is read
// whole as a vector of the op's iteration shape (or a projection of it), the
// body is rebuilt on vectors and the yielded values are written back. When
// the requested vector sizes exceed the loop extents, or the extents are
// dynamic, the reads, writes and reductions are masked.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <optional>

namespace norv {
class Operation;
class RewriterBase;

namespace linalg {

/// The values that replace the results of a vectorized op, in result order.
/// An op on buffers gets an empty list.
struct VectorizeResult {
  SmallVector<Value> replacements;
};

/// Vectorizes `op` with one vector size and one scalable flag per loop (or
/// per dimension of a pad, pack, unpack or insert_slice); empty sizes take
/// the static loop ranges. The new ops are created immediately before `op`;
/// `op` itself is neither replaced nor erased, the caller does that with the
/// returned values. The rewriter's insertion point is restored on every
/// return. Fails when `vectorizeOpPrecondition` fails (IR untouched) or when
/// a path cannot handle the op (ops created up to then stay without users).
///  - `enableMultiDimExtract` admits tensor.extract with several indices in
///    bodies;
///  - `flattenDepthwiseChannels` asks depthwise convolutions to be
///    vectorized with flattened channels;
///  - `dynamicDimsEqualVectorSizes` promises that every dynamic loop extent
///    equals its vector size (no mask for those loops);
///  - `emitVectorContract` turns contractions into vector.contract.
FailureOr<VectorizeResult> vectorize(RewriterBase &rewriter, Operation *op,
                                     ArrayRef<int64_t> vectorSizes = {},
                                     ArrayRef<bool> scalableDims = {},
                                     bool enableMultiDimExtract = false,
                                     bool flattenDepthwiseChannels = false,
                                     bool dynamicDimsEqualVectorSizes = false,
                                     bool emitVectorContract = false);

/// Succeeds when `vectorize` can handle `op` with these sizes, flags and
/// options. A pure query: reads the IR, creates nothing and sends no
/// diagnostic or match-failure note.
LogicalResult vectorizeOpPrecondition(Operation *op,
                                      ArrayRef<int64_t> vectorSizes = {},
                                      ArrayRef<bool> scalableDims = {},
                                      bool enableMultiDimExtract = false,
                                      bool flattenDepthwiseChannels = false);

/// True for every structured op and for tensor.insert_slice, linalg.unpack,
/// linalg.pack and tensor.pad: the ops `vectorize` knows at all.
bool hasVectorizationImpl(Operation *op);

/// The combining kind of the reduction combiner `combinerOp` (arith add,
/// mul, min/max, and/or/xor ops), tested by op class; none for any other op
/// and for null.
std::optional<vector::CombiningKind> getCombinerOpKind(Operation *combinerOp);

} // namespace linalg
} // namespace norv
