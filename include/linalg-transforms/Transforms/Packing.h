//===- Packing.h - Packing of structured ops --------------------*- C++ -*-===//
//
// Data tiling of structured ops: `pack` splits chosen loops of an op into
// tile-counting and in-tile loops, relays out the operands those loops
// index with `linalg.pack` and brings packed results back with
// `linalg.unpack`; `packTranspose` permutes the layout one such pack
// produces and carries the change through its consumer and unpack.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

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

} // namespace linalg
} // namespace norv
