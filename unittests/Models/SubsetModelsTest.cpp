//===- SubsetModelsTest.cpp - Subset models of linalg.copy ----------------===//
//
// A copy answers the subset interfaces as an op on the whole of its
// destination: equivalence is decided by the caller's callback on the two
// outputs, never disjoint, no hyper-rectangle, and extracting the subset
// builds nothing.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/InitAllDialects.h>
#include <norv/Interfaces/SubsetOpInterface.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

// Builds a function with two copies of one source into different destinations, plus a slice
// insertion, and queries the subset interfaces on them. The tests pass callbacks that record the
// value pairs they are asked about, which shows both the answer and whether the callback was
// consulted at all. The IR is only inspected and never run or rewritten. A last test outside the
// fixture covers repeated registration on an empty registry.
class CopySubsetTest : public ::testing::Test {
protected:
  CopySubsetTest() : builder(&context) {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    registerSubsetOpInterfaceExternalModels(registry);
    // The registry has to hold the models before it is attached and linalg is loaded, so that the
    // copies created below answer the interfaces.
    context.appendDialectRegistry(registry);
    context.loadDialect<LinalgDialect>();
    context.loadDialect<func::FuncDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
    // All three arguments share one type, so the source fits either destination.
    auto type = RankedTensorType::get({4}, builder.getF32Type());
    auto fn = builder.create<func::FuncOp>(
        loc, "f", builder.getFunctionType({type, type, type}, {}),
        ArrayRef<NamedAttribute>{}, /*withEntryBlock=*/true);
    Block *body = &fn->getRegion(0).front();
    builder.setInsertionPointToEnd(body);
    src = body->getArgument(0);
    dstA = body->getArgument(1);
    dstB = body->getArgument(2);
    // The copies differ only in their destination, so a recorded pair of dstA and dstB can come
    // only from their outputs.
    copyA = builder.create<CopyOp>(loc, src, dstA);
    copyB = builder.create<CopyOp>(loc, src, dstB);
    // This op writes into dstA just as copyA does, but it is a different kind of subset op.
    insert = builder.create<tensor::InsertSliceOp>(
        loc, src, dstA, ArrayRef<OpFoldResult>{builder.getIndexAttr(4)});
  }
  // ModuleOp is a plain handle that does not own the module. Erasing it in the destructor body
  // happens before the context member is destroyed.
  ~CopySubsetTest() override { module->erase(); }

  // The walk counts the module op too, which does not matter because only the difference between
  // two counts is used.
  size_t numOps() {
    size_t n = 0;
    module->walk([&](Operation *) { ++n; });
    return n;
  }

  // The context is declared first because the builder and the location are initialized from its
  // address.
  NorvContext context;
  OpBuilder builder;
  Location loc = UnknownLoc::get(&context);
  ModuleOp module;
  Value src, dstA, dstB;
  CopyOp copyA, copyB;
  tensor::InsertSliceOp insert;
};

TEST_F(CopySubsetTest, OnlyCopyGetsBothModels) {
  auto copyInfo = RegisteredOperationName::lookup("linalg.copy", &context);
  ASSERT_TRUE(copyInfo.has_value());
  EXPECT_TRUE(copyInfo->hasInterface<SubsetOpInterface>());
  EXPECT_TRUE(copyInfo->hasInterface<SubsetInsertionOpInterface>());
  auto matmulInfo = RegisteredOperationName::lookup("linalg.matmul", &context);
  ASSERT_TRUE(matmulInfo.has_value());
  EXPECT_FALSE(matmulInfo->hasInterface<SubsetOpInterface>());
}

TEST_F(CopySubsetTest, EquivalentSubsetAsksTheCallbackAboutTheOutputs) {
  auto subset = cast<SubsetOpInterface>(copyA.getOperation());
  std::vector<std::pair<Value, Value>> asked;
  // The callback captures this by reference, so changing it later changes the reply of the same
  // callback.
  bool answer = true;
  auto fn = [&](Value a, Value b) {
    asked.emplace_back(a, b);
    return answer;
  };
  EXPECT_TRUE(subset.operatesOnEquivalentSubset(
      cast<SubsetOpInterface>(copyB.getOperation()), fn));
  ASSERT_EQ(asked.size(), 1u);
  // The queried op's output is passed first and the other op's output second.
  EXPECT_EQ(asked[0].first, dstA);
  EXPECT_EQ(asked[0].second, dstB);
  // With the same two ops and a negative reply the result turns false, so the decision rests with
  // the callback.
  answer = false;
  EXPECT_FALSE(subset.operatesOnEquivalentSubset(
      cast<SubsetOpInterface>(copyB.getOperation()), fn));

  // Another kind of subset op is never equivalent, and is not asked about.
  asked.clear();
  // A positive reply would make the ops equivalent if the callback were asked, so the false result
  // below comes from the kind of op alone.
  answer = true;
  EXPECT_FALSE(subset.operatesOnEquivalentSubset(
      cast<SubsetOpInterface>(insert.getOperation()), fn));
  EXPECT_TRUE(asked.empty());
}

TEST_F(CopySubsetTest, NeverDisjointAndNoHyperrectangle) {
  auto subset = cast<SubsetOpInterface>(copyA.getOperation());
  int calls = 0;
  auto fn = [&](Value, Value) {
    ++calls;
    // Even a callback that calls the outputs different does not make the copies disjoint, and the
    // zero count shows that it was not consulted.
    return false;
  };
  EXPECT_FALSE(subset.operatesOnDisjointSubset(
      cast<SubsetOpInterface>(copyB.getOperation()), fn));
  EXPECT_EQ(calls, 0);
  // The model reports failure here although the copy covers its whole destination, so callers must
  // handle a missing slice.
  EXPECT_TRUE(failed(subset.getAccessedHyperrectangularSlice()));
}

TEST_F(CopySubsetTest, InsertionOperandsAndExtraction) {
  auto insertion = cast<SubsetInsertionOpInterface>(copyA.getOperation());
  // The addresses are compared, so the interface has to return the copy's own operand slots and
  // not just equal values. Slot 0 is the input and slot 1 the output.
  EXPECT_EQ(&insertion.getSourceOperand(), &copyA->getOpOperand(0));
  EXPECT_EQ(&insertion.getDestinationOperand(), &copyA->getOpOperand(1));
  EXPECT_EQ(insertion.getUpdatedDestination(), copyA->getResult(0));

  std::vector<std::pair<Value, Value>> asked;
  auto fn = [&](Value a, Value b) {
    asked.emplace_back(a, b);
    return true;
  };
  // The candidate value is passed first and the copy's destination second, and the callback's
  // reply becomes the result.
  EXPECT_TRUE(insertion.isEquivalentSubset(src, fn));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, src);
  EXPECT_EQ(asked[0].second, dstA);

  size_t before = numOps();
  EXPECT_EQ(insertion.buildSubsetExtraction(builder, loc), dstA);
  // The subset is the whole destination, so dstA itself is the extraction and the op count stays
  // the same.
  EXPECT_EQ(numOps(), before);
  SmallVector<Value> needed =
      insertion.getValuesNeededToBuildSubsetExtraction();
  // Since the extraction is dstA, that is the one value that has to be available where it is
  // built.
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0], dstA);
}

TEST(CopySubsetRegistration, RegisteringTwiceAddsOneExtension) {
  DialectRegistry registry;
  registerSubsetOpInterfaceExternalModels(registry);
  registerSubsetOpInterfaceExternalModels(registry);
  // No other dialects are registered here, so one extension in total means that the repeated call
  // was ignored.
  EXPECT_EQ(registry.getExtensions().size(), 1u);
}

} // namespace
