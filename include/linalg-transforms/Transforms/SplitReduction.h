//===- SplitReduction.h - Splitting of reductions ---------------*- C++ -*-===//
//
// Two rewrites that expose parallelism in a reduction by splitting it in
// two steps: a partial op that reduces chunks of the reduction into an
// intermediate tensor with one extra parallel dimension (filled with the
// neutral element of the reduction), and a combining op that reduces that
// extra dimension into the op's own init. `splitReduction` reshapes the
// inputs along the reduction dimension; `splitReductionByScaling` keeps
// them and indexes them by (outer * factor + inner) instead.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <functional>

namespace norv::linalg {

/// How one op is split; returned by the control callback.
struct SplitReductionOptions {
  /// The split ratio; must exceed 1.
  int64_t ratio = 0;
  /// Position of the new dimension in the intermediate tensor.
  unsigned index = 0;
  /// The new parallel loop follows the reduction loop and the reduction is
  /// split as (K / ratio, ratio); otherwise the new loop sits at loop
  /// position `index` and the split is (ratio, K / ratio).
  bool innerParallel = false;
};

/// Chooses the split of one op.
using SplitReductionControlFn = std::function<SplitReductionOptions(LinalgOp)>;

/// What a successful split built.
struct ReductionSplitResult {
  /// The tensor.empty or bufferization.alloc_tensor of the intermediate.
  Operation *initOrAllocOp = nullptr;
  /// The fill of the intermediate with the neutral element.
  FillOp fillOp;
  /// The op computing the partial reductions.
  LinalgOp splitLinalgOp;
  /// The op reducing the partial results into the init; it replaces the op.
  LinalgOp combiningLinalgOp;
};

/// Splits the single reduction loop of `op` (ranked tensors, one init, a
/// payload reducing through one op with a known neutral element, maps of
/// plain loop dimensions, no `linalg.index`) by the ratio the callback gives,
/// and replaces `op` by the combining op. The intermediate is a
/// `bufferization.alloc_tensor` when `initWithAllocTensor`, else a
/// `tensor.empty`. Every failure is a match-failure note given before any IR
/// is created.
FailureOr<ReductionSplitResult>
splitReduction(RewriterBase &b, LinalgOp op,
               const SplitReductionControlFn &controlSplitReductionFn,
               bool initWithAllocTensor = false);

/// Splits the first reduction loop P (static extent K) of `op` into an outer
/// parallel loop of extent K / ratio and an inner reduction loop of extent
/// ratio, leaving the inputs as they are; the new dimension of the
/// intermediate init sits at `index`. An extra `i1` input of shape
/// (K / ratio) x ratio carries the new loops' extents. Refuses
/// `innerParallel`, ops on buffers, ops with more than one init and ops whose
/// payload reads `linalg.index`; every failure is a match-failure note given
/// before any IR is created.
FailureOr<ReductionSplitResult>
splitReductionByScaling(RewriterBase &b, LinalgOp op,
                        const SplitReductionControlFn &controlSplitReductionFn,
                        bool initWithAllocTensor = false);

} // namespace norv::linalg
