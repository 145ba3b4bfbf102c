//===- PackingTest.cpp - Result records of packing and generalization -----===//
//
// The packing, pack-transposition and generalization functions called
// directly: what their result records hold, where the new ops go, and what
// is left of the old ones.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/FormConversions.h>
#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// A generic with one 4x6 input and two inits, the second one transposed:
/// out0 = in + out0, out1 = in + out1.
const char *kTwoInits = R"(
"func.func"() ({
^bb0(%a: tensor<4x6xf32>, %c0: tensor<4x6xf32>, %c1: tensor<6x4xf32>):
  %r:2 = "linalg.generic"(%a, %c0, %c1) ({
  ^bb0(%x: f32, %o0: f32, %o1: f32):
    %s0 = "arith.addf"(%x, %o0) : (f32, f32) -> f32
    %s1 = "arith.addf"(%x, %o1) : (f32, f32) -> f32
    "linalg.yield"(%s0, %s1) : (f32, f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d1, d0)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 1, 2>} : (tensor<4x6xf32>, tensor<4x6xf32>, tensor<6x4xf32>) -> (tensor<4x6xf32>, tensor<6x4xf32>)
  "func.return"(%r#0, %r#1) : (tensor<4x6xf32>, tensor<6x4xf32>) -> ()
}) {function_type = (tensor<4x6xf32>, tensor<4x6xf32>, tensor<6x4xf32>) -> (tensor<4x6xf32>, tensor<6x4xf32>), sym_name = "f"} : () -> ()
)";

const char *kMatmul = R"(
"func.func"() ({
^bb0(%a: tensor<4x8xf32>, %b: tensor<8x6xf32>, %c: tensor<4x6xf32>):
  %r = "linalg.matmul"(%a, %b, %c) {user.tag = 1 : i64} : (tensor<4x8xf32>, tensor<8x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  "func.return"(%r) : (tensor<4x6xf32>) -> ()
}) {function_type = (tensor<4x8xf32>, tensor<8x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>, sym_name = "f"} : () -> ()
)";

class PackingTest : public ::testing::Test {
protected:
  PackingTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// Parses `text` and returns its first structured op.
  LinalgOp parse(const char *text) {
    module = parseSourceString(text, context.get());
    EXPECT_TRUE(module);
    LinalgOp found;
    if (module)
      module.get().getOperation()->walk([&](Operation *op) {
        if (!found)
          found = dyn_cast<LinalgOp>(op);
      });
    return found;
  }

  /// The `func.return` of the parsed function.
  Operation *getReturn() {
    Operation *ret = nullptr;
    module.get().getOperation()->walk(
        [&](func::ReturnOp op) { ret = op.getOperation(); });
    return ret;
  }

  SmallVector<OpFoldResult> sizes(std::initializer_list<int64_t> values) {
    Builder b(context.get());
    SmallVector<OpFoldResult> result;
    for (int64_t value : values)
      result.push_back(b.getIndexAttr(value));
    return result;
  }

  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(PackingTest, PackResultListsPacksAndUnpacksInOperandOrder) {
  LinalgOp op = parse(kTwoInits);
  ASSERT_TRUE(op);
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(ret);

  FailureOr<PackResult> packed = pack(rewriter, op, sizes({0, 2}));
  ASSERT_TRUE(succeeded(packed));
  // The insertion point stays where the caller put it.
  EXPECT_EQ(rewriter.getInsertionPoint(), Block::iterator(ret));

  // Loop 1 indexes dim 1 of the input and of init 0, dim 0 of init 1.
  ASSERT_EQ(packed->operandPacks.size(), 3u);
  Operation *generic = packed->packedOp.getOperation();
  ASSERT_TRUE(isa<GenericOp>(generic));
  const int64_t expectedDims[] = {1, 1, 0};
  for (unsigned i = 0; i < 3; ++i) {
    PackOp packOp = packed->operandPacks[i];
    EXPECT_EQ(generic->getOperand(i), packOp.getResult()) << i;
    EXPECT_EQ(SmallVector<int64_t>(packOp.getInnerDimsPos()),
              SmallVector<int64_t>({expectedDims[i]}))
        << i;
    EXPECT_FALSE(packOp.getPaddingValue()) << i;
  }

  // One unpack per result, into the init as it was before packing, and the
  // function returns the unpacked values.
  ASSERT_EQ(packed->resultUnpacks.size(), 2u);
  for (unsigned r = 0; r < 2; ++r) {
    UnPackOp unpack = packed->resultUnpacks[r];
    EXPECT_EQ(unpack.getSource(), generic->getResult(r)) << r;
    EXPECT_EQ(unpack.getDest(), packed->operandPacks[r + 1].getSource()) << r;
    EXPECT_EQ(ret->getOperand(r), unpack.getResult()) << r;
  }
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(PackingTest, FailedPackLeavesTheOpInPlace) {
  LinalgOp op = parse(kMatmul);
  ASSERT_TRUE(op);
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(op.getOperation());
  EXPECT_TRUE(failed(pack(rewriter, op, sizes({2, 2}))));
  EXPECT_EQ(ret->getOperand(0).getDefiningOp(), op.getOperation());
  EXPECT_EQ(&ret->getBlock()->front(), op.getOperation());
}

TEST_F(PackingTest, TransposedPackResultLinksTheNewOps) {
  LinalgOp op = parse(kMatmul);
  ASSERT_TRUE(op);
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(op.getOperation());
  FailureOr<PackResult> packed = pack(rewriter, op, sizes({2, 3, 4}));
  ASSERT_TRUE(succeeded(packed));
  ASSERT_EQ(packed->operandPacks.size(), 3u);
  ASSERT_EQ(packed->resultUnpacks.size(), 1u);

  // The input A alone: no unpack goes with it.
  FailureOr<TransposedPackResult> lhs =
      packTranspose(rewriter, packed->operandPacks[0], packed->packedOp,
                    UnPackOp(), {1, 0}, {});
  ASSERT_TRUE(succeeded(lhs));
  EXPECT_FALSE(lhs->newUnPackOp);
  EXPECT_EQ(lhs->newLinalgOp->getOperand(0), lhs->newPackOp.getResult());
  EXPECT_EQ(SmallVector<int64_t>(lhs->newPackOp.getOuterDimsPerm()),
            SmallVector<int64_t>({1, 0}));

  // The init with its unpack: the new unpack reads the new generic's result
  // and the function returns it.
  FailureOr<TransposedPackResult> init = packTranspose(
      rewriter, PackOp(lhs->newLinalgOp->getOperand(2).getDefiningOp()),
      lhs->newLinalgOp, packed->resultUnpacks[0], {}, {1, 0});
  ASSERT_TRUE(succeeded(init));
  ASSERT_TRUE(init->newUnPackOp);
  EXPECT_EQ(init->newUnPackOp.getSource(), init->newLinalgOp->getResult(0));
  EXPECT_EQ(ret->getOperand(0), init->newUnPackOp.getResult());
  EXPECT_EQ(SmallVector<int64_t>(init->newUnPackOp.getInnerDimsPos()),
            SmallVector<int64_t>({1, 0}));
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(PackingTest, GeneralizeReturnsTheGenericThatReplacedTheOp) {
  LinalgOp op = parse(kMatmul);
  ASSERT_TRUE(op);
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(op.getOperation());
  FailureOr<GenericOp> generic = generalizeNamedOp(rewriter, op);
  ASSERT_TRUE(succeeded(generic));
  EXPECT_EQ(ret->getOperand(0), generic->getOperation()->getResult(0));
  EXPECT_TRUE(generic->getOperation()->getAttr("user.tag"));

  // A generic is refused and stays.
  IRRewriter again(context.get());
  again.setInsertionPoint(generic->getOperation());
  EXPECT_TRUE(failed(generalizeNamedOp(again, LinalgOp(*generic))));
  EXPECT_EQ(ret->getOperand(0), generic->getOperation()->getResult(0));
}

} // namespace
