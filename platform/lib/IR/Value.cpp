//===- Value.cpp - SSA values and their uses ------------------------------===//
#include <norv/IR/Block.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>
#include <norv/IR/Value.h>

#include <wexo/raw_ostream.h>

using namespace norv;

// Null means that the value is not an op result. The location and block queries below then treat
// it as a block argument.
Operation *Value::getDefiningOp() const {
  if (auto result = wexo::dyn_cast<OpResult>(*this))
    return result.getOwner();
  return nullptr;
}

Location Value::getLoc() const {
  if (Operation *op = getDefiningOp())
    return op->getLoc();
  return BlockArgument(*this).getLoc();
}

// A result has no location of its own: setting it relocates the defining op, and with it what
// getLoc() reports for the op's other results.
void Value::setLoc(Location loc) {
  if (Operation *op = getDefiningOp())
    return op->setLoc(loc);
  BlockArgument(*this).setLoc(loc);
}

Block *Value::getParentBlock() const {
  if (Operation *op = getDefiningOp())
    return op->getBlock();
  return BlockArgument(*this).getOwner();
}

Region *Value::getParentRegion() const {
  Block *block = getParentBlock();
  // The block is null when, for instance, the defining op has not been inserted into one.
  return block ? block->getParent() : nullptr;
}

// Walks the whole use list, so the cost is linear. Operands are counted, not users: an op taking
// the value twice adds 2.
unsigned Value::getNumUses() const {
  unsigned n = 0;
  for (OpOperand *use = impl->getFirstUse(); use;
       use = use->getNextOperandUsingThisValue())
    ++n;
  return n;
}

void Value::replaceAllUsesWith(Value newValue) const {
  if (newValue == *this)
    return;
  // A null replacement has no use list to receive the operands, so that case is handled one use at
  // a time below.
  if (newValue) {
    OpOperand::moveAllUses(impl, newValue.getImpl());
    return;
  }
  // Ends because set() unlinks the use from this value, which brings the next one to the front.
  while (OpOperand *use = impl->getFirstUse())
    use->set(newValue);
}

void Value::replaceUsesWithIf(
    Value newValue, wexo::function_ref<bool(OpOperand &)> shouldReplace) const {
  if (newValue == *this)
    return;
  for (OpOperand *use = impl->getFirstUse(); use;) {
    // Fetched before set() relinks the use; afterwards its next pointer would no longer follow
    // this value's list.
    OpOperand *next = use->getNextOperandUsingThisValue();
    if (shouldReplace(*use))
      use->set(newValue);
    use = next;
  }
}

// Lets newValue be computed from the old value: if op A takes v and yields w, replacing v by w
// except in A keeps A from using its own result.
void Value::replaceAllUsesExcept(Value newValue,
                                 Operation *exceptedUser) const {
  replaceUsesWithIf(
      newValue, [&](OpOperand &use) { return use.getOwner() != exceptedUser; });
}

void Value::dropAllUses() const {
  while (OpOperand *use = impl->getFirstUse())
    use->drop();
}

// Only the user's immediate block is compared, so a use by an op nested in a region within `block`
// counts as outside.
bool Value::isUsedOutsideOfBlock(Block *block) const {
  for (OpOperand *use = impl->getFirstUse(); use;
       use = use->getNextOperandUsingThisValue())
    if (use->getOwner()->getBlock() != block)
      return true;
  return false;
}

void Value::dump() const {
  print(wexo::errs());
  wexo::errs() << "\n";
}

wexo::raw_ostream &norv::operator<<(wexo::raw_ostream &os, Value value) {
  value.print(os);
  return os;
}

Operation *BlockArgument::getParentOp() const {
  return getOwner()->getParentOp();
}
