//===- TileSizesTest.cpp - Static multi-size and continuous tile sizes ----===//
//
// Tables of loop ranges and targets for the static tile-size computations:
// the sizes and counts they give, the cases they refuse, and the invariant
// that the tiles cover the range exactly. The op is a linalg.copy whose one
// loop has the range under test (or a dynamic one).
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Tiling.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

class TileSizesTest : public ::testing::Test {
protected:
  TileSizesTest() : builder(&context) {
    context.loadDialect<LinalgDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
  }
  ~TileSizesTest() override { module->erase(); }

  /// A linalg.copy over one loop of `range` (ShapedType::kDynamic for a
  /// dynamic one).
  LinalgOp copyOver(int64_t range) {
    auto type = RankedTensorType::get({range}, builder.getF32Type());
    SmallVector<Value> dynamicSizes;
    if (ShapedType::isDynamic(range))
      dynamicSizes.push_back(
          builder.create<arith::ConstantIndexOp>(loc, 7).getResult());
    Value input = builder.create<tensor::EmptyOp>(loc, type, dynamicSizes);
    Value init = builder.create<tensor::EmptyOp>(loc, type, dynamicSizes);
    return cast<LinalgOp>(
        builder.create<CopyOp>(loc, input, init).getOperation());
  }

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
};

struct MultiCase {
  int64_t range, target, divisor;
  bool ok;
  StaticMultiTileSizes expected;
};

TEST_F(TileSizesTest, StaticMultiTileSizesTable) {
  const std::vector<MultiCase> cases = {
      // a = 10, t = 4, u = 3: two tiles of 3 and one of 4.
      {10, 4, 1, true, {3, 4, 2, 1}},
      {10, 5, 5, true, {5, 10, 2, 0}},
      {12, 4, 2, true, {4, 6, 3, 0}},
      {7, 100, 1, true, {7, 8, 1, 0}},
      // No split into multiples of 4 covers 10.
      {10, 4, 4, false, {}},
      // Range below the divisor, zero or negative target or divisor.
      {3, 4, 4, false, {}},
      {10, 0, 1, false, {}},
      {10, 4, 0, false, {}},
      {10, -4, 1, false, {}},
      {10, 4, -1, false, {}},
      // A huge target must not overflow the rounding-up division.
      {10, std::numeric_limits<int64_t>::max(), 3, false, {}},
      {9, std::numeric_limits<int64_t>::max(), 3, true, {9, 12, 1, 0}},
      // One small tile of the whole range: the large size would not fit.
      {std::numeric_limits<int64_t>::max() - 1,
       std::numeric_limits<int64_t>::max(),
       2,
       false,
       {}},
      {ShapedType::kDynamic, 4, 1, false, {}},
  };
  for (const MultiCase &c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.range) + " target " +
                 std::to_string(c.target) + " divisor " +
                 std::to_string(c.divisor));
    LinalgOp op = copyOver(c.range);
    FailureOr<StaticMultiTileSizes> sizes =
        computeStaticMultiTileSizes(op, 0, c.target, c.divisor);
    ASSERT_EQ(succeeded(sizes), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(sizes->smallTileSize, c.expected.smallTileSize);
    EXPECT_EQ(sizes->largeTileSize, c.expected.largeTileSize);
    EXPECT_EQ(sizes->smallTileCount, c.expected.smallTileCount);
    EXPECT_EQ(sizes->largeTileCount, c.expected.largeTileCount);
    EXPECT_EQ(sizes->smallTileSize * sizes->smallTileCount +
                  sizes->largeTileSize * sizes->largeTileCount,
              c.range);
  }
  // A loop the op does not have.
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copyOver(10), 1, 4, 1)));
}

struct ContinuousCase {
  int64_t range;
  unsigned target;
  bool ok;
  std::vector<int64_t> sizes, counts;
};

TEST_F(TileSizesTest, StaticContinuousTileSizesTable) {
  const std::vector<ContinuousCase> cases = {
      {23, 8, true, {8, 4, 2, 1}, {2, 1, 1, 1}},
      // The remainder is 0 at once: one entry.
      {16, 8, true, {8}, {2}},
      // 6 is no power of two: 4 and 2 get nothing, 1 takes the rest.
      {13, 6, true, {6, 1}, {2, 1}},
      {9, 1, true, {1}, {9}},
      // A target above the range keeps a first entry with no tiles.
      {5, 8, true, {8, 4, 1}, {0, 1, 1}},
      {0, 4, true, {4}, {0}},
      {10, 0, false, {}, {}},
      {ShapedType::kDynamic, 8, false, {}, {}},
  };
  for (const ContinuousCase &c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.range) + " target " +
                 std::to_string(c.target));
    LinalgOp op = copyOver(c.range);
    FailureOr<StaticContinuousTileSizes> sizes =
        computeStaticContinuousTileSizes(op, 0, c.target);
    ASSERT_EQ(succeeded(sizes), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(
        std::vector<int64_t>(sizes->tileSizes.begin(), sizes->tileSizes.end()),
        c.sizes);
    EXPECT_EQ(std::vector<int64_t>(sizes->tripCounts.begin(),
                                   sizes->tripCounts.end()),
              c.counts);
    int64_t covered = 0;
    for (size_t i = 0; i < sizes->tileSizes.size(); ++i)
      covered += sizes->tileSizes[i] * sizes->tripCounts[i];
    EXPECT_EQ(covered, c.range);
  }
  EXPECT_TRUE(failed(computeStaticContinuousTileSizes(copyOver(10), 3, 4)));
}

// Every range from 1 to 200 and every target and divisor up to 16: the
// static multi-size result, when there is one, covers the range exactly
// with sizes that are multiples of the divisor.
TEST_F(TileSizesTest, StaticMultiTileSizesCoverExactly) {
  LinalgOp op;
  for (int64_t range = 1; range <= 200; ++range) {
    op = copyOver(range);
    for (int64_t divisor = 1; divisor <= 16; ++divisor) {
      for (int64_t target = 1; target <= 16; ++target) {
        FailureOr<StaticMultiTileSizes> sizes =
            computeStaticMultiTileSizes(op, 0, target, divisor);
        if (failed(sizes)) {
          // Only ranges that are no multiple of the divisor are refused.
          EXPECT_NE(range % divisor, 0)
              << range << " " << target << " " << divisor;
          continue;
        }
        EXPECT_EQ(sizes->smallTileSize % divisor, 0);
        EXPECT_EQ(sizes->largeTileSize, sizes->smallTileSize + divisor);
        EXPECT_GE(sizes->smallTileCount, 0);
        EXPECT_GE(sizes->largeTileCount, 0);
        EXPECT_EQ(sizes->smallTileSize * sizes->smallTileCount +
                      sizes->largeTileSize * sizes->largeTileCount,
                  range);
      }
    }
    op->erase();
  }
}

} // namespace
