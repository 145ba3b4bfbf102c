//===- HoistingFusionTest.cpp - Direct calls of pad hoisting and fusion ---===//
//
// What text tests can't reach through the test passes: the packing loop
// nest built on its own (its result record, and a refusal that must leave
// verifiable IR), and producer fusion given a producer result that the
// consumer's slice does not read.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Hoisting.h>
#include <linalg-transforms/Transforms/ProducerFusion.h>

#include <norv/Analysis/ValueBoundsOpModels.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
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

/// A loop over 0..8 by 2 padding the slice [iv, 0][2, W] of %a to
/// 4 x `paddedCols`.
std::string padInLoop(const std::string &cols, const std::string &paddedCols) {
  // Only cols decides the form. A static paddedCols must be cols + 1, as in 3 and 4, because the
  // pad then adds one column; a dynamic one adds none and needs "?" for both.
  bool dynamic = cols == "?";
  // The slice has 2 rows and the pad adds 2 below them, which gives the 4 rows of the padded type.
  std::string sliceType = "tensor<2x" + cols + "xf32>";
  std::string padType = "tensor<4x" + paddedCols + "xf32>";
  std::string srcType = "tensor<8x" + cols + "xf32>";
  // The value -9223372036854775808 marks a size that comes from an operand, here %d. The offset of
  // the first dimension uses the same mark for %i.
  std::string sizes = dynamic ? "2, -9223372036854775808" : "2, " + cols;
  std::string sizeOperands = dynamic ? ", %d" : "";
  // The segments count source, offsets, sizes and strides. They must agree with the operands
  // actually listed, so the dynamic form has a 1 for %d in the third place.
  std::string segments = dynamic ? "1, 1, 1, 0" : "1, 1, 0, 0";
  // The loop runs four times, for %i = 0, 2, 4, 6, and yields the padded slice without reading
  // %acc. The padding value is defined outside the loop, and %d is computed in the static form
  // too, where nothing uses it.
  return std::string("\"func.func\"() ({\n") + "^bb0(%a: " + srcType +
         ", %o: " + padType + "):\n" +
         "  %c0 = \"arith.constant\"() {value = 0 : index} : () -> index\n"
         "  %c1 = \"arith.constant\"() {value = 1 : index} : () -> index\n"
         "  %c2 = \"arith.constant\"() {value = 2 : index} : () -> index\n"
         "  %c8 = \"arith.constant\"() {value = 8 : index} : () -> index\n"
         "  %pv = \"arith.constant\"() {value = 0.0 : f32} : () -> f32\n"
         "  %d = \"tensor.dim\"(%a, %c1) : (" +
         srcType +
         ", index) -> index\n"
         "  %r = \"scf.for\"(%c0, %c8, %c2, %o) ({\n"
         "  ^bb0(%i: index, %acc: " +
         padType +
         "):\n"
         "    %s = \"tensor.extract_slice\"(%a, %i" +
         sizeOperands + ") {operandSegmentSizes = array<i32: " + segments +
         ">, static_offsets = array<i64: -9223372036854775808, 0>, "
         "static_sizes = array<i64: " +
         sizes + ">, static_strides = array<i64: 1, 1>} : (" + srcType +
         ", index" + (dynamic ? ", index" : "") + ") -> " + sliceType +
         "\n"
         "    %p = \"tensor.pad\"(%s) ({\n"
         "    ^bb0(%pi: index, %pj: index):\n"
         "      \"tensor.yield\"(%pv) : (f32) -> ()\n"
         "    }) {operandSegmentSizes = array<i32: 1, 0, 0>, static_high = "
         "array<i64: 2, " +
         (dynamic ? "0" : "1") + ">, static_low = array<i64: 0, 0>} : (" +
         sliceType + ") -> " + padType +
         "\n"
         "    \"scf.yield\"(%p) : (" +
         padType +
         ") -> ()\n"
         "  }) : (index, index, index, " +
         padType + ") -> " + padType +
         "\n"
         "  \"func.return\"(%r) : (" +
         padType +
         ") -> ()\n"
         "}) {function_type = (" +
         srcType + ", " + padType + ") -> " + padType +
         ", sym_name = \"f\"} : () -> ()\n";
}

// Tests parse a module, pick operations out of it by type, run one transformation and then compare
// the printed text or verify the result.
class HoistingFusionTest : public ::testing::Test {
protected:
  // The context is built from the registry, so the dialects and the value bounds models have to be
  // registered before that. Loading all dialects at once lets a test call a transformation
  // directly, with no pass manager to load what it creates.
  HoistingFusionTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    registerAllValueBoundsOpInterfaceExternalModels(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  // Each call replaces the module and destroys the previous one, so operation handles taken before
  // it must not be used afterwards. ASSERT_TRUE works only in a function returning void, and the
  // result goes to a member.
  void parse(const std::string &text) {
    module = parseSourceString(text, context.get());
    ASSERT_TRUE(module);
  }

  // The text serves as a snapshot: equal text before and after a call shows that a refusal left
  // nothing behind, not even an unused constant.
  std::string print() {
    std::string text;
    wexo::raw_string_ostream os(text);
    module.get().getOperation()->print(os);
    os.flush();
    return text;
  }

  // The callback's parameter type makes the walk pass only operations of that type. The first one
  // reached is kept, and the handle stays null if there is none.
  template <typename OpTy> OpTy first() {
    OpTy found;
    module.get().getOperation()->walk([&](OpTy op) {
      if (!found)
        found = op;
    });
    return found;
  }

  // The context is declared before the module so that it is destroyed after it; the module's
  // operations and types belong to the context.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(HoistingFusionTest, PackingLoopNestRecordsTheTileOfEachIteration) {
  parse(padInLoop("3", "4"));
  // Both handles are taken before the build, because the nest adds a second pad that a later
  // search could return instead.
  auto pad = first<tensor::PadOp>();
  auto loop = first<scf::ForOp>();
  IRRewriter rewriter(context.get());
  // The slice and the pad have two dimensions, and {1, 0} asks for them to be swapped in the
  // packed tile.
  FailureOr<linalg::detail::PackingResult> packing =
      linalg::detail::buildPackingLoopNest(rewriter, pad, loop, {1, 0});
  ASSERT_TRUE(succeeded(packing));
  EXPECT_EQ(packing->clonedIvs.size(), 1u);
  EXPECT_EQ(packing->leadingIndexings.size(), 1u);
  // The three sizes fit one leading dimension that counts the iterations plus the two dimensions
  // of the tile.
  ASSERT_EQ(packing->sliceSizes.size(), 3u);
  // A transpose exists here only because a permutation was passed in.
  EXPECT_TRUE(packing->transposeOp);
  ASSERT_TRUE(packing->hoistedPadOp);
  EXPECT_NE(packing->hoistedPadOp, pad);
  // The nest sits before the loop; the pad itself is untouched.
  EXPECT_TRUE(packing->hoistedPadOp->getParentOp()->isBeforeInBlock(
      loop.getOperation()));
  // The source slice of the original pad must still be inside the loop: building the nest works on
  // copies and leaves replacing the pad to the caller.
  EXPECT_EQ(pad.getSource().getDefiningOp()->getParentOp(),
            loop.getOperation());
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(HoistingFusionTest, RefusedPackingLoopNestsBuildNothing) {
  // A dynamic padded extent, and a transpose that is no permutation.
  for (auto [cols, padded, permutation] :
       {std::tuple<std::string, std::string, std::vector<int64_t>>{
            "?", "?", {}},
        {"3", "4", {0, 0}}}) {
    // Each round has one reason to be refused. The first passes no permutation, so the dynamic
    // extent is at issue; the second uses the 3 and 4 columns that the test above accepts, but its
    // permutation names dimension 0 twice.
    parse(padInLoop(cols, padded));
    std::string before = print();
    IRRewriter rewriter(context.get());
    FailureOr<linalg::detail::PackingResult> packing =
        linalg::detail::buildPackingLoopNest(rewriter, first<tensor::PadOp>(),
                                             first<scf::ForOp>(), permutation);
    EXPECT_TRUE(failed(packing));
    // Comparing the text is stricter than verifying, since a half-built nest could still be valid
    // IR.
    EXPECT_EQ(print(), before);
  }
}

TEST_F(HoistingFusionTest, FusionRefusesAResultTheSliceDoesNotRead) {
  // The producer yields its input as result 0 and the negated input as result 1. The slice in the
  // loop reads %p#1, and both results have the same type, so only the result number tells the
  // right one from the wrong one.
  parse(R"(
"func.func"() ({
^bb0(%a: tensor<8xf32>, %o: tensor<2xf32>):
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %c2 = "arith.constant"() {value = 2 : index} : () -> index
  %c8 = "arith.constant"() {value = 8 : index} : () -> index
  %e = "tensor.empty"() : () -> tensor<8xf32>
  %p:2 = "linalg.generic"(%a, %e, %e) ({
  ^bb0(%x: f32, %y: f32, %z: f32):
    %n = "arith.negf"(%x) : (f32) -> f32
    "linalg.yield"(%x, %n) : (f32, f32) -> ()
  }) {indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>], iterator_types = [#linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 1, 2>} : (tensor<8xf32>, tensor<8xf32>, tensor<8xf32>) -> (tensor<8xf32>, tensor<8xf32>)
  %r = "scf.for"(%c0, %c8, %c2, %o) ({
  ^bb0(%i: index, %acc: tensor<2xf32>):
    %t = "tensor.extract_slice"(%p#1, %i) {operandSegmentSizes = array<i32: 1, 1, 0, 0>, static_offsets = array<i64: -9223372036854775808>, static_sizes = array<i64: 2>, static_strides = array<i64: 1>} : (tensor<8xf32>, index) -> tensor<2xf32>
    %g = "linalg.generic"(%t, %acc) ({
    ^bb0(%u: f32, %v: f32):
      %m = "arith.addf"(%u, %v) : (f32, f32) -> f32
      "linalg.yield"(%m) : (f32) -> ()
    }) {indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>], iterator_types = [#linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 1, 1>} : (tensor<2xf32>, tensor<2xf32>) -> tensor<2xf32>
    "scf.yield"(%g) : (tensor<2xf32>) -> ()
  }) : (index, index, index, tensor<2xf32>) -> tensor<2xf32>
  "func.return"(%r) : (tensor<2xf32>) -> ()
}) {function_type = (tensor<8xf32>, tensor<2xf32>) -> tensor<2xf32>, sym_name = "f"} : () -> ()
)");
  // The walk reaches the generic before the loop first, so it becomes the producer and the one
  // inside the loop the consumer. A third generic in the text would overwrite consumer.
  GenericOp producer, consumer;
  module.get().getOperation()->walk(
      [&](GenericOp op) { (producer ? consumer : producer) = op; });
  ASSERT_TRUE(producer && consumer);
  std::string before = print();
  // The builder is given no insertion point, so the fusion has to choose the place for the new
  // operations itself.
  OpBuilder b(context.get());
  // Operand 0 is the slice %t. The reference is kept across both calls because fusion is expected
  // to change this very operand.
  OpOperand &operand = consumer->getOpOperand(0);
  // Accepting result 0 would feed the consumer the plain values where it had read the negated
  // ones.
  EXPECT_TRUE(failed(fuseProducerOfTensor(
      b, cast<OpResult>(producer->getResult(0)), operand)));
  EXPECT_EQ(print(), before);

  // The refused call changed nothing, so the same builder and operand can be used again, now with
  // the result that the slice reads.
  FailureOr<ProducerFusionResult> fused =
      fuseProducerOfTensor(b, cast<OpResult>(producer->getResult(1)), operand);
  ASSERT_TRUE(succeeded(fused));
  EXPECT_EQ(fused->originalProducer.getOperation(), producer.getOperation());
  // The operand was defined by the slice before; now it must come straight from the fused
  // producer, so the consumer has been rewired in place.
  EXPECT_EQ(operand.get().getDefiningOp(), fused->fusedProducer.getOperation());
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

} // namespace

/// A loop whose read/write pair of %m is carried through it, which replaces
/// the loop.
const char *kCarriedPair = R"(
"func.func"() ({
^bb0(%m: memref<8xi32>):
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %c1 = "arith.constant"() {value = 1 : index} : () -> index
  %c3 = "arith.constant"() {value = 3 : index} : () -> index
  %z = "arith.constant"() {value = 0 : i32} : () -> i32
  "scf.for"(%c0, %c3, %c1) ({
  ^bb0(%i: index):
    %v = "vector.transfer_read"(%m, %c0, %z) {in_bounds = [true], operandSegmentSizes = array<i32: 1, 1, 1, 0>, permutation_map = affine_map<(d0) -> (d0)>} : (memref<8xi32>, index, i32) -> vector<4xi32>
    %s = "arith.addi"(%v, %v) : (vector<4xi32>, vector<4xi32>) -> vector<4xi32>
    "vector.transfer_write"(%s, %m, %c0) {in_bounds = [true], operandSegmentSizes = array<i32: 1, 1, 1, 0>, permutation_map = affine_map<(d0) -> (d0)>} : (vector<4xi32>, memref<8xi32>, index) -> ()
    "scf.yield"() : () -> ()
  }) : (index, index, index) -> ()
  "func.return"() : () -> ()
}) {function_type = (memref<8xi32>) -> (), sym_name = "f"} : () -> ()
)";

TEST_F(HoistingFusionTest,
       TransferHoistingFromTheLoopItselfSurvivesItsRebuild) {
  // Hoisting from the module is the reference; given the loop that the
  // carried pair rebuilds, the result is the same.
  parse(kCarriedPair);
  hoistRedundantVectorTransfers(module.get().getOperation());
  std::string expected = print();
  // The first run has changed the module, so the second needs a fresh copy of the same text.
  parse(kCarriedPair);
  // The loop passed in is the one that gets replaced, so its handle is dead after the call. The
  // checks below start from the module and look the loop up again.
  hoistRedundantVectorTransfers(first<scf::ForOp>().getOperation());
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
  EXPECT_EQ(print(), expected);
  // The loop in the text has no results. Carrying the vector from one iteration to the next gives
  // the rebuilt loop exactly one, which also shows that the reference run hoisted something and
  // the two texts are not equal merely because neither changed.
  EXPECT_EQ(first<scf::ForOp>().getOperation()->getNumResults(), 1u);
}
