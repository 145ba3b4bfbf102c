//===- Promotion.h - Promotion of subviews into local buffers --*- C++ -*-===//
//
// Promotion copies the `memref.subview` operands of a structured op on
// buffers into new local buffers (a full tile of constant size where the
// subview's sizes have constant bounds, with a partial view of the true
// sizes inside it), points the op at them, copies the inits back after the
// op and releases the buffers. Allocation, deallocation and the copies are
// callbacks with defaults; ready-made callbacks allocate in the GPU
// workgroup or private address space.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/Builders.h>
#include <norv/Interfaces/DataLayoutInterfaces.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseSet.h>
#include <wexo/SmallBitVector.h>

#include <functional>
#include <optional>

namespace norv::linalg {

/// Allocates the full buffer of a subview: the sizes are one index value
/// per result dimension of the subview. No value means failure.
using PromotionAllocationFn = std::function<std::optional<Value>(
    OpBuilder &, memref::SubViewOp, ArrayRef<Value>, DataLayout &)>;
/// Releases a full buffer.
using PromotionDeallocationFn =
    std::function<LogicalResult(OpBuilder &, Value)>;
/// Copies the source buffer into the destination buffer.
using PromotionCopyFn = std::function<LogicalResult(OpBuilder &, Value, Value)>;

/// Options of `promoteSubViews`.
struct LinalgPromotionOptions {
  /// Unset: every operand produced by a memref.subview is promoted; set:
  /// only these operand numbers are considered.
  std::optional<DenseSet<unsigned>> promotedOperands;
  /// Per operand number: the op uses the whole zero-filled buffer instead of
  /// the partial view. Refused for an operand that a reduction loop reaches
  /// unless the op is a contraction (zeros add nothing to a sum of
  /// products; to a max, a min or a product they would).
  std::optional<wexo::SmallBitVector> fullTileFlags;
  /// The flag of operand numbers beyond `fullTileFlags`.
  bool fullTileDefault = false;
  /// The full buffer takes the subview's own sizes, not constant bounds.
  bool keepOriginalSize = false;
  /// Alignment of the default allocation.
  std::optional<unsigned> alignment;
  /// Memory space of the default allocation's buffer and view.
  std::optional<Attribute> memorySpace;
  /// The default allocation uses memref.alloca and nothing is released.
  bool allocateOnStack = false;
  std::optional<PromotionAllocationFn> allocFn;
  std::optional<PromotionDeallocationFn> deallocFn;
  std::optional<PromotionCopyFn> copyInFn;
  std::optional<PromotionCopyFn> copyOutFn;

  LinalgPromotionOptions &setPromotedOperands(ArrayRef<int64_t> operands) {
    promotedOperands = DenseSet<unsigned>();
    for (int64_t operand : operands)
      promotedOperands->insert(static_cast<unsigned>(operand));
    return *this;
  }
  LinalgPromotionOptions &setFullTileFlags(ArrayRef<bool> flags) {
    fullTileFlags = wexo::SmallBitVector(flags.size());
    for (auto [index, flag] : wexo::enumerate(flags))
      if (flag)
        fullTileFlags->set(index);
    return *this;
  }
};

/// The buffers of one promoted subview.
struct PromotionInfo {
  /// The full local buffer, as returned by the allocation.
  Value fullBuffer;
  /// A view of it at offsets 0 with the subview's sizes and unit strides.
  Value partialView;
};

/// Succeeds when `op` is a structured op on buffers with at least one
/// selected operand produced by a memref.subview. Changes nothing.
LogicalResult promoteSubviewsPrecondition(Operation *op,
                                          LinalgPromotionOptions options);

/// Promotes the selected subview operands of `op` into new buffers: fills
/// and copies in at `b`'s insertion point, the op rewired in place, copies
/// back and releases right after it. On failure nothing of the op changes
/// and every buffer allocated so far is released (the copies and fills made
/// for it stay); when a copy back fails the op is already rewired, every
/// other init is still copied back and every buffer released.
FailureOr<LinalgOp> promoteSubViews(OpBuilder &b, LinalgOp op,
                                    const LinalgPromotionOptions &options);

/// Allocates the full buffer of `subView` with `allocFn` (sizes from
/// constant bounds unless `keepOriginalSize`) and makes its partial
/// view. Fails when the allocation gives no value or is not set.
FailureOr<PromotionInfo>
promoteSubviewAsNewBuffer(OpBuilder &b, Location loc, memref::SubViewOp subView,
                          bool keepOriginalSize,
                          const PromotionAllocationFn &allocFn,
                          DataLayout &layout);

/// Ready-made callbacks for GPU kernels: a static buffer at the start of
/// the enclosing function, in the workgroup (memref.alloc) or private
/// (memref.alloca) address space; deallocation does nothing; the workgroup
/// copy is fenced by barriers.
std::optional<Value> allocateWorkgroupMemory(OpBuilder &builder,
                                             memref::SubViewOp subview,
                                             ArrayRef<Value> sizeBounds,
                                             DataLayout &);
LogicalResult deallocateWorkgroupMemory(OpBuilder &, Value buffer);
LogicalResult copyToWorkgroupMemory(OpBuilder &b, Value src, Value dst);
std::optional<Value> allocateGPUPrivateMemory(OpBuilder &builder,
                                              memref::SubViewOp subview,
                                              ArrayRef<Value> sizeBounds,
                                              DataLayout &);
LogicalResult deallocateGPUPrivateMemory(OpBuilder &, Value buffer);
LogicalResult copyToGPUPrivateMemory(OpBuilder &b, Value src, Value dst);

} // namespace norv::linalg
