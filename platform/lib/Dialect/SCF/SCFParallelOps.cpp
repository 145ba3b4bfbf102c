//===- SCFParallelOps.cpp - scf.forall, scf.parallel and terminators ------===//
//
// The parallel loops: `scf.forall` with its `scf.forall.in_parallel`
// terminator, and `scf.parallel` with `scf.reduce` / `scf.reduce.return`.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/SCF/SCFOps.h>

using namespace norv;
using namespace norv::scf;

//===----------------------------------------------------------------------===//
// InParallelOp
//===----------------------------------------------------------------------===//

OpOperand *scf::getParallelCombiningDestination(Operation *op) {
  // Ops that implement the interface name their own destination operand, so this general path is
  // tried before the match by name below.
  if (auto member = dyn_cast<ParallelCombiningMemberOpInterface>(op))
    return &member.getUpdatedDestination();
  // This op is matched by its registered name, so no tensor dialect header is needed here. Operand
  // 0 is the source slice and operand 1 the destination. The count check keeps the index in range
  // on a malformed op.
  if (op->getName().getStringRef() == "tensor.parallel_insert_slice" &&
      op->getNumOperands() >= 2)
    return &op->getOpOperand(1);
  // Null means "not a combining op": InParallelOp::verify reports it as an error, while
  // ForallOp::getCombiningOps skips the op.
  return nullptr;
}

// The new block stays empty, which is a valid terminator: a forall without shared outputs has
// nothing to combine.
void InParallelOp::build(OpBuilder &, OperationState &state) {
  Region *region = state.addRegion();
  region->push_back(new Block());
}

LogicalResult InParallelOp::verify() {
  Region &region = getRegion();
  // region.front() below needs a block to exist.
  if (region.empty())
    return emitOpError("expects a body block");
  // The parent may be missing or another kind of op. The destination then has nothing to be
  // compared with, and only the kind of the body ops is checked.
  auto forall = dyn_cast_if_present<ForallOp>(getOperation()->getParentOp());
  for (Operation &op : region.front()) {
    OpOperand *dest = getParallelCombiningDestination(&op);
    if (!dest)
      return emitOpError("expected only parallel combining ops in the body, "
                         "got '")
             << op.getName().getStringRef() << "'";
    if (!forall)
      continue;
    // The comparison is by value identity, so inserting into the tensor outside the loop, rather
    // than the block argument that stands for it, is rejected.
    bool isSharedOut = false;
    for (BlockArgument arg : forall.getRegionIterArgs())
      isSharedOut |= dest->get() == Value(arg);
    // The error is attached to the offending inner op, not to the terminator, so the diagnostic
    // points at the bad insertion.
    if (!isSharedOut)
      return op.emitOpError(
          "may only insert into an output block argument of the parent loop");
  }
  return success();
}

// Returns the body ops in order without filtering. ForallOp::getCombiningOps narrows this list
// down to one shared output.
SmallVector<Operation *> InParallelOp::getYieldingOps() {
  SmallVector<Operation *> ops;
  for (Operation &op : *getBody())
    ops.push_back(&op);
  return ops;
}

// Maps a shared output argument of the parent loop to the loop result it produces. Induction
// variables, arguments of other blocks and a parent that is not a scf.forall give a null result.
OpResult InParallelOp::getParentResult(BlockArgument bbArg) {
  auto forall = dyn_cast_if_present<ForallOp>(getOperation()->getParentOp());
  if (!forall || bbArg.getOwner() != forall.getBody() ||
      bbArg.getArgNumber() < forall.getRank())
    return OpResult();
  // Induction variables come first in the body, so they are subtracted: with rank 2, argument 3
  // belongs to result 1.
  return forall->getResult(bbArg.getArgNumber() - forall.getRank());
}

//===----------------------------------------------------------------------===//
// ForallOp
//===----------------------------------------------------------------------===//

namespace {
/// Splits mixed entries into static values (kDynamic for values) and the
/// dynamic values.
void dispatchMixed(ArrayRef<OpFoldResult> mixed, SmallVectorImpl<int64_t> &st,
                   SmallVectorImpl<Value> &dyn) {
  // `st` gets one entry per dimension while `dyn` is packed. For example, {4, %n, 8} gives st =
  // {4, kDynamic, 8} and dyn = {%n}; combineMixed relies on this pairing to undo the split.
  for (OpFoldResult ofr : mixed) {
    if (auto value = ofr.dyn_cast<Value>()) {
      st.push_back(ShapedType::kDynamic);
      dyn.push_back(value);
      continue;
    }
    std::optional<int64_t> c = getConstantIntValue(ofr);
    assert(c && "bound attributes must be integers");
    st.push_back(c ? *c : 0);
  }
}

// Inverse of dispatchMixed: walks the static values and takes the next dynamic operand at each
// kDynamic entry, so the order of the operands decides which dimension they belong to.
SmallVector<OpFoldResult> combineMixed(NorvContext *ctx,
                                       ArrayRef<int64_t> staticValues,
                                       OperandRange dynamicValues) {
  SmallVector<OpFoldResult> mixed;
  // Advances only on dynamic entries. With {kDynamic, 4, kDynamic} and operands {%a, %b}, the
  // third dimension reads operand 1, not 2.
  unsigned next = 0;
  Builder b(ctx);
  for (int64_t v : staticValues) {
    // If there are fewer operands than kDynamic entries, the rest become null entries instead of
    // reading past the range. ForallOp::verify rejects such an op.
    if (ShapedType::isDynamic(v))
      mixed.push_back(next < dynamicValues.size()
                          ? OpFoldResult(dynamicValues[next++])
                          : OpFoldResult());
    else
      mixed.push_back(b.getIndexAttr(v));
  }
  return mixed;
}

// Counts the kDynamic entries, which is the number of operands the matching segment must hold.
size_t countDynamic(ArrayRef<int64_t> values) {
  size_t n = 0;
  for (int64_t v : values)
    n += ShapedType::isDynamic(v);
  return n;
}
} // namespace

ArrayRef<StringRef> ForallOp::getAttributeNames() {
  // The static array outlives the call, so the returned ArrayRef stays valid. Of these names only
  // `mapping` is optional: build leaves it out when no mapping is given.
  static const StringRef names[] = {"staticLowerBound", "staticUpperBound",
                                    "staticStep", "mapping",
                                    "operandSegmentSizes"};
  return names;
}

// Builds the whole op: operands and attributes first, then the result types, then a body that
// already has its terminator when the callback runs.
void ForallOp::build(OpBuilder &builder, OperationState &state,
                     ArrayRef<OpFoldResult> lbs, ArrayRef<OpFoldResult> ubs,
                     ArrayRef<OpFoldResult> steps, ValueRange outputs,
                     std::optional<ArrayAttr> mapping,
                     BodyBuilderFn bodyBuilder) {
  assert(lbs.size() == ubs.size() && ubs.size() == steps.size() &&
         "one lower bound, upper bound and step per dimension");
  SmallVector<int64_t> staticLbs, staticUbs, staticSteps;
  SmallVector<Value> dynLbs, dynUbs, dynSteps;
  dispatchMixed(lbs, staticLbs, dynLbs);
  dispatchMixed(ubs, staticUbs, dynUbs);
  dispatchMixed(steps, staticSteps, dynSteps);
  // The order lower bounds, upper bounds, steps, outputs is fixed: it must match both the segment
  // sizes below and the group numbers 0 to 3 used by the accessors.
  state.addOperands(dynLbs);
  state.addOperands(dynUbs);
  state.addOperands(dynSteps);
  state.addOperands(outputs);
  state.addAttribute("staticLowerBound",
                     builder.getDenseI64ArrayAttr(staticLbs));
  state.addAttribute("staticUpperBound",
                     builder.getDenseI64ArrayAttr(staticUbs));
  state.addAttribute("staticStep", builder.getDenseI64ArrayAttr(staticSteps));
  // Both an absent optional and a null attribute inside it count as "no mapping".
  if (mapping && *mapping)
    state.addAttribute("mapping", *mapping);
  // The bound segments count only the dynamic values, not the dimensions. For bounds (0, 0) to (4,
  // %n), steps (1, 1) and one output, the sizes are {0, 1, 0, 1}.
  state.addAttribute(
      "operandSegmentSizes",
      builder.getDenseI32ArrayAttr({static_cast<int32_t>(dynLbs.size()),
                                    static_cast<int32_t>(dynUbs.size()),
                                    static_cast<int32_t>(dynSteps.size()),
                                    static_cast<int32_t>(outputs.size())}));
  // Each shared output yields one result of the same type, in the same order. The tied-result
  // lookups depend on this.
  for (Value out : outputs)
    state.addTypes(out.getType());

  Region *region = state.addRegion();
  Block *body = new Block();
  region->push_back(body);
  // One index argument per dimension comes first and the shared outputs follow. Code that
  // subtracts the rank from an argument number relies on this layout.
  for (size_t i = 0; i < ubs.size(); ++i)
    body->addArgument(builder.getIndexType(), state.location);
  for (Value out : outputs)
    body->addArgument(out.getType(), state.location);

  // Restores the caller's insertion point on return, since the builder is moved into the new body
  // below.
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToEnd(body);
  // The terminator is created before the callback runs. The callback then inserts at the block
  // start, so its ops land in front of the terminator and it must not create a terminator of its
  // own.
  builder.create<InParallelOp>(state.location);
  if (bodyBuilder) {
    builder.setInsertionPointToStart(body);
    bodyBuilder(builder, state.location, ValueRange(body->getArguments()));
  }
}

// Shorthand for a normalized loop: each dimension runs from 0 with step 1. The constants are
// attributes, so they add no operands.
void ForallOp::build(OpBuilder &builder, OperationState &state,
                     ArrayRef<OpFoldResult> ubs, ValueRange outputs,
                     std::optional<ArrayAttr> mapping,
                     BodyBuilderFn bodyBuilder) {
  SmallVector<OpFoldResult> lbs(ubs.size(), builder.getIndexAttr(0));
  SmallVector<OpFoldResult> steps(ubs.size(), builder.getIndexAttr(1));
  build(builder, state, lbs, ubs, steps, outputs, mapping, bodyBuilder);
}

// Checks attributes, operands and results only. The body block is left to verifyRegions.
LogicalResult ForallOp::verify() {
  auto lbAttr =
      getOperation()->getAttrOfType<DenseI64ArrayAttr>("staticLowerBound");
  auto ubAttr =
      getOperation()->getAttrOfType<DenseI64ArrayAttr>("staticUpperBound");
  auto stepAttr =
      getOperation()->getAttrOfType<DenseI64ArrayAttr>("staticStep");
  // This check has to come first, because getRank and the static bound getters use these
  // attributes without testing for null.
  if (!lbAttr || !ubAttr || !stepAttr)
    return emitOpError("requires 'staticLowerBound', 'staticUpperBound' and "
                       "'staticStep' dense i64 arrays");
  auto rank = ubAttr.size();
  if (lbAttr.size() != rank || stepAttr.size() != rank)
    return emitOpError("lower bounds, upper bounds and steps must have the "
                       "same rank");
  // combineMixed hands out operands by counting kDynamic entries, so a mismatch in a group would
  // leave a bound without a value or an operand unused.
  if (countDynamic(lbAttr.asArrayRef()) != getDynamicLowerBound().size() ||
      countDynamic(ubAttr.asArrayRef()) != getDynamicUpperBound().size() ||
      countDynamic(stepAttr.asArrayRef()) != getDynamicStep().size())
    return emitOpError("expected as many dynamic bound operands as dynamic "
                       "entries in the static bounds");
  // The shared outputs are the last operand group, so dropping that many operands from the end
  // leaves exactly the bounds and steps.
  for (Value v :
       getOperands().take_front(getOperands().size() - getOutputs().size()))
    if (!v.getType().isIndex())
      return emitOpError("bound operands must be of index type");
  // kDynamic is a marker and not a real step, so it is skipped before the sign test. Zero is
  // rejected too, as the loop would not advance.
  for (int64_t step : stepAttr.asArrayRef())
    if (!ShapedType::isDynamic(step) && step <= 0)
      return emitOpError("constant steps must be positive");
  OperandRange outputs = getOutputs();
  if (outputs.size() != getNumResults())
    return emitOpError("expected as many results as shared outputs");
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (outputs[i].getType() != getResult(i).getType())
      return emitOpError("shared output #")
             << static_cast<int64_t>(i) << " and result types differ";
  // The mapping is optional, but when present it is matched to dimensions by position, even if the
  // loop has rank 0.
  if (std::optional<ArrayAttr> mapping = getMapping())
    if (static_cast<int64_t>(mapping->size()) != static_cast<int64_t>(rank))
      return emitOpError("mapping must have one entry per loop dimension");
  return success();
}

// Checks that the body arguments follow the layout made by build: induction variables first, then
// one argument per shared output.
LogicalResult ForallOp::verifyRegions() {
  Block *body = getBody();
  unsigned rank = getRank();
  // A loop of rank 2 with one shared output needs 3 arguments. The checks below index arguments by
  // number and depend on this count.
  if (body->getNumArguments() != rank + getNumOutputs())
    return emitOpError("body must have one index argument per dimension and "
                       "one argument per shared output");
  for (unsigned i = 0; i < rank; ++i)
    if (!body->getArgument(i).getType().isIndex())
      return emitOpError("induction variables must be of index type");
  OperandRange outputs = getOutputs();
  // Output i lives at argument rank + i, past the induction variables.
  for (unsigned i = 0, e = getNumOutputs(); i < e; ++i)
    if (body->getArgument(rank + i).getType() != outputs[i].getType())
      return emitOpError("shared output block argument #")
             << static_cast<int64_t>(i) << " type differs from its output";
  return success();
}

// The static array has an entry for each dimension, dynamic or not, so its length is the rank.
// Counting the dynamic operands would miss constant bounds.
unsigned ForallOp::getRank() {
  return static_cast<unsigned>(getStaticUpperBound().size());
}
// Entries equal to kDynamic stand for operands and must not be used as numbers; getMixedLowerBound
// gives the resolved form. As with the two getters below, the attribute must be present.
ArrayRef<int64_t> ForallOp::getStaticLowerBound() {
  return getOperation()
      ->getAttrOfType<DenseI64ArrayAttr>("staticLowerBound")
      .asArrayRef();
}
ArrayRef<int64_t> ForallOp::getStaticUpperBound() {
  return getOperation()
      ->getAttrOfType<DenseI64ArrayAttr>("staticUpperBound")
      .asArrayRef();
}
ArrayRef<int64_t> ForallOp::getStaticStep() {
  return getOperation()
      ->getAttrOfType<DenseI64ArrayAttr>("staticStep")
      .asArrayRef();
}
// Groups 0 to 2 hold only the dynamic entries, so index i here is not dimension i. Use the
// getMixed methods for access by dimension.
OperandRange ForallOp::getDynamicLowerBound() { return getODSOperands(0); }
OperandRange ForallOp::getDynamicUpperBound() { return getODSOperands(1); }
OperandRange ForallOp::getDynamicStep() { return getODSOperands(2); }
OperandRange ForallOp::getOutputs() { return getODSOperands(3); }
MutableArrayRef<OpOperand> ForallOp::getOutputsMutable() {
  // The slice points into the op's own operand storage. Writes through it change the op, and
  // getTiedOpResult and getTiedBlockArgument can work out an index from an operand's address.
  auto [start, length] = getODSOperandIndexAndLength(3);
  return getOperation()->getOpOperands().slice(start, length);
}

// Gives one entry per dimension: an index attribute for a static bound or the operand for a
// dynamic one. The upper bound and step versions work alike.
SmallVector<OpFoldResult> ForallOp::getMixedLowerBound() {
  return combineMixed(getContext(), getStaticLowerBound(),
                      getDynamicLowerBound());
}
SmallVector<OpFoldResult> ForallOp::getMixedUpperBound() {
  return combineMixed(getContext(), getStaticUpperBound(),
                      getDynamicUpperBound());
}
SmallVector<OpFoldResult> ForallOp::getMixedStep() {
  return combineMixed(getContext(), getStaticStep(), getDynamicStep());
}

// True when the lower bounds are all zero and the steps all one; the upper bounds do not matter. A
// loop of rank 0 counts as normalized.
bool ForallOp::isNormalized() {
  for (OpFoldResult lb : getMixedLowerBound())
    if (!isZeroInteger(lb))
      return false;
  for (OpFoldResult step : getMixedStep())
    if (!isOneInteger(step))
      return false;
  return true;
}

// A missing attribute becomes nullopt, so an optional that holds a value never holds a null
// attribute.
std::optional<ArrayAttr> ForallOp::getMapping() {
  if (auto mapping = getOperation()->getAttrOfType<ArrayAttr>("mapping"))
    return mapping;
  return std::nullopt;
}

// Returns null for an empty body or when the last op is of another kind, so it can be called on a
// half-built loop. Callers have to test the result.
InParallelOp ForallOp::getTerminator() {
  Block *body = getBody();
  if (body->empty())
    return InParallelOp();
  return dyn_cast<InParallelOp>(&body->back());
}

// Finds the index of a shared output from its address. With one dynamic upper bound and two
// outputs, the outputs are operands 1 and 2, so operand 2 gives result 1. A bound operand lies
// outside the slice and gives a null result.
OpResult ForallOp::getTiedOpResult(OpOperand *opOperand) {
  MutableArrayRef<OpOperand> outs = getOutputsMutable();
  if (outs.empty() || opOperand < outs.data() ||
      opOperand >= outs.data() + outs.size())
    return OpResult();
  return getResult(static_cast<unsigned>(opOperand - outs.data()));
}

// Uses the same address test as getTiedOpResult. The index goes into the region iter args, which
// already leave out the induction variables, so no rank is added.
BlockArgument ForallOp::getTiedBlockArgument(OpOperand *opOperand) {
  MutableArrayRef<OpOperand> outs = getOutputsMutable();
  if (outs.empty() || opOperand < outs.data() ||
      opOperand >= outs.data() + outs.size())
    return BlockArgument();
  return getRegionIterArgs()[static_cast<size_t>(opOperand - outs.data())];
}

// Goes the other way, from body argument to operand. Induction variables and arguments of other
// blocks have no tied operand and give null.
OpOperand *ForallOp::getTiedOpOperand(BlockArgument bbArg) {
  if (bbArg.getOwner() != getBody() || bbArg.getArgNumber() < getRank())
    return nullptr;
  return &getOutputsMutable()[bbArg.getArgNumber() - getRank()];
}

// Collects the terminator's ops that write to the given shared output, in body order. The list is
// empty if the terminator is missing or nothing targets the argument, and may hold several ops for
// one output.
SmallVector<Operation *> ForallOp::getCombiningOps(BlockArgument bbArg) {
  SmallVector<Operation *> ops;
  InParallelOp terminator = getTerminator();
  if (!terminator)
    return ops;
  for (Operation *op : terminator.getYieldingOps())
    if (OpOperand *dest = getParallelCombiningDestination(op))
      if (dest->get() == Value(bbArg))
        ops.push_back(op);
  return ops;
}

// The optional always holds a value here, with one entry per dimension.
std::optional<SmallVector<Value>> ForallOp::getLoopInductionVars() {
  SmallVector<Value> ivs;
  for (BlockArgument arg : getInductionVars())
    ivs.push_back(arg);
  return ivs;
}

// Returns the loop only if the value is one of its induction variables. Null values, op results
// and shared output arguments all give a null op.
ForallOp scf::getForallOpThreadIndexOwner(Value value) {
  auto arg = dyn_cast_if_present<BlockArgument>(value);
  if (!arg)
    return ForallOp();
  auto forall = dyn_cast_if_present<ForallOp>(arg.getOwner()->getParentOp());
  // The body check comes before the argument number, because the number only has a meaning within
  // that block.
  if (forall && arg.getOwner() == forall.getBody() &&
      arg.getArgNumber() < forall.getRank())
    return forall;
  return ForallOp();
}

//===----------------------------------------------------------------------===//
// ReduceReturnOp, ReduceOp
//===----------------------------------------------------------------------===//

void ReduceReturnOp::build(OpBuilder &, OperationState &state, Value result) {
  state.addOperands(result);
}

// Compares the operand with the first argument only. ReduceOp::verifyRegions requires both
// arguments to have the reduced operand's type, so together the checks make all the types agree.
LogicalResult ReduceReturnOp::verify() {
  Block *block = getOperation()->getBlock();
  if (!block || block->getNumArguments() != 2 ||
      block->getArgument(0).getType() != getOperand().getType())
    return emitOpError("operand type must match the reduction's argument "
                       "types");
  return success();
}

// The form without operands has no regions either. It ends a scf.parallel that has no init values.
void ReduceOp::build(OpBuilder &, OperationState &) {}

// Makes one region per operand with an empty block. The caller must still fill each block and end
// it with scf.reduce.return, or verifyRegions fails.
void ReduceOp::build(OpBuilder &, OperationState &state, ValueRange operands) {
  state.addOperands(operands);
  for (Value operand : operands) {
    Region *region = state.addRegion();
    Block *block = new Block();
    region->push_back(block);
    // The two arguments are the two partial values to combine, so both have the operand's type.
    block->addArgument(operand.getType(), state.location);
    block->addArgument(operand.getType(), state.location);
  }
}

// Region i reduces operand i, so the counts must match before the loop pairs them up by index.
LogicalResult ReduceOp::verifyRegions() {
  if (getOperation()->getNumRegions() != getNumOperands())
    return emitOpError("expects one reduction region per operand");
  for (unsigned i = 0, e = getNumOperands(); i < e; ++i) {
    Region &region = getReduction(i);
    Type type = getOperand(i).getType();
    if (region.empty() || !region.hasOneBlock())
      return emitOpError("reduction region #")
             << static_cast<int64_t>(i) << " must have one block";
    Block &block = region.front();
    if (block.getNumArguments() != 2 ||
        block.getArgument(0).getType() != type ||
        block.getArgument(1).getType() != type)
      return emitOpError("reduction region #")
             << static_cast<int64_t>(i)
             << " must take two arguments of the operand's type";
    // The emptiness test has to precede block.back(), which needs at least one op.
    if (block.empty() || !isa<ReduceReturnOp>(&block.back()))
      return emitOpError("reduction region #")
             << static_cast<int64_t>(i) << " must end in 'scf.reduce.return'";
  }
  return success();
}

//===----------------------------------------------------------------------===//
// ParallelOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ParallelOp::getAttributeNames() {
  // Bounds and steps are all operands in this op, so unlike scf.forall there are no static arrays
  // to list.
  static const StringRef names[] = {"operandSegmentSizes"};
  return names;
}

namespace {
// Shared by both build methods: adds operands, segment sizes, result types and a body with one
// index argument per loop. Init values get no body argument, as they are combined through
// scf.reduce. The terminator is left to the caller.
Block *buildParallelHeader(OpBuilder &builder, OperationState &state,
                           ValueRange lbs, ValueRange ubs, ValueRange steps,
                           ValueRange initVals) {
  assert(lbs.size() == ubs.size() && ubs.size() == steps.size() &&
         "one lower bound, upper bound and step per dimension");
  state.addOperands(lbs);
  state.addOperands(ubs);
  state.addOperands(steps);
  state.addOperands(initVals);
  state.addAttribute(
      "operandSegmentSizes",
      builder.getDenseI32ArrayAttr({static_cast<int32_t>(lbs.size()),
                                    static_cast<int32_t>(ubs.size()),
                                    static_cast<int32_t>(steps.size()),
                                    static_cast<int32_t>(initVals.size())}));
  for (Value init : initVals)
    state.addTypes(init.getType());
  Region *region = state.addRegion();
  Block *body = new Block();
  region->push_back(body);
  for (size_t i = 0; i < lbs.size(); ++i)
    body->addArgument(builder.getIndexType(), state.location);
  return body;
}
} // namespace

// Without init values the terminator is always the empty scf.reduce, so it is created first and
// the callback inserts in front of it.
void ParallelOp::build(OpBuilder &builder, OperationState &state,
                       ValueRange lbs, ValueRange ubs, ValueRange steps,
                       BodyBuilderFn bodyBuilder) {
  Block *body = buildParallelHeader(builder, state, lbs, ubs, steps, {});
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToEnd(body);
  builder.create<ReduceOp>(state.location);
  if (bodyBuilder) {
    builder.setInsertionPointToStart(body);
    bodyBuilder(builder, state.location, ValueRange(body->getArguments()));
  }
}

// With init values, the callback must create the scf.reduce itself, since only it knows the values
// to reduce. The terminator therefore cannot be made beforehand as in the overload above.
void ParallelOp::build(OpBuilder &builder, OperationState &state,
                       ValueRange lbs, ValueRange ubs, ValueRange steps,
                       ValueRange initVals,
                       BodyBuilderWithInitsFn bodyBuilder) {
  Block *body = buildParallelHeader(builder, state, lbs, ubs, steps, initVals);
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToStart(body);
  if (bodyBuilder)
    bodyBuilder(builder, state.location, ValueRange(body->getArguments()),
                initVals);
  // Adds the empty scf.reduce only if there are no init values and the callback did not end the
  // body with one, which avoids a second terminator.
  if (initVals.empty() && (body->empty() || !isa<ReduceOp>(&body->back()))) {
    builder.setInsertionPointToEnd(body);
    builder.create<ReduceOp>(state.location);
  }
}

LogicalResult ParallelOp::verify() {
  // The accessors used below split the operands into groups by these sizes, so the attribute is
  // checked before anything else.
  auto segments =
      getOperation()->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes");
  if (!segments || segments.size() != 4)
    return emitOpError("requires 'operandSegmentSizes' with 4 entries");
  unsigned n = getNumLoops();
  if (getUpperBound().size() != n || getStep().size() != n)
    return emitOpError("expects as many upper bounds and steps as lower "
                       "bounds");
  if (n == 0)
    return emitOpError("needs at least one tuple element for lowerBound, "
                       "upperBound and step");
  // The three groups were just shown to have n entries each, so the first 3 * n operands are the
  // bounds and steps. Two loops give operands 0 to 5, and init values start at 6.
  for (Value v : getOperands().take_front(3 * n))
    if (!v.getType().isIndex())
      return emitOpError("bounds and steps must be of index type");
  // Only steps known to be constant can be checked here; others pass.
  for (Value step : getStep())
    if (std::optional<int64_t> c = getConstantIntValue(step))
      if (*c <= 0)
        return emitOpError("constant step operand must be positive");
  OperandRange inits = getInitVals();
  if (inits.size() != getNumResults())
    return emitOpError("expects as many results as init values");
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (inits[i].getType() != getResult(i).getType())
      return emitOpError("init #")
             << static_cast<int64_t>(i) << " and result types differ";
  return success();
}

// Checks the body against the op: index arguments, a closing scf.reduce, and reduced values that
// match the results by position.
LogicalResult ParallelOp::verifyRegions() {
  Block *body = getBody();
  if (body->getNumArguments() != getNumLoops())
    return emitOpError("body must have one argument per dimension");
  for (BlockArgument arg : body->getArguments())
    if (!arg.getType().isIndex())
      return emitOpError("induction variables must be of index type");
  ReduceOp reduce = getReduceOp();
  if (!reduce)
    return emitOpError("body must end in 'scf.reduce'");
  // Errors about the reduced values are reported on the scf.reduce. Equal counts also make the
  // indexed type comparison below stay in range.
  if (reduce->getNumOperands() != getNumResults())
    return reduce.emitOpError("expects ")
           << static_cast<int64_t>(getNumResults())
           << " operands to match the parent's results";
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (reduce->getOperand(i).getType() != getResult(i).getType())
      return reduce.emitOpError("operand #")
             << static_cast<int64_t>(i) << " type differs from result type";
  return success();
}

// The lower bound group has one operand per loop, constant or not, so its size is the number of
// loops.
unsigned ParallelOp::getNumLoops() {
  return static_cast<unsigned>(getODSOperands(0).size());
}
OperandRange ParallelOp::getLowerBound() { return getODSOperands(0); }
OperandRange ParallelOp::getUpperBound() { return getODSOperands(1); }
OperandRange ParallelOp::getStep() { return getODSOperands(2); }
OperandRange ParallelOp::getInitVals() { return getODSOperands(3); }
MutableArrayRef<OpOperand> ParallelOp::getInitValsMutable() {
  // Group 3 starts after the bounds and steps. The slice refers to the op's own operands, so
  // changes through it update the op.
  auto [start, length] = getODSOperandIndexAndLength(3);
  return getOperation()->getOpOperands().slice(start, length);
}

// Null when the body is empty or ends in another op, which verifyRegions turns into an error.
ReduceOp ParallelOp::getReduceOp() {
  Block *body = getBody();
  if (body->empty())
    return ReduceOp();
  return dyn_cast<ReduceOp>(&body->back());
}

std::optional<SmallVector<Value>> ParallelOp::getLoopInductionVars() {
  SmallVector<Value> ivs;
  for (BlockArgument arg : getInductionVars())
    ivs.push_back(arg);
  return ivs;
}

namespace {
// Converts operands one by one and keeps their order, so entry i belongs to loop i.
SmallVector<OpFoldResult> asOfrs(OperandRange values) {
  SmallVector<OpFoldResult> ofrs;
  for (Value v : values)
    ofrs.push_back(getAsOpFoldResult(v));
  return ofrs;
}
} // namespace

// The three bound queries always return a value, because each bound is an explicit operand of the
// op.
std::optional<SmallVector<OpFoldResult>> ParallelOp::getLoopLowerBounds() {
  return asOfrs(getLowerBound());
}
std::optional<SmallVector<OpFoldResult>> ParallelOp::getLoopUpperBounds() {
  return asOfrs(getUpperBound());
}
std::optional<SmallVector<OpFoldResult>> ParallelOp::getLoopSteps() {
  return asOfrs(getStep());
}

// Returns the loop whose body owns the value as a block argument, or null otherwise. No argument
// number check is needed as in the scf.forall version, since the body has only induction
// variables.
ParallelOp scf::getParallelForInductionVarOwner(Value value) {
  auto arg = dyn_cast_if_present<BlockArgument>(value);
  if (!arg)
    return ParallelOp();
  auto parallel =
      dyn_cast_if_present<ParallelOp>(arg.getOwner()->getParentOp());
  if (parallel && arg.getOwner() == parallel.getBody())
    return parallel;
  return ParallelOp();
}
