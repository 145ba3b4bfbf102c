//===- TensorPadOp.cpp - tensor.pad ---------------------------------------===//
//
// The pad op: builders that create its body, accessors of the mixed pads and
// the padding value, type inference, verifiers, folding and reification.
//
//===----------------------------------------------------------------------===//
#include "TensorDetail.h"

#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Region.h>

#include <memory>

using namespace norv;
using namespace norv::tensor;

namespace {
constexpr StringRef kStaticLow = "static_low";
constexpr StringRef kStaticHigh = "static_high";
constexpr StringRef kNofold = "nofold";

ArrayRef<StringRef> padListNames() {
  static const StringRef names[] = {kStaticLow, kStaticHigh};
  return names;
}

// A size that is not a known constant counts as non-zero, so callers treat an unknown pad as real
// padding.
bool isZero(OpFoldResult ofr) {
  std::optional<int64_t> c = getConstantIndexOrInt(ofr);
  return c && *c == 0;
}

/// Adds the body block (one index argument per dimension) to `state`.
Block *addPadBody(OpBuilder &b, OperationState &state, int64_t rank,
                  Location loc) {
  Region *region = state.addRegion();
  // The block is allocated here and handed to the region. It has its arguments but no terminator
  // yet; adding the yield is up to the caller.
  auto *block = new Block();
  region->push_back(block);
  for (int64_t i = 0; i < rank; ++i)
    block->addArgument(b.getIndexType(), loc);
  return block;
}
} // namespace

ArrayRef<StringRef> PadOp::getAttributeNames() {
  static const StringRef names[] = {kNofold, "operandSegmentSizes", kStaticHigh,
                                    kStaticLow};
  return names;
}

// The overload the others end in. Static pads go into attributes with one entry per dimension,
// while the run-time pads become operands. The body it creates is empty, so the op fails
// verifyRegions until a yield has been added.
void PadOp::build(OpBuilder &b, OperationState &state, Type resultType,
                  Value source, ArrayRef<int64_t> staticLow,
                  ArrayRef<int64_t> staticHigh, ValueRange low, ValueRange high,
                  bool nofold, ArrayRef<NamedAttribute> attrs) {
  auto sourceType = wexo::cast<RankedTensorType>(source.getType());
  // A null result type asks for inference from the source and the static pads; any dimension with
  // a dynamic part comes out dynamic.
  if (!resultType)
    resultType = inferResultType(sourceType, staticLow, staticHigh);
  state.addOperands(source);
  state.addOperands(low);
  state.addOperands(high);
  state.addAttribute(kStaticLow, b.getDenseI64ArrayAttr(staticLow));
  state.addAttribute(kStaticHigh, b.getDenseI64ArrayAttr(staticHigh));
  // Low and high pads are both variable in number, so the operand list alone cannot tell where one
  // ends. Padding with two dynamic low values and one dynamic high value records 1, 2, 1, the
  // leading 1 being the source.
  state.addAttribute(
      "operandSegmentSizes",
      b.getDenseI32ArrayAttr({1, static_cast<int32_t>(low.size()),
                              static_cast<int32_t>(high.size())}));
  // A unit attribute carries its meaning by being present, so false is expressed by not adding it.
  if (nofold)
    state.addAttribute(kNofold, b.getUnitAttr());
  state.addAttributes(attrs);
  state.addTypes(resultType);
  addPadBody(b, state, sourceType.getRank(), state.location);
}

void PadOp::build(OpBuilder &b, OperationState &state, Type resultType,
                  Value source, ArrayRef<OpFoldResult> low,
                  ArrayRef<OpFoldResult> high, bool nofold,
                  ArrayRef<NamedAttribute> attrs) {
  // Low and high are split separately so that each dynamic list keeps its own dimension order and
  // its own segment.
  SmallVector<Value> dynLow, dynHigh;
  SmallVector<int64_t> staticLow, staticHigh;
  dispatchIndexOpFoldResults(low, dynLow, staticLow);
  dispatchIndexOpFoldResults(high, dynHigh, staticHigh);
  build(b, state, resultType, source, staticLow, staticHigh, dynLow, dynHigh,
        nofold, attrs);
}

// Builds the op first and then fills its body with a single yield of the given value, which makes
// the padding the same at every position.
void PadOp::build(OpBuilder &b, OperationState &state, Type resultType,
                  Value source, ArrayRef<OpFoldResult> low,
                  ArrayRef<OpFoldResult> high, Value constantPadValue,
                  bool nofold, ArrayRef<NamedAttribute> attrs) {
  build(b, state, resultType, source, low, high, nofold, attrs);
  // The delegated build has just added the region, so it is the last one in the state and already
  // holds its block.
  Block *block = &state.regions.back()->front();
  // Puts the builder back where the caller had it after the yield has been created inside the
  // body.
  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPointToEnd(block);
  b.create<YieldOp>(state.location, constantPadValue);
}

RankedTensorType PadOp::getSourceType() {
  return wexo::cast<RankedTensorType>(getSource().getType());
}
ArrayRef<int64_t> PadOp::getStaticLow() {
  return detail::getStaticList(*this, kStaticLow);
}
ArrayRef<int64_t> PadOp::getStaticHigh() {
  return detail::getStaticList(*this, kStaticHigh);
}
// Merges the static list with the dynamic operands into one entry per dimension, which spares
// callers from tracking which operand belongs to which dimension.
SmallVector<OpFoldResult> PadOp::getMixedLowPad() {
  return getMixedValues(getStaticLow(), getLow(), getContext());
}
SmallVector<OpFoldResult> PadOp::getMixedHighPad() {
  return getMixedValues(getStaticHigh(), getHigh(), getContext());
}
bool PadOp::getNofold() { return getOperation()->hasAttr(kNofold); }
void PadOp::setNofold(bool value) {
  getOperation()->setAttr(
      kNofold, value ? Attribute(UnitAttr::get(getContext())) : Attribute());
}

Block *PadOp::getBody() {
  Region &region = getBodyRegion();
  return region.empty() ? nullptr : &region.front();
}

// Returns null for a missing or empty body or another last operation, so it can also be called
// before the op has been verified, as verifyRegions does.
Operation *PadOp::getYield() {
  Block *body = getBody();
  if (!body || body->empty())
    return nullptr;
  Operation *last = &body->back();
  return wexo::isa<YieldOp>(last) ? last : nullptr;
}

// Returns the yielded value if it is the same for every padded position, and a null value
// otherwise. It follows operands backwards from the yield and fails on reaching an index argument
// of the body. The value returned may itself be defined inside the body, so a caller that wants to
// use it elsewhere has to check where it is defined.
Value PadOp::getConstantPaddingValue() {
  Operation *yield = getYield();
  if (!yield)
    return Value();
  Value padding = yield->getOperand(0);
  Block *body = getBody();
  // Walk the definition of the padding value inside the body: it must not
  // use the block arguments.
  SmallVector<Value> worklist = {padding};
  while (!worklist.empty()) {
    Value v = worklist.pop_back_val();
    if (auto arg = wexo::dyn_cast<BlockArgument>(v)) {
      // An argument of this body varies with the position. An argument of some other block does
      // not, and ends this branch of the walk.
      if (arg.getOwner() == body)
        return Value();
      continue;
    }
    Operation *def = v.getDefiningOp();
    // Values defined outside the pad cannot depend on its block arguments, so their operands need
    // not be followed.
    if (!def || !getOperation()->isProperAncestor(def))
      continue;
    // The walk looks at operands only. An operation with regions could use the block arguments
    // inside them unseen, so the answer is the cautious one.
    if (def->getNumRegions() != 0)
      return Value();
    for (Value operand : def->getOperands())
      worklist.push_back(operand);
  }
  return padding;
}

// True also for rank 0, where there are no pads at all. A pad that is not a known constant makes
// it false.
bool PadOp::hasZeroLowPad() {
  for (OpFoldResult ofr : getMixedLowPad())
    if (!isZero(ofr))
      return false;
  return true;
}

bool PadOp::hasZeroHighPad() {
  for (OpFoldResult ofr : getMixedHighPad())
    if (!isZero(ofr))
      return false;
  return true;
}

// Marks the dimensions that may grow. With low pads 0, 0, n and high pads 0, 2, 0, bits 1 and 2
// are set; the third counts because n is not known to be zero.
wexo::SmallBitVector PadOp::getPaddedDims() {
  SmallVector<OpFoldResult> low = getMixedLowPad(), high = getMixedHighPad();
  wexo::SmallBitVector padded(static_cast<unsigned>(low.size()));
  for (size_t d = 0; d < low.size(); ++d)
    if (!isZero(low[d]) || !isZero(high[d]))
      padded.set(static_cast<unsigned>(d));
  return padded;
}

// Each extent is low + source + high if all three are static, so 4 with pads 1 and 2 gives 7.
// Otherwise the dimension is dynamic, unless resultShape is given, in which case its entry is
// used. When not empty, resultShape must have an entry for each source dimension.
RankedTensorType PadOp::inferResultType(RankedTensorType sourceType,
                                        ArrayRef<int64_t> staticLow,
                                        ArrayRef<int64_t> staticHigh,
                                        ArrayRef<int64_t> resultShape) {
  SmallVector<int64_t> shape;
  for (int64_t d = 0; d < sourceType.getRank(); ++d) {
    int64_t extent = sourceType.getDimSize(d);
    // A pad list shorter than the rank is read as dynamic in the missing dimensions instead of
    // being indexed past its end. This matters because the builder can infer a type before verify
    // has checked the lengths.
    int64_t lo = d < static_cast<int64_t>(staticLow.size())
                     ? staticLow[d]
                     : ShapedType::kDynamic;
    int64_t hi = d < static_cast<int64_t>(staticHigh.size())
                     ? staticHigh[d]
                     : ShapedType::kDynamic;
    // A sum past int64 has no static extent (the verifier refuses it).
    int64_t inferred = ShapedType::kDynamic, partial = 0, sum = 0;
    if (!ShapedType::isDynamic(extent) && !ShapedType::isDynamic(lo) &&
        !ShapedType::isDynamic(hi) &&
        !__builtin_add_overflow(extent, lo, &partial) &&
        !__builtin_add_overflow(partial, hi, &sum))
      inferred = sum;
    if (ShapedType::isDynamic(inferred) && !resultShape.empty())
      inferred = resultShape[d];
    shape.push_back(inferred);
  }
  return RankedTensorType::get(shape, sourceType.getElementType());
}

LogicalResult PadOp::verify() {
  auto sourceType = wexo::dyn_cast<RankedTensorType>(getSource().getType());
  if (!sourceType)
    return emitOpError("expected a ranked tensor source");
  // Has to pass before the mixed accessors can be relied on, since they combine the static lists
  // with the operands.
  if (failed(detail::verifyMixedLists(*this, padListNames(), 1)))
    return failure();
  size_t rank = static_cast<size_t>(sourceType.getRank());
  // The loops below index both lists by source dimension, so the lengths are settled first.
  if (getStaticLow().size() != rank || getStaticHigh().size() != rank)
    return emitOpError("expected ")
           << static_cast<int64_t>(rank)
           << " low and high padding values (one per source dimension)";
  for (size_t d = 0; d < rank; ++d) {
    if (ShapedType::isStatic(getStaticLow()[d]) && getStaticLow()[d] < 0)
      return emitOpError("expected low padding of dimension ")
             << static_cast<int64_t>(d) << " to be non-negative, got "
             << getStaticLow()[d];
    if (ShapedType::isStatic(getStaticHigh()[d]) && getStaticHigh()[d] < 0)
      return emitOpError("expected high padding of dimension ")
             << static_cast<int64_t>(d) << " to be non-negative, got "
             << getStaticHigh()[d];
  }
  for (size_t d = 0; d < rank; ++d) {
    int64_t extent = sourceType.getDimSize(static_cast<int64_t>(d));
    int64_t lo = getStaticLow()[d], hi = getStaticHigh()[d];
    int64_t partial, sum;
    // Adds in two steps because either addition may overflow by itself. inferResultType turns such
    // a sum into a dynamic extent, which the comparison further down would skip, so the overflow
    // has to be reported here.
    if (ShapedType::isStatic(extent) && ShapedType::isStatic(lo) &&
        ShapedType::isStatic(hi) &&
        (__builtin_add_overflow(extent, lo, &partial) ||
         __builtin_add_overflow(partial, hi, &sum)))
      return emitOpError("padded extent of dimension ")
             << static_cast<int64_t>(d) << " does not fit in 64 bits";
  }
  RankedTensorType resultType = getType();
  if (resultType.getRank() != sourceType.getRank())
    return emitOpError("expected the result rank to equal the source rank");
  if (resultType.getElementType() != sourceType.getElementType())
    return emitOpError("expected the result element type to equal the source "
                       "element type");
  RankedTensorType expected =
      inferResultType(sourceType, getStaticLow(), getStaticHigh());
  for (int64_t d = 0; d < resultType.getRank(); ++d) {
    // Where inference cannot determine the extent, the result type may state anything, including a
    // static extent.
    if (expected.isDynamicDim(d))
      continue;
    if (expected.getDimSize(d) != resultType.getDimSize(d))
      return emitOpError("expected result type ")
             << Type(expected)
             << " (low + source + high in every static "
                "dimension), got "
             << Type(resultType);
  }
  return success();
}

LogicalResult PadOp::verifyRegions() {
  Region &region = getBodyRegion();
  if (region.empty() || !region.hasOneBlock())
    return emitOpError("expected a body of one block");
  Block &block = region.front();
  int64_t rank = getSourceType().getRank();
  if (static_cast<int64_t>(block.getNumArguments()) != rank)
    return emitOpError("expected the block to have ")
           << rank << " arguments (one per dimension)";
  for (BlockArgument arg : block.getArguments())
    if (!arg.getType().isIndex())
      return emitOpError("expected block arguments of index type");
  // Presence of the yield is checked before its operand is read.
  Operation *yield = getYield();
  if (!yield)
    return emitOpError("expected the body to end with tensor.yield");
  if (yield->getOperand(0).getType() != getType().getElementType())
    return emitOpError("expected the padding value to be of the element "
                       "type ")
           << getType().getElementType();
  return success();
}

// Folds to the source only for a pad that adds nothing. Equal types do not prove that: a ? padded
// by 2 is still ?. Zero pads do not suffice either, as the result type may be more static than the
// source. The nofold attribute keeps the op even then.
OpFoldResult PadOp::fold(FoldAdaptor) {
  if (getNofold() || getType() != getSourceType())
    return OpFoldResult();
  if (!hasZeroLowPad() || !hasZeroHighPad())
    return OpFoldResult();
  return getSource();
}

// Static extents are taken from the type. For each dynamic one it builds low + source + high,
// folded where the parts are constant, so operations may be created at the builder's position.
LogicalResult PadOp::reifyResultShapes(OpBuilder &b,
                                       ReifiedRankedShapedTypeDims &shapes) {
  SmallVector<OpFoldResult> low = getMixedLowPad(), high = getMixedHighPad();
  SmallVector<OpFoldResult> dims;
  NorvContext *ctx = getContext();
  AffineExpr sum = getAffineSymbolExpr(0, ctx) + getAffineSymbolExpr(1, ctx) +
                   getAffineSymbolExpr(2, ctx);
  for (int64_t d = 0; d < getType().getRank(); ++d) {
    if (!getType().isDynamicDim(d)) {
      dims.push_back(b.getIndexAttr(getType().getDimSize(d)));
      continue;
    }
    OpFoldResult srcDim = tensor::getMixedSize(b, getLoc(), getSource(), d);
    // The three symbols of the sum are bound by position to low, source extent and high.
    dims.push_back(
        makeFoldedAffineApply(b, getLoc(), sum, {low[d], srcDim, high[d]}));
  }
  shapes.push_back(dims);
  return success();
}
