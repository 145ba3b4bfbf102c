//===- TensorDetail.cpp - Shared machinery of the tensor ops --------------===//
//
// Mixed-list building, reading and checking shared by slices and pads.
//
//===----------------------------------------------------------------------===//
#include "TensorDetail.h"

#include <norv/Interfaces/ViewLikeInterface.h>

#include <limits>

using namespace norv;

// Each list is paired with the name at the same index, so `names` needs at least as many entries
// as `lists`. Operands and segment sizes are appended in the same order, which lets
// verifyMixedLists find a list by its group number.
void tensor::detail::addMixedListsToState(
    OpBuilder &b, OperationState &state, ArrayRef<Value> leading,
    ArrayRef<ArrayRef<OpFoldResult>> lists, ArrayRef<StringRef> names) {
  SmallVector<int32_t> segments;
  for (Value v : leading) {
    state.addOperands(v);
    segments.push_back(1);
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    SmallVector<Value> dynamicValues;
    SmallVector<int64_t> staticValues;
    // Splits a mixed list: [4, %n] gives the static list [4, dynamic marker] and the single
    // operand %n. The marker keeps the position, the operand supplies the value.
    dispatchIndexOpFoldResults(lists[i], dynamicValues, staticValues);
    state.addOperands(dynamicValues);
    // A fully static list still gets a segment of size 0, so the groups after it keep their
    // numbers.
    segments.push_back(static_cast<int32_t>(dynamicValues.size()));
    state.addAttribute(names[i], b.getDenseI64ArrayAttr(staticValues));
  }
  // One leading operand and three lists with 2, 0 and 1 dynamic entries give [1, 2, 0, 1].
  state.addAttribute("operandSegmentSizes", b.getDenseI32ArrayAttr(segments));
}

// A missing attribute and one of another type both give an empty array, the same as a list with no
// entries. The result is a view, not a copy.
ArrayRef<int64_t> tensor::detail::getStaticList(Operation *op, StringRef name) {
  if (auto attr = op->getAttrOfType<DenseI64ArrayAttr>(name))
    return attr.asArrayRef();
  return {};
}

LogicalResult tensor::detail::verifyMixedLists(Operation *op,
                                               ArrayRef<StringRef> names,
                                               unsigned firstGroup) {
  auto segments = op->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes");
  for (size_t i = 0; i < names.size(); ++i) {
    auto attr = op->getAttrOfType<DenseI64ArrayAttr>(names[i]);
    if (!attr)
      return op->emitOpError("requires attribute '") << names[i] << "'";
    int64_t numDynamic = 0;
    for (int64_t v : attr.asArrayRef())
      if (ShapedType::isDynamic(v))
        ++numDynamic;
    unsigned group = firstGroup + static_cast<unsigned>(i);
    // Must come before the indexing below, which would otherwise read through a null attribute or
    // past its end.
    if (!segments || group >= segments.size())
      return op->emitOpError("operandSegmentSizes does not cover '")
             << names[i] << "'";
    if (segments[group] != numDynamic)
      return op->emitOpError("expected ")
             << numDynamic << " dynamic values for '" << names[i] << "', got "
             << static_cast<int64_t>(segments[group]);
  }
  return success();
}

LogicalResult tensor::detail::verifyInBoundsSlice(Operation *op,
                                                  ArrayRef<int64_t> shape,
                                                  ArrayRef<int64_t> offsets,
                                                  ArrayRef<int64_t> sizes,
                                                  ArrayRef<int64_t> strides) {
  for (size_t d = 0; d < shape.size(); ++d) {
    int64_t offset = offsets[d], size = sizes[d], stride = strides[d];
    // Sign checks come before the dynamic skip because a negative offset or size is wrong whatever
    // the extent is.
    if (ShapedType::isStatic(offset) && offset < 0)
      return op->emitOpError("expected offset ")
             << static_cast<int64_t>(d) << " to be non-negative, got "
             << offset;
    if (ShapedType::isStatic(size) && size < 0)
      return op->emitOpError("expected size ")
             << static_cast<int64_t>(d) << " to be non-negative, got " << size;
    if (ShapedType::isDynamic(shape[d]) || ShapedType::isDynamic(offset) ||
        ShapedType::isDynamic(size))
      continue;
    // An empty slice touches no element, so it may start right at the end: with extent 8, offset 8
    // passes and offset 9 fails.
    if (size == 0) {
      if (offset > shape[d])
        return op->emitOpError("offset ")
               << static_cast<int64_t>(d) << " is out of bounds: " << offset
               << " > " << shape[d];
      continue;
    }
    if (ShapedType::isDynamic(stride)) {
      if (offset > shape[d] - size && size > 1)
        continue;
      if (offset >= shape[d])
        return op->emitOpError("slice along dimension ")
               << static_cast<int64_t>(d) << " starts out of bounds";
      continue;
    }
    // With extent 10, offset 1 and size 4, stride 2 ends at index 7 and passes, while stride 3
    // ends at 10 and is rejected. When no last index comes back the slice is rejected too; the
    // maximum only fills `last`.
    std::optional<int64_t> lastIndex = getLastSliceIndex(offset, size, stride);
    int64_t last = lastIndex.value_or(std::numeric_limits<int64_t>::max());
    if (!lastIndex || last >= shape[d] || last < 0)
      return op->emitOpError("slice along dimension ")
             << static_cast<int64_t>(d) << " runs out of bounds: offset "
             << offset << " + (size " << size << " - 1) * stride " << stride
             << " >= extent " << shape[d];
  }
  return success();
}

// Meant for known numbers only: a dynamic marker would become an attribute with no operand behind
// it, and the counts in verifyMixedLists would disagree.
SmallVector<OpFoldResult>
tensor::detail::getIndexAttrs(OpBuilder &b, ArrayRef<int64_t> values) {
  SmallVector<OpFoldResult> result;
  for (int64_t v : values)
    result.push_back(b.getIndexAttr(v));
  return result;
}
