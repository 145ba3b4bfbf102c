//===- TensorSliceOps.cpp - extract_slice, insert_slice and friends -------===//
//
// The slice ops of the tensor dialect: builders, accessors, type inference
// with rank reduction, verifiers with static bounds checks, folders and
// reification.
//
//===----------------------------------------------------------------------===//
#include "TensorDetail.h"

#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::tensor;

namespace {
// These three names key the constant parts of the offsets, sizes and strides. Builders, accessors,
// attribute name lists and verifiers all go through them, so a rename here changes the stored form
// of the ops in step.
constexpr StringRef kStaticOffsets = "static_offsets";
constexpr StringRef kStaticSizes = "static_sizes";
constexpr StringRef kStaticStrides = "static_strides";

// The order offsets, sizes, strides must match the order in which the builders pass the mixed
// lists, because addMixedListsToState receives both sequences side by side.
ArrayRef<StringRef> sliceListNames() {
  // The array is static because the returned ArrayRef does not own its elements; a local array
  // would leave callers with a dangling view.
  static const StringRef names[] = {kStaticOffsets, kStaticSizes,
                                    kStaticStrides};
  return names;
}

// Shared by the three slice ops, which store the same attributes. Besides the static lists it
// names operandSegmentSizes, needed because the dynamic offsets, sizes and strides are operand
// groups of varying length.
ArrayRef<StringRef> sliceAttributeNames() {
  static const StringRef names[] = {"operandSegmentSizes", kStaticOffsets,
                                    kStaticSizes, kStaticStrides};
  return names;
}

// Together with ones, this supplies the default lists for slices given by sizes alone: offset 0
// and stride 1 in each of the n dimensions, held as index attributes so that no constant ops are
// created.
SmallVector<OpFoldResult> zeros(OpBuilder &b, size_t n) {
  return SmallVector<OpFoldResult>(n, OpFoldResult(b.getIndexAttr(0)));
}
SmallVector<OpFoldResult> ones(OpBuilder &b, size_t n) {
  return SmallVector<OpFoldResult>(n, OpFoldResult(b.getIndexAttr(1)));
}

// Returns false both for a different constant and for a value whose constant is unknown. Callers
// may therefore treat true as proof, but must not read false as "differs from value".
bool isConstantInt(OpFoldResult ofr, int64_t value) {
  std::optional<int64_t> c = getConstantIndexOrInt(ofr);
  return c && *c == value;
}

/// True when the slice covers all of a tensor of `shape`: offsets 0,
/// strides 1, sizes equal to the static extents.
bool coversWholeTensor(ArrayRef<int64_t> shape, ArrayRef<OpFoldResult> offsets,
                       ArrayRef<OpFoldResult> sizes,
                       ArrayRef<OpFoldResult> strides) {
  // Indexes the three lists by the dimensions of shape, so they need at least that many entries;
  // the verifiers require exactly one per dimension. A rank-0 shape skips the loop and counts as
  // covered. For shape 4x8, offsets 0,0, sizes 4,8 and strides 1,1 give true, while sizes 4,7 give
  // false.
  for (size_t d = 0; d < shape.size(); ++d) {
    if (!isConstantInt(offsets[d], 0) || !isConstantInt(strides[d], 1))
      return false;
    // A dynamic extent ends the test with false even if the size happens to be that same extent at
    // run time, since equality cannot be shown from the static shape. It also keeps the dynamic
    // marker from being compared as if it were a real size.
    if (ShapedType::isDynamic(shape[d]) || !isConstantInt(sizes[d], shape[d]))
      return false;
  }
  return true;
}

/// Checks that `actual` is `expected` with some unit dims dropped
/// (exactly, dynamic extents included).
LogicalResult verifyRankReduction(Operation *op, RankedTensorType expected,
                                  RankedTensorType actual, StringRef what) {
  // The element type is tested separately because the mask computation below sees shapes only.
  if (expected.getElementType() != actual.getElementType())
    return op->emitOpError("expected ")
           << what << " element type " << expected.getElementType() << ", got "
           << actual.getElementType();
  // An empty optional means that the actual shape cannot be reached by dropping unit dims. For an
  // expected 1x8x4, both 1x8x4 and 8x4 are accepted, but 8x2 is not.
  if (!computeRankReductionMask(expected.getShape(), actual.getShape()))
    return op->emitOpError("expected ")
           << what << " type to be " << Type(expected)
           << " or a rank-reduced version of it (dropping unit dims), got "
           << Type(actual);
  return success();
}
} // namespace

//===----------------------------------------------------------------------===//
// ExtractSliceOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ExtractSliceOp::getAttributeNames() {
  return sliceAttributeNames();
}

// The other extract_slice builders end up here. A null resultType asks for the inferred type,
// which keeps the full rank; a rank-reduced result must be requested by passing its type
// explicitly.
void ExtractSliceOp::build(OpBuilder &b, OperationState &state,
                           RankedTensorType resultType, Value source,
                           ArrayRef<OpFoldResult> offsets,
                           ArrayRef<OpFoldResult> sizes,
                           ArrayRef<OpFoldResult> strides,
                           ArrayRef<NamedAttribute> attrs) {
  if (!resultType)
    resultType = inferResultType(wexo::cast<RankedTensorType>(source.getType()),
                                 offsets, sizes, strides);
  // The source is the one fixed operand and comes first. Each mixed list is then split into a
  // static attribute and dynamic operands under the name at the same position in sliceListNames.
  detail::addMixedListsToState(b, state, {source}, {offsets, sizes, strides},
                               sliceListNames());
  state.addTypes(resultType);
  state.addAttributes(attrs);
}

void ExtractSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                           ArrayRef<OpFoldResult> offsets,
                           ArrayRef<OpFoldResult> sizes,
                           ArrayRef<OpFoldResult> strides,
                           ArrayRef<NamedAttribute> attrs) {
  // The null type is the signal for the main builder to infer the result type from the source and
  // sizes.
  build(b, state, RankedTensorType(), source, offsets, sizes, strides, attrs);
}

// Takes plain values for every entry. getValueEntries wraps them as OpFoldResult so that the
// mixed-list builder can do the work.
void ExtractSliceOp::build(OpBuilder &b, OperationState &state,
                           RankedTensorType resultType, Value source,
                           ValueRange offsets, ValueRange sizes,
                           ValueRange strides, ArrayRef<NamedAttribute> attrs) {
  build(b, state, resultType, source, getValueEntries(offsets),
        getValueEntries(sizes), getValueEntries(strides), attrs);
}

void ExtractSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                           ValueRange offsets, ValueRange sizes,
                           ValueRange strides, ArrayRef<NamedAttribute> attrs) {
  build(b, state, RankedTensorType(), source, offsets, sizes, strides, attrs);
}

// Takes one Range per dimension and splits them into the three parallel lists that the main
// builder expects.
void ExtractSliceOp::build(OpBuilder &b, OperationState &state,
                           RankedTensorType resultType, Value source,
                           ArrayRef<Range> ranges,
                           ArrayRef<NamedAttribute> attrs) {
  auto [offsets, sizes, strides] = getOffsetsSizesAndStrides(ranges);
  build(b, state, resultType, source, offsets, sizes, strides, attrs);
}

void ExtractSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                           ArrayRef<Range> ranges,
                           ArrayRef<NamedAttribute> attrs) {
  build(b, state, RankedTensorType(), source, ranges, attrs);
}

// Builds a slice that starts at the origin with unit strides, so sizes alone describes it. The
// number of sizes also sets the length of the offset and stride lists and so has to equal the
// source rank to pass verification.
void ExtractSliceOp::build(OpBuilder &b, OperationState &state,
                           RankedTensorType resultType, Value source,
                           ArrayRef<OpFoldResult> sizes) {
  build(b, state, resultType, source, zeros(b, sizes.size()), sizes,
        ones(b, sizes.size()));
}

void ExtractSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                           ArrayRef<OpFoldResult> sizes) {
  build(b, state, RankedTensorType(), source, sizes);
}

RankedTensorType ExtractSliceOp::getSourceType() {
  return wexo::cast<RankedTensorType>(getSource().getType());
}
ArrayRef<int64_t> ExtractSliceOp::getStaticOffsets() {
  return detail::getStaticList(*this, kStaticOffsets);
}
ArrayRef<int64_t> ExtractSliceOp::getStaticSizes() {
  return detail::getStaticList(*this, kStaticSizes);
}
ArrayRef<int64_t> ExtractSliceOp::getStaticStrides() {
  return detail::getStaticList(*this, kStaticStrides);
}
// Merges the static list with the dynamic operands: a static entry becomes an attribute, and a
// dynamic marker takes the next operand. Static offsets [0, ?, 4] with one operand %i yield [0,
// %i, 4]. The size and stride versions work the same way.
SmallVector<OpFoldResult> ExtractSliceOp::getMixedOffsets() {
  return getMixedValues(getStaticOffsets(), getOffsets(), getContext());
}
SmallVector<OpFoldResult> ExtractSliceOp::getMixedSizes() {
  return getMixedValues(getStaticSizes(), getSizes(), getContext());
}
SmallVector<OpFoldResult> ExtractSliceOp::getMixedStrides() {
  return getMixedValues(getStaticStrides(), getStrides(), getContext());
}

// The mask has one bit per slice size, not per result dimension, and a set bit marks a unit size
// missing from the result type. Sizes [1, 8, 4] with an 8x4 result set bit 0.
wexo::SmallBitVector ExtractSliceOp::getDroppedDims() {
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(getStaticSizes(), getType().getShape());
  // If the shapes do not match as a rank reduction, no dimension is reported as dropped. The mask
  // still has one bit per size, so callers can index it without a special case.
  return mask ? *mask : wexo::SmallBitVector(getStaticSizes().size());
}

// True only if each stride is known to be the constant 1. A stride with an unknown value gives
// false, and a rank-0 slice gives true.
bool ExtractSliceOp::hasUnitStride() {
  for (OpFoldResult stride : getMixedStrides())
    if (!isConstantInt(stride, 1))
      return false;
  return true;
}

// Like hasUnitStride, this is a proof and not a guess: an offset that is not known to be constant
// makes it false.
bool ExtractSliceOp::hasZeroOffset() {
  for (OpFoldResult offset : getMixedOffsets())
    if (!isConstantInt(offset, 0))
      return false;
  return true;
}

// The slice sizes are themselves the result shape, dynamic markers included, so offsets and
// strides play no part. A size counts elements taken, not the span covered: size 4 with stride 2
// still gives extent 4. The source supplies element type and encoding.
RankedTensorType ExtractSliceOp::inferResultType(
    RankedTensorType sourceType, ArrayRef<int64_t> staticOffsets,
    ArrayRef<int64_t> staticSizes, ArrayRef<int64_t> staticStrides) {
  (void)staticOffsets;
  (void)staticStrides;
  return RankedTensorType::get(staticSizes, sourceType.getElementType(),
                               sourceType.getEncoding());
}

RankedTensorType ExtractSliceOp::inferResultType(
    RankedTensorType sourceType, ArrayRef<OpFoldResult> offsets,
    ArrayRef<OpFoldResult> sizes, ArrayRef<OpFoldResult> strides) {
  (void)offsets;
  (void)strides;
  // getStaticEntries turns the mixed sizes into a shape, with a dynamic marker where an entry is
  // not static, so both overloads build the type in the same way.
  return RankedTensorType::get(getStaticEntries(sizes),
                               sourceType.getElementType(),
                               sourceType.getEncoding());
}

// Picks one fixed choice among the possible reduced types by removing unit dims from the front.
// Sizes [1, 8, 1] with desired rank 2 give 8x1, and with desired rank 1 give 8. The result can
// still have a higher rank than asked for, so callers that depend on the rank must check it.
RankedTensorType ExtractSliceOp::inferCanonicalRankReducedResultType(
    unsigned desiredResultRank, RankedTensorType sourceType,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
    ArrayRef<OpFoldResult> strides) {
  RankedTensorType inferred =
      inferResultType(sourceType, offsets, sizes, strides);
  // The desired rank is converted to a signed value so that a request above the inferred rank
  // gives a negative count, caught by the next test, and does not wrap around.
  int64_t toDrop = inferred.getRank() - static_cast<int64_t>(desiredResultRank);
  if (toDrop <= 0)
    return inferred;
  int64_t units = 0;
  for (int64_t extent : inferred.getShape())
    if (extent == 1)
      ++units;
  // Reduction is all or nothing. Sizes [1, 8, 1] with desired rank 0 would need three unit dims
  // but have two, so the full-rank type is returned instead of a partly reduced one. Dynamic
  // extents do not count as units.
  if (units < toDrop)
    return inferred;
  SmallVector<int64_t> shape;
  for (int64_t extent : inferred.getShape()) {
    // Once toDrop reaches zero, later unit dims are kept, which is why the leading ones are the
    // ones to go.
    if (extent == 1 && toDrop > 0) {
      --toDrop;
      continue;
    }
    shape.push_back(extent);
  }
  return RankedTensorType::get(shape, inferred.getElementType(),
                               inferred.getEncoding());
}

RankedTensorType ExtractSliceOp::inferCanonicalRankReducedResultType(
    unsigned desiredResultRank, RankedTensorType sourceType,
    ArrayRef<OpFoldResult> sizes) {
  // Empty offsets and strides are acceptable here because type inference ignores both.
  return inferCanonicalRankReducedResultType(desiredResultRank, sourceType, {},
                                             sizes, {});
}

// Gives back value itself when its shape already matches, and otherwise a full-size slice of it
// whose type lacks the surplus unit dims. The failure checks come before any op is built, so a
// failed call leaves the IR as it was.
FailureOr<Value>
ExtractSliceOp::rankReduceIfNeeded(OpBuilder &b, Location loc, Value value,
                                   ArrayRef<int64_t> targetShape) {
  auto type = wexo::dyn_cast<RankedTensorType>(value.getType());
  if (!type)
    return failure();
  if (type.getShape().equals(targetShape))
    return value;
  // Only unit dims may vanish. A 1x8 value can become 8, but a target of 4 fails, since this
  // helper never selects a part of the data.
  if (!computeRankReductionMask(type.getShape(), targetShape))
    return failure();
  auto targetType = RankedTensorType::get(targetShape, type.getElementType(),
                                          type.getEncoding());
  // Sizes are taken from the value at its full rank, so the slice covers every element; the
  // reduction is expressed solely by targetType.
  SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(b, loc, value);
  return Value(b.create<ExtractSliceOp>(loc, targetType, value,
                                        zeros(b, sizes.size()), sizes,
                                        ones(b, sizes.size()))
                   .getResult());
}

LogicalResult ExtractSliceOp::verify() {
  // Uses dyn_cast where getSourceType uses cast, because a verifier has to report a wrong type as
  // an error instead of asserting on it.
  auto sourceType = wexo::dyn_cast<RankedTensorType>(getSource().getType());
  if (!sourceType)
    return emitOpError("expected a ranked tensor source");
  // The last argument is the number of fixed operands before the lists, here just the source.
  if (failed(detail::verifyMixedLists(*this, sliceListNames(), 1)))
    return failure();
  size_t rank = static_cast<size_t>(sourceType.getRank());
  ArrayRef<int64_t> offsets = getStaticOffsets(), sizes = getStaticSizes(),
                    strides = getStaticStrides();
  // Later steps pair list entries with source dimensions by index, so the counts have to be
  // settled before the type and bounds checks. A rank-reduced slice still needs one entry per
  // source dimension, dropped ones included.
  if (offsets.size() != rank || sizes.size() != rank || strides.size() != rank)
    return emitOpError("expected ")
           << static_cast<int64_t>(rank)
           << " offset, size and stride values (one per source dimension)";
  // The result is compared with the type inferred from the static sizes. A dynamic size therefore
  // requires a dynamic extent in the result, even if the author of the IR knows its value.
  RankedTensorType expected =
      inferResultType(sourceType, offsets, sizes, strides);
  if (failed(verifyRankReduction(*this, expected, getType(), "result")))
    return failure();
  return detail::verifyInBoundsSlice(*this, sourceType.getShape(), offsets,
                                     sizes, strides);
}

// Folding returns an existing value and creates no ops. Requiring equal source and result types in
// the first case keeps rank-reducing slices out, as the source could not replace a result of
// another type.
OpFoldResult ExtractSliceOp::fold(FoldAdaptor) {
  // A slice of the whole tensor.
  if (getSourceType() == getType() &&
      coversWholeTensor(getSourceType().getShape(), getMixedOffsets(),
                        getMixedSizes(), getMixedStrides()))
    return getSource();
  // The slice a matching insert_slice just wrote.
  if (auto insert = getSource().getDefiningOp<InsertSliceOp>()) {
    // The type test matters even when the positions agree: an 8 tensor inserted as a 1x8 slice and
    // extracted again as 1x8 has the same offsets, sizes and strides, but the inserted value has
    // the wrong type to stand in for the result.
    if (insert.getSource().getType() == getType() &&
        OffsetSizeAndStrideOpInterface(insert.getOperation())
            .isSameAs(OffsetSizeAndStrideOpInterface(getOperation())))
      return insert.getSource();
  }
  // An empty OpFoldResult tells the folder that nothing applied.
  return OpFoldResult();
}

LogicalResult
ExtractSliceOp::reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes) {
  (void)b;
  // The result shape is the list of slice sizes without the dropped dims, so it follows from the
  // op's own attributes and operands. With sizes [1, %n, 4] and a ?x4 result, the reified dims are
  // [%n, 4].
  wexo::SmallBitVector dropped = getDroppedDims();
  SmallVector<OpFoldResult> sizes = getMixedSizes();
  SmallVector<OpFoldResult> dims;
  for (size_t d = 0; d < sizes.size(); ++d)
    if (!dropped.test(static_cast<unsigned>(d)))
      dims.push_back(sizes[d]);
  shapes.push_back(dims);
  return success();
}

//===----------------------------------------------------------------------===//
// InsertSliceOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> InsertSliceOp::getAttributeNames() {
  return sliceAttributeNames();
}

// The remaining insert_slice builders forward to this one. No type has to be inferred: the op
// yields an updated copy of dest, so the result type is dest's type whatever the slice looks like.
void InsertSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                          Value dest, ArrayRef<OpFoldResult> offsets,
                          ArrayRef<OpFoldResult> sizes,
                          ArrayRef<OpFoldResult> strides,
                          ArrayRef<NamedAttribute> attrs) {
  // Source must precede dest, and both come before the dynamic list operands.
  detail::addMixedListsToState(b, state, {source, dest},
                               {offsets, sizes, strides}, sliceListNames());
  state.addTypes(dest.getType());
  state.addAttributes(attrs);
}

void InsertSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                          Value dest, ValueRange offsets, ValueRange sizes,
                          ValueRange strides, ArrayRef<NamedAttribute> attrs) {
  build(b, state, source, dest, getValueEntries(offsets),
        getValueEntries(sizes), getValueEntries(strides), attrs);
}

void InsertSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                          Value dest, ArrayRef<Range> ranges,
                          ArrayRef<NamedAttribute> attrs) {
  auto [offsets, sizes, strides] = getOffsetsSizesAndStrides(ranges);
  build(b, state, source, dest, offsets, sizes, strides, attrs);
}

// Writes at the origin with unit strides. There must be one size per destination dimension, also
// when the source has a lower rank.
void InsertSliceOp::build(OpBuilder &b, OperationState &state, Value source,
                          Value dest, ArrayRef<OpFoldResult> sizes) {
  build(b, state, source, dest, zeros(b, sizes.size()), sizes,
        ones(b, sizes.size()));
}

RankedTensorType InsertSliceOp::getSourceType() {
  return wexo::cast<RankedTensorType>(getSource().getType());
}
RankedTensorType InsertSliceOp::getDestType() {
  return wexo::cast<RankedTensorType>(getDest().getType());
}
ArrayRef<int64_t> InsertSliceOp::getStaticOffsets() {
  return detail::getStaticList(*this, kStaticOffsets);
}
ArrayRef<int64_t> InsertSliceOp::getStaticSizes() {
  return detail::getStaticList(*this, kStaticSizes);
}
ArrayRef<int64_t> InsertSliceOp::getStaticStrides() {
  return detail::getStaticList(*this, kStaticStrides);
}
SmallVector<OpFoldResult> InsertSliceOp::getMixedOffsets() {
  return getMixedValues(getStaticOffsets(), getOffsets(), getContext());
}
SmallVector<OpFoldResult> InsertSliceOp::getMixedSizes() {
  return getMixedValues(getStaticSizes(), getSizes(), getContext());
}
SmallVector<OpFoldResult> InsertSliceOp::getMixedStrides() {
  return getMixedValues(getStaticStrides(), getStrides(), getContext());
}

// For an insert the reduced side is the source, so the sizes are matched against the source shape.
// Inserting an 8x4 tensor with sizes [1, 8, 4] sets bit 0. A mismatch yields a mask with no bits
// set.
wexo::SmallBitVector InsertSliceOp::getDroppedDims() {
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(getStaticSizes(), getSourceType().getShape());
  return mask ? *mask : wexo::SmallBitVector(getStaticSizes().size());
}

bool InsertSliceOp::hasUnitStride() {
  for (OpFoldResult stride : getMixedStrides())
    if (!isConstantInt(stride, 1))
      return false;
  return true;
}

namespace {
/// The checks shared by insert_slice and parallel_insert_slice.
LogicalResult verifyInsertSliceLike(Operation *op, Type sourceTy, Type destTy,
                                    ArrayRef<int64_t> offsets,
                                    ArrayRef<int64_t> sizes,
                                    ArrayRef<int64_t> strides) {
  // Both types are tested with dyn_cast so that an unranked or non-tensor operand leads to a
  // diagnostic.
  auto sourceType = wexo::dyn_cast<RankedTensorType>(sourceTy);
  auto destType = wexo::dyn_cast<RankedTensorType>(destTy);
  if (!sourceType || !destType)
    return op->emitOpError("expected ranked tensor source and destination");
  // Two fixed operands, source and destination, come before the lists, against one for
  // extract_slice.
  if (failed(tensor::detail::verifyMixedLists(op, sliceListNames(), 2)))
    return failure();
  // The lists describe a region of the destination, so its rank decides their length and the
  // source rank does not enter here.
  size_t rank = static_cast<size_t>(destType.getRank());
  if (offsets.size() != rank || sizes.size() != rank || strides.size() != rank)
    return op->emitOpError("expected ")
           << static_cast<int64_t>(rank)
           << " offset, size and stride values (one per destination "
              "dimension)";
  // Builds the type that a source of full rank would have: the slice sizes with the destination's
  // element type. The source must equal it in shape or lack some of its unit dims, so sizes [1, 8]
  // accept a 1x8 or an 8 source.
  auto expected = RankedTensorType::get(sizes, destType.getElementType(),
                                        destType.getEncoding());
  if (failed(verifyRankReduction(op, expected, sourceType, "source")))
    return failure();
  // Bounds are checked against the destination, the tensor that the offsets and strides index.
  return tensor::detail::verifyInBoundsSlice(op, destType.getShape(), offsets,
                                             sizes, strides);
}
} // namespace

LogicalResult InsertSliceOp::verify() {
  if (failed(verifyInsertSliceLike(*this, getSource().getType(),
                                   getDest().getType(), getStaticOffsets(),
                                   getStaticSizes(), getStaticStrides())))
    return failure();
  // This check stays outside the shared helper because parallel_insert_slice has no result to
  // compare.
  if (getType() != getDest().getType())
    return emitOpError("expected the result type to be the destination type");
  return success();
}

// Both folds yield a value of the result type: the source after an explicit type comparison, or
// the destination, whose type the verifier ties to the result.
OpFoldResult InsertSliceOp::fold(FoldAdaptor) {
  // Overwriting the whole destination.
  if (getSourceType() == getType() &&
      coversWholeTensor(getDestType().getShape(), getMixedOffsets(),
                        getMixedSizes(), getMixedStrides()))
    return getSource();
  // Writing back what was just read from the same place.
  if (auto extract = getSource().getDefiningOp<ExtractSliceOp>()) {
    // Tensors are immutable values, so when the extract read from the very value used as
    // destination, writing the slice back to the same place changes nothing. Equal contents in two
    // different values are not enough for this test.
    if (extract.getSource() == getDest() &&
        OffsetSizeAndStrideOpInterface(extract.getOperation())
            .isSameAs(OffsetSizeAndStrideOpInterface(getOperation())))
      return getDest();
  }
  return OpFoldResult();
}

LogicalResult
InsertSliceOp::reifyResultShapes(OpBuilder &b,
                                 ReifiedRankedShapedTypeDims &shapes) {
  // An insert never changes the shape, so the dims are those of the destination; the slice sizes
  // would describe only the written region.
  shapes.push_back(tensor::getMixedSizes(b, getLoc(), getDest()));
  return success();
}

//===----------------------------------------------------------------------===//
// ParallelInsertSliceOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ParallelInsertSliceOp::getAttributeNames() {
  return sliceAttributeNames();
}

// Adds no result types, unlike the insert_slice builder: the written tensor surfaces as a result
// of the op enclosing the combining region, which getTiedLoopResult looks up.
void ParallelInsertSliceOp::build(OpBuilder &b, OperationState &state,
                                  Value source, Value dest,
                                  ArrayRef<OpFoldResult> offsets,
                                  ArrayRef<OpFoldResult> sizes,
                                  ArrayRef<OpFoldResult> strides,
                                  ArrayRef<NamedAttribute> attrs) {
  detail::addMixedListsToState(b, state, {source, dest},
                               {offsets, sizes, strides}, sliceListNames());
  state.addAttributes(attrs);
}

void ParallelInsertSliceOp::build(OpBuilder &b, OperationState &state,
                                  Value source, Value dest, ValueRange offsets,
                                  ValueRange sizes, ValueRange strides,
                                  ArrayRef<NamedAttribute> attrs) {
  build(b, state, source, dest, getValueEntries(offsets),
        getValueEntries(sizes), getValueEntries(strides), attrs);
}

void ParallelInsertSliceOp::build(OpBuilder &b, OperationState &state,
                                  Value source, Value dest,
                                  ArrayRef<Range> ranges,
                                  ArrayRef<NamedAttribute> attrs) {
  auto [offsets, sizes, strides] = getOffsetsSizesAndStrides(ranges);
  build(b, state, source, dest, offsets, sizes, strides, attrs);
}

RankedTensorType ParallelInsertSliceOp::getSourceType() {
  return wexo::cast<RankedTensorType>(getSource().getType());
}
RankedTensorType ParallelInsertSliceOp::getDestType() {
  return wexo::cast<RankedTensorType>(getDest().getType());
}
ArrayRef<int64_t> ParallelInsertSliceOp::getStaticOffsets() {
  return detail::getStaticList(*this, kStaticOffsets);
}
ArrayRef<int64_t> ParallelInsertSliceOp::getStaticSizes() {
  return detail::getStaticList(*this, kStaticSizes);
}
ArrayRef<int64_t> ParallelInsertSliceOp::getStaticStrides() {
  return detail::getStaticList(*this, kStaticStrides);
}
SmallVector<OpFoldResult> ParallelInsertSliceOp::getMixedOffsets() {
  return getMixedValues(getStaticOffsets(), getOffsets(), getContext());
}
SmallVector<OpFoldResult> ParallelInsertSliceOp::getMixedSizes() {
  return getMixedValues(getStaticSizes(), getSizes(), getContext());
}
SmallVector<OpFoldResult> ParallelInsertSliceOp::getMixedStrides() {
  return getMixedValues(getStaticStrides(), getStrides(), getContext());
}

// Follows the insert_slice rule: the mask is indexed by destination dimension and compares the
// sizes with the source shape.
wexo::SmallBitVector ParallelInsertSliceOp::getDroppedDims() {
  std::optional<wexo::SmallBitVector> mask =
      computeRankReductionMask(getStaticSizes(), getSourceType().getShape());
  return mask ? *mask : wexo::SmallBitVector(getStaticSizes().size());
}

// Returns the direct parent without testing its kind. The verifier is what demands a
// parallel-combining op there, so code running on unverified IR should check the result.
Operation *ParallelInsertSliceOp::getParallelCombiningParent() {
  return getOperation()->getParentOp();
}

// Maps the destination to the result of the enclosing parallel op that will hold the combined
// tensor. That needs dest to be a block argument and the parent to implement the combining
// interface; otherwise a null Value comes back, which callers have to test for.
Value ParallelInsertSliceOp::getTiedLoopResult() {
  auto arg = wexo::dyn_cast<BlockArgument>(getDest());
  Operation *combining = getParallelCombiningParent();
  if (!arg || !combining || !wexo::isa<ParallelCombiningOpInterface>(combining))
    return Value();
  return ParallelCombiningOpInterface(combining).getParentResult(arg);
}

LogicalResult ParallelInsertSliceOp::verify() {
  // The parent is checked first because the op only has meaning inside a combining region. The
  // slice checks that follow are the same as for insert_slice.
  Operation *parent = getOperation()->getParentOp();
  if (!parent || !detail::isParallelCombiningOp(parent))
    return emitOpError("expected a parallel-combining op as parent (such as "
                       "scf.forall.in_parallel)");
  return verifyInsertSliceLike(*this, getSource().getType(),
                               getDest().getType(), getStaticOffsets(),
                               getStaticSizes(), getStaticStrides());
}
