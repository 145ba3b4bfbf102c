//===- GPUOps.cpp - The gpu dialect: barrier and address spaces ----------===//
#include <norv/Dialect/GPU/GPUOps.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::gpu;

// Registers the gpu address-space attribute and the barrier operation, and tells whether a memory
// space is workgroup memory. A barrier may list the spaces it concerns in 'address_spaces';
// leaving the attribute out is valid, but when present it must be an array holding only
// address-space attributes.
GPUDialect::GPUDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context, wexo::TypeID::get<GPUDialect>()) {
  addAttributes<AddressSpaceAttr>();
  addOperations<BarrierOp>();
}

GPUDialect::~GPUDialect() = default;

// A null memory space, or one expressed by another kind of attribute, counts as not workgroup.
bool GPUDialect::isWorkgroupMemoryAddressSpace(Attribute memorySpace) {
  auto attr = wexo::dyn_cast_if_present<AddressSpaceAttr>(memorySpace);
  return attr && attr.getValue() == AddressSpace::Workgroup;
}

ArrayRef<StringRef> BarrierOp::getAttributeNames() {
  static const StringRef names[] = {"address_spaces"};
  return names;
}

void BarrierOp::build(OpBuilder &, OperationState &) {}

LogicalResult BarrierOp::verify() {
  Attribute spaces = getOperation()->getAttr("address_spaces");
  if (!spaces)
    return success();
  auto array = wexo::dyn_cast<ArrayAttr>(spaces);
  if (!array)
    return emitOpError("'address_spaces' must be an array");
  for (Attribute element : array)
    if (!wexo::isa<AddressSpaceAttr>(element))
      return emitOpError("'address_spaces' must hold address-space "
                         "attributes");
  return success();
}

// Claiming both a read and a write, tied to no value, makes effect-aware passes treat the barrier
// as conflicting with surrounding loads and stores.
void BarrierOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  effects.push_back(MemoryEffects::EffectInstance(MemoryEffects::Effect::Read));
  effects.push_back(
      MemoryEffects::EffectInstance(MemoryEffects::Effect::Write));
}
