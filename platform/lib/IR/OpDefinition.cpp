//===- OpDefinition.cpp - Verifiers of the common op traits ---------------===//
//
// Each verifier reports through `emitOpError`, so messages read
// "'op.name' op <what is wrong>".
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>

#include <string>

using namespace norv;
using namespace norv::OpTrait;

//===----------------------------------------------------------------------===//
// Counts
//===----------------------------------------------------------------------===//

namespace {
// Shared comparison behind the operand, result, region and successor count verifiers below. With
// `atLeast` set, `expected` is a lower bound; otherwise the match must be exact. For `expected` 2
// and `actual` 3, the first form succeeds and the second reports "expects 2 operand(s), but found
// 3".
LogicalResult verifyCount(Operation *op, unsigned actual, unsigned expected,
                          bool atLeast, StringRef what) {
  if (atLeast ? actual >= expected : actual == expected)
    return success();
  return op->emitOpError() << "expects " << (atLeast ? "at least " : "")
                           << expected << " " << what << ", but found "
                           << actual;
}
} // namespace

LogicalResult impl::verifyZeroOperands(Operation *op) {
  return verifyCount(op, op->getNumOperands(), 0, false, "operands");
}
LogicalResult impl::verifyOneOperand(Operation *op) {
  return verifyCount(op, op->getNumOperands(), 1, false, "operand(s)");
}
LogicalResult impl::verifyNOperands(Operation *op, unsigned n) {
  return verifyCount(op, op->getNumOperands(), n, false, "operand(s)");
}
LogicalResult impl::verifyAtLeastNOperands(Operation *op, unsigned n) {
  // Passing true for `atLeast` turns `n` into a lower bound, so an `n` of 0 accepts every op.
  return verifyCount(op, op->getNumOperands(), n, true, "operand(s)");
}
LogicalResult impl::verifyZeroResults(Operation *op) {
  return verifyCount(op, op->getNumResults(), 0, false, "results");
}
LogicalResult impl::verifyOneResult(Operation *op) {
  return verifyCount(op, op->getNumResults(), 1, false, "result(s)");
}
LogicalResult impl::verifyNResults(Operation *op, unsigned n) {
  return verifyCount(op, op->getNumResults(), n, false, "result(s)");
}
LogicalResult impl::verifyAtLeastNResults(Operation *op, unsigned n) {
  return verifyCount(op, op->getNumResults(), n, true, "result(s)");
}
LogicalResult impl::verifyZeroRegions(Operation *op) {
  return verifyCount(op, op->getNumRegions(), 0, false, "regions");
}
LogicalResult impl::verifyOneRegion(Operation *op) {
  return verifyCount(op, op->getNumRegions(), 1, false, "region(s)");
}
LogicalResult impl::verifyNRegions(Operation *op, unsigned n) {
  return verifyCount(op, op->getNumRegions(), n, false, "region(s)");
}
LogicalResult impl::verifyAtLeastNRegions(Operation *op, unsigned n) {
  return verifyCount(op, op->getNumRegions(), n, true, "region(s)");
}
LogicalResult impl::verifyZeroSuccessors(Operation *op) {
  return verifyCount(op, op->getNumSuccessors(), 0, false, "successors");
}
LogicalResult impl::verifyOneSuccessor(Operation *op) {
  return verifyCount(op, op->getNumSuccessors(), 1, false, "successor(s)");
}

//===----------------------------------------------------------------------===//
// Structure
//===----------------------------------------------------------------------===//

LogicalResult impl::verifyIsTerminator(Operation *op) {
  // A detached op has no block and fails just like an op that others follow. Once the block is
  // known to exist it holds at least `op`, so `back()` has something to return.
  Block *block = op->getBlock();
  if (!block || &block->back() != op)
    return op->emitOpError("must be the last operation in its block");
  return success();
}

// Walks each region separately and stops at the first offending operand, so at most one error is
// reported. An op without regions passes.
LogicalResult impl::verifyIsIsolatedFromAbove(Operation *isolatedOp) {
  // Every operand of a nested op must be defined inside `isolatedOp`'s
  // regions. Nested isolated ops are checked on their own.
  for (Region &region : isolatedOp->getRegions()) {
    // Pre-order lets the callback see a nested op before its body, which is what allows the skip
    // below to keep the walk out of that body.
    WalkResult result =
        region.walk<WalkOrder::PreOrder>([&](Operation *op) -> WalkResult {
          for (OpOperand &use : op->getOpOperands()) {
            Value operand = use.get();
            // A null operand has no definition to locate, so it is not counted as a violation
            // here.
            if (!operand)
              continue;
            Region *defRegion = operand.getParentRegion();
            // The test is against the region being walked, not against `isolatedOp` as a whole: a
            // value defined in a sibling region of the same op is rejected too, as is a value that
            // has no parent region.
            if (!defRegion || !region.isAncestor(defRegion)) {
              isolatedOp->emitOpError()
                  << "is isolated from above, but operand #"
                  << use.getOperandNumber() << " of nested '"
                  << op->getName().getStringRef()
                  << "' is defined outside its regions";
              return WalkResult::interrupt();
            }
          }
          // The operands of the nested isolated op were checked just above, because they belong to
          // this region. Only its body is left out.
          if (op->hasTrait<OpTrait::IsIsolatedFromAbove>())
            return WalkResult::skip();
          return WalkResult::advance();
        });
    // The callback has already emitted the diagnostic, so only the failure is passed on.
    if (result.wasInterrupted())
      return failure();
  }
  return success();
}

// Accepts regions with no block or one block; emptiness is not an error here.
LogicalResult impl::verifySingleBlock(Operation *op) {
  for (Region &region : op->getRegions()) {
    if (region.empty())
      continue;
    // Looking one step past the first block answers the question without counting the rest. It
    // needs a non-empty region, which the check above ensures.
    if (std::next(region.begin()) != region.end())
      return op->emitOpError() << "expects region #" << region.getRegionNumber()
                               << " to have at most one block";
  }
  return success();
}

// Checks only the front block of each non-empty region. The TypeID decides whether the terminator
// is right; `terminatorName` serves the messages alone.
LogicalResult impl::verifySingleBlockImplicitTerminator(
    Operation *op, StringRef terminatorName, wexo::TypeID terminatorID) {
  for (Region &region : op->getRegions()) {
    if (region.empty())
      continue;
    Block &block = region.front();
    // Must come before `back()` below, which needs at least one op in the block.
    if (block.empty())
      return op->emitOpError() << "expects region #" << region.getRegionNumber()
                               << " to end with '" << terminatorName
                               << "', but its block is empty";
    Operation &last = block.back();
    if (last.getName().getTypeID() != terminatorID)
      return op->emitOpError()
             << "expects region #" << region.getRegionNumber()
             << " to end with '" << terminatorName << "', found '"
             << last.getName().getStringRef() << "'";
  }
  return success();
}

// Succeeds when the immediate parent matches any entry of `parentIDs`; ancestors further out are
// not considered. An op without a parent fails whatever the list holds. `parentNames` only words
// the message.
LogicalResult impl::verifyHasParent(Operation *op,
                                    ArrayRef<wexo::TypeID> parentIDs,
                                    ArrayRef<StringRef> parentNames) {
  Operation *parent = op->getParentOp();
  if (parent)
    for (wexo::TypeID id : parentIDs)
      if (parent->getName().getTypeID() == id)
        return success();
  InFlightDiagnostic diag = op->emitOpError();
  // One name gives "expects parent op 'a'". Two names give "expects parent op to be one of 'a,
  // b'", with a single pair of quotes around the whole list.
  if (parentNames.size() == 1) {
    diag << "expects parent op '" << parentNames.front() << "'";
  } else {
    diag << "expects parent op to be one of '";
    for (size_t i = 0; i < parentNames.size(); ++i)
      diag << (i ? ", " : "") << parentNames[i];
    diag << "'";
  }
  return diag;
}

// Operation::fold relies on this shape: it folds a constant-like definition with no operand
// constants and uses the outcome only if there is exactly one result.
LogicalResult impl::verifyConstantLike(Operation *op) {
  if (op->getNumOperands() != 0 || op->getNumResults() != 1)
    return op->emitOpError("is constant-like, so it expects no operands and "
                           "one result");
  return success();
}

//===----------------------------------------------------------------------===//
// Elementwise
//===----------------------------------------------------------------------===//

namespace {
/// Tensors and vectors: the types an elementwise op maps over.
bool isMappable(Type type) {
  // Tensors without a rank count as well, which is why verifyElementwise asks `hasRank()` before
  // it compares shapes.
  return wexo::isa<TensorType>(type) || wexo::isa<VectorType>(type);
}

/// True when two static extents are equal or either is dynamic.
bool compatibleShapes(ArrayRef<int64_t> a, ArrayRef<int64_t> b) {
  // Ranks must match even if every extent is dynamic.
  if (a.size() != b.size())
    return false;
  // With `?` for a dynamic extent, [2, ?] fits [?, 5], while [2, 3] does not fit [2, 4]. Two empty
  // shapes fit each other.
  for (size_t i = 0; i < a.size(); ++i)
    if (!ShapedType::isDynamic(a[i]) && !ShapedType::isDynamic(b[i]) &&
        a[i] != b[i])
      return false;
  return true;
}
} // namespace

// Works in two passes: the first tensor or vector operand becomes the reference that the other
// such operands must agree with, then every result is held against that reference. Scalar operands
// are ignored, so a vector and a scalar may be mixed.
LogicalResult impl::verifyElementwise(Operation *op) {
  Type reference;
  for (Value operand : op->getOperands()) {
    if (!operand || !isMappable(operand.getType()))
      continue;
    if (!reference) {
      reference = operand.getType();
      continue;
    }
    Type other = operand.getType();
    // Only tensors and vectors get this far, so comparing "is a vector" on both sides is enough to
    // catch a mix of the two.
    bool sameKind =
        wexo::isa<VectorType>(other) == wexo::isa<VectorType>(reference);
    auto refShaped = wexo::cast<ShapedType>(reference);
    auto otherShaped = wexo::cast<ShapedType>(other);
    // Shapes are compared only when both sides have a rank; an unranked tensor therefore agrees
    // with any other tensor.
    if (!sameKind ||
        (refShaped.hasRank() && otherShaped.hasRank() &&
         !compatibleShapes(refShaped.getShape(), otherShaped.getShape())))
      return op->emitOpError("expects its tensor or vector operands to agree "
                             "in kind and shape");
  }

  // Without a tensor or vector operand there is no shape to map over, so the results must be
  // scalar as well.
  if (!reference) {
    for (Type type : op->getResultTypes())
      if (isMappable(type))
        return op->emitOpError("has a tensor or vector result but only "
                               "scalar operands");
    return success();
  }

  if (op->getNumResults() == 0)
    return op->emitOpError("has a tensor or vector operand, so it expects "
                           "at least one result");
  auto refShaped = wexo::cast<ShapedType>(reference);
  bool refIsVector = wexo::isa<VectorType>(reference);
  for (Type type : op->getResultTypes()) {
    bool ok;
    // Vector results need the exact shape, scalable flags included, because extents alone would
    // not tell a scalable dimension of 4 from a fixed one.
    if (refIsVector) {
      auto vec = wexo::dyn_cast<VectorType>(type);
      auto refVec = wexo::cast<VectorType>(reference);
      ok = vec && vec.getShape().equals(refVec.getShape()) &&
           vec.getScalableDims().equals(refVec.getScalableDims());
    } else {
      // A tensor result must be ranked even when the reference is not. An unranked reference
      // accepts any ranked shape; a reference of [2, 4] accepts a result of [?, 4].
      auto tensor = wexo::dyn_cast<RankedTensorType>(type);
      ok =
          tensor && (!refShaped.hasRank() ||
                     compatibleShapes(tensor.getShape(), refShaped.getShape()));
    }
    if (!ok)
      return op->emitOpError()
             << "has a " << (refIsVector ? "vector" : "tensor")
             << " operand, so every result must be a "
             << (refIsVector ? "vector" : "ranked tensor")
             << " of the operands' shape";
  }
  return success();
}

LogicalResult impl::verifyRequiresElementwise(Operation *op,
                                              StringRef traitName) {
  // `traitName` is the dependent trait as it should appear in the message; it plays no part in the
  // test.
  if (!op->hasTrait<OpTrait::Elementwise>())
    return op->emitOpError()
           << "has the " << traitName << " trait, which requires Elementwise";
  return success();
}

bool OpTrait::hasElementwiseMappableTraits(Operation *op) {
  return op->hasTrait<Elementwise>() && op->hasTrait<Scalarizable>() &&
         op->hasTrait<Vectorizable>() && op->hasTrait<Tensorizable>();
}

//===----------------------------------------------------------------------===//
// Types
//===----------------------------------------------------------------------===//

LogicalResult impl::verifySameOperandsAndResultType(Operation *op) {
  // Stays null until `check` sees its first type and adopts it. That is the first non-null
  // operand's type or, for an op without operands, the first result's type.
  Type expected;
  auto check = [&](Type type) {
    if (!expected)
      expected = type;
    return type == expected;
  };
  for (Value operand : op->getOperands())
    if (operand && !check(operand.getType()))
      return op->emitOpError(
          "requires the same type for all operands and results");
  for (Type type : op->getResultTypes())
    if (!check(type))
      return op->emitOpError(
          "requires the same type for all operands and results");
  return success();
}

LogicalResult impl::verifySameTypeOperands(Operation *op) {
  // Fewer than two operands cannot disagree, and returning here also keeps `getOperand(0)` from
  // being called on an op that has none.
  if (op->getNumOperands() < 2)
    return success();
  Type expected = op->getOperand(0).getType();
  for (Value operand : op->getOperands())
    if (operand.getType() != expected)
      return op->emitOpError("requires all operands to have the same type");
  return success();
}

LogicalResult impl::verifySameOperandsAndResultShape(Operation *op) {
  // The optional separates "nothing seen yet" from an empty shape, which is a valid value to
  // compare with.
  std::optional<SmallVector<int64_t>> shape;
  auto check = [&](Type type) {
    auto shaped = wexo::dyn_cast<ShapedType>(type);
    // A type that is not shaped leaves this empty, so a scalar agrees with a rank-0 shape but not
    // with [4].
    SmallVector<int64_t> current;
    if (shaped && shaped.hasRank())
      current.append(shaped.getShape().begin(), shaped.getShape().end());
    if (!shape) {
      shape = current;
      return true;
    }
    // Later types are compared with the first shape seen, and a dynamic extent on either side
    // matches.
    return compatibleShapes(*shape, current);
  };
  for (Value operand : op->getOperands())
    if (operand && !check(operand.getType()))
      return op->emitOpError(
          "requires the same shape for all operands and results");
  for (Type type : op->getResultTypes())
    if (!check(type))
      return op->emitOpError(
          "requires the same shape for all operands and results");
  return success();
}

//===----------------------------------------------------------------------===//
// Segment sizes
//===----------------------------------------------------------------------===//

LogicalResult impl::verifyValueSizeAttr(Operation *op, StringRef attrName,
                                        StringRef valueGroupName,
                                        size_t expectedCount) {
  auto sizes = op->getAttrOfType<DenseI32ArrayAttr>(attrName);
  if (!sizes)
    return op->emitOpError()
           << "requires the dense i32 array attribute '" << attrName << "'";
  // Summed in 64 bits so that large 32-bit entries cannot wrap around to a matching total.
  int64_t total = 0;
  for (int32_t size : sizes.asArrayRef()) {
    // Rejected before it is added: otherwise [3, -1] would pass for a group of two values.
    // getSegment also depends on this, since it casts the entries to unsigned.
    if (size < 0)
      return op->emitOpError() << "'" << attrName << "' has a negative entry";
    total += size;
  }
  // Sizes of [1, 0, 2] need exactly three values; a zero entry stands for an empty segment.
  if (total != static_cast<int64_t>(expectedCount))
    return op->emitOpError() << valueGroupName << " count (" << expectedCount
                             << ") does not match the total size (" << total
                             << ") in attribute '" << attrName << "'";
  return success();
}

std::pair<unsigned, unsigned>
impl::getSegment(Operation *op, StringRef attrName, unsigned index) {
  // Segments lie back to back, so a segment starts at the sum of the sizes before it. With sizes
  // [1, 0, 2], index 2 yields {1, 2} and index 1 yields {1, 0}, an empty segment.
  auto sizes = op->getAttrOfType<DenseI32ArrayAttr>(attrName);
  // The attribute and a valid index are preconditions, checked by assertion rather than reported
  // as a diagnostic.
  assert(sizes && index < sizes.size() && "no such segment");
  unsigned start = 0;
  for (unsigned i = 0; i < index; ++i)
    start += static_cast<unsigned>(sizes[i]);
  return {start, static_cast<unsigned>(sizes[index])};
}
