//===- BufferizeToAllocation.h - Bufferizing one op into a new buffer -*- C++
//-*-===//
//
// Gives one op on tensors a freshly allocated buffer as its destination,
// fills the buffer with what the destination must hold first, and then
// rewires the op onto it or bufferizes the op itself. Works on one op at a
// time, outside whole-program bufferization. Each function returns the new
// allocation, or a null value when it refuses the op (IR unchanged) or when
// bufferizing the op failed after the buffer was made (see each function).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/Value.h>

#include <cstdint>

namespace norv {
class Operation;
class RewriterBase;

namespace tensor {
class PadOp;
} // namespace tensor
namespace vector {
class MaskOp;
} // namespace vector
namespace bufferization {
class AllocTensorOp;
} // namespace bufferization

namespace linalg {

/// How `bufferizeToAllocation` allocates and fills the new buffer.
struct BufferizeToAllocationOptions {
  enum class AllocationKind : int32_t { HeapAlloc = 0, StackAlloca = 1 };
  /// How existing tensor contents are copied into the buffer: a
  /// bufferization.materialize_in_destination, or a memref.copy / linalg.copy
  /// from a read-only bufferization.to_buffer of the tensor.
  enum class CopyKind : int32_t {
    ViaMaterialize = 0,
    ViaMemrefCopy = 1,
    ViaLinalgCopy = 2
  };

  AllocationKind allocationKind = AllocationKind::HeapAlloc;
  CopyKind copyKind = CopyKind::ViaMaterialize;
  /// Only allocate the destination and rewire the op onto it; the op itself
  /// stays on tensors.
  bool destinationOnly = false;
  /// With HeapAlloc, also free the buffer just before the terminator of the
  /// block it is created in; skipped when that block has no terminator or
  /// the terminator uses a value computed from the buffer.
  bool insertDealloc = false;
};

/// A tensor.pad: the buffer is filled with the padding value (when some pad
/// is not zero) and the source is copied into the subview at the low pads;
/// the pad is replaced by a to_tensor of the buffer. The allocation goes
/// before `insertionPoint` when given (it must dominate the pad and be
/// dominated by the pad's operands), else before the pad.
Value bufferizeToAllocation(RewriterBase &rewriter,
                            const BufferizeToAllocationOptions &options,
                            tensor::PadOp padOp, Attribute memorySpace = {},
                            Operation *insertionPoint = nullptr);

/// With `destinationOnly`, the destination of the op inside a vector.mask
/// gets a new buffer (as by the general form, before `insertionPoint` or
/// else the mask) and the op is rewired onto it. Bufferizing the op itself
/// would put buffer ops into the mask's body, which may hold the masked op
/// alone, so without `destinationOnly` the mask is refused with no change,
/// as is an empty mask or one whose op is refused.
Value bufferizeToAllocation(RewriterBase &rewriter,
                            const BufferizeToAllocationOptions &options,
                            vector::MaskOp maskOp, Attribute memorySpace = {},
                            Operation *insertionPoint = nullptr);

/// A bufferization.alloc_tensor becomes a to_tensor of a new buffer that
/// holds its copy operand, if it has one. A null `memorySpace` keeps the
/// op's own memory space.
Value bufferizeToAllocation(RewriterBase &rewriter,
                            const BufferizeToAllocationOptions &options,
                            bufferization::AllocTensorOp allocTensorOp,
                            Attribute memorySpace = {},
                            Operation *insertionPoint = nullptr);

/// Any op: a pad, a mask or an alloc_tensor goes to its own form (without
/// `insertionPoint`: those allocate right before the op). Any other op needs
/// a bufferization model, ranked tensor results none of which is a new
/// allocation, and exactly one ranked tensor operand to place (aliasing a
/// result, or written). That operand's value is copied into the buffer (when
/// it has defined contents) and the operand reads a to_tensor of the
/// buffer; unless `destinationOnly`, the op is then bufferized. When that
/// bufferization fails the result is null and the buffer, the copy and the
/// rewired operand stay (the IR keeps its meaning).
Value bufferizeToAllocation(RewriterBase &rewriter,
                            const BufferizeToAllocationOptions &options,
                            Operation *op, Attribute memorySpace = {},
                            Operation *insertionPoint = nullptr);

} // namespace linalg
} // namespace norv
