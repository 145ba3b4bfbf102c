//===- TestDialect.cpp - The "test" dialect of the building tests --------===//
#include "TestDialect.h"

using namespace norv;
using namespace norv::test;

// Implements the ops the tests build their IR from. The constructor registers the op classes with
// the context that loads the dialect. Each build method only fills an OperationState with
// operands, types, attributes, successors or regions, and the fold methods return an attribute, an
// existing value or an empty result. materializeConstant goes the other way, from an attribute to
// a ConstantOp.
TestDialect::TestDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<TestDialect>()) {
  addOperations<ConstantOp, AddOp, UseOp, DefOp, TerminatorOp, BranchOp,
                NoTerminatorRegionOp, RegionOp, IsolatedOp, NeedsAttrOp>();
}

Operation *TestDialect::materializeConstant(OpBuilder &builder, Attribute value,
                                            Type type, Location loc) {
  auto intAttr = dyn_cast<IntegerAttr>(value);
  // ConstantOp takes its result type from the attribute, so a differing type would yield a
  // constant of the wrong type. Null reports that no constant was made.
  if (!intAttr || intAttr.getType() != type)
    return nullptr;
  return builder.create<ConstantOp>(loc, intAttr).getOperation();
}

ArrayRef<StringRef> ConstantOp::getAttributeNames() {
  // Static storage, because the returned ArrayRef only points at the array.
  static const StringRef names[] = {"value"};
  return names;
}

void ConstantOp::build(OpBuilder &, OperationState &state, IntegerAttr value) {
  state.addAttribute("value", value);
  state.addTypes(value.getType());
}

OpFoldResult ConstantOp::fold(FoldAdaptor) {
  return getOperation()->getAttr("value");
}

void AddOp::build(OpBuilder &, OperationState &state, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  state.addTypes(lhs.getType());
}

OpFoldResult AddOp::fold(FoldAdaptor adaptor) {
  // An operand that is not constant arrives as a null attribute, which this cast lets through as
  // null.
  auto lhs = dyn_cast_if_present<IntegerAttr>(adaptor.getOperand(0));
  auto rhs = dyn_cast_if_present<IntegerAttr>(adaptor.getOperand(1));
  // Two constants give a new attribute, for example 2 + 3 gives 5.
  if (lhs && rhs)
    return IntegerAttr::get(getType(), lhs.getInt() + rhs.getInt());
  // For x + 0 the result is the existing operand x, not an attribute. A zero on the left with a
  // non-constant right operand gets the empty result below.
  if (rhs && rhs.getInt() == 0)
    return getOperation()->getOperand(0);
  return OpFoldResult();
}

void UseOp::build(OpBuilder &, OperationState &state, ValueRange operands) {
  state.addOperands(operands);
}

void DefOp::build(OpBuilder &, OperationState &state, Type type) {
  state.addTypes(type);
}

void TerminatorOp::build(OpBuilder &, OperationState &state,
                         ValueRange operands) {
  state.addOperands(operands);
}

void BranchOp::build(OpBuilder &, OperationState &state, BlockRange dests,
                     ValueRange operands) {
  state.addSuccessors(dests);
  state.addOperands(operands);
}

void NoTerminatorRegionOp::build(OpBuilder &, OperationState &state,
                                 TypeRange results, ValueRange operands) {
  state.addTypes(results);
  state.addOperands(operands);
  // The region starts without blocks; the tests add them.
  state.addRegion();
}

void RegionOp::build(OpBuilder &, OperationState &state, TypeRange results,
                     ValueRange operands) {
  state.addTypes(results);
  state.addOperands(operands);
  state.addRegion();
}

void IsolatedOp::build(OpBuilder &, OperationState &state) {
  state.addRegion();
}

// Sets no attribute, so a freshly built op fails verify until "count" is added.
void NeedsAttrOp::build(OpBuilder &, OperationState &) {}

LogicalResult NeedsAttrOp::verify() {
  // Null both when "count" is absent and when it holds another kind of attribute.
  if (!getOperation()->getAttrOfType<IntegerAttr>("count"))
    return emitOpError() << "requires an integer 'count' attribute";
  return success();
}
