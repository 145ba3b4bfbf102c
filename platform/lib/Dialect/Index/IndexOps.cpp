//===- IndexOps.cpp - Registration, verifiers and folders of index -------===//
#include <norv/Dialect/Index/IndexOps.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::index;
using wexo::APInt;

// Implements the index dialect: constants of index and i1, signed arithmetic helpers and
// comparison. Each folder sees its constant operands as attributes, null where an operand is not
// constant, and brings them to 64 bits before computing. The result is an attribute or an existing
// operand, and materializeConstant makes an attribute into an index or boolean constant depending
// on its type. The constant accessors and getPred read their attributes unchecked, so they depend
// on the verifiers having passed.
IndexDialect::IndexDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<IndexDialect>()) {
  addAttributes<IndexCmpPredicateAttr>();
  addOperations<ConstantOp, BoolConstantOp, AddOp, SubOp, MulOp, MinSOp, MaxSOp,
                CmpOp>();
}

IndexDialect::~IndexDialect() = default;

Operation *IndexDialect::materializeConstant(OpBuilder &builder,
                                             Attribute value, Type type,
                                             Location loc) {
  auto intAttr = wexo::dyn_cast_if_present<IntegerAttr>(value);
  // The attribute must carry exactly the requested type, since the constant built below takes its
  // result type from the branch chosen and not from the attribute.
  if (!intAttr || intAttr.getType() != type)
    return nullptr;
  if (type.isIndex())
    return builder.create<ConstantOp>(loc, intAttr.getInt()).getOperation();
  // Comparisons fold to i1, which is why this dialect needs a boolean constant as well. Testing
  // for nonzero avoids the sign: read as a signed 1-bit number, true would be -1.
  if (type.isInteger(1))
    return builder.create<BoolConstantOp>(loc, !intAttr.getValue().isZero())
        .getOperation();
  return nullptr;
}

//===----------------------------------------------------------------------===//
// Constants
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ConstantOp::getAttributeNames() {
  static const StringRef names[] = {"value"};
  return names;
}

void ConstantOp::build(OpBuilder &builder, OperationState &state,
                       int64_t value) {
  state.addAttribute("value", builder.getIndexAttr(value));
  state.addTypes(builder.getIndexType());
}

// Checks attribute and result separately, because an operation created without the builder above
// can disagree between the two.
LogicalResult ConstantOp::verify() {
  auto attr = getOperation()->getAttrOfType<IntegerAttr>("value");
  if (!attr || !attr.getType().isIndex())
    return emitOpError("requires an index integer attribute 'value'");
  if (!getType().isIndex())
    return emitOpError("result must be index");
  return success();
}

OpFoldResult ConstantOp::fold(FoldAdaptor) {
  return getOperation()->getAttr("value");
}

int64_t ConstantOp::getValue() {
  return getOperation()->getAttrOfType<IntegerAttr>("value").getInt();
}

ArrayRef<StringRef> BoolConstantOp::getAttributeNames() {
  static const StringRef names[] = {"value"};
  return names;
}

void BoolConstantOp::build(OpBuilder &builder, OperationState &state,
                           bool value) {
  state.addAttribute("value", builder.getBoolAttr(value));
  state.addTypes(builder.getI1Type());
}

LogicalResult BoolConstantOp::verify() {
  auto attr = getOperation()->getAttrOfType<IntegerAttr>("value");
  if (!attr || !attr.getType().isInteger(1))
    return emitOpError("requires an i1 integer attribute 'value'");
  if (!getType().isInteger(1))
    return emitOpError("result must be i1");
  return success();
}

OpFoldResult BoolConstantOp::fold(FoldAdaptor) {
  return getOperation()->getAttr("value");
}

bool BoolConstantOp::getValue() {
  return !getOperation()
              ->getAttrOfType<IntegerAttr>("value")
              .getValue()
              .isZero();
}

//===----------------------------------------------------------------------===//
// Arithmetic
//===----------------------------------------------------------------------===//

LogicalResult index::detail::verifyIndexOperands(Operation *op, bool i1Result) {
  for (Value operand : op->getOperands())
    if (!operand.getType().isIndex())
      return op->emitOpError()
             << "operands must be index, but got " << operand.getType();
  Type resultType = op->getResult(0).getType();
  // Comparisons pass i1Result as true and need an i1 result; with false the result must be index,
  // like the operands.
  if (i1Result ? !resultType.isInteger(1) : !resultType.isIndex())
    return op->emitOpError() << "result must be " << (i1Result ? "i1" : "index")
                             << ", but got " << resultType;
  return success();
}

namespace {
/// The 64-bit value of an index constant operand.
std::optional<APInt> constOf(Attribute attr) {
  // APInt operations require operands of equal width, so each constant is brought to 64 bits here.
  // The extension is signed: an 8-bit pattern of all ones becomes -1, not 255. A null or
  // non-integer attribute gives no value.
  if (auto intAttr = wexo::dyn_cast_if_present<IntegerAttr>(attr))
    return intAttr.getValue().sextOrTrunc(64);
  return std::nullopt;
}

// False also for an operand that is not constant, so folders can call it without testing first.
bool isConst(Attribute attr, int64_t value) {
  std::optional<APInt> v = constOf(attr);
  return v && v->getSExtValue() == value;
}

/// Folds two constant operands through `fn` into an index attribute.
template <typename Fn>
OpFoldResult foldBinary(Operation *op, ArrayRef<Attribute> operands, Fn fn) {
  // Needs at least two entries in `operands`, and calls `fn` only when both are constant. Results
  // wrap at 64 bits: the largest signed value plus 1 becomes the smallest.
  std::optional<APInt> lhs = constOf(operands[0]);
  std::optional<APInt> rhs = constOf(operands[1]);
  if (!lhs || !rhs)
    return {};
  return IntegerAttr::get(op->getResult(0).getType(), fn(*lhs, *rhs));
}
} // namespace

// The zero cases come first because they need just one constant: x + 0 and 0 + x give x for an
// unknown x. Two nonzero constants, such as 5 and 3, reach foldBinary and give 8.
OpFoldResult AddOp::fold(FoldAdaptor adaptor) {
  if (isConst(adaptor.getOperand(1), 0))
    return getLhs();
  if (isConst(adaptor.getOperand(0), 0))
    return getRhs();
  return foldBinary(*this, adaptor.getOperands(),
                    [](const APInt &a, const APInt &b) { return a + b; });
}

// Identical operands cancel to 0 without knowing their value. Only a zero on the right is an
// identity, so 0 - x with unknown x is left alone.
OpFoldResult SubOp::fold(FoldAdaptor adaptor) {
  if (getLhs() == getRhs())
    return Builder(getContext()).getIndexAttr(0);
  if (isConst(adaptor.getOperand(1), 0))
    return getLhs();
  return foldBinary(*this, adaptor.getOperands(),
                    [](const APInt &a, const APInt &b) { return a - b; });
}

// Multiplying by zero gives zero whatever the other side is, so the existing zero attribute is
// returned as the result. The factor 1 returns the other operand, and remaining constant pairs are
// multiplied.
OpFoldResult MulOp::fold(FoldAdaptor adaptor) {
  if (isConst(adaptor.getOperand(1), 0))
    return adaptor.getOperand(1);
  if (isConst(adaptor.getOperand(0), 0))
    return adaptor.getOperand(0);
  if (isConst(adaptor.getOperand(1), 1))
    return getLhs();
  if (isConst(adaptor.getOperand(0), 1))
    return getRhs();
  return foldBinary(*this, adaptor.getOperands(),
                    [](const APInt &a, const APInt &b) { return a * b; });
}

// The comparison is signed: for -1 and 3 the result is -1, where an unsigned reading would pick 3.
// Identical operands fold without being constant, and the same holds for MaxSOp.
OpFoldResult MinSOp::fold(FoldAdaptor adaptor) {
  if (getLhs() == getRhs())
    return getLhs();
  return foldBinary(
      *this, adaptor.getOperands(),
      [](const APInt &a, const APInt &b) { return a.sle(b) ? a : b; });
}

OpFoldResult MaxSOp::fold(FoldAdaptor adaptor) {
  if (getLhs() == getRhs())
    return getLhs();
  return foldBinary(
      *this, adaptor.getOperands(),
      [](const APInt &a, const APInt &b) { return a.sge(b) ? a : b; });
}

//===----------------------------------------------------------------------===//
// CmpOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> CmpOp::getAttributeNames() {
  static const StringRef names[] = {"pred"};
  return names;
}

void CmpOp::build(OpBuilder &builder, OperationState &state,
                  IndexCmpPredicate pred, Value lhs, Value rhs) {
  state.addOperands({lhs, rhs});
  state.addTypes(builder.getI1Type());
  state.addAttribute("pred",
                     IndexCmpPredicateAttr::get(builder.getContext(), pred));
}

// Takes the attributes as given, so the caller must include 'pred'; verify rejects the operation
// otherwise.
void CmpOp::build(OpBuilder &, OperationState &state, Type resultType,
                  ValueRange operands, ArrayRef<NamedAttribute> attrs) {
  state.addOperands(operands);
  state.addTypes(resultType);
  state.addAttributes(attrs);
}

LogicalResult CmpOp::verify() {
  if (!getOperation()->getAttrOfType<IndexCmpPredicateAttr>("pred"))
    return emitOpError("requires a 'cmp_predicate' attribute named 'pred'");
  return index::detail::verifyIndexOperands(*this, true);
}

IndexCmpPredicate CmpOp::getPred() {
  return getOperation()
      ->getAttrOfType<IndexCmpPredicateAttr>("pred")
      .getValue();
}

namespace {
// Both numbers must have the same width, which constOf provides. Signed and unsigned predicates
// can disagree on the same bits: for a = -1 and b = 1, SLT is true but ULT is false, because -1
// reads as the largest unsigned value.
bool evaluate(IndexCmpPredicate pred, const APInt &a, const APInt &b) {
  switch (pred) {
  case IndexCmpPredicate::EQ:
    return a.eq(b);
  case IndexCmpPredicate::NE:
    return a.ne(b);
  case IndexCmpPredicate::SLT:
    return a.slt(b);
  case IndexCmpPredicate::SLE:
    return a.sle(b);
  case IndexCmpPredicate::SGT:
    return a.sgt(b);
  case IndexCmpPredicate::SGE:
    return a.sge(b);
  case IndexCmpPredicate::ULT:
    return a.ult(b);
  case IndexCmpPredicate::ULE:
    return a.ule(b);
  case IndexCmpPredicate::UGT:
    return a.ugt(b);
  case IndexCmpPredicate::UGE:
    return a.uge(b);
  }
  // Reached only if `pred` holds none of the listed enumerators.
  return false;
}
} // namespace

OpFoldResult CmpOp::fold(FoldAdaptor adaptor) {
  IndexCmpPredicate pred = getPred();
  Builder b(getContext());
  // One value compared with itself needs no constant: the predicates that include equality are
  // true, while NE and the strict orderings are false.
  if (getLhs() == getRhs()) {
    bool reflexive =
        pred == IndexCmpPredicate::EQ || pred == IndexCmpPredicate::SLE ||
        pred == IndexCmpPredicate::SGE || pred == IndexCmpPredicate::ULE ||
        pred == IndexCmpPredicate::UGE;
    return b.getBoolAttr(reflexive);
  }
  std::optional<APInt> lhs = constOf(adaptor.getOperand(0));
  std::optional<APInt> rhs = constOf(adaptor.getOperand(1));
  if (!lhs || !rhs)
    return {};
  // Gives an i1 attribute, so 3 SLT 5 folds to true and materializeConstant turns it into a
  // BoolConstantOp.
  return b.getBoolAttr(evaluate(pred, *lhs, *rhs));
}
