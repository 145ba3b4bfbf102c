//===- TestDialect.h - A small dialect for the IR core tests ----*- C++ -*-===//
//
// Op classes covering the trait families, a sample interface with a derived
// interface (for dispatch, external models and base links), and two extra
// dialects for registry and extension tests.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Operation.h>

#include <string>
#include <vector>

namespace test {
using namespace norv;

//===----------------------------------------------------------------------===//
// Sample interfaces
//===----------------------------------------------------------------------===//

class CostInterface;
// Both interfaces are declared ahead because the concepts below take them as template arguments
// before the classes are defined.
class DetailedCostInterface;
namespace detail {
// The table of virtual calls behind the interface. The op is passed to every call, so a model
// needs no op state of its own.
struct CostInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<CostInterface> {
  virtual int64_t getCost(Operation *op) const = 0;
  // Models may leave this one out and then report "default", whereas getCost() has to be supplied.
  virtual std::string getKind(Operation *) const { return "default"; }
};
} // namespace detail

class CostInterface
    : public OpInterface<CostInterface, detail::CostInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  // The model for ops that list CostInterface::Trait. It forwards getCost() only, so a getKind()
  // written in the op class would not be called through the interface.
  template <typename ConcreteOp> struct Model : Concept {
    int64_t getCost(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getCost();
    }
  };
  // Looks up the model and hands it the wrapped op. For an AddOp the path is getImpl(), then
  // Model<AddOp>::getCost(), then AddOp::getCost().
  int64_t getCost() { return getImpl()->getCost(getOperation()); }
  std::string getKind() { return getImpl()->getKind(getOperation()); }
};

namespace detail {
// Naming CostInterface as the second argument makes it the base interface, whose model
// getBaseImpl() can then reach.
struct DetailedCostInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<DetailedCostInterface,
                                           CostInterface> {
  virtual int64_t getDetailedCost(Operation *op) const = 0;
};
} // namespace detail

// Defines no Model of its own, and no op below lists its trait, so implementations are attached
// from outside as external models.
class DetailedCostInterface
    : public OpInterface<DetailedCostInterface,
                         detail::DetailedCostInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  int64_t getDetailedCost() {
    return getImpl()->getDetailedCost(getOperation());
  }
  /// The op's CostInterface model linked when this model was attached.
  const CostInterface::Concept *getBaseModel() {
    // Null if the op had no CostInterface model when this one was attached.
    return getImpl()->getBaseImpl<CostInterface>();
  }
};

//===----------------------------------------------------------------------===//
// Ops
//===----------------------------------------------------------------------===//

class ConstantOp
    : public Op<ConstantOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ConstantLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.constant"; }
  // The names listed here are the op's inherent attributes. The array is static because the
  // returned ArrayRef only points to it.
  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"value"};
    return names;
  }
  // The constant folds to its own value attribute, so constant(7) gives the i32 attribute 7.
  OpFoldResult fold(FoldAdaptor) { return (*this)->getAttr("value"); }
};

// The traits fix two operands and one result, all of the same type, and the last one ties the
// class to CostInterface.
class AddOp
    : public Op<AddOp, OpTrait::NOperands<2>::Impl, OpTrait::OneResult,
                OpTrait::Commutative, OpTrait::SameOperandsAndResultType,
                CostInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.add"; }
  // Not virtual: CostInterface::Model<AddOp> calls it by name after casting the op.
  int64_t getCost() { return 2; }
  /// Folds constants; `x + 0` folds to `x`.
  OpFoldResult fold(FoldAdaptor adaptor) {
    // The adaptor holds an attribute for an operand known to be constant and null otherwise, which
    // is why the cast must accept null.
    auto lhs = wexo::dyn_cast_if_present<IntegerAttr>(adaptor.getOperands()[0]);
    auto rhs = wexo::dyn_cast_if_present<IntegerAttr>(adaptor.getOperands()[1]);
    // Two constants come first, so 5 + 0 folds to the attribute 5 and not to the left operand. 2 +
    // 3 gives 5 in the type of the left side.
    if (lhs && rhs)
      return IntegerAttr::get(lhs.getType(), lhs.getInt() + rhs.getInt());
    // Only the right side is tested, so this method leaves `0 + x` as it is.
    if (rhs && rhs.getInt() == 0)
      return getOperand(0);
    // An empty result means that nothing was folded.
    return {};
  }
};

class MultiOp
    : public Op<MultiOp, OpTrait::VariadicOperands, OpTrait::VariadicResults> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.multi"; }
  /// Forwards its operands when the counts match.
  LogicalResult fold(FoldAdaptor, SmallVectorImpl<OpFoldResult> &results) {
    // Checked before anything is pushed, so the results stay untouched on failure. With no
    // operands and no results the fold succeeds and adds nothing.
    if (getNumOperands() != getNumResults())
      return failure();
    for (Value operand : getOperands())
      results.push_back(operand);
    return success();
  }
};

// Declared ahead because the two ops name each other: RegionOp needs its terminator type, and
// YieldOp needs its parent type.
class YieldOp;
class RegionOp
    : public Op<RegionOp, OpTrait::OneRegion, OpTrait::VariadicOperands,
                OpTrait::VariadicResults,
                OpTrait::SingleBlockImplicitTerminator<YieldOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.region"; }
};

// Ends the block of a RegionOp and is only valid directly inside one, so a yield built on its own
// is fine to query but would not verify.
class YieldOp
    : public Op<YieldOp, OpTrait::VariadicOperands, OpTrait::ZeroResults,
                OpTrait::IsTerminator, OpTrait::HasParent<RegionOp>::Impl,
                OpTrait::ReturnLike> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.yield"; }
};

// Ops inside may not use values defined outside the region. Its single block may end without a
// terminator, unlike that of RegionOp.
class IsolatedOp : public Op<IsolatedOp, OpTrait::OneRegion,
                             OpTrait::ZeroResults, OpTrait::IsIsolatedFromAbove,
                             OpTrait::NoTerminator, OpTrait::SingleBlock> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.isolated"; }
};

class SegmentedOp
    : public Op<SegmentedOp, OpTrait::VariadicOperands, OpTrait::ZeroResults,
                OpTrait::AttrSizedOperandSegments> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.segmented"; }
  static ArrayRef<StringRef> getAttributeNames() {
    // Listing the sizes makes them inherent, so replacing the discardable attributes does not
    // remove them.
    static const StringRef names[] = {"operandSegmentSizes"};
    return names;
  }
};

class ElementwiseOp : public Op<ElementwiseOp, OpTrait::VariadicOperands,
                                OpTrait::VariadicResults, OpTrait::Elementwise,
                                OpTrait::Scalarizable, OpTrait::Vectorizable,
                                OpTrait::Tensorizable> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.elementwise"; }
};

// Lists Scalarizable without Elementwise, while ElementwiseOp carries the whole family together.
class BadScalarizableOp
    : public Op<BadScalarizableOp, OpTrait::VariadicOperands,
                OpTrait::Scalarizable> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.bad_scalarizable"; }
};

class VerifyOp : public Op<VerifyOp, OpTrait::ZeroOperands> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.verify"; }
  LogicalResult verify() {
    // The mere presence of "bad" makes the check fail, whatever its value. The message goes out as
    // a diagnostic, which IRFixture collects.
    if ((*this)->hasAttr("bad"))
      return emitOpError("custom failure");
    return success();
  }
};

/// Never added to any dialect.
class NotRegisteredOp : public Op<NotRegisteredOp> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "test.not_registered"; }
};

//===----------------------------------------------------------------------===//
// Dialects
//===----------------------------------------------------------------------===//

class TestDialect : public Dialect {
public:
  explicit TestDialect(NorvContext *ctx)
      : Dialect(getDialectNamespace(), ctx, wexo::TypeID::get<TestDialect>()) {
    // An op class is known to the context only if it is listed here. NotRegisteredOp is left out,
    // and the death test for attachment depends on that.
    addOperations<ConstantOp, AddOp, MultiOp, RegionOp, YieldOp, IsolatedOp,
                  SegmentedOp, ElementwiseOp, BadScalarizableOp, VerifyOp>();
  }
  static StringRef getDialectNamespace() { return "test"; }
};

// The prefix of the op name has to match the namespace of the dialect that adds it, here "other".
class OtherOp : public Op<OtherOp, OpTrait::ZeroOperands> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "other.op"; }
};

class OtherDialect : public Dialect {
public:
  explicit OtherDialect(NorvContext *ctx)
      : Dialect(getDialectNamespace(), ctx, wexo::TypeID::get<OtherDialect>()) {
    addOperations<OtherOp>();
  }
  static StringRef getDialectNamespace() { return "other"; }
};

// Adds no ops, as the registry tests need only its name and the fact that it can be loaded.
class ThirdDialect : public Dialect {
public:
  explicit ThirdDialect(NorvContext *ctx)
      : Dialect(getDialectNamespace(), ctx, wexo::TypeID::get<ThirdDialect>()) {
  }
  static StringRef getDialectNamespace() { return "third"; }
};

//===----------------------------------------------------------------------===//
// Helpers
//===----------------------------------------------------------------------===//

/// A context with the test dialect loaded and diagnostics captured.
struct IRFixture {
  // Declared first so that it is destroyed last: the handler goes before the vector it writes to,
  // and both go before the context.
  NorvContext ctx;
  std::vector<std::string> diagnostics;
  // The lambda keeps a pointer to this fixture, so the object must stay where it was built and not
  // be copied or moved.
  ScopedDiagnosticHandler handler{
      &ctx, [this](Diagnostic &diag) { diagnostics.push_back(diag.str()); }};

  // Runs after all members are set up, so diagnostics raised while the dialect loads are captured
  // too.
  IRFixture() { ctx.loadDialect<TestDialect>(); }

  Location loc() { return UnknownLoc::get(&ctx); }
  Type i32() { return IntegerType::get(&ctx, 32); }

  /// A generic op `name` with the given operands and result types.
  Operation *create(StringRef name, ValueRange operands = {},
                    TypeRange results = {}, unsigned numRegions = 0,
                    ArrayRef<NamedAttribute> attrs = {}) {
    // The new op is in no block. The caller must push it into one or destroy it, and until then
    // nothing else will free it. Regions asked for by number start out empty.
    OperationState state(loc(), name);
    state.addOperands(operands);
    state.addTypes(results);
    state.addAttributes(attrs);
    state.addRegions(numRegions);
    return Operation::create(state);
  }
  // Both the result type and the attribute type are i32, though the value is passed as 64 bits.
  Operation *constant(int64_t value) {
    return create("test.constant", {}, {i32()}, 0,
                  {NamedAttribute(StringAttr::get(&ctx, "value"),
                                  IntegerAttr::get(i32(), value))});
  }
  /// Runs the op's own and region verifiers (not recursively).
  LogicalResult verifyOp(Operation *op) {
    // The region check runs only if the op's own check passed, so it can rely on the operands,
    // results and regions being as the traits require.
    if (failed(op->getName().verifyInvariants(op)))
      return failure();
    return op->getName().verifyRegionInvariants(op);
  }
};

} // namespace test
