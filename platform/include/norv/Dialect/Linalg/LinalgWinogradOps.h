//===- LinalgWinogradOps.h - Winograd transform ops of linalg ---*- C++ -*-===//
//
// The three ops of a Winograd F(m, r) convolution (attribute "fmr", a
// WinogradConv2DFmrAttr; alpha = m + r - 1). Each takes its input as
// operand 0 and its output (the one init) as operand 1; on tensors it has
// one result of the output's type, on buffers none. A side (height or
// width) of size 1 is not transformed and keeps extent 1.
//  - filter transform: filter (F, KH, KW, IC) -> (alphaH, alphaW, IC, F);
//  - input transform: input (N, H, W, IC) ->
//    (alphaH, alphaW, tileH, tileW, N, IC), H = tileH * m + r - 1;
//  - output transform: product (alphaH, alphaW, tileH, tileW, N, F) is
//    scaled and added into output (N, H, W, F), H = tileH * m.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgEnums.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

namespace norv::linalg {

namespace detail {
/// Reads a buffer input, writes a buffer output; nothing on tensors.
void winogradEffects(Operation *op,
                     SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
/// The sizes of a tensor output.
LogicalResult winogradResultShapes(Operation *op, OpBuilder &b,
                                   ReifiedRankedShapedTypeDims &shapes);

/// The shared shape of the transform ops.
template <typename ConcreteOp>
class WinogradOpBase
    : public Op<ConcreteOp, OpTrait::NOperands<2>::Impl,
                OpTrait::VariadicResults, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, DestinationStyleOpInterface::Trait,
                MemoryEffectOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::NOperands<2>::Impl, OpTrait::VariadicResults,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
         DestinationStyleOpInterface::Trait, MemoryEffectOpInterface::Trait,
         ReifyRankedShapedTypeOpInterface::Trait>;
  using OpBaseT::OpBaseT;

  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"fmr"};
    return names;
  }
  /// `resultType` may be null (buffers: no result).
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value input, Value output, WinogradConv2DFmr fmr) {
    state.addOperands({input, output});
    state.addAttribute("fmr", WinogradConv2DFmrAttr::get(b.getContext(), fmr));
    if (resultType)
      state.addTypes(resultType);
  }

  Value getInput() { return this->getOperation()->getOperand(0); }
  Value getOutput() { return this->getOperation()->getOperand(1); }
  Value getResult() {
    Operation *op = this->getOperation();
    return op->getNumResults() ? Value(op->getResult(0)) : Value();
  }
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return this->getOperation()->getOpOperands().slice(1, 1);
  }
  /// The F(m, r) variant (F2x3 when the attribute is missing).
  WinogradConv2DFmr getFmr() {
    if (auto attr =
            this->getOperation()->template getAttrOfType<WinogradConv2DFmrAttr>(
                "fmr"))
      return attr.getValue();
    return WinogradConv2DFmr::F2x3;
  }
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
    winogradEffects(this->getOperation(), effects);
  }
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes) {
    return winogradResultShapes(this->getOperation(), b, shapes);
  }
};
} // namespace detail

/// `linalg.winograd_filter_transform`.
class WinogradFilterTransformOp
    : public detail::WinogradOpBase<WinogradFilterTransformOp> {
public:
  using WinogradOpBase::WinogradOpBase;
  static StringRef getOperationName() {
    return "linalg.winograd_filter_transform";
  }
  Value getFilter() { return getInput(); }
  LogicalResult verify();
};

/// `linalg.winograd_input_transform`.
class WinogradInputTransformOp
    : public detail::WinogradOpBase<WinogradInputTransformOp> {
public:
  using WinogradOpBase::WinogradOpBase;
  static StringRef getOperationName() {
    return "linalg.winograd_input_transform";
  }
  LogicalResult verify();
};

/// `linalg.winograd_output_transform`.
class WinogradOutputTransformOp
    : public detail::WinogradOpBase<WinogradOutputTransformOp> {
public:
  using WinogradOpBase::WinogradOpBase;
  static StringRef getOperationName() {
    return "linalg.winograd_output_transform";
  }
  /// The transformed product (operand 0).
  Value getValue() { return getInput(); }
  LogicalResult verify();
};

} // namespace norv::linalg
