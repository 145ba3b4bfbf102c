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
  // Entry d of each list describes dimension d. The comparisons below walk the lists with one
  // index, so lists of different lengths would lose that pairing.
  assert(offsets.size() == sizes.size() && sizes.size() == strides.size() &&
         "one offset, size and stride per dimension");
}

// Builds a slice with unit strides. The stride attribute needs a context, and the only place to
// get one is an entry of the offsets. A slice without dimensions has no such entry, so it returns
// early with empty strides, which still match the other two lists in length.
HyperrectangularSlice::HyperrectangularSlice(ArrayRef<OpFoldResult> offsets,
                                             ArrayRef<OpFoldResult> sizes)
    : mixedOffsets(offsets.begin(), offsets.end()),
      mixedSizes(sizes.begin(), sizes.end()) {
  assert(offsets.size() == sizes.size() && "one offset and size per dim");
  if (offsets.empty())
    return;
  NorvContext *ctx = nullptr;
  // One entry with a context is enough, so the search stops at the first, whether it is a value or
  // an attribute.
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

// The mixed lists hold constants as attributes and dynamic entries as values, in dimension order,
// so the slice needs no knowledge of how the op stores them.
HyperrectangularSlice::HyperrectangularSlice(OffsetSizeAndStrideOpInterface op)
    : HyperrectangularSlice(op.getMixedOffsets(), op.getMixedSizes(),
                            op.getMixedStrides()) {}

// Looks at the offsets alone, since a slice with dimensions has one offset for each. A slice of
// rank zero yields null, which callers have to expect.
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
// Entries match when they are the same value or attribute, or when both are known constants with
// the same number: the attribute 4 equals a value defined by a constant 4. Two distinct
// non-constant values give false, which means "not known to be equal" rather than "different".
bool sameEntry(OpFoldResult a, OpFoldResult b) {
  if (a == b)
    return true;
  std::optional<int64_t> ca = getConstantIndexOrInt(a);
  std::optional<int64_t> cb = getConstantIndexOrInt(b);
  return ca && cb && *ca == *cb;
}

// The length check comes first because the loop indexes both lists by the length of `a`. Two empty
// lists are equal.
bool sameList(ArrayRef<OpFoldResult> a, ArrayRef<OpFoldResult> b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameEntry(a[i], b[i]))
      return false;
  return true;
}
} // namespace

// Compares only offsets, sizes and strides, not the tensor or buffer they apply to;
// defaultIsEquivalentSubset checks that separately. If either op cannot state its slice the answer
// is false, so callers must read false as "not proven".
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

// One separated dimension is enough to answer true. False only means that nothing was proven:
// indices 0, 2, 4, 6 and 1, 3, 5, 7 share no element, but their ranges 0 to 6 and 1 to 7 meet, so
// the answer is false.
bool norv::detail::defaultOperatesOnDisjointSubset(
    Operation *op, SubsetOpInterface candidate) {
  FailureOr<HyperrectangularSlice> mine =
      SubsetOpInterface(op).getAccessedHyperrectangularSlice();
  FailureOr<HyperrectangularSlice> theirs =
      candidate.getAccessedHyperrectangularSlice();
  if (failed(mine) || failed(theirs))
    return false;
  // Slices of different rank have no common dimensions to compare, and the loop below indexes both
  // by this rank.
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
    // A dimension with an unknown entry proves nothing, but a later one still may, so it is
    // skipped rather than ending the search.
    if (!o1 || !s1 || !t1 || !o2 || !s2 || !t2)
      continue;
    // An empty slice touches no element. It is handled before the range formula, which would give
    // a last index before the first: offset 5, size 0, stride 1 gives 4.
    if (*s1 == 0 || *s2 == 0)
      return true;
    // With offset 0, size 4, stride 1 against offset 4, size 4, stride 1, the last indices are 3
    // and 7; 3 < 4 separates the two.
    int64_t last1 = *o1 + (*s1 - 1) * *t1;
    int64_t last2 = *o2 + (*s2 - 1) * *t2;
    if (last1 < *o2 || last2 < *o1)
      return true;
  }
  return false;
}

// Works only for destination-style ops with a single init; others have to override the slot. The
// operand itself is returned, not its value, so that callers such as hoistLoopInvariantSubsets can
// redirect it.
OpOperand &norv::detail::defaultGetDestinationOperand(Operation *op) {
  auto dps = wexo::cast<DestinationStyleOpInterface>(op);
  assert(dps.getNumDpsInits() == 1 && "expected exactly one init");
  return *dps.getDpsInitOperand(0);
}

// The result tied to the same init that defaultGetDestinationOperand returns. An op that overrides
// one of the two slots should keep them consistent, because the hoisting below treats them as the
// before and after of one tensor.
Value norv::detail::defaultGetUpdatedDestination(Operation *op) {
  auto dps = wexo::cast<DestinationStyleOpInterface>(op);
  assert(dps.getNumDpsInits() == 1 && "expected exactly one init");
  return dps.getTiedOpResult(dps.getDpsInitOperand(0));
}

// Answers whether `candidate` was extracted from the place that `op` writes to. Both the container
// and the slice have to match.
bool norv::detail::defaultIsEquivalentSubset(Operation *op, Value candidate,
                                             ValueEquivalenceFn fn) {
  Operation *def = candidate.getDefiningOp();
  // A block argument has no defining op and so cannot be the result of an extraction.
  if (!def)
    return false;
  // Both interfaces are needed: the first gives the source operand, the second the slice to
  // compare.
  auto extraction = wexo::dyn_cast<SubsetExtractionOpInterface>(def);
  auto subsetCandidate = wexo::dyn_cast<SubsetOpInterface>(def);
  if (!extraction || !subsetCandidate)
    return false;
  SubsetInsertionOpInterface insertion(op);
  if (!fn(insertion.getDestinationOperand().get(),
          extraction.getSourceOperand().get()))
    return false;
  // Asked through the interface, so an op with its own notion of equivalence is respected.
  return SubsetOpInterface(op).operatesOnEquivalentSubset(subsetCandidate, fn);
}

//===----------------------------------------------------------------------===//
// Default slots
//===----------------------------------------------------------------------===//

bool norv::detail::SubsetOpInterfaceConcept::operatesOnEquivalentSubset(
    Operation *op, SubsetOpInterface candidate, ValueEquivalenceFn) const {
  // The equivalence function is dropped, since the default compares entries by identity and
  // constant value.
  return defaultOperatesOnEquivalentSubset(op, candidate);
}

bool norv::detail::SubsetOpInterfaceConcept::operatesOnDisjointSubset(
    Operation *op, SubsetOpInterface candidate, ValueEquivalenceFn) const {
  return defaultOperatesOnDisjointSubset(op, candidate);
}

FailureOr<HyperrectangularSlice>
norv::detail::SubsetOpInterfaceConcept::getAccessedHyperrectangularSlice(
    Operation *) const {
  // Makes both default comparisons answer false, so an op that overrides none of these slots is
  // reported neither as equivalent to nor as disjoint from another.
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

//===----------------------------------------------------------------------===//
// Hoisting of loop-invariant subset pairs
//===----------------------------------------------------------------------===//

namespace {
/// A hoistable (extraction, insertion) pair of one iteration argument.
struct SubsetPair {
  Operation *extraction = nullptr;
  Operation *insertion = nullptr;
  // Also the position of the tied loop result. It stays valid after the loop is replaced, since
  // new values are appended behind the old ones.
  unsigned iterArgIndex = 0;
};

// `except` is the iteration argument: it belongs to the loop, but the hoisting replaces it with
// the init or the loop result, so it does not block the move.
bool allDefinedOutside(LoopLikeOpInterface loop, ValueRange values,
                       Value except) {
  for (Value v : values)
    if (v != except && !loop.isDefinedOutsideOfLoop(v))
      return false;
  return true;
}

/// The first hoistable pair of `loop`, if any.
std::optional<SubsetPair> findPair(LoopLikeOpInterface loop) {
  Block::BlockArgListType iterArgs = loop.getRegionIterArgs();
  for (unsigned i = 0; i < iterArgs.size(); ++i) {
    BlockArgument iterArg = iterArgs[i];
    OpOperand *yielded = loop.getTiedLoopYieldedValue(iterArg);
    if (!yielded)
      continue;
    Operation *insertOp = yielded->get().getDefiningOp();
    if (!insertOp || !wexo::isa<SubsetInsertionOpInterface>(insertOp))
      continue;
    SubsetInsertionOpInterface insertion(insertOp);
    // The insertion must write straight into the iteration argument and its result must go
    // straight to the yield. A second use of that result would be left inside the loop once the
    // insertion has moved behind it.
    if (insertion.getDestinationOperand().get() != iterArg ||
        insertion.getUpdatedDestination() != yielded->get() ||
        !yielded->get().hasOneUse())
      continue;
    // The iteration argument must feed exactly the insertion and one
    // extraction.
    Operation *extractOp = nullptr;
    bool ok = true;
    // A second extraction, any other kind of user, or an extraction in a nested block rejects the
    // argument, because after hoisting the argument no longer holds the updated subset during the
    // loop.
    for (OpOperand &use : iterArg.getUses()) {
      Operation *user = use.getOwner();
      if (user == insertOp)
        continue;
      if (extractOp || !wexo::isa<SubsetExtractionOpInterface>(user) ||
          SubsetExtractionOpInterface(user).getSourceOperand().get() !=
              iterArg ||
          user->getBlock() != iterArg.getOwner()) {
        ok = false;
        break;
      }
      extractOp = user;
    }
    if (!ok || !extractOp || extractOp->getNumResults() != 1)
      continue;
    // Plain identity suffices as equivalence, as the extraction's source and the insertion's
    // destination are both the iteration argument here.
    if (!insertion.isEquivalentSubset(extractOp->getResult(0),
                                      [](Value a, Value b) { return a == b; }))
      continue;
    // The extraction moves in front of the loop, so its offsets, sizes and other operands must
    // already exist there.
    if (!allDefinedOutside(loop, extractOp->getOperands(), iterArg) ||
        !allDefinedOutside(
            loop, insertion.getValuesNeededToBuildSubsetExtraction(), iterArg))
      continue;
    // Everything the insertion needs besides its source and destination
    // must be available after the loop.
    bool invariant = true;
    for (OpOperand &operand : insertOp->getOpOperands()) {
      if (&operand == &insertion.getSourceOperand() ||
          &operand == &insertion.getDestinationOperand())
        continue;
      invariant &= loop.isDefinedOutsideOfLoop(operand.get());
    }
    if (!invariant)
      continue;
    return SubsetPair{extractOp, insertOp, i};
  }
  return std::nullopt;
}
} // namespace

// Each round turns one extract/insert pair into a value carried by the loop, then searches again.
// The old argument is then yielded unchanged, so findPair cannot pick it again. The loop op is
// replaced on the way, so callers must continue with the returned one.
LoopLikeOpInterface norv::hoistLoopInvariantSubsets(RewriterBase &rewriter,
                                                    LoopLikeOpInterface loop) {
  while (std::optional<SubsetPair> pair = findPair(loop)) {
    BlockArgument iterArg = loop.getRegionIterArgs()[pair->iterArgIndex];
    OpOperand *init = loop.getTiedLoopInit(iterArg);
    OpOperand *yielded = loop.getTiedLoopYieldedValue(iterArg);
    SubsetExtractionOpInterface extraction(pair->extraction);
    SubsetInsertionOpInterface insertion(pair->insertion);

    // The extraction reads the init before the loop.
    rewriter.moveOpBefore(pair->extraction, loop);
    // The iteration argument does not exist in front of the loop; the init is the value it has on
    // entry.
    rewriter.modifyOpInPlace(pair->extraction, [&] {
      extraction.getSourceOperand().set(init->get());
    });
    // The loop carries the subset instead; the old argument passes through.
    Value inserted = insertion.getSourceOperand().get();
    // Takes away the only use of the insertion's result, so the insertion can later leave the
    // body.
    rewriter.modifyOpInPlace(yielded->getOwner(),
                             [&] { yielded->set(iterArg); });
    // The extracted value becomes the init of a new argument, and its uses in the body switch to
    // that argument. Each iteration thus reads the subset the previous one yielded, not the one
    // from before the loop.
    FailureOr<LoopLikeOpInterface> newLoop = loop.replaceWithAdditionalYields(
        rewriter, ValueRange{pair->extraction->getResult(0)},
        /*replaceInitOperandUsesInLoop=*/true,
        [&](OpBuilder &, Location, ArrayRef<BlockArgument>) {
          return SmallVector<Value>{inserted};
        });
    if (failed(newLoop)) {
      // Undo: the loop cannot carry more values.
      rewriter.modifyOpInPlace(yielded->getOwner(), [&] {
        // findPair made sure that this is the value yielded before the change.
        yielded->set(insertion.getUpdatedDestination());
      });
      rewriter.modifyOpInPlace(pair->extraction, [&] {
        extraction.getSourceOperand().set(iterArg);
      });
      rewriter.moveOpBefore(pair->extraction, pair->insertion);
      // Pairs hoisted in earlier rounds stay hoisted.
      return loop;
    }
    loop = *newLoop;
    // The insertion writes the final subset into the loop's result.
    std::optional<ResultRange> results = loop.getLoopResults();
    // Since the old argument passes through, this result equals its init; the subset is still to
    // be written into it.
    OpResult oldResult = (*results)[pair->iterArgIndex];
    // Exactly one value was added, at the end, so the last result is the final subset.
    OpResult newResult = (*results)[results->size() - 1];
    rewriter.moveOpAfter(pair->insertion, loop);
    rewriter.modifyOpInPlace(pair->insertion, [&] {
      insertion.getSourceOperand().set(newResult);
      insertion.getDestinationOperand().set(oldResult);
    });
    Value updated = insertion.getUpdatedDestination();
    // The insertion is left out because it must keep reading the old result as its destination;
    // otherwise it would use its own result.
    rewriter.replaceAllUsesExcept(oldResult, updated, pair->insertion);
  }
  return loop;
}
