//===- Operation.cpp - The generic IR operation ---------------------------===//
//
// Creation and destruction of ops in one allocation, operand storage that
// grows out of line, attribute access and cloning.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/Operation.h>

#include <wexo/ErrorHandling.h>
#include <wexo/Twine.h>
#include <wexo/raw_ostream.h>

#include <algorithm>
#include <cassert>
#include <new>

using namespace norv;
using namespace norv::detail;

namespace {
/// Bytes of result storage placed before an op with `numResults` results.
size_t getResultPrefixSize(unsigned numResults) {
  // Results up to kMaxInlineResults use the inline record and the rest the out-of-line one, so
  // kMaxInlineResults + 2 results need two out-of-line records. `create` adds this prefix to reach
  // the op and `destroy` subtracts it, so both must get the same value for the same result count.
  unsigned numInline =
      std::min<unsigned>(numResults, ValueImpl::kMaxInlineResults);
  unsigned numOutOfLine = numResults - numInline;
  return numInline * sizeof(InlineOpResult) +
         numOutOfLine * sizeof(OutOfLineOpResult);
}
} // namespace

//===----------------------------------------------------------------------===//
// Creation and destruction
//===----------------------------------------------------------------------===//

size_t Operation::getAllocationSize(unsigned numResults, unsigned numSuccessors,
                                    unsigned numRegions, unsigned numOperands) {
  // The condition must stay the same as the one that sets `hasTrailingCounts` in the constructor,
  // or the counts would be written into space reserved for something else.
  size_t counts =
      numRegions || numSuccessors ? sizeof(TrailingCounts) : size_t(0);
  return getResultPrefixSize(numResults) + sizeof(Operation) + counts +
         numRegions * sizeof(Region) + numSuccessors * sizeof(BlockOperand) +
         numOperands * sizeof(OpOperand);
}

// Sets up only the op itself. `create` constructs the results, regions, successors and operands
// around it and then points `operands` at the inline storage. Capacity starts equal to the operand
// count, so the first insertion that adds an operand moves the operands out of line.
Operation::Operation(Location location, OperationName name, unsigned numResults,
                     unsigned numSuccessors, unsigned numRegions,
                     unsigned numOperands, DictionaryAttr attributes)
    : location(location), name(name), attrs(attributes), operands(nullptr),
      numOperands(numOperands), numResults(numResults),
      operandCapacity(numOperands),
      hasTrailingCounts(numRegions != 0 || numSuccessors != 0) {
  // The counts sit directly behind the op and exist only if it has a region or a successor.
  if (hasTrailingCounts)
    new (this + 1) TrailingCounts{numRegions, numSuccessors};
}

// The op is first built with empty regions, and each body is then taken over from `state`. A null
// entry leaves the matching region empty.
Operation *Operation::create(const OperationState &state) {
  Operation *op =
      create(state.location, state.name, state.types, state.operands,
             state.attributes.getDictionary(state.getContext()),
             state.successors, static_cast<unsigned>(state.regions.size()));
  for (unsigned i = 0, e = op->getNumRegions(); i != e; ++i)
    if (state.regions[i])
      op->getRegion(i).takeBody(*state.regions[i]);
  return op;
}

Operation *Operation::create(Location location, OperationName name,
                             TypeRange resultTypes, ValueRange operands,
                             NamedAttrList &&attributes, BlockRange successors,
                             unsigned numRegions) {
  return create(location, name, resultTypes, operands,
                attributes.getDictionary(name.getContext()), successors,
                numRegions);
}

// The other overloads end up here. The name and the operand count are checked before anything is
// allocated; then each part is constructed in place within a single block of raw memory. The new
// op is not in any block.
Operation *Operation::create(Location location, OperationName name,
                             TypeRange resultTypes, ValueRange operands,
                             DictionaryAttr attributes, BlockRange successors,
                             unsigned numRegions) {
  NorvContext *context = name.getContext();
  if (!name.isRegistered() && !context->allowsUnregisteredDialects())
    wexo::report_fatal_error(
        "Building op `" + wexo::Twine(name.getStringRef()) +
        "` but it is not registered in this context: its dialect is not "
        "loaded or does not define it.");
  // A null dictionary becomes an empty one, so the attribute accessors can use `attrs` without a
  // null check.
  if (!attributes)
    attributes = DictionaryAttr::get(context, {});

  unsigned numResults = static_cast<unsigned>(resultTypes.size());
  unsigned numSuccs = static_cast<unsigned>(successors.size());
  // Compared at full width, before the narrowing below could turn an oversized count into a small
  // one.
  if (operands.size() > kMaxOperands)
    wexo::report_fatal_error("Building op `" +
                             wexo::Twine(name.getStringRef()) +
                             "` with more operands than an op can hold.");
  unsigned numOperands = static_cast<unsigned>(operands.size());
  size_t prefix = getResultPrefixSize(numResults);
  size_t size =
      getAllocationSize(numResults, numSuccs, numRegions, numOperands);
  // Raw `operator new` is paired with `operator delete` in `destroy`. The op does not start at the
  // address returned here, so a plain delete of the op would free the wrong pointer.
  char *memory = static_cast<char *>(::operator new(size));
  Operation *op =
      new (memory + prefix) Operation(location, name, numResults, numSuccs,
                                      numRegions, numOperands, attributes);

  // Out-of-line results number themselves from the end of the inline ones: result
  // kMaxInlineResults gets index 0, the one after it index 1.
  for (unsigned i = 0; i < numResults; ++i) {
    if (i < ValueImpl::kMaxInlineResults)
      new (op->getOpResultImpl(i)) InlineOpResult(resultTypes[i], i);
    else
      new (op->getOpResultImpl(i))
          OutOfLineOpResult(resultTypes[i], i - ValueImpl::kMaxInlineResults);
  }
  for (unsigned i = 0; i < numRegions; ++i)
    new (&op->getRegionStorage()[i]) Region(op);
  for (unsigned i = 0; i < numSuccs; ++i)
    new (&op->getSuccessorStorage()[i]) BlockOperand(op, successors[i]);
  // While `operands` equals the inline address, the operands belong to the op's own allocation.
  // The destructor and growOperandStorage compare the two to decide whether there is a separate
  // buffer to free.
  op->operands = op->getInlineOperandStorage();
  for (unsigned i = 0; i < numOperands; ++i)
    new (&op->operands[i]) OpOperand(op, operands[i]);
  return op;
}

Operation::~Operation() {
  assert(!block && "destroying an op that is still in a block");
  assert(use_empty() && "destroying an op whose results have uses");
  // Drop all uses inside the regions before any block goes, so values may be
  // destroyed in any order.
  for (Region &region : getRegions())
    region.dropAllReferences();
  for (Region &region : getRegions())
    region.~Region();
  for (BlockOperand &succ : getBlockOperands())
    succ.~BlockOperand();
  // Only the first `numOperands` slots hold constructed objects; any capacity beyond them is raw
  // memory and must not be destroyed.
  for (unsigned i = 0; i < numOperands; ++i)
    operands[i].~OpOperand();
  if (operands != getInlineOperandStorage())
    ::operator delete(operands);
}

void Operation::destroy() {
  // Worked out before the destructor runs, because it reads `numResults`. The allocation begins at
  // the result records, which lie in front of `this`.
  char *memory =
      reinterpret_cast<char *>(this) - getResultPrefixSize(numResults);
  this->~Operation();
  ::operator delete(memory);
}

void Operation::erase() {
  // An op in a block has to go through the block's list, since the destructor asserts that the op
  // is detached. A detached op is destroyed directly.
  if (block)
    block->getOperations().erase(Block::iterator(this));
  else
    destroy();
}

void Operation::remove() {
  if (block)
    block->getOperations().remove(this);
}

//===----------------------------------------------------------------------===//
// Position
//===----------------------------------------------------------------------===//

Region *Operation::getParentRegion() const {
  return block ? block->getParent() : nullptr;
}

Operation *Operation::getParentOp() const {
  return block ? block->getParentOp() : nullptr;
}

// An op counts as its own ancestor; isProperAncestor excludes that case. The search climbs from
// `other` through its parents, and a null `other` gives false.
bool Operation::isAncestor(Operation *other) {
  for (; other; other = other->getParentOp())
    if (other == this)
      return true;
  return false;
}

bool Operation::isProperAncestor(Operation *other) {
  return other != this && isAncestor(other);
}

Operation *Operation::getNextNode() {
  return block ? block->getOperations().getNext(this) : nullptr;
}

Operation *Operation::getPrevNode() {
  return block ? block->getOperations().getPrev(this) : nullptr;
}

// `other` must be in a block, since its block and position are the destination.
void Operation::moveBefore(Operation *other) {
  moveBefore(other->getBlock(), other->getIterator());
}

void Operation::moveBefore(Block *destBlock, Block::iterator pos) {
  // A detached op has no list to leave, so it is inserted; an attached one is spliced from its
  // current block, which may be the destination block itself.
  if (!block) {
    destBlock->getOperations().insert(pos, this);
    return;
  }
  destBlock->getOperations().splice(pos, block->getOperations(), getIterator());
}

// Placing an op after `other` means placing it before whatever follows. If `other` is last, that
// is the end of the block.
void Operation::moveAfter(Operation *other) {
  moveBefore(other->getBlock(), std::next(other->getIterator()));
}

// `pos` must refer to an op, as the end iterator cannot be advanced.
void Operation::moveAfter(Block *destBlock, Block::iterator pos) {
  moveBefore(destBlock, std::next(pos));
}

bool Operation::isBeforeInBlock(Operation *other) {
  assert(block && other->block == block && "ops are not in the same block");
  // Order indices are renumbered only when the block has marked them stale, so repeated queries on
  // an unchanged block cost one comparison. Asking an op about itself gives false.
  if (!block->isOpOrderValid())
    block->recomputeOpOrder();
  return orderIndex < other->orderIndex;
}

//===----------------------------------------------------------------------===//
// Operands
//===----------------------------------------------------------------------===//

void Operation::growOperandStorage(unsigned minCapacity) {
  if (minCapacity > kMaxOperands)
    wexo::report_fatal_error("Op `" + wexo::Twine(name.getStringRef()) +
                             "` would have more operands than an op can hold.");
  // Doubling keeps repeated insertions cheap, and 64-bit arithmetic keeps it from wrapping before
  // the clamp. From capacity 4, a need of 5 gives 8 and a need of 11 gives 11; from capacity 0, a
  // need of 1 gives 1.
  unsigned newCapacity = static_cast<unsigned>(std::min<uint64_t>(
      std::max<uint64_t>(minCapacity, uint64_t(operandCapacity) * 2),
      kMaxOperands));
  auto *newStorage =
      static_cast<OpOperand *>(::operator new(newCapacity * sizeof(OpOperand)));
  // An operand takes part in the use list of its value, so it cannot be moved as plain bytes. Each
  // new slot is constructed empty, takes over the use, and only then is the old slot destroyed.
  for (unsigned i = 0; i < numOperands; ++i) {
    new (&newStorage[i]) OpOperand(this, Value());
    newStorage[i].takeFrom(operands[i]);
    operands[i].~OpOperand();
  }
  // Inline storage is part of the op's own allocation and is not freed here. Once operands have
  // moved out, they do not return to it.
  if (operands != getInlineOperandStorage())
    ::operator delete(operands);
  operands = newStorage;
  operandCapacity = newCapacity;
}

void Operation::insertOperands(unsigned index, ValueRange values) {
  assert(index <= numOperands && "operand position out of range");
  if (values.empty())
    return;
  // Copy first: `values` may view this op's own operands.
  SmallVector<Value, 8> newValues(values.begin(), values.end());
  unsigned count = static_cast<unsigned>(newValues.size());
  // The 64-bit sum is capped at one above the limit: that still fits in unsigned, and it is still
  // large enough for growOperandStorage to stop with its error.
  if (uint64_t(numOperands) + count > operandCapacity)
    growOperandStorage(static_cast<unsigned>(std::min<uint64_t>(
        uint64_t(numOperands) + count, kMaxOperands + 1ull)));
  // The slots past the old end are raw memory and must be constructed before an operand can be
  // moved into them.
  for (unsigned i = numOperands; i < numOperands + count; ++i)
    new (&operands[i]) OpOperand(this, Value());
  // Runs from the back so that no operand is overwritten before it has moved. Inserting one value
  // at index 1 of [a, b, c] moves c to slot 3, then b to slot 2, which frees slot 1.
  for (unsigned i = numOperands; i-- > index;)
    operands[i + count].takeFrom(operands[i]);
  for (unsigned i = 0; i < count; ++i)
    operands[index + i].set(newValues[i]);
  numOperands += count;
  adjustOperandSegments(index, static_cast<int>(count), /*atInsert=*/true);
}

void Operation::eraseOperands(unsigned start, unsigned length) {
  assert(start + length <= numOperands && "operands out of range");
  if (length == 0)
    return;
  // Releases the erased uses first; the slots themselves stay constructed and are refilled by the
  // shift below.
  for (unsigned i = start; i < start + length; ++i)
    operands[i].drop();
  // Runs forwards, the mirror image of insertion. Erasing two operands at index 1 of [a, b, c, d]
  // moves d into slot 1; slots 2 and 3 are then destroyed, leaving [a, d].
  for (unsigned i = start + length; i < numOperands; ++i)
    operands[i - length].takeFrom(operands[i]);
  for (unsigned i = numOperands - length; i < numOperands; ++i)
    operands[i].~OpOperand();
  numOperands -= length;
  adjustOperandSegments(start, -static_cast<int>(length), /*atInsert=*/false);
}

void Operation::eraseOperands(const wexo::BitVector &eraseIndices) {
  // Going from the back keeps the indices still to be visited valid after each erasure. Positions
  // beyond the size of the bit vector count as not set.
  for (unsigned i = numOperands; i-- > 0;)
    if (i < eraseIndices.size() && eraseIndices.test(i))
      eraseOperands(i, 1);
}

void Operation::setOperands(ValueRange values) {
  setOperands(0, numOperands, values);
}

void Operation::setOperands(unsigned start, unsigned length,
                            ValueRange values) {
  assert(start + length <= numOperands && "operands out of range");
  // Copied because `values` may view the very operands that are overwritten below.
  SmallVector<Value, 8> newValues(values.begin(), values.end());
  unsigned count = static_cast<unsigned>(newValues.size());
  // Overlapping positions are overwritten in place, and only the difference is inserted or erased.
  // Replacing two operands with three sets two and inserts one at `start + 2`; replacing them with
  // one sets one and erases one at `start + 1`. With equal counts the segment sizes stay
  // untouched.
  unsigned common = std::min(count, length);
  for (unsigned i = 0; i < common; ++i)
    operands[start + i].set(newValues[i]);
  if (count > length)
    insertOperands(start + length,
                   ArrayRef<Value>(newValues).drop_front(length));
  else if (count < length)
    eraseOperands(start + count, length - count);
}

// Keeps the `operandSegmentSizes` attribute in step with the operand list after an insertion or
// erasure. `delta` is the signed change in operand count, and `index` is the position where it
// happened.
void Operation::adjustOperandSegments(unsigned index, int delta,
                                      bool atInsert) {
  if (!hasTrait<OpTrait::AttrSizedOperandSegments>())
    return;
  // Without the attribute there is nothing to keep in step. An empty one must also stop here,
  // because the fallback in `segmentAt` needs a last segment.
  auto sizesAttr = getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes");
  if (!sizesAttr || sizesAttr.size() == 0)
    return;
  SmallVector<int32_t> sizes(sizesAttr.asArrayRef().begin(),
                             sizesAttr.asArrayRef().end());
  // The segment holding position `index`; an insertion at the very end goes
  // to the last segment.
  auto segmentAt = [&](unsigned position) -> size_t {
    // With sizes [2, 0, 1], positions 0 and 1 fall in segment 0 and position 2 in segment 2. An
    // insertion on a boundary therefore goes to the next non-empty segment, and not to the one
    // that ends there.
    unsigned begin = 0;
    for (size_t s = 0; s < sizes.size(); ++s) {
      unsigned end = begin + static_cast<unsigned>(std::max(sizes[s], 0));
      if (position < end)
        return s;
      begin = end;
    }
    return sizes.size() - 1;
  };
  if (atInsert) {
    sizes[segmentAt(index)] += delta;
  } else {
    // Removes one operand at a time, as the erased range may span segments. Erasing two at index 1
    // with sizes [2, 2] first gives [1, 2]; index 1 then falls in segment 1, giving [1, 1].
    for (int i = 0; i < -delta; ++i) {
      size_t s = segmentAt(index);
      // The fallback to the last segment may pick an empty one, which must not become negative.
      if (sizes[s] > 0)
        --sizes[s];
    }
  }
  setAttr("operandSegmentSizes", DenseI32ArrayAttr::get(getContext(), sizes));
}

//===----------------------------------------------------------------------===//
// Uses of the results
//===----------------------------------------------------------------------===//

bool Operation::use_empty() { return getResults().use_empty(); }

// Counts across all results together, so two results with one use each give false. The scan ends
// at the second use.
bool Operation::hasOneUse() {
  unsigned uses = 0;
  for (OpResult result : getResults())
    for (OpOperand &use : result.getUses()) {
      (void)use;
      if (++uses > 1)
        return false;
    }
  return uses == 1;
}

unsigned Operation::getNumUses() {
  unsigned uses = 0;
  for (OpResult result : getResults())
    uses += result.getNumUses();
  return uses;
}

// Result i is replaced by `values[i]`, and only in the uses that the predicate accepts.
void Operation::replaceUsesWithIf(
    ValueRange values, wexo::function_ref<bool(OpOperand &)> shouldReplace) {
  assert(values.size() == numResults && "one value per result");
  for (unsigned i = 0; i < numResults; ++i)
    getResult(i).replaceUsesWithIf(values[i], shouldReplace);
}

void Operation::dropAllUses() {
  for (OpResult result : getResults())
    result.dropAllUses();
}

// Cuts the links from this op and everything nested in it to the operands and successor blocks
// they refer to. Uses of this op's own results remain; dropAllUses handles those.
void Operation::dropAllReferences() {
  for (OpOperand &operand : getOpOperands())
    operand.drop();
  for (Region &region : getRegions())
    region.dropAllReferences();
  for (BlockOperand &succ : getBlockOperands())
    succ.set(nullptr);
}

// The counterpart of dropAllReferences: it cuts the links from users to the values defined here
// and in nested blocks.
void Operation::dropAllDefinedValueUses() {
  dropAllUses();
  for (Region &region : getRegions())
    for (Block &b : region)
      b.dropAllDefinedValueUses();
}

//===----------------------------------------------------------------------===//
// Attributes
//===----------------------------------------------------------------------===//

ArrayRef<NamedAttribute> Operation::getAttrs() const {
  return attrs.getValue();
}

Attribute Operation::getAttr(StringRef attrName) const {
  return attrs.get(attrName);
}

Attribute Operation::getAttr(StringAttr attrName) const {
  return attrs.get(attrName);
}

// The dictionary is not edited in place: its entries are copied to a list, changed there, and
// turned into a new dictionary. A null `value` erases the attribute, and erasing a missing one
// leaves `attrs` as it was.
void Operation::setAttr(StringRef attrName, Attribute value) {
  NamedAttrList list(attrs);
  if (value)
    list.set(attrName, value);
  else if (!list.erase(attrName))
    return;
  attrs = list.getDictionary(getContext());
}

void Operation::setAttr(StringAttr attrName, Attribute value) {
  NamedAttrList list(attrs);
  if (value)
    list.set(attrName, value);
  else if (!list.erase(attrName.getValue()))
    return;
  attrs = list.getDictionary(getContext());
}

// Returns the old value, or null if the name was absent, in which case no new dictionary is built.
Attribute Operation::removeAttr(StringRef attrName) {
  NamedAttrList list(attrs);
  Attribute removed = list.erase(attrName);
  if (removed)
    attrs = list.getDictionary(getContext());
  return removed;
}

Attribute Operation::removeAttr(StringAttr attrName) {
  return removeAttr(attrName.getValue());
}

void Operation::setAttrs(DictionaryAttr newAttrs) {
  // Null stands for "no attributes" and is replaced by the empty dictionary, so `attrs` itself
  // stays non-null.
  attrs = newAttrs ? newAttrs : DictionaryAttr::get(getContext(), {});
}

void Operation::setAttrs(ArrayRef<NamedAttribute> newAttrs) {
  attrs = DictionaryAttr::get(getContext(), newAttrs);
}

std::optional<Attribute> Operation::getInherentAttr(StringRef attrName) const {
  // The two empty answers differ: nullopt means the op's name does not list this attribute as
  // inherent, while a null Attribute inside the optional means it is inherent but not set.
  if (!name.isInherentAttr(attrName))
    return std::nullopt;
  return getAttr(attrName);
}

SmallVector<NamedAttribute> Operation::getDiscardableAttrs() const {
  SmallVector<NamedAttribute> result;
  for (const NamedAttribute &attr : getAttrs())
    if (!name.isInherentAttr(attr.getNameStr()))
      result.push_back(attr);
  return result;
}

DictionaryAttr Operation::getDiscardableAttrDictionary() const {
  return DictionaryAttr::get(getContext(), getDiscardableAttrs());
}

// Replaces all discardable attributes and keeps the inherent ones. Inherent names in `newAttrs`
// are ignored: with inherent a=1 and discardable x=1, passing a=2 and y=3 leaves a=1 and y=3.
void Operation::setDiscardableAttrs(ArrayRef<NamedAttribute> newAttrs) {
  NamedAttrList list;
  for (const NamedAttribute &attr : getAttrs())
    if (name.isInherentAttr(attr.getNameStr()))
      list.append(attr);
  for (const NamedAttribute &attr : newAttrs)
    if (!name.isInherentAttr(attr.getNameStr()))
      list.append(attr);
  attrs = list.getDictionary(getContext());
}

void Operation::setDiscardableAttrs(DictionaryAttr newAttrs) {
  setDiscardableAttrs(newAttrs ? newAttrs.getValue()
                               : ArrayRef<NamedAttribute>());
}

//===----------------------------------------------------------------------===//
// Folding
//===----------------------------------------------------------------------===//

LogicalResult Operation::fold(ArrayRef<Attribute> operandConstants,
                              SmallVectorImpl<OpFoldResult> &results) {
  return name.foldHook(this, operandConstants, results);
}

// Gathers the constants itself, then calls the overload above. Only operands defined directly by a
// constant-like op yield one.
LogicalResult Operation::fold(SmallVectorImpl<OpFoldResult> &results) {
  SmallVector<Attribute, 4> constants;
  for (Value operand : getOperands()) {
    Attribute constant;
    Operation *def = operand ? operand.getDefiningOp() : nullptr;
    if (def && def->hasTrait<OpTrait::ConstantLike>()) {
      SmallVector<OpFoldResult, 1> folded;
      // Folding the defining op is how its constant is read. This calls the overload that takes
      // constants, so the search does not go further up the chain of definitions.
      if (succeeded(def->fold({}, folded)) && folded.size() == 1)
        constant = folded.front().dyn_cast<Attribute>();
    }
    // Pushed even when null, so that entry i always belongs to operand i.
    constants.push_back(constant);
  }
  return fold(constants, results);
}

//===----------------------------------------------------------------------===//
// Cloning
//===----------------------------------------------------------------------===//

Operation *Operation::cloneWithoutRegions(IRMapping &mapper) {
  // Values and blocks unknown to the mapper are kept, so the clone then refers to the originals.
  // Null operands bypass the lookup and stay null.
  SmallVector<Value, 8> newOperands;
  for (Value operand : getOperands())
    newOperands.push_back(operand ? mapper.lookupOrDefault(operand) : operand);
  SmallVector<Block *, 2> newSuccessors;
  for (Block *succ : getSuccessors())
    newSuccessors.push_back(mapper.lookupOrDefault(succ));
  // The clone gets as many regions as the original, all empty; `clone` fills them afterwards.
  Operation *newOp = create(location, name, getResultTypes(), newOperands,
                            attrs, newSuccessors, getNumRegions());
  // Recording the op and its results lets later clones made with the same mapper refer to the new
  // values.
  mapper.map(this, newOp);
  for (unsigned i = 0; i < numResults; ++i)
    mapper.map(Value(getResult(i)), Value(newOp->getResult(i)));
  return newOp;
}

Operation *Operation::cloneWithoutRegions() {
  IRMapping mapper;
  return cloneWithoutRegions(mapper);
}

Operation *Operation::clone(IRMapping &mapper) {
  // The results must be mapped before the bodies are copied. All regions share one mapper, so
  // mappings made for an earlier region are visible to later ones.
  Operation *newOp = cloneWithoutRegions(mapper);
  for (unsigned i = 0; i < getNumRegions(); ++i)
    getRegion(i).cloneInto(&newOp->getRegion(i), mapper);
  return newOp;
}

Operation *Operation::clone() {
  IRMapping mapper;
  return clone(mapper);
}

//===----------------------------------------------------------------------===//
// Diagnostics and printing
//===----------------------------------------------------------------------===//

InFlightDiagnostic Operation::emitOpError(const wexo::Twine &message) {
  // Starts from an error without text so that the op's name comes before `message`. Callers may go
  // on streaming into the returned diagnostic, as the trait verifiers do.
  InFlightDiagnostic diag = emitError();
  diag << "'" << name.getStringRef() << "' op " << message;
  return diag;
}

InFlightDiagnostic Operation::emitError(const wexo::Twine &message) {
  // The qualification is needed: inside the class, the plain name would find this member instead
  // of the free function that takes a location.
  return norv::emitError(location, message);
}

InFlightDiagnostic Operation::emitWarning(const wexo::Twine &message) {
  return norv::emitWarning(location, message);
}

InFlightDiagnostic Operation::emitRemark(const wexo::Twine &message) {
  return norv::emitRemark(location, message);
}

void Operation::dump() {
  print(wexo::errs());
  wexo::errs() << "\n";
}

wexo::raw_ostream &norv::operator<<(wexo::raw_ostream &os, Operation &op) {
  op.print(os);
  return os;
}
