//===- AffineOps.h - Ops of the affine dialect ------------------*- C++ -*-===//
//
// The op classes of "affine". Every op holding a map takes its map operands
// as the map's dimensions followed by its symbols, all of type index.
//
// Operand validity. The classic affine rules restrict which values may be
// used as dimensions and as symbols. This layer relaxes them to what
// transformations create: any index value may be a dimension or a symbol of
// `affine.apply`, `affine.min`, `affine.max`, of `affine.for` bounds and of
// `affine.load`/`affine.store` indices. Verifiers check counts and types
// only. `isValidDim`/`isValidSymbol` state the stricter rules for code that
// wants them.
//
// Memory effects: apply/min/max/yield are pure, loads read and stores write
// their memref, `affine.for` has the effects of its body.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/LoopLikeInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <optional>

namespace norv::affine {

class AffineForOp;

/// True when `value` is an index value that the classic rules accept as a
/// symbol: a constant, a function argument or value defined at the top level
/// of a function, or the result of an `affine.apply` of symbols.
bool isValidSymbol(Value value);
/// True when `value` is an index value the classic rules accept as a
/// dimension: a valid symbol, an `affine.for` induction variable, or the
/// result of an `affine.apply` of valid dimensions.
bool isValidDim(Value value);

//===----------------------------------------------------------------------===//
// Map-holding index ops
//===----------------------------------------------------------------------===//

namespace detail {
/// Shared accessors of ops whose map is the "map" attribute and whose
/// operands are the map operands (dims, then symbols).
template <typename ConcreteOp>
class AffineMapOpBase
    : public Op<ConcreteOp, OpTrait::VariadicOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::VariadicOperands, OpTrait::OneResult,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure>;
  using OpBaseT::OpBaseT;

  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"map"};
    return names;
  }
  static StringRef getMapAttrStrName() { return "map"; }

  /// `map` on `operands` (dims then symbols), with an index result.
  static void build(OpBuilder &builder, OperationState &state, AffineMap map,
                    ValueRange operands) {
    state.addOperands(operands);
    state.addAttribute("map", builder.getAffineMapAttr(map));
    state.addTypes(builder.getIndexType());
  }

  AffineMapAttr getMapAttr() {
    return this->getOperation()->template getAttrOfType<AffineMapAttr>("map");
  }
  AffineMap getMap() { return getMapAttr().getValue(); }
  AffineMap getAffineMap() { return getMap(); }
  void setMap(AffineMap map) {
    this->getOperation()->setAttr("map", AffineMapAttr::get(map));
  }
  OperandRange getMapOperands() { return this->getOperation()->getOperands(); }
  OperandRange getDimOperands() {
    return getMapOperands().take_front(getMap().getNumDims());
  }
  OperandRange getSymbolOperands() {
    return getMapOperands().drop_front(getMap().getNumDims());
  }
};

/// Verifies the map attribute, the operand count and types and the index
/// result of a map-holding op; `minResults` is the least number of results
/// the map may have, `maxResults` the most (0: unbounded).
LogicalResult verifyAffineMapOp(Operation *op, unsigned minResults,
                                unsigned maxResults);
} // namespace detail

/// `affine.apply`: the single result of "map" on the operands.
class AffineApplyOp : public detail::AffineMapOpBase<AffineApplyOp> {
public:
  using AffineMapOpBase::AffineMapOpBase;
  using AffineMapOpBase::build;
  static StringRef getOperationName() { return "affine.apply"; }

  /// The expression `expr` over operands (dims then symbols), in a map with
  /// as many dims and symbols as `expr` needs given `numDims` dims.
  static void build(OpBuilder &builder, OperationState &state, AffineExpr expr,
                    unsigned numDims, unsigned numSymbols, ValueRange operands);

  LogicalResult verify();
  /// Folds to an operand when the map result is a bare dim or symbol, and
  /// to an index attribute when it evaluates on constant operands.
  OpFoldResult fold(FoldAdaptor adaptor);
  /// Composes with producer `affine.apply`s and canonicalizes the map and
  /// operands.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// `affine.min`: the smallest result of "map" on the operands.
class AffineMinOp : public detail::AffineMapOpBase<AffineMinOp> {
public:
  using AffineMapOpBase::AffineMapOpBase;
  using AffineMapOpBase::build;
  static StringRef getOperationName() { return "affine.min"; }

  LogicalResult verify();
  /// Folds a single bare dim/symbol result to its operand and constant
  /// operands to the smallest value.
  OpFoldResult fold(FoldAdaptor adaptor);
  /// Composes producer applies, canonicalizes the map and operands, drops
  /// duplicate results and results dominated by another (differing by a
  /// constant), and turns a single-result min into `affine.apply`.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// `affine.max`: the largest result of "map" on the operands.
class AffineMaxOp : public detail::AffineMapOpBase<AffineMaxOp> {
public:
  using AffineMapOpBase::AffineMapOpBase;
  using AffineMapOpBase::build;
  static StringRef getOperationName() { return "affine.max"; }

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// AffineYieldOp
//===----------------------------------------------------------------------===//

/// `affine.yield`: ends an `affine.for` body with the values carried to the
/// next iteration.
class AffineYieldOp
    : public Op<AffineYieldOp, OpTrait::VariadicOperands, OpTrait::ZeroResults,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::ReturnLike, OpTrait::Pure,
                OpTrait::HasParent<AffineForOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "affine.yield"; }
  static void build(OpBuilder &builder, OperationState &state,
                    ValueRange operands = {});
};

//===----------------------------------------------------------------------===//
// AffineForOp
//===----------------------------------------------------------------------===//

/// `affine.for`: iterates its induction variable from the maximum of the
/// lower-bound map results to (exclusive) the minimum of the upper-bound map
/// results by the positive constant "step". Operands: the lower-bound map
/// operands, the upper-bound map operands, then the inits (sized by
/// "operandSegmentSizes"). The body block has the induction variable (index)
/// and one iteration argument per init, and ends in `affine.yield`.
class AffineForOp
    : public Op<AffineForOp, OpTrait::VariadicOperands,
                OpTrait::VariadicResults, OpTrait::OneRegion,
                OpTrait::ZeroSuccessors, OpTrait::AttrSizedOperandSegments,
                OpTrait::SingleBlockImplicitTerminator<AffineYieldOp>::Impl,
                OpTrait::RecursiveMemoryEffects, LoopLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "affine.for"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Builds the body: called with the builder at the end of the body, the
  /// location, the induction variable and the iteration arguments; must end
  /// the body with `affine.yield` when there are inits.
  using BodyBuilderFn =
      function_ref<void(OpBuilder &, Location, Value, ValueRange)>;

  /// A loop between map bounds. Without a body builder, a loop without inits
  /// gets an empty `affine.yield` and one with inits no terminator.
  static void build(OpBuilder &builder, OperationState &state,
                    ValueRange lbOperands, AffineMap lbMap,
                    ValueRange ubOperands, AffineMap ubMap, int64_t step = 1,
                    ValueRange iterArgs = {},
                    BodyBuilderFn bodyBuilder = nullptr);
  /// A loop between constant bounds.
  static void build(OpBuilder &builder, OperationState &state, int64_t lb,
                    int64_t ub, int64_t step = 1, ValueRange iterArgs = {},
                    BodyBuilderFn bodyBuilder = nullptr);

  LogicalResult verify();
  LogicalResult verifyRegions();
  /// Zero-trip loops with constant bounds and constant operands folded into
  /// the bound maps.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);

  // Bounds.
  AffineMap getLowerBoundMap();
  AffineMap getUpperBoundMap();
  void setLowerBound(ValueRange operands, AffineMap map);
  void setUpperBound(ValueRange operands, AffineMap map);
  OperandRange getLowerBoundOperands();
  OperandRange getUpperBoundOperands();
  bool hasConstantLowerBound();
  bool hasConstantUpperBound();
  bool hasConstantBounds() {
    return hasConstantLowerBound() && hasConstantUpperBound();
  }
  int64_t getConstantLowerBound();
  int64_t getConstantUpperBound();
  /// The trip count when both bounds are constant.
  std::optional<uint64_t> getConstantTripCount();
  int64_t getStepAsInt();
  int64_t getStep() { return getStepAsInt(); }
  void setStep(int64_t step);

  // Body and loop-carried values.
  Block *getBody() { return &getRegion().front(); }
  Region &getRegion() { return getOperation()->getRegion(0); }
  Value getInductionVar() { return getBody()->getArgument(0); }
  Block::BlockArgListType getRegionIterArgs() {
    return getBody()->getArguments().drop_front(1);
  }
  unsigned getNumIterOperands();
  OperandRange getInits();
  MutableArrayRef<OpOperand> getInitsMutable();
  AffineYieldOp getYieldOp();
  SmallVector<Value> getYieldedValues();
  std::optional<MutableArrayRef<OpOperand>> getYieldedValuesMutable();

  // LoopLikeOpInterface.
  SmallVector<Region *> getLoopRegions() { return {&getRegion()}; }
  std::optional<SmallVector<Value>> getLoopInductionVars() {
    return SmallVector<Value>{getInductionVar()};
  }
  /// A bound is available when its map has one result that is a constant or
  /// a bare dim/symbol (then the operand).
  std::optional<SmallVector<OpFoldResult>> getLoopLowerBounds();
  std::optional<SmallVector<OpFoldResult>> getLoopUpperBounds();
  std::optional<SmallVector<OpFoldResult>> getLoopSteps();
  std::optional<ResultRange> getLoopResults() {
    return getOperation()->getResults();
  }
  FailureOr<AffineForOp>
  replaceWithAdditionalYields(RewriterBase &rewriter,
                              ValueRange newInitOperands,
                              bool replaceInitOperandUsesInLoop,
                              const NewYieldValuesFn &newYieldValuesFn);
};

/// The `affine.for` whose induction variable is `value`, or null.
AffineForOp getForInductionVarOwner(Value value);

//===----------------------------------------------------------------------===//
// AffineLoadOp, AffineStoreOp
//===----------------------------------------------------------------------===//

/// `affine.load`: reads the element of a memref at the results of "map" on
/// the index operands.
class AffineLoadOp
    : public Op<AffineLoadOp, OpTrait::AtLeastNOperands<1>::Impl,
                OpTrait::OneResult, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "affine.load"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Loads `memref[indices]` (identity map).
  static void build(OpBuilder &builder, OperationState &state, Value memref,
                    ValueRange indices = {});
  /// Loads at `map(mapOperands)`.
  static void build(OpBuilder &builder, OperationState &state, Value memref,
                    AffineMap map, ValueRange mapOperands);

  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  Value getMemRef() { return getOperand(0); }
  MemRefType getMemRefType();
  OperandRange getMapOperands() { return getOperands().drop_front(1); }
  OperandRange getIndices() { return getMapOperands(); }
  AffineMap getAffineMap();
  AffineMap getMap() { return getAffineMap(); }
};

/// `affine.store`: writes a value into a memref at the results of "map" on
/// the index operands. Operands: value, memref, map operands.
class AffineStoreOp
    : public Op<AffineStoreOp, OpTrait::AtLeastNOperands<2>::Impl,
                OpTrait::ZeroResults, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "affine.store"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Stores `value` into `memref[indices]` (identity map).
  static void build(OpBuilder &builder, OperationState &state, Value value,
                    Value memref, ValueRange indices = {});
  /// Stores at `map(mapOperands)`.
  static void build(OpBuilder &builder, OperationState &state, Value value,
                    Value memref, AffineMap map, ValueRange mapOperands);

  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  Value getValueToStore() { return getOperand(0); }
  Value getMemRef() { return getOperand(1); }
  MemRefType getMemRefType();
  OperandRange getMapOperands() { return getOperands().drop_front(2); }
  OperandRange getIndices() { return getMapOperands(); }
  AffineMap getAffineMap();
  AffineMap getMap() { return getAffineMap(); }
};

} // namespace norv::affine
