//===- TileLinalgOpTest.cpp - The records of loop-nest tiling -------------===//
//
// What text can't show: the `TiledLinalgOp` record (loops, tiled op,
// replacement values), the loop-to-range map of `makeTiledLoopRanges`, the
// callback of `setTileSizes` and the refusals that leave the IR unchanged.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Tiling.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Loops m, n and k run 10, 16 and 12 times and take tile-size positions 0, 1 and 2. The body does
// not use %p; the distribution test takes it as the processor id.
constexpr const char *kMatmul = R"(
"func.func"() ({
^bb0(%a: tensor<10x12xf32>, %b: tensor<12x16xf32>, %c: tensor<10x16xf32>, %p: index):
  %r = "linalg.matmul"(%a, %b, %c) {operandSegmentSizes = array<i32: 2, 1>} : (tensor<10x12xf32>, tensor<12x16xf32>, tensor<10x16xf32>) -> tensor<10x16xf32>
  "func.return"(%r) : (tensor<10x16xf32>) -> ()
}) {function_type = (tensor<10x12xf32>, tensor<12x16xf32>, tensor<10x16xf32>, index) -> tensor<10x16xf32>, sym_name = "f"} : () -> ()
)";

class TileLinalgOpTest : public ::testing::Test {
protected:
  // Each test gets a new fixture and so a freshly parsed module, which lets it tile the function
  // without affecting another test. `matmul` and `func` are handles into that module.
  TileLinalgOpTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
    module = parseSourceString(kMatmul, &context);
    module.get()->walk([&](Operation *op) {
      if (auto linalgOp = dyn_cast<LinalgOp>(op))
        matmul = linalgOp;
      if (auto f = dyn_cast<func::FuncOp>(op))
        func = f;
    });
  }

  // Looks at the entry block only, not inside loops, because that is where `setTileSizes` places
  // its constants.
  size_t countEntryConstants() {
    size_t count = 0;
    for (Operation &op : func.getBody().front())
      count += isa<arith::ConstantOp>(&op) ? 1 : 0;
    return count;
  }

  NorvContext context;
  OwningOpRef<ModuleOp> module;
  LinalgOp matmul;
  func::FuncOp func;
};

TEST_F(TileLinalgOpTest, RecordsLoopsTiledOpAndResults) {
  ASSERT_TRUE(matmul);
  IRRewriter rewriter(&context);
  LinalgTilingOptions options;
  // Size 0 leaves n untiled. m steps through 0, 4, 8 and k through 0, 8, so two loops are
  // recorded, outermost first.
  options.setTileSizes({4, 0, 8});
  FailureOr<TiledLinalgOp> tiled = tileLinalgOp(rewriter, matmul, options);
  ASSERT_TRUE(succeeded(tiled));
  ASSERT_EQ(tiled->loops.size(), 2u);
  auto outer = dyn_cast<scf::ForOp>(tiled->loops[0]);
  auto inner = dyn_cast<scf::ForOp>(tiled->loops[1]);
  ASSERT_TRUE(outer && inner);
  EXPECT_EQ(inner->getParentOp(), outer.getOperation());
  EXPECT_EQ(tiled->tiledOp->getParentOp(), inner.getOperation());
  ASSERT_EQ(tiled->resultValues.size(), 1u);
  // Values of the inner loop are visible only inside the outer one, so the replacement has to come
  // from the outermost loop.
  EXPECT_EQ(tiled->resultValues[0], outer->getResult(0));
  // The op itself is left for the caller to replace.
  EXPECT_TRUE(matmul->getBlock());
}

TEST_F(TileLinalgOpTest, DistributionThatRemovesALoopGivesANullEntry) {
  IRRewriter rewriter(&context);
  Value procId = func.getBody().front().getArgument(3);
  LinalgTilingOptions options;
  // m has 10 / 5 = 2 iterations, as many as the two processors declared below. Each processor then
  // runs one iteration, so that loop can go. n keeps its loop even though 16 / 16 gives a single
  // iteration.
  options.setTileSizes({5, 16, 0});
  options.setDistributionOptions(
      {[procId](OpBuilder &b, Location loc, ArrayRef<Range> ranges) {
        SmallVector<ProcInfo> infos;
        Value two = b.create<arith::ConstantIndexOp>(loc, 2);
        infos.push_back(ProcInfo{procId, two,
                                 DistributionMethod::CyclicNumProcsEqNumIters});
        // The callback answers with one ProcInfo for each range; a default one leaves that loop
        // undistributed.
        for (size_t i = 1; i < ranges.size(); ++i)
          infos.push_back(ProcInfo{});
        return infos;
      }});
  FailureOr<TiledLinalgOp> tiled = tileLinalgOp(rewriter, matmul, options);
  ASSERT_TRUE(succeeded(tiled));
  ASSERT_EQ(tiled->loops.size(), 2u);
  // The removed loop keeps its slot, so index 1 still means the n loop, and users of the record
  // must allow for null.
  EXPECT_EQ(tiled->loops[0], nullptr);
  ASSERT_NE(tiled->loops[1], nullptr);
  EXPECT_TRUE(isa<scf::ForOp>(tiled->loops[1]));
  ASSERT_EQ(tiled->resultValues.size(), 1u);
  EXPECT_EQ(tiled->resultValues[0], tiled->loops[1]->getResult(0));
}

TEST_F(TileLinalgOpTest, SizeCallbacksAndRefusals) {
  IRRewriter rewriter(&context);

  // No callback, or the reserved loop kind: failure, nothing created.
  size_t before = countEntryConstants();
  LinalgTilingOptions none;
  EXPECT_TRUE(failed(tileLinalgOp(rewriter, matmul, none)));
  LinalgTilingOptions reserved;
  reserved.setTileSizes({4}).setLoopType(TilingLoopKind::Reserved);
  EXPECT_TRUE(failed(tileLinalgOp(rewriter, matmul, reserved)));
  // Distribution asked for without a callback: refused before the tile
  // sizes are materialized.
  LinalgTilingOptions noDistributionFn;
  noDistributionFn.setTileSizes({4, 4, 4}).setDistributionOptions(
      TileDistributionOptions{});
  EXPECT_TRUE(failed(tileLinalgOp(rewriter, matmul, noDistributionFn)));
  EXPECT_EQ(countEntryConstants(), before);

  // Each call materializes the sizes anew at the start of the function.
  LinalgTilingOptions sized;
  sized.setTileSizes({2, 3});
  OpBuilder b(&context);
  // The sizes are created elsewhere, at the function start, so a builder placed at the matmul
  // shows whether its position is restored.
  b.setInsertionPoint(matmul);
  SmallVector<Value, 4> first = sized.tileSizeFn(b, matmul);
  SmallVector<Value, 4> second = sized.tileSizeFn(b, matmul);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // Different values for the same size show that nothing is cached; two calls with two sizes give
  // the four new constants counted below.
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(first[0].getDefiningOp()->getBlock(), &func.getBody().front());
  EXPECT_EQ(getConstantIntValue(second[1]), 3);
  EXPECT_EQ(countEntryConstants(), before + 4);
  // The builder's insertion point is kept.
  EXPECT_EQ(b.getInsertionPoint(), Block::iterator(matmul.getOperation()));

  // A callback giving more sizes than loops: the extra ones are ignored.
  LinalgTilingOptions extra;
  // The three zeros cover m, n and k, and 7 has no loop. With nothing to tile the op is still
  // cloned, and the replacement is the clone's own result.
  extra.setTileSizes({0, 0, 0, 7});
  FailureOr<TiledLinalgOp> cloned = tileLinalgOp(rewriter, matmul, extra);
  ASSERT_TRUE(succeeded(cloned));
  EXPECT_TRUE(cloned->loops.empty());
  EXPECT_NE(cloned->tiledOp.getOperation(), matmul.getOperation());
  EXPECT_EQ(cloned->resultValues[0], cloned->tiledOp->getResult(0));
}

TEST_F(TileLinalgOpTest, LoopRangesSkipUntiledLoops) {
  IRRewriter rewriter(&context);
  rewriter.setInsertionPoint(matmul);
  // The flat list is 10, 12, 12, 16, 10, 16, operand by operand; the shapes-to-loops map picks 10,
  // 16 and 12 from it for m, n and k.
  SmallVector<OpFoldResult> shapes =
      matmul.createFlatListOfOperandDims(rewriter, matmul->getLoc());
  SmallVector<OpFoldResult> sizes = {rewriter.getIndexAttr(4),
                                     rewriter.getIndexAttr(0),
                                     rewriter.getIndexAttr(8)};
  auto [ranges, loopToRange] = makeTiledLoopRanges(
      rewriter, matmul->getLoc(), matmul.getShapesToLoopsMap(), shapes, sizes);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(getConstantIntValue(ranges[0].size), 10);
  EXPECT_EQ(getConstantIntValue(ranges[0].stride), 4);
  // Range 1 belongs to loop 2, so its size is the 12 of k and not the 16 of the skipped loop n.
  EXPECT_EQ(getConstantIntValue(ranges[1].size), 12);
  EXPECT_EQ(getConstantIntValue(ranges[1].stride), 8);
  EXPECT_EQ(getConstantIntValue(ranges[1].offset), 0);
  ASSERT_EQ(loopToRange.size(), 2u);
  EXPECT_EQ(loopToRange.lookup(0), 0u);
  EXPECT_EQ(loopToRange.lookup(2), 1u);
  // Absence is tested with `count`, since range 0 is a real answer, the one for loop 0.
  EXPECT_FALSE(loopToRange.count(1));
}

} // namespace
