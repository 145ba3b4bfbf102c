//===- Packing.h - Packing of structured ops --------------------*- C++ -*-===//
//
// Data tiling of structured ops: `pack` splits chosen loops of an op into
// tile-counting and in-tile loops, relays out the operands those loops
// index with `linalg.pack` and brings packed results back with
// `linalg.unpack`; `packTranspose` permutes the layout one such pack
// produces and carries the change through its consumer and unpack.
// On top of these, `packMatmulGreedily` and `blockPackMatmul` pack
// contractions into blocked layouts, and `lowerPack` / `lowerUnPack`
// replace packs and unpacks by pads, reshapes, transposes and slices.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace norv {
class RewriterBase;

namespace linalg {

//===----------------------------------------------------------------------===//
// Packing
//===----------------------------------------------------------------------===//

/// What `pack` created.
struct PackResult {
  /// One pack per operand indexed by a packed loop, inputs then inits.
  SmallVector<PackOp, 6> operandPacks;
  /// The packed `linalg.generic`.
  LinalgOp packedOp;
  /// One unpack per result of `packedOp` whose init was packed.
  SmallVector<UnPackOp, 6> resultUnpacks;
};

/// Packs `op` by one size per loop (a constant 0 leaves the loop unpacked):
/// each packed loop gains an inner loop, the operands it indexes are packed
/// (padded with zero unless all tiles are static and divide), and packed
/// results are unpacked. Replaces `op`; new ops go at the insertion point.
/// Fails with no change on a wrong number of sizes ("incorrect number of
/// pack sizes"), when a map reads a packed loop other than through one
/// plain result, or when a packed operand is not a ranked tensor.
FailureOr<PackResult> pack(RewriterBase &rewriter, LinalgOp op,
                           ArrayRef<OpFoldResult> loopTileSizes);

//===----------------------------------------------------------------------===//
// Transposition of packed layouts
//===----------------------------------------------------------------------===//

/// What `packTranspose` created.
struct TransposedPackResult {
  PackOp newPackOp;
  /// The `linalg.generic` that replaced the consumer.
  LinalgOp newLinalgOp;
  /// Null when no unpack was given.
  UnPackOp newUnPackOp;
};

/// Permutes the outer dims and inner tiles of `packOp`, whose single use is
/// an operand of `linalgOp`, rewrites `linalgOp` into a generic reading the
/// new layout and, when given, transposes `unPackOrNull` (the unpack of the
/// result tied to that init) the same way. Fails with no change on a pack
/// with another use count, a foreign consumer or unpack, or permutations of
/// the wrong length or not forming one permutation ("invalid permutation").
FailureOr<TransposedPackResult>
packTranspose(RewriterBase &rewriter, PackOp packOp, LinalgOp linalgOp,
              UnPackOp unPackOrNull, ArrayRef<int64_t> outerDimsPermutation,
              ArrayRef<int64_t> innerTilesPermutation);

//===----------------------------------------------------------------------===//
// Greedy matmul packing
//===----------------------------------------------------------------------===//

/// Packs a contraction into canonical blocked form: generalizes it, moves
/// its innermost m, n and k loops to the last three positions in the order
/// `mnkOrder` gives, and packs those loops by `mnkTileSizes` (a nonzero
/// entry of `mnkPadMultiples` makes that whole loop, padded up to the
/// multiple, one tile). Fails with no change on fewer than three loops
/// ("need 3+ loops to find a matmul to pack") or no m/n/k classification
/// ("couldn't infer matmul iterators"), and on sizes, multiples or an
/// order that do not fit three loops. New ops go at the insertion point,
/// which must not be the op itself.
FailureOr<PackResult> packMatmulGreedily(RewriterBase &rewriter, LinalgOp op,
                                         ArrayRef<OpFoldResult> mnkTileSizes,
                                         ArrayRef<int64_t> mnkPadMultiples,
                                         ArrayRef<int64_t> mnkOrder);

//===----------------------------------------------------------------------===//
// Block packing of matmuls
//===----------------------------------------------------------------------===//

/// The block packing of one matmul.
struct BlockPackMatmulOptions {
  /// Block sizes (mb, nb, kb).
  SmallVector<int64_t, 3> blockFactors;
  /// Whether packing may pad partial blocks.
  bool allowPadding = true;
  /// Per m, n, k: the multiple the whole loop is padded to (empty: none).
  SmallVector<int64_t, 3> mnkPaddedMultiples;
  /// Where m, n and k go among the last three loops.
  SmallVector<int64_t, 3> mnkOrder = {0, 1, 2};
  /// Final LHS layout: [KB][MB] instead of [MB][KB]; [kb][mb] instead of
  /// [mb][kb].
  bool lhsTransposeOuterBlocks = false;
  bool lhsTransposeInnerBlocks = false;
  /// Final RHS layout: [NB][KB] instead of [KB][NB]; [nb][kb] instead of
  /// [kb][nb].
  bool rhsTransposeOuterBlocks = true;
  bool rhsTransposeInnerBlocks = true;
};

/// Chooses the block packing of an op; no value leaves the op alone.
using BlockPackMatmulControlFn =
    std::function<std::optional<BlockPackMatmulOptions>(LinalgOp)>;

/// Packs a matmul on tensors into blocks chosen by `controlPackMatmul`
/// (an unset function gives no options) and transposes the LHS and RHS
/// packs into the block layouts the options ask for. Fails with a note and
/// no change on a batch_matmul with explicit maps, buffer semantics, no
/// options, not three factors, invalid factors, order or multiples, or
/// (without padding) partial blocks. The insertion point is kept.
FailureOr<PackResult>
blockPackMatmul(RewriterBase &rewriter, LinalgOp linalgOp,
                const BlockPackMatmulControlFn &controlPackMatmul);

//===----------------------------------------------------------------------===//
// Lowering of pack and unpack
//===----------------------------------------------------------------------===//

/// What `lowerPack` created; on the insert-slice shortcut only `padOp`.
struct PackLoweringResult {
  tensor::PadOp padOp;
  tensor::ExpandShapeOp expandShapeOp;
  TransposeOp transposeOp;
};

/// Replaces a pack on tensors by a pad to whole tiles, an expand_shape
/// splitting each tiled dim and a transpose into the packed order; with
/// `padLikeAsInsertSlice`, a pad-like pack becomes the pad and an
/// insert_slice. Fails with no change on other than pure tensor semantics.
FailureOr<PackLoweringResult> lowerPack(RewriterBase &rewriter, PackOp packOp,
                                        bool padLikeAsInsertSlice);

/// What `lowerUnPack` created; on the extract-slice shortcut only
/// `extractSliceOp`.
struct UnPackLoweringResult {
  tensor::EmptyOp emptyOp;
  TransposeOp transposeOp;
  tensor::CollapseShapeOp collapseShapeOp;
  tensor::ExtractSliceOp extractSliceOp;
  CopyOp copyOp;
};

/// Replaces an unpack on tensors by a transpose into strip-mined order, a
/// collapse_shape, an extract_slice dropping the padding and a copy into
/// the destination; with `unpadLikeAsExtractSlice`, an unpad-like
/// unpack becomes one rank-reducing extract_slice. Fails with no change on
/// other than pure tensor semantics.
FailureOr<UnPackLoweringResult> lowerUnPack(RewriterBase &rewriter,
                                            UnPackOp unPackOp,
                                            bool unpadLikeAsExtractSlice);

} // namespace linalg
} // namespace norv
