//===- SCFOps.h - Ops of the scf dialect ------------------------*- C++ -*-===//
//
// Structured control flow:
//  - `scf.for` (lb, ub, step, inits; unit attribute "unsignedCmp" for an
//    unsigned comparison of the bounds), one block with the induction
//    variable and one iteration argument per init, ended by `scf.yield`;
//  - `scf.forall` (mixed lower bounds, upper bounds and steps as
//    "staticLowerBound"/"staticUpperBound"/"staticStep" with
//    ShapedType::kDynamic entries taken from the dynamic operands; shared
//    outputs; optional "mapping" array), one block with one index induction
//    variable per dimension and one argument per shared output, ended by
//    `scf.forall.in_parallel`, whose one-block body holds the updates of the
//    shared outputs (ops implementing ParallelCombiningMemberOpInterface);
//  - `scf.parallel` (lbs, ubs, steps, inits), one block with the induction
//    variables, ended by `scf.reduce`, which has one operand and one region
//    per init: the region's block takes (accumulated, new) values and ends
//    in `scf.reduce.return` of the combination;
//  - `scf.if` (i1 condition; then region, optional else region), each ended
//    by `scf.yield` of the results (an if with results needs an else);
//  - `scf.yield`.
// Loops and ifs have the memory effects of their bodies; the terminators
// are pure.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/SCF/ParallelCombiningOpInterface.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Interfaces/LoopLikeInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <optional>

namespace norv::scf {

class ForOp;
class ForallOp;
class IfOp;
class InParallelOp;
class ParallelOp;
class ReduceOp;

//===----------------------------------------------------------------------===//
// YieldOp
//===----------------------------------------------------------------------===//

/// `scf.yield`: ends the body of `scf.for` and the regions of `scf.if`.
class YieldOp
    : public Op<YieldOp, OpTrait::VariadicOperands, OpTrait::ZeroResults,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::ReturnLike, OpTrait::Pure,
                OpTrait::HasParent<ForOp, IfOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.yield"; }
  static void build(OpBuilder &builder, OperationState &state,
                    ValueRange operands = {});
  MutableArrayRef<OpOperand> getResultsMutable() {
    return getOperation()->getOpOperands();
  }
};

//===----------------------------------------------------------------------===//
// ForOp
//===----------------------------------------------------------------------===//

class ForOp
    : public Op<ForOp, OpTrait::AtLeastNOperands<3>::Impl,
                OpTrait::VariadicResults, OpTrait::OneRegion,
                OpTrait::ZeroSuccessors,
                OpTrait::SingleBlockImplicitTerminator<YieldOp>::Impl,
                OpTrait::RecursiveMemoryEffects, LoopLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.for"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Builds the body with the builder at the end of the body block, given the
  /// location, the induction variable and the iteration arguments.
  using BodyBuilderFn =
      function_ref<void(OpBuilder &, Location, Value, ValueRange)>;

  /// A loop from `lb` to `ub` by `step` carrying `initArgs`.
  ///  - no inits, no body builder: the body is an empty `scf.yield`;
  ///  - inits, no body builder: the body block has its arguments but no
  ///    terminator; the caller adds the `scf.yield`;
  ///  - with a body builder: the callback fills the body and yields; when
  ///    there are no inits and it yields nothing, an empty `scf.yield` is
  ///    added.
  static void build(OpBuilder &builder, OperationState &state, Value lb,
                    Value ub, Value step, ValueRange initArgs = {},
                    BodyBuilderFn bodyBuilder = nullptr,
                    bool unsignedCmp = false);

  LogicalResult verify();
  LogicalResult verifyRegions();
  /// Zero-trip and single-iteration loops with constant bounds, iteration
  /// arguments that are yielded unchanged or whose init is yielded, and iter
  /// args with neither use nor used result.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);

  // Bounds.
  Value getLowerBound() { return getOperand(0); }
  Value getUpperBound() { return getOperand(1); }
  Value getStep() { return getOperand(2); }
  void setLowerBound(Value value) { getOperation()->setOperand(0, value); }
  void setUpperBound(Value value) { getOperation()->setOperand(1, value); }
  void setStep(Value value) { getOperation()->setOperand(2, value); }
  OpOperand &getLowerBoundMutable() { return getOperation()->getOpOperand(0); }
  OpOperand &getUpperBoundMutable() { return getOperation()->getOpOperand(1); }
  OpOperand &getStepMutable() { return getOperation()->getOpOperand(2); }
  /// True when the bounds compare unsigned ("unsignedCmp").
  bool getUnsignedCmp();
  void setUnsignedCmp(bool value);
  /// The trip count when lb, ub and step are constants and the step is
  /// positive (0 when lb >= ub, compared unsigned with "unsignedCmp").
  std::optional<uint64_t> getConstantTripCount();

  // Body.
  Region &getRegion() { return getOperation()->getRegion(0); }
  Block *getBody() { return &getRegion().front(); }
  Value getInductionVar() { return getBody()->getArgument(0); }
  Block::BlockArgListType getRegionIterArgs() {
    return getBody()->getArguments().drop_front(1);
  }
  unsigned getNumRegionIterArgs() { return getBody()->getNumArguments() - 1; }
  unsigned getNumIterOperands() { return getNumOperands() - 3; }

  // Loop-carried values.
  OperandRange getInitArgs() { return getOperands().drop_front(3); }
  OperandRange getInits() { return getInitArgs(); }
  MutableArrayRef<OpOperand> getInitArgsMutable() {
    return getOperation()->getOpOperands().drop_front(3);
  }
  MutableArrayRef<OpOperand> getInitsMutable() { return getInitArgsMutable(); }
  /// The body's terminator (null while the body has none).
  YieldOp getYieldOp();
  SmallVector<Value> getYieldedValues();
  std::optional<MutableArrayRef<OpOperand>> getYieldedValuesMutable();
  /// Ties between inits, iteration arguments, yielded values and results;
  /// null when the argument is not an iteration argument of this loop.
  OpOperand *getTiedLoopInit(BlockArgument bbArg);
  OpOperand *getTiedLoopYieldedValue(BlockArgument bbArg);
  OpResult getTiedLoopResult(BlockArgument bbArg);
  OpResult getTiedLoopResult(OpOperand *opOperand);
  BlockArgument getTiedLoopRegionIterArg(OpOperand *opOperand);

  // LoopLikeOpInterface.
  SmallVector<Region *> getLoopRegions() { return {&getRegion()}; }
  std::optional<SmallVector<Value>> getLoopInductionVars() {
    return SmallVector<Value>{getInductionVar()};
  }
  std::optional<SmallVector<OpFoldResult>> getLoopLowerBounds();
  std::optional<SmallVector<OpFoldResult>> getLoopUpperBounds();
  std::optional<SmallVector<OpFoldResult>> getLoopSteps();
  std::optional<ResultRange> getLoopResults() {
    return getOperation()->getResults();
  }
  /// See LoopLikeOpInterface; never fails. The old loop is erased.
  FailureOr<ForOp>
  replaceWithAdditionalYields(RewriterBase &rewriter,
                              ValueRange newInitOperands,
                              bool replaceInitOperandUsesInLoop,
                              const NewYieldValuesFn &newYieldValuesFn);
};

/// The `scf.for` whose induction variable is `value`, or null.
ForOp getForInductionVarOwner(Value value);

//===----------------------------------------------------------------------===//
// InParallelOp
//===----------------------------------------------------------------------===//

/// `scf.forall.in_parallel`: the terminator of `scf.forall`. Its single
/// block holds only update ops (ParallelCombiningMemberOpInterface, or
/// `tensor.parallel_insert_slice` by name) whose destinations are shared
/// outputs of the loop.
class InParallelOp
    : public Op<InParallelOp, OpTrait::ZeroOperands, OpTrait::ZeroResults,
                OpTrait::OneRegion, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::SingleBlock,
                OpTrait::NoTerminator, OpTrait::Pure,
                OpTrait::HasParent<ForallOp>::Impl,
                ParallelCombiningOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.forall.in_parallel"; }

  /// An empty terminator (its region gets one empty block).
  static void build(OpBuilder &builder, OperationState &state);

  LogicalResult verify();

  /// The block of update ops; insert updates at its end.
  Block *getBody() { return &getOperation()->getRegion(0).front(); }
  Region &getRegion() { return getOperation()->getRegion(0); }
  /// The update ops, in order.
  SmallVector<Operation *> getYieldingOps();
  /// The loop result tied to shared output `bbArg`, or null.
  OpResult getParentResult(BlockArgument bbArg);
};

/// The destination operand of an update op in an in_parallel body: its
/// ParallelCombiningMemberOpInterface destination, operand 1 of a
/// `tensor.parallel_insert_slice` without the interface; null otherwise.
OpOperand *getParallelCombiningDestination(Operation *op);

//===----------------------------------------------------------------------===//
// ForallOp
//===----------------------------------------------------------------------===//

class ForallOp
    : public Op<ForallOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                OpTrait::OneRegion, OpTrait::ZeroSuccessors,
                OpTrait::AttrSizedOperandSegments,
                OpTrait::SingleBlockImplicitTerminator<InParallelOp>::Impl,
                OpTrait::RecursiveMemoryEffects, LoopLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.forall"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Builds the body with the builder at the start of the body block, given
  /// the location and the block arguments (induction variables, then shared
  /// outputs). The terminator already exists.
  using BodyBuilderFn = function_ref<void(OpBuilder &, Location, ValueRange)>;

  /// A loop over [lbs, ubs) by steps (one entry per dimension, attributes or
  /// index values) with `outputs` as shared outputs and optional `mapping`.
  /// The body gets an empty `scf.forall.in_parallel` terminator.
  static void build(OpBuilder &builder, OperationState &state,
                    ArrayRef<OpFoldResult> lbs, ArrayRef<OpFoldResult> ubs,
                    ArrayRef<OpFoldResult> steps, ValueRange outputs,
                    std::optional<ArrayAttr> mapping,
                    BodyBuilderFn bodyBuilder = nullptr);
  /// The normalized form: lower bounds 0 and steps 1.
  static void build(OpBuilder &builder, OperationState &state,
                    ArrayRef<OpFoldResult> ubs, ValueRange outputs,
                    std::optional<ArrayAttr> mapping,
                    BodyBuilderFn bodyBuilder = nullptr);

  LogicalResult verify();
  LogicalResult verifyRegions();
  /// Dynamic bounds that are constants become static entries.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);

  // Bounds.
  unsigned getRank();
  ArrayRef<int64_t> getStaticLowerBound();
  ArrayRef<int64_t> getStaticUpperBound();
  ArrayRef<int64_t> getStaticStep();
  OperandRange getDynamicLowerBound();
  OperandRange getDynamicUpperBound();
  OperandRange getDynamicStep();
  SmallVector<OpFoldResult> getMixedLowerBound();
  SmallVector<OpFoldResult> getMixedUpperBound();
  SmallVector<OpFoldResult> getMixedStep();
  /// True when every lower bound is 0 and every step 1.
  bool isNormalized();
  /// The "mapping" attribute, if set.
  std::optional<ArrayAttr> getMapping();

  // Body.
  Region &getRegion() { return getOperation()->getRegion(0); }
  Block *getBody() { return &getRegion().front(); }
  Block::BlockArgListType getInductionVars() {
    return getBody()->getArguments().take_front(getRank());
  }
  Block::BlockArgListType getRegionIterArgs() {
    return getBody()->getArguments().drop_front(getRank());
  }
  Block::BlockArgListType getRegionOutArgs() { return getRegionIterArgs(); }
  InParallelOp getTerminator();

  // Shared outputs.
  OperandRange getOutputs();
  MutableArrayRef<OpOperand> getOutputsMutable();
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return getOutputsMutable();
  }
  MutableArrayRef<OpOperand> getInitsMutable() { return getOutputsMutable(); }
  unsigned getNumOutputs() { return getOperation()->getNumResults(); }
  OpResult getTiedOpResult(OpOperand *opOperand);
  BlockArgument getTiedBlockArgument(OpOperand *opOperand);
  OpOperand *getTiedOpOperand(BlockArgument bbArg);
  /// The update ops of the terminator whose destination is `bbArg`.
  SmallVector<Operation *> getCombiningOps(BlockArgument bbArg);

  // LoopLikeOpInterface.
  SmallVector<Region *> getLoopRegions() { return {&getRegion()}; }
  std::optional<SmallVector<Value>> getLoopInductionVars();
  std::optional<SmallVector<OpFoldResult>> getLoopLowerBounds() {
    return getMixedLowerBound();
  }
  std::optional<SmallVector<OpFoldResult>> getLoopUpperBounds() {
    return getMixedUpperBound();
  }
  std::optional<SmallVector<OpFoldResult>> getLoopSteps() {
    return getMixedStep();
  }
  std::optional<ResultRange> getLoopResults() {
    return getOperation()->getResults();
  }
};

/// The `scf.forall` one of whose induction variables is `value`, or null.
ForallOp getForallOpThreadIndexOwner(Value value);

//===----------------------------------------------------------------------===//
// ParallelOp, ReduceOp, ReduceReturnOp
//===----------------------------------------------------------------------===//

/// `scf.reduce.return`: ends a reduction region with the combined value.
class ReduceReturnOp
    : public Op<ReduceReturnOp, OpTrait::OneOperand, OpTrait::ZeroResults,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::ReturnLike, OpTrait::Pure,
                OpTrait::HasParent<ReduceOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.reduce.return"; }
  static void build(OpBuilder &builder, OperationState &state, Value result);
  LogicalResult verify();
};

/// `scf.reduce`: the terminator of `scf.parallel`; operand i is the value
/// one iteration contributes to reduction i, region i combines two values.
class ReduceOp
    : public Op<ReduceOp, OpTrait::VariadicOperands, OpTrait::ZeroResults,
                OpTrait::VariadicRegions, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::RecursiveMemoryEffects,
                OpTrait::HasParent<ParallelOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.reduce"; }
  /// A terminator without reductions.
  static void build(OpBuilder &builder, OperationState &state);
  /// One reduction per operand; each region gets a block with two arguments
  /// of the operand's type and no terminator.
  static void build(OpBuilder &builder, OperationState &state,
                    ValueRange operands);
  LogicalResult verifyRegions();
  Region &getReduction(unsigned i) { return getOperation()->getRegion(i); }
};

class ParallelOp
    : public Op<ParallelOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                OpTrait::OneRegion, OpTrait::ZeroSuccessors,
                OpTrait::AttrSizedOperandSegments,
                OpTrait::SingleBlockImplicitTerminator<ReduceOp>::Impl,
                OpTrait::RecursiveMemoryEffects, LoopLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.parallel"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Fills the body of a loop without reductions (the builder is before the
  /// terminator), given the induction variables.
  using BodyBuilderFn = function_ref<void(OpBuilder &, Location, ValueRange)>;
  /// Fills the body of a loop with reductions (the builder is at the end of
  /// the body, which has no terminator yet; the callback creates the
  /// `scf.reduce`), given the induction variables and the inits.
  using BodyBuilderWithInitsFn =
      function_ref<void(OpBuilder &, Location, ValueRange, ValueRange)>;

  /// A loop without reductions; its body ends in an empty `scf.reduce`.
  static void build(OpBuilder &builder, OperationState &state, ValueRange lbs,
                    ValueRange ubs, ValueRange steps,
                    BodyBuilderFn bodyBuilder = nullptr);
  /// A loop reducing into `initVals` (one result per init). Without a body
  /// builder the body has no terminator; with no inits an empty `scf.reduce`
  /// is added when the callback does not create one.
  static void build(OpBuilder &builder, OperationState &state, ValueRange lbs,
                    ValueRange ubs, ValueRange steps, ValueRange initVals,
                    BodyBuilderWithInitsFn bodyBuilder = nullptr);

  LogicalResult verify();
  LogicalResult verifyRegions();
  /// Zero-trip loops, dimensions of one iteration, and loops without
  /// reductions whose every dimension runs once.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);

  unsigned getNumLoops();
  OperandRange getLowerBound();
  OperandRange getUpperBound();
  OperandRange getStep();
  OperandRange getInitVals();
  MutableArrayRef<OpOperand> getInitValsMutable();
  unsigned getNumReductions() { return getOperation()->getNumResults(); }

  Region &getRegion() { return getOperation()->getRegion(0); }
  Block *getBody() { return &getRegion().front(); }
  Block::BlockArgListType getInductionVars() {
    return getBody()->getArguments();
  }
  ReduceOp getReduceOp();

  // LoopLikeOpInterface.
  SmallVector<Region *> getLoopRegions() { return {&getRegion()}; }
  std::optional<SmallVector<Value>> getLoopInductionVars();
  std::optional<SmallVector<OpFoldResult>> getLoopLowerBounds();
  std::optional<SmallVector<OpFoldResult>> getLoopUpperBounds();
  std::optional<SmallVector<OpFoldResult>> getLoopSteps();
};

/// The `scf.parallel` one of whose induction variables is `value`, or null.
ParallelOp getParallelForInductionVarOwner(Value value);

//===----------------------------------------------------------------------===//
// IfOp
//===----------------------------------------------------------------------===//

class IfOp : public Op<IfOp, OpTrait::OneOperand, OpTrait::VariadicResults,
                       OpTrait::NRegions<2>::Impl, OpTrait::ZeroSuccessors,
                       OpTrait::SingleBlockImplicitTerminator<YieldOp>::Impl,
                       OpTrait::RecursiveMemoryEffects> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "scf.if"; }

  /// Fills a region with the builder at the end of its block.
  using RegionBuilderFn = function_ref<void(OpBuilder &, Location)>;

  /// An if with `resultTypes`. Without results each created block ends in an
  /// empty `scf.yield`; with results the blocks have no terminator and the
  /// caller yields. The else region is left empty unless `withElseRegion`.
  static void build(OpBuilder &builder, OperationState &state,
                    TypeRange resultTypes, Value cond,
                    bool withElseRegion = false);
  /// An if without results.
  static void build(OpBuilder &builder, OperationState &state, Value cond,
                    bool withElseRegion = false);
  /// An if whose regions the callbacks fill; a null `elseBuilder` leaves the
  /// else region empty. Regions of an if without results get an empty yield
  /// when the callback created none.
  static void build(OpBuilder &builder, OperationState &state,
                    TypeRange resultTypes, Value cond,
                    RegionBuilderFn thenBuilder,
                    RegionBuilderFn elseBuilder = nullptr);

  LogicalResult verify();
  LogicalResult verifyRegions();
  /// A constant condition inlines the taken region.
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);

  Value getCondition() { return getOperand(); }
  Region &getThenRegion() { return getOperation()->getRegion(0); }
  Region &getElseRegion() { return getOperation()->getRegion(1); }
  Block *thenBlock() { return &getThenRegion().front(); }
  /// Null when there is no else region.
  Block *elseBlock();
  YieldOp thenYield();
  YieldOp elseYield();
  /// Builders at the end of the then / else block (before a terminator).
  OpBuilder getThenBodyBuilder(OpBuilder::Listener *listener = nullptr);
  OpBuilder getElseBodyBuilder(OpBuilder::Listener *listener = nullptr);
};

} // namespace norv::scf
