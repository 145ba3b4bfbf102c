//===- ViewLikeInterface.cpp - Views and offset/size/stride ops -----------===//
//
// Mixed static/dynamic list helpers and the methods of the view-like and
// offset-size-stride interfaces.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Matchers.h>
#include <norv/Interfaces/ViewLikeInterface.h>

#include <wexo/APInt.h>

using namespace norv;

// By default the first result is the view. An op without results gives a null value, which callers
// must check for.
Value norv::detail::ViewLikeOpInterfaceConcept::getViewDest(
    Operation *op) const {
  return op->getNumResults() ? Value(op->getResult(0)) : Value();
}

//===----------------------------------------------------------------------===//
// Mixed lists
//===----------------------------------------------------------------------===//

SmallVector<OpFoldResult> norv::getValueEntries(ValueRange values) {
  SmallVector<OpFoldResult> result;
  for (Value v : values)
    result.push_back(v);
  return result;
}

// Only attributes count as static. A value stays dynamic even if a constant defines it: the
// attribute 4 followed by a value known to be 8 gives 4 and kDynamic. Callers who want the 8 as
// well run foldConstantEntries first.
SmallVector<int64_t> norv::getStaticEntries(ArrayRef<OpFoldResult> mixed) {
  SmallVector<int64_t> result;
  for (OpFoldResult ofr : mixed) {
    std::optional<int64_t> c = getConstantIndexOrInt(ofr);
    result.push_back(c && ofr.is<Attribute>() ? *c : ShapedType::kDynamic);
  }
  return result;
}

// Replaces values known to be constant by index attributes, in place, and tells whether anything
// changed. Entries that are already attributes do not count as a change, so a second call on the
// same list returns false.
bool norv::foldConstantEntries(SmallVectorImpl<OpFoldResult> &entries) {
  bool changed = false;
  for (OpFoldResult &entry : entries) {
    Value v = entry.dyn_cast<Value>();
    if (!v)
      continue;
    std::optional<int64_t> c = getConstantIndexOrInt(v);
    if (!c)
      continue;
    entry = IntegerAttr::get(IndexType::get(v.getContext()), *c);
    changed = true;
  }
  return changed;
}

// Sees through both forms of an entry: an integer attribute, or a value that a constant defines.
// Other attributes, non-constant values and null entries give no number. The bits are read as
// signed, so an 8-bit 255 comes back as -1.
std::optional<int64_t> norv::getConstantIndexOrInt(OpFoldResult ofr) {
  if (Attribute attr = ofr.dyn_cast<Attribute>()) {
    if (auto intAttr = wexo::dyn_cast<IntegerAttr>(attr))
      return intAttr.getValue().getSExtValue();
    return std::nullopt;
  }
  Value value = ofr.dyn_cast<Value>();
  if (!value)
    return std::nullopt;
  wexo::APInt constant;
  // The result is an int64_t, so wider constants are treated as unknown.
  if (!matchPattern(value, m_ConstantInt(&constant)) ||
      constant.getBitWidth() > 64)
    return std::nullopt;
  return constant.getSExtValue();
}

// The inverse of getMixedValues. The entries 4, %a, 8 become the static list 4, kDynamic, 8 and
// the dynamic list %a. Both outputs are cleared first, so earlier contents are lost.
void norv::dispatchIndexOpFoldResults(ArrayRef<OpFoldResult> mixed,
                                      SmallVectorImpl<Value> &dynamicValues,
                                      SmallVectorImpl<int64_t> &staticValues) {
  dynamicValues.clear();
  staticValues.clear();
  for (OpFoldResult ofr : mixed) {
    if (Value value = ofr.dyn_cast<Value>()) {
      dynamicValues.push_back(value);
      staticValues.push_back(ShapedType::kDynamic);
      continue;
    }
    // An entry that is not a value has to be an integer attribute; the cast does not accept
    // another kind.
    auto attr = wexo::cast<IntegerAttr>(ofr.dyn_cast<Attribute>());
    staticValues.push_back(attr.getValue().getSExtValue());
  }
}

// The static list sets the length and the order. The n-th dynamic marker takes the n-th dynamic
// value, so 4, kDynamic, 8 with %a gives 4, %a, 8. Surplus dynamic values are ignored here;
// verifyInterface reports them.
SmallVector<OpFoldResult> norv::getMixedValues(ArrayRef<int64_t> staticValues,
                                               ValueRange dynamicValues,
                                               NorvContext *context) {
  SmallVector<OpFoldResult> result;
  result.reserve(staticValues.size());
  Type indexType = IndexType::get(context);
  size_t next = 0;
  for (int64_t value : staticValues) {
    if (ShapedType::isDynamic(value)) {
      assert(next < dynamicValues.size() && "too few dynamic values");
      result.push_back(dynamicValues[next++]);
    } else {
      result.push_back(IntegerAttr::get(indexType, value));
    }
  }
  return result;
}

// Returns a value as it is and creates a constant for an attribute at the builder's insertion
// point. Constants are not shared: two calls with the same attribute create two ops.
Value norv::materializeIndexValue(OpBuilder &b, Location loc,
                                  OpFoldResult ofr) {
  if (Value value = ofr.dyn_cast<Value>())
    return value;
  auto attr = wexo::cast<IntegerAttr>(ofr.dyn_cast<Attribute>());
  Type indexType = b.getIndexType();
  // Built by name so that this library does not depend on the arith one.
  OperationState state(loc, "arith.constant");
  // The number is wrapped again as an index attribute, so that the attribute's type agrees with
  // the result type even when the entry was, for example, an i64 attribute.
  state.addAttribute(
      "value", IntegerAttr::get(indexType, attr.getValue().getSExtValue()));
  state.addTypes(indexType);
  return b.create(state)->getResult(0);
}

//===----------------------------------------------------------------------===//
// OffsetSizeAndStrideOpInterface
//===----------------------------------------------------------------------===//

SmallVector<OpFoldResult> OffsetSizeAndStrideOpInterface::getMixedOffsets() {
  return getMixedValues(getStaticOffsets(), getOffsets(), getContext());
}
SmallVector<OpFoldResult> OffsetSizeAndStrideOpInterface::getMixedSizes() {
  return getMixedValues(getStaticSizes(), getSizes(), getContext());
}
SmallVector<OpFoldResult> OffsetSizeAndStrideOpInterface::getMixedStrides() {
  return getMixedValues(getStaticStrides(), getStrides(), getContext());
}

namespace {
/// The operand of dynamic entry `idx` of `staticValues`.
Value getDynamicEntry(ArrayRef<int64_t> staticValues, OperandRange operands,
                      unsigned idx) {
  assert(ShapedType::isDynamic(staticValues[idx]) && "entry is static");
  // Operands exist only for dynamic entries, so the position is the number of dynamic entries
  // before `idx`. For 4, kDynamic, kDynamic and `idx` 2 that is 1, the second operand.
  unsigned pos = 0;
  for (unsigned i = 0; i < idx; ++i)
    if (ShapedType::isDynamic(staticValues[i]))
      ++pos;
  return operands[pos];
}

// Each dynamic marker needs exactly one operand. getMixedValues and getDynamicEntry count on this
// when they match markers to operands by position.
LogicalResult verifyList(Operation *op, StringRef name,
                         ArrayRef<int64_t> staticValues, OperandRange values) {
  size_t numDynamic = 0;
  for (int64_t v : staticValues)
    if (ShapedType::isDynamic(v))
      ++numDynamic;
  if (numDynamic != values.size())
    return op->emitOpError("expected ")
           << numDynamic << " dynamic " << name << " values, got "
           << static_cast<int64_t>(values.size());
  return success();
}
} // namespace

Value OffsetSizeAndStrideOpInterface::getDynamicOffset(unsigned idx) {
  return getDynamicEntry(getStaticOffsets(), getOffsets(), idx);
}
Value OffsetSizeAndStrideOpInterface::getDynamicSize(unsigned idx) {
  return getDynamicEntry(getStaticSizes(), getSizes(), idx);
}
Value OffsetSizeAndStrideOpInterface::getDynamicStride(unsigned idx) {
  return getDynamicEntry(getStaticStrides(), getStrides(), idx);
}

SmallVector<Range>
OffsetSizeAndStrideOpInterface::getOrCreateRanges(OpBuilder &b, Location loc) {
  return norv::getOrCreateRanges(*this, b, loc);
}

// A given `cmp` decides alone; the default is used only when it is null. The default accepts
// identical entries and equal constants, so an attribute matches a value defined by a constant of
// the same number.
bool OffsetSizeAndStrideOpInterface::isSameAs(
    OffsetSizeAndStrideOpInterface other,
    wexo::function_ref<bool(OpFoldResult, OpFoldResult)> cmp) {
  auto defaultCmp = [](OpFoldResult a, OpFoldResult b) {
    if (a == b)
      return true;
    std::optional<int64_t> ca = getConstantIndexOrInt(a);
    std::optional<int64_t> cb = getConstantIndexOrInt(b);
    return ca && cb && *ca == *cb;
  };
  auto equal = [&](ArrayRef<OpFoldResult> a, ArrayRef<OpFoldResult> b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (cmp ? !cmp(a[i], b[i]) : !defaultCmp(a[i], b[i]))
        return false;
    return true;
  };
  return equal(getMixedOffsets(), other.getMixedOffsets()) &&
         equal(getMixedSizes(), other.getMixedSizes()) &&
         equal(getMixedStrides(), other.getMixedStrides());
}

// Checks the list lengths first, then the operand counts, then the static numbers, and stops at
// the first error. The messages name the entry by its zero-based dimension.
LogicalResult OffsetSizeAndStrideOpInterface::verifyInterface(Operation *op) {
  OffsetSizeAndStrideOpInterface iface(op);
  ArrayRef<int64_t> offsets = iface.getStaticOffsets();
  ArrayRef<int64_t> sizes = iface.getStaticSizes();
  ArrayRef<int64_t> strides = iface.getStaticStrides();
  size_t rank = offsets.size();
  if (sizes.size() != rank || strides.size() != rank)
    return op->emitOpError(
        "expected as many static offsets, sizes and strides");
  if (failed(verifyList(op, "offset", offsets, iface.getOffsets())) ||
      failed(verifyList(op, "size", sizes, iface.getSizes())) ||
      failed(verifyList(op, "stride", strides, iface.getStrides())))
    return failure();
  // Static entries: offsets and sizes are never negative, strides never
  // zero (a dynamic entry is the marker, not a value).
  for (auto [i, offset] : wexo::enumerate(offsets))
    if (ShapedType::isStatic(offset) && offset < 0)
      return op->emitOpError("expected static offset #")
             << static_cast<int64_t>(i) << " to be non-negative, got "
             << offset;
  for (auto [i, size] : wexo::enumerate(sizes))
    if (ShapedType::isStatic(size) && size < 0)
      return op->emitOpError("expected static size #")
             << static_cast<int64_t>(i) << " to be non-negative, got " << size;
  // Negative static strides are accepted; only zero is an error.
  for (auto [i, stride] : wexo::enumerate(strides))
    if (stride == 0)
      return op->emitOpError("expected static stride #")
             << static_cast<int64_t>(i) << " to be non-zero";
  return success();
}

// Index of the last element: offset 2, size 4, stride 3 gives 2 + 3 * 3 = 11. There is no result
// if the product or the sum overflows. A size of 0 gives offset - stride, which is not part of the
// slice, so callers have to handle empty slices themselves.
std::optional<int64_t> norv::getLastSliceIndex(int64_t offset, int64_t size,
                                               int64_t stride) {
  int64_t span = 0, last = 0;
  if (__builtin_mul_overflow(size - 1, stride, &span) ||
      __builtin_add_overflow(offset, span, &last))
    return std::nullopt;
  return last;
}

// Turns each entry into a value, which may create up to three constants per dimension. The braces
// fix the order of evaluation, so they appear as offset, size, stride. All three lists are indexed
// by the number of offsets, so the op must have passed the rank check.
SmallVector<Range> norv::getOrCreateRanges(OffsetSizeAndStrideOpInterface op,
                                           OpBuilder &b, Location loc) {
  SmallVector<OpFoldResult> offsets = op.getMixedOffsets();
  SmallVector<OpFoldResult> sizes = op.getMixedSizes();
  SmallVector<OpFoldResult> strides = op.getMixedStrides();
  SmallVector<Range> ranges;
  ranges.reserve(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i)
    ranges.push_back(Range{materializeIndexValue(b, loc, offsets[i]),
                           materializeIndexValue(b, loc, sizes[i]),
                           materializeIndexValue(b, loc, strides[i])});
  return ranges;
}

// Splits ranges back into three parallel lists. Ranges from getOrCreateRanges hold values even for
// constants, so the lists do too until foldConstantEntries is applied.
std::tuple<SmallVector<OpFoldResult>, SmallVector<OpFoldResult>,
           SmallVector<OpFoldResult>>
norv::getOffsetsSizesAndStrides(ArrayRef<Range> ranges) {
  SmallVector<OpFoldResult> offsets, sizes, strides;
  for (const Range &range : ranges) {
    offsets.push_back(range.offset);
    sizes.push_back(range.size);
    strides.push_back(range.stride);
  }
  return {offsets, sizes, strides};
}
