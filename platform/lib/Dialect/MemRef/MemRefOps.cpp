//===- MemRefOps.cpp - Allocation, access and copy ops of memref ----------===//
//
// alloc, alloca, dealloc, copy, load, store, dim and assume_alignment:
// builders, verifiers, memory effects and folders.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::memref;
using MemoryEffects::Effect;
using MemoryEffects::EffectInstance;

//===----------------------------------------------------------------------===//
// AllocLikeOp
//===----------------------------------------------------------------------===//

template <typename ConcreteOp>
void AllocLikeOp<ConcreteOp>::build(OpBuilder &, OperationState &state,
                                    MemRefType type, ValueRange dynamicSizes,
                                    IntegerAttr alignment) {
  // The operands are the dynamic sizes alone, one per dynamic extent in order; static extents live
  // in the type. A null alignment adds no attribute.
  state.addOperands(dynamicSizes);
  if (alignment)
    state.addAttribute("alignment", alignment);
  state.addTypes(type);
}

template <typename ConcreteOp>
void AllocLikeOp<ConcreteOp>::build(OpBuilder &b, OperationState &state,
                                    MemRefType type, IntegerAttr alignment) {
  // Meant for fully static types: with no operands, the verifier rejects a type that has dynamic
  // extents.
  build(b, state, type, ValueRange(), alignment);
}

template <typename ConcreteOp>
std::optional<uint64_t> AllocLikeOp<ConcreteOp>::getAlignment() {
  // No attribute means no alignment was asked for, which callers see as std::nullopt rather than
  // as zero.
  if (auto attr = this->getOperation()->template getAttrOfType<IntegerAttr>(
          "alignment"))
    return attr.getValue().getZExtValue();
  return std::nullopt;
}

template <typename ConcreteOp>
SmallVector<OpFoldResult> AllocLikeOp<ConcreteOp>::getMixedSizes() {
  SmallVector<OpFoldResult> result;
  unsigned next = 0;
  Builder b(this->getContext());
  // Merges static extents and operands in dimension order. For memref<4x?x8x?> with operands %a
  // and %b the result is [4, %a, 8, %b]. `next` advances on dynamic extents only, so the operand
  // count must match, as verify() demands.
  for (int64_t extent : this->getType().getShape()) {
    if (ShapedType::isDynamic(extent))
      result.push_back(Value(this->getOperation()->getOperand(next++)));
    else
      result.push_back(b.getIndexAttr(extent));
  }
  return result;
}

template <typename ConcreteOp>
void AllocLikeOp<ConcreteOp>::getEffects(
    SmallVectorImpl<EffectInstance> &effects) {
  // The effect is tied to the result, so that the allocation can be traced to this buffer.
  effects.push_back(
      EffectInstance(Effect::Allocate, this->getOperation()->getResult(0)));
}

template <typename ConcreteOp> LogicalResult AllocLikeOp<ConcreteOp>::verify() {
  MemRefType type = this->getType();
  // getMixedSizes, SimplifyAllocConst and DimOp::fold all look up operands by their position among
  // the dynamic extents, so the two counts must agree.
  if (type.getNumDynamicDims() !=
      static_cast<int64_t>(this->getOperation()->getNumOperands()))
    return this->emitOpError("expected ")
           << type.getNumDynamicDims()
           << " dynamic sizes (one per dynamic extent), got "
           << static_cast<int64_t>(this->getOperation()->getNumOperands());
  for (Value size : getDynamicSizes())
    if (!size.getType().isIndex())
      return this->emitOpError("expected dynamic sizes of index type");
  // The plain getAttr lets an attribute of the wrong kind be reported here; getAttrOfType would
  // treat it as absent.
  if (Attribute attr = this->getOperation()->getAttr("alignment")) {
    auto intAttr = wexo::dyn_cast<IntegerAttr>(attr);
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8. Zero
    // would pass that test too, so values up to zero are refused first.
    if (!intAttr || intAttr.getInt() <= 0 ||
        (intAttr.getInt() & (intAttr.getInt() - 1)) != 0)
      return this->emitOpError("expected the alignment to be a positive power "
                               "of two");
  }
  return success();
}

namespace {
/// alloc with constant dynamic sizes -> a more static alloc + cast.
template <typename AllocLike>
struct SimplifyAllocConst : OpRewritePattern<AllocLike> {
  using OpRewritePattern<AllocLike>::OpRewritePattern;
  LogicalResult matchAndRewrite(AllocLike op,
                                PatternRewriter &rewriter) const override {
    MemRefType type = op.getType();
    // The new type is built without a layout, so an alloc with another layout would lose it.
    if (!type.getLayout().isIdentity())
      return failure();
    SmallVector<int64_t> shape;
    SmallVector<Value> dynamicSizes;
    bool changed = false;
    unsigned next = 0;
    // Walks the extents and sorts each size into the type or the operand list. For memref<?x4x?>
    // with sizes %c8 and %n, the shape becomes 8x4x? and only %n stays an operand.
    for (int64_t extent : type.getShape()) {
      if (!ShapedType::isDynamic(extent)) {
        shape.push_back(extent);
        continue;
      }
      Value size = op.getDynamicSizes()[next++];
      std::optional<int64_t> c = getConstantIndexOrInt(size);
      // A negative constant is no valid static extent, so it stays a dynamic operand.
      if (c && *c >= 0) {
        shape.push_back(*c);
        changed = true;
      } else {
        shape.push_back(ShapedType::kDynamic);
        dynamicSizes.push_back(size);
      }
    }
    // With no size made static the new alloc would equal the old one, and the driver would never
    // settle.
    if (!changed)
      return failure();
    auto newType = MemRefType::get(shape, type.getElementType(), Attribute(),
                                   type.getMemorySpace());
    IntegerAttr alignment =
        op->template getAttrOfType<IntegerAttr>("alignment");
    // The alignment may be null here, since build() then leaves the attribute out.
    auto newOp = rewriter.create<AllocLike>(op.getLoc(), newType, dynamicSizes,
                                            alignment);
    // The cast restores the old, less static type for the existing users.
    rewriter.replaceOpWithNewOp<CastOp>(op, type, newOp.getResult());
    return success();
  }
};
} // namespace

template <typename ConcreteOp>
void AllocLikeOp<ConcreteOp>::getCanonicalizationPatterns(
    RewritePatternSet &results, NorvContext *context) {
  results.add<SimplifyAllocConst<ConcreteOp>>(context);
}

// The member templates are defined in this source file, so other translation units can link
// against them only through these explicit instantiations. Another op built on AllocLikeOp needs
// its own line.
template class norv::memref::AllocLikeOp<AllocOp>;
template class norv::memref::AllocLikeOp<AllocaOp>;

//===----------------------------------------------------------------------===//
// DeallocOp / CopyOp
//===----------------------------------------------------------------------===//

void DeallocOp::build(OpBuilder &, OperationState &state, Value memref) {
  state.addOperands(memref);
}

void DeallocOp::getEffects(SmallVectorImpl<EffectInstance> &effects) {
  // The effect names the operand, so the free is tied to the buffer that is released.
  effects.push_back(EffectInstance(Effect::Free, getMemref()));
}

LogicalResult DeallocOp::verify() {
  // BaseMemRefType also covers unranked memrefs, so those can be freed too.
  if (!wexo::isa<BaseMemRefType>(getMemref().getType()))
    return emitOpError("expected a memref operand");
  return success();
}

void CopyOp::build(OpBuilder &, OperationState &state, Value source,
                   Value target) {
  state.addOperands({source, target});
}

void CopyOp::getEffects(SmallVectorImpl<EffectInstance> &effects) {
  // The two effects are kept on separate values: the source is only read and the target only
  // written.
  effects.push_back(EffectInstance(Effect::Read, getSource()));
  effects.push_back(EffectInstance(Effect::Write, getTarget()));
}

LogicalResult CopyOp::verify() {
  auto source = wexo::dyn_cast<BaseMemRefType>(getSource().getType());
  auto target = wexo::dyn_cast<BaseMemRefType>(getTarget().getType());
  if (!source || !target)
    return emitOpError("expected memref source and target");
  if (source.getElementType() != target.getElementType())
    return emitOpError("expected source and target of one element type");
  // Shapes are compared only as far as they are known. Copying ?x4 to 3x4 passes, 3x4 to 5x4 does
  // not, and an unranked side skips the check. Layouts and memory spaces are not compared.
  if (source.hasRank() && target.hasRank()) {
    if (source.getRank() != target.getRank())
      return emitOpError("expected source and target of one rank");
    for (int64_t d = 0; d < source.getRank(); ++d)
      if (!source.isDynamicDim(d) && !target.isDynamicDim(d) &&
          source.getDimSize(d) != target.getDimSize(d))
        return emitOpError("expected source and target of one shape");
  }
  return success();
}

//===----------------------------------------------------------------------===//
// LoadOp / StoreOp
//===----------------------------------------------------------------------===//

namespace {
// Shared by load and store. The memref must be ranked because the rank sets the number of indices;
// a rank-0 memref takes none.
LogicalResult verifyAccess(Operation *op, Value memref, OperandRange indices) {
  auto type = wexo::dyn_cast<MemRefType>(memref.getType());
  if (!type)
    return op->emitOpError("expected a ranked memref");
  if (static_cast<int64_t>(indices.size()) != type.getRank())
    return op->emitOpError("expected ") << type.getRank() << " indices, got "
                                        << static_cast<int64_t>(indices.size());
  for (Value index : indices)
    if (!index.getType().isIndex())
      return op->emitOpError("expected indices of index type");
  return success();
}

// An absent attribute reads as false, so ops built without it still give an answer.
bool getBoolAttr(Operation *op, StringRef name) {
  auto attr = op->getAttrOfType<BoolAttr>(name);
  return attr && attr.getValue();
}
} // namespace

ArrayRef<StringRef> LoadOp::getAttributeNames() {
  // ArrayRef does not own its elements, so the array is static to outlive the call.
  static const StringRef names[] = {"nontemporal"};
  return names;
}

void LoadOp::build(OpBuilder &b, OperationState &state, Value memref,
                   ValueRange indices, bool nontemporal) {
  state.addOperands(memref);
  state.addOperands(indices);
  state.addAttribute("nontemporal", b.getBoolAttr(nontemporal));
  // The result type comes from the memref, so the builder needs a ranked memref operand.
  state.addTypes(wexo::cast<MemRefType>(memref.getType()).getElementType());
}

MemRefType LoadOp::getMemRefType() {
  return wexo::cast<MemRefType>(getMemref().getType());
}
bool LoadOp::getNontemporal() { return getBoolAttr(*this, "nontemporal"); }

void LoadOp::getEffects(SmallVectorImpl<EffectInstance> &effects) {
  effects.push_back(EffectInstance(Effect::Read, getMemref()));
}

LogicalResult LoadOp::verify() {
  // This has to run first: getMemRefType() below casts to a ranked type, and verifyAccess is what
  // reports any other type as an error.
  if (failed(verifyAccess(*this, getMemref(), getIndices())))
    return failure();
  if (getResult().getType() != getMemRefType().getElementType())
    return emitOpError("expected the result to be of the element type");
  return success();
}

ArrayRef<StringRef> StoreOp::getAttributeNames() {
  static const StringRef names[] = {"nontemporal"};
  return names;
}

void StoreOp::build(OpBuilder &b, OperationState &state, Value value,
                    Value memref, ValueRange indices, bool nontemporal) {
  // The stored value comes before the memref, so the indices start at operand 2, not at operand 1
  // as in a load.
  state.addOperands({value, memref});
  state.addOperands(indices);
  state.addAttribute("nontemporal", b.getBoolAttr(nontemporal));
}

MemRefType StoreOp::getMemRefType() {
  return wexo::cast<MemRefType>(getMemref().getType());
}
bool StoreOp::getNontemporal() { return getBoolAttr(*this, "nontemporal"); }

void StoreOp::getEffects(SmallVectorImpl<EffectInstance> &effects) {
  effects.push_back(EffectInstance(Effect::Write, getMemref()));
}

LogicalResult StoreOp::verify() {
  // As in a load, the ranked check must precede the cast inside getMemRefType().
  if (failed(verifyAccess(*this, getMemref(), getIndices())))
    return failure();
  if (getValueToStore().getType() != getMemRefType().getElementType())
    return emitOpError("expected the stored value to be of the element type");
  return success();
}

//===----------------------------------------------------------------------===//
// DimOp
//===----------------------------------------------------------------------===//

void DimOp::build(OpBuilder &b, OperationState &state, Value source,
                  int64_t index) {
  // Creates an index constant with the builder before the dim itself is built, so this overload
  // adds two ops to the IR.
  Value indexValue = b.create<arith::ConstantIndexOp>(state.location, index);
  build(b, state, source, indexValue);
}

void DimOp::build(OpBuilder &b, OperationState &state, Value source,
                  Value index) {
  state.addOperands({source, index});
  state.addTypes(b.getIndexType());
}

std::optional<int64_t> DimOp::getConstantIndex() {
  // Gives std::nullopt when the index is not a known constant; callers must handle that case.
  return getConstantIndexOrInt(getIndex());
}

LogicalResult DimOp::verify() {
  if (!wexo::isa<BaseMemRefType>(getSource().getType()))
    return emitOpError("expected a memref source");
  std::optional<int64_t> index = getConstantIndex();
  auto type = wexo::dyn_cast<MemRefType>(getSource().getType());
  // The range can be checked only when the index is constant and the source is ranked; other dims
  // are accepted.
  if (index && type && (*index < 0 || *index >= type.getRank()))
    return emitOpError("index ")
           << *index << " is out of range for rank " << type.getRank();
  return success();
}

// Resolves the extent from the type if it is static, otherwise from the op that defines the
// source. An empty result leaves the dim in place.
OpFoldResult DimOp::fold(FoldAdaptor adaptor) {
  auto indexAttr =
      wexo::dyn_cast_if_present<IntegerAttr>(adaptor.getOperand(1));
  if (!indexAttr)
    return OpFoldResult();
  int64_t index = indexAttr.getInt();
  auto type = wexo::dyn_cast<MemRefType>(getSource().getType());
  // An out-of-range index is not folded, as the type lookups below need a valid dimension.
  if (!type || index < 0 || index >= type.getRank())
    return OpFoldResult();
  if (!type.isDynamicDim(index))
    return Builder(getContext()).getIndexAttr(type.getDimSize(index));
  Operation *def = getSource().getDefiningOp();
  if (!def)
    return OpFoldResult();
  // Translates the dimension into its position among the dynamic extents, which is how the ops
  // below store their sizes. In memref<4x?x?>, dimension 2 is dynamic extent 1.
  unsigned dynIndex = type.getDynamicDimIndex(index);
  if (auto alloc = wexo::dyn_cast<AllocOp>(def))
    return alloc.getDynamicSizes()[dynIndex];
  if (auto alloca = wexo::dyn_cast<AllocaOp>(def))
    return alloca.getDynamicSizes()[dynIndex];
  if (auto view = wexo::dyn_cast<ViewOp>(def))
    return view.getSizes()[dynIndex];
  if (auto subview = wexo::dyn_cast<SubViewOp>(def)) {
    wexo::SmallBitVector dropped = subview.getDroppedDims();
    SmallVector<OpFoldResult> sizes = subview.getMixedSizes();
    int64_t resultDim = 0;
    // The sizes cover all slice dimensions, while `index` counts only those kept in the result.
    // With sizes [1, %a, %b], dimension 0 dropped and index 1, d = 1 is result dimension 0 and d =
    // 2 is result dimension 1, so %b is returned.
    for (size_t d = 0; d < sizes.size(); ++d) {
      if (dropped.test(static_cast<unsigned>(d)))
        continue;
      if (resultDim++ == index)
        return sizes[d];
    }
  }
  if (auto expand = wexo::dyn_cast<ExpandShapeOp>(def))
    return expand.getMixedOutputShape()[index];
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// AssumeAlignmentOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> AssumeAlignmentOp::getAttributeNames() {
  static const StringRef names[] = {"alignment"};
  return names;
}

void AssumeAlignmentOp::build(OpBuilder &b, OperationState &state, Value memref,
                              int32_t alignment) {
  state.addOperands(memref);
  state.addAttribute("alignment", b.getI32IntegerAttr(alignment));
  // The result has the operand's type, an equality that verify() insists on.
  state.addTypes(memref.getType());
}

int32_t AssumeAlignmentOp::getAlignment() {
  auto attr = getOperation()->getAttrOfType<IntegerAttr>("alignment");
  // A missing attribute reads as 0, which is not a valid alignment, so verify() rejects it along
  // with bad values.
  return attr ? static_cast<int32_t>(attr.getInt()) : 0;
}

LogicalResult AssumeAlignmentOp::verify() {
  int32_t alignment = getAlignment();
  // Zero and negative values are refused first because 0 would pass the bit test; 16 & 15 is 0 and
  // passes, 24 & 23 is 16 and fails.
  if (alignment <= 0 || (alignment & (alignment - 1)) != 0)
    return emitOpError("expected the alignment to be a positive power of two");
  if (getType() != getMemref().getType())
    return emitOpError("expected the result type to be the operand type");
  return success();
}
