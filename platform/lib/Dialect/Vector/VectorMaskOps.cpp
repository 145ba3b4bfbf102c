//===- VectorMaskOps.cpp - mask, yield, create_mask, constant_mask --------===//
//
// The masking ops: their builders and verifiers, the folding of an empty
// vector.mask, and the canonicalizations that drop all-true masks and turn
// constant create_mask ops into constant_mask.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/STLExtras.h>

#include <algorithm>

using namespace norv;
using namespace norv::vector;

namespace {
bool isI1Vector(Type type) {
  auto vectorType = wexo::dyn_cast<VectorType>(type);
  return vectorType && vectorType.getElementType().isInteger(1);
}
} // namespace

//===----------------------------------------------------------------------===//
// MaskOp
//===----------------------------------------------------------------------===//

void MaskOp::build(OpBuilder &, OperationState &state, TypeRange resultTypes,
                   Value mask, Value passthru) {
  state.addOperands(mask);
  if (passthru)
    state.addOperands(passthru);
  state.addTypes(resultTypes);
  // The new block is empty. The caller still has to fill it with a yield, and with the masked op
  // ahead of it if there is one, before verifyRegions accepts the op.
  state.addRegion()->emplaceBlock();
}

// Looks at the first op of the body alone, which is enough because verifyRegions admits one op
// before the yield. A null result covers a missing block, an empty block and a body with just the
// yield, so callers cannot tell these apart from the result.
Operation *MaskOp::getMaskableOp() {
  Block *block = getMaskBlock();
  if (!block || block->empty())
    return nullptr;
  Operation &first = block->front();
  if (wexo::isa<YieldOp>(&first))
    return nullptr;
  return &first;
}

LogicalResult MaskOp::verify() {
  if (!isI1Vector(getMask().getType()))
    return emitOpError("requires the mask to be a vector of i1");
  if (getNumOperands() > 2)
    return emitOpError("takes a mask and at most one pass-through value");
  if (Value passthru = getPassthru()) {
    if (getNumResults() != 1 ||
        getOperation()->getResult(0).getType() != passthru.getType())
      return emitOpError(
          "requires the pass-through to have the type of its one result");
  }
  return success();
}

// The checks build on each other: the block must exist before it is inspected, it must be
// non-empty before back() is called, and the operand and result counts must match before their
// types are compared by index.
LogicalResult MaskOp::verifyRegions() {
  Block *block = getMaskBlock();
  if (!block)
    return emitOpError("requires a body block");
  if (block->getNumArguments() != 0)
    return emitOpError("requires a body block without arguments");
  if (block->empty() || !wexo::isa<YieldOp>(&block->back()))
    return emitOpError("requires the body to end with 'vector.yield'");
  size_t numOps = 0;
  for (Operation &op : *block) {
    (void)op;
    ++numOps;
  }
  // The count includes the terminator, so a masked op plus its yield makes 2 and passes, while two
  // masked ops plus the yield make 3 and fail.
  if (numOps > 2)
    return emitOpError("requires the body to hold at most one masked op");
  Operation &terminator = block->back();
  if (terminator.getNumOperands() != getNumResults())
    return emitOpError("requires one result per yielded value");
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (terminator.getOperand(i).getType() !=
        getOperation()->getResult(i).getType())
      return emitOpError("requires result ")
             << i << " to have the type of the yielded value";
  Operation *masked = getMaskableOp();
  // A body with just the yield has no op to dictate a mask type, so a mask of any i1 vector type
  // is accepted for it.
  if (!masked)
    return success();
  auto maskable = wexo::dyn_cast<MaskableOpInterface>(masked);
  if (!maskable)
    return emitOpError("holds an op that cannot be masked: '")
           << masked->getName().getStringRef() << "'";
  // The masked op dictates the mask type through its interface. For a multi-dimensional reduction
  // over vector<4x8xf32>, getExpectedMaskType gives vector<4x8xi1>, so a mask shaped like the
  // reduced result is rejected.
  VectorType expected = maskable.getExpectedMaskType();
  if (getMask().getType() != Type(expected))
    return emitOpError("expects a mask of type ")
           << Type(expected) << " for the masked op, got "
           << getMask().getType();
  if (getPassthru() && !maskable.supportsPassthru())
    return emitOpError("holds an op that takes no pass-through value");
  return success();
}

LogicalResult MaskOp::fold(FoldAdaptor,
                           SmallVectorImpl<OpFoldResult> &results) {
  // An empty mask (only the terminator) yields values from above.
  if (!isEmpty() || getPassthru())
    return failure();
  Block *block = getMaskBlock();
  if (!block || block->empty())
    return failure();
  // With the yield as the sole op, its operands are defined outside the region, so they can stand
  // in for the results once the mask is gone.
  for (Value value : block->back().getOperands())
    results.push_back(OpFoldResult(value));
  return success(getNumResults() > 0);
}

namespace {
/// True when `mask` is set in every lane (a constant_mask of full sizes, a
/// create_mask whose sizes are constants at least the dimensions on fixed
/// dimensions, or an arith.constant splat true).
bool isAllTrueMask(Value mask) {
  auto type = wexo::cast<VectorType>(mask.getType());
  if (auto cst = mask.getDefiningOp<ConstantMaskOp>())
    return cst.isAllOnesMask();
  if (auto create = mask.getDefiningOp<CreateMaskOp>()) {
    // One size too small or unknown settles the answer. For vector<4x8xi1>, sizes 4 and 9 count as
    // all true since 9 covers 8, whereas 4 and 7 do not. A scalable dimension gives false at once,
    // as its run-time length may exceed the constant. A rank-0 mask has no sizes and falls through
    // to true.
    for (auto [i, size] : wexo::enumerate(create.getOperands())) {
      std::optional<int64_t> value = getConstantIntValue(OpFoldResult(size));
      if (!value || type.getScalableDims()[i] || *value < type.getDimSize(i))
        return false;
    }
    return true;
  }
  if (auto cst = mask.getDefiningOp<arith::ConstantOp>())
    if (auto dense = wexo::dyn_cast<DenseElementsAttr>(cst.getValue()))
      return dense.isSplat() && dense.getSplatValue<bool>();
  return false;
}

/// vector.mask under an all-true mask: the masked op moves out and replaces
/// the mask.
LogicalResult dropAllTrueMask(MaskOp op, PatternRewriter &rewriter) {
  if (op.getPassthru() || !isAllTrueMask(op.getMask()))
    return failure();
  Block *block = op.getMaskBlock();
  Operation &terminator = block->back();
  // The yielded values are copied out first, because replacing the mask takes away its body and
  // terminator as well.
  SmallVector<Value> yielded(terminator.getOperands().begin(),
                             terminator.getOperands().end());
  // The masked op has to leave the body before the mask is replaced; otherwise it would go away
  // with the region while its results are still in use. An empty body skips this and the values
  // from above are forwarded.
  if (Operation *masked = op.getMaskableOp())
    rewriter.moveOpBefore(masked, op.getOperation());
  rewriter.replaceOp(op.getOperation(), yielded);
  return success();
}
} // namespace

void MaskOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                         NorvContext *) {
  results.add(&dropAllTrueMask);
}

//===----------------------------------------------------------------------===//
// YieldOp
//===----------------------------------------------------------------------===//

void YieldOp::build(OpBuilder &, OperationState &state, ValueRange operands) {
  state.addOperands(operands);
}

//===----------------------------------------------------------------------===//
// CreateMaskOp
//===----------------------------------------------------------------------===//

void CreateMaskOp::build(OpBuilder &, OperationState &state,
                         VectorType maskType, ValueRange sizes) {
  state.addOperands(sizes);
  state.addTypes(maskType);
}

void CreateMaskOp::build(OpBuilder &b, OperationState &state,
                         VectorType maskType, ArrayRef<OpFoldResult> sizes) {
  state.addOperands(getValueOrCreateConstantIndexOp(b, state.location, sizes));
  state.addTypes(maskType);
}

LogicalResult CreateMaskOp::verify() {
  VectorType type = getVectorType();
  if (!type.getElementType().isInteger(1))
    return emitOpError("requires a vector of i1 result");
  if (getNumOperands() != type.getRank())
    return emitOpError("requires one size operand per result dimension");
  for (Value size : getOperands())
    if (!size.getType().isIndex())
      return emitOpError("requires index size operands");
  return success();
}

namespace {
/// create_mask with constant sizes on fixed dimensions becomes
/// constant_mask (sizes clamped to [0, dim]; any zero size clears all).
LogicalResult createMaskToConstantMask(CreateMaskOp op,
                                       PatternRewriter &rewriter) {
  VectorType type = op.getVectorType();
  SmallVector<int64_t> sizes;
  bool anyZero = false;
  for (auto [i, size] : wexo::enumerate(op.getOperands())) {
    std::optional<int64_t> value = getConstantIntValue(OpFoldResult(size));
    if (!value)
      return failure();
    int64_t dim = type.getDimSize(i);
    // Clamping gives out-of-range sizes a meaning: on a dimension of 8, -3 becomes 0, 5 stays 5
    // and 12 becomes 8, which satisfies the range ConstantMaskOp::verify demands.
    int64_t clamped = std::clamp<int64_t>(*value, 0, dim);
    // On a scalable dimension only "none" and "at least the base size"
    // (not provably all lanes) are known; keep the latter dynamic.
    if (type.getScalableDims()[i] && clamped != 0)
      return failure();
    anyZero |= clamped == 0;
    sizes.push_back(clamped);
  }
  // A zero in one dimension leaves no lane set, and ConstantMaskOp::verify accepts that in one
  // spelling, all sizes zero. Sizes 3, 0 on vector<4x8xi1> are thus stored as 0, 0.
  if (anyZero)
    std::fill(sizes.begin(), sizes.end(), 0);
  rewriter.replaceOpWithNewOp<ConstantMaskOp>(op.getOperation(), type, sizes);
  return success();
}
} // namespace

void CreateMaskOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                               NorvContext *) {
  results.add(&createMaskToConstantMask);
}

//===----------------------------------------------------------------------===//
// ConstantMaskOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ConstantMaskOp::getAttributeNames() {
  static const StringRef names[] = {"mask_dim_sizes"};
  return names;
}

void ConstantMaskOp::build(OpBuilder &b, OperationState &state,
                           VectorType maskType,
                           ArrayRef<int64_t> maskDimSizes) {
  state.addAttribute("mask_dim_sizes", b.getDenseI64ArrayAttr(maskDimSizes));
  state.addTypes(maskType);
}

void ConstantMaskOp::buildAllTrue(OpBuilder &b, OperationState &state,
                                  VectorType maskType) {
  // Taking the shape as the sizes covers each dimension in full. On a scalable dimension this
  // stores the base size, which verify reads as the whole dimension.
  build(b, state, maskType, maskType.getShape());
}

ArrayRef<int64_t> ConstantMaskOp::getMaskDimSizes() {
  auto attr =
      getOperation()->getAttrOfType<DenseI64ArrayAttr>("mask_dim_sizes");
  // A missing attribute reads as an empty list, which is why verify tests for the attribute itself
  // before counting sizes.
  return attr ? attr.asArrayRef() : ArrayRef<int64_t>();
}

// Indexes the sizes by dimension, so it needs one size per dimension, as verify ensures. Rank 0
// has nothing to compare and counts as all ones.
bool ConstantMaskOp::isAllOnesMask() {
  VectorType type = getVectorType();
  ArrayRef<int64_t> sizes = getMaskDimSizes();
  for (int64_t i = 0, e = type.getRank(); i < e; ++i)
    if (sizes[i] != type.getDimSize(i))
      return false;
  return true;
}

LogicalResult ConstantMaskOp::verify() {
  VectorType type = getVectorType();
  if (!type.getElementType().isInteger(1))
    return emitOpError("requires a vector of i1 result");
  if (!getOperation()->getAttrOfType<DenseI64ArrayAttr>("mask_dim_sizes"))
    return emitOpError("requires a 'mask_dim_sizes' array of i64");
  ArrayRef<int64_t> sizes = getMaskDimSizes();
  if (static_cast<int64_t>(sizes.size()) != type.getRank())
    return emitOpError("requires one mask size per result dimension");
  bool anyZero = false, allZero = true;
  for (int64_t i = 0, e = type.getRank(); i < e; ++i) {
    if (sizes[i] < 0 || sizes[i] > type.getDimSize(i))
      return emitOpError("requires mask size ")
             << i << " to lie in [0, " << type.getDimSize(i) << "]";
    if (type.getScalableDims()[i] && sizes[i] != 0 &&
        sizes[i] != type.getDimSize(i))
      return emitOpError("requires the size of a scalable dimension to be 0 "
                         "or the whole dimension");
    anyZero |= sizes[i] == 0;
    allZero &= sizes[i] == 0;
  }
  // Rank 0 leaves anyZero false and allZero true, and passes. Sizes 0, 0 pass as the all-false
  // form, while 3, 0 give anyZero true and allZero false and fail.
  if (anyZero && !allZero)
    return emitOpError("requires all sizes to be 0 when one is");
  return success();
}
