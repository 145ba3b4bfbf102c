//===- AnalysisTest.cpp - Traversal and one-shot analysis queries ---------===//
//
// The backward traversal under its configuration flags, and the answers
// of the one-shot state after an analysis (in-place decisions, equivalent
// and aliasing buffers, undefined contents).
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

using namespace norv;
using namespace norv::bufferization;

namespace {

// Each operand of func.return ends a different path, and the tests pick them by position. Operand
// 0 comes from the first fill through a cast, operand 1 from the same fill through a slice of 4 of
// its 8 elements, and operand 2 from a fill that writes into the argument %a. Reordering them
// changes what the tests check.
constexpr const char *kProgram = R"(
"func.func"() ({
^bb0(%a: tensor<8xf32>):
  %c = "arith.constant"() {value = 1.0 : f32} : () -> f32
  %e = "tensor.empty"() : () -> tensor<8xf32>
  %f = "linalg.fill"(%c, %e) ({
  ^bb0(%x0: f32, %y0: f32):
    "linalg.yield"(%x0) : (f32) -> ()
  }) {operandSegmentSizes = array<i32: 1, 1>} : (f32, tensor<8xf32>) -> tensor<8xf32>
  %k = "tensor.cast"(%f) : (tensor<8xf32>) -> tensor<?xf32>
  %s = "tensor.extract_slice"(%f) {operandSegmentSizes = array<i32: 1, 0, 0, 0>, static_offsets = array<i64: 0>, static_sizes = array<i64: 4>, static_strides = array<i64: 1>} : (tensor<8xf32>) -> tensor<4xf32>
  %g = "linalg.fill"(%c, %a) ({
  ^bb1(%x1: f32, %y1: f32):
    "linalg.yield"(%x1) : (f32) -> ()
  }) {operandSegmentSizes = array<i32: 1, 1>} : (f32, tensor<8xf32>) -> tensor<8xf32>
  "func.return"(%k, %s, %g) : (tensor<?xf32>, tensor<4xf32>, tensor<8xf32>) -> ()
}) {function_type = (tensor<8xf32>) -> (tensor<?xf32>, tensor<4xf32>, tensor<8xf32>), sym_name = "f"} : () -> ()
)";

class AnalysisTest : public ::testing::Test {
protected:
  // The interface models go into the registry before the context receives it, and the program is
  // parsed last, so its ops are created in a context that already has them.
  void SetUp() override {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    linalg::registerBufferizableOpInterfaceExternalModels(registry);
    bufferization::registerBufferizableOpInterfaceExternalModels(registry);
    context.appendDialectRegistry(registry);
    context.loadDialect<linalg::LinalgDialect>();
    module = parseSourceString(kProgram, &context);
    ASSERT_TRUE(module);
    // The fills are collected in program order, so fills[0] writes into the tensor.empty result
    // and fills[1] into %a.
    module.get()->walk([&](Operation *op) {
      if (op->getName().getStringRef() == "func.return")
        ret = op;
      if (op->getName().getStringRef() == "linalg.fill")
        fills.push_back(op);
    });
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use ret
    // and index fills without checks of their own.
    ASSERT_TRUE(ret);
    ASSERT_EQ(fills.size(), 2u);
  }
  // Declared before the module because members are destroyed in reverse order and the ops must go
  // before their context.
  NorvContext context;
  OwningOpRef<ModuleOp> module;
  Operation *ret = nullptr;
  SmallVector<Operation *> fills;
  BufferizationOptions options;
};

// A block argument has no defining op, so it fails this test just as the result of another op
// does.
bool isEmpty(Value v) { return v.getDefiningOp<tensor::EmptyOp>() != nullptr; }

TEST_F(AnalysisTest, TraversalFollowsAliasesUnderItsFlags) {
  AnalysisState state(options);
  // Through the cast (equivalent) and the fill's init to the empty tensor.
  TraversalConfig equivalentOnly;
  equivalentOnly.followEquivalentOnly = true;
  // With leaves off, an empty result means that no value matched, not that the walk ended
  // somewhere.
  equivalentOnly.alwaysIncludeLeaves = false;
  SetVector<Value> found = state.findValueInReverseUseDefChain(
      &ret->getOpOperand(0), isEmpty, equivalentOnly);
  // The walk goes from %k to %f to %e, and only %e satisfies the condition, so the set has one
  // entry.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(isEmpty(found.front()));
  // A slice is not equivalent: the walk stops there, and reports the slice
  // only when leaves are included.
  EXPECT_TRUE(state
                  .findValueInReverseUseDefChain(&ret->getOpOperand(1), isEmpty,
                                                 equivalentOnly)
                  .empty());
  // Only one flag differs from the previous query, so the change from no result to one is due to
  // that flag.
  TraversalConfig withLeaves = equivalentOnly;
  withLeaves.alwaysIncludeLeaves = true;
  SetVector<Value> leaves = state.findValueInReverseUseDefChain(
      &ret->getOpOperand(1), isEmpty, withLeaves);
  ASSERT_EQ(leaves.size(), 1u);
  // The leaf is the slice result where the walk stopped, not the fill result it was cut from.
  EXPECT_EQ(leaves.front(), ret->getOperand(1));
  // Any alias is followed by default.
  EXPECT_EQ(state
                .findValueInReverseUseDefChain(&ret->getOpOperand(1), isEmpty,
                                               TraversalConfig())
                .size(),
            1u);
  // A visited set shared between calls keeps operands from being walked
  // twice.
  DenseSet<OpOperand *> visited;
  // The first call starts with an empty set, finds the tensor as before and records the operands
  // it passes. The second call starts at an operand already recorded and so finds nothing.
  EXPECT_EQ(state
                .findValueInReverseUseDefChain(&ret->getOpOperand(0), isEmpty,
                                               equivalentOnly, &visited)
                .size(),
            1u);
  EXPECT_TRUE(state
                  .findValueInReverseUseDefChain(&ret->getOpOperand(0), isEmpty,
                                                 equivalentOnly, &visited)
                  .empty());
}

TEST_F(AnalysisTest, OneShotDecisionsAndSets) {
  OneShotAnalysisState state(module.get().getOperation(), options);
  // The decisions queried below are made by analyze(), so it has to succeed first.
  ASSERT_TRUE(succeeded(state.analyze()));
  // Operand 0 of a fill is the scalar and operand 1 the init, as the segment sizes 1, 1 in the
  // program say.
  OpOperand &freshInit = fills[0]->getOpOperand(1);
  OpOperand &argumentInit = fills[1]->getOpOperand(1);
  EXPECT_TRUE(state.isInPlace(freshInit));
  EXPECT_FALSE(state.isInPlace(argumentInit)); // not writable
  // tensor.empty gives a shape but no data, while %a arrives with data from the caller.
  EXPECT_TRUE(state.hasUndefinedContents(&freshInit));
  EXPECT_FALSE(state.hasUndefinedContents(&argumentInit));
  Value filled = fills[0]->getResult(0);
  EXPECT_TRUE(state.areEquivalentBufferizedValues(filled, ret->getOperand(0)));
  // The slice shares memory with the fill result but covers only elements 0 to 3, so the two alias
  // without being equivalent.
  EXPECT_FALSE(state.areEquivalentBufferizedValues(filled, ret->getOperand(1)));
  EXPECT_TRUE(state.areAliasingBufferizedValues(filled, ret->getOperand(1)));
  // One fill starts from %e and the other from %a, so nothing joins their buffers.
  EXPECT_FALSE(
      state.areAliasingBufferizedValues(filled, fills[1]->getResult(0)));
}

} // namespace
