//===- OperationSupport.cpp - Ranges, attribute lists, op states ----------===//
#include <norv/IR/Block.h>
#include <norv/IR/Operation.h>
#include <norv/IR/OperationSupport.h>
#include <norv/IR/Region.h>

#include <cassert>

using namespace norv;

//===----------------------------------------------------------------------===//
// ResultRange
//===----------------------------------------------------------------------===//

bool ResultRange::use_empty() const {
  // Stops at the first result that still has a use; an empty range counts as unused.
  for (OpResult result : *this)
    if (!result.use_empty())
      return false;
  return true;
}

void ResultRange::replaceAllUsesWith(ValueRange values) const {
  // Precondition, checked in builds with asserts enabled: one replacement for each result, paired
  // by position, so uses of result 1 move to values[1].
  assert(values.size() == size() && "replacing with a range of other size");
  for (size_t i = 0, e = size(); i != e; ++i)
    (*this)[i].replaceAllUsesWith(values[i]);
}

// Returns a snapshot grouped by result, in result order. Uses added or dropped later don't show up
// in the vector.
SmallVector<OpOperand *> ResultRange::getUses() const {
  SmallVector<OpOperand *> uses;
  for (OpResult result : *this)
    for (OpOperand &use : result.getUses())
      uses.push_back(&use);
  return uses;
}

// Users aren't made unique across results: an op that takes two of these results as operands is
// listed at least twice. Callers that erase or count users must allow for that.
SmallVector<Operation *> ResultRange::getUsers() const {
  SmallVector<Operation *> users;
  for (OpResult result : *this)
    for (Operation *user : result.getUsers())
      users.push_back(user);
  return users;
}

//===----------------------------------------------------------------------===//
// BlockRange
//===----------------------------------------------------------------------===//

BlockRange::BlockRange(MutableArrayRef<BlockOperand> successors)
    : base(successors.data()), count(successors.size()), ofOperands(true) {}

// `base` is untyped, and `ofOperands` records which kind of array it points to. The cast has to
// match, because the element size differs as well as the way to reach the block. `i` isn't checked
// against `count`.
Block *BlockRange::operator[](size_t i) const {
  if (ofOperands)
    return static_cast<const BlockOperand *>(base)[i].get();
  return static_cast<Block *const *>(base)[i];
}

// The step in bytes between elements when `ofOperands` is set. sizeof needs the complete
// BlockOperand type here.
size_t BlockRange::operandSize() { return sizeof(BlockOperand); }

//===----------------------------------------------------------------------===//
// NamedAttrList
//===----------------------------------------------------------------------===//

NamedAttrList::NamedAttrList(ArrayRef<NamedAttribute> attributes) {
  append(attributes);
}

NamedAttrList::NamedAttrList(DictionaryAttr dictionary) {
  // A null dictionary gives an empty list. Entries are copied without the search for an existing
  // name that set() does, so this relies on the dictionary holding each name once.
  if (dictionary)
    attrs.append(dictionary.getValue().begin(), dictionary.getValue().end());
}

// Despite the name, this may not lengthen the list: an existing entry of that name is overwritten,
// and a null value removes it. The old value that set() returns is dropped.
void NamedAttrList::append(StringRef name, Attribute value) {
  set(name, value);
}

void NamedAttrList::append(StringAttr name, Attribute value) {
  set(name, value);
}

void NamedAttrList::append(NamedAttribute attr) {
  set(attr.getName(), attr.getValue());
}

// Returns the value that was replaced or removed, or a null attribute if the name was new.
Attribute NamedAttrList::set(StringAttr name, Attribute value) {
  // A null value means removal, so set() doesn't store null entries and a null from get() can
  // stand for "absent".
  if (!value)
    return erase(name.getValue());
  for (NamedAttribute &attr : attrs) {
    if (attr.getName() == name) {
      Attribute old = attr.getValue();
      // Overwriting in place keeps the entry's position in the list.
      attr.setValue(value);
      return old;
    }
  }
  attrs.push_back(NamedAttribute(name, value));
  return Attribute();
}

// Same contract as the StringAttr overload, but compares text, so a StringAttr is built just when
// a new entry needs one.
Attribute NamedAttrList::set(StringRef name, Attribute value) {
  if (!value)
    return erase(name);
  for (NamedAttribute &attr : attrs) {
    if (attr.getNameStr() == name) {
      Attribute old = attr.getValue();
      attr.setValue(value);
      return old;
    }
  }
  // The context comes from the value, which is known to be non-null at this point.
  attrs.push_back(
      NamedAttribute(StringAttr::get(value.getContext(), name), value));
  return Attribute();
}

Attribute NamedAttrList::erase(StringRef name) {
  for (auto it = attrs.begin(), e = attrs.end(); it != e; ++it) {
    if (it->getNameStr() == name) {
      Attribute old = it->getValue();
      // Erasing invalidates `it` and `e`, so the loop must not go on after this; the old value is
      // copied out first because its entry is gone afterwards.
      attrs.erase(it);
      return old;
    }
  }
  return Attribute();
}

void NamedAttrList::assign(ArrayRef<NamedAttribute> attributes) {
  // `attributes` must not view this list's own entries, since they are destroyed before the append
  // reads them.
  attrs.clear();
  append(attributes);
}

Attribute NamedAttrList::get(StringRef name) const {
  for (const NamedAttribute &attr : attrs)
    if (attr.getNameStr() == name)
      return attr.getValue();
  return Attribute();
}

std::optional<NamedAttribute> NamedAttrList::getNamed(StringRef name) const {
  for (const NamedAttribute &attr : attrs)
    if (attr.getNameStr() == name)
      return attr;
  return std::nullopt;
}

DictionaryAttr NamedAttrList::getDictionary(NorvContext *context) const {
  // Entries are handed over in list order, with no sorting here.
  return DictionaryAttr::get(context, attrs);
}

//===----------------------------------------------------------------------===//
// OperationState
//===----------------------------------------------------------------------===//

OperationState::OperationState(Location location, StringRef name)
    : location(location), name(name, location.getContext()) {}

// Takes a name that is already interned and so skips the lookup the StringRef constructor makes.
OperationState::OperationState(Location location, OperationName name)
    : location(location), name(name) {}

OperationState::OperationState(Location location, OperationName name,
                               ValueRange operands, TypeRange types,
                               ArrayRef<NamedAttribute> attributes,
                               BlockRange successors,
                               MutableArrayRef<std::unique_ptr<Region>> regions)
    : location(location), name(name) {
  addOperands(operands);
  addTypes(types);
  addAttributes(attributes);
  addSuccessors(successors);
  // Ownership of the regions moves into the state, leaving the caller's pointers null; the other
  // arguments are passed on as they are.
  for (std::unique_ptr<Region> &region : regions)
    addRegion(std::move(region));
}

OperationState::OperationState(OperationState &&) noexcept = default;
OperationState &OperationState::operator=(OperationState &&) noexcept = default;
// Destroying the owned regions needs the complete Region type, which is available here.
OperationState::~OperationState() = default;

// The returned pointer stays valid when more regions are added, because each Region has its own
// heap allocation. The state keeps ownership.
Region *OperationState::addRegion() {
  regions.push_back(std::make_unique<Region>());
  return regions.back().get();
}

// Takes ownership without a null check; a null pointer is stored as it is.
void OperationState::addRegion(std::unique_ptr<Region> &&region) {
  regions.push_back(std::move(region));
}
