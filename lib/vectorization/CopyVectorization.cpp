//===- CopyVectorization.cpp - Copy vectorization and forwarding ----------===//
//
// Turns a memref.copy of static shape into a whole-buffer vector read and
// write, and forwards vector transfers across a staging buffer: a read of a
// local buffer whose only window was filled by a copy reads the copy's
// source, a write into such a buffer that is then copied out writes the
// copy's target. The forwarding patterns only fire when dropping the copy
// (and the fill of the buffer) cannot change what any op observes.
//
//===----------------------------------------------------------------------===//
#include "VectorizationUtils.h"

#include <linalg-transforms/Transforms/CopyVectorization.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

//===----------------------------------------------------------------------===//
// vectorizeCopy
//===----------------------------------------------------------------------===//

namespace {
/// The memref type of `value` when it is ranked with a static shape.
MemRefType getStaticMemRefType(Value value) {
  auto type = dyn_cast<MemRefType>(value.getType());
  if (!type || !type.hasStaticShape())
    return MemRefType();
  return type;
}
} // namespace

LogicalResult norv::linalg::vectorizeCopy(RewriterBase &rewriter,
                                          memref::CopyOp copyOp) {
  MemRefType srcType = getStaticMemRefType(copyOp.getSource());
  MemRefType dstType = getStaticMemRefType(copyOp.getTarget());
  if (!srcType || !dstType ||
      !linalg::detail::fitsVectorBitCount(srcType.getShape()))
    return failure();
  // A vector has no empty dimension: an empty copy stays a copy.
  auto isEmptyDim = [](int64_t extent) { return extent <= 0; };
  if (wexo::any_of(srcType.getShape(), isEmptyDim) ||
      wexo::any_of(dstType.getShape(), isEmptyDim))
    return failure();
  if (!VectorType::isValidElementType(getElementTypeOrSelf(srcType)) ||
      !VectorType::isValidElementType(getElementTypeOrSelf(dstType)))
    return failure();

  auto readType = VectorType::get(srcType.getShape(), srcType.getElementType());
  auto writeType =
      VectorType::get(dstType.getShape(), dstType.getElementType());
  Location loc = copyOp.getLoc();
  Value zero = rewriter.create<arith::ConstantIndexOp>(loc, 0);
  SmallVector<Value> indices(srcType.getRank(), zero);
  AffineMap identity = rewriter.getMultiDimIdentityMap(srcType.getRank());

  Value readValue = rewriter.create<vector::TransferReadOp>(
      loc, readType, copyOp.getSource(), indices, identity);
  if (readType.getRank() == 0) {
    Value scalar =
        rewriter.create<vector::ExtractOp>(loc, readValue, ArrayRef<int64_t>{});
    readValue = rewriter.create<vector::BroadcastOp>(loc, writeType, scalar);
  }
  auto write = rewriter.create<vector::TransferWriteOp>(
      loc, readValue, copyOp.getTarget(), indices, identity);
  rewriter.replaceOp(copyOp, write->getResults());
  return success();
}

//===----------------------------------------------------------------------===//
// Forwarding patterns
//===----------------------------------------------------------------------===//

namespace {

/// True unless `first` precedes `second` in one block and no use of
/// `values` lies strictly between them or outside that block.
bool mayExistInterleavedUses(Operation *first, Operation *second,
                             ValueRange values) {
  Block *block = first->getBlock();
  if (block != second->getBlock() || !first->isBeforeInBlock(second))
    return true;
  for (Value value : values) {
    for (OpOperand &use : value.getUses()) {
      Operation *owner = use.getOwner();
      if (owner == first || owner == second)
        continue;
      if (owner->getBlock() == block &&
          (owner->isBeforeInBlock(first) || second->isBeforeInBlock(owner)))
        continue;
      return true;
    }
  }
  return false;
}

/// True when `buffer` is produced by an alloc or a view.
bool isViewOrAlloc(Value buffer) {
  if (buffer.getDefiningOp<memref::AllocOp>())
    return true;
  return static_cast<bool>(buffer.getDefiningOp<memref::ViewOp>());
}

/// True unless `buffer` is a view whose bytes may be reached by another
/// name: the bytes must come from an alloc that only this view and deallocs
/// use.
bool hasPrivateViewSource(Value buffer) {
  auto view = buffer.getDefiningOp<memref::ViewOp>();
  if (!view)
    return true;
  Value bytes = view.getSource();
  if (!bytes.getDefiningOp<memref::AllocOp>())
    return false;
  for (Operation *user : bytes.getUsers())
    if (user != view.getOperation() && !isa<memref::DeallocOp>(user))
      return false;
  return true;
}

/// The single subview of `buffer`, or null when there is none or several.
memref::SubViewOp getSingleSubView(Value buffer) {
  memref::SubViewOp found;
  for (Operation *user : buffer.getUsers()) {
    auto subView = dyn_cast<memref::SubViewOp>(user);
    if (!subView)
      continue;
    if (found)
      return memref::SubViewOp();
    found = subView;
  }
  return found;
}

/// True when `subView` is a rank-preserving, unit-stride window at the origin
/// of its source, so that an index of the source addresses the same element
/// in any memref of the window's shape.
bool isOriginWindow(memref::SubViewOp subView) {
  auto srcType = dyn_cast<MemRefType>(subView.getSource().getType());
  auto resType = dyn_cast<MemRefType>(subView.getResult().getType());
  if (!srcType || !resType || srcType.getRank() != resType.getRank())
    return false;
  return areAllConstantIntValue(subView.getMixedOffsets(), 0) &&
         areAllConstantIntValue(subView.getMixedStrides(), 1);
}

/// True when every use of `values` is one of `allowed`, a dealloc, or (when
/// `overwrittenBefore` is set) an op without results placed before it in
/// its block, whose effect on the buffer is overwritten by that op.
bool hasOnlyExpectedUses(ArrayRef<Value> values, ArrayRef<Operation *> allowed,
                         Operation *overwrittenBefore) {
  for (Value value : values) {
    for (Operation *user : value.getUsers()) {
      if (isa<memref::DeallocOp>(user))
        continue;
      bool isAllowed = false;
      for (Operation *op : allowed)
        isAllowed |= op == user;
      if (isAllowed)
        continue;
      if (overwrittenBefore && user->getNumResults() == 0 &&
          user->getBlock() == overwrittenBefore->getBlock() &&
          user->isBeforeInBlock(overwrittenBefore))
        continue;
      return false;
    }
  }
  return true;
}

/// True when `value` is defined before `op` can use it: a block argument or
/// the result of an op that is not after `op` in `op`'s block.
bool isAvailableAt(Value value, Operation *op) {
  Operation *def = value.getDefiningOp();
  if (!def || def->getBlock() != op->getBlock())
    return true;
  return def->isBeforeInBlock(op);
}

SmallVector<bool> allFalse(VectorType type) {
  return SmallVector<bool>(type.getRank(), false);
}

} // namespace

LogicalResult LinalgCopyVTRForwardingPattern::matchAndRewrite(
    vector::TransferReadOp xferOp, PatternRewriter &rewriter) const {
  if (xferOp.getMask())
    return rewriter.notifyMatchFailure(xferOp, "unsupported mask");

  Value viewOrAlloc = xferOp.getBase();
  if (!isViewOrAlloc(viewOrAlloc))
    return rewriter.notifyMatchFailure(xferOp, "source not a view or alloc");

  memref::SubViewOp subViewOp = getSingleSubView(viewOrAlloc);
  if (!subViewOp)
    return rewriter.notifyMatchFailure(xferOp, "no subview found");
  if (!isOriginWindow(subViewOp))
    return rewriter.notifyMatchFailure(xferOp,
                                       "subview is not an origin window");
  Value subView = subViewOp.getResult();

  // The copy that fills the window last before the read. Its source must
  // also stay untouched until the read, which then takes the data from it.
  memref::CopyOp copyOp;
  for (Operation *user : subView.getUsers()) {
    auto candidate = dyn_cast<memref::CopyOp>(user);
    if (!candidate || candidate.getTarget() != subView)
      continue;
    Value values[] = {viewOrAlloc, subView, candidate.getSource()};
    if (mayExistInterleavedUses(candidate, xferOp, ArrayRef<Value>(values)))
      continue;
    copyOp = candidate;
    break;
  }
  if (!copyOp)
    return rewriter.notifyMatchFailure(xferOp, "no copy found");

  // The fill of the whole buffer that gives the lanes outside the window
  // their value; the read's padding must produce that same value.
  FillOp fillOp;
  for (Operation *user : viewOrAlloc.getUsers()) {
    auto candidate = dyn_cast<FillOp>(user);
    if (!candidate || candidate.output() != viewOrAlloc)
      continue;
    Value values[] = {viewOrAlloc, subView};
    if (mayExistInterleavedUses(candidate, copyOp, ArrayRef<Value>(values)))
      continue;
    fillOp = candidate;
    break;
  }
  if (fillOp && fillOp.value() != xferOp.getPadding())
    return rewriter.notifyMatchFailure(xferOp,
                                       "padding value does not match fill");

  // Erasing the copy and the fill must not change what any other op sees of
  // the buffer; without a fill the buffer must hold nothing but the window.
  Operation *allowed[] = {subViewOp, copyOp, xferOp,
                          fillOp ? fillOp.getOperation() : nullptr};
  Value buffers[] = {viewOrAlloc, subView};
  if (!hasPrivateViewSource(viewOrAlloc) ||
      !hasOnlyExpectedUses(buffers, allowed,
                           fillOp ? fillOp.getOperation() : nullptr))
    return rewriter.notifyMatchFailure(xferOp, "staging buffer has other uses");

  Value newRead = rewriter.create<vector::TransferReadOp>(
      xferOp.getLoc(), xferOp.getVectorType(), copyOp.getSource(),
      xferOp.getIndices(), xferOp.getPermutationMapAttr(), xferOp.getPadding(),
      Value(), rewriter.getBoolArrayAttr(allFalse(xferOp.getVectorType())));
  if (fillOp)
    rewriter.eraseOp(fillOp);
  rewriter.eraseOp(copyOp);
  rewriter.replaceOp(xferOp, newRead);
  return success();
}

LogicalResult LinalgCopyVTWForwardingPattern::matchAndRewrite(
    vector::TransferWriteOp xferOp, PatternRewriter &rewriter) const {
  if (xferOp.getMask())
    return rewriter.notifyMatchFailure(xferOp, "unsupported mask");

  Value viewOrAlloc = xferOp.getBase();
  if (!isViewOrAlloc(viewOrAlloc))
    return rewriter.notifyMatchFailure(xferOp, "source not a view or alloc");

  memref::SubViewOp subViewOp = getSingleSubView(viewOrAlloc);
  if (!subViewOp)
    return rewriter.notifyMatchFailure(xferOp, "no subview found");
  if (!isOriginWindow(subViewOp))
    return rewriter.notifyMatchFailure(xferOp,
                                       "subview is not an origin window");
  Value subView = subViewOp.getResult();

  // The copy that takes the window out after the write. Its target must
  // exist at the write and stay untouched in between, as the write moves
  // up to the write's place.
  memref::CopyOp copyOp;
  for (Operation *user : subView.getUsers()) {
    auto candidate = dyn_cast<memref::CopyOp>(user);
    if (!candidate || candidate.getSource() != subView)
      continue;
    if (!isAvailableAt(candidate.getTarget(), xferOp))
      continue;
    Value values[] = {viewOrAlloc, subView, candidate.getTarget()};
    if (mayExistInterleavedUses(xferOp, candidate, ArrayRef<Value>(values)))
      continue;
    copyOp = candidate;
    break;
  }
  if (!copyOp)
    return rewriter.notifyMatchFailure(xferOp, "no copy found");

  // The copy carries the whole window, not only what the write covers: the
  // rest of the buffer must be undefined, and nothing may read the buffer
  // once the write has gone.
  Operation *allowed[] = {subViewOp, copyOp, xferOp};
  Value buffers[] = {viewOrAlloc, subView};
  if (!hasPrivateViewSource(viewOrAlloc) ||
      !hasOnlyExpectedUses(buffers, allowed, nullptr))
    return rewriter.notifyMatchFailure(xferOp, "staging buffer has other uses");

  rewriter.create<vector::TransferWriteOp>(
      xferOp.getLoc(), xferOp.getVector(), copyOp.getTarget(),
      xferOp.getIndices(), xferOp.getPermutationMapAttr(),
      rewriter.getBoolArrayAttr(allFalse(xferOp.getVectorType())));
  rewriter.eraseOp(copyOp);
  rewriter.eraseOp(xferOp);
  return success();
}
