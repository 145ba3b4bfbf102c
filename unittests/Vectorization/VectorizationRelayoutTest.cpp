//===- VectorizationRelayoutTest.cpp - Shapes of relayout vectorization ---===//
//
// The collapsed vector type of the pack and unpack paths over a table of
// shapes and groupings (scalable flags included), and the contract that a
// relayout path that fails leaves the IR and the insertion point as they
// were.
//
//===----------------------------------------------------------------------===//
#include "../../lib/vectorization/VectorizationUtils.h"

#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

class VectorizationRelayoutTest : public ::testing::Test {
protected:
  VectorizationRelayoutTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// One map per group, each with `groupSize` results over `numDims` dims
  /// (only the result counts matter to the collapse).
  std::vector<AffineMap> groups(const std::vector<unsigned> &sizes) {
    unsigned numDims = 0;
    for (unsigned size : sizes)
      numDims += size;
    std::vector<AffineMap> maps;
    unsigned next = 0;
    for (unsigned size : sizes) {
      SmallVector<AffineExpr> results;
      for (unsigned i = 0; i < size; ++i)
        results.push_back(getAffineDimExpr(next++, context.get()));
      maps.push_back(AffineMap::get(numDims, 0, results, context.get()));
    }
    return maps;
  }

  std::unique_ptr<NorvContext> context;
};

TEST_F(VectorizationRelayoutTest, CollapsedVecTypeMergesGroups) {
  struct Case {
    std::vector<int64_t> shape;
    std::vector<bool> scalable;
    std::vector<unsigned> groupSizes;
    std::vector<int64_t> expectedShape;
    std::vector<bool> expectedScalable;
  };
  const Case cases[] = {
      // A scalable member makes its whole group scalable.
      {{2, 4, 3, 5},
       {false, true, false, false},
       {2, 2},
       {8, 15},
       {true, false}},
      // Single-dim groups keep the shape.
      {{4, 8}, {false, false}, {1, 1}, {4, 8}, {false, false}},
      // One group over everything.
      {{2, 3, 4}, {false, false, false}, {3}, {24}, {false}},
      // An empty group contributes a unit dimension.
      {{6, 2}, {false, true}, {0, 2}, {1, 12}, {false, true}},
  };
  Type f32 = FloatType::getF32(context.get());
  for (const Case &c : cases) {
    SmallVector<bool> flags(c.scalable.begin(), c.scalable.end());
    auto type = VectorType::get(c.shape, f32, flags);
    std::vector<AffineMap> maps = groups(c.groupSizes);
    VectorType collapsed = linalg::detail::getCollapsedVecType(type, maps);
    EXPECT_EQ(collapsed.getShape(), ArrayRef<int64_t>(c.expectedShape));
    SmallVector<bool> expectedFlags(c.expectedScalable.begin(),
                                    c.expectedScalable.end());
    EXPECT_EQ(collapsed.getScalableDims(), ArrayRef<bool>(expectedFlags));
    EXPECT_EQ(collapsed.getElementType(), f32);
  }
}

TEST_F(VectorizationRelayoutTest, FailedPackLeavesIRAndInsertionPoint) {
  std::string text = R"(
"func.func"() ({
^bb0(%src: tensor<?x8xf32>, %d: tensor<?x8x8x1xf32>):
  %p = "linalg.pack"(%src, %d) {inner_dims_pos = array<i64: 0, 1>, static_inner_tiles = array<i64: 8, 1>, operandSegmentSizes = array<i32: 1, 1, 0, 0>} : (tensor<?x8xf32>, tensor<?x8x8x1xf32>) -> tensor<?x8x8x1xf32>
  "func.return"(%p) : (tensor<?x8x8x1xf32>) -> ()
}) {function_type = (tensor<?x8xf32>, tensor<?x8x8x1xf32>) -> tensor<?x8x8x1xf32>, sym_name = "f"} : () -> ()
)";
  OwningOpRef<ModuleOp> module = parseSourceString(text, context.get());
  ASSERT_TRUE(module);
  Operation *pack = nullptr;
  Operation *ret = nullptr;
  module.get().getOperation()->walk([&](Operation *op) {
    if (op->getName().getStringRef() == "linalg.pack")
      pack = op;
    if (op->getName().getStringRef() == "func.return")
      ret = op;
  });
  ASSERT_TRUE(pack && ret);
  Block *block = pack->getBlock();
  size_t opsBefore = block->getOperations().size();

  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(ret);
  // No sizes and a dynamic destination: no vector shape to use.
  EXPECT_TRUE(failed(vectorize(rewriter, pack)));
  EXPECT_EQ(block->getOperations().size(), opsBefore);
  EXPECT_EQ(rewriter.getInsertionBlock(), block);
  EXPECT_EQ(&*rewriter.getInsertionPoint(), ret);

  // With sizes it succeeds, creating its ops before the pack and still
  // giving the insertion point back.
  FailureOr<VectorizeResult> result = vectorize(rewriter, pack, {4, 8, 8, 1});
  ASSERT_TRUE(succeeded(result));
  ASSERT_EQ(result->replacements.size(), 1u);
  EXPECT_EQ(result->replacements[0].getType(), pack->getResult(0).getType());
  EXPECT_TRUE(result->replacements[0].getDefiningOp()->isBeforeInBlock(pack));
  EXPECT_EQ(&*rewriter.getInsertionPoint(), ret);
}

} // namespace
