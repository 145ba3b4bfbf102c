//===- VectorizationUtils.h - Shared pieces of the vectorizer ---*- C++ -*-===//
//
// What the paths of the vectorizer share besides the state: the reduction
// facts of structured ops (the single combiner of an init, the reduction
// rules), the body-op rule of tensor.extract, the static padding value of a
// slice insertion, the broadcast rule of rebuilt body ops, and the hooks
// through which body ops with special meaning (linalg.yield, linalg.index,
// tensor.extract) are vectorized, and the entry points of the paths of
// structured ops and of pad, pack, unpack and insert_slice.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <functional>

namespace norv::linalg::detail {

class VectorizationState;

//===----------------------------------------------------------------------===//
// Reduction facts and precondition pieces
//===----------------------------------------------------------------------===//

/// The single combiner op of the reduction into the init `outputOperand` of
/// a structured op; null when the body has another shape or the reduction
/// chain has more than one combiner.
Operation *matchLinalgReduction(OpOperand *outputOperand);

/// True when a vector of the static, positive entries of `shape` has a bit
/// count (at 64 bits per element) that a 64-bit integer holds; dynamic and
/// non-positive entries are skipped.
bool fitsVectorBitCount(ArrayRef<int64_t> shape);

/// Succeeds when `op` has a reduction loop and every init whose map is not a
/// permutation is reduced by one combiner that has a combining kind.
LogicalResult reductionPreconditions(LinalgOp op);

/// True for linalg.reduce and for a linalg.generic with a reduction loop;
/// false for every other op (named contractions and convolutions included).
bool hasReductionIterator(LinalgOp &op);

/// The body-op rule of tensor.extract: succeeds for a tensor.extract whose
/// index and result types are valid vector elements, with one index unless
/// `enableMultiDimExtract`.
LogicalResult
tensorExtractVectorizationPrecondition(Operation *op,
                                       bool enableMultiDimExtract);

/// The scalar that fills what `op` produces when it is known statically
/// (through fills, broadcasts of scalars, transfer writes of those and slice
/// insertions into those); null otherwise.
Value getStaticPadVal(Operation *op);

//===----------------------------------------------------------------------===//
// Widening of operands
//===----------------------------------------------------------------------===//

/// True when the body of `linalgOp` widens the block argument of input
/// `inputIndex` as an unsigned value (arith.extui or arith.uitofp).
bool hasUnsignedInputCast(LinalgOp linalgOp, unsigned inputIndex);

/// True when `widenElementType` turns elements of type `src` into `dst`:
/// equal types, integer to float, or a widening within integers or within
/// floats.
bool canWidenElementType(Type src, Type dst);

/// `value` (a scalar or a vector) with its elements widened to
/// `dstElement`: unchanged for equal types; extf between floats; uitofp or
/// extui for an unsigned integer source, sitofp or extsi otherwise. Null
/// (nothing created) when `canWidenElementType` refuses the pair.
Value widenElementType(OpBuilder &b, Location loc, Value value, Type dstElement,
                       bool isUnsigned);

//===----------------------------------------------------------------------===//
// Body rebuilding
//===----------------------------------------------------------------------===//

/// Broadcasts `value` to `dstType` (a vector type) when the broadcast rule
/// allows it and the types differ; otherwise returns `value` unchanged.
Value broadcastIfNeeded(OpBuilder &b, Value value, Type dstType);

/// What a body-op hook did with the op it was offered.
enum class VectorizationHookStatus : int32_t {
  /// Not handled; the next hook is tried.
  Failed = 0,
  /// Handled; nothing is mapped.
  NoReplacement = 1,
  /// Handled; the body op's results map to those of `newOp` after masking.
  NewOperation = 2,
};

struct VectorizationHookResult {
  VectorizationHookStatus status = VectorizationHookStatus::Failed;
  Operation *newOp = nullptr;
};

/// A hook of the generic path: offered every body op with the current value
/// mapping, in hook-list order.
using VectorizationHook =
    std::function<VectorizationHookResult(Operation *, const IRMapping &)>;

/// The hook that vectorizes tensor.extract in a body: declines every other
/// op; otherwise returns the op producing the canonical-shape vector of the
/// extracted elements (a uniform read, a contiguous read or a masked gather).
VectorizationHookResult vectorizeTensorExtract(RewriterBase &rewriter,
                                               VectorizationState &state,
                                               Operation *op, LinalgOp linalgOp,
                                               const IRMapping &bvm);

//===----------------------------------------------------------------------===//
// Paths of structured ops
//===----------------------------------------------------------------------===//

/// The generic path: reads every shaped operand as a vector of the canonical
/// shape (or its projection), rebuilds the body on vectors and writes each
/// yielded value into its init. Appends one value per tensor init to
/// `newResults`. Ops created before a failure stay without users.
LogicalResult vectorizeAsLinalgGeneric(RewriterBase &rewriter,
                                       VectorizationState &state,
                                       LinalgOp linalgOp,
                                       SmallVectorImpl<Value> &newResults);

/// The contraction path: one vector.contract over whole reads of the
/// operands, written into the first init. Appends the written tensor (when
/// the init is a tensor) to `newResults`.
LogicalResult vectorizeAsLinalgContraction(RewriterBase &rewriter,
                                           VectorizationState &state,
                                           LinalgOp linalgOp,
                                           SmallVectorImpl<Value> &newResults);

//===----------------------------------------------------------------------===//
// Paths of pad, pack, unpack and insert_slice
//===----------------------------------------------------------------------===//

/// The vector type whose dimensions merge the consecutive groups of `type`'s
/// dimensions, one group per map with as many dimensions as the map has
/// results: sizes multiply, a group is scalable when any member is.
VectorType getCollapsedVecType(VectorType type,
                               ArrayRef<AffineMap> reassociation);

/// Reads the source of `padOp` padded to `vectorSizes` and writes it into a
/// new tensor of the pad's result sizes; appends the write's result.
LogicalResult vectorizeAsTensorPadOp(RewriterBase &rewriter,
                                     tensor::PadOp padOp,
                                     ArrayRef<int64_t> vectorSizes,
                                     SmallVectorImpl<Value> &newResults);

/// Reads the source of `packOp`, reshapes and transposes it into the packed
/// layout and writes it into the destination; appends the write's result.
/// Fails (with a note) when no sizes are given and the destination is
/// dynamic.
LogicalResult vectorizeAsTensorPackOp(RewriterBase &rewriter, PackOp packOp,
                                      ArrayRef<int64_t> vectorSizes,
                                      SmallVectorImpl<Value> &newResults);

/// Reads the source of `unpackOp`, transposes and collapses it into the
/// unpacked layout and writes it into the destination; appends the write's
/// result. Fails (with a note) when no sizes are given and the source is
/// dynamic.
LogicalResult vectorizeAsTensorUnpackOp(RewriterBase &rewriter,
                                        UnPackOp unpackOp,
                                        ArrayRef<int64_t> vectorSizes,
                                        ArrayRef<bool> scalableDims,
                                        SmallVectorImpl<Value> &newResults);

/// Reads the slice source of `sliceOp` and writes it into the destination
/// at the slice offsets; appends the write's result. Fails silently when a
/// dynamic source extent has no static size to take.
LogicalResult vectorizeAsInsertSliceOp(RewriterBase &rewriter,
                                       tensor::InsertSliceOp sliceOp,
                                       ArrayRef<int64_t> vectorSizes,
                                       SmallVectorImpl<Value> &newResults);

} // namespace norv::linalg::detail
