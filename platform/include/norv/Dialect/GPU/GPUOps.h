//===- GPUOps.h - The gpu dialect: barrier and address spaces ---*- C++ -*-===//
//
// The parts of the "gpu" dialect code generation uses: `gpu.barrier`, which
// synchronizes the threads of a workgroup (it reads and writes memory, so it
// is never dead nor moved), and the address-space attribute
// `#gpu.address_space<global|workgroup|private>` (values 1, 2, 3) used as
// the memory space of memrefs.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

namespace norv::gpu {

class GPUDialect : public Dialect {
public:
  explicit GPUDialect(NorvContext *context);
  ~GPUDialect() override;
  static StringRef getDialectNamespace() { return "gpu"; }

  /// True when `memorySpace` is `#gpu.address_space<workgroup>`.
  static bool isWorkgroupMemoryAddressSpace(Attribute memorySpace);
};

enum class AddressSpace : uint64_t {
  Global = 1,
  Workgroup = 2,
  Private = 3,
};

struct AddressSpaceEnum {
  using EnumType = AddressSpace;
  static constexpr const char *dialect = "gpu";
  static constexpr const char *mnemonic = "address_space";
  static constexpr EnumCase<AddressSpace> cases[] = {
      {AddressSpace::Global, "global"},
      {AddressSpace::Workgroup, "workgroup"},
      {AddressSpace::Private, "private"}};
};

class AddressSpaceAttr : public EnumAttr<AddressSpaceAttr, AddressSpaceEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(AddressSpace, AddressSpaceEnum)

/// `gpu.barrier`, with an optional "address_spaces" array of
/// AddressSpaceAttr naming the memory it fences (all memory when absent).
class BarrierOp
    : public Op<BarrierOp, OpTrait::ZeroOperands, OpTrait::ZeroResults,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "gpu.barrier"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state);
  LogicalResult verify();
  /// A read and a write on any resource.
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
};

} // namespace norv::gpu
