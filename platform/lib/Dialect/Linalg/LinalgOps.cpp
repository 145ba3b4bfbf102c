//===- LinalgOps.cpp - The fixed-shape and category structured ops --------===//
//
// linalg.yield, linalg.index, linalg.generic, linalg.map, linalg.reduce,
// linalg.transpose, linalg.broadcast, linalg.fill, linalg.copy,
// linalg.elementwise and linalg.contract, and the helpers every structured
// op shares (operand groups, effects, result shapes, region creation).
//
//===----------------------------------------------------------------------===//
#include "LinalgCanonicalize.h"
#include "LinalgDetail.h"

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

//===----------------------------------------------------------------------===//
// Shared helpers
//===----------------------------------------------------------------------===//

int64_t linalg::detail::getNumStructuredInits(Operation *op,
                                              int64_t defaultInits) {
  // Finds how many trailing operands are inits, trying three sources in turn: a two-entry segment
  // attribute, then half of the operands when defaultInits is negative, then defaultInits itself.
  // With segment sizes [2, 1] on three operands the answer is 1; with no attribute, defaultInits
  // -1 and four operands it is 2.
  int64_t numOperands = op->getNumOperands();
  // The stored size is clamped to the operand count, so an attribute that disagrees with the
  // operands still gives a usable count here. Reporting the mismatch is left to
  // verifyStructuredSegments.
  if (auto sizes = op->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes"))
    if (sizes.size() == 2)
      return std::clamp<int64_t>(sizes[1], 0, numOperands);
  if (defaultInits < 0)
    return numOperands / 2;
  // Capping at the operand count keeps the number of inputs, total minus inits, from going
  // negative on an op with too few operands.
  return std::min<int64_t>(defaultInits, numOperands);
}

// Accepts an op with no segment attribute, since ops built without segments derive the split from
// defaults. When the attribute is present it must be a two-entry i32 array, and its sizes are then
// checked against the real operand count.
LogicalResult linalg::detail::verifyStructuredSegments(Operation *op) {
  Attribute attr = op->getAttr("operandSegmentSizes");
  if (!attr)
    return success();
  // The lookup above is untyped on purpose: an attribute of the wrong kind reaches this cast and
  // is reported, whereas a typed lookup would make it look absent and let it pass.
  auto sizes = dyn_cast<DenseI32ArrayAttr>(attr);
  if (!sizes || sizes.size() != 2)
    return op->emitOpError(
        "expected 'operandSegmentSizes' to hold two sizes (inputs, inits)");
  return OpTrait::impl::verifyValueSizeAttr(op, "operandSegmentSizes",
                                            "operand", op->getNumOperands());
}

// Reports memory effects from the operand types and positions alone, without looking at the body.
// An op working purely on tensors reports nothing; in other cases memref inputs are read and
// memref inits are both read and written.
void linalg::detail::getStructuredOpEffects(
    Operation *op, SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  LinalgOp linalgOp(op);
  if (linalgOp.hasPureTensorSemantics())
    return;
  int64_t numInputs = linalgOp.getNumDpsInputs();
  for (OpOperand &operand : op->getOpOperands()) {
    // Tensors and scalars are values, not memory, so in an op that mixes them with buffers only
    // the buffers contribute effects.
    if (!isa<BaseMemRefType>(operand.get().getType()))
      continue;
    // Inputs come first in the operand list, so an operand number at or past the input count marks
    // an init. With two inputs and one init, operand 2 is the init.
    bool isInit = static_cast<int64_t>(operand.getOperandNumber()) >= numInputs;
    // Inits get a read as well because the body receives the old element as a block argument and
    // may use it, as a contraction does when it accumulates. For a fill, whose body ignores the
    // old value, this is conservative.
    effects.emplace_back(MemoryEffects::Effect::Read, operand.get());
    if (isInit)
      effects.emplace_back(MemoryEffects::Effect::Write, operand.get());
  }
}

// Describes result shapes through the inits, since a tensor result has the shape of the init it is
// tied to. For an init of type tensor<4x?xf32> the entry is the constant 4 followed by a
// tensor.dim of the init at dimension 1.
LogicalResult linalg::detail::reifyStructuredResultShapes(
    Operation *op, OpBuilder &b, ReifiedRankedShapedTypeDims &shapes) {
  LinalgOp linalgOp(op);
  for (OpOperand &init : linalgOp.getDpsInitsMutable()) {
    // Memref inits are updated in place and have no result whose shape could be described, so they
    // add no entry.
    auto type = dyn_cast<RankedTensorType>(init.get().getType());
    if (!type)
      continue;
    SmallVector<OpFoldResult> dims;
    for (int64_t d = 0; d < type.getRank(); ++d) {
      // Static sizes become attributes, so new ops are created only for dynamic dimensions. Those
      // are inserted at the builder's current position, where the init must already be available.
      if (!type.isDynamicDim(d))
        dims.push_back(b.getIndexAttr(type.getDimSize(d)));
      else
        dims.push_back(
            b.create<tensor::DimOp>(op->getLoc(), init.get(), d).getResult());
    }
    shapes.push_back(std::move(dims));
  }
  return success();
}

// Adds the op's single region and, when a body builder is given, one block whose arguments are the
// element types of the inputs followed by those of the outputs. The body callbacks rely on that
// order: args.front() is the first input element and args.back() is the last init element.
void linalg::detail::buildStructuredRegion(OpBuilder &b, OperationState &state,
                                           ValueRange inputs,
                                           ValueRange outputs,
                                           BodyBuilderFn bodyBuild) {
  // The region is added before the early return, so an op built without a body callback still has
  // its region, just with no block in it.
  Region *region = state.addRegion();
  if (!bodyBuild)
    return;
  SmallVector<Type> argTypes;
  SmallVector<Location> argLocs;
  for (Value v : inputs) {
    // A shaped operand contributes its element type and a scalar contributes its own type, so an
    // f32 fill value and a tensor<4xf32> input both appear as f32 in the body.
    argTypes.push_back(getElementTypeOrSelf(v.getType()));
    argLocs.push_back(state.location);
  }
  for (Value v : outputs) {
    argTypes.push_back(getElementTypeOrSelf(v.getType()));
    argLocs.push_back(state.location);
  }
  // Creating the block and filling it moves the insertion point. The guard puts it back on exit,
  // so the caller's next op does not land inside this body.
  OpBuilder::InsertionGuard guard(b);
  Block *block = b.createBlock(region, argTypes, argLocs);
  b.setInsertionPointToStart(block);
  SmallVector<Value> args(block->getArguments().begin(),
                          block->getArguments().end());
  bodyBuild(b, state.location, args);
}

// Derives result types from the outputs: a tensor output gives a result of the same type, while a
// memref output gives none. Two outputs, one tensor and one memref, therefore yield a single
// result type.
SmallVector<Type> linalg::detail::getTensorResultTypes(ValueRange outputs) {
  SmallVector<Type> types;
  for (Value v : outputs)
    if (isa<TensorType>(v.getType()))
      types.push_back(v.getType());
  return types;
}

// Appends inputs first and outputs last, the order that the other helpers depend on when they find
// the init at the end of the operand list. Segment sizes are recorded only on request, for ops
// whose split cannot be worked out from the operand count.
void linalg::detail::addStructuredOperands(OperationState &state,
                                           ValueRange inputs,
                                           ValueRange outputs,
                                           bool withSegments) {
  state.addOperands(inputs);
  state.addOperands(outputs);
  if (withSegments) {
    Builder b(state.getContext());
    state.addAttribute(
        "operandSegmentSizes",
        b.getDenseI32ArrayAttr({static_cast<int32_t>(inputs.size()),
                                static_cast<int32_t>(outputs.size())}));
  }
}

// Builds one map per operand, in operand order, over `rank` loops. An operand of exactly that rank
// is indexed by all loops; anything else gets a map with no results. For rank 2, a tensor<4x8xf32>
// gets (d0, d1) -> (d0, d1) and an f32 gets (d0, d1) -> (), so the scalar is reused in each
// iteration.
ArrayAttr linalg::detail::getElementwiseMaps(Operation *op, int64_t rank) {
  Builder b(op->getContext());
  SmallVector<Attribute> maps;
  unsigned numLoops = static_cast<unsigned>(rank);
  for (Value v : op->getOperands()) {
    auto shaped = dyn_cast<ShapedType>(v.getType());
    // hasRank must be tested before getRank, because an unranked type has no rank to return.
    if (shaped && shaped.hasRank() && shaped.getRank() == rank)
      maps.push_back(AffineMapAttr::get(
          AffineMap::getMultiDimIdentityMap(numLoops, op->getContext())));
    else
      maps.push_back(AffineMapAttr::get(
          AffineMap::get(numLoops, 0, {}, op->getContext())));
  }
  return b.getArrayAttr(maps);
}

namespace {
using namespace norv::linalg::detail;

ArrayAttr iteratorArrayAttr(NorvContext *ctx,
                            ArrayRef<utils::IteratorType> iterators) {
  SmallVector<Attribute> attrs;
  for (utils::IteratorType t : iterators)
    attrs.push_back(IteratorTypeAttr::get(ctx, t));
  return ArrayAttr::get(ctx, attrs);
}

ArrayAttr mapArrayAttr(NorvContext *ctx, ArrayRef<AffineMap> maps) {
  SmallVector<Attribute> attrs;
  for (AffineMap m : maps)
    attrs.push_back(AffineMapAttr::get(m));
  return ArrayAttr::get(ctx, attrs);
}

// Gives 0 for scalars and for unranked types, so callers that size a loop nest from it get an
// empty nest instead of having to handle those types separately.
int64_t rankOf(Value v) {
  if (auto shaped = dyn_cast<ShapedType>(v.getType()))
    if (shaped.hasRank())
      return shaped.getRank();
  return 0;
}

/// Identity maps over the init's rank (empty maps for scalars).
ArrayAttr identityMapsOverInit(Operation *op) {
  // With no operands there is no last operand to index, and the subtraction below would wrap
  // around. Maps can be requested before the op has been verified, so this case has to be handled
  // here.
  if (op->getNumOperands() == 0)
    return ArrayAttr::get(op->getContext(), {});
  // The last operand stands for the init, which fits the ops that use this helper because they
  // carry a single init after their inputs.
  return getElementwiseMaps(op,
                            rankOf(op->getOperand(op->getNumOperands() - 1)));
}

// Produces one parallel iterator per dimension of the last operand. It takes the rank from the
// same operand as identityMapsOverInit, so the iterator count and the number of map dimensions
// agree.
SmallVector<utils::IteratorType> allParallel(Operation *op) {
  if (op->getNumOperands() == 0)
    return {};
  return SmallVector<utils::IteratorType>(
      static_cast<size_t>(rankOf(op->getOperand(op->getNumOperands() - 1))),
      utils::IteratorType::parallel);
}

/// Yields the first block argument, converted to the init's element type.
void yieldConvertedInput(OpBuilder &b, Location loc, ValueRange args) {
  // args.back() is the init element and is used only for its type. An i32 value filled into an f32
  // tensor is therefore converted to f32, with the integer treated as signed.
  Value v = convertScalar(b, loc, args.front(), args.back().getType(),
                          /*isUnsigned=*/false);
  b.create<YieldOp>(loc, ValueRange{v});
}

/// Builds a fill or copy: operands, result types, attributes and the body
/// that yields its one input converted to the init's element type.
void buildYieldInputOp(OpBuilder &b, OperationState &state,
                       TypeRange resultTypes, ValueRange inputs,
                       ValueRange outputs, ArrayRef<NamedAttribute> attrs) {
  // No segment sizes are stored, as a fill or copy has one input and one init and the split
  // follows from that.
  addStructuredOperands(state, inputs, outputs, /*withSegments=*/false);
  state.addTypes(resultTypes);
  state.addAttributes(attrs);
  buildStructuredRegion(b, state, inputs, outputs, yieldConvertedInput);
}

/// The body of a fill or copy parsed without one.
void populateYieldInputRegion(OpBuilder &b, Operation *op) {
  // The body reads its first block argument, so at least one operand is needed. An op without
  // operands keeps its region as it is, and the operand count check in verifyOp reports the
  // problem.
  if (op->getNumOperands() < 1)
    return;
  createStructuredBlock(b, op, yieldConvertedInput);
}

} // namespace

//===----------------------------------------------------------------------===//
// YieldOp, IndexOp
//===----------------------------------------------------------------------===//

void YieldOp::build(OpBuilder &, OperationState &state, ValueRange values) {
  state.addOperands(values);
}

// The structured op must be the immediate parent. This is stricter than IndexOp, which may sit
// deeper, because the yield ends the structured body itself and not a region nested within it.
LogicalResult YieldOp::verify() {
  Operation *parent = getOperation()->getParentOp();
  if (!parent || !isa<LinalgOp>(parent))
    return emitOpError("expected parent op to be a structured op");
  return success();
}

ArrayRef<StringRef> IndexOp::getAttributeNames() {
  static const StringRef names[] = {"dim"};
  return names;
}

void IndexOp::build(OpBuilder &b, OperationState &state, int64_t dim) {
  state.addAttribute("dim", b.getI64IntegerAttr(dim));
  state.addTypes(b.getIndexType());
}

// Falls back to 0 when the attribute is missing. verify() rejects such an op, so a caller that
// runs after verification sees the stored value.
uint64_t IndexOp::getDim() {
  if (auto attr = getOperation()->getAttrOfType<IntegerAttr>("dim"))
    return static_cast<uint64_t>(attr.getInt());
  return 0;
}

LogicalResult IndexOp::verify() {
  auto attr = getOperation()->getAttrOfType<IntegerAttr>("dim");
  // Ruling out negative values here is what makes the cast to uint64_t below valid; a -1 would
  // otherwise turn into a huge index and produce a misleading range error.
  if (!attr || attr.getInt() < 0)
    return emitOpError("expected a non-negative integer \"dim\"");
  if (!getOperation()->getResult(0).getType().isIndex())
    return emitOpError("expected an index result");
  // The index names a loop of the nearest enclosing structured op, which
  // may hold it inside a region of one of its body ops.
  Operation *parent = getOperation()->getParentOp();
  while (parent && !isa<LinalgOp>(parent))
    parent = parent->getParentOp();
  // The walk ran off the top of the parent chain without meeting a structured op, so there is no
  // loop for the index to name.
  if (!parent)
    return emitOpError("expected parent op to be a structured op");
  // Valid dims run from 0 to numLoops - 1. In an op with two loops, dim 1 is accepted and dim 2 is
  // rejected. Only the innermost structured op counts, so nesting one structured op in another
  // does not add up their loops.
  unsigned numLoops = LinalgOp(parent).getNumLoops();
  if (static_cast<uint64_t>(attr.getInt()) >= numLoops)
    return emitOpError("expected dim (")
           << attr.getInt() << ") to be lower than the number of loops ("
           << numLoops << ") of the enclosing op";
  return success();
}

//===----------------------------------------------------------------------===//
// GenericOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> GenericOp::getAttributeNames() {
  static const StringRef names[] = {"doc", "indexing_maps", "iterator_types",
                                    "library_call", "operandSegmentSizes"};
  return names;
}

// Base overload that the other generic builders end up in. It takes result types as given and adds
// operands, attributes and region to the state in one pass.
void GenericOp::build(OpBuilder &b, OperationState &state,
                      TypeRange resultTypes, ValueRange inputs,
                      ValueRange outputs, ArrayAttr indexingMaps,
                      ArrayAttr iteratorTypes, StringAttr doc,
                      StringAttr libraryCall, BodyBuilderFn bodyBuild,
                      ArrayRef<NamedAttribute> attrs) {
  // A generic op may have any number of inputs and inits, so the split has to be stored. Two
  // inputs and one output are recorded as [2, 1], which getNumStructuredInits later reads back.
  addStructuredOperands(state, inputs, outputs, /*withSegments=*/true);
  state.addTypes(resultTypes);
  state.addAttribute("indexing_maps", indexingMaps);
  state.addAttribute("iterator_types", iteratorTypes);
  // The optional strings are attached only when non-null, so an op built without them carries no
  // such attributes at all.
  if (doc)
    state.addAttribute("doc", doc);
  if (libraryCall)
    state.addAttribute("library_call", libraryCall);
  state.addAttributes(attrs);
  // A null bodyBuild leaves the region without a block, and the caller is then responsible for
  // filling it.
  buildStructuredRegion(b, state, inputs, outputs, bodyBuild);
}

// Wraps plain maps and iterator kinds into array attributes and forwards to the base overload.
// Empty strings become null attributes, which that overload leaves out.
void GenericOp::build(OpBuilder &b, OperationState &state,
                      TypeRange resultTypes, ValueRange inputs,
                      ValueRange outputs, ArrayRef<AffineMap> indexingMaps,
                      ArrayRef<utils::IteratorType> iteratorTypes,
                      StringRef doc, StringRef libraryCall,
                      BodyBuilderFn bodyBuild, ArrayRef<NamedAttribute> attrs) {
  NorvContext *ctx = b.getContext();
  build(b, state, resultTypes, inputs, outputs, mapArrayAttr(ctx, indexingMaps),
        iteratorArrayAttr(ctx, iteratorTypes),
        doc.empty() ? StringAttr() : b.getStringAttr(doc),
        libraryCall.empty() ? StringAttr() : b.getStringAttr(libraryCall),
        bodyBuild, attrs);
}

void GenericOp::build(OpBuilder &b, OperationState &state,
                      TypeRange resultTypes, ValueRange inputs,
                      ValueRange outputs, ArrayRef<AffineMap> indexingMaps,
                      ArrayRef<utils::IteratorType> iteratorTypes,
                      BodyBuilderFn bodyBuild, ArrayRef<NamedAttribute> attrs) {
  build(b, state, resultTypes, inputs, outputs, indexingMaps, iteratorTypes,
        StringRef(), StringRef(), bodyBuild, attrs);
}

// Infers the result types from the outputs, so callers need not repeat them: tensor outputs give
// matching results and memref outputs give none.
void GenericOp::build(OpBuilder &b, OperationState &state, ValueRange inputs,
                      ValueRange outputs, ArrayRef<AffineMap> indexingMaps,
                      ArrayRef<utils::IteratorType> iteratorTypes,
                      BodyBuilderFn bodyBuild, ArrayRef<NamedAttribute> attrs) {
  build(b, state, getTensorResultTypes(outputs), inputs, outputs, indexingMaps,
        iteratorTypes, StringRef(), StringRef(), bodyBuild, attrs);
}

ArrayAttr GenericOp::getIndexingMaps() {
  return getOperation()->getAttrOfType<ArrayAttr>("indexing_maps");
}

ArrayAttr GenericOp::getIteratorTypes() {
  return getOperation()->getAttrOfType<ArrayAttr>("iterator_types");
}

// Unwraps the iterator attribute into enum values. A missing attribute gives an empty list, and
// entries of another attribute kind are skipped, so on an unverified op the list may be shorter
// than the attribute.
SmallVector<utils::IteratorType> GenericOp::getIteratorTypesArray() {
  SmallVector<utils::IteratorType> result;
  if (ArrayAttr attr = getIteratorTypes())
    for (Attribute a : attr.getValue())
      if (auto t = dyn_cast<IteratorTypeAttr>(a))
        result.push_back(t.getValue());
  return result;
}

void GenericOp::setIndexingMapsAttr(ArrayAttr maps) {
  getOperation()->setAttr("indexing_maps", maps);
}

void GenericOp::setIteratorTypesAttr(ArrayAttr iterators) {
  getOperation()->setAttr("iterator_types", iterators);
}

StringAttr GenericOp::getDocAttr() {
  return getOperation()->getAttrOfType<StringAttr>("doc");
}

StringAttr GenericOp::getLibraryCallAttr() {
  return getOperation()->getAttrOfType<StringAttr>("library_call");
}

// Registers no patterns for this op.
void GenericOp::getCanonicalizationPatterns(RewritePatternSet &,
                                            NorvContext *) {}

//===----------------------------------------------------------------------===//
// MapOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> MapOp::getAttributeNames() {
  static const StringRef names[] = {"operandSegmentSizes"};
  return names;
}

// Takes exactly one init, whose type also decides whether the op has a result. The body callback
// receives one element per input and then the init element.
void MapOp::build(OpBuilder &b, OperationState &state, ValueRange inputs,
                  Value init, BodyBuilderFn bodyBuild,
                  ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, inputs, init, /*withSegments=*/false);
  state.addTypes(getTensorResultTypes(init));
  state.addAttributes(attrs);
  buildStructuredRegion(b, state, inputs, init, bodyBuild);
}

// Not stored but recomputed from the operand types on each call, so the maps follow along when an
// operand is replaced by one of another rank.
ArrayAttr MapOp::getIndexingMaps() {
  return identityMapsOverInit(getOperation());
}

SmallVector<utils::IteratorType> MapOp::getIteratorTypesArray() {
  return allParallel(getOperation());
}

//===----------------------------------------------------------------------===//
// ReduceOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ReduceOp::getAttributeNames() {
  static const StringRef names[] = {"dimensions"};
  return names;
}

// Inputs and inits are paired by position, so input i reduces into init i and both lists need the
// same length. The body callback receives all input elements first, then all init elements.
void ReduceOp::build(OpBuilder &b, OperationState &state, ValueRange inputs,
                     ValueRange inits, ArrayRef<int64_t> dimensions,
                     BodyBuilderFn bodyBuild, ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, inputs, inits, /*withSegments=*/false);
  state.addTypes(getTensorResultTypes(inits));
  state.addAttribute("dimensions", b.getDenseI64ArrayAttr(dimensions));
  state.addAttributes(attrs);
  buildStructuredRegion(b, state, inputs, inits, bodyBuild);
}

// Returns an empty list when the attribute is missing, which the map and iterator methods treat as
// nothing being reduced.
ArrayRef<int64_t> ReduceOp::getDimensions() {
  if (auto attr =
          getOperation()->getAttrOfType<DenseI64ArrayAttr>("dimensions"))
    return attr.asArrayRef();
  return {};
}

// Loops run over the first input's dimensions. Inputs use the identity map, while inits use a map
// that drops the reduced dimensions. For rank 3 with dimensions [1], inputs get (d0, d1, d2) ->
// (d0, d1, d2) and inits get (d0, d1, d2) -> (d0, d2).
ArrayAttr ReduceOp::getIndexingMaps() {
  Operation *op = getOperation();
  NorvContext *ctx = op->getContext();
  unsigned numLoops = op->getNumOperands()
                          ? static_cast<unsigned>(rankOf(op->getOperand(0)))
                          : 0;
  ArrayRef<int64_t> dims = getDimensions();
  SmallVector<AffineExpr> kept;
  for (unsigned d = 0; d < numLoops; ++d)
    if (!wexo::is_contained(dims, static_cast<int64_t>(d)))
      kept.push_back(getAffineDimExpr(d, ctx));
  AffineMap identity = AffineMap::getMultiDimIdentityMap(numLoops, ctx);
  AffineMap reduced = AffineMap::get(numLoops, 0, kept, ctx);
  SmallVector<AffineMap> maps;
  // The op has as many inits as inputs, which verifyOp enforces through the even operand count, so
  // the first half of the operands are the inputs.
  int64_t numInputs = op->getNumOperands() / 2;
  for (unsigned i = 0; i < op->getNumOperands(); ++i)
    maps.push_back(static_cast<int64_t>(i) < numInputs ? identity : reduced);
  return mapArrayAttr(ctx, maps);
}

SmallVector<utils::IteratorType> ReduceOp::getIteratorTypesArray() {
  Operation *op = getOperation();
  int64_t numLoops = op->getNumOperands() ? rankOf(op->getOperand(0)) : 0;
  // Starts with all loops parallel and then marks the listed ones. For rank 3 and dimensions [1]
  // the result is parallel, reduction, parallel.
  SmallVector<utils::IteratorType> iterators(static_cast<size_t>(numLoops),
                                             utils::IteratorType::parallel);
  // The range test is needed because this can run before verifyOp has rejected bad dimensions;
  // without it an out-of-range entry would write past the vector.
  for (int64_t d : getDimensions())
    if (d >= 0 && d < numLoops)
      iterators[d] = utils::IteratorType::reduction;
  return iterators;
}

LogicalResult ReduceOp::verifyOp() {
  Operation *op = getOperation();
  // Since the split is taken as half of the operands, an odd count would leave an input without an
  // init to reduce into.
  if (op->getNumOperands() % 2 != 0)
    return emitOpError("expected as many inits as inputs");
  int64_t rank = rankOf(op->getOperand(0));
  ArrayRef<int64_t> dims = getDimensions();
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] < 0 || dims[i] >= rank)
      return emitOpError("dimensions for reduction should be in the range [0, ")
             << (rank - 1) << "]";
    // Strict ordering rules out duplicates as well as unsorted lists with a single comparison of
    // neighbours. For rank 3, [0, 2] passes while [2, 0] and [1, 1] fail.
    if (i > 0 && dims[i] <= dims[i - 1])
      return emitOpError("expected dimensions to be strictly increasing");
  }
  return success();
}

//===----------------------------------------------------------------------===//
// TransposeOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> TransposeOp::getAttributeNames() {
  static const StringRef names[] = {"permutation"};
  return names;
}

void TransposeOp::build(OpBuilder &b, OperationState &state, Value input,
                        Value init, ArrayRef<int64_t> permutation,
                        ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, input, init, /*withSegments=*/false);
  state.addTypes(getTensorResultTypes(init));
  state.addAttribute("permutation", b.getDenseI64ArrayAttr(permutation));
  state.addAttributes(attrs);
  // The body forwards the input element unchanged. All reordering is expressed by the indexing
  // maps, and unlike fill and copy no element type conversion is inserted.
  buildStructuredRegion(b, state, input, init,
                        [](OpBuilder &nb, Location loc, ValueRange args) {
                          nb.create<YieldOp>(loc, ValueRange{args[0]});
                        });
}

// Creates the same body as build(), for an op that exists already but has no body yet.
void TransposeOp::populateDefaultRegion(OpBuilder &b, Operation *op) {
  createStructuredBlock(b, op,
                        [](OpBuilder &nb, Location loc, ValueRange args) {
                          nb.create<YieldOp>(loc, ValueRange{args.front()});
                        });
}

ArrayRef<int64_t> TransposeOp::getPermutation() {
  if (auto attr =
          getOperation()->getAttrOfType<DenseI64ArrayAttr>("permutation"))
    return attr.asArrayRef();
  return {};
}

// The init is walked in loop order and the input map carries the permutation. With perm [2, 0, 1],
// input dim 2 is indexed by d0, dim 0 by d1 and dim 1 by d2, giving (d0, d1, d2) -> (d1, d2, d0)
// for the input.
ArrayAttr TransposeOp::getIndexingMaps() {
  NorvContext *ctx = getContext();
  ArrayRef<int64_t> perm = getPermutation();
  unsigned rank = static_cast<unsigned>(perm.size());
  // Input dim perm[i] is indexed by loop i.
  SmallVector<AffineExpr> exprs(rank);
  // An invalid permutation is replaced by the identity. Using it directly could write outside
  // exprs or, with a duplicate, leave a null expression in the map, and this method may run before
  // verifyOp reports the error.
  bool valid = isPermutationVector(perm);
  for (unsigned i = 0; i < rank; ++i)
    exprs[valid ? perm[i] : i] = getAffineDimExpr(i, ctx);
  return mapArrayAttr(ctx, {AffineMap::get(rank, 0, exprs, ctx),
                            AffineMap::getMultiDimIdentityMap(rank, ctx)});
}

// One parallel loop per permutation entry. The count comes from the permutation, as in
// getIndexingMaps, so the two stay consistent even if the operand ranks disagree with it.
SmallVector<utils::IteratorType> TransposeOp::getIteratorTypesArray() {
  return SmallVector<utils::IteratorType>(getPermutation().size(),
                                          utils::IteratorType::parallel);
}

// The checks build on each other: the permutation must be valid and both ranks must equal its size
// before its entries can be used to look up dimension sizes.
LogicalResult TransposeOp::verifyOp() {
  ArrayRef<int64_t> perm = getPermutation();
  if (!isPermutationVector(perm))
    return emitOpError("permutation is not valid");
  auto inType = dyn_cast<ShapedType>(getInput().getType());
  auto initType = dyn_cast<ShapedType>(getInit().getType());
  if (!inType || !initType)
    return emitOpError("expected shaped input and init");
  if (inType.getRank() != static_cast<int64_t>(perm.size()) ||
      initType.getRank() != static_cast<int64_t>(perm.size()))
    return emitOpError("input rank ")
           << inType.getRank() << " and init rank " << initType.getRank()
           << " do not match the permutation size " << perm.size();
  // Init dim i must equal input dim perm[i]. An input of 2x3x4 with perm [2, 0, 1] needs an init
  // of 4x2x3. A dynamic size on either side is accepted, as the mismatch cannot be decided
  // statically.
  for (size_t i = 0; i < perm.size(); ++i) {
    int64_t inDim = inType.getDimSize(perm[i]);
    int64_t initDim = initType.getDimSize(static_cast<unsigned>(i));
    if (!ShapedType::isDynamic(inDim) && !ShapedType::isDynamic(initDim) &&
        inDim != initDim)
      return emitOpError("dim(result, ")
             << i << ") = " << initDim << " doesn't match dim(input, perm[" << i
             << "]) = " << inDim;
  }
  return success();
}

void TransposeOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                              NorvContext *) {
  detail::populateTransposeCanonicalizations(results);
}

//===----------------------------------------------------------------------===//
// BroadcastOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> BroadcastOp::getAttributeNames() {
  static const StringRef names[] = {"dimensions"};
  return names;
}

// `dimensions` lists the init dimensions that the input lacks, not the ones it shares.
// Broadcasting 4x8 into 4x16x8 therefore uses dimensions [1].
void BroadcastOp::build(OpBuilder &b, OperationState &state, Value input,
                        Value init, ArrayRef<int64_t> dimensions,
                        ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, input, init, /*withSegments=*/false);
  state.addTypes(getTensorResultTypes(init));
  state.addAttribute("dimensions", b.getDenseI64ArrayAttr(dimensions));
  state.addAttributes(attrs);
  // The body only passes the input element through; the repetition comes from the input map, which
  // leaves out the added loops.
  buildStructuredRegion(b, state, input, init,
                        [](OpBuilder &nb, Location loc, ValueRange args) {
                          nb.create<YieldOp>(loc, ValueRange{args[0]});
                        });
}

void BroadcastOp::populateDefaultRegion(OpBuilder &b, Operation *op) {
  createStructuredBlock(b, op,
                        [](OpBuilder &nb, Location loc, ValueRange args) {
                          nb.create<YieldOp>(loc, ValueRange{args.front()});
                        });
}

ArrayRef<int64_t> BroadcastOp::getDimensions() {
  if (auto attr =
          getOperation()->getAttrOfType<DenseI64ArrayAttr>("dimensions"))
    return attr.asArrayRef();
  return {};
}

// Loops follow the init's rank. The input map keeps the loops that are not listed as added, so
// rank 3 with dimensions [1] gives (d0, d1, d2) -> (d0, d2), and the same input element is read
// for all values of d1.
ArrayAttr BroadcastOp::getIndexingMaps() {
  NorvContext *ctx = getContext();
  unsigned rank = static_cast<unsigned>(rankOf(getInit()));
  ArrayRef<int64_t> dims = getDimensions();
  SmallVector<AffineExpr> exprs;
  for (unsigned d = 0; d < rank; ++d)
    if (!wexo::is_contained(dims, static_cast<int64_t>(d)))
      exprs.push_back(getAffineDimExpr(d, ctx));
  return mapArrayAttr(ctx, {AffineMap::get(rank, 0, exprs, ctx),
                            AffineMap::getMultiDimIdentityMap(rank, ctx)});
}

SmallVector<utils::IteratorType> BroadcastOp::getIteratorTypesArray() {
  return SmallVector<utils::IteratorType>(
      static_cast<size_t>(rankOf(getInit())), utils::IteratorType::parallel);
}

LogicalResult BroadcastOp::verifyOp() {
  auto inType = dyn_cast<ShapedType>(getInput().getType());
  auto initType = dyn_cast<ShapedType>(getInit().getType());
  if (!inType || !initType)
    return emitOpError("expected shaped input and init");
  ArrayRef<int64_t> dims = getDimensions();
  // Each init dimension is either added or taken from the input, so the counts must sum up: input
  // rank 2 plus one added dimension needs an init of rank 3.
  if (inType.getRank() + static_cast<int64_t>(dims.size()) !=
      initType.getRank())
    return emitOpError("input rank plus added dimensions does not match init "
                       "rank. input rank: ")
           << inType.getRank() << ", dimensions size: " << dims.size()
           << ", init rank: " << initType.getRank();
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] < 0 || dims[i] >= initType.getRank())
      return emitOpError("dimension ")
             << i << " is out of range. expected range: [0, "
             << (initType.getRank() - 1) << "], got: " << dims[i];
    // Increasing order excludes duplicates. Together with the range and rank checks this means
    // that exactly as many init dimensions remain unlisted as the input has, which keeps inDim
    // within range in the loop below.
    if (i > 0 && dims[i] <= dims[i - 1])
      return emitOpError("expected dimensions to be strictly increasing");
  }
  // Pairs the input dimensions, in order, with the init dimensions that are not added. For 4x8
  // into 4x16x8 with dimensions [1], input dim 0 is compared with init dim 0, init dim 1 is
  // skipped, and input dim 1 is compared with init dim 2.
  unsigned inDim = 0;
  for (int64_t d = 0; d < initType.getRank(); ++d) {
    if (wexo::is_contained(dims, d))
      continue;
    int64_t a = inType.getDimSize(inDim), r = initType.getDimSize(d);
    if (!ShapedType::isDynamic(a) && !ShapedType::isDynamic(r) && a != r)
      return emitOpError("input dim ")
             << inDim << " should match init dim " << d << ". input: " << a
             << ", init: " << r;
    // Advances only after an init dimension was matched; the `continue` above must skip it, or
    // later input dimensions would be compared with the wrong init dimension.
    ++inDim;
  }
  return success();
}

void BroadcastOp::getCanonicalizationPatterns(RewritePatternSet &,
                                              NorvContext *) {}

//===----------------------------------------------------------------------===//
// FillOp, CopyOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> FillOp::getAttributeNames() {
  static const StringRef names[] = {"operandSegmentSizes"};
  return names;
}

void FillOp::build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                   ValueRange inputs, ValueRange outputs,
                   ArrayRef<NamedAttribute> attrs) {
  buildYieldInputOp(b, state, resultTypes, inputs, outputs, attrs);
}

// Fills in result types from the outputs, so a fill of a tensor returns the filled tensor while a
// fill of a memref has no result.
void FillOp::build(OpBuilder &b, OperationState &state, ValueRange inputs,
                   ValueRange outputs, ArrayRef<NamedAttribute> attrs) {
  build(b, state, getTensorResultTypes(outputs), inputs, outputs, attrs);
}

void FillOp::build(OpBuilder &b, OperationState &state, Value value, Value init,
                   ArrayRef<NamedAttribute> attrs) {
  build(b, state, ValueRange{value}, ValueRange{init}, attrs);
}

void FillOp::populateDefaultRegion(OpBuilder &b, Operation *op) {
  populateYieldInputRegion(b, op);
}

// The scalar value gets a map without results and the init gets the identity, so each iteration
// reads the same value and writes a different element.
ArrayAttr FillOp::getIndexingMaps() {
  return identityMapsOverInit(getOperation());
}

SmallVector<utils::IteratorType> FillOp::getIteratorTypesArray() {
  return allParallel(getOperation());
}

LogicalResult FillOp::verifyOp() {
  if (getOperation()->getNumOperands() != 2)
    return emitOpError("expected one value and one init");
  // A shaped value is refused, even of rank 0: the op expects the element itself as its operand.
  if (isa<ShapedType>(value().getType()))
    return emitOpError("expected a scalar fill value");
  return success();
}

// Delegates to a shared populate function, as transpose does.
void FillOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                         NorvContext *) {
  detail::populateFillCanonicalizations(results);
}

ArrayRef<StringRef> CopyOp::getAttributeNames() {
  static const StringRef names[] = {"operandSegmentSizes"};
  return names;
}

void CopyOp::build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                   ValueRange inputs, ValueRange outputs,
                   ArrayRef<NamedAttribute> attrs) {
  buildYieldInputOp(b, state, resultTypes, inputs, outputs, attrs);
}

void CopyOp::build(OpBuilder &b, OperationState &state, ValueRange inputs,
                   ValueRange outputs, ArrayRef<NamedAttribute> attrs) {
  build(b, state, getTensorResultTypes(outputs), inputs, outputs, attrs);
}

void CopyOp::build(OpBuilder &b, OperationState &state, Value input, Value init,
                   ArrayRef<NamedAttribute> attrs) {
  build(b, state, ValueRange{input}, ValueRange{init}, attrs);
}

void CopyOp::populateDefaultRegion(OpBuilder &b, Operation *op) {
  populateYieldInputRegion(b, op);
}

// Input and init both get the identity map, which depends on the equal ranks that verifyOp checks.
ArrayAttr CopyOp::getIndexingMaps() {
  return identityMapsOverInit(getOperation());
}

SmallVector<utils::IteratorType> CopyOp::getIteratorTypesArray() {
  return allParallel(getOperation());
}

LogicalResult CopyOp::verifyOp() {
  if (getOperation()->getNumOperands() != 2)
    return emitOpError("expected one input and one init");
  // An input of another rank would be given a map without results by getElementwiseMaps and no
  // longer be copied element by element. Element types are not compared, because the body converts
  // between them.
  if (rankOf(getOperation()->getOperand(0)) !=
      rankOf(getOperation()->getOperand(1)))
    return emitOpError("expected input and init of the same rank");
  return success();
}

void CopyOp::getCanonicalizationPatterns(RewritePatternSet &, NorvContext *) {}

//===----------------------------------------------------------------------===//
// ElementwiseOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ElementwiseOp::getAttributeNames() {
  static const StringRef names[] = {"indexing_maps", "kind"};
  return names;
}

// The body depends on the kind, so it is looked up among the attributes passed in. A kind has to
// be part of attrs at build time for the region to be filled.
void ElementwiseOp::build(OpBuilder &b, OperationState &state,
                          TypeRange resultTypes, ValueRange inputs,
                          ValueRange outputs, ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, inputs, outputs, /*withSegments=*/false);
  state.addTypes(resultTypes);
  state.addAttributes(attrs);
  std::optional<ElementwiseKind> kind;
  for (const NamedAttribute &a : attrs)
    if (a.getName().getValue() == "kind")
      if (auto k = dyn_cast<ElementwiseKindAttr>(a.getValue()))
        kind = k.getValue();
  // Without a known kind, the right number of inputs and a single output there is no body to
  // generate. An empty region is added instead, so the op can still be created and verifyArity can
  // report what is wrong.
  if (!kind || getElementwiseArity(*kind) != inputs.size() ||
      outputs.size() != 1) {
    state.addRegion();
    return;
  }
  ElementwiseKind k = *kind;
  // The kind is captured by value, so the callback holds its own copy. The computed scalar is then
  // yielded as the new init element.
  buildStructuredRegion(b, state, inputs, outputs,
                        [k](OpBuilder &nb, Location loc, ValueRange args) {
                          Value v = buildElementwiseBody(nb, loc, k, args);
                          nb.create<YieldOp>(loc, ValueRange{v});
                        });
}

void ElementwiseOp::build(OpBuilder &b, OperationState &state,
                          ValueRange inputs, ValueRange outputs,
                          ArrayRef<NamedAttribute> attrs) {
  build(b, state, getTensorResultTypes(outputs), inputs, outputs, attrs);
}

void ElementwiseOp::populateDefaultRegion(OpBuilder &b, Operation *op) {
  auto kind = op->getAttrOfType<ElementwiseKindAttr>("kind");
  // The extra one is the init: a two-input kind needs three operands. On a mismatch the region is
  // left alone and verifyArity reports the error.
  if (!kind || op->getNumOperands() != getElementwiseArity(kind.getValue()) + 1)
    return;
  ElementwiseKind k = kind.getValue();
  createStructuredBlock(b, op,
                        [k](OpBuilder &nb, Location loc, ValueRange args) {
                          Value v = buildElementwiseBody(nb, loc, k, args);
                          nb.create<YieldOp>(loc, ValueRange{v});
                        });
}

// A missing attribute reads as exp. verifyArity rejects an op without a kind, so code that runs
// before verification should not take this value as proof that exp was requested.
ElementwiseKind ElementwiseOp::getKind() {
  if (auto attr = getOperation()->getAttrOfType<ElementwiseKindAttr>("kind"))
    return attr.getValue();
  return ElementwiseKind::exp;
}

bool ElementwiseOp::hasUserDefinedMaps() {
  return static_cast<bool>(getOperation()->getAttr("indexing_maps"));
}

// Explicit maps win, which lets an input be broadcast or transposed within the op. Without them,
// operands of the init's rank use the identity and others a map with no results.
ArrayAttr ElementwiseOp::getIndexingMaps() {
  if (auto maps = getOperation()->getAttrOfType<ArrayAttr>("indexing_maps"))
    return maps;
  return identityMapsOverInit(getOperation());
}

// The loops come from the init's rank even when the maps are user-defined, so such maps need that
// many dimensions.
SmallVector<utils::IteratorType> ElementwiseOp::getIteratorTypesArray() {
  return allParallel(getOperation());
}

// The arity comes from the kind, and one operand is added for the init. A one-input kind thus
// needs two operands and a two-input kind three.
LogicalResult ElementwiseOp::verifyArity() {
  auto kind = getOperation()->getAttrOfType<ElementwiseKindAttr>("kind");
  if (!kind)
    return emitOpError("expected a \"kind\" attribute");
  unsigned arity = getElementwiseArity(kind.getValue());
  if (getOperation()->getNumOperands() != arity + 1)
    return emitOpError("expected ")
           << arity << " input(s) and one init for kind "
           << stringifyElementwiseKind(kind.getValue());
  return success();
}

LogicalResult ElementwiseOp::verifyOp() {
  // A projected permutation uses each loop at most once and may leave some out. (d0, d1) -> (d1)
  // is allowed, whereas (d0, d1) -> (d0, d0) is not.
  for (AffineMap map : getIndexingMapsArray())
    if (!map.isProjectedPermutation())
      return emitOpError("expected projected permutation indexing maps");
  return success();
}

//===----------------------------------------------------------------------===//
// ContractOp
//===----------------------------------------------------------------------===//

namespace {
/// out + cast(a) * cast(b), in the init's element type.
void buildContractionBody(OpBuilder &b, Location loc, ValueRange args,
                          bool isUnsigned) {
  // Both factors are converted before the multiplication so that the product is computed in the
  // init's type. With i8 inputs and an i32 init, 100 * 100 gives 10000, which would not fit in i8.
  Type outType = args.back().getType();
  Value lhs = convertScalar(b, loc, args[0], outType, isUnsigned);
  Value rhs = convertScalar(b, loc, args[1], outType, isUnsigned);
  Value mul = buildScalarBinary(b, loc, ScalarBinary::Mul, lhs, rhs);
  // The init element is the running sum, so the contraction adds to what the init already holds;
  // an init that should not contribute has to be zero.
  Value add = buildScalarBinary(b, loc, ScalarBinary::Add, args.back(), mul);
  b.create<YieldOp>(loc, ValueRange{add});
}

// Reads the signedness from the attribute list, since build() runs before there is an op to query.
// A missing or differently typed `cast` means signed, the same default as getCast. It matters when
// widening: the i8 bits 0xFF become 255 unsigned but -1 signed.
bool castIsUnsigned(ArrayRef<NamedAttribute> attrs) {
  for (const NamedAttribute &a : attrs)
    if (a.getName().getValue() == "cast")
      if (auto t = dyn_cast<TypeFnAttr>(a.getValue()))
        return t.getValue() == TypeFn::cast_unsigned;
  return false;
}
} // namespace

ArrayRef<StringRef> ContractOp::getAttributeNames() {
  static const StringRef names[] = {"cast", "indexing_maps"};
  return names;
}

void ContractOp::build(OpBuilder &b, OperationState &state,
                       TypeRange resultTypes, ValueRange inputs,
                       ValueRange outputs, ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, inputs, outputs, /*withSegments=*/false);
  state.addTypes(resultTypes);
  state.addAttributes(attrs);
  // The body reads two input elements and one init element by position. Other operand counts get
  // an empty region, and verifyOp then reports them.
  if (inputs.size() != 2 || outputs.size() != 1) {
    state.addRegion();
    return;
  }
  bool isUnsigned = castIsUnsigned(attrs);
  buildStructuredRegion(
      b, state, inputs, outputs,
      [isUnsigned](OpBuilder &nb, Location loc, ValueRange args) {
        buildContractionBody(nb, loc, args, isUnsigned);
      });
}

void ContractOp::build(OpBuilder &b, OperationState &state, ValueRange inputs,
                       ValueRange outputs, ArrayRef<NamedAttribute> attrs) {
  build(b, state, getTensorResultTypes(outputs), inputs, outputs, attrs);
}

// Counterpart of the body built in build() for an op without one. It reads `cast` from the op
// itself and applies the same signed default.
void ContractOp::populateDefaultRegion(OpBuilder &b, Operation *op) {
  if (op->getNumOperands() != 3)
    return;
  auto cast = op->getAttrOfType<TypeFnAttr>("cast");
  bool isUnsigned = cast && cast.getValue() == TypeFn::cast_unsigned;
  createStructuredBlock(
      b, op, [isUnsigned](OpBuilder &nb, Location loc, ValueRange args) {
        buildContractionBody(nb, loc, args, isUnsigned);
      });
}

// Unlike the elementwise op there is no default to derive, because the operand types do not say
// which dimensions are contracted. The result is null when the attribute is missing, which
// getIteratorTypesArray checks for.
ArrayAttr ContractOp::getIndexingMaps() {
  return getOperation()->getAttrOfType<ArrayAttr>("indexing_maps");
}

// Iterator kinds are inferred from the init's map, the last in the list: a loop that indexes the
// init is parallel and the others are reductions. For a matrix product with init map (d0, d1, d2)
// -> (d0, d1), the result is parallel, parallel, reduction.
SmallVector<utils::IteratorType> ContractOp::getIteratorTypesArray() {
  ArrayAttr maps = getIndexingMaps();
  if (!maps || maps.empty())
    return {};
  auto outMap = dyn_cast<AffineMapAttr>(maps.getValue().back());
  if (!outMap)
    return {};
  AffineMap out = outMap.getValue();
  SmallVector<utils::IteratorType> iterators(out.getNumDims(),
                                             utils::IteratorType::reduction);
  // Results that are not plain dimensions are passed over here, since they name no single loop to
  // mark; verifyOp rejects such maps.
  for (AffineExpr e : out.getResults())
    if (auto d = dyn_cast<AffineDimExpr>(e))
      iterators[d.getPosition()] = utils::IteratorType::parallel;
  return iterators;
}

TypeFn ContractOp::getCast() {
  if (auto attr = getOperation()->getAttrOfType<TypeFnAttr>("cast"))
    return attr.getValue();
  return TypeFn::cast_signed;
}

LogicalResult ContractOp::verifyOp() {
  if (getOperation()->getNumOperands() != 3)
    return emitOpError("expected two inputs and one init");
  // Each operand dimension must be indexed by one distinct loop. (d0, d1, d2) -> (d0, d2)
  // qualifies, while a map with a sum such as d0 + d1 does not.
  for (AffineMap map : getIndexingMapsArray())
    if (!map.isProjectedPermutation())
      return emitOpError("expected indexing maps to be projected permutations");
  return success();
}
