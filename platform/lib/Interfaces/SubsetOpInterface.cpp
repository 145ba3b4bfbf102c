//===- SubsetOpInterface.cpp - Ops that read or write a subset ------------===//
//
// Hyper-rectangular slices and the default answers of the subset
// interfaces: subsets are compared as hyper-rectangles, and insertions use
// their destination-style init as destination.
//
//===----------------------------------------------------------------------===//
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/SubsetOpInterface.h>

#include <cassert>

using namespace norv;

//===----------------------------------------------------------------------===//
// HyperrectangularSlice
//===----------------------------------------------------------------------===//

HyperrectangularSlice::HyperrectangularSlice(ArrayRef<OpFoldResult> offsets,
                                             ArrayRef<OpFoldResult> sizes,
                                             ArrayRef<OpFoldResult> strides)
    : mixedOffsets(offsets.begin(), offsets.end()),
      mixedSizes(sizes.begin(), sizes.end()),
      mixedStrides(strides.begin(), strides.end()) {
  assert(offsets.size() == sizes.size() && sizes.size() == strides.size() &&
         "one offset, size and stride per dimension");
}

HyperrectangularSlice::HyperrectangularSlice(ArrayRef<OpFoldResult> offsets,
                                             ArrayRef<OpFoldResult> sizes)
    : mixedOffsets(offsets.begin(), offsets.end()),
      mixedSizes(sizes.begin(), sizes.end()) {
  assert(offsets.size() == sizes.size() && "one offset and size per dim");
  if (offsets.empty())
    return;
  NorvContext *ctx = nullptr;
  for (OpFoldResult ofr : offsets) {
    if (Value v = ofr.dyn_cast<Value>())
      ctx = v.getContext();
    else if (Attribute a = ofr.dyn_cast<Attribute>())
      ctx = a.getContext();
    if (ctx)
      break;
  }
  assert(ctx && "entries without context");
  Attribute one = IntegerAttr::get(IndexType::get(ctx), 1);
  mixedStrides.assign(offsets.size(), OpFoldResult(one));
}

HyperrectangularSlice::HyperrectangularSlice(OffsetSizeAndStrideOpInterface op)
    : HyperrectangularSlice(op.getMixedOffsets(), op.getMixedSizes(),
                            op.getMixedStrides()) {}

NorvContext *HyperrectangularSlice::getContext() const {
  for (OpFoldResult ofr : mixedOffsets) {
    if (Value v = ofr.dyn_cast<Value>())
      return v.getContext();
    if (Attribute a = ofr.dyn_cast<Attribute>())
      return a.getContext();
  }
  return nullptr;
}

//===----------------------------------------------------------------------===//
// Defaults
//===----------------------------------------------------------------------===//

namespace {
bool sameEntry(OpFoldResult a, OpFoldResult b) {
  if (a == b)
    return true;
  std::optional<int64_t> ca = getConstantIndexOrInt(a);
  std::optional<int64_t> cb = getConstantIndexOrInt(b);
  return ca && cb && *ca == *cb;
}

bool sameList(ArrayRef<OpFoldResult> a, ArrayRef<OpFoldResult> b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameEntry(a[i], b[i]))
      return false;
  return true;
}
} // namespace

bool norv::detail::defaultOperatesOnEquivalentSubset(
    Operation *op, SubsetOpInterface candidate) {
  FailureOr<HyperrectangularSlice> mine =
      SubsetOpInterface(op).getAccessedHyperrectangularSlice();
  FailureOr<HyperrectangularSlice> theirs =
      candidate.getAccessedHyperrectangularSlice();
  if (failed(mine) || failed(theirs))
    return false;
  return sameList(mine->getMixedOffsets(), theirs->getMixedOffsets()) &&
         sameList(mine->getMixedSizes(), theirs->getMixedSizes()) &&
         sameList(mine->getMixedStrides(), theirs->getMixedStrides());
}

bool norv::detail::defaultOperatesOnDisjointSubset(
    Operation *op, SubsetOpInterface candidate) {
  FailureOr<HyperrectangularSlice> mine =
      SubsetOpInterface(op).getAccessedHyperrectangularSlice();
  FailureOr<HyperrectangularSlice> theirs =
      candidate.getAccessedHyperrectangularSlice();
  if (failed(mine) || failed(theirs))
    return false;
  size_t rank = mine->getMixedOffsets().size();
  if (theirs->getMixedOffsets().size() != rank)
    return false;
  // Disjoint when, along some dimension, the constant index ranges
  // [offset, offset + (size - 1) * stride] do not meet.
  for (size_t d = 0; d < rank; ++d) {
    std::optional<int64_t> o1 =
        getConstantIndexOrInt(mine->getMixedOffsets()[d]);
    std::optional<int64_t> s1 = getConstantIndexOrInt(mine->getMixedSizes()[d]);
    std::optional<int64_t> t1 =
        getConstantIndexOrInt(mine->getMixedStrides()[d]);
    std::optional<int64_t> o2 =
        getConstantIndexOrInt(theirs->getMixedOffsets()[d]);
    std::optional<int64_t> s2 =
        getConstantIndexOrInt(theirs->getMixedSizes()[d]);
    std::optional<int64_t> t2 =
        getConstantIndexOrInt(theirs->getMixedStrides()[d]);
    if (!o1 || !s1 || !t1 || !o2 || !s2 || !t2)
      continue;
    if (*s1 == 0 || *s2 == 0)
      return true;
    int64_t last1 = *o1 + (*s1 - 1) * *t1;
    int64_t last2 = *o2 + (*s2 - 1) * *t2;
    if (last1 < *o2 || last2 < *o1)
      return true;
  }
  return false;
}

OpOperand &norv::detail::defaultGetDestinationOperand(Operation *op) {
  auto dps = wexo::cast<DestinationStyleOpInterface>(op);
  assert(dps.getNumDpsInits() == 1 && "expected exactly one init");
  return *dps.getDpsInitOperand(0);
}

Value norv::detail::defaultGetUpdatedDestination(Operation *op) {
  auto dps = wexo::cast<DestinationStyleOpInterface>(op);
  assert(dps.getNumDpsInits() == 1 && "expected exactly one init");
  return dps.getTiedOpResult(dps.getDpsInitOperand(0));
}

bool norv::detail::defaultIsEquivalentSubset(Operation *op, Value candidate,
                                             ValueEquivalenceFn fn) {
  Operation *def = candidate.getDefiningOp();
  if (!def)
    return false;
  auto extraction = wexo::dyn_cast<SubsetExtractionOpInterface>(def);
  auto subsetCandidate = wexo::dyn_cast<SubsetOpInterface>(def);
  if (!extraction || !subsetCandidate)
    return false;
  SubsetInsertionOpInterface insertion(op);
  if (!fn(insertion.getDestinationOperand().get(),
          extraction.getSourceOperand().get()))
    return false;
  return SubsetOpInterface(op).operatesOnEquivalentSubset(subsetCandidate, fn);
}

//===----------------------------------------------------------------------===//
// Default slots
//===----------------------------------------------------------------------===//

bool norv::detail::SubsetOpInterfaceConcept::operatesOnEquivalentSubset(
    Operation *op, SubsetOpInterface candidate, ValueEquivalenceFn) const {
  return defaultOperatesOnEquivalentSubset(op, candidate);
}

bool norv::detail::SubsetOpInterfaceConcept::operatesOnDisjointSubset(
    Operation *op, SubsetOpInterface candidate, ValueEquivalenceFn) const {
  return defaultOperatesOnDisjointSubset(op, candidate);
}

FailureOr<HyperrectangularSlice>
norv::detail::SubsetOpInterfaceConcept::getAccessedHyperrectangularSlice(
    Operation *) const {
  return failure();
}

OpOperand &
norv::detail::SubsetInsertionOpInterfaceConcept::getDestinationOperand(
    Operation *op) const {
  return defaultGetDestinationOperand(op);
}

Value norv::detail::SubsetInsertionOpInterfaceConcept::getUpdatedDestination(
    Operation *op) const {
  return defaultGetUpdatedDestination(op);
}

bool norv::detail::SubsetInsertionOpInterfaceConcept::isEquivalentSubset(
    Operation *op, Value candidate, ValueEquivalenceFn fn) const {
  return defaultIsEquivalentSubset(op, candidate, fn);
}
