//===- LinalgModelsTest.cpp - The bufferization models of linalg ops ------===//
//
// Which ops receive a model, that a repeated registration keeps one
// working model, and the model queries a text test cannot ask directly.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Interfaces/TilingInterface.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace norv;
using namespace norv::bufferization;

namespace {

struct LoadedContext {
  // The count repeats only the linalg registration, so a test can compare a context built with one
  // call to one built with two.
  explicit LoadedContext(int registrations = 1) {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    // The first test recognises structured ops by PartialReductionOpInterface, so the tiling
    // models are registered along with the bufferization ones.
    linalg::registerTilingInterfaceExternalModels(registry);
    for (int i = 0; i < registrations; ++i)
      linalg::registerBufferizableOpInterfaceExternalModels(registry);
    bufferization::registerBufferizableOpInterfaceExternalModels(registry);
    context.appendDialectRegistry(registry);
    // The first test lists registered ops without parsing any program, so the dialect is loaded
    // here explicitly.
    context.loadDialect<linalg::LinalgDialect>();
  }
  NorvContext context;
};

TEST(LinalgBufferizationModels, StructuredOpsSoftmaxPackAndUnpackGetModels) {
  // Each round builds a fresh context, and the expectations are the same for one registration and
  // for two.
  for (int registrations : {1, 2}) {
    LoadedContext loaded(registrations);
    std::set<std::string> withModel;
    unsigned structured = 0;
    for (RegisteredOperationName info :
         loaded.context.getRegisteredOperations()) {
      std::string name = info.getStringRef().str();
      // Searching backwards from position 0 can match only at the start, so this skips each name
      // that lacks the prefix.
      if (name.rfind("linalg.", 0) != 0)
        continue;
      bool isStructured =
          info.getInterface<PartialReductionOpInterface>() != nullptr;
      structured += isStructured;
      bool hasModel = info.getInterface<BufferizableOpInterface>() != nullptr;
      // The three named ops are expected to have a model although they need not count as
      // structured. Any other linalg op that has a model fails the comparison, as does a
      // structured op without one.
      bool expected = isStructured || name == "linalg.softmax" ||
                      name == "linalg.pack" || name == "linalg.unpack";
      EXPECT_EQ(hasModel, expected) << name;
    }
    // The exact count keeps the loop from passing emptily: if neither interface were attached, the
    // structured ops would compare false with false. It has to change when a structured linalg op
    // is added or removed.
    EXPECT_EQ(structured, 91u);
  }
}

// The generic takes %a through a transposed map, the scalar %s through a rank-0 map, and %e twice
// as init. Its body uses %x, %y and %o1 but not %o0, which is what makes the two inits differ in
// the read queries.
constexpr const char *kOps = R"(
"func.func"() ({
^bb0(%a: tensor<4x4xf32>, %s: f32, %u: tensor<*xf32>):
  %e = "tensor.empty"() : () -> tensor<4x4xf32>
  %r:2 = "linalg.generic"(%a, %s, %e, %e) ({
  ^bb0(%x: f32, %y: f32, %o0: f32, %o1: f32):
    %v = "arith.addf"(%x, %o1) : (f32, f32) -> f32
    "linalg.yield"(%v, %y) : (f32, f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d1, d0)>, affine_map<(d0, d1) -> ()>, affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 2, 2>} : (tensor<4x4xf32>, f32, tensor<4x4xf32>, tensor<4x4xf32>) -> (tensor<4x4xf32>, tensor<4x4xf32>)
  %m = "linalg.matmul"(%a, %a, %e) {operandSegmentSizes = array<i32: 2, 1>} : (tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>) -> tensor<4x4xf32>
  %t = "linalg.softmax"(%a, %e) {dimension = 1 : i64} : (tensor<4x4xf32>, tensor<4x4xf32>) -> tensor<4x4xf32>
  "func.return"(%r#0, %r#1, %m, %t) : (tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>) -> ()
}) {function_type = (tensor<4x4xf32>, f32, tensor<*xf32>) -> (tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>), sym_name = "f"} : () -> ()
)";

// Finds one op of each kind in the parsed program. The tests then put queries to the models
// directly, without running a one-shot analysis.
class LinalgModelQueries : public ::testing::Test {
protected:
  void SetUp() override {
    module = parseSourceString(kOps, &loaded.context);
    ASSERT_TRUE(module);
    // The program holds exactly one op of each of these names, so a plain pointer for each is
    // enough.
    module.get()->walk([&](Operation *op) {
      if (op->getName().getStringRef() == "linalg.generic")
        generic = op;
      if (op->getName().getStringRef() == "linalg.matmul")
        matmul = op;
      if (op->getName().getStringRef() == "linalg.softmax")
        softmax = op;
    });
    ASSERT_TRUE(generic && matmul && softmax);
  }
  // Holds the context, so it is declared before the module and destroyed after it.
  LoadedContext loaded;
  OwningOpRef<ModuleOp> module;
  Operation *generic = nullptr;
  Operation *matmul = nullptr;
  Operation *softmax = nullptr;
  BufferizationOptions options;
  // Initialised from options, which therefore has to stay declared above it.
  AnalysisState state{options};
};

TEST_F(LinalgModelQueries, ReadsWritesAndAliases) {
  BufferizableOpInterface op(generic);
  // Inputs are read when the body uses them; the first init is not.
  EXPECT_TRUE(op.bufferizesToMemoryRead(generic->getOpOperand(0), state));
  // Operand 2 is tied to %o0, which the body ignores, so its old contents do not matter. Operand 3
  // is tied to %o1, which feeds the addition.
  EXPECT_FALSE(op.bufferizesToMemoryRead(generic->getOpOperand(2), state));
  EXPECT_TRUE(op.bufferizesToMemoryRead(generic->getOpOperand(3), state));
  EXPECT_FALSE(op.bufferizesToMemoryWrite(generic->getOpOperand(0), state));
  // An init is written whether or not it is read, since the op's result is stored there.
  EXPECT_TRUE(op.bufferizesToMemoryWrite(generic->getOpOperand(3), state));
  // Results alias inits only, so an input has no aliasing value.
  EXPECT_TRUE(op.getAliasingValues(generic->getOpOperand(0), state).empty());
  AliasingValueList second =
      op.getAliasingValues(generic->getOpOperand(3), state);
  ASSERT_EQ(second.getNumAliases(), 1u);
  // Inits pair with results by position: operand 3 is the second init and goes with result 1.
  EXPECT_EQ(second.getAliases()[0].value, generic->getResult(1));
  EXPECT_EQ(second.getAliases()[0].relation, BufferRelation::Equivalent);
  EXPECT_TRUE(second.getAliases()[0].isDefinite);
  EXPECT_FALSE(op.bufferizesToAllocation(generic->getResult(0)));
  EXPECT_FALSE(op.isParallelRegion(0));
  EXPECT_FALSE(op.supportsUnstructuredControlFlow());
  // Results are writable, block arguments are not.
  EXPECT_TRUE(op.isWritable(generic->getResult(0), state));
  // The region around the generic is the function body, so argument 0 here is the function's %a
  // and not an argument of the generic's own body.
  Block &entry = generic->getParentRegion()->front();
  EXPECT_FALSE(op.isWritable(entry.getArgument(0), state));
}

TEST_F(LinalgModelQueries, ElementwiseAccess) {
  BufferizableOpInterface op(generic);
  OpOperand *input = &generic->getOpOperand(0);  // transposed map
  OpOperand *scalar = &generic->getOpOperand(1); // rank-0 map
  OpOperand *init0 = &generic->getOpOperand(2);
  OpOperand *init1 = &generic->getOpOperand(3);
  // Both inits use the identity map, so iteration (i, j) touches element (i, j) in each of them.
  EXPECT_TRUE(op.bufferizesToElementwiseAccess(state, {init0, init1}));
  // The scalar has no elements to visit in a different order, so it does not break the pairing.
  EXPECT_TRUE(op.bufferizesToElementwiseAccess(state, {scalar, init1}));
  // Iteration (0, 1) writes element (0, 1) but reads the input at (1, 0). In a shared buffer,
  // iteration (1, 0) would then read an element that has already been overwritten.
  EXPECT_FALSE(op.bufferizesToElementwiseAccess(state, {input, init1}));
  // A reduction is never elementwise; softmax never is.
  EXPECT_FALSE(BufferizableOpInterface(matmul).bufferizesToElementwiseAccess(
      state, {&matmul->getOpOperand(2)}));
  // Operand 1 is the softmax's output.
  EXPECT_FALSE(BufferizableOpInterface(softmax).bufferizesToElementwiseAccess(
      state, {&softmax->getOpOperand(1)}));
}

TEST_F(LinalgModelQueries, SoftmaxReadsOnlyItsInput) {
  BufferizableOpInterface op(softmax);
  EXPECT_TRUE(op.bufferizesToMemoryRead(softmax->getOpOperand(0), state));
  // The output is written without being read, so its earlier contents need not be kept.
  EXPECT_FALSE(op.bufferizesToMemoryRead(softmax->getOpOperand(1), state));
  EXPECT_TRUE(op.bufferizesToMemoryWrite(softmax->getOpOperand(1), state));
  // The write does not force an in-place decision, so the analysis stays free to choose a new
  // buffer.
  EXPECT_FALSE(op.mustBufferizeInPlace(softmax->getOpOperand(1), state));
}

TEST_F(LinalgModelQueries, DefinitionsOfAnEmptyTensorAreEmpty) {
  // The init comes straight from tensor.empty: nothing defines its data.
  EXPECT_TRUE(state.findDefinitions(&matmul->getOpOperand(2)).empty());
  // The generic's first result is defined by the generic itself.
  OpOperand &ret = matmul->getBlock()->back().getOpOperand(0);
  // The block ends with func.return, whose operand 0 is the generic's first result. The search
  // stops at the generic, which writes that data, and does not go on to the empty tensor behind
  // its init.
  SetVector<Value> defs = state.findDefinitions(&ret);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs.front(), generic->getResult(0));
}

} // namespace
