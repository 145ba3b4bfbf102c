//===- SliceAnalysisTest.cpp - Slices, values from above, moving defs -----===//
//
// Backward slices entering loops through induction variables (and not, when
// block arguments are omitted), filters, program order of the result,
// forward slices, values used from above, and moving definitions (with the
// cases that must fail without touching the IR).
//
//===----------------------------------------------------------------------===//
#include "AnalysisTestUtils.h"

#include <norv/Analysis/RegionUtils.h>
#include <norv/Analysis/SliceAnalysis.h>
#include <norv/IR/Block.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Region.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::analysis_test;

namespace {

/// A loop whose bound comes from an apply and whose body computes from the
/// induction variable; a value after the loop uses a constant too.
const char *kLoopBody = R"(
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %c1 = "arith.constant"() {value = 1 : index} : () -> index
  %ub = "affine.apply"(%n) {map = affine_map<(d0) -> (d0 + 1)>} : (index) -> index
  %k = "arith.constant"() {value = 3 : index} : () -> index
  "scf.for"(%c0, %ub, %c1) ({
  ^bb1(%iv: index):
    %a = "arith.addi"(%iv, %k) : (index, index) -> index
    %b = "arith.muli"(%a, %a) : (index, index) -> index
    "scf.yield"() : () -> ()
  }) : (index, index, index) -> ()
  %after = "arith.addi"(%k, %n) : (index, index) -> index)";

class SliceAnalysisTest : public AnalysisTest {
protected:
  /// Op names of `ops`, with constants named by their value.
  static std::vector<std::string> names(const SetVector<Operation *> &ops) {
    std::vector<std::string> out;
    for (Operation *op : ops) {
      std::string name = op->getName().getStringRef().str();
      if (name == "arith.constant") {
        if (auto v = op->getAttrOfType<IntegerAttr>("value"))
          name += ":" + std::to_string(v.getInt());
      }
      out.push_back(name);
    }
    return out;
  }
};

TEST_F(SliceAnalysisTest, BackwardSliceEntersLoops) {
  Operation *func = parseFunc("%n: index", "index", kLoopBody, "", "");
  ASSERT_TRUE(func);
  Operation *mul = findOp(func, "arith.muli");

  SetVector<Operation *> slice;
  getBackwardSlice(mul, slice);
  // Defs in program order: the loop (owner of %iv) and its operands' defs
  // come before the body's add.
  EXPECT_EQ(names(slice),
            (std::vector<std::string>{"arith.constant:0", "arith.constant:1",
                                      "affine.apply", "arith.constant:3",
                                      "scf.for", "arith.addi"}));

  SetVector<Operation *> noArgs;
  BackwardSliceOptions options;
  options.omitBlockArguments = true;
  options.inclusive = true;
  getBackwardSlice(mul, noArgs, options);
  EXPECT_EQ(names(noArgs),
            (std::vector<std::string>{"arith.constant:3", "arith.addi",
                                      "arith.muli"}));

  // A filter that keeps out the loop also keeps out what only it leads to.
  SetVector<Operation *> filtered;
  BackwardSliceOptions noLoops;
  noLoops.filter = [](Operation *op) {
    return op->getName().getStringRef() != "scf.for";
  };
  getBackwardSlice(mul, filtered, noLoops);
  EXPECT_EQ(names(filtered),
            (std::vector<std::string>{"arith.constant:3", "arith.addi"}));

  // Slice of a block argument: the loop and its operands' defs.
  Value iv = findOp(func, "scf.for")->getRegion(0).front().getArgument(0);
  SetVector<Operation *> ofIv;
  BackwardSliceOptions inclusive;
  inclusive.inclusive = true;
  getBackwardSlice(iv, ofIv, inclusive);
  EXPECT_EQ(names(ofIv),
            (std::vector<std::string>{"arith.constant:0", "arith.constant:1",
                                      "affine.apply", "scf.for"}));
}

TEST_F(SliceAnalysisTest, BackwardSliceOfUsesFromAbove) {
  Operation *func = parseFunc("%n: index", "index", kLoopBody, "", "");
  ASSERT_TRUE(func);
  Operation *loop = findOp(func, "scf.for");
  SetVector<Operation *> slice;
  BackwardSliceOptions options;
  options.omitUsesFromAbove = false;
  getBackwardSlice(loop, slice, options);
  // %k is used inside the loop and defined above it.
  EXPECT_EQ(names(slice),
            (std::vector<std::string>{"arith.constant:0", "arith.constant:1",
                                      "affine.apply", "arith.constant:3"}));
}

TEST_F(SliceAnalysisTest, ForwardSliceInProgramOrder) {
  Operation *func = parseFunc("%n: index", "index", kLoopBody, "", "");
  ASSERT_TRUE(func);
  Operation *k = findOp(func, "affine.apply")->getNextNode();
  SetVector<Operation *> slice;
  getForwardSlice(k, slice);
  EXPECT_EQ(names(slice), (std::vector<std::string>{"arith.addi", "arith.muli",
                                                    "arith.addi"}));
  // The users of the loop bound: the loop only (nested users are not the
  // bound's users).
  SetVector<Operation *> ofUb;
  getForwardSlice(findOp(func, "affine.apply")->getResult(0), ofUb);
  EXPECT_EQ(names(ofUb), (std::vector<std::string>{"scf.for"}));
}

TEST_F(SliceAnalysisTest, UsedValuesDefinedAbove) {
  Operation *func = parseFunc("%n: index", "index", kLoopBody, "", "");
  ASSERT_TRUE(func);
  Operation *loop = findOp(func, "scf.for");
  SetVector<Value> values;
  getUsedValuesDefinedAbove(loop->getRegion(0), values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(
      values[0].getDefiningOp()->getAttrOfType<IntegerAttr>("value").getInt(),
      3);
  // With the function body as the limit, nothing in the loop comes from
  // above it.
  SetVector<Value> none;
  getUsedValuesDefinedAbove(loop->getRegion(0), func->getRegion(0), none);
  EXPECT_TRUE(none.empty());
}

/// Definitions after the op they must dominate.
const char *kLateDefs = R"(
  %c2 = "arith.constant"() {value = 2 : index} : () -> index
  %e = "tensor.empty"(%c2) : (index) -> tensor<?xf32>
  %x = "arith.addi"(%n, %c2) : (index, index) -> index
  %y = "arith.muli"(%x, %n) : (index, index) -> index
  %l = "memref.load"(%m, %n) : (memref<?xindex>, index) -> index
  %z = "arith.addi"(%l, %n) : (index, index) -> index)";

TEST_F(SliceAnalysisTest, MoveValueDefinitions) {
  Operation *func = parseFunc("%n: index, %m: memref<?xindex>",
                              "index, memref<?xindex>", kLateDefs, "", "");
  ASSERT_TRUE(func);
  Operation *empty = findOp(func, "tensor.empty");
  Operation *mul = findOp(func, "arith.muli");
  IRRewriter rewriter(&context);
  ASSERT_TRUE(succeeded(
      moveValueDefinitions(rewriter, ValueRange{mul->getResult(0)}, empty)));
  // The add and the mul now precede the empty tensor, in their order.
  Block &body = func->getRegion(0).front();
  std::vector<std::string> order;
  for (Operation &op : body)
    order.push_back(op.getName().getStringRef().str());
  EXPECT_EQ(order, (std::vector<std::string>{"arith.constant", "arith.addi",
                                             "arith.muli", "tensor.empty",
                                             "memref.load", "arith.addi",
                                             "func.return"}));
}

TEST_F(SliceAnalysisTest, MoveValueDefinitionsRefusals) {
  Operation *func = parseFunc("%n: index, %m: memref<?xindex>",
                              "index, memref<?xindex>", kLateDefs, "", "");
  ASSERT_TRUE(func);
  Operation *empty = findOp(func, "tensor.empty");
  Operation *load = findOp(func, "memref.load");
  Operation *z = load->getNextNode();
  IRRewriter rewriter(&context);
  std::string before = print(func);
  // A definition with a memory effect in the slice.
  EXPECT_TRUE(failed(
      moveValueDefinitions(rewriter, ValueRange{z->getResult(0)}, empty)));
  // A definition that is the insertion point itself.
  EXPECT_TRUE(failed(
      moveValueDefinitions(rewriter, ValueRange{empty->getResult(0)}, empty)));
  EXPECT_EQ(print(func), before);
  // Values that already dominate need nothing.
  Value n = func->getRegion(0).front().getArgument(0);
  EXPECT_TRUE(succeeded(moveValueDefinitions(rewriter, ValueRange{n}, empty)));
  EXPECT_EQ(print(func), before);
}

TEST_F(SliceAnalysisTest, MoveValueDefinitionsOutOfLoopFails) {
  Operation *func = parseFunc("%n: index", "index", kLoopBody, "", "");
  ASSERT_TRUE(func);
  Operation *add = findOp(func, "arith.addi");
  Operation *apply = findOp(func, "affine.apply");
  IRRewriter rewriter(&context);
  std::string before = print(func);
  // The add depends on the induction variable, which cannot move.
  EXPECT_TRUE(failed(
      moveValueDefinitions(rewriter, ValueRange{add->getResult(0)}, apply)));
  EXPECT_EQ(print(func), before);
}

} // namespace
