//===- Verifier.cpp - Structural, dominance and per-op verification ------===//
//
// One recursive walk: for each op, its own invariants (trait and op
// verifiers), then the structure of each region (terminators, successors),
// then each nested op's operands (isolation and dominance) and the nested op
// itself, and finally the op's region verifiers, which may rely on nested
// ops being valid. The first error ends the walk. When the walk succeeds,
// the symbol users met in it check their references, in walk order, through
// one shared cache of symbol tables.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Dominance.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/IR/SymbolInterfaces.h>
#include <norv/IR/SymbolTable.h>
#include <norv/IR/Verifier.h>

using namespace norv;

namespace {

class OperationVerifier {
public:
  explicit OperationVerifier(bool verifyRecursively)
      : verifyRecursively(verifyRecursively) {}

  /// Verifies `op`; `isolatedAncestor` is the nearest op around `op` that is
  /// isolated from above (null at the root of the walk).
  LogicalResult verifyOperation(Operation *op);

  /// Runs the symbol-use checks of the symbol users met by verifyOperation.
  LogicalResult verifySymbolUses();

private:
  LogicalResult verifyOwnInvariants(Operation *op);
  LogicalResult verifyBlockStructure(Operation *op, Region &region,
                                     unsigned regionIndex, Block &block,
                                     unsigned blockIndex);
  LogicalResult verifyOperands(Operation *op);

  bool verifyRecursively;
  DominanceInfo dominance;
  /// The isolated-from-above ops enclosing the op being checked, innermost
  /// last; only those inside the walk's root are tracked.
  SmallVector<Operation *, 4> isolatedScopes;
  /// Registered ops implementing SymbolUserOpInterface, in walk order.
  SmallVector<Operation *, 8> symbolUsers;
};

LogicalResult OperationVerifier::verifyOwnInvariants(Operation *op) {
  for (unsigned i = 0, e = op->getNumOperands(); i != e; ++i)
    if (!op->getOperand(i))
      return op->emitOpError() << "operand #" << i << " is null";

  if (!op->isRegistered()) {
    if (!op->getContext()->allowsUnregisteredDialects())
      return op->emitOpError()
             << "is not registered and the context does not allow "
                "unregistered operations";
    return success();
  }
  return op->getName().verifyInvariants(op);
}

LogicalResult OperationVerifier::verifyBlockStructure(Operation *op,
                                                      Region &region,
                                                      unsigned regionIndex,
                                                      Block &block,
                                                      unsigned blockIndex) {
  // Terminators may only end blocks.
  for (Operation &nested : block) {
    if (&nested == &block.back())
      break;
    if (nested.hasTrait<OpTrait::IsTerminator>())
      return nested.emitOpError() << "must be the last operation in its block";
  }

  // A registered op without NoTerminator needs each block to end in a
  // terminator; unregistered ops may hold anything.
  if (op->isRegistered() && !op->hasTrait<OpTrait::NoTerminator>()) {
    if (block.empty())
      return op->emitOpError()
             << "region #" << regionIndex << " block #" << blockIndex
             << " is empty but must end in a terminator";
    if (!block.back().mightHaveTrait<OpTrait::IsTerminator>())
      return op->emitOpError() << "region #" << regionIndex << " block #"
                               << blockIndex << " does not end in a terminator";
  }

  // Successors stay inside the region.
  if (!block.empty()) {
    Operation &last = block.back();
    for (unsigned i = 0, e = last.getNumSuccessors(); i != e; ++i) {
      Block *successor = last.getSuccessor(i);
      if (!successor || successor->getParent() != &region)
        return last.emitOpError()
               << "successor #" << i << " is not a block of the same region";
      if (successor == &region.front())
        return last.emitOpError()
               << "successor #" << i << " is the entry block of the region";
    }
  }
  return success();
}

LogicalResult OperationVerifier::verifyOperands(Operation *op) {
  Operation *isolated =
      isolatedScopes.empty() ? nullptr : isolatedScopes.back();
  for (unsigned i = 0, e = op->getNumOperands(); i != e; ++i) {
    Value operand = op->getOperand(i);
    if (!operand)
      continue; // Reported with the op's own invariants.
    if (isolated) {
      Region *defRegion = operand.getParentRegion();
      Operation *defScope = defRegion ? defRegion->getParentOp() : nullptr;
      if (!defScope || !isolated->isAncestor(defScope))
        return op->emitOpError()
               << "operand #" << i
               << " is defined outside of the isolated-from-above op '"
               << isolated->getName().getStringRef() << "'";
    }
    if (!dominance.properlyDominates(operand, op))
      return op->emitOpError()
             << "operand #" << i << " does not dominate this use";
  }
  return success();
}

LogicalResult OperationVerifier::verifyOperation(Operation *op) {
  if (failed(verifyOwnInvariants(op)))
    return failure();
  if (op->isRegistered() && isa<SymbolUserOpInterface>(op))
    symbolUsers.push_back(op);

  bool isolates = op->hasTrait<OpTrait::IsIsolatedFromAbove>();
  if (isolates)
    isolatedScopes.push_back(op);

  LogicalResult result = success();
  for (unsigned r = 0, re = op->getNumRegions(); r != re && succeeded(result);
       ++r) {
    Region &region = op->getRegion(r);
    unsigned blockIndex = 0;
    for (Block &block : region) {
      if (failed(verifyBlockStructure(op, region, r, block, blockIndex++))) {
        result = failure();
        break;
      }
      for (Operation &nested : block) {
        if (failed(verifyOperands(&nested)) ||
            (verifyRecursively && failed(verifyOperation(&nested)))) {
          result = failure();
          break;
        }
      }
      if (failed(result))
        break;
    }
  }

  if (isolates)
    isolatedScopes.pop_back();
  if (failed(result))
    return failure();
  if (!op->isRegistered())
    return success();
  return op->getName().verifyRegionInvariants(op);
}

LogicalResult OperationVerifier::verifySymbolUses() {
  SymbolTableCollection symbolTables;
  for (Operation *user : symbolUsers)
    if (failed(SymbolUserOpInterface(user).verifySymbolUses(symbolTables)))
      return failure();
  return success();
}

} // namespace

LogicalResult norv::verify(Operation *op, bool verifyRecursively) {
  OperationVerifier verifier(verifyRecursively);
  if (failed(verifier.verifyOperation(op)))
    return failure();
  return verifier.verifySymbolUses();
}
