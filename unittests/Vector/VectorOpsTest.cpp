//===- VectorOpsTest.cpp - Builders, defaults, folds and interfaces -------===//
//
// What callers rely on when they build vector ops in C++: the defaults of
// the transfer builders, createOrFold of a same-type broadcast, the combining
// kind numbering and text, the result rules of extract and transfer_write,
// and which ops are maskable and touch memory.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;
using namespace norv::test;

namespace {

// Adds two shorthands to the shared fixture: building vector types and turning an attribute into
// its printed text.
class OpsTest : public VectorFixture {
protected:
  // A null `elem` stands for f32. The default can't be written in the signature because the type
  // has to come from the rewriter's context. An empty shape gives a rank-0 vector, which still
  // holds one element.
  VectorType vec(ArrayRef<int64_t> shape, Type elem = Type()) {
    return VectorType::get(shape, elem ? elem : rewriter.getF32Type());
  }
  // The flush makes sure that everything printed has reached `text` before it is returned.
  std::string str(Attribute attr) {
    std::string text;
    wexo::raw_string_ostream os(text);
    attr.print(os);
    os.flush();
    return text;
  }
};

TEST_F(OpsTest, TransferReadDefaults) {
  Block *body = makeFunction("tensor<8xf32>, index");
  // A rank-2 vector on a rank-1 tensor: a leading broadcast dim, which is in
  // bounds by default; the padding is a zero constant.
  auto read = rewriter.create<vector::TransferReadOp>(
      loc, vec({3, 8}), body->getArgument(0), ValueRange{body->getArgument(1)});
  AffineExpr d0 = getAffineDimExpr(0, &ctx);
  // The source has rank 1 and the vector rank 2, so one leading result is filled with the constant
  // 0: (d0) -> (0, d0). The vector's 3 rows then all repeat the same 8 elements.
  EXPECT_EQ(read.getPermutationMap(),
            AffineMap::get(1, 0, {getAffineConstantExpr(0, &ctx), d0}, &ctx));
  // Dim 1 is not in bounds by default although 8 elements fit the tensor<8xf32>: the start index
  // is a function argument, and any value above 0 would run past the end.
  EXPECT_EQ(read.getInBoundsValues(), (SmallVector<bool>{true, false}));
  EXPECT_TRUE(read.isBroadcastDim(0));
  EXPECT_TRUE(wexo::isa<arith::ConstantOp>(read.getPadding().getDefiningOp()));
  EXPECT_FALSE(read.getMask());
  // Mask types drop broadcast dims; an all-broadcast read takes vector<1xi1>.
  EXPECT_EQ(read.getExpectedMaskType(), vec({8}, rewriter.getI1Type()));
  EXPECT_EQ(vector::inferTransferOpMaskType(
                vec({4, 8}), AffineMap::get(2, 0,
                                            {getAffineConstantExpr(0, &ctx),
                                             getAffineConstantExpr(0, &ctx)},
                                            &ctx)),
            vec({1}, rewriter.getI1Type()));
  // In-place updates of base, padding and flags.
  rewriter.modifyOpInPlace(read, [&] {
    // Dim 1 starts out as false, so the check after this block shows that the new flags really
    // replaced the defaults.
    read.setInBoundsAttr(rewriter.getBoolArrayAttr({true, true}));
    // Writes back the padding that is already there. This exercises the mutable operand without
    // changing the op's meaning.
    read.getPaddingMutable().set(read.getPadding());
  });
  EXPECT_TRUE(read.isDimInBounds(1));
  EXPECT_TRUE(succeeded(verifyModule()));
}

// The same vector is written at the same index into a tensor and a memref. Tensors are values, so
// that write has to return the updated tensor; a memref is changed in place and the write returns
// nothing.
TEST_F(OpsTest, TransferWriteResultFollowsBase) {
  Block *body =
      makeFunction("vector<8xf32>, tensor<8xf32>, memref<8xf32>, index");
  Value index = body->getArgument(3);
  ValueRange idx(index);
  auto onTensor = rewriter.create<vector::TransferWriteOp>(
      loc, body->getArgument(0), body->getArgument(1), idx);
  auto onMemref = rewriter.create<vector::TransferWriteOp>(
      loc, body->getArgument(0), body->getArgument(2), idx);
  EXPECT_EQ(onTensor->getNumResults(), 1u);
  EXPECT_EQ(onTensor.getResult().getType(), body->getArgument(1).getType());
  EXPECT_EQ(onMemref->getNumResults(), 0u);
  // Asking a memref write for its result is allowed and gives a null value, so callers can test
  // the value instead of the kind of base.
  EXPECT_FALSE(onMemref.getResult());
  EXPECT_TRUE(succeeded(verifyModule()));

  // Only memref transfers touch memory.
  auto effects = [](Operation *op) {
    // Both writes implement the effect interface, so the cast holds for either one. The tensor
    // write shows its lack of effects through an empty list.
    SmallVector<MemoryEffects::EffectInstance> list;
    wexo::cast<MemoryEffectOpInterface>(op).getEffects(list);
    return list;
  };
  EXPECT_TRUE(effects(onTensor).empty());
  // ASSERT, since the next line reads element 0.
  ASSERT_EQ(effects(onMemref).size(), 1u);
  EXPECT_EQ(effects(onMemref)[0].getEffect(), MemoryEffects::Effect::Write);
  EXPECT_FALSE(isMemoryEffectFree(onMemref));
}

TEST_F(OpsTest, FoldingBuilders) {
  Block *body = makeFunction("vector<4x8xf32>, f32");
  Value v = body->getArgument(0);
  // Source and result type are the same, so the fold returns `v` itself and callers must not
  // expect a broadcast op to exist.
  EXPECT_EQ(rewriter.createOrFold<vector::BroadcastOp>(loc, vec({4, 8}), v), v);
  Value s = body->getArgument(1);
  // Going from f32 to vector<4x8xf32> changes the type, so nothing folds and a real op is created.
  // The extract below needs that op to look through.
  Value b = rewriter.createOrFold<vector::BroadcastOp>(loc, vec({4, 8}), s);
  EXPECT_NE(b, s);
  // Extracting the broadcast scalar gives it back; a rank-0 extract gives
  // the element type.
  EXPECT_EQ(
      rewriter.createOrFold<vector::ExtractOp>(loc, b, ArrayRef<int64_t>{1, 2}),
      s);
  // Uses plain `create` for the rank-0 vector, so the extract below is built as an op whose
  // inferred result type can be read. With no position given, that type is f32 and not a rank-0
  // vector.
  Value r0 = rewriter.create<vector::BroadcastOp>(loc, vec({}), s);
  auto scalar = rewriter.create<vector::ExtractOp>(loc, r0);
  EXPECT_EQ(scalar.getType(), Type(rewriter.getF32Type()));
  // The permutation {0, 1} leaves both dims in place, so the transpose folds to its source.
  EXPECT_EQ(rewriter.createOrFold<vector::TransposeOp>(loc, v,
                                                       ArrayRef<int64_t>{0, 1}),
            v);
}

TEST_F(OpsTest, CombiningKinds) {
  using vector::CombiningKind;
  // Samples spread over the enumeration: inserting or moving a kind shifts the numbers of those
  // after it and shows up in one of these rows. The text is what appears in printed IR.
  struct Case {
    CombiningKind kind;
    unsigned value;
    const char *text;
  } cases[] = {{CombiningKind::Add, 0, "add"},
               {CombiningKind::MinNumFloat, 4, "minnumf"},
               {CombiningKind::BitAnd, 8, "and"},
               {CombiningKind::MaximumFloat, 12, "maximumf"}};
  for (const Case &c : cases) {
    EXPECT_EQ(static_cast<unsigned>(c.kind), c.value);
    Attribute attr = vector::CombiningKindAttr::get(&ctx, c.kind);
    EXPECT_EQ(str(attr), std::string("#vector.kind<") + c.text + ">");
    // Printing and parsing must lead back to the same attribute. The comparison is by identity, as
    // attributes are uniqued within a context.
    EXPECT_EQ(parseAttribute(str(attr), &ctx), attr);
  }
  EXPECT_TRUE(vector::isMinMaxKind(CombiningKind::MinimumFloat));
  EXPECT_FALSE(vector::isMinMaxKind(CombiningKind::BitXor));
  EXPECT_EQ(
      str(vector::IteratorTypeAttr::get(&ctx, vector::IteratorType::reduction)),
      "#vector.iterator_type<reduction>");
}

TEST_F(OpsTest, ContractionKindAndMaskType) {
  Block *body =
      makeFunction("vector<4x8xf32>, vector<8x2xf32>, vector<4x2xf32>");
  // The iteration space is (m, n, k), in that order; the iterator types and the bounds checked
  // below follow the same order.
  AffineExpr m = getAffineDimExpr(0, &ctx), n = getAffineDimExpr(1, &ctx),
             k = getAffineDimExpr(2, &ctx);
  SmallVector<AffineMap> maps = {AffineMap::get(3, 0, {m, k}, &ctx),
                                 AffineMap::get(3, 0, {k, n}, &ctx),
                                 AffineMap::get(3, 0, {m, n}, &ctx)};
  using vector::IteratorType;
  // A matrix product: 4x8 times 8x2 added to 4x2. The dim k is missing from the third map, the one
  // of the accumulator, so it is the reduction dim. No kind is passed, which gives Add.
  auto contract = rewriter.create<vector::ContractionOp>(
      loc, body->getArgument(0), body->getArgument(1), body->getArgument(2),
      ArrayRef<AffineMap>(maps),
      ArrayRef<IteratorType>{IteratorType::parallel, IteratorType::parallel,
                             IteratorType::reduction});
  EXPECT_EQ(contract.getKind(), vector::CombiningKind::Add);
  contract.setKind(vector::CombiningKind::MaxNumFloat);
  EXPECT_EQ(contract.getKind(), vector::CombiningKind::MaxNumFloat);
  // The maps give m = 4 and k = 8 from the left operand and n = 2 from the right one, so the
  // bounds in iteration order are 4, 2, 8. The mask covers this whole space and not just the 4x2
  // result, as the next check shows.
  EXPECT_EQ(contract.getIterationBounds(), (SmallVector<int64_t>{4, 2, 8}));
  EXPECT_EQ(wexo::cast<vector::MaskableOpInterface>(contract.getOperation())
                .getExpectedMaskType(),
            vec({4, 2, 8}, rewriter.getI1Type()));
  EXPECT_TRUE(succeeded(verifyModule()));
}

TEST_F(OpsTest, MaskableOps) {
  Block *body = makeFunction("vector<8xf32>, vector<4x8xf32>");
  Value a = body->getArgument(0);
  Operation *add = rewriter.create<arith::AddFOp>(loc, a, a);
  // The flags mark dim 0 as reduced, so 4x8 shrinks to 8, which is the type of the accumulator
  // `a`.
  Operation *reduce = rewriter.create<vector::MultiDimReductionOp>(
      loc, vector::CombiningKind::Add, body->getArgument(1), a,
      ArrayRef<bool>{true, false});
  Operation *fma = rewriter.create<vector::FMAOp>(loc, a, a, a);
  EXPECT_FALSE(wexo::isa<vector::MaskableOpInterface>(add));
  EXPECT_FALSE(wexo::isa<vector::MaskableOpInterface>(fma));
  // ASSERT, because the cast below requires the interface. The mask then follows the 4x8 source,
  // since each element going into the reduction can be switched off, not each element of the
  // result.
  ASSERT_TRUE(wexo::isa<vector::MaskableOpInterface>(reduce));
  EXPECT_EQ(
      wexo::cast<vector::MaskableOpInterface>(reduce).getExpectedMaskType(),
      vec({4, 8}, rewriter.getI1Type()));
  // The op was built from one flag per dim; the accessor turns {true, false} into the list of
  // reduced positions, {0}.
  EXPECT_EQ(wexo::cast<vector::MultiDimReductionOp>(reduce).getReductionDims(),
            (ArrayRef<int64_t>{0}));
  EXPECT_TRUE(succeeded(verifyModule()));
}

} // namespace
