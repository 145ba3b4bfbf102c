//===- AffineOps.cpp - Builders, verifiers and folders of affine ops ------===//
//
// The map-holding index ops (apply/min/max), the loop (`affine.for` with
// `affine.yield`) and the memory accesses (`affine.load`/`affine.store`).
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/IR/Matchers.h>

#include <algorithm>
#include <limits>
#include <optional>

using namespace norv;
using namespace norv::affine;

//===----------------------------------------------------------------------===//
// Operand validity (the classic rules; not enforced by the verifiers)
//===----------------------------------------------------------------------===//

bool affine::isValidSymbol(Value value) {
  // Null and non-index values are rejected first, so the later steps can query the value without
  // further checks.
  if (!value || !value.getType().isIndex())
    return false;
  // A known integer constant is a valid symbol wherever it is defined, even deep inside a loop
  // body.
  if (getConstantIntValue(value))
    return true;
  Region *region = value.getParentRegion();
  Operation *owner = region ? region->getParentOp() : nullptr;
  // Values defined at the top level of a function-like op (a region
  // isolated from above), or of no op at all.
  if (!owner || owner->hasTrait<OpTrait::IsIsolatedFromAbove>())
    return true;
  // In a region that is not isolated, an apply still counts as a symbol when all its operands do,
  // checked recursively. An apply without operands passes too, since all_of over an empty range is
  // true.
  if (auto apply = value.getDefiningOp<AffineApplyOp>())
    return std::all_of(apply->getOperands().begin(), apply->getOperands().end(),
                       [](Value v) { return isValidSymbol(v); });
  return false;
}

bool affine::isValidDim(Value value) {
  if (!value || !value.getType().isIndex())
    return false;
  // Valid symbols are a subset of valid dims. What a dim adds is the induction variable of an
  // affine.for, and applies built on one.
  if (isValidSymbol(value) || getForInductionVarOwner(value))
    return true;
  if (auto apply = value.getDefiningOp<AffineApplyOp>())
    return std::all_of(apply->getOperands().begin(), apply->getOperands().end(),
                       [](Value v) { return isValidDim(v); });
  return false;
}

//===----------------------------------------------------------------------===//
// Map-holding ops
//===----------------------------------------------------------------------===//

namespace {
// Shared by the apply/min/max verifier, both bounds of affine.for and the load/store indices;
// `what` names the operand group in the message. The count is checked because
// getOperandOfBareResult indexes the operands by map position with no bounds check of its own.
LogicalResult verifyMapOperands(Operation *op, AffineMap map,
                                OperandRange operands, StringRef what) {
  if (operands.size() != map.getNumInputs())
    return op->emitOpError() << what << " expects " << map.getNumInputs()
                             << " operands (dims then symbols) but has "
                             << static_cast<int64_t>(operands.size());
  for (Value operand : operands)
    if (!operand.getType().isIndex())
      return op->emitOpError() << what << " operands must be of index type";
  return success();
}

/// The constants of `operands` (null attributes for unknown ones).
SmallVector<std::optional<int64_t>>
getOperandConstants(ArrayRef<Attribute> operands) {
  SmallVector<std::optional<int64_t>> constants;
  for (Attribute attr : operands) {
    // An unknown operand arrives as a null attribute. It becomes nullopt instead of being skipped,
    // so entry i of the result still belongs to map input i.
    if (auto intAttr = dyn_cast_if_present<IntegerAttr>(attr))
      constants.push_back(intAttr.getInt());
    else
      constants.push_back(std::nullopt);
  }
  return constants;
}

/// The operand a bare dim/symbol result `expr` names, or null.
Value getOperandOfBareResult(AffineMap map, AffineExpr expr,
                             OperandRange operands) {
  // Operands are stored dims first, then symbols. With two dims, `d1` names operands[1] and `s0`
  // names operands[2 + 0].
  if (auto dim = expr.dyn_cast<AffineDimExpr>())
    return operands[dim.getPosition()];
  if (auto sym = expr.dyn_cast<AffineSymbolExpr>())
    return operands[map.getNumDims() + sym.getPosition()];
  return Value();
}

/// Folds min/max: every result constant after substituting the known
/// operands gives the extreme value.
OpFoldResult foldMinMax(Operation *op, AffineMap map,
                        ArrayRef<Attribute> operands, bool isMin) {
  // With a single result, min and max both equal that result, so a bare dim or symbol folds to the
  // existing operand even when its value is unknown.
  if (map.getNumResults() == 1)
    if (Value operand =
            getOperandOfBareResult(map, map.getResult(0), op->getOperands()))
      return operand;
  SmallVector<int64_t> values;
  AffineMap folded =
      map.partialConstantFold(getOperandConstants(operands), &values);
  (void)folded;
  // The fold needs a constant for every result, because one unknown result could still be the
  // extreme. For results (d0, 8) with d0 = 5 the values are 5 and 8, so min gives 5 and max gives
  // 8; with d0 unknown nothing is folded here.
  if (values.size() != map.getNumResults() || values.empty())
    return {};
  int64_t best = values.front();
  for (int64_t v : values)
    best = isMin ? std::min(best, v) : std::max(best, v);
  return IntegerAttr::get(IndexType::get(op->getContext()), best);
}
} // namespace

namespace {
/// True when `expr` is affine in its dims: dims are only added or scaled by
/// a symbolic or constant factor, and never divided or reduced by an
/// expression holding a dim (what the text form accepts).
bool isAffineInDims(AffineExpr expr) {
  // Dims, symbols and constants are leaves and affine by themselves; only binary expressions need
  // the checks below.
  auto bin = expr.dyn_cast<AffineBinaryOpExpr>();
  if (!bin)
    return true;
  AffineExpr lhs = bin.getLHS(), rhs = bin.getRHS();
  if (!isAffineInDims(lhs) || !isAffineInDims(rhs))
    return false;
  switch (expr.getKind()) {
  case AffineExprKind::Add:
    return true;
  case AffineExprKind::Mul:
    // One factor must be free of dims: `d0 * s0` and `d0 * 4` pass, `d0 * d1` does not.
    return lhs.isSymbolicOrConstant() || rhs.isSymbolicOrConstant();
  default:
    // The remaining binary kinds are the divisions and mod, where only the right side is
    // restricted: `d0 floordiv s0` passes, `s0 floordiv d0` does not.
    return rhs.isSymbolicOrConstant();
  }
}
} // namespace

// Common verifier of the map-holding index ops. A `maxResults` of 0 means no upper limit, so min
// and max pass (1, 0) while apply passes (1, 1). The steps go from the presence of the attribute
// to its contents, since each later check reads what an earlier one established.
LogicalResult affine::detail::verifyAffineMapOp(Operation *op,
                                                unsigned minResults,
                                                unsigned maxResults) {
  auto mapAttr = op->getAttrOfType<AffineMapAttr>("map");
  if (!mapAttr)
    return op->emitOpError("requires an affine map attribute 'map'");
  AffineMap map = mapAttr.getValue();
  if (map.getNumResults() < minResults ||
      (maxResults && map.getNumResults() > maxResults)) {
    if (minResults == maxResults)
      return op->emitOpError("map must have exactly ")
             << static_cast<int64_t>(minResults) << " result(s)";
    return op->emitOpError("map must have at least ")
           << static_cast<int64_t>(minResults) << " result(s)";
  }
  if (failed(verifyMapOperands(op, map, op->getOperands(), "map")))
    return failure();
  for (AffineExpr result : map.getResults())
    if (!isAffineInDims(result))
      return op->emitOpError("map result ")
             << result << " is not affine in its dims";
  if (!op->getResult(0).getType().isIndex())
    return op->emitOpError("result must be of index type");
  return success();
}

void AffineApplyOp::build(OpBuilder &builder, OperationState &state,
                          AffineExpr expr, unsigned numDims,
                          unsigned numSymbols, ValueRange operands) {
  build(builder, state, AffineMap::get(numDims, numSymbols, expr), operands);
}

LogicalResult AffineApplyOp::verify() {
  return detail::verifyAffineMapOp(getOperation(), 1, 1);
}

// Tries the cheapest outcome first. A bare dim or symbol folds to the operand itself, which needs
// no constant; a constant expression folds to its value; otherwise the map is evaluated with the
// known operands. For `d0 * 4 + s0` with operands 3 and 2 that gives 14. An empty result means no
// fold.
OpFoldResult AffineApplyOp::fold(FoldAdaptor adaptor) {
  AffineMap map = getMap();
  AffineExpr expr = map.getResult(0);
  if (Value operand = getOperandOfBareResult(map, expr, getMapOperands()))
    return operand;
  if (auto constant = expr.dyn_cast<AffineConstantExpr>())
    return IntegerAttr::get(IndexType::get(getContext()), constant.getValue());
  SmallVector<int64_t> values;
  map.partialConstantFold(getOperandConstants(adaptor.getOperands()), &values);
  if (values.size() != 1)
    return {};
  return IntegerAttr::get(IndexType::get(getContext()), values.front());
}

LogicalResult AffineMinOp::verify() {
  return detail::verifyAffineMapOp(getOperation(), 1, 0);
}
OpFoldResult AffineMinOp::fold(FoldAdaptor adaptor) {
  return foldMinMax(getOperation(), getMap(), adaptor.getOperands(), true);
}

LogicalResult AffineMaxOp::verify() {
  return detail::verifyAffineMapOp(getOperation(), 1, 0);
}
OpFoldResult AffineMaxOp::fold(FoldAdaptor adaptor) {
  return foldMinMax(getOperation(), getMap(), adaptor.getOperands(), false);
}

namespace {
/// The sign of `lhs - rhs` when it is the same for every value of the dims
/// and symbols: two constants compare by value; other expressions when
/// their difference is a constant that did not wrap (the constant
/// arithmetic of expressions wraps, so a huge difference says nothing).
std::optional<int> getConstantDifferenceSign(AffineExpr lhs, AffineExpr rhs) {
  // Two constants are compared directly rather than subtracted, so even the smallest and largest
  // int64 values order correctly.
  auto lhsConstant = lhs.dyn_cast<AffineConstantExpr>();
  auto rhsConstant = rhs.dyn_cast<AffineConstantExpr>();
  if (lhsConstant && rhsConstant) {
    int64_t a = lhsConstant.getValue(), b = rhsConstant.getValue();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // A constant against a non-constant expression is left undecided, so a result such as 8 stays
  // next to `d0` in a min.
  if (lhsConstant || rhsConstant)
    return std::nullopt;
  // `x + a` against `x + b`: the sign of a - b, unless it overflows.
  auto splitConstant = [](AffineExpr e) -> std::pair<AffineExpr, int64_t> {
    // Only a constant on the right of the outermost add is split off; any other expression is its
    // own rest with offset 0. That way `d0` and `d0 + 3` share the rest `d0`, and identical
    // expressions compare as 0.
    if (e.getKind() == AffineExprKind::Add) {
      auto sum = e.cast<AffineBinaryOpExpr>();
      if (auto c = sum.getRHS().dyn_cast<AffineConstantExpr>())
        return {sum.getLHS(), c.getValue()};
    }
    return {e, 0};
  };
  auto [lhsRest, a] = splitConstant(lhs);
  auto [rhsRest, b] = splitConstant(rhs);
  if (lhsRest == rhsRest) {
    int64_t value;
    // Both offsets are int64, so a - b can leave the range, for instance when a is the largest
    // value and b is -1. The sign is then reported as unknown and both results stay in the map.
    if (__builtin_sub_overflow(a, b, &value))
      return std::nullopt;
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
  }
  // Expressions with different rests may still differ by a constant once subtraction simplifies
  // them. If the difference keeps a dim or symbol, no fixed sign is known.
  auto diff = (lhs - rhs).dyn_cast<AffineConstantExpr>();
  if (!diff)
    return std::nullopt;
  // Differences of magnitude 2^62 or more are discarded as possibly wrapped. Giving up costs a
  // missed simplification, whereas a wrong sign would drop a result that matters.
  constexpr int64_t kLimit = int64_t(1) << 62;
  int64_t value = diff.getValue();
  if (value <= -kLimit || value >= kLimit)
    return std::nullopt;
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}
} // namespace

AffineMap affine::detail::simplifyMinMaxResults(AffineMap map, bool isMin) {
  // `kept` holds results of which no two have a known order. For a min over (d0 + 2, d0, d0 + 1),
  // `d0 + 2` is kept at first, then erased when `d0` proves smaller, and `d0 + 1` is dropped as
  // dominated, leaving (d0).
  SmallVector<AffineExpr> kept;
  for (AffineExpr expr : map.getResults()) {
    bool dominated = false;
    for (size_t i = 0; i < kept.size();) {
      std::optional<int> sign = getConstantDifferenceSign(expr, kept[i]);
      // Without a known sign both results must stay, so the scan moves on to the next kept one.
      if (!sign) {
        ++i;
        continue;
      }
      // Flipping the sign for max lets one test serve both ops: c >= 0 means `expr` can be
      // dropped. Equality lands here too, which is why the first of equal results survives.
      int c = isMin ? *sign : -*sign;
      if (c >= 0) {
        // `expr` is never the extreme one (or equals a kept result).
        dominated = true;
        break;
      }
      // `kept[i]` is never the extreme one.
      kept.erase(kept.begin() + i);
    }
    if (!dominated)
      kept.push_back(expr);
  }
  // Each dropped or erased result makes `kept` smaller, so equal sizes mean nothing changed and
  // the input map is returned as is. The rewrite patterns compare maps to decide whether they made
  // progress.
  if (kept.size() == map.getNumResults())
    return map;
  return AffineMap::get(map.getNumDims(), map.getNumSymbols(), kept,
                        map.getContext());
}

//===----------------------------------------------------------------------===//
// AffineYieldOp
//===----------------------------------------------------------------------===//

void AffineYieldOp::build(OpBuilder &, OperationState &state,
                          ValueRange operands) {
  state.addOperands(operands);
}

//===----------------------------------------------------------------------===//
// AffineForOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> AffineForOp::getAttributeNames() {
  // The array is static because the returned ArrayRef only points at it and must stay valid after
  // the call.
  static const StringRef names[] = {"lowerBoundMap", "upperBoundMap", "step",
                                    "operandSegmentSizes"};
  return names;
}

// Operands are laid out as lower bound, upper bound, inits, and `operandSegmentSizes` records the
// three lengths so the accessors can split them again. Each init adds one loop result and one
// block argument of its type, placed after the index-typed induction variable.
void AffineForOp::build(OpBuilder &builder, OperationState &state,
                        ValueRange lbOperands, AffineMap lbMap,
                        ValueRange ubOperands, AffineMap ubMap, int64_t step,
                        ValueRange iterArgs, BodyBuilderFn bodyBuilder) {
  state.addOperands(lbOperands);
  state.addOperands(ubOperands);
  state.addOperands(iterArgs);
  state.addAttribute("lowerBoundMap", builder.getAffineMapAttr(lbMap));
  state.addAttribute("upperBoundMap", builder.getAffineMapAttr(ubMap));
  state.addAttribute("step", builder.getIndexAttr(step));
  state.addAttribute(
      "operandSegmentSizes",
      builder.getDenseI32ArrayAttr({static_cast<int32_t>(lbOperands.size()),
                                    static_cast<int32_t>(ubOperands.size()),
                                    static_cast<int32_t>(iterArgs.size())}));
  for (Value init : iterArgs)
    state.addTypes(init.getType());

  Region *region = state.addRegion();
  // The region takes ownership of the new block through push_back.
  Block *body = new Block();
  region->push_back(body);
  Value iv = body->addArgument(builder.getIndexType(), state.location);
  for (Value init : iterArgs)
    body->addArgument(init.getType(), state.location);

  // The guard puts the caller's insertion point back once the body is built.
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToStart(body);
  // The callback receives the induction variable apart from the iteration arguments, hence the
  // drop of argument 0. It may be empty.
  if (bodyBuilder)
    bodyBuilder(builder, state.location, iv,
                ValueRange(body->getArguments().drop_front(1)));
  // A yield is added only for loops without iteration arguments, where it has no operands. With
  // inits, the callback or the caller has to create the yield, since the values to carry over are
  // not known here; verifyRegions rejects a body without one.
  if (iterArgs.empty() && (body->empty() || !isa<AffineYieldOp>(&body->back())))
    builder.create<AffineYieldOp>(state.location);
}

void AffineForOp::build(OpBuilder &builder, OperationState &state, int64_t lb,
                        int64_t ub, int64_t step, ValueRange iterArgs,
                        BodyBuilderFn bodyBuilder) {
  // Constant bounds live entirely in the maps, so both bound operand lists are empty.
  build(builder, state, {}, builder.getConstantAffineMap(lb), {},
        builder.getConstantAffineMap(ub), step, iterArgs, bodyBuilder);
}

LogicalResult AffineForOp::verify() {
  // The attributes are fetched by name here because the accessors, such as getLowerBoundMap and
  // getStepAsInt, use the attribute without checking that it is present.
  auto lbAttr = getOperation()->getAttrOfType<AffineMapAttr>("lowerBoundMap");
  auto ubAttr = getOperation()->getAttrOfType<AffineMapAttr>("upperBoundMap");
  auto stepAttr = getOperation()->getAttrOfType<IntegerAttr>("step");
  if (!lbAttr || !ubAttr)
    return emitOpError("requires 'lowerBoundMap' and 'upperBoundMap' maps");
  if (!stepAttr)
    return emitOpError("requires an integer 'step' attribute");
  // getConstantTripCount divides by the step and treats ub <= lb as an empty loop; both rely on a
  // step above zero.
  if (stepAttr.getInt() <= 0)
    return emitOpError("expected step to be a positive integer");
  // A bound with several results is allowed: the lower bound is the max of its results and the
  // upper bound the min. With no result there would be no bound at all.
  if (lbAttr.getValue().getNumResults() == 0 ||
      ubAttr.getValue().getNumResults() == 0)
    return emitOpError("bound maps must have at least one result");
  if (failed(verifyMapOperands(getOperation(), lbAttr.getValue(),
                               getLowerBoundOperands(), "lower bound")) ||
      failed(verifyMapOperands(getOperation(), ubAttr.getValue(),
                               getUpperBoundOperands(), "upper bound")))
    return failure();
  OperandRange inits = getInits();
  if (inits.size() != getNumResults())
    return emitOpError("expected as many results as iter_args inits");
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (inits[i].getType() != getResult(i).getType())
      return emitOpError("init #")
             << static_cast<int64_t>(i) << " and result types differ";
  return success();
}

// Checks that values can flow round the loop: inits, iteration arguments, yield operands and
// results must agree in number and type. The argument count is tested before the arguments are
// indexed, and the yield is looked up before its operands are read.
LogicalResult AffineForOp::verifyRegions() {
  Block *body = getBody();
  if (body->getNumArguments() != 1 + getNumIterOperands())
    return emitOpError("body must have the induction variable and one "
                       "argument per init");
  if (!getInductionVar().getType().isIndex())
    return emitOpError("induction variable must be of index type");
  OperandRange inits = getInits();
  for (unsigned i = 0, e = getNumIterOperands(); i < e; ++i)
    if (body->getArgument(i + 1).getType() != inits[i].getType())
      return emitOpError("region iter_arg #")
             << static_cast<int64_t>(i) << " type differs from its init";
  AffineYieldOp yield = getYieldOp();
  if (!yield)
    return emitOpError("body must end in 'affine.yield'");
  if (yield->getNumOperands() != getNumResults())
    return yield.emitOpError("expects ")
           << static_cast<int64_t>(getNumResults()) << " operands";
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (yield->getOperand(i).getType() != getResult(i).getType())
      return yield.emitOpError("operand #")
             << static_cast<int64_t>(i) << " type differs from loop result";
  return success();
}

AffineMap AffineForOp::getLowerBoundMap() {
  return getOperation()
      ->getAttrOfType<AffineMapAttr>("lowerBoundMap")
      .getValue();
}
AffineMap AffineForOp::getUpperBoundMap() {
  return getOperation()
      ->getAttrOfType<AffineMapAttr>("upperBoundMap")
      .getValue();
}

namespace {
// Must accompany every change in the number of operands, because the segment accessors split the
// flat operand list by these sizes.
void setSegmentSizes(Operation *op, int32_t lb, int32_t ub, int32_t inits) {
  op->setAttr("operandSegmentSizes",
              DenseI32ArrayAttr::get(op->getContext(), {lb, ub, inits}));
}
} // namespace

// Replaces the first operand segment and keeps the rest. The old sizes are read before
// setOperands, since afterwards the recorded sizes no longer match the list. If one lower operand
// becomes zero in a loop with two upper operands and one init, the sizes go from {1, 2, 1} to {0,
// 2, 1}.
void AffineForOp::setLowerBound(ValueRange operands, AffineMap map) {
  int32_t oldLb = static_cast<int32_t>(getLowerBoundOperands().size());
  int32_t ub = static_cast<int32_t>(getUpperBoundOperands().size());
  int32_t inits = static_cast<int32_t>(getNumIterOperands());
  SmallVector<Value> all(operands.begin(), operands.end());
  for (Value v : getOperands().drop_front(oldLb))
    all.push_back(v);
  getOperation()->setOperands(all);
  setSegmentSizes(getOperation(), static_cast<int32_t>(operands.size()), ub,
                  inits);
  getOperation()->setAttr("lowerBoundMap", AffineMapAttr::get(map));
}

// Works like setLowerBound for the middle segment, so the list is rebuilt from the kept lower
// operands, the new upper operands and the inits. Each setter reads the current sizes, so the two
// can be called one after the other.
void AffineForOp::setUpperBound(ValueRange operands, AffineMap map) {
  int32_t lb = static_cast<int32_t>(getLowerBoundOperands().size());
  int32_t oldUb = static_cast<int32_t>(getUpperBoundOperands().size());
  int32_t inits = static_cast<int32_t>(getNumIterOperands());
  SmallVector<Value> all;
  for (Value v : getLowerBoundOperands())
    all.push_back(v);
  for (Value v : operands)
    all.push_back(v);
  // Skipping both bound segments leaves exactly the inits.
  for (Value v : getOperands().drop_front(lb + oldUb))
    all.push_back(v);
  getOperation()->setOperands(all);
  setSegmentSizes(getOperation(), lb, static_cast<int32_t>(operands.size()),
                  inits);
  getOperation()->setAttr("upperBoundMap", AffineMapAttr::get(map));
}

OperandRange AffineForOp::getLowerBoundOperands() { return getODSOperands(0); }
OperandRange AffineForOp::getUpperBoundOperands() { return getODSOperands(1); }
OperandRange AffineForOp::getInits() { return getODSOperands(2); }
unsigned AffineForOp::getNumIterOperands() {
  return static_cast<unsigned>(getInits().size());
}
// The segment start is looked up rather than fixed, as it moves with the number of bound operands.
MutableArrayRef<OpOperand> AffineForOp::getInitsMutable() {
  auto [start, length] = getODSOperandIndexAndLength(2);
  return getOperation()->getOpOperands().slice(start, length);
}

bool AffineForOp::hasConstantLowerBound() {
  return getLowerBoundMap().isSingleConstant();
}
bool AffineForOp::hasConstantUpperBound() {
  return getUpperBoundMap().isSingleConstant();
}
// Requires hasConstantLowerBound() to hold; getConstantTripCount checks both bounds before it asks
// for their values. The upper bound accessor has the same precondition.
int64_t AffineForOp::getConstantLowerBound() {
  return getLowerBoundMap().getSingleConstantResult();
}
int64_t AffineForOp::getConstantUpperBound() {
  return getUpperBoundMap().getSingleConstantResult();
}
std::optional<uint64_t> AffineForOp::getConstantTripCount() {
  if (!hasConstantBounds())
    return std::nullopt;
  int64_t lb = getConstantLowerBound(), ub = getConstantUpperBound();
  int64_t step = getStepAsInt();
  // An empty or reversed range runs zero times, which is the answer AffineForZeroTrip looks for.
  // Returning here also keeps the subtraction below from seeing ub < lb.
  if (ub <= lb)
    return 0;
  // The distance is taken in unsigned arithmetic because it may not fit in int64: from -2^63 to 1
  // it is 2^63 + 1.
  uint64_t span = static_cast<uint64_t>(ub) - static_cast<uint64_t>(lb);
  return (span + static_cast<uint64_t>(step) - 1) / static_cast<uint64_t>(step);
}
int64_t AffineForOp::getStepAsInt() {
  return getOperation()->getAttrOfType<IntegerAttr>("step").getInt();
}
void AffineForOp::setStep(int64_t step) {
  getOperation()->setAttr("step",
                          IntegerAttr::get(IndexType::get(getContext()), step));
}

// Returns a null op for an empty body or one ending in another op, so callers have to test the
// result before using it.
AffineYieldOp AffineForOp::getYieldOp() {
  Block *body = getBody();
  if (body->empty())
    return AffineYieldOp();
  return dyn_cast<AffineYieldOp>(&body->back());
}
// Without a yield the list is empty, the same as for a yield with no operands;
// getYieldedValuesMutable tells the two apart by returning nullopt.
SmallVector<Value> AffineForOp::getYieldedValues() {
  SmallVector<Value> values;
  if (AffineYieldOp yield = getYieldOp())
    for (Value v : yield->getOperands())
      values.push_back(v);
  return values;
}
std::optional<MutableArrayRef<OpOperand>>
AffineForOp::getYieldedValuesMutable() {
  AffineYieldOp yield = getYieldOp();
  if (!yield)
    return std::nullopt;
  return yield->getOpOperands();
}

namespace {
// Expresses a bound as one constant or one existing value, without creating ops. `8` gives an
// attribute and `d0` gives its operand, while `d0 + 1` or a bound with two results gives nullopt.
std::optional<OpFoldResult> singleBound(AffineMap map, OperandRange operands) {
  if (map.getNumResults() != 1)
    return std::nullopt;
  AffineExpr expr = map.getResult(0);
  if (auto constant = expr.dyn_cast<AffineConstantExpr>())
    return OpFoldResult(
        Builder(map.getContext()).getIndexAttr(constant.getValue()));
  if (Value operand = getOperandOfBareResult(map, expr, operands))
    return OpFoldResult(operand);
  return std::nullopt;
}
} // namespace

// A loop has one induction variable, so the list has one entry when the bound can be expressed.
// Nullopt means the bound needs its map evaluated, not that the loop lacks a bound.
std::optional<SmallVector<OpFoldResult>> AffineForOp::getLoopLowerBounds() {
  std::optional<OpFoldResult> bound =
      singleBound(getLowerBoundMap(), getLowerBoundOperands());
  if (!bound)
    return std::nullopt;
  return SmallVector<OpFoldResult>{*bound};
}
std::optional<SmallVector<OpFoldResult>> AffineForOp::getLoopUpperBounds() {
  std::optional<OpFoldResult> bound =
      singleBound(getUpperBoundMap(), getUpperBoundOperands());
  if (!bound)
    return std::nullopt;
  return SmallVector<OpFoldResult>{*bound};
}
// The step is an attribute, so unlike the bounds it can be returned for every verified loop.
std::optional<SmallVector<OpFoldResult>> AffineForOp::getLoopSteps() {
  return SmallVector<OpFoldResult>{
      OpFoldResult(Builder(getContext()).getIndexAttr(getStepAsInt()))};
}

// The number of results of an op is fixed at creation, so extra yields need a new loop. It is
// created in front of the old one with the same bounds and step, and the helper is then given both
// loops to transfer the body.
FailureOr<AffineForOp> AffineForOp::replaceWithAdditionalYields(
    RewriterBase &rewriter, ValueRange newInitOperands,
    bool replaceInitOperandUsesInLoop,
    const NewYieldValuesFn &newYieldValuesFn) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(getOperation());
  SmallVector<Value> inits;
  // Old inits come first, so existing results and iteration arguments keep their positions and the
  // new ones are appended.
  for (Value v : getInits())
    inits.push_back(v);
  for (Value v : newInitOperands)
    inits.push_back(v);
  SmallVector<Value> lbOperands, ubOperands;
  for (Value v : getLowerBoundOperands())
    lbOperands.push_back(v);
  for (Value v : getUpperBoundOperands())
    ubOperands.push_back(v);
  unsigned numOld = getNumIterOperands();
  // The body callback does nothing, so with at least one init the new loop has no yield yet when
  // it is handed to the helper.
  auto newLoop = rewriter.create<AffineForOp>(
      getLoc(), ValueRange(lbOperands), getLowerBoundMap(),
      ValueRange(ubOperands), getUpperBoundMap(), getStepAsInt(),
      ValueRange(inits), [](OpBuilder &, Location, Value, ValueRange) {});
  // `numOld` tells the helper where the original iteration arguments end and the added ones begin.
  moveBodyForAdditionalYields(rewriter, getOperation(), newLoop, numOld,
                              newInitOperands, replaceInitOperandUsesInLoop,
                              newYieldValuesFn);
  return newLoop;
}

AffineForOp affine::getForInductionVarOwner(Value value) {
  auto arg = dyn_cast_if_present<BlockArgument>(value);
  // The induction variable is argument 0 of the body; later arguments are iteration values and
  // give a null op, as do null values and op results.
  if (!arg || arg.getArgNumber() != 0)
    return AffineForOp();
  Operation *owner = arg.getOwner()->getParentOp();
  auto forOp = dyn_cast_if_present<AffineForOp>(owner);
  // Comparing the block as well as the parent op ensures that the argument belongs to the loop
  // body itself.
  if (forOp && arg.getOwner() == forOp.getBody())
    return forOp;
  return AffineForOp();
}

//===----------------------------------------------------------------------===//
// AffineLoadOp, AffineStoreOp
//===----------------------------------------------------------------------===//

namespace {
// Common checks of load and store. The memref type is established first because the rank is read
// from it, and a null map, which getAffineMap returns for a missing attribute, is reported before
// the map is used. The map yields one index per memref dimension, whereas its inputs may differ in
// number.
LogicalResult verifyAccess(Operation *op, Value memref, AffineMap map,
                           OperandRange indices) {
  auto memrefType = dyn_cast<MemRefType>(memref.getType());
  if (!memrefType)
    return op->emitOpError("expects a memref operand");
  if (!map)
    return op->emitOpError("requires an affine map attribute 'map'");
  if (map.getNumResults() != static_cast<unsigned>(memrefType.getRank()))
    return op->emitOpError("map has ")
           << static_cast<int64_t>(map.getNumResults())
           << " results but the memref has rank " << memrefType.getRank();
  return verifyMapOperands(op, map, indices, "index");
}
} // namespace

ArrayRef<StringRef> AffineLoadOp::getAttributeNames() {
  static const StringRef names[] = {"map"};
  return names;
}

void AffineLoadOp::build(OpBuilder &builder, OperationState &state,
                         Value memref, ValueRange indices) {
  // The identity map passes the indices through unchanged, so this form needs one index per
  // dimension; a rank 2 memref gets (d0, d1) -> (d0, d1).
  auto type = cast<MemRefType>(memref.getType());
  build(builder, state, memref,
        builder.getMultiDimIdentityMap(static_cast<unsigned>(type.getRank())),
        indices);
}

void AffineLoadOp::build(OpBuilder &builder, OperationState &state,
                         Value memref, AffineMap map, ValueRange mapOperands) {
  // The memref goes in front of the map operands, and the result type comes from its element type,
  // so the caller cannot choose a mismatching one.
  state.addOperands(memref);
  state.addOperands(mapOperands);
  state.addAttribute("map", builder.getAffineMapAttr(map));
  state.addTypes(cast<MemRefType>(memref.getType()).getElementType());
}

MemRefType AffineLoadOp::getMemRefType() {
  return cast<MemRefType>(getMemRef().getType());
}
AffineMap AffineLoadOp::getAffineMap() {
  auto attr = getOperation()->getAttrOfType<AffineMapAttr>("map");
  // A null map instead of a failed access lets verify() report the missing attribute as an error.
  return attr ? attr.getValue() : AffineMap();
}

LogicalResult AffineLoadOp::verify() {
  if (failed(verifyAccess(getOperation(), getMemRef(), getAffineMap(),
                          getMapOperands())))
    return failure();
  // getMemRefType casts without checking, so this comparison has to come after verifyAccess has
  // confirmed the memref type.
  if (getResult().getType() != getMemRefType().getElementType())
    return emitOpError("result type must match the memref element type");
  return success();
}

void AffineLoadOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  // The read is tied to the memref operand, so analyses can relate it to writes to the same value.
  effects.emplace_back(MemoryEffects::Effect::Read, getMemRef());
}

ArrayRef<StringRef> AffineStoreOp::getAttributeNames() {
  static const StringRef names[] = {"map"};
  return names;
}

void AffineStoreOp::build(OpBuilder &builder, OperationState &state,
                          Value value, Value memref, ValueRange indices) {
  auto type = cast<MemRefType>(memref.getType());
  build(builder, state, value, memref,
        builder.getMultiDimIdentityMap(static_cast<unsigned>(type.getRank())),
        indices);
}

void AffineStoreOp::build(OpBuilder &builder, OperationState &state,
                          Value value, Value memref, AffineMap map,
                          ValueRange mapOperands) {
  // Store takes the value first, then the memref, then the map operands, which differs from load,
  // where the memref is operand 0. A store has no result, so no type is added.
  state.addOperands({value, memref});
  state.addOperands(mapOperands);
  state.addAttribute("map", builder.getAffineMapAttr(map));
}

MemRefType AffineStoreOp::getMemRefType() {
  return cast<MemRefType>(getMemRef().getType());
}
AffineMap AffineStoreOp::getAffineMap() {
  auto attr = getOperation()->getAttrOfType<AffineMapAttr>("map");
  return attr ? attr.getValue() : AffineMap();
}

LogicalResult AffineStoreOp::verify() {
  if (failed(verifyAccess(getOperation(), getMemRef(), getAffineMap(),
                          getMapOperands())))
    return failure();
  // As in load, the unchecked cast in getMemRefType relies on verifyAccess having run before.
  if (getValueToStore().getType() != getMemRefType().getElementType())
    return emitOpError("value type must match the memref element type");
  return success();
}

void AffineStoreOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  effects.emplace_back(MemoryEffects::Effect::Write, getMemRef());
}
