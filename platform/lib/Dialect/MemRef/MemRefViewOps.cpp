//===- MemRefViewOps.cpp - subview, view, cast and reshapes of memref -----===//
//
// The view ops of the memref dialect: strided layout inference of subviews
// (with rank reduction), views of byte buffers, casts, and collapsing and
// expanding reshapes with their layouts.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinAttributes.h>

#include <cassert>

using namespace norv;
using namespace norv::memref;

namespace {
// The builders, accessors and verifiers all look these attributes up by name, so the builders'
// spelling and the getters' spelling have to stay identical; sharing the constants guarantees
// that.
constexpr StringRef kStaticOffsets = "static_offsets";
constexpr StringRef kStaticSizes = "static_sizes";
constexpr StringRef kStaticStrides = "static_strides";
constexpr StringRef kReassociation = "reassociation";
constexpr StringRef kStaticOutputShape = "static_output_shape";

// A missing or differently typed attribute reads as an empty list instead of a null dereference.
// That lets verify() compare the list length with the rank and report an error. The returned range
// points into the attribute's storage and owns nothing.
ArrayRef<int64_t> staticList(Operation *op, StringRef name) {
  if (auto attr = op->getAttrOfType<DenseI64ArrayAttr>(name))
    return attr.asArrayRef();
  return {};
}

// A product or sum past int64 has no static value: it is dynamic, and a
// static entry in the op's type then fails to match it.
int64_t mulOrDynamic(int64_t a, int64_t b) {
  int64_t product;
  // The last test catches a product that lands exactly on the kDynamic sentinel, which would
  // otherwise be mistaken for a real number. Dynamic wins even over zero: 0 times a dynamic stride
  // is dynamic, not 0.
  if (ShapedType::isDynamic(a) || ShapedType::isDynamic(b) ||
      __builtin_mul_overflow(a, b, &product) || ShapedType::isDynamic(product))
    return ShapedType::kDynamic;
  return product;
}

int64_t addOrDynamic(int64_t a, int64_t b) {
  int64_t sum;
  // Same rules as mulOrDynamic: a dynamic operand, an overflow or a sum equal to the sentinel all
  // give kDynamic, so one unknown term makes a whole accumulated offset unknown.
  if (ShapedType::isDynamic(a) || ShapedType::isDynamic(b) ||
      __builtin_add_overflow(a, b, &sum) || ShapedType::isDynamic(sum))
    return ShapedType::kDynamic;
  return sum;
}

/// The memref's mixed sizes (memref.dim for dynamic extents).
SmallVector<OpFoldResult> memrefMixedSizes(OpBuilder &b, Location loc,
                                           Value value) {
  // The value must have a ranked memref type, since the cast does not tolerate anything else.
  // Dynamic extents may insert DimOps at the builder's current insertion point, so that point must
  // be one where `value` is visible.
  auto type = wexo::cast<MemRefType>(value.getType());
  SmallVector<OpFoldResult> sizes;
  for (int64_t d = 0; d < type.getRank(); ++d) {
    if (!type.isDynamicDim(d))
      sizes.push_back(b.getIndexAttr(type.getDimSize(d)));
    else
      sizes.push_back(b.createOrFold<DimOp>(loc, value, d));
  }
  return sizes;
}

/// True when `actual` may stand for `expected` (equal, or dynamic).
bool compatibleEntry(int64_t expected, int64_t actual) {
  // The check is one-directional. A type may forget a known value (expected 36, actual dynamic)
  // but may not claim one that inference could not establish (expected dynamic, actual 36).
  return expected == actual || ShapedType::isDynamic(actual);
}
} // namespace

//===----------------------------------------------------------------------===//
// SubViewOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> SubViewOp::getAttributeNames() {
  // The array is static because the returned ArrayRef only refers to it; a local array would
  // dangle as soon as the function returned.
  static const StringRef names[] = {"operandSegmentSizes", kStaticOffsets,
                                    kStaticSizes, kStaticStrides};
  return names;
}

// The other build overloads all end up here. Each mixed list is split into a static array with one
// entry per dimension, where kDynamic marks a gap, and the operands that fill the gaps in order.
void SubViewOp::build(OpBuilder &b, OperationState &state,
                      MemRefType resultType, Value source,
                      ArrayRef<OpFoldResult> offsets,
                      ArrayRef<OpFoldResult> sizes,
                      ArrayRef<OpFoldResult> strides,
                      ArrayRef<NamedAttribute> attrs) {
  // A null result type is the request to infer one, which is how the overloads without a result
  // type call this function. Inference needs a ranked memref source.
  if (!resultType)
    resultType = inferResultType(wexo::cast<MemRefType>(source.getType()),
                                 offsets, sizes, strides);
  state.addOperands(source);
  // Operands are stored flat, so the segment sizes are what tells offsets, sizes and strides
  // apart. The leading 1 is the source. With offsets [%o, 0], sizes [4, 4] and strides [1, 1] the
  // segments become [1, 1, 0, 0]. The order of `lists` and `names` has to match the operand order.
  SmallVector<int32_t> segments = {1};
  ArrayRef<OpFoldResult> lists[] = {offsets, sizes, strides};
  StringRef names[] = {kStaticOffsets, kStaticSizes, kStaticStrides};
  for (int i = 0; i < 3; ++i) {
    SmallVector<Value> dyn;
    SmallVector<int64_t> stat;
    dispatchIndexOpFoldResults(lists[i], dyn, stat);
    state.addOperands(dyn);
    segments.push_back(static_cast<int32_t>(dyn.size()));
    state.addAttribute(names[i], b.getDenseI64ArrayAttr(stat));
  }
  state.addAttribute("operandSegmentSizes", b.getDenseI32ArrayAttr(segments));
  state.addAttributes(attrs);
  state.addTypes(resultType);
}

void SubViewOp::build(OpBuilder &b, OperationState &state, Value source,
                      ArrayRef<OpFoldResult> offsets,
                      ArrayRef<OpFoldResult> sizes,
                      ArrayRef<OpFoldResult> strides,
                      ArrayRef<NamedAttribute> attrs) {
  build(b, state, MemRefType(), source, offsets, sizes, strides, attrs);
}

void SubViewOp::build(OpBuilder &b, OperationState &state,
                      MemRefType resultType, Value source, ValueRange offsets,
                      ValueRange sizes, ValueRange strides,
                      ArrayRef<NamedAttribute> attrs) {
  build(b, state, resultType, source, getValueEntries(offsets),
        getValueEntries(sizes), getValueEntries(strides), attrs);
}

// The empty MemRefType selects inference in the main overload. Values passed this way go through
// getValueEntries, so the operands reach that overload as OpFoldResult entries.
void SubViewOp::build(OpBuilder &b, OperationState &state, Value source,
                      ValueRange offsets, ValueRange sizes, ValueRange strides,
                      ArrayRef<NamedAttribute> attrs) {
  build(b, state, MemRefType(), source, offsets, sizes, strides, attrs);
}

void SubViewOp::build(OpBuilder &b, OperationState &state, Value source,
                      ArrayRef<Range> ranges, ArrayRef<NamedAttribute> attrs) {
  auto [offsets, sizes, strides] = getOffsetsSizesAndStrides(ranges);
  build(b, state, MemRefType(), source, offsets, sizes, strides, attrs);
}

MemRefType SubViewOp::getSourceType() {
  return wexo::cast<MemRefType>(getSource().getType());
}
ArrayRef<int64_t> SubViewOp::getStaticOffsets() {
  return staticList(*this, kStaticOffsets);
}
ArrayRef<int64_t> SubViewOp::getStaticSizes() {
  return staticList(*this, kStaticSizes);
}
ArrayRef<int64_t> SubViewOp::getStaticStrides() {
  return staticList(*this, kStaticStrides);
}
// Merges the static list with the operands: each kDynamic entry takes the next operand in order,
// so the number of dynamic entries and the number of operands must agree. Sizes and strides are
// rebuilt the same way.
SmallVector<OpFoldResult> SubViewOp::getMixedOffsets() {
  return getMixedValues(getStaticOffsets(), getOffsets(), getContext());
}
SmallVector<OpFoldResult> SubViewOp::getMixedSizes() {
  return getMixedValues(getStaticSizes(), getSizes(), getContext());
}
SmallVector<OpFoldResult> SubViewOp::getMixedStrides() {
  return getMixedValues(getStaticStrides(), getStrides(), getContext());
}
SmallVector<Range> SubViewOp::getOrCreateRanges(OpBuilder &b, Location loc) {
  return norv::getOrCreateRanges(OffsetSizeAndStrideOpInterface(getOperation()),
                                 b, loc);
}

// The dropped dims are not stored on the op but recomputed by comparing the static sizes with the
// result shape. Sizes [1, 4] with a result of shape [4] give a mask with bit 0 set. If the shapes
// cannot be reconciled, the mask is returned with no bit set.
wexo::SmallBitVector SubViewOp::getDroppedDims() {
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(getStaticSizes(), getType().getShape());
  return mask ? *mask : wexo::SmallBitVector(getStaticSizes().size());
}

// Computes the full-rank result type; rank reduction is applied separately. The three lists are
// indexed together with the source strides, so each needs one entry per source dimension. Element
// type and memory space carry over from the source.
MemRefType SubViewOp::inferResultType(MemRefType sourceType,
                                      ArrayRef<int64_t> staticOffsets,
                                      ArrayRef<int64_t> staticSizes,
                                      ArrayRef<int64_t> staticStrides) {
  SmallVector<int64_t> sourceStrides;
  int64_t sourceOffset;
  // A source layout without a strided form does not make inference fail. Every stride and the
  // offset are treated as dynamic instead, and this then spreads to the result layout.
  if (failed(sourceType.getStridesAndOffset(sourceStrides, sourceOffset))) {
    sourceStrides.assign(staticSizes.size(), ShapedType::kDynamic);
    sourceOffset = ShapedType::kDynamic;
  }
  int64_t offset = sourceOffset;
  SmallVector<int64_t> strides;
  // Each offset moves the start by that many source strides, and each step multiplies the source
  // stride. For an 8x16 source with strides [16, 1], offsets [2, 4] and steps [1, 2], the offset
  // is 0 + 2*16 + 4*1 = 36 and the strides are [16, 2].
  for (size_t d = 0; d < staticSizes.size(); ++d) {
    offset =
        addOrDynamic(offset, mulOrDynamic(staticOffsets[d], sourceStrides[d]));
    strides.push_back(mulOrDynamic(sourceStrides[d], staticStrides[d]));
  }
  auto layout =
      StridedLayoutAttr::get(sourceType.getContext(), offset, strides);
  return MemRefType::get(staticSizes, sourceType.getElementType(), layout,
                         sourceType.getMemorySpace());
}

MemRefType SubViewOp::inferResultType(MemRefType sourceType,
                                      ArrayRef<OpFoldResult> offsets,
                                      ArrayRef<OpFoldResult> sizes,
                                      ArrayRef<OpFoldResult> strides) {
  return inferResultType(sourceType, getStaticEntries(offsets),
                         getStaticEntries(sizes), getStaticEntries(strides));
}

// Builds the type for a caller-chosen shape by inferring the full-rank type and then removing the
// strides of the dropped unit dims. The caller must pass a shape that is a valid rank reduction;
// this is only asserted.
MemRefType SubViewOp::inferRankReducedResultType(
    ArrayRef<int64_t> resultShape, MemRefType sourceType,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
    ArrayRef<OpFoldResult> strides) {
  MemRefType inferred = inferResultType(sourceType, offsets, sizes, strides);
  // With equal ranks nothing is dropped, and the inferred type is returned as it is, without
  // consulting the extents in resultShape.
  if (inferred.getRank() == static_cast<int64_t>(resultShape.size()))
    return inferred;
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(inferred.getShape(), resultShape);
  assert(mask && "the result shape is not a rank reduction");
  // The cast relies on inferResultType giving its result a StridedLayoutAttr; changing the layout
  // kind there would break it here.
  auto layout = wexo::cast<StridedLayoutAttr>(Attribute(inferred.getLayout()));
  // Only strides are filtered; the offset stays whole because it already includes the position
  // chosen in the dropped dims. Taking row 2 of an 8x16 source as shape [16] keeps stride [1] and
  // offset 32.
  SmallVector<int64_t> keptStrides;
  for (size_t d = 0; d < layout.getStrides().size(); ++d)
    if (!mask->test(static_cast<unsigned>(d)))
      keptStrides.push_back(layout.getStrides()[d]);
  auto newLayout = StridedLayoutAttr::get(sourceType.getContext(),
                                          layout.getOffset(), keptStrides);
  return MemRefType::get(resultShape, inferred.getElementType(), newLayout,
                         inferred.getMemorySpace());
}

// Returns the value unchanged when the shape already matches, and otherwise creates a subview that
// drops unit dims. Failure means that the value is not a ranked memref or that the target is not a
// rank reduction of its shape; in both cases no op has been created.
FailureOr<Value> SubViewOp::rankReduceIfNeeded(OpBuilder &b, Location loc,
                                               Value value,
                                               ArrayRef<int64_t> targetShape) {
  auto type = wexo::dyn_cast<MemRefType>(value.getType());
  if (!type)
    return failure();
  if (type.getShape().equals(targetShape))
    return value;
  // This test must come before the type inference below, which asserts that a mask exists, and
  // before memrefMixedSizes, which may create ops.
  if (!computeRankReductionMask(type.getShape(), targetShape))
    return failure();
  int64_t rank = type.getRank();
  // Zero offsets, unit strides and the full sizes select the entire source, so the subview
  // addresses the same elements and differs only in the missing unit dims.
  SmallVector<OpFoldResult> offsets(rank, OpFoldResult(b.getIndexAttr(0)));
  SmallVector<OpFoldResult> strides(rank, OpFoldResult(b.getIndexAttr(1)));
  SmallVector<OpFoldResult> sizes = memrefMixedSizes(b, loc, value);
  MemRefType resultType =
      inferRankReducedResultType(targetShape, type, offsets, sizes, strides);
  return Value(
      b.create<SubViewOp>(loc, resultType, value, offsets, sizes, strides)
          .getResult());
}

LogicalResult SubViewOp::verify() {
  auto sourceType = wexo::dyn_cast<MemRefType>(getSource().getType());
  if (!sourceType)
    return emitOpError("expected a ranked memref source");
  size_t rank = static_cast<size_t>(sourceType.getRank());
  // The length check has to precede everything below, because inferResultType and the bounds loop
  // index all three lists by source dimension without checking again.
  if (getStaticOffsets().size() != rank || getStaticSizes().size() != rank ||
      getStaticStrides().size() != rank)
    return emitOpError("expected ")
           << static_cast<int64_t>(rank)
           << " offset, size and stride values (one per source dimension)";
  MemRefType resultType = getType();
  if (resultType.getElementType() != sourceType.getElementType())
    return emitOpError("expected the result element type to be the source "
                       "element type");
  if (resultType.getMemorySpace() != sourceType.getMemorySpace())
    return emitOpError("expected the result memory space to be the source "
                       "memory space");
  // The expected type is recomputed from the static lists, and the declared type is then compared
  // with it in two steps: first the shape, through the rank reduction mask, then the layout.
  MemRefType expected = inferResultType(sourceType, getStaticOffsets(),
                                        getStaticSizes(), getStaticStrides());
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(expected.getShape(), resultType.getShape());
  if (!mask)
    return emitOpError("expected the result shape to be ")
           << Type(expected)
           << " or a rank-reduced version of it (dropping unit dims), got "
           << Type(resultType);
  SmallVector<int64_t> expectedStrides, actualStrides;
  int64_t expectedOffset, actualOffset;
  if (failed(expected.getStridesAndOffset(expectedStrides, expectedOffset)) ||
      failed(resultType.getStridesAndOffset(actualStrides, actualOffset)))
    return emitOpError("expected a strided result layout");
  bool layoutOk = compatibleEntry(expectedOffset, actualOffset);
  // Here d walks the full-rank dims while r advances only over kept ones, since the result has no
  // stride for a dropped dim. With expected strides [64, 8, 1] and dim 1 dropped, 64 is compared
  // with actual stride 0 and 1 with actual stride 1.
  for (size_t d = 0, r = 0; d < expectedStrides.size(); ++d) {
    if (mask->test(static_cast<unsigned>(d)))
      continue;
    layoutOk &= compatibleEntry(expectedStrides[d], actualStrides[r++]);
  }
  if (!layoutOk)
    return emitOpError("expected the result layout to match ")
           << Type(expected);
  // Static bounds.
  for (size_t d = 0; d < rank; ++d) {
    int64_t offset = getStaticOffsets()[d], size = getStaticSizes()[d],
            stride = getStaticStrides()[d], extent = sourceType.getDimSize(d);
    // The sentinel must be excluded before the sign test, so that a dynamic entry is never judged
    // as if it were a number.
    if (ShapedType::isStatic(offset) && offset < 0)
      return emitOpError("expected non-negative offsets");
    if (ShapedType::isStatic(size) && size < 0)
      return emitOpError("expected non-negative sizes");
    // A bounds check needs all four numbers, so a dimension with any dynamic one is not checked
    // here. A size of 0 has no last element and therefore nothing that could be out of range.
    if (ShapedType::isDynamic(offset) || ShapedType::isDynamic(size) ||
        ShapedType::isDynamic(stride) || ShapedType::isDynamic(extent) ||
        size == 0)
      continue;
    // Checking the last selected index covers the far end of the slice. Offset 4, size 3 and
    // stride 5 end at 4 + 2*5 = 14, which fits an extent of 16 but not one of 14. The negative
    // test matters for negative strides: offset 1, size 3, stride -1 ends at -1.
    std::optional<int64_t> last = getLastSliceIndex(offset, size, stride);
    if (!last || *last >= extent || *last < 0)
      return emitOpError("subview along dimension ")
             << static_cast<int64_t>(d) << " runs out of bounds";
  }
  return success();
}

OpFoldResult SubViewOp::fold(FoldAdaptor) {
  MemRefType sourceType = getSourceType();
  // Folding replaces the result by the source, so the types must be identical. A static shape is
  // needed too, because two equal types with dynamic extents can still describe different sizes.
  if (sourceType != getType() || !sourceType.hasStaticShape())
    return OpFoldResult();
  // Every dimension has to be taken whole from 0 in steps of 1. Dynamic entries compare unequal to
  // these numbers, so they block the fold without a separate test.
  for (size_t d = 0; d < getStaticSizes().size(); ++d)
    if (getStaticOffsets()[d] != 0 || getStaticStrides()[d] != 1 ||
        getStaticSizes()[d] != sourceType.getDimSize(d))
      return OpFoldResult();
  return getSource();
}

//===----------------------------------------------------------------------===//
// ViewOp
//===----------------------------------------------------------------------===//

void ViewOp::build(OpBuilder &, OperationState &state, MemRefType resultType,
                   Value source, Value byteShift, ValueRange sizes) {
  state.addOperands({source, byteShift});
  state.addOperands(sizes);
  state.addTypes(resultType);
}

// Only dynamic extents have an operand, so `next` advances for those alone. A result of shape
// ?x4x? with sizes (%a, %b) gives [%a, 4, %b]. The indexing relies on the operand count that
// verify() enforces.
SmallVector<OpFoldResult> ViewOp::getMixedSizes() {
  SmallVector<OpFoldResult> result;
  unsigned next = 0;
  Builder b(getContext());
  for (int64_t extent : getType().getShape()) {
    if (ShapedType::isDynamic(extent))
      result.push_back(getSizes()[next++]);
    else
      result.push_back(b.getIndexAttr(extent));
  }
  return result;
}

LogicalResult ViewOp::verify() {
  auto sourceType = wexo::dyn_cast<MemRefType>(getSource().getType());
  // The byte shift counts bytes from the start of the buffer, which is only a plain address offset
  // when the source is one-dimensional, has i8 elements and is laid out contiguously.
  if (!sourceType || sourceType.getRank() != 1 ||
      !sourceType.getElementType().isInteger(8) ||
      !sourceType.getLayout().isIdentity())
    return emitOpError("expected a 1-D i8 memref source with identity layout");
  if (!getByteShift().getType().isIndex())
    return emitOpError("expected an index byte shift");
  MemRefType resultType = getType();
  if (!resultType.getLayout().isIdentity())
    return emitOpError("expected a result with identity layout");
  if (resultType.getMemorySpace() != sourceType.getMemorySpace())
    return emitOpError("expected the result memory space to be the source "
                       "memory space");
  // Ties the operand count to the dynamic extents, which getMixedSizes() depends on when it pairs
  // them up.
  if (resultType.getNumDynamicDims() != static_cast<int64_t>(getSizes().size()))
    return emitOpError("expected ")
           << resultType.getNumDynamicDims()
           << " sizes (one per dynamic result extent), got "
           << static_cast<int64_t>(getSizes().size());
  return success();
}

//===----------------------------------------------------------------------===//
// CastOp
//===----------------------------------------------------------------------===//

void CastOp::build(OpBuilder &, OperationState &state, Type resultType,
                   Value source) {
  state.addOperands(source);
  state.addTypes(resultType);
}

// The relation is symmetric: two types are compatible if no pair of static facts contradicts each
// other. It does not say which side knows more; canFoldIntoConsumerOp asks that question.
bool CastOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  if (inputs.size() != 1 || outputs.size() != 1)
    return false;
  auto a = wexo::dyn_cast<BaseMemRefType>(inputs.front());
  auto b = wexo::dyn_cast<BaseMemRefType>(outputs.front());
  if (!a || !b || a.getElementType() != b.getElementType() ||
      a.getMemorySpace() != b.getMemorySpace())
    return false;
  auto ra = wexo::dyn_cast<MemRefType>(Type(a));
  auto rb = wexo::dyn_cast<MemRefType>(Type(b));
  // If at least one side is unranked there is no shape or layout to compare, so matching element
  // type and memory space are enough.
  if (!ra || !rb)
    return true;
  if (ra.getRank() != rb.getRank())
    return false;
  for (int64_t d = 0; d < ra.getRank(); ++d)
    if (!ra.isDynamicDim(d) && !rb.isDynamicDim(d) &&
        ra.getDimSize(d) != rb.getDimSize(d))
      return false;
  // Equal layouts are accepted before strides are extracted, so a layout without a strided form
  // can still be cast to a type that has the same one.
  if (ra.getLayout() == rb.getLayout())
    return true;
  SmallVector<int64_t> sa, sb;
  int64_t oa, ob;
  if (failed(ra.getStridesAndOffset(sa, oa)) ||
      failed(rb.getStridesAndOffset(sb, ob)))
    return false;
  // A dynamic entry agrees with anything: offset 4 agrees with a dynamic offset, but not with 0.
  auto agree = [](int64_t x, int64_t y) {
    return x == y || ShapedType::isDynamic(x) || ShapedType::isDynamic(y);
  };
  if (!agree(oa, ob))
    return false;
  for (size_t i = 0; i < sa.size(); ++i)
    if (!agree(sa[i], sb[i]))
      return false;
  return true;
}

// True when the cast only discards static information, so that a consumer could use the source and
// know at least as much. A cast from 4xf32 to ?xf32 qualifies; the opposite direction does not,
// because the consumer would lose the 4. A null op gives false, so the result of a failed lookup
// can be passed directly.
bool CastOp::canFoldIntoConsumerOp(CastOp castOp) {
  if (!castOp)
    return false;
  auto source = wexo::dyn_cast<MemRefType>(castOp.getSource().getType());
  auto result = wexo::dyn_cast<MemRefType>(castOp.getResult().getType());
  if (!source || !result || source.getRank() != result.getRank())
    return false;
  for (int64_t d = 0; d < source.getRank(); ++d)
    if (source.isDynamicDim(d) && !result.isDynamicDim(d))
      return false;
  SmallVector<int64_t> ss, rs;
  int64_t so, ro;
  if (failed(source.getStridesAndOffset(ss, so)) ||
      failed(result.getStridesAndOffset(rs, ro)))
    return false;
  // Offset and strides follow the rule used for extents: dynamic in the source but static in the
  // result means that the cast adds knowledge.
  if (ShapedType::isDynamic(so) && !ShapedType::isDynamic(ro))
    return false;
  for (size_t i = 0; i < ss.size(); ++i)
    if (ShapedType::isDynamic(ss[i]) && !ShapedType::isDynamic(rs[i]))
      return false;
  return true;
}

OpFoldResult CastOp::fold(FoldAdaptor) {
  if (getSource().getType() == getResult().getType())
    return getSource();
  // A pair of casts that goes from A to B and back to A yields the original value. The
  // intermediate type does not matter, because the value handed back has exactly the required
  // type.
  if (auto producer = getSource().getDefiningOp<CastOp>())
    if (producer.getSource().getType() == getResult().getType())
      return producer.getSource();
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// CollapseShapeOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> CollapseShapeOp::getAttributeNames() {
  static const StringRef names[] = {kReassociation};
  return names;
}

void CollapseShapeOp::build(OpBuilder &b, OperationState &state,
                            Type resultType, Value src,
                            ArrayRef<ReassociationIndices> reassociation,
                            ArrayRef<NamedAttribute> attrs) {
  state.addOperands(src);
  state.addAttribute(kReassociation,
                     getReassociationIndicesAttribute(b, reassociation));
  state.addAttributes(attrs);
  state.addTypes(resultType);
}

void CollapseShapeOp::build(OpBuilder &b, OperationState &state, Value src,
                            ArrayRef<ReassociationIndices> reassociation,
                            ArrayRef<NamedAttribute> attrs) {
  build(b, state,
        computeCollapsedType(wexo::cast<MemRefType>(src.getType()),
                             reassociation),
        src, reassociation, attrs);
}

MemRefType CollapseShapeOp::getSrcType() {
  return wexo::cast<MemRefType>(getSrc().getType());
}
ArrayAttr CollapseShapeOp::getReassociation() {
  return getOperation()->getAttrOfType<ArrayAttr>(kReassociation);
}
SmallVector<ReassociationIndices> CollapseShapeOp::getReassociationIndices() {
  return getReassociationIndicesFromAttr(getReassociation());
}
SmallVector<AffineMap, 4> CollapseShapeOp::getReassociationMaps() {
  return norv::getReassociationMaps(getContext(), getReassociationIndices());
}

// Decides from the type alone whether each group covers memory without gaps. In a group, each
// outer stride must equal the inner stride times the inner extent. Shape 4x8 with strides [8, 1]
// passes since 1*8 = 8; strides [16, 1] leave a gap after each row and fail. False can also mean
// that contiguity is merely unprovable.
bool CollapseShapeOp::isGuaranteedCollapsible(
    MemRefType srcType, ArrayRef<ReassociationIndices> reassoc) {
  if (srcType.getLayout().isIdentity())
    return true;
  SmallVector<int64_t> strides;
  int64_t offset;
  if (failed(srcType.getStridesAndOffset(strides, offset)))
    return false;
  for (const ReassociationIndices &group : reassoc) {
    // Walk the group from the innermost dim outward, skipping unit dims.
    int64_t expected = ShapedType::kDynamic;
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
      int64_t dim = *it;
      int64_t extent = srcType.getDimSize(dim);
      // The only index into a unit dim is 0, so its stride never contributes to an address and may
      // have any value.
      if (extent == 1)
        continue;
      int64_t stride = strides[dim];
      if (ShapedType::isDynamic(stride))
        return false;
      // `expected` is still dynamic at the innermost non-unit dim, which has no inner neighbour to
      // be compared with, so any static stride is accepted there.
      if (ShapedType::isStatic(expected) && stride != expected)
        return false;
      // With a dynamic extent the stride required of the next outer dim is unknown, so the group
      // passes only if all remaining outer dims are unit. A 1x? group is accepted, a 4x? group is
      // not.
      if (ShapedType::isDynamic(extent)) {
        // Nothing outside this dim can be checked any more.
        expected = ShapedType::kDynamic;
        if (it + 1 != group.rend()) {
          for (auto rest = it + 1; rest != group.rend(); ++rest)
            if (srcType.getDimSize(*rest) != 1)
              return false;
        }
        break;
      }
      // The next outer non-unit dim has to begin exactly where this one ends.
      expected = stride * extent;
    }
  }
  return true;
}

MemRefType
CollapseShapeOp::computeCollapsedType(MemRefType srcType,
                                      ArrayRef<ReassociationIndices> reassoc) {
  SmallVector<int64_t> shape;
  for (const ReassociationIndices &group : reassoc) {
    int64_t product = 1;
    // One dynamic member makes the product dynamic: 2x3 gives 6, while 2x? gives a dynamic extent.
    for (int64_t dim : group)
      product = mulOrDynamic(product, srcType.getDimSize(dim));
    shape.push_back(product);
  }
  // Collapsing a contiguous row-major memref leaves it contiguous, so the result keeps the
  // identity layout instead of spelling out strides.
  if (srcType.getLayout().isIdentity())
    return MemRefType::get(shape, srcType.getElementType(), Attribute(),
                           srcType.getMemorySpace());
  SmallVector<int64_t> strides;
  int64_t offset;
  if (failed(srcType.getStridesAndOffset(strides, offset)))
    return MemRefType::get(shape, srcType.getElementType(), Attribute(),
                           srcType.getMemorySpace());
  SmallVector<int64_t> newStrides;
  for (const ReassociationIndices &group : reassoc) {
    // The stride of the innermost non-unit dim (or the last dim).
    int64_t stride = strides[group.back()];
    // Unit dims are skipped because their strides may be arbitrary. A 4x1 group with strides [8,
    // 3] collapses to extent 4 with stride 8; using the 3 would address the wrong elements.
    for (auto it = group.rbegin(); it != group.rend(); ++it)
      if (srcType.getDimSize(*it) != 1) {
        stride = strides[*it];
        break;
      }
    newStrides.push_back(stride);
  }
  return MemRefType::get(
      shape, srcType.getElementType(),
      StridedLayoutAttr::get(srcType.getContext(), offset, newStrides),
      srcType.getMemorySpace());
}

LogicalResult CollapseShapeOp::verify() {
  auto srcType = wexo::dyn_cast<MemRefType>(getSrc().getType());
  if (!srcType)
    return emitOpError("expected a ranked memref source");
  MemRefType resultType = getType();
  if (resultType.getElementType() != srcType.getElementType() ||
      resultType.getMemorySpace() != srcType.getMemorySpace())
    return emitOpError("expected the result element type and memory space "
                       "of the source");
  SmallVector<ReassociationIndices> reassociation = getReassociationIndices();
  // The helper takes the collapsed shape first and the expanded one second, so the result leads
  // here, while ExpandShapeOp::verify() passes the source first. The last flag tells it which
  // direction is being checked.
  if (failed(reshapeLikeShapesAreCompatible(
          [&](const Twine &msg) { return emitOpError(msg); },
          resultType.getShape(), srcType.getShape(), reassociation, false)))
    return failure();
  MemRefType expected = computeCollapsedType(srcType, reassociation);
  // Beyond general compatibility, the result shape must be exactly the computed products,
  // including which extents are dynamic.
  if (!expected.getShape().equals(resultType.getShape()))
    return emitOpError("expected the collapsed type ")
           << Type(expected) << ", got " << Type(resultType);
  if (!isGuaranteedCollapsible(srcType, reassociation))
    return emitOpError("expected the collapsed groups to be contiguous");
  return success();
}

// Collapsing what was just expanded gives back the original value, provided that the groups are
// the same and the types are identical. Without the type test the replacement could change the
// type that users see.
OpFoldResult CollapseShapeOp::fold(FoldAdaptor) {
  if (auto expand = getSrc().getDefiningOp<ExpandShapeOp>())
    if (expand.getSrc().getType() == getType() &&
        expand.getReassociationIndices() == getReassociationIndices())
      return expand.getSrc();
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// ExpandShapeOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ExpandShapeOp::getAttributeNames() {
  static const StringRef names[] = {kReassociation, kStaticOutputShape};
  return names;
}

void ExpandShapeOp::build(OpBuilder &b, OperationState &state, Type resultType,
                          Value src,
                          ArrayRef<ReassociationIndices> reassociation,
                          ArrayRef<OpFoldResult> outputShape) {
  buildExpandShapeState(b, state, resultType, src, reassociation, outputShape);
}

// Derives the output sizes when the caller gives only the result type. Group i lists the result
// dims made from source dim i, so static extents come from the type and the one dynamic extent is
// found by division.
void ExpandShapeOp::build(OpBuilder &b, OperationState &state, Type resultType,
                          Value src,
                          ArrayRef<ReassociationIndices> reassociation) {
  auto type = wexo::cast<MemRefType>(resultType);
  SmallVector<OpFoldResult> inputShape =
      memrefMixedSizes(b, state.location, src);
  SmallVector<OpFoldResult> outputShape(static_cast<size_t>(type.getRank()));
  AffineExpr s0 = getAffineSymbolExpr(0, b.getContext());
  for (size_t i = 0; i < reassociation.size(); ++i) {
    int64_t product = 1;
    int64_t dynamicDim = -1;
    for (int64_t dim : reassociation[i]) {
      if (type.isDynamicDim(dim)) {
        // One product equation per group can determine one unknown. Two dynamic extents in a group
        // are ambiguous, and such callers must use the overload that takes outputShape.
        assert(dynamicDim < 0 && "more than one dynamic extent in a group");
        dynamicDim = dim;
        continue;
      }
      product *= type.getDimSize(dim);
      outputShape[dim] = b.getIndexAttr(type.getDimSize(dim));
    }
    // The missing extent is the source size divided by the static extents of its group. Expanding
    // a source size %n into 4x? gives product 4 and %n floordiv 4, so 32 becomes 8. When the
    // product is 1 the source size is used directly and no division is built.
    if (dynamicDim >= 0)
      outputShape[dynamicDim] =
          product == 1 ? inputShape[i]
                       : tensor::makeFoldedAffineApply(b, state.location,
                                                       s0.floorDiv(product),
                                                       {inputShape[i]});
  }
  build(b, state, resultType, src, reassociation, outputShape);
}

MemRefType ExpandShapeOp::getSrcType() {
  return wexo::cast<MemRefType>(getSrc().getType());
}
ArrayRef<int64_t> ExpandShapeOp::getStaticOutputShape() {
  return staticList(*this, kStaticOutputShape);
}
// Pairs each dynamic entry of the static shape with the next operand; verify() makes sure that the
// counts agree.
SmallVector<OpFoldResult> ExpandShapeOp::getMixedOutputShape() {
  return getMixedValues(getStaticOutputShape(), getOutputShape(), getContext());
}
ArrayAttr ExpandShapeOp::getReassociation() {
  return getOperation()->getAttrOfType<ArrayAttr>(kReassociation);
}
SmallVector<ReassociationIndices> ExpandShapeOp::getReassociationIndices() {
  return getReassociationIndicesFromAttr(getReassociation());
}
SmallVector<AffineMap, 4> ExpandShapeOp::getReassociationMaps() {
  return norv::getReassociationMaps(getContext(), getReassociationIndices());
}

// Derives the expanded layout from the source. Failure is returned only for a layout that has no
// strided form; an identity layout stays identity, since splitting contiguous dims leaves them
// contiguous.
FailureOr<MemRefType> ExpandShapeOp::computeExpandedType(
    MemRefType srcType, ArrayRef<int64_t> resultShape,
    ArrayRef<ReassociationIndices> reassociation) {
  if (srcType.getLayout().isIdentity())
    return MemRefType::get(resultShape, srcType.getElementType(), Attribute(),
                           srcType.getMemorySpace());
  SmallVector<int64_t> strides;
  int64_t offset;
  if (failed(srcType.getStridesAndOffset(strides, offset)))
    return failure();
  SmallVector<int64_t> newStrides(resultShape.size());
  for (size_t i = 0; i < reassociation.size(); ++i) {
    // The innermost dim of a group inherits the source stride, and each dim further out steps over
    // everything inside it. Extent 12 with stride 2, expanded to 3x4, gives stride 2 to the 4 and
    // 2*4 = 8 to the 3. A dynamic inner extent makes all strides outside it in the group dynamic.
    int64_t stride = strides[i];
    for (auto it = reassociation[i].rbegin(); it != reassociation[i].rend();
         ++it) {
      newStrides[*it] = stride;
      stride = mulOrDynamic(stride, resultShape[*it]);
    }
  }
  return MemRefType::get(
      resultShape, srcType.getElementType(),
      StridedLayoutAttr::get(srcType.getContext(), offset, newStrides),
      srcType.getMemorySpace());
}

LogicalResult ExpandShapeOp::verify() {
  auto srcType = wexo::dyn_cast<MemRefType>(getSrc().getType());
  if (!srcType)
    return emitOpError("expected a ranked memref source");
  MemRefType resultType = getType();
  if (resultType.getElementType() != srcType.getElementType() ||
      resultType.getMemorySpace() != srcType.getMemorySpace())
    return emitOpError("expected the result element type and memory space "
                       "of the source");
  SmallVector<ReassociationIndices> reassociation = getReassociationIndices();
  if (failed(reshapeLikeShapesAreCompatible(
          [&](const Twine &msg) { return emitOpError(msg); },
          srcType.getShape(), resultType.getShape(), reassociation, true)))
    return failure();
  // The output shape is recorded both in the attribute and in the result type. They must match
  // entry by entry, dynamic markers included, so that either can be read for the same answer.
  if (!getStaticOutputShape().equals(resultType.getShape()))
    return emitOpError("expected the static output shape to match the result "
                       "type");
  // One operand is needed per dynamic extent, or getMixedOutputShape() would run short of operands
  // or leave some unused.
  if (static_cast<int64_t>(getOutputShape().size()) !=
      resultType.getNumDynamicDims())
    return emitOpError("expected ")
           << resultType.getNumDynamicDims() << " dynamic output sizes, got "
           << static_cast<int64_t>(getOutputShape().size());
  return success();
}

// Mirror of CollapseShapeOp::fold(): an expand undoes a collapse with the same groups if the
// original type returns exactly. A collapsed ? could otherwise be expanded to different extents,
// which the type comparison rules out where they are static.
OpFoldResult ExpandShapeOp::fold(FoldAdaptor) {
  if (auto collapse = getSrc().getDefiningOp<CollapseShapeOp>())
    if (collapse.getSrc().getType() == getType() &&
        collapse.getReassociationIndices() == getReassociationIndices())
      return collapse.getSrc();
  return OpFoldResult();
}
