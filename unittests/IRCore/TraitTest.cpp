//===- TraitTest.cpp - Trait verifiers, trait queries, fold hooks ---------===//
#include "TestDialect.h"

#include <wexo/DenseSet.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace norv;
using namespace test;

namespace {

// Builds small ops of the test dialect and checks what their traits promise: which traits an op
// reports, which error the verifier gives, what the fold hooks return and how the typed op classes
// wrap an operation. The fixture adds nothing to IRFixture. An op starts out detached, so a test
// must either destroy it or push it into a block. Verification errors gather in `diagnostics`,
// which the table-driven test clears before a case runs.
class TraitTest : public ::testing::Test, public IRFixture {};

TEST_F(TraitTest, TraitsAreQueryableOnAnyOp) {
  Operation *c = constant(1);
  EXPECT_TRUE(c->hasTrait<OpTrait::ConstantLike>());
  EXPECT_TRUE(c->hasTrait<OpTrait::Pure>());
  EXPECT_TRUE(c->hasTrait<OpTrait::NoMemoryEffect>()); // implied by Pure
  EXPECT_FALSE(c->hasTrait<OpTrait::Commutative>());
  // The static form asks the op class itself, so it needs no operation.
  EXPECT_TRUE(ConstantOp::hasTrait<OpTrait::OneResult>());
  Operation *e = create("test.elementwise");
  EXPECT_TRUE(OpTrait::hasElementwiseMappableTraits(e));
  EXPECT_FALSE(OpTrait::hasElementwiseMappableTraits(c));
  // The region is left without blocks, since the query asks about the kind of op and not about its
  // contents.
  Operation *r = create("test.region", {}, {}, 1);
  EXPECT_TRUE(r->hasTrait<OpTrait::SingleBlock>()); // implied
  r->destroy();
  e->destroy();
  c->destroy();
}

// Each case builds an op inside `block` and names the expected error (empty
// when the op verifies).
struct VerifierCase {
  const char *label;
  // Returns the op detached or already pushed into the block; the loop looks at getBlock() to pick
  // the matching way to free it.
  std::function<Operation *(TraitTest &, Block &)> build;
  // Compared with the whole diagnostic, not searched for in it, so the text must match exactly.
  std::string error;
};

TEST_F(TraitTest, VerifiersReportWhatTheyClaim) {
  Type f32 = Float32Type::get(&ctx);
  auto tensor = [&](ArrayRef<int64_t> shape) -> Type {
    return RankedTensorType::get(shape, f32);
  };
  auto vector = [&](ArrayRef<int64_t> shape) -> Type {
    return VectorType::get(shape, f32);
  };
  // Block arguments give operands of a chosen type without a defining op. They belong to the
  // case's block, so the op that uses them has to go first.
  auto arg = [](Block &b, Type t, Location l) -> Value {
    return b.addArgument(t, l);
  };
  std::vector<VerifierCase> cases = {
      {"add with three operands",
       [&](TraitTest &, Block &b) {
         // The three operands share the result's type, which leaves the operand count as the
         // broken rule.
         Value v = arg(b, i32(), loc());
         return create("test.add", {v, v, v}, {i32()});
       },
       "'test.add' op expects 2 operand(s), but found 3"},
      {"add with mixed types",
       [&](TraitTest &, Block &b) {
         return create("test.add", {arg(b, i32(), loc()), arg(b, f32, loc())},
                       {i32()});
       },
       "'test.add' op requires the same type for all operands and results"},
      {"constant with an operand",
       [&](TraitTest &, Block &b) {
         return create("test.constant", {arg(b, i32(), loc())}, {i32()});
       },
       "'test.constant' op expects 0 operands, but found 1"},
      {"elementwise tensor ok",
       [&](TraitTest &, Block &b) {
         // A scalar operand may stand beside a tensor; the result has to match the 2x3 shape of
         // the tensor alone.
         return create("test.elementwise",
                       {arg(b, tensor({2, 3}), loc()), arg(b, f32, loc())},
                       {tensor({2, 3})});
       },
       ""},
      {"elementwise tensor without result",
       [&](TraitTest &, Block &b) {
         return create("test.elementwise", {arg(b, tensor({2}), loc())});
       },
       "'test.elementwise' op has a tensor or vector operand, so it expects "
       "at least one result"},
      {"elementwise tensor to scalar",
       [&](TraitTest &, Block &b) {
         return create("test.elementwise", {arg(b, tensor({2}), loc())}, {f32});
       },
       "'test.elementwise' op has a tensor operand, so every result must be "
       "a ranked tensor of the operands' shape"},
      {"elementwise shape mismatch",
       [&](TraitTest &, Block &b) {
         // Both types are rank-1 vectors of f32, so the sizes 4 and 8 are the sole difference.
         return create("test.elementwise", {arg(b, vector({4}), loc())},
                       {vector({8})});
       },
       "'test.elementwise' op has a vector operand, so every result must be "
       "a vector of the operands' shape"},
      {"elementwise scalar operands tensor result",
       [&](TraitTest &, Block &b) {
         return create("test.elementwise", {arg(b, f32, loc())}, {tensor({2})});
       },
       "'test.elementwise' op has a tensor or vector result but only scalar "
       "operands"},
      {"scalarizable without elementwise",
       [&](TraitTest &, Block &) { return create("test.bad_scalarizable"); },
       "'test.bad_scalarizable' op has the Scalarizable trait, which requires "
       "Elementwise"},
      {"own verify",
       [&](TraitTest &, Block &) {
         // An attribute named "bad" is enough to make the op's own verify hook fail.
         return create("test.verify", {}, {}, 0,
                       {NamedAttribute(StringAttr::get(&ctx, "bad"),
                                       UnitAttr::get(&ctx))});
       },
       "'test.verify' op custom failure"},
      {"yield outside its parent",
       [&](TraitTest &, Block &b) {
         // The block is a local one with no op around it, so the yield has no parent op at all.
         Operation *y = create("test.yield");
         b.push_back(y);
         return y;
       },
       "'test.yield' op expects parent op 'test.region'"},
      {"region without its terminator",
       [&](TraitTest &, Block &) {
         Operation *r = create("test.region", {}, {}, 1);
         // The constant is the last op in the block, hence the error names it as what was found in
         // place of the yield.
         r->getRegion(0).emplaceBlock().push_back(constant(1));
         return r;
       },
       "'test.region' op expects region #0 to end with 'test.yield', found "
       "'test.constant'"},
      {"region with two blocks",
       [&](TraitTest &, Block &) {
         Operation *r = create("test.region", {}, {}, 1);
         // Both blocks are empty, yet the single error expected is about their number and not
         // about a missing terminator.
         r->getRegion(0).emplaceBlock();
         r->getRegion(0).emplaceBlock();
         return r;
       },
       "'test.region' op expects region #0 to have at most one block"},
      {"isolated op using an outer value",
       [&](TraitTest &, Block &b) {
         Value outer = arg(b, i32(), loc());
         Operation *iso = create("test.isolated", {}, {}, 1);
         Block &body = iso->getRegion(0).emplaceBlock();
         Value inner = body.addArgument(i32(), loc());
         // This add uses values from inside the region and is valid. The next one takes `outer`,
         // an argument of the case's block, as its second operand, which the error counts from
         // zero as operand #1.
         body.push_back(create("test.add", {inner, inner}, {i32()}));
         body.push_back(create("test.add", {inner, outer}, {i32()}));
         return iso;
       },
       "'test.isolated' op is isolated from above, but operand #1 of nested "
       "'test.add' is defined outside its regions"},
  };

  for (VerifierCase &c : cases) {
    SCOPED_TRACE(c.label);
    diagnostics.clear();
    // Declared before the op and fresh for each case, so its arguments outlive the op that uses
    // them.
    Block block;
    Operation *op = c.build(*this, block);
    LogicalResult result = verifyOp(op);
    if (c.error.empty()) {
      EXPECT_TRUE(succeeded(result));
      EXPECT_TRUE(diagnostics.empty());
    } else {
      EXPECT_TRUE(failed(result));
      // An ASSERT, because the next line indexes the first diagnostic.
      ASSERT_EQ(diagnostics.size(), 1u);
      EXPECT_EQ(diagnostics[0], c.error);
    }
    // An op that sits in a block must be unlinked as well as freed, which erase() does; a detached
    // op is destroyed directly.
    if (op->getBlock())
      op->erase();
    else
      op->destroy();
  }
}

TEST_F(TraitTest, FoldHooksOfBothForms) {
  Block block;
  Operation *c1 = constant(3), *c2 = constant(4), *c0 = constant(0);
  block.push_back(c1);
  block.push_back(c2);
  block.push_back(c0);
  Value x = block.addArgument(i32(), loc());
  // Folds the op while it is still detached, then appends it to the block whether or not the fold
  // succeeded, so the block takes it over. An entry in the results is either an attribute (a
  // constant) or an existing value.
  auto fold = [&](Operation *op) {
    SmallVector<OpFoldResult> results;
    bool ok = succeeded(op->fold(results));
    block.push_back(op);
    return std::make_pair(ok, results);
  };

  // Both operands are constants, so 3 + 4 folds to the attribute 7.
  auto [ok1, r1] =
      fold(create("test.add", {c1->getResult(0), c2->getResult(0)}, {i32()}));
  ASSERT_TRUE(ok1);
  ASSERT_EQ(r1.size(), 1u);
  EXPECT_EQ(r1[0], OpFoldResult(IntegerAttr::get(i32(), 7)));
  EXPECT_TRUE(wexo::isa<Attribute>(r1[0]));
  EXPECT_EQ(wexo::cast<IntegerAttr>(r1[0]).getInt(), 7);

  // Adding zero folds to the other operand, so the result is the value x itself and not an
  // attribute.
  auto [ok2, r2] = fold(create("test.add", {x, c0->getResult(0)}, {i32()}));
  ASSERT_TRUE(ok2);
  EXPECT_EQ(r2[0], OpFoldResult(x));

  // With no constant operand there is nothing to fold, and the hook reports failure.
  auto [ok3, r3] = fold(create("test.add", {x, x}, {i32()}));
  EXPECT_FALSE(ok3);

  // An op with two results must give two fold results, in result order.
  auto [ok4, r4] = fold(create("test.multi", {x, x}, {i32(), i32()}));
  ASSERT_TRUE(ok4);
  ASSERT_EQ(r4.size(), 2u);
  EXPECT_EQ(r4[1].get<Value>(), x);
  // Asked by name, without building an op.
  EXPECT_FALSE(OperationName("test.verify", &ctx).hasFolder());
  // The last op is the test.multi that the fourth fold call appended.
  block.back().erase();
}

TEST_F(TraitTest, OpClassesCastAndCompare) {
  Operation *c = constant(5);
  // The typed op is a handle on the same operation, not a copy, so destroying `c` at the end is
  // all the cleanup needed.
  ConstantOp op = wexo::cast<ConstantOp>(c);
  EXPECT_TRUE(op);
  EXPECT_EQ(op.getOperation(), c);
  EXPECT_EQ(op.getType(), i32());
  EXPECT_FALSE(wexo::isa<AddOp>(c));
  EXPECT_FALSE(wexo::dyn_cast<AddOp>(c));
  ConstantOp null = nullptr;
  EXPECT_FALSE(null);
  EXPECT_TRUE(op == c);
  // Typed ops can serve as hash set keys, and a null op can be looked up without being found.
  wexo::DenseSet<ConstantOp> set;
  set.insert(op);
  EXPECT_TRUE(set.contains(op));
  EXPECT_FALSE(set.contains(null));
  c->destroy();
}

} // namespace
