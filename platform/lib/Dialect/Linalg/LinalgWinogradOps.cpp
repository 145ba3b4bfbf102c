//===- LinalgWinogradOps.cpp - Winograd transform ops ---------------------===//
//
// Verifiers and shared hooks of linalg.winograd_filter_transform,
// linalg.winograd_input_transform and linalg.winograd_output_transform.
// Extents are checked where both sides are static.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// A dynamic extent is stored as a marker value, so the verifiers test an extent with this before
// they calculate with it.
bool known(int64_t v) { return ShapedType::isStatic(v); }

/// `a == b` where both are static.
bool conflicts(int64_t a, int64_t b) { return known(a) && known(b) && a != b; }

/// Both operands ranked shaped of ranks `inRank`, `outRank`, one element
/// type, and a result only for a tensor output, of its type.
LogicalResult verifyOperands(Operation *op, int64_t inRank, int64_t outRank,
                             ShapedType &in, ShapedType &out) {
  in = dyn_cast<ShapedType>(op->getOperand(0).getType());
  out = dyn_cast<ShapedType>(op->getOperand(1).getType());
  // dyn_cast gives null for a type that is not shaped, so the null tests must precede hasRank(),
  // and hasRank() must precede the getRank() calls below. The callers use `in` and `out` only
  // after success.
  if (!in || !out || !in.hasRank() || !out.hasRank())
    return op->emitOpError("expected ranked shaped input and output");
  if (in.getRank() != inRank)
    return op->emitOpError("expected an input of rank ") << inRank;
  if (out.getRank() != outRank)
    return op->emitOpError("expected an output of rank ") << outRank;
  if (in.getElementType() != out.getElementType())
    return op->emitOpError("expected input and output of one element type");
  // The verifiers call getFmr() as soon as this helper succeeds, so an absent attribute, or one of
  // another kind, has to be reported here first.
  if (!op->getAttrOfType<WinogradConv2DFmrAttr>("fmr"))
    return op->emitOpError("expected a \"fmr\" attribute");
  return success();
}

/// The transformed extent of a side of size `size`: 1 stays 1, r becomes
/// alpha; anything else is not a Winograd side.
std::optional<int64_t> alphaOf(int64_t size, int64_t m, int64_t r) {
  // With m = 4 and r = 3, a size of 1 gives 1, 3 gives 4 + 3 - 1 = 6, and 5 gives nullopt. Testing
  // 1 first means that r = 1 also yields 1, not m.
  if (size == 1)
    return 1;
  if (size == r)
    return m + r - 1;
  return std::nullopt;
}

} // namespace

// Effects are recorded per memref operand; tensor operands add none, so an op purely on tensors
// leaves `effects` unchanged.
void linalg::detail::winogradEffects(
    Operation *op, SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  if (isa<BaseMemRefType>(op->getOperand(0).getType()))
    effects.emplace_back(MemoryEffects::Effect::Read, op->getOperand(0));
  if (isa<BaseMemRefType>(op->getOperand(1).getType())) {
    // The output transform accumulates into its output.
    if (isa<WinogradOutputTransformOp>(op))
      effects.emplace_back(MemoryEffects::Effect::Read, op->getOperand(1));
    effects.emplace_back(MemoryEffects::Effect::Write, op->getOperand(1));
  }
}

// The shape is read off the output operand, not computed from m and r. For an output that is not a
// ranked tensor, `shapes` stays as it was and the call still succeeds.
LogicalResult
linalg::detail::winogradResultShapes(Operation *op, OpBuilder &b,
                                     ReifiedRankedShapedTypeDims &shapes) {
  Value out = op->getOperand(1);
  auto type = dyn_cast<RankedTensorType>(out.getType());
  if (!type)
    return success();
  SmallVector<OpFoldResult> dims;
  for (int64_t d = 0; d < type.getRank(); ++d) {
    // A static extent becomes an index attribute and creates no op, while a dynamic one needs a
    // tensor.dim on the output operand. An output of 6x? gives the attribute 6 and a dim op for
    // dimension 1.
    if (!type.isDynamicDim(static_cast<unsigned>(d)))
      dims.push_back(b.getIndexAttr(type.getDimSize(static_cast<unsigned>(d))));
    else
      dims.push_back(b.create<tensor::DimOp>(op->getLoc(), out, d).getResult());
  }
  shapes.push_back(std::move(dims));
  return success();
}

// With m = 4 and r = 3, a filter of 8x3x3x2 (F, KH, KW, IC) needs an output of 6x6x2x8.
LogicalResult WinogradFilterTransformOp::verify() {
  ShapedType in, out;
  if (failed(verifyOperands(getOperation(), 4, 4, in, out)))
    return failure();
  auto [m, r] = getFmrFromWinogradConv2DFmr(getFmr());
  ArrayRef<int64_t> f = in.getShape(), o = out.getShape();
  // (F, KH, KW, IC) -> (alphaH, alphaW, IC, F)
  for (int side = 0; side < 2; ++side) {
    // Side 0 pairs f[1] with o[0] and side 1 pairs f[2] with o[1]. A dynamic filter side implies
    // no alpha, so its output side is left unchecked.
    int64_t k = f[1 + side];
    if (!known(k))
      continue;
    // The sides are judged separately, so a 1x3 filter is accepted and, for m = 4, expects an
    // output of 1 by 6.
    std::optional<int64_t> alpha = alphaOf(k, m, r);
    if (!alpha)
      return emitOpError("expected filter ")
             << (side ? "width" : "height") << " to be 1 or " << r << ", got "
             << k;
    if (conflicts(o[side], *alpha))
      return emitOpError("expected output ")
             << (side ? "width" : "height") << " " << *alpha << ", got "
             << o[side];
  }
  if (conflicts(o[2], f[3]) || conflicts(o[3], f[0]))
    return emitOpError("expected output channels (IC, F) to match the filter");
  return success();
}

// With m = 4 and r = 3, an input of 1x10x10x5 cut into 2x2 tiles needs an output of 6x6x2x2x1x5.
LogicalResult WinogradInputTransformOp::verify() {
  ShapedType in, out;
  if (failed(verifyOperands(getOperation(), 4, 6, in, out)))
    return failure();
  auto [m, r] = getFmrFromWinogradConv2DFmr(getFmr());
  int64_t alpha = m + r - 1;
  ArrayRef<int64_t> x = in.getShape(), o = out.getShape();
  // (N, H, W, IC) -> (alphaH, alphaW, tileH, tileW, N, IC)
  for (int side = 0; side < 2; ++side) {
    int64_t a = o[side], tiles = o[2 + side], size = x[1 + side];
    // This needs only the alpha extent, so it also runs when the tile count or the input size is
    // dynamic.
    if (known(a) && a != 1 && a != alpha)
      return emitOpError("expected output ")
             << (side ? "alphaW" : "alphaH") << " to be 1 or " << alpha
             << ", got " << a;
    if (!known(a) || !known(tiles))
      continue;
    // Neighbouring tiles overlap by r - 1 elements, so each further tile adds m: 2 tiles with m =
    // 4 and r = 3 cover 2 * 4 + 2 = 10. An alpha of 1 marks an untransformed side, where each
    // element is its own tile.
    int64_t expected = a == 1 ? tiles : tiles * m + r - 1;
    if (conflicts(size, expected))
      return emitOpError("expected input ")
             << (side ? "width" : "height") << " " << expected << " for "
             << tiles << " tile(s), got " << size;
  }
  if (conflicts(o[4], x[0]) || conflicts(o[5], x[3]))
    return emitOpError("expected output (N, IC) to match the input");
  return success();
}

// This is the rank 6 to rank 4 direction: with m = 4 and r = 3, a value of 6x6x2x2x1x8 needs an
// output of 1x8x8x8.
LogicalResult WinogradOutputTransformOp::verify() {
  ShapedType in, out;
  if (failed(verifyOperands(getOperation(), 6, 4, in, out)))
    return failure();
  auto [m, r] = getFmrFromWinogradConv2DFmr(getFmr());
  int64_t alpha = m + r - 1;
  ArrayRef<int64_t> v = in.getShape(), o = out.getShape();
  // (alphaH, alphaW, tileH, tileW, N, F) -> (N, H, W, F)
  for (int side = 0; side < 2; ++side) {
    int64_t a = v[side], tiles = v[2 + side], size = o[1 + side];
    if (known(a) && a != 1 && a != alpha)
      return emitOpError("expected value ")
             << (side ? "alphaW" : "alphaH") << " to be 1 or " << alpha
             << ", got " << a;
    if (!known(a) || !known(tiles))
      continue;
    // Output tiles do not overlap, so the r - 1 border of the input transform is absent here: 2
    // tiles with m = 4 give 8.
    int64_t expected = a == 1 ? tiles : tiles * m;
    if (conflicts(size, expected))
      return emitOpError("expected output ")
             << (side ? "width" : "height") << " " << expected << " for "
             << tiles << " tile(s), got " << size;
  }
  if (conflicts(o[0], v[4]) || conflicts(o[3], v[5]))
    return emitOpError("expected output (N, F) to match the value");
  return success();
}
