//===- UseListTest.cpp - Use lists and operand storage --------------------===//
#include "TestDialect.h"

#include <gtest/gtest.h>

#include <vector>

using namespace norv;
using namespace test;

namespace {

class UseListTest : public ::testing::Test, public IRFixture {};

std::vector<Operation *> usersOf(Value value) {
  std::vector<Operation *> users;
  for (Operation *user : value.getUsers())
    users.push_back(user);
  return users;
}

std::vector<OpOperand *> usesOf(Value value) {
  std::vector<OpOperand *> uses;
  for (OpOperand &use : value.getUses())
    uses.push_back(&use);
  return uses;
}

TEST_F(UseListTest, ReplaceAllUsesKeepsTheOneByOneOrderAndLinks) {
  // Moving every use at once must leave exactly the list that moving them
  // one at a time gives: the moved uses reversed, ahead of the new value's
  // own uses, with back links that let any of them unlink.
  Block block;
  Value va, vb;
  for (Value *value : {&va, &vb}) {
    block.push_back(constant(7));
    *value = block.back().getResult(0);
  }
  for (int i = 0; i < 3; ++i)
    block.push_back(create("test.add", {va, vb}, {i32()}));
  std::vector<OpOperand *> fromA = usesOf(va), fromB = usesOf(vb);
  std::vector<OpOperand *> expected(fromA.rbegin(), fromA.rend());
  expected.insert(expected.end(), fromB.begin(), fromB.end());
  va.replaceAllUsesWith(vb);
  EXPECT_TRUE(va.use_empty());
  ASSERT_EQ(usesOf(vb), expected);
  for (OpOperand *use : expected)
    EXPECT_EQ(use->get(), vb);
  // Unlink the first, a middle and the last use.
  for (size_t i : {size_t(5), size_t(2), size_t(0)}) {
    expected[i]->set(va);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
  }
  EXPECT_EQ(usesOf(vb), expected);
  EXPECT_EQ(va.getNumUses(), 3u);
  // Replacing with a null value clears the operands.
  vb.replaceAllUsesWith(Value());
  EXPECT_TRUE(vb.use_empty());
  EXPECT_FALSE(expected[0]->get());
  va.replaceAllUsesWith(va);
  EXPECT_EQ(va.getNumUses(), 3u);
  for (Operation &op : block)
    op.dropAllReferences();
}

TEST_F(UseListTest, NewestUseFirstAndReplace) {
  Block block;
  Operation *a = constant(1), *b = constant(2);
  block.push_back(a);
  block.push_back(b);
  Value va = a->getResult(0), vb = b->getResult(0);
  Operation *u1 = create("test.add", {va, vb}, {i32()});
  Operation *u2 = create("test.add", {va, va}, {i32()});
  block.push_back(u1);
  block.push_back(u2);

  // Newest use first: u2's operands (1 then 0), then u1's.
  std::vector<OpOperand *> uses;
  for (OpOperand &use : va.getUses())
    uses.push_back(&use);
  ASSERT_EQ(uses.size(), 3u);
  EXPECT_EQ(uses[0], &u2->getOpOperand(1));
  EXPECT_EQ(uses[1], &u2->getOpOperand(0));
  EXPECT_EQ(uses[2], &u1->getOpOperand(0));
  EXPECT_EQ(va.getNumUses(), 3u);
  EXPECT_TRUE(vb.hasOneUse());
  EXPECT_EQ(a->getNumUses(), 3u);

  // Replacing moves every use; the moved uses go to the front of vb's list.
  va.replaceAllUsesWith(vb);
  EXPECT_TRUE(va.use_empty());
  EXPECT_EQ(vb.getNumUses(), 4u);
  EXPECT_EQ(u2->getOperand(0), vb);
  EXPECT_EQ(usersOf(vb).back(), u1); // u1's original use of vb stays last

  // Partial replacement by predicate, and replacement except one user.
  vb.replaceUsesWithIf(va,
                       [&](OpOperand &use) { return use.getOwner() == u1; });
  EXPECT_EQ(u1->getOperand(0), va);
  EXPECT_EQ(u1->getOperand(1), va);
  EXPECT_EQ(vb.getNumUses(), 2u);
  va.replaceAllUsesExcept(vb, u1);
  EXPECT_EQ(va.getNumUses(), 2u);

  // Erasing users removes their uses.
  u2->erase();
  u1->erase();
  EXPECT_TRUE(va.use_empty());
  EXPECT_TRUE(vb.use_empty());
}

TEST_F(UseListTest, MovingOpsKeepsUsesAndDroppingClearsThem) {
  Block first, second;
  Operation *a = constant(1);
  first.push_back(a);
  Operation *user =
      create("test.add", {a->getResult(0), a->getResult(0)}, {i32()});
  first.push_back(user);
  user->moveBefore(&second, second.end());
  EXPECT_EQ(user->getBlock(), &second);
  EXPECT_EQ(a->getResult(0).getNumUses(), 2u);
  EXPECT_TRUE(a->getResult(0).isUsedOutsideOfBlock(&first));

  // A result's users survive moving the producer too.
  a->moveBefore(user);
  EXPECT_EQ(a->getBlock(), &second);
  EXPECT_EQ(&second.front(), a);
  EXPECT_EQ(usersOf(a->getResult(0)).size(), 2u);

  a->dropAllUses();
  EXPECT_TRUE(a->use_empty());
  EXPECT_FALSE(user->getOperand(0));
}

TEST_F(UseListTest, OperandStorageGrowsAndShrinks) {
  Block block;
  std::vector<Operation *> defs;
  for (int i = 0; i < 6; ++i) {
    defs.push_back(constant(i));
    block.push_back(defs.back());
  }
  auto v = [&](int i) { return Value(defs[i]->getResult(0)); };
  Operation *op = create("test.multi", {v(0), v(1)});
  block.push_back(op);

  // Growing past the inline storage moves operands but keeps use lists.
  op->insertOperands(1, {v(2), v(3), v(4)});
  ASSERT_EQ(op->getNumOperands(), 5u);
  std::vector<Value> expected = {v(0), v(2), v(3), v(4), v(1)};
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(op->getOperand(i), expected[i]);
    EXPECT_EQ(op->getOpOperand(i).getOperandNumber(), i);
    EXPECT_EQ(&*expected[i].use_begin(), &op->getOpOperand(i));
  }

  // Inserting the op's own operands (an aliasing range) works.
  op->insertOperands(0, op->getOperands().take_front(2));
  EXPECT_EQ(op->getNumOperands(), 7u);
  EXPECT_EQ(op->getOperand(0), v(0));
  EXPECT_EQ(op->getOperand(1), v(2));
  EXPECT_EQ(v(2).getNumUses(), 2u);

  op->eraseOperands(0, 3);
  EXPECT_EQ(op->getNumOperands(), 4u);
  EXPECT_EQ(op->getOperand(0), v(2));
  EXPECT_EQ(op->getOperand(1), v(3));
  EXPECT_EQ(v(0).getNumUses(), 0u);
  EXPECT_EQ(v(2).getNumUses(), 1u);

  op->setOperands({v(5)});
  EXPECT_EQ(op->getNumOperands(), 1u);
  EXPECT_TRUE(v(2).use_empty() && v(3).use_empty() && v(4).use_empty() &&
              v(1).use_empty());
  EXPECT_EQ(v(5).getNumUses(), 1u);
  op->erase();
  EXPECT_TRUE(v(5).use_empty());
}

TEST_F(UseListTest, SegmentSizesFollowOperandEdits) {
  Block block;
  Operation *a = constant(1), *b = constant(2);
  block.push_back(a);
  block.push_back(b);
  Value va = a->getResult(0), vb = b->getResult(0);
  Operation *op =
      create("test.segmented", {va, vb, vb}, {}, 0,
             {NamedAttribute(StringAttr::get(&ctx, "operandSegmentSizes"),
                             DenseI32ArrayAttr::get(&ctx, {1, 0, 2}))});
  block.push_back(op);
  auto sizes = [&] {
    auto attr = op->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes");
    return std::vector<int32_t>(attr.asArrayRef().begin(),
                                attr.asArrayRef().end());
  };
  SegmentedOp seg(op);
  EXPECT_EQ(seg.getODSOperands(2).size(), 2u);
  EXPECT_EQ(seg.getODSOperandIndexAndLength(2).first, 1u);

  op->insertOperands(3, {va}); // at the end: the last segment grows
  EXPECT_EQ(sizes(), (std::vector<int32_t>{1, 0, 3}));
  op->eraseOperand(0); // the first segment shrinks
  EXPECT_EQ(sizes(), (std::vector<int32_t>{0, 0, 3}));
  EXPECT_TRUE(succeeded(verifyOp(op)));

  op->setAttr("operandSegmentSizes", DenseI32ArrayAttr::get(&ctx, {1, 1}));
  EXPECT_TRUE(failed(verifyOp(op)));
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(diagnostics.back(),
            "'test.segmented' op operand count (3) does not match the total "
            "size (2) in attribute 'operandSegmentSizes'");
}

} // namespace
