//===- ComplexOps.cpp - Registration, verifiers and folders of complex ---===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::complex;

// Registers the complex dialect's operations and supplies the builders, verifiers and folders
// defined here. Folding yields either an existing value or an attribute, and materializeConstant
// turns such an attribute back into an operation. A complex constant is an array of two element
// attributes, real part first, and ConstantOp::isBuildableWith is the one rule for that shape,
// shared by the verifier and the materializer. Part extraction and complex.create cancel each
// other: taking a part of a created value gives the operand, and creating from both parts of one
// value gives that value.
ComplexDialect::ComplexDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<ComplexDialect>()) {
  addOperations<ConstantOp, CreateOp, ReOp, ImOp, AddOp, SubOp, MulOp, DivOp>();
}

ComplexDialect::~ComplexDialect() = default;

Operation *ComplexDialect::materializeConstant(OpBuilder &builder,
                                               Attribute value, Type type,
                                               Location loc) {
  // The complex form is tried first, and a scalar falls through to arith. Folding complex.re of
  // the f32 constant [1.0, 2.0], for example, yields the plain attribute 1.0 of type f32, which
  // only an arith constant can hold. When neither form fits, the null result reports that no
  // constant was made.
  if (ConstantOp::isBuildableWith(value, type))
    return builder.create<ConstantOp>(loc, type, wexo::cast<ArrayAttr>(value))
        .getOperation();
  if (arith::ConstantOp::isBuildableWith(value, type))
    return builder.create<arith::ConstantOp>(loc, wexo::cast<TypedAttr>(value))
        .getOperation();
  return nullptr;
}

//===----------------------------------------------------------------------===//
// ConstantOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ConstantOp::getAttributeNames() {
  static const StringRef names[] = {"value"};
  return names;
}

void ConstantOp::build(OpBuilder &, OperationState &state, Type type,
                       ArrayAttr value) {
  state.addAttribute("value", value);
  state.addTypes(type);
}

// Accepts null for either argument and answers false, so callers may pass an attribute they have
// not looked up successfully. The array carries no type of its own, which is why each part is
// compared with the element type: for complex of f32, [1.0 : f32, 2.0 : f64] is rejected at the
// second part.
bool ConstantOp::isBuildableWith(Attribute value, Type type) {
  auto complexType = wexo::dyn_cast_if_present<ComplexType>(type);
  auto array = wexo::dyn_cast_if_present<ArrayAttr>(value);
  if (!complexType || !array || array.size() != 2)
    return false;
  Type elem = complexType.getElementType();
  for (Attribute part : array) {
    auto typed = wexo::dyn_cast<TypedAttr>(part);
    // The type match alone would admit other typed attributes, so the parts are also limited to
    // float and integer ones.
    if (!typed || typed.getType() != elem ||
        !wexo::isa<FloatAttr, IntegerAttr>(part))
      return false;
  }
  return true;
}

LogicalResult ConstantOp::verify() {
  if (!wexo::isa<ComplexType>(getType()))
    return emitOpError() << "result must be a complex type, but got "
                         << getType();
  if (!isBuildableWith(getOperation()->getAttr("value"), getType()))
    return emitOpError("requires 'value' to be an array of two attributes of "
                       "the element type");
  return success();
}

// Handing out the stored array lets the folders of users, such as foldPart, read the parts as a
// constant operand.
OpFoldResult ConstantOp::fold(FoldAdaptor) { return getValue(); }

ArrayAttr ConstantOp::getValue() {
  return getOperation()->getAttrOfType<ArrayAttr>("value");
}

//===----------------------------------------------------------------------===//
// CreateOp, ReOp, ImOp
//===----------------------------------------------------------------------===//

void CreateOp::build(OpBuilder &, OperationState &state, Type type, Value real,
                     Value imaginary) {
  state.addOperands({real, imaginary});
  state.addTypes(type);
}

LogicalResult CreateOp::verify() {
  auto type = wexo::dyn_cast<ComplexType>(getType());
  if (!type)
    return emitOpError() << "result must be a complex type, but got "
                         << getType();
  if (getReal().getType() != type.getElementType() ||
      getImaginary().getType() != type.getElementType())
    return emitOpError() << "requires both parts to have the element type "
                         << type.getElementType();
  return success();
}

// Rewrites create(re(z), im(z)) to z. Both parts must come from the same z and in this order, so
// create(im(z), re(z)) stays. The type comparison is needed because the folded value replaces the
// result and must have its exact type.
OpFoldResult CreateOp::fold(FoldAdaptor) {
  auto re = getReal().getDefiningOp<ReOp>();
  auto im = getImaginary().getDefiningOp<ImOp>();
  if (re && im && re.getComplex() == im.getComplex() &&
      re.getComplex().getType() == getType())
    return re.getComplex();
  return {};
}

// Reads operand 0 and result 0 without counting them, so the operation must already be known to
// have both.
LogicalResult complex::detail::verifyComplexPart(Operation *op) {
  auto type = wexo::dyn_cast<ComplexType>(op->getOperand(0).getType());
  if (!type)
    return op->emitOpError() << "operand must be a complex type, but got "
                             << op->getOperand(0).getType();
  if (op->getResult(0).getType() != type.getElementType())
    return op->emitOpError()
           << "result must be the element type " << type.getElementType();
  return success();
}

LogicalResult complex::detail::verifyComplexOperands(Operation *op) {
  auto type = wexo::dyn_cast<ComplexType>(op->getResult(0).getType());
  if (!type || !wexo::isa<FloatType>(type.getElementType()))
    return op->emitOpError()
           << "requires complex types of float elements, but got "
           << op->getResult(0).getType();
  return success();
}

namespace {
/// Part `index` of the complex `value` when it is a constant or built by
/// `complex.create`.
OpFoldResult foldPart(Value complex, Attribute constant, unsigned index) {
  // A known constant wins over looking at the defining operation. The size test guards the
  // indexing, since this attribute comes from the folder and not from a verified complex constant.
  if (auto array = wexo::dyn_cast_if_present<ArrayAttr>(constant))
    if (array.size() == 2)
      return array[index];
  // Operand order in complex.create is real, then imaginary, so `index` selects the operand
  // directly: index 1 of create(a, b) is b, even when b is not a constant.
  if (auto create = complex.getDefiningOp<CreateOp>())
    return create->getOperand(index);
  return {};
}
} // namespace

OpFoldResult ReOp::fold(FoldAdaptor adaptor) {
  return foldPart(getComplex(), adaptor.getOperand(0), 0);
}

OpFoldResult ImOp::fold(FoldAdaptor adaptor) {
  return foldPart(getComplex(), adaptor.getOperand(0), 1);
}
