//===- WalkTest.cpp - Walk orders, interruption, typed callbacks ----------===//
#include "TestDialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace test;

namespace {

// Walks a small nested op tree and checks the visiting order, early exit, skipping, filtering by
// callback type and erasure during a walk. SetUp builds the same tree for each test and gives its
// ops a "tag" string, so a test can record its visits as a list of tags. The tests own no other
// ops, and destroying the root frees the whole tree.
class WalkTest : public ::testing::Test, public IRFixture {
protected:
  // root: test.region { c1 ; test.region { c2 ; yield } ; yield }
  void SetUp() override {
    root = create("test.region", {}, {}, 1);
    Block &outer = root->getRegion(0).emplaceBlock();
    outer.push_back(named(constant(1), "c1"));
    Operation *inner = named(create("test.region", {}, {}, 1), "inner");
    outer.push_back(inner);
    Block &innerBody = inner->getRegion(0).emplaceBlock();
    innerBody.push_back(named(constant(2), "c2"));
    innerBody.push_back(named(create("test.yield"), "y2"));
    outer.push_back(named(create("test.yield"), "y1"));
    named(root, "root");
  }
  void TearDown() override { root->destroy(); }

  // Returns the op so that tagging can wrap its creation.
  Operation *named(Operation *op, StringRef tag) {
    op->setAttr("tag", StringAttr::get(&ctx, tag));
    return op;
  }
  // The op must carry a tag, as there is no check for a missing one.
  static std::string tagOf(Operation *op) {
    return op->getAttrOfType<StringAttr>("tag").getValue().str();
  }

  Operation *root = nullptr;
};

TEST_F(WalkTest, PreAndPostOrder) {
  std::vector<std::string> pre, post;
  root->walk<WalkOrder::PreOrder>(
      [&](Operation *op) { pre.push_back(tagOf(op)); });
  // With no order given the walk is post-order: nested ops come before the op that holds them, so
  // the root is last.
  root->walk([&](Operation *op) { post.push_back(tagOf(op)); });
  EXPECT_EQ(
      pre, (std::vector<std::string>{"root", "c1", "inner", "c2", "y2", "y1"}));
  EXPECT_EQ(post, (std::vector<std::string>{"c1", "c2", "y2", "inner", "y1",
                                            "root"}));
}

TEST_F(WalkTest, InterruptAndSkip) {
  std::vector<std::string> seen;
  WalkResult result = root->walk([&](Operation *op) {
    seen.push_back(tagOf(op));
    return tagOf(op) == "y2" ? WalkResult::interrupt() : WalkResult::advance();
  });
  EXPECT_TRUE(result.wasInterrupted());
  EXPECT_EQ(seen, (std::vector<std::string>{"c1", "c2", "y2"}));

  seen.clear();
  // Skipping works here because pre-order sees "inner" before its body. c2 and y2 are left out,
  // but the walk goes on to y1 and does not count as interrupted.
  result = root->walk<WalkOrder::PreOrder>([&](Operation *op) {
    seen.push_back(tagOf(op));
    return tagOf(op) == "inner" ? WalkResult::skip() : WalkResult::advance();
  });
  EXPECT_FALSE(result.wasInterrupted());
  EXPECT_EQ(seen, (std::vector<std::string>{"root", "c1", "inner", "y1"}));
}

TEST_F(WalkTest, TypedCallbacksBlocksAndRegions) {
  std::vector<int64_t> values;
  // The callback's parameter type selects what is visited, so the yields and regions are passed
  // over.
  root->walk([&](ConstantOp op) {
    values.push_back(op->getAttrOfType<IntegerAttr>("value").getInt());
  });
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2}));

  int regionCount = 0, blockCount = 0, costed = 0;
  root->walk([&](Region *) { ++regionCount; });
  root->walk([&](Block *) { ++blockCount; });
  // Starting from the root's region still reaches the yield nested in the inner region, which
  // makes two.
  root->getRegion(0).walk([&](YieldOp) { ++costed; });
  EXPECT_EQ(regionCount, 2);
  EXPECT_EQ(blockCount, 2);
  EXPECT_EQ(costed, 2);

  WalkResult r = root->walk([&](YieldOp) { return WalkResult::interrupt(); });
  EXPECT_TRUE(r.wasInterrupted());
}

TEST_F(WalkTest, PostOrderCallbackMayEraseTheVisitedOp) {
  // The constants have no uses and no regions, so erasing them mid-walk leaves the other four ops
  // in place.
  root->walk([&](ConstantOp op) { op->erase(); });
  std::vector<std::string> left;
  root->walk([&](Operation *op) { left.push_back(tagOf(op)); });
  EXPECT_EQ(left, (std::vector<std::string>{"y2", "inner", "y1", "root"}));
}

} // namespace
