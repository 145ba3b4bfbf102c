//===- VectorUtils.h - Building masked transfers and other helpers -*- C++
//-*-=//
//
// Helpers that build vector code the way the vectorizer needs it: whole
// reads and writes of tensors and memrefs that stay correct when the vector
// is larger than the data (masked, or flagged in bounds only where that is
// provable), wrapping an op into vector.mask, the size rule of masked
// vectorization, the broadcast rule, and a disjointness test of transfers.
//
// The in-bounds rule of every helper here: a flag is set only where the
// vector provably fits the base at the given indices (static extent and
// constant index), or where a mask created with it keeps every lane inside
// the base. Everything else is left out of bounds (reads pad, writes drop).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <optional>
#include <utility>

namespace norv::vector {

/// Reads all of `source` (a ranked tensor or memref) from index 0 (or from
/// `indices`, one per source dimension, when given) as one value of exactly
/// `readVectorType`; lanes past the source's extent hold `padValue` (an
/// arith.constant zero of the element type when none is given). The vector
/// spans the trailing source dimensions (minor identity map). Dimensions
/// where the vector provably fits are in bounds. Otherwise:
///  - with `useInBoundsInsteadOfMasking` no mask is made and those
///    dimensions stay out of bounds;
///  - else the read is wrapped in vector.mask under a vector.create_mask of
///    the remaining source extents, and every dimension is in bounds.
/// Returns the read value (the mask's result when masked).
Value createReadOrMaskedRead(OpBuilder &b, Location loc, Value source,
                             VectorType readVectorType,
                             std::optional<Value> padValue = std::nullopt,
                             bool useInBoundsInsteadOfMasking = false,
                             ValueRange indices = {});

/// Writes `vectorToStore` into `dest` (a ranked tensor or memref) at
/// `writeIndices` (index 0 in every dimension when empty), the vector
/// spanning the trailing dimensions. Flags and masking follow the rule of
/// `createReadOrMaskedRead`, with the mask sizes the destination extents
/// minus the indices: the write knows only the destination's bounds.
/// Returns the op whose result 0 is the updated tensor (the vector.mask when
/// masked, else the transfer_write; no result on a memref).
Operation *createWriteOrMaskedWrite(OpBuilder &b, Location loc,
                                    Value vectorToStore, Value dest,
                                    ValueRange writeIndices = {},
                                    bool useInBoundsInsteadOfMasking = false);

/// Wraps `maskableOp` into a vector.mask under `mask` (and `passthru`, when
/// given), created at `b`'s insertion point (before `maskableOp` when the
/// builder has none); `maskableOp` moves into its region, whose terminator
/// yields the op's results. Uses of the op's results are not redirected.
/// Returns the vector.mask, or `maskableOp` itself when `mask` is null or
/// the op is not maskable.
Operation *maskOperation(OpBuilder &b, Operation *maskableOp, Value mask,
                         Value passthru = Value());

/// The size rule of masked vectorization: `inputVectorSizes` has one entry
/// per dimension of `shape`, each positive and, for a static extent, at
/// least that extent. An empty size list asks for no sizes and succeeds.
LogicalResult isValidMaskedInputVector(ArrayRef<int64_t> shape,
                                       ArrayRef<int64_t> inputVectorSizes);

/// The extents of the base of transfer `xfer` as index attributes (static)
/// or `tensor.dim`/`memref.dim` values (dynamic, made at `rewriter`'s
/// insertion point; tensor.dim when `hasTensorSemantics`).
SmallVector<OpFoldResult> getMixedSizesXfer(bool hasTensorSemantics,
                                            Operation *xfer,
                                            RewriterBase &rewriter);

/// The extent of dimension `dim` of `source`: an index constant when static,
/// else tensor.dim or memref.dim, made at `b`'s insertion point.
Value createOrFoldDimOp(OpBuilder &b, Location loc, Value source, int64_t dim);

/// The answer of `isBroadcastableTo`.
enum class BroadcastableToResult {
  Success = 0,
  SourceRankHigher = 1,
  DimensionMismatch = 2,
  SourceTypeNotAVector = 3,
  ElementTypeMismatch = 4,
};

/// Whether a value of `srcType` broadcasts to `dstVectorType`: a scalar of
/// the element type does; a vector does when its rank is not higher, its
/// element type is the same and each trailing dimension is 1 (fixed) or
/// equal to the destination's (with the same scalable flag). On a
/// dimension mismatch `mismatchingDims` (when given) receives the source and
/// destination dimension numbers.
BroadcastableToResult
isBroadcastableTo(Type srcType, VectorType dstVectorType,
                  std::pair<int64_t, int64_t> *mismatchingDims = nullptr);

/// True when transfers `a` and `b` provably touch disjoint elements: they
/// access the same base, and some dimension's indices differ by a known
/// constant at least the extent the vectors span there (any nonzero amount
/// on a dimension the vectors do not span). Constant indices always
/// compare; with `testDynamicValueUsingBounds` two dynamic indices also
/// compare when both are one value plus constants (arith.addi/subi of a
/// constant, or affine.apply of `d0 + c`).
bool isDisjointTransferSet(VectorTransferOpInterface a,
                           VectorTransferOpInterface b,
                           bool testDynamicValueUsingBounds = false);

/// True when `a` and `b` (on the same base or not) have indices that
/// provably keep them apart (the index part of `isDisjointTransferSet`).
bool isDisjointTransferIndices(VectorTransferOpInterface a,
                               VectorTransferOpInterface b,
                               bool testDynamicValueUsingBounds = false);

} // namespace norv::vector
