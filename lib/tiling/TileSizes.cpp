//===- TileSizes.cpp - Multi-size and continuous tile sizes ---------------===//
//
// Tile sizes that cover one loop of an op exactly, with no partial last
// tile: two sizes that differ by a divisor (multi-size), or the target size
// followed by ever smaller powers of two (continuous). The static forms
// compute integers from static loop ranges; the IR forms build the same
// arithmetic as affine.apply ops so that they also work on dynamic ranges.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Tiling.h>

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/ControlFlow/ControlFlowOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>

#include <limits>

using namespace norv;
using namespace norv::linalg;

namespace {

constexpr const char *kPositiveSizesMessage =
    "expected strictly positive tile size and divisor";

/// `numerator / denominator` rounded up, for a non-negative numerator and a
/// positive denominator, without the overflow of `n + d - 1`.
int64_t ceilDivNonNegative(int64_t numerator, int64_t denominator) {
  return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

/// The largest power of two strictly below `value` (> 1).
uint64_t largestPowerOfTwoBelow(uint64_t value) {
  uint64_t power = 1;
  while (power * 2 < value)
    power *= 2;
  return power;
}

/// False when `ofr` is a constant below 1: a size or divisor the arithmetic
/// below cannot divide by.
bool isPositiveOrUnknown(OpFoldResult ofr) {
  std::optional<int64_t> constant = getConstantIntValue(ofr);
  return !constant || *constant > 0;
}

/// Asserts at run time that the value `size` is strictly positive.
void emitPositiveCheck(OpBuilder &b, Location loc, Value size) {
  Value zero = b.create<arith::ConstantIndexOp>(loc, 0);
  Value positive =
      b.create<arith::CmpIOp>(loc, arith::CmpIPredicate::sgt, size, zero);
  b.create<cf::AssertOp>(loc, positive, kPositiveSizesMessage);
}

/// An apply of `expr` over the symbols `operands`, always created.
Value applySymbols(OpBuilder &b, Location loc, AffineExpr expr,
                   ArrayRef<OpFoldResult> operands) {
  return affine::makeComposedAffineApply(b, loc, expr, operands).getResult();
}

/// `ofr` as an index value, creating a constant for an attribute.
Value asIndexValue(OpBuilder &b, Location loc, OpFoldResult ofr) {
  return getValueOrCreateConstantIndexOp(b, loc, ofr);
}

} // namespace

FailureOr<StaticMultiTileSizes>
norv::linalg::computeStaticMultiTileSizes(LinalgOp op, unsigned dimension,
                                          int64_t targetSize, int64_t divisor) {
  if (dimension >= op.getNumLoops() || targetSize < 1 || divisor < 1)
    return failure();
  SmallVector<int64_t> ranges = op.getStaticLoopRanges();
  if (dimension >= ranges.size() || ShapedType::isDynamic(ranges[dimension]))
    return failure();
  int64_t range = ranges[dimension];
  if (range < 0)
    return failure();

  // Work in units of the divisor: `a` units split into `u` tiles of `s` or
  // `s + 1` units each, the larger ones taking the remainder `v`.
  int64_t a = range / divisor;
  if (a == 0)
    return failure();
  int64_t t = ceilDivNonNegative(targetSize, divisor);
  int64_t u = ceilDivNonNegative(a, t);
  int64_t s = a / u;
  int64_t v = a % u;
  if (range != divisor * (s * (u - v) + (s + 1) * v))
    return failure();
  // The large size is one divisor above the small one and must still fit.
  if (divisor * s > std::numeric_limits<int64_t>::max() - divisor)
    return failure();
  return StaticMultiTileSizes{divisor * s, divisor * s + divisor, u - v, v};
}

FailureOr<MultiTileSizes> norv::linalg::computeMultiTileSizes(
    OpBuilder &builder, LinalgOp op, unsigned dimension,
    OpFoldResult targetSize, OpFoldResult divisor, bool emitRuntimeChecks) {
  // Everything the arithmetic needs is checked before the first op is made.
  if (dimension >= op.getNumLoops())
    return failure();
  AffineMap shapesToLoops = op.getShapesToLoopsMap();
  if (!shapesToLoops || dimension >= shapesToLoops.getNumResults())
    return failure();
  if (!isPositiveOrUnknown(targetSize) || !isPositiveOrUnknown(divisor))
    return failure();

  Location loc = op->getLoc();
  if (emitRuntimeChecks) {
    for (OpFoldResult ofr : {targetSize, divisor})
      if (auto value = ofr.dyn_cast<Value>())
        emitPositiveCheck(builder, loc, value);
  }
  Value targetValue = asIndexValue(builder, loc, targetSize);
  Value divisorValue = asIndexValue(builder, loc, divisor);

  SmallVector<OpFoldResult> allShapes =
      op.createFlatListOfOperandDims(builder, loc);
  SmallVector<OpFoldResult> loopRanges =
      affine::makeComposedFoldedMultiResultAffineApply(
          builder, loc, shapesToLoops, allShapes);
  Value range = asIndexValue(builder, loc, loopRanges[dimension]);

  AffineExpr s0, s1, s2, s3;
  bindSymbols(builder.getContext(), s0, s1, s2, s3);
  Value a = applySymbols(builder, loc, s0.floorDiv(s1), {range, divisorValue});
  Value t = applySymbols(builder, loc, (s0 + s1 - 1).floorDiv(s1),
                         {targetValue, divisorValue});
  Value u = applySymbols(builder, loc, (s0 + s1 - 1).floorDiv(s1), {a, t});
  Value smallSize =
      applySymbols(builder, loc, s0.floorDiv(s1) * s2, {a, u, divisorValue});
  Value v = applySymbols(builder, loc, s0 % s1, {a, u});
  Value smallCount = applySymbols(builder, loc, s0 - s1, {u, v});
  Value largeSize =
      applySymbols(builder, loc, s0 + s1, {smallSize, divisorValue});

  if (emitRuntimeChecks) {
    Value covered = applySymbols(builder, loc, s0 * s1 + s2 * s3,
                                 {smallSize, smallCount, largeSize, v});
    Value exact = builder.create<arith::CmpIOp>(loc, arith::CmpIPredicate::eq,
                                                covered, range);
    builder.create<cf::AssertOp>(
        loc, exact, "could not compute dynamic multi-size tile shapes");
  }
  return MultiTileSizes{smallSize, largeSize, smallCount, v};
}

FailureOr<StaticContinuousTileSizes>
norv::linalg::computeStaticContinuousTileSizes(LinalgOp op, unsigned dimension,
                                               unsigned targetSize) {
  if (dimension >= op.getNumLoops() || targetSize == 0)
    return failure();
  SmallVector<int64_t> ranges = op.getStaticLoopRanges();
  if (dimension >= ranges.size() || ShapedType::isDynamic(ranges[dimension]))
    return failure();
  int64_t range = ranges[dimension];
  if (range < 0)
    return failure();

  StaticContinuousTileSizes result;
  int64_t tile = targetSize;
  result.tileSizes.push_back(tile);
  result.tripCounts.push_back(range / tile);
  int64_t remainder = range % tile;
  while (tile > 1 && remainder != 0) {
    tile = static_cast<int64_t>(largestPowerOfTwoBelow(tile));
    int64_t count = remainder / tile;
    remainder %= tile;
    if (count > 0) {
      result.tileSizes.push_back(tile);
      result.tripCounts.push_back(count);
    }
  }

  int64_t covered = 0;
  for (auto [size, count] : wexo::zip(result.tileSizes, result.tripCounts))
    covered += size * count;
  if (covered != range)
    return failure();
  return result;
}

FailureOr<ContinuousTileSizes> norv::linalg::computeContinuousTileSizes(
    OpBuilder &builder, TilingInterface op, unsigned dimension,
    OpFoldResult targetSize, bool emitRuntimeChecks) {
  if (!isPositiveOrUnknown(targetSize))
    return failure();
  SmallVector<Range> domain = op.getIterationDomain(builder);
  if (dimension >= domain.size())
    return failure();

  Location loc = op->getLoc();
  if (emitRuntimeChecks)
    if (auto value = targetSize.dyn_cast<Value>())
      emitPositiveCheck(builder, loc, value);

  Value target = asIndexValue(builder, loc, targetSize);
  OpFoldResult range = domain[dimension].size;

  // The remainder is kept as an expression over (range, target) so that each
  // trip count is one apply over the original operands and no intermediate
  // remainder op is left without uses.
  AffineExpr s0, s1;
  bindSymbols(builder.getContext(), s0, s1);
  SmallVector<OpFoldResult> operands = {range, target};
  ContinuousTileSizes result;
  result.tileSizes.push_back(target);
  result.tripCounts.push_back(
      applySymbols(builder, loc, s0.floorDiv(s1), operands));
  AffineExpr remainder = s0 % s1;

  std::optional<int64_t> constantTarget = getConstantIntValue(targetSize);
  if (!constantTarget) {
    // No constant to halve from: the remainder runs in tiles of 1.
    result.tileSizes.push_back(builder.create<arith::ConstantIndexOp>(loc, 1));
    result.tripCounts.push_back(
        applySymbols(builder, loc, remainder, operands));
    return result;
  }

  uint64_t tile = static_cast<uint64_t>(*constantTarget);
  while (tile > 1) {
    tile = largestPowerOfTwoBelow(tile);
    AffineExpr tripExpr = remainder.floorDiv(static_cast<int64_t>(tile));
    remainder = remainder % static_cast<int64_t>(tile);
    OpFoldResult trip =
        affine::makeComposedFoldedAffineApply(builder, loc, tripExpr, operands);
    if (isConstantIntValue(trip, 0))
      continue;
    result.tileSizes.push_back(builder.createOrFold<arith::ConstantIndexOp>(
        loc, static_cast<int64_t>(tile)));
    // A constant trip count still becomes an apply, like the first one.
    auto tripValue = trip.dyn_cast<Value>();
    result.tripCounts.push_back(
        tripValue ? tripValue : applySymbols(builder, loc, tripExpr, operands));
  }
  return result;
}
