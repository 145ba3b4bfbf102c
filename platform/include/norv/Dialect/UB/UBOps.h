//===- UBOps.h - The ub dialect: poison values ------------------*- C++ -*-===//
//
// The "ub" dialect models undefined values. `ub.poison` produces a value of
// any type whose contents must never be read (e.g. padding that is
// discarded); it is constant-like, holding a poison attribute ("value",
// `#ub.poison`). Attributes that stand for poison are recognised through
// `PoisonAttrInterface`; the dialect materializes any of them as `ub.poison`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AttributeSupport.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Support/Wexo.h>

namespace norv::ub {

class UBDialect : public Dialect {
public:
  explicit UBDialect(NorvContext *context);
  ~UBDialect() override;
  static StringRef getDialectNamespace() { return "ub"; }

  /// `ub.poison` for a poison attribute; null otherwise.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
  Attribute parseAttribute(AsmParser &parser, Type type) const override;
  void printAttribute(Attribute attr, AsmPrinter &printer) const override;
};

/// `#ub.poison`: the attribute of a poison value.
class PoisonAttr
    : public AttrBase<PoisonAttr, Attribute, norv::detail::AttributeStorage> {
public:
  using Base::Base;
  static StringRef getDialectNamespace() { return "ub"; }
  static StringRef getMnemonic() { return "poison"; }
  static PoisonAttr get(NorvContext *ctx) { return Base::get(ctx); }
};

/// A view of the attributes that stand for poison. The attribute classes
/// that implement it are listed in `classof` (today `PoisonAttr`).
class PoisonAttrInterface : public Attribute {
public:
  using Attribute::Attribute;
  NORV_WRAPPER_CAST_CONSTRUCTOR(PoisonAttrInterface, Attribute,
                                ::norv::Attribute)
  static bool classof(Attribute attr) { return wexo::isa<PoisonAttr>(attr); }
};

/// `ub.poison : T`.
class PoisonOp : public Op<PoisonOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                           OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                           OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "ub.poison"; }
  static ArrayRef<StringRef> getAttributeNames();
  /// A poison value of `type`, holding `value` (`#ub.poison` when null).
  static void build(OpBuilder &builder, OperationState &state, Type type,
                    PoisonAttrInterface value = {});
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  PoisonAttrInterface getValue();
};

} // namespace norv::ub
