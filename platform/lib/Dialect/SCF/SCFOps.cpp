//===- SCFOps.cpp - scf.yield, scf.for and scf.if -------------------------===//
//
// Builders, verifiers and accessors of the sequential loop and the
// conditional, and the rebuilding of a loop with more loop-carried values.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/SCF/SCFOps.h>

using namespace norv;
using namespace norv::scf;

//===----------------------------------------------------------------------===//
// YieldOp
//===----------------------------------------------------------------------===//

void YieldOp::build(OpBuilder &, OperationState &state, ValueRange operands) {
  state.addOperands(operands);
}

namespace {
/// Checks that `yield` (the terminator of a region of `op`) yields values of
/// the op's result types.
LogicalResult verifyYieldTypes(Operation *op, Operation *yield) {
  // Callers pass null for an empty block, which is reported like a wrong terminator.
  if (!yield || !isa<YieldOp>(yield))
    return op->emitOpError("region must end in 'scf.yield'");
  // The counts are compared first because the loop below indexes the operands by result number.
  if (yield->getNumOperands() != op->getNumResults())
    return yield->emitOpError("expects ")
           << static_cast<int64_t>(op->getNumResults())
           << " operands to match the parent's results";
  for (unsigned i = 0, e = op->getNumResults(); i < e; ++i)
    if (yield->getOperand(i).getType() != op->getResult(i).getType())
      return yield->emitOpError("operand #")
             << static_cast<int64_t>(i)
             << " type does not match the parent's result type";
  return success();
}

bool isIntegerOrIndex(Type type) {
  return type.isIndex() || type.isSignlessInteger();
}
} // namespace

//===----------------------------------------------------------------------===//
// ForOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ForOp::getAttributeNames() {
  static const StringRef names[] = {"unsignedCmp"};
  return names;
}

// Fixes the layout that the accessors below rely on: operands are lb, ub, step and then the inits,
// so init i is operand i + 3. Body argument 0 is the induction variable and argument i + 1 belongs
// to init i, as does result i.
void ForOp::build(OpBuilder &builder, OperationState &state, Value lb, Value ub,
                  Value step, ValueRange initArgs, BodyBuilderFn bodyBuilder,
                  bool unsignedCmp) {
  state.addOperands({lb, ub, step});
  state.addOperands(initArgs);
  // The attribute's presence alone carries the flag; without it the bounds are compared as signed.
  if (unsignedCmp)
    state.addAttribute("unsignedCmp", builder.getUnitAttr());
  for (Value init : initArgs)
    state.addTypes(init.getType());

  Region *region = state.addRegion();
  Block *body = new Block();
  region->push_back(body);
  Value iv = body->addArgument(lb.getType(), state.location);
  for (Value init : initArgs)
    body->addArgument(init.getType(), state.location);

  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToStart(body);
  if (bodyBuilder)
    bodyBuilder(builder, state.location, iv,
                ValueRange(body->getArguments().drop_front(1)));
  // An empty yield is correct only for a loop without iteration arguments. With inits, the caller
  // has to create the yield, either in bodyBuilder or afterwards, because the values to carry over
  // are not known here.
  if (initArgs.empty() && (body->empty() || !isa<YieldOp>(&body->back())))
    builder.create<YieldOp>(state.location);
}

LogicalResult ForOp::verify() {
  Type type = getLowerBound().getType();
  if (!isIntegerOrIndex(type))
    return emitOpError("bounds and step must be of index or integer type");
  if (getUpperBound().getType() != type || getStep().getType() != type)
    return emitOpError("lower bound, upper bound and step must have the "
                       "same type");
  // Only a constant step can be checked here; a step known at run time alone passes the verifier.
  if (std::optional<int64_t> step = getConstantIntValue(getStep()))
    if (*step <= 0)
      return emitOpError("constant step operand must be positive");
  OperandRange inits = getInitArgs();
  if (inits.size() != getNumResults())
    return emitOpError("expected as many results as iter_args inits");
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (inits[i].getType() != getResult(i).getType())
      return emitOpError("init #")
             << static_cast<int64_t>(i) << " and result types differ";
  return success();
}

// Checks the body against the operands: one argument more than there are inits, matching types
// position by position, and a final yield that matches the results.
LogicalResult ForOp::verifyRegions() {
  Block *body = getBody();
  if (body->getNumArguments() != 1 + getNumIterOperands())
    return emitOpError("body must have the induction variable and one "
                       "argument per init");
  if (getInductionVar().getType() != getLowerBound().getType())
    return emitOpError("induction variable must have the type of the bounds");
  OperandRange inits = getInitArgs();
  for (unsigned i = 0, e = getNumIterOperands(); i < e; ++i)
    if (body->getArgument(i + 1).getType() != inits[i].getType())
      return emitOpError("region iter_arg #")
             << static_cast<int64_t>(i) << " type differs from its init";
  return verifyYieldTypes(getOperation(),
                          body->empty() ? nullptr : &body->back());
}

bool ForOp::getUnsignedCmp() { return getOperation()->hasAttr("unsignedCmp"); }

void ForOp::setUnsignedCmp(bool value) {
  if (value)
    getOperation()->setAttr("unsignedCmp", UnitAttr::get(getContext()));
  else
    getOperation()->removeAttr("unsignedCmp");
}

// Returns no value unless both bounds and the step are constants and the step is positive, and 0
// for an empty range. SimplifyTrivialLoops decides on this number.
std::optional<uint64_t> ForOp::getConstantTripCount() {
  std::optional<int64_t> lb = getConstantIntValue(getLowerBound());
  std::optional<int64_t> ub = getConstantIntValue(getUpperBound());
  std::optional<int64_t> step = getConstantIntValue(getStep());
  if (!lb || !ub || !step || *step <= 0)
    return std::nullopt;
  // With lb 0 and ub -1 the signed comparison finds the range empty, while the unsigned one reads
  // ub as the largest 64-bit number and does not.
  bool empty = getUnsignedCmp()
                   ? static_cast<uint64_t>(*ub) <= static_cast<uint64_t>(*lb)
                   : *ub <= *lb;
  if (empty)
    return 0;
  // Subtracting as unsigned avoids signed overflow when the bounds lie more than INT64_MAX apart.
  uint64_t span = static_cast<uint64_t>(*ub) - static_cast<uint64_t>(*lb);
  // Rounds up by testing the remainder, since adding step - 1 first could wrap around. A span of
  // 10 with step 4 gives 2 + 1 = 3.
  return span / static_cast<uint64_t>(*step) +
         (span % static_cast<uint64_t>(*step) != 0);
}

// Returns a null op while the body is empty or ends in something else, as it can during
// construction, so callers must test the result.
YieldOp ForOp::getYieldOp() {
  Block *body = getBody();
  if (body->empty())
    return YieldOp();
  return dyn_cast<YieldOp>(&body->back());
}

// A missing yield gives an empty list here, the same as a yield without operands;
// getYieldedValuesMutable tells the two apart.
SmallVector<Value> ForOp::getYieldedValues() {
  SmallVector<Value> values;
  if (YieldOp yield = getYieldOp())
    for (Value v : yield->getOperands())
      values.push_back(v);
  return values;
}

std::optional<MutableArrayRef<OpOperand>> ForOp::getYieldedValuesMutable() {
  YieldOp yield = getYieldOp();
  if (!yield)
    return std::nullopt;
  return yield->getOpOperands();
}

// Body argument 0, the induction variable, has no init, and arguments of other blocks do not
// belong to this loop; both give null. Otherwise argument 2 maps to init 1, which is operand 4 of
// the loop.
OpOperand *ForOp::getTiedLoopInit(BlockArgument bbArg) {
  if (bbArg.getOwner() != getBody() || bbArg.getArgNumber() == 0)
    return nullptr;
  return &getInitArgsMutable()[bbArg.getArgNumber() - 1];
}

OpOperand *ForOp::getTiedLoopYieldedValue(BlockArgument bbArg) {
  if (bbArg.getOwner() != getBody() || bbArg.getArgNumber() == 0)
    return nullptr;
  YieldOp yield = getYieldOp();
  // A loop still under construction may yield fewer values than it has iteration arguments, so the
  // index is checked before use.
  if (!yield || bbArg.getArgNumber() - 1 >= yield->getNumOperands())
    return nullptr;
  return &yield->getOpOperand(bbArg.getArgNumber() - 1);
}

OpResult ForOp::getTiedLoopResult(BlockArgument bbArg) {
  if (bbArg.getOwner() != getBody() || bbArg.getArgNumber() == 0)
    return OpResult();
  return getResult(bbArg.getArgNumber() - 1);
}

// Operands 0 to 2 are the bounds and the step and have no result; operand 3 is the first init and
// maps to result 0.
OpResult ForOp::getTiedLoopResult(OpOperand *opOperand) {
  if (opOperand->getOwner() != getOperation() ||
      opOperand->getOperandNumber() < 3)
    return OpResult();
  return getResult(opOperand->getOperandNumber() - 3);
}

BlockArgument ForOp::getTiedLoopRegionIterArg(OpOperand *opOperand) {
  if (opOperand->getOwner() != getOperation() ||
      opOperand->getOperandNumber() < 3)
    return BlockArgument();
  // Subtracting 2 rather than 3 skips the induction variable: operand 3, the first init, belongs
  // to body argument 1.
  return getBody()->getArgument(opOperand->getOperandNumber() - 2);
}

// This loop has one dimension, so the list holds a single entry and is present in all cases; the
// same holds for the upper bound and the step.
std::optional<SmallVector<OpFoldResult>> ForOp::getLoopLowerBounds() {
  return SmallVector<OpFoldResult>{getAsOpFoldResult(getLowerBound())};
}
std::optional<SmallVector<OpFoldResult>> ForOp::getLoopUpperBounds() {
  return SmallVector<OpFoldResult>{getAsOpFoldResult(getUpperBound())};
}
std::optional<SmallVector<OpFoldResult>> ForOp::getLoopSteps() {
  return SmallVector<OpFoldResult>{getAsOpFoldResult(getStep())};
}

// Creates the larger loop in front of this one and hands the body over to
// moveBodyForAdditionalYields. Old inits come first, so the existing results keep their numbers
// and the added ones start at numOld.
FailureOr<ForOp>
ForOp::replaceWithAdditionalYields(RewriterBase &rewriter,
                                   ValueRange newInitOperands,
                                   bool replaceInitOperandUsesInLoop,
                                   const NewYieldValuesFn &newYieldValuesFn) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(getOperation());
  SmallVector<Value> inits;
  for (Value v : getInitArgs())
    inits.push_back(v);
  for (Value v : newInitOperands)
    inits.push_back(v);
  unsigned numOld = getNumIterOperands();
  auto newLoop = rewriter.create<ForOp>(
      getLoc(), getLowerBound(), getUpperBound(), getStep(), ValueRange(inits),
      nullptr, getUnsignedCmp());
  moveBodyForAdditionalYields(rewriter, getOperation(), newLoop, numOld,
                              newInitOperands, replaceInitOperandUsesInLoop,
                              newYieldValuesFn);
  return newLoop;
}

// Accepts a null value and returns a null loop for anything but argument 0 of an scf.for body;
// iteration arguments of the loop are refused by their number.
ForOp scf::getForInductionVarOwner(Value value) {
  auto arg = dyn_cast_if_present<BlockArgument>(value);
  if (!arg || arg.getArgNumber() != 0)
    return ForOp();
  auto forOp = dyn_cast_if_present<ForOp>(arg.getOwner()->getParentOp());
  if (forOp && arg.getOwner() == forOp.getBody())
    return forOp;
  return ForOp();
}

//===----------------------------------------------------------------------===//
// IfOp
//===----------------------------------------------------------------------===//

namespace {
/// Adds a block to `region`, fills it with `fill` (if any) and ends it with
/// an empty yield when `addYield` and the block has no terminator.
void buildIfRegion(OpBuilder &builder, Location loc, Region *region,
                   IfOp::RegionBuilderFn fill, bool addYield) {
  Block *block = new Block();
  region->push_back(block);
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToStart(block);
  if (fill)
    fill(builder, loc);
  // A yield that the fill callback has already created is kept, so the block does not get a second
  // one.
  if (addYield && (block->empty() || !isa<YieldOp>(&block->back())))
    builder.create<YieldOp>(loc);
}
} // namespace

void IfOp::build(OpBuilder &builder, OperationState &state,
                 TypeRange resultTypes, Value cond, bool withElseRegion) {
  state.addOperands(cond);
  state.addTypes(resultTypes);
  // Only an if without results can get its yields here. With results, the blocks are left without
  // a terminator until someone adds a yield of the right values.
  bool addYield = resultTypes.empty();
  Region *thenRegion = state.addRegion();
  // The else region is added even when it is not wanted, and then stays without a block. elseBlock
  // and the verifiers take that empty region to mean there is no else.
  Region *elseRegion = state.addRegion();
  buildIfRegion(builder, state.location, thenRegion, nullptr, addYield);
  if (withElseRegion)
    buildIfRegion(builder, state.location, elseRegion, nullptr, addYield);
}

void IfOp::build(OpBuilder &builder, OperationState &state, Value cond,
                 bool withElseRegion) {
  build(builder, state, TypeRange(), cond, withElseRegion);
}

void IfOp::build(OpBuilder &builder, OperationState &state,
                 TypeRange resultTypes, Value cond, RegionBuilderFn thenBuilder,
                 RegionBuilderFn elseBuilder) {
  state.addOperands(cond);
  state.addTypes(resultTypes);
  bool addYield = resultTypes.empty();
  Region *thenRegion = state.addRegion();
  Region *elseRegion = state.addRegion();
  buildIfRegion(builder, state.location, thenRegion, thenBuilder, addYield);
  // Without elseBuilder the region stays empty, which verify accepts only if the op has no
  // results.
  if (elseBuilder)
    buildIfRegion(builder, state.location, elseRegion, elseBuilder, addYield);
}

LogicalResult IfOp::verify() {
  if (!getCondition().getType().isInteger(1))
    return emitOpError("condition must be of type i1");
  // When the condition is false, the results can only come from the else block.
  if (getNumResults() != 0 && getElseRegion().empty())
    return emitOpError("must have an else block if defining values");
  if (getThenRegion().empty())
    return emitOpError("requires a then block");
  return success();
}

LogicalResult IfOp::verifyRegions() {
  for (Region *region : {&getThenRegion(), &getElseRegion()}) {
    // Reached for an if without an else; a missing then block is reported by verify.
    if (region->empty())
      continue;
    Block &block = region->front();
    if (block.getNumArguments() != 0)
      return emitOpError("regions must not have arguments");
    if (failed(verifyYieldTypes(getOperation(),
                                block.empty() ? nullptr : &block.back())))
      return failure();
  }
  return success();
}

Block *IfOp::elseBlock() {
  Region &region = getElseRegion();
  return region.empty() ? nullptr : &region.front();
}

// Needs an existing then block, unlike elseYield, which also copes with a missing else block.
YieldOp IfOp::thenYield() {
  Block *block = thenBlock();
  return block->empty() ? YieldOp() : dyn_cast<YieldOp>(&block->back());
}

YieldOp IfOp::elseYield() {
  Block *block = elseBlock();
  if (!block || block->empty())
    return YieldOp();
  return dyn_cast<YieldOp>(&block->back());
}

namespace {
// Places new operations in front of an existing terminator so that it stays last; a block without
// one is extended at its end.
OpBuilder bodyBuilderAt(Block *block, OpBuilder::Listener *listener) {
  if (!block->empty() && block->back().hasTrait<OpTrait::IsTerminator>())
    return OpBuilder::atBlockTerminator(block, listener);
  return OpBuilder::atBlockEnd(block, listener);
}
} // namespace

OpBuilder IfOp::getThenBodyBuilder(OpBuilder::Listener *listener) {
  return bodyBuilderAt(thenBlock(), listener);
}

OpBuilder IfOp::getElseBodyBuilder(OpBuilder::Listener *listener) {
  // An else region must exist before this is called, because bodyBuilderAt dereferences the block.
  assert(elseBlock() && "the if has no else region");
  return bodyBuilderAt(elseBlock(), listener);
}
