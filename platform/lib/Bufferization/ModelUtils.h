//===- ModelUtils.h - Helpers shared by the platform's op models -*- C++
//-*-===//
#pragma once

#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>

#include <algorithm>
#include <cstdint>

namespace norv::bufferization::model_utils {

/// How an op uses its tensor operands: masks over operand numbers (an
/// operand past 63 counts as 63) of the operands it reads and writes, and
/// the operand whose buffer result 0 shares (-1: none), with its relation.
struct OperandRoles {
  uint64_t reads;
  uint64_t writes;
  int aliased = -1;
  BufferRelation relation = BufferRelation::Equivalent;
};
constexpr uint64_t kNoOperand = 0;
constexpr uint64_t kAllOperands = ~uint64_t(0);
constexpr uint64_t operandBit(unsigned n) { return uint64_t(1) << n; }
inline bool hasRole(uint64_t mask, OpOperand &operand) {
  unsigned n = std::min(operand.getOperandNumber(), 63u);
  return (mask >> n) & 1;
}

/// Slots 2, 3 and 7 of a model from the `kRoles` of `ModelT`.
template <typename ModelT, typename OpTy>
struct RoleModel : BufferizableOpInterface::ExternalModel<ModelT, OpTy> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &operand,
                              const AnalysisState &) const override {
    return hasRole(ModelT::kRoles.reads, operand);
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &operand,
                               const AnalysisState &) const override {
    return hasRole(ModelT::kRoles.writes, operand);
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &operand,
                                      const AnalysisState &) const override {
    if (ModelT::kRoles.aliased !=
            static_cast<int>(operand.getOperandNumber()) ||
        op->getNumResults() == 0)
      return {};
    return {{op->getResult(0), ModelT::kRoles.relation, true}};
  }
};

/// The identity-layout memref of `type`'s shape and element type.
MemRefType getIdentityType(MemRefType type);
/// True when `type` has the identity layout.
bool hasIdentityLayout(Type type);
/// A new `memref.alloc` of `type`, whose dynamic extents are those of
/// `shapeSource` (a memref of the same shape), recorded in `state`.
Value createAllocation(OpBuilder &b, Location loc, MemRefType type,
                       Value shapeSource, BufferizationState &state);
/// A new identity-layout buffer holding a copy of `buffer`.
Value copyIntoNewBuffer(OpBuilder &b, Location loc, Value buffer,
                        BufferizationState &state);
/// Replaces the tensor block arguments of `block` by buffers of
/// `bufferTypes` (one per tensor argument, in order); the remaining tensor
/// uses read a to_tensor at the start of the block.
void convertBlockArguments(RewriterBase &rewriter, Block &block,
                           ArrayRef<Type> bufferTypes);
/// Changes the tensor results of `op` to `bufferTypes` (one per tensor
/// result); their uses read a to_tensor just after `op`.
void convertResults(RewriterBase &rewriter, Operation *op,
                    ArrayRef<Type> bufferTypes);

} // namespace norv::bufferization::model_utils
