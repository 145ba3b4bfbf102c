//===- LinalgOps.h - The structured ops of linalg ---------------*- C++ -*-===//
//
// The op classes of the "linalg" dialect. Every structured op takes its
// inputs, then its inits (the last operands); on tensors it has one result
// per init, of the init's type, on buffers none. Each has one region with
// one block (one argument per operand: the element type, or the scalar's
// own type) ending in `linalg.yield`; named and category ops build their
// body from their definition, so the body always computes the op.
//
// Families:
//  - `linalg.generic`: maps, iterator types and body given by the user;
//  - `linalg.map`, `linalg.reduce`, `linalg.transpose`, `linalg.broadcast`,
//    `linalg.fill`, `linalg.copy`: fixed shapes of iteration;
//  - category ops `linalg.elementwise` ("kind") and `linalg.contract`
//    ("indexing_maps");
//  - named ops: one class per row of LinalgNamedOps.def (contractions,
//    convolutions, poolings) and one per named elementwise op, all stamped
//    from `detail::NamedStructuredOp` / `detail::ElementwiseNamedOp`.
//
// The non-structured ops of the dialect (`linalg.pack`, `linalg.unpack`,
// `linalg.softmax`, the Winograd transforms) have their own headers, which
// this one includes so that one include gives every op class.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgEnums.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norv {
class RewritePatternSet;
} // namespace norv

namespace norv::linalg {

/// Fills the body of a structured op: called with the block's arguments,
/// the builder at the end of the block.
using BodyBuilderFn =
    wexo::function_ref<void(OpBuilder &, Location, ValueRange)>;

//===----------------------------------------------------------------------===//
// linalg.yield, linalg.index
//===----------------------------------------------------------------------===//

/// Ends the body of a structured op, yielding one value per init.
class YieldOp
    : public Op<YieldOp, OpTrait::VariadicOperands, OpTrait::ZeroResults,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::ReturnLike, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "linalg.yield"; }
  static void build(OpBuilder &b, OperationState &state,
                    ValueRange values = {});
  OperandRange getValues() { return getOperation()->getOperands(); }
  LogicalResult verify();
};

/// The current value of loop "dim" of the enclosing structured op.
class IndexOp
    : public Op<IndexOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "linalg.index"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, int64_t dim);
  uint64_t getDim();
  LogicalResult verify();
};

namespace detail {

/// The number of inits of a structured op: the last entry of
/// "operandSegmentSizes" when present, else `defaultInits`; never negative
/// and never more than the operands.
int64_t getNumStructuredInits(Operation *op, int64_t defaultInits);
/// Checks "operandSegmentSizes" of a structured op when present: two
/// entries (inputs, inits), neither negative, summing to the operand count.
LogicalResult verifyStructuredSegments(Operation *op);

/// Verifies the operand segments before any interface reads them.
template <typename ConcreteType>
class StructuredSegments
    : public OpTrait::TraitBase<ConcreteType, StructuredSegments> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return verifyStructuredSegments(op);
  }
};
/// The memory effects of a structured op: none on tensors; reads of buffer
/// inputs, reads and writes of buffer inits.
void getStructuredOpEffects(Operation *op,
                            SmallVectorImpl<MemoryEffects::EffectInstance> &);
/// Result shapes of a structured op: the sizes of its tensor inits.
LogicalResult reifyStructuredResultShapes(Operation *op, OpBuilder &b,
                                          ReifiedRankedShapedTypeDims &shapes);
/// Adds the region of a structured op to `state` with one block whose
/// arguments are the element types of `inputs` and `outputs` and calls
/// `bodyBuild` (when given) on it with `b` positioned in the block.
void buildStructuredRegion(OpBuilder &b, OperationState &state,
                           ValueRange inputs, ValueRange outputs,
                           BodyBuilderFn bodyBuild);
/// The types of the tensor values among `outputs` (the results of a
/// structured op with these inits).
SmallVector<Type> getTensorResultTypes(ValueRange outputs);
/// Adds inputs, outputs and "operandSegmentSizes" to `state`.
void addStructuredOperands(OperationState &state, ValueRange inputs,
                           ValueRange outputs, bool withSegments);
/// Identity maps for an elementwise iteration space of `rank` loops: the
/// identity for shaped operands, the empty-result map for scalars.
ArrayAttr getElementwiseMaps(Operation *op, int64_t rank);

/// The common base of structured op classes.
template <typename ConcreteOp, template <typename> class... Extra>
class StructuredOpBase
    : public Op<ConcreteOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                OpTrait::OneRegion, OpTrait::SingleBlock,
                OpTrait::ZeroSuccessors, StructuredSegments,
                DestinationStyleOpInterface::Trait,
                IndexingMapOpInterface::Trait, LinalgOp::Trait,
                MemoryEffectOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait, Extra...> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
         OpTrait::OneRegion, OpTrait::SingleBlock, OpTrait::ZeroSuccessors,
         StructuredSegments, DestinationStyleOpInterface::Trait,
         IndexingMapOpInterface::Trait, LinalgOp::Trait,
         MemoryEffectOpInterface::Trait,
         ReifyRankedShapedTypeOpInterface::Trait, Extra...>;
  using OpBaseT::OpBaseT;

  /// Number of inits when "operandSegmentSizes" is absent.
  static constexpr int64_t kDefaultNumInits = 1;

  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    Operation *op = this->getOperation();
    int64_t n = getNumStructuredInits(op, ConcreteOp::kDefaultNumInits);
    return op->getOpOperands().drop_front(op->getNumOperands() - n);
  }
  /// The inputs and the inits.
  OperandRange getInputs() {
    Operation *op = this->getOperation();
    return op->getOperands().take_front(
        op->getNumOperands() -
        getNumStructuredInits(op, ConcreteOp::kDefaultNumInits));
  }
  OperandRange getOutputs() {
    Operation *op = this->getOperation();
    int64_t n = getNumStructuredInits(op, ConcreteOp::kDefaultNumInits);
    return op->getOperands().drop_front(op->getNumOperands() - n);
  }
  /// The maps of `getIndexingMaps`, as a list.
  SmallVector<AffineMap> getIndexingMapsArray() {
    return LinalgOp(this->getOperation()).getIndexingMapsArray();
  }
  Block *getBlock() { return &this->getOperation()->getRegion(0).front(); }

  // The LinalgOp accessors, on the op class itself.
  LinalgOp asLinalgOp() { return LinalgOp(this->getOperation()); }
  int64_t getNumDpsInputs() { return asLinalgOp().getNumDpsInputs(); }
  int64_t getNumDpsInits() { return asLinalgOp().getNumDpsInits(); }
  SmallVector<Value> getDpsInputs() { return asLinalgOp().getDpsInputs(); }
  SmallVector<Value> getDpsInits() { return asLinalgOp().getDpsInits(); }
  SmallVector<OpOperand *> getDpsInputOperands() {
    return asLinalgOp().getDpsInputOperands();
  }
  OpOperand *getDpsInputOperand(int64_t i) {
    return asLinalgOp().getDpsInputOperand(i);
  }
  OpOperand *getDpsInitOperand(int64_t i) {
    return asLinalgOp().getDpsInitOperand(i);
  }
  bool isDpsInput(OpOperand *o) { return asLinalgOp().isDpsInput(o); }
  bool isDpsInit(OpOperand *o) { return asLinalgOp().isDpsInit(o); }
  OpResult getTiedOpResult(OpOperand *o) {
    return asLinalgOp().getTiedOpResult(o);
  }
  OpOperand *getTiedOpOperand(OpResult r) {
    return asLinalgOp().getTiedOpOperand(r);
  }
  bool hasPureTensorSemantics() {
    return asLinalgOp().hasPureTensorSemantics();
  }
  bool hasPureBufferSemantics() {
    return asLinalgOp().hasPureBufferSemantics();
  }
  AffineMap getMatchingIndexingMap(OpOperand *o) {
    return asLinalgOp().getMatchingIndexingMap(o);
  }
  AffineMap getIndexingMapMatchingResult(OpResult r) {
    return asLinalgOp().getIndexingMapMatchingResult(r);
  }
  unsigned getNumLoops() { return asLinalgOp().getNumLoops(); }
  unsigned getNumParallelLoops() { return asLinalgOp().getNumParallelLoops(); }
  unsigned getNumReductionLoops() {
    return asLinalgOp().getNumReductionLoops();
  }
  SmallVector<int64_t> getStaticLoopRanges() {
    return asLinalgOp().getStaticLoopRanges();
  }
  SmallVector<int64_t> getStaticShape() {
    return asLinalgOp().getStaticShape();
  }
  AffineMap getShapesToLoopsMap() { return asLinalgOp().getShapesToLoopsMap(); }
  SmallVector<BlockArgument> getRegionInputArgs() {
    return asLinalgOp().getRegionInputArgs();
  }
  SmallVector<BlockArgument> getRegionOutputArgs() {
    return asLinalgOp().getRegionOutputArgs();
  }
  BlockArgument getMatchingBlockArgument(OpOperand *o) {
    return asLinalgOp().getMatchingBlockArgument(o);
  }
  bool payloadUsesValueFromOperand(OpOperand *o) {
    return asLinalgOp().payloadUsesValueFromOperand(o);
  }
  bool hasIndexSemantics() { return asLinalgOp().hasIndexSemantics(); }

  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
    getStructuredOpEffects(this->getOperation(), effects);
  }
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes) {
    return reifyStructuredResultShapes(this->getOperation(), b, shapes);
  }
  /// The class's operand-count check `verifyArity()` if any, the
  /// structural checks, the class's own `verifyOp()` if any (whose messages
  /// name the op's own terms), then the loop-extent consistency of all.
  LogicalResult verify() {
    if constexpr (requires(ConcreteOp c) { c.verifyArity(); })
      if (failed(static_cast<ConcreteOp *>(this)->verifyArity()))
        return failure();
    if (failed(LinalgOp::verifyStructuredOp(this->getOperation())))
      return failure();
    if constexpr (requires(ConcreteOp c) { c.verifyOp(); })
      if (failed(static_cast<ConcreteOp *>(this)->verifyOp()))
        return failure();
    return LinalgOp::verifyLoopExtents(this->getOperation());
  }
};

} // namespace detail

//===----------------------------------------------------------------------===//
// linalg.generic
//===----------------------------------------------------------------------===//

/// The generic structured op: "indexing_maps" (one AffineMapAttr per
/// operand), "iterator_types" (one IteratorTypeAttr per loop), optional
/// "doc" and "library_call", and "operandSegmentSizes" (inputs, inits).
class GenericOp : public detail::StructuredOpBase<GenericOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.generic"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// The full form. Without `bodyBuild` the region is left empty (no
  /// block) for the caller to fill; with it, the block and its arguments
  /// exist before the callback runs. `attrs` are added as they are.
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayAttr indexingMaps, ArrayAttr iteratorTypes,
                    StringAttr doc, StringAttr libraryCall,
                    BodyBuilderFn bodyBuild = nullptr,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<AffineMap> indexingMaps,
                    ArrayRef<utils::IteratorType> iteratorTypes, StringRef doc,
                    StringRef libraryCall, BodyBuilderFn bodyBuild = nullptr,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<AffineMap> indexingMaps,
                    ArrayRef<utils::IteratorType> iteratorTypes,
                    BodyBuilderFn bodyBuild = nullptr,
                    ArrayRef<NamedAttribute> attrs = {});
  /// Results from the tensor inits.
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<AffineMap> indexingMaps,
                    ArrayRef<utils::IteratorType> iteratorTypes,
                    BodyBuilderFn bodyBuild = nullptr,
                    ArrayRef<NamedAttribute> attrs = {});

  /// `b.create<GenericOp>(loc, args...)`.
  template <typename... Args>
  static GenericOp create(OpBuilder &b, Location loc, Args &&...args) {
    return b.create<GenericOp>(loc, std::forward<Args>(args)...);
  }

  static constexpr int64_t kDefaultNumInits = 1;

  ArrayAttr getIndexingMaps();
  ArrayAttr getIteratorTypes();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  void setIndexingMapsAttr(ArrayAttr maps);
  void setIteratorTypesAttr(ArrayAttr iterators);
  /// "doc" / "library_call", null when absent.
  StringAttr getDocAttr();
  StringAttr getLibraryCallAttr();
  bool hasUserDefinedMaps() { return true; }

  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// Fixed-shape ops
//===----------------------------------------------------------------------===//

/// `linalg.map`: applies its body to the elements of its inputs; one init,
/// all loops parallel, identity maps. The block has one argument per input
/// and one for the init.
class MapOp : public detail::StructuredOpBase<MapOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.map"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    Value init, BodyBuilderFn bodyBuild = nullptr,
                    ArrayRef<NamedAttribute> attrs = {});
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
};

/// `linalg.reduce`: reduces its inputs along "dimensions" into as many
/// inits (inputs then inits, in equal number). The body receives the input
/// elements then the accumulators.
class ReduceOp : public detail::StructuredOpBase<ReduceOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.reduce"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange inits, ArrayRef<int64_t> dimensions,
                    BodyBuilderFn bodyBuild = nullptr,
                    ArrayRef<NamedAttribute> attrs = {});
  static constexpr int64_t kDefaultNumInits = -1; // half of the operands
  ArrayRef<int64_t> getDimensions();
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  LogicalResult verifyOp();
};

/// `linalg.transpose`: init dim i = input dim "permutation"[i].
class TransposeOp : public detail::StructuredOpBase<TransposeOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.transpose"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value input,
                    Value init, ArrayRef<int64_t> permutation,
                    ArrayRef<NamedAttribute> attrs = {});
  static void populateDefaultRegion(OpBuilder &b, Operation *op);
  Value getInput() { return getOperation()->getOperand(0); }
  Value getInit() { return getOperation()->getOperand(1); }
  ArrayRef<int64_t> getPermutation();
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  LogicalResult verifyOp();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// `linalg.broadcast`: the init has the input's dims plus the init dims
/// listed in "dimensions" (sorted).
class BroadcastOp : public detail::StructuredOpBase<BroadcastOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.broadcast"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value input,
                    Value init, ArrayRef<int64_t> dimensions,
                    ArrayRef<NamedAttribute> attrs = {});
  static void populateDefaultRegion(OpBuilder &b, Operation *op);
  Value getInput() { return getOperation()->getOperand(0); }
  Value getInit() { return getOperation()->getOperand(1); }
  ArrayRef<int64_t> getDimensions();
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  LogicalResult verifyOp();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// `linalg.fill`: writes a scalar (operand 0, converted to the init's
/// element type) to every element of the init.
class FillOp : public detail::StructuredOpBase<FillOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.fill"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value value,
                    Value init, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<NamedAttribute> attrs = {});
  static void populateDefaultRegion(OpBuilder &b, Operation *op);
  Value value() { return getOperation()->getOperand(0); }
  Value output() { return getOperation()->getOperand(1); }
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  LogicalResult verifyOp();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// `linalg.copy`: copies its input to its init (converting the element
/// type when they differ).
class CopyOp : public detail::StructuredOpBase<CopyOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.copy"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value input,
                    Value init, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<NamedAttribute> attrs = {});
  static void populateDefaultRegion(OpBuilder &b, Operation *op);
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  LogicalResult verifyOp();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// Category ops
//===----------------------------------------------------------------------===//

/// `linalg.elementwise`: "kind" (ElementwiseKindAttr) applied element by
/// element; the arity follows the kind; one init; optional "indexing_maps"
/// (projected permutations, or empty maps for scalar inputs), identity by
/// default.
class ElementwiseOp : public detail::StructuredOpBase<ElementwiseOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.elementwise"; }
  static ArrayRef<StringRef> getAttributeNames();
  /// `attrs` carries "kind" (required) and optionally "indexing_maps".
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<NamedAttribute> attrs);
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<NamedAttribute> attrs);
  static void populateDefaultRegion(OpBuilder &b, Operation *op);
  ElementwiseKind getKind();
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  bool hasUserDefinedMaps();
  LogicalResult verifyArity();
  LogicalResult verifyOp();
};

/// `linalg.contract`: out += cast(a) * cast(b) with the user's
/// "indexing_maps" (projected permutations); loops of the init's map are
/// parallel, the others reductions; optional "cast".
class ContractOp : public detail::StructuredOpBase<ContractOp> {
public:
  using StructuredOpBase::StructuredOpBase;
  static StringRef getOperationName() { return "linalg.contract"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<NamedAttribute> attrs);
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<NamedAttribute> attrs);
  static void populateDefaultRegion(OpBuilder &b, Operation *op);
  ArrayAttr getIndexingMaps();
  SmallVector<utils::IteratorType> getIteratorTypesArray();
  TypeFn getCast();
  bool hasUserDefinedMaps() { return true; }
  LogicalResult verifyOp();
};

//===----------------------------------------------------------------------===//
// Named ops from the table
//===----------------------------------------------------------------------===//

/// The body families of the table's rows.
enum class NamedOpFamily {
  /// out + cast(in0) * cast(in1)
  Contraction,
  /// out + (cast(in0) - cast(in2)) * (cast(in1) - cast(in3))
  QuantizedContraction,
  /// out + cast(in0); the window operand only gives the shape
  PoolingSum,
  PoolingMax,
  PoolingMin,
  PoolingMaxUnsigned,
  PoolingMinUnsigned,
  /// pseudo-random values in [min, max) from a seed and the loop indices
  FillRandom,
};

namespace detail {

/// One result expression of a table map: a sum of terms.
struct NamedMapTerm {
  unsigned loop;
  /// -1: coefficient 1; otherwise the stride (isDilation false) or
  /// dilation (true) index that scales the loop.
  int attrIndex = -1;
  bool isDilation = false;
};
struct NamedMapExpr {
  SmallVector<NamedMapTerm, 2> terms;
};

/// A parsed row of LinalgNamedOps.def.
struct NamedOpSpec {
  std::string name;
  NamedOpFamily family;
  SmallVector<utils::IteratorType> iterators;
  /// One entry per operand (inputs then the init).
  std::vector<SmallVector<NamedMapExpr>> operandExprs;
  /// The number of spatial dims scaled by strides and dilations (0: the op
  /// has neither attribute).
  unsigned numWindowDims = 0;
  unsigned getNumInputs() const {
    return static_cast<unsigned>(operandExprs.size()) - 1;
  }
  bool acceptsUserMaps() const;
};

/// Parses one table row; fatal on a malformed row (a bug in the table).
NamedOpSpec parseNamedOpSpec(StringRef name, NamedOpFamily family,
                             StringRef loops, StringRef iterators,
                             StringRef maps);

/// The shared implementation of the table ops (the `spec` is the class's).
ArrayRef<StringRef> getNamedOpAttributeNames(const NamedOpSpec &spec);
ArrayAttr getNamedOpIndexingMaps(Operation *op, const NamedOpSpec &spec);
void buildNamedOp(OpBuilder &b, OperationState &state, const NamedOpSpec &spec,
                  TypeRange resultTypes, ValueRange inputs, ValueRange outputs,
                  ArrayRef<NamedAttribute> attrs);
void populateNamedOpRegion(OpBuilder &b, Operation *op,
                           const NamedOpSpec &spec);
LogicalResult verifyNamedOpArity(Operation *op, const NamedOpSpec &spec);
LogicalResult verifyNamedOp(Operation *op, const NamedOpSpec &spec);
/// "strides"/"dilations" of `op` as i64 values (all 1 when absent).
SmallVector<int64_t>
getNamedOpWindowAttr(Operation *op, const NamedOpSpec &spec, StringRef name);
DenseIntElementsAttr getNamedOpWindowElements(Operation *op,
                                              const NamedOpSpec &spec,
                                              StringRef name);

/// The template every table row instantiates.
template <typename ConcreteOp>
class NamedStructuredOp : public StructuredOpBase<ConcreteOp> {
public:
  using StructuredOpBase<ConcreteOp>::StructuredOpBase;

  static ArrayRef<StringRef> getAttributeNames() {
    return getNamedOpAttributeNames(ConcreteOp::getSpec());
  }
  /// Results from the tensor inits; `attrs` may carry "cast",
  /// "indexing_maps", "strides", "dilations".
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<NamedAttribute> attrs = {}) {
    buildNamedOp(b, state, ConcreteOp::getSpec(), getTensorResultTypes(outputs),
                 inputs, outputs, attrs);
  }
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<NamedAttribute> attrs = {}) {
    buildNamedOp(b, state, ConcreteOp::getSpec(), resultTypes, inputs, outputs,
                 attrs);
  }
  /// Convolutions and poolings: strides then dilations (dense i64
  /// tensors; null for the default of all 1).
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs, Attribute strides,
                    Attribute dilations, ArrayRef<NamedAttribute> attrs = {}) {
    SmallVector<NamedAttribute> all(attrs.begin(), attrs.end());
    if (strides)
      all.push_back(b.getNamedAttr("strides", strides));
    if (dilations)
      all.push_back(b.getNamedAttr("dilations", dilations));
    buildNamedOp(b, state, ConcreteOp::getSpec(), resultTypes, inputs, outputs,
                 all);
  }
  static void populateDefaultRegion(OpBuilder &b, Operation *op) {
    populateNamedOpRegion(b, op, ConcreteOp::getSpec());
  }

  ArrayAttr getIndexingMaps() {
    return getNamedOpIndexingMaps(this->getOperation(), ConcreteOp::getSpec());
  }
  SmallVector<utils::IteratorType> getIteratorTypesArray() {
    return ConcreteOp::getSpec().iterators;
  }
  bool hasUserDefinedMaps() {
    return ConcreteOp::getSpec().acceptsUserMaps() &&
           this->getOperation()->getAttr("indexing_maps");
  }
  /// The conversion of the inputs ("cast"; signed when absent).
  TypeFn getCast() {
    if (auto attr =
            this->getOperation()->template getAttrOfType<TypeFnAttr>("cast"))
      return attr.getValue();
    return TypeFn::cast_signed;
  }
  DenseIntElementsAttr getStrides() {
    return getNamedOpWindowElements(this->getOperation(), ConcreteOp::getSpec(),
                                    "strides");
  }
  DenseIntElementsAttr getDilations() {
    return getNamedOpWindowElements(this->getOperation(), ConcreteOp::getSpec(),
                                    "dilations");
  }
  /// The strides / dilations as i64 values (all 1 when absent).
  SmallVector<int64_t> getStridesValues() {
    return getNamedOpWindowAttr(this->getOperation(), ConcreteOp::getSpec(),
                                "strides");
  }
  SmallVector<int64_t> getDilationsValues() {
    return getNamedOpWindowAttr(this->getOperation(), ConcreteOp::getSpec(),
                                "dilations");
  }
  LogicalResult verifyArity() {
    return verifyNamedOpArity(this->getOperation(), ConcreteOp::getSpec());
  }
  LogicalResult verifyOp() {
    return verifyNamedOp(this->getOperation(), ConcreteOp::getSpec());
  }
};

/// Shared implementation of the named elementwise ops.
void buildElementwiseNamedOp(OpBuilder &b, OperationState &state,
                             ElementwiseKind kind, TypeRange resultTypes,
                             ValueRange inputs, ValueRange outputs,
                             ArrayRef<NamedAttribute> attrs);
void populateElementwiseRegion(OpBuilder &b, Operation *op,
                               ElementwiseKind kind);
LogicalResult verifyElementwiseNamedOp(Operation *op, ElementwiseKind kind);

/// The template every named elementwise op instantiates.
template <typename ConcreteOp, ElementwiseKind Kind>
class ElementwiseNamedOp : public StructuredOpBase<ConcreteOp> {
public:
  using StructuredOpBase<ConcreteOp>::StructuredOpBase;

  static constexpr ElementwiseKind kKind = Kind;
  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"operandSegmentSizes"};
    return names;
  }
  /// Results from the tensor inits.
  static void build(OpBuilder &b, OperationState &state, ValueRange inputs,
                    ValueRange outputs, ArrayRef<NamedAttribute> attrs = {}) {
    buildElementwiseNamedOp(b, state, Kind, getTensorResultTypes(outputs),
                            inputs, outputs, attrs);
  }
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    ValueRange inputs, ValueRange outputs,
                    ArrayRef<NamedAttribute> attrs = {}) {
    buildElementwiseNamedOp(b, state, Kind, resultTypes, inputs, outputs,
                            attrs);
  }
  static void populateDefaultRegion(OpBuilder &b, Operation *op) {
    populateElementwiseRegion(b, op, Kind);
  }
  /// Identity maps over the init's rank.
  ArrayAttr getIndexingMaps() {
    Operation *op = this->getOperation();
    Type initType = op->getOperand(op->getNumOperands() - 1).getType();
    auto shaped = wexo::dyn_cast<ShapedType>(initType);
    return getElementwiseMaps(op, shaped && shaped.hasRank() ? shaped.getRank()
                                                             : 0);
  }
  SmallVector<utils::IteratorType> getIteratorTypesArray() {
    Operation *op = this->getOperation();
    if (op->getNumOperands() == 0)
      return {};
    auto shaped = wexo::dyn_cast<ShapedType>(
        op->getOperand(op->getNumOperands() - 1).getType());
    int64_t rank = shaped && shaped.hasRank() ? shaped.getRank() : 0;
    return SmallVector<utils::IteratorType>(static_cast<size_t>(rank),
                                            utils::IteratorType::parallel);
  }
  LogicalResult verifyArity() {
    return verifyElementwiseNamedOp(this->getOperation(), Kind);
  }
};

} // namespace detail

#define NORV_LINALG_NAMED_OP(CLASS, NAME, FAMILY, LOOPS, ITERS, MAPS)          \
  class CLASS : public detail::NamedStructuredOp<CLASS> {                      \
  public:                                                                      \
    using NamedStructuredOp::NamedStructuredOp;                                \
    static StringRef getOperationName() { return "linalg." NAME; }             \
    static const detail::NamedOpSpec &getSpec();                               \
  };
#define NORV_LINALG_ELEMENTWISE_OP(CLASS, NAME, KIND)                          \
  class CLASS                                                                  \
      : public detail::ElementwiseNamedOp<CLASS, ElementwiseKind::KIND> {      \
  public:                                                                      \
    using ElementwiseNamedOp::ElementwiseNamedOp;                              \
    static StringRef getOperationName() { return "linalg." NAME; }             \
  };
#include <norv/Dialect/Linalg/LinalgNamedOps.def>
#undef NORV_LINALG_NAMED_OP
#undef NORV_LINALG_ELEMENTWISE_OP

} // namespace norv::linalg
