//===- VectorUtilsTest.cpp - Masked reads and writes, masking, queries ----===//
//
// The IR the masked-transfer helpers build for static and dynamic shapes
// (exactly), the wrapping of ops into vector.mask, and the size, broadcast
// and disjointness rules.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Dialect/Arith/ArithOps.h>

using namespace norv;
using namespace norv::test;

namespace {

// Adds a shorthand for f32 vector types that can have scalable dims. The tests either compare the
// built IR as text or query the helpers directly.
class UtilsTest : public VectorFixture {
protected:
  // `scalable` has one flag per dim, and leaving it empty makes all dims fixed. For example, {8,
  // 4} with {true, false} prints as vector<[8]x4xf32>.
  VectorType vec(ArrayRef<int64_t> shape, ArrayRef<bool> scalable = {}) {
    return VectorType::get(shape, rewriter.getF32Type(), scalable);
  }
};

// The common tail of the rank-2 reads. The segment sizes count one base, two indices, one padding
// value and no mask operand. The last is 0 even for masked reads, because the mask sits on the
// enclosing vector.mask op.
const char *kReadSuffix =
    "operandSegmentSizes = array<i32: 1, 2, 1, 0>, permutation_map = "
    "affine_map<(d0, d1) -> (d0, d1)>}";

// The 5x3 source is smaller than the 8x4 vector in both dims, so the mask is made from the source
// sizes 5 and 3. The read inside may then claim to be in bounds in both dims, as the lanes beyond
// the source are switched off.
TEST_F(UtilsTest, MaskedReadOfSmallerStaticSource) {
  Block *body = makeFunction("tensor<5x3xf32>, f32");
  Value v = vector::createReadOrMaskedRead(rewriter, loc, body->getArgument(0),
                                           vec({8, 4}), body->getArgument(1));
  // The returned value is the result of the vector.mask op, not of the read nested in it; both
  // have the same type.
  EXPECT_EQ(v.getType(), Type(vec({8, 4})));
  // An exact comparison, so it also fixes the order in which the helper creates its ops: the zero
  // index first, then the sizes, the mask and the masked read. Creating them in another order
  // changes the value numbers.
  EXPECT_EQ(
      printBody(body),
      std::string(
          "  %0 = \"arith.constant\"() {value = 0 : index} : () -> index\n"
          "  %1 = \"arith.constant\"() {value = 5 : index} : () -> index\n"
          "  %2 = \"arith.constant\"() {value = 3 : index} : () -> index\n"
          "  %3 = \"vector.create_mask\"(%1, %2) : (index, index) -> "
          "vector<8x4xi1>\n"
          "  %4 = \"vector.mask\"(%3) ({\n"
          "    %5 = \"vector.transfer_read\"(%arg0, %0, %0, %arg1) "
          "{in_bounds = [true, true], ") +
          kReadSuffix +
          " : (tensor<5x3xf32>, index, index, f32) -> vector<8x4xf32>\n"
          "    \"vector.yield\"(%5) : (vector<8x4xf32>) -> ()\n"
          "  }) : (vector<8x4xi1>) -> vector<8x4xf32>\n");
  EXPECT_TRUE(succeeded(verifyModule()));
}

TEST_F(UtilsTest, InBoundsModeFlagsOnlyWhatFits) {
  // A padded 30x8 source read as vector<32x8>: only the inner dim fits.
  Block *body = makeFunction("tensor<30x8xf32>, f32");
  // No mask is built in this mode. Dim 0 wants 32 rows from 30 and is flagged false, which leaves
  // the padding value to fill the last two; dim 1 matches at 8 and is flagged true.
  vector::createReadOrMaskedRead(rewriter, loc, body->getArgument(0),
                                 vec({32, 8}), body->getArgument(1),
                                 /*useInBoundsInsteadOfMasking=*/true);
  EXPECT_EQ(
      printBody(body),
      std::string(
          "  %0 = \"arith.constant\"() {value = 0 : index} : () -> index\n"
          "  %1 = \"vector.transfer_read\"(%arg0, %0, %0, %arg1) "
          "{in_bounds = [false, true], ") +
          kReadSuffix +
          " : (tensor<30x8xf32>, index, index, f32) -> vector<32x8xf32>\n");
}

TEST_F(UtilsTest, FittingReadNeedsNoMaskAndPadsWithZero) {
  Block *body = makeFunction("memref<8x4xf32, strided<[8, 1]>>");
  // No padding value is passed, so the helper creates a zero of the element type. It does so
  // before the zero index, which is why the padding is %0 and the indices are %1. Source and
  // vector are both 8x4, so a mask would have nothing to switch off.
  vector::createReadOrMaskedRead(rewriter, loc, body->getArgument(0),
                                 vec({8, 4}));
  EXPECT_EQ(
      printBody(body),
      std::string(
          "  %0 = \"arith.constant\"() {value = 0.0 : f32} : () -> f32\n"
          "  %1 = \"arith.constant\"() {value = 0 : index} : () -> index\n"
          "  %2 = \"vector.transfer_read\"(%arg0, %1, %1, %0) "
          "{in_bounds = [true, true], ") +
          kReadSuffix +
          " : (memref<8x4xf32, strided<[8, 1]>>, index, index, f32) -> "
          "vector<8x4xf32>\n");
}

// The outer size is unknown, so it is read at run time with tensor.dim and a mask is needed even
// though the inner 4 matches the vector. Only the two decisive lines are searched for, and the
// whole body is printed if one is missing.
TEST_F(UtilsTest, MaskedReadOfDynamicSource) {
  Block *body = makeFunction("tensor<?x4xf32>, f32");
  vector::createReadOrMaskedRead(rewriter, loc, body->getArgument(0),
                                 vec({8, 4}, {true, false}),
                                 body->getArgument(1));
  std::string text = printBody(body);
  EXPECT_NE(text.find("\"tensor.dim\"(%arg0, %1) : (tensor<?x4xf32>, index) "
                      "-> index"),
            std::string::npos)
      << text;
  // The mask type keeps the scalable flag of the vector, [8] on the outer dim. Its operands are
  // the run-time size and the inner size.
  EXPECT_NE(text.find("\"vector.create_mask\"(%2, %3) : (index, index) -> "
                      "vector<[8]x4xi1>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(succeeded(verifyModule()));
}

// The mask has to count what is left after the offset, not the full size of the destination. In
// dim 0 this is 16 - 2 = 14, known at build time; in dim 1 the offset is an argument, so a
// subtraction is emitted.
TEST_F(UtilsTest, WriteAtOffsetsMasksByRemainingExtent) {
  Block *body = makeFunction("vector<4x8xf32>, tensor<16x16xf32>, index");
  // Created by the test itself, which is why it comes first in the expected text as %0.
  Value c2 = rewriter.create<arith::ConstantIndexOp>(loc, 2);
  SmallVector<Value> indices = {c2, body->getArgument(2)};
  Operation *masked = vector::createWriteOrMaskedWrite(
      rewriter, loc, body->getArgument(0), body->getArgument(1), indices);
  // ASSERT, because the following check reads the result of the mask op. The updated tensor leaves
  // the region through the yield, so that result has the type of the destination.
  ASSERT_TRUE(wexo::isa<vector::MaskOp>(masked));
  EXPECT_EQ(masked->getResult(0).getType(), body->getArgument(1).getType());
  EXPECT_EQ(
      printBody(body),
      "  %0 = \"arith.constant\"() {value = 2 : index} : () -> index\n"
      "  %1 = \"arith.constant\"() {value = 14 : index} : () -> index\n"
      "  %2 = \"arith.constant\"() {value = 16 : index} : () -> index\n"
      "  %3 = \"arith.subi\"(%2, %arg2) : (index, index) -> index\n"
      "  %4 = \"vector.create_mask\"(%1, %3) : (index, index) -> "
      "vector<4x8xi1>\n"
      "  %5 = \"vector.mask\"(%4) ({\n"
      "    %6 = \"vector.transfer_write\"(%arg0, %arg1, %0, %arg2) {in_bounds "
      "= [true, true], operandSegmentSizes = array<i32: 1, 1, 2, 0>, "
      "permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : "
      "(vector<4x8xf32>, tensor<16x16xf32>, index, index) -> "
      "tensor<16x16xf32>\n"
      "    \"vector.yield\"(%6) : (tensor<16x16xf32>) -> ()\n"
      "  }) : (vector<4x8xi1>) -> tensor<16x16xf32>\n");
  EXPECT_TRUE(succeeded(verifyModule()));
}

TEST_F(UtilsTest, WriteInBoundsModeAndLowerRankVector) {
  // A 2-D vector into the trailing dims of a 3-D tensor, from index 0.
  Block *body = makeFunction("vector<4x8xf32>, tensor<2x16x8xf32>");
  // Passing no indices means writing at the origin. The helper fills in one zero per destination
  // dim, so there are three indices for a rank-2 vector.
  Operation *write = vector::createWriteOrMaskedWrite(
      rewriter, loc, body->getArgument(0), body->getArgument(1), {},
      /*useInBoundsInsteadOfMasking=*/true);
  // The in-bounds mode returns the write itself, without a mask around it. The map takes (d0, d1,
  // d2) to (d1, d2), so 4 is compared with 16 and 8 with 8, and both fit; the leading 2 is not
  // covered by the vector.
  auto xfer = wexo::cast<vector::TransferWriteOp>(write);
  EXPECT_EQ(xfer.getPermutationMap(),
            AffineMap::getMinorIdentityMap(3, 2, &ctx));
  EXPECT_EQ(xfer.getInBoundsValues(), (SmallVector<bool>{true, true}));
  EXPECT_EQ(xfer.getIndices().size(), 3u);
}

TEST_F(UtilsTest, MaskOperationWrapsOnlyMaskableOps) {
  Block *body = makeFunction("tensor<8xf32>, vector<8xf32>, index");
  auto read = rewriter.create<vector::TransferReadOp>(
      loc, vec({8}), body->getArgument(0), ValueRange{body->getArgument(2)});
  auto fma = rewriter.create<vector::FMAOp>(
      loc, body->getArgument(1), body->getArgument(1), body->getArgument(1));
  // Has to be created before the masking call, since the mask op uses this value as its operand.
  Value mask = rewriter.create<vector::CreateMaskOp>(
      loc, VectorType::get({8}, rewriter.getI1Type()),
      ValueRange{body->getArgument(2)});
  // Two ways to get the op back unchanged: an op that can't be masked, and a null mask. Callers
  // can therefore pass any op and an optional mask without checking first. These calls come before
  // the real one so that `read` is still unwrapped when it is masked.
  EXPECT_EQ(vector::maskOperation(rewriter, fma, mask), fma.getOperation());
  EXPECT_EQ(vector::maskOperation(rewriter, read, Value()),
            read.getOperation());
  Operation *wrapped = vector::maskOperation(rewriter, read, mask);
  auto maskOp = wexo::cast<vector::MaskOp>(wrapped);
  // Compares the operation pointers: the read was moved into the region, not copied, so handles to
  // it stay usable and it now reports itself as masked.
  EXPECT_EQ(maskOp.getMaskableOp(), read.getOperation());
  EXPECT_TRUE(
      wexo::cast<vector::MaskableOpInterface>(read.getOperation()).isMasked());
  EXPECT_EQ(maskOp.getMask(), mask);
  // The builder keeps inserting after the mask, before the return.
  EXPECT_EQ(maskOp->getNextNode(), &body->back());
  EXPECT_TRUE(succeeded(verifyModule()));
}

TEST_F(UtilsTest, MaskedInputVectorSizeRule) {
  constexpr int64_t D = ShapedType::kDynamic;
  // The rows show the rule. Ranks must match, a static dim needs a size at least as large (4 is
  // too small for 5), and a dynamic dim takes a size such as 2 but not 0. An empty size list is
  // accepted for any shape, as in the {D, 4} row.
  struct Case {
    std::vector<int64_t> shape, sizes;
    bool ok;
  } cases[] = {
      {{5, 3}, {8, 4}, true}, {{5, 3}, {5, 3}, true}, {{5, 3}, {4, 4}, false},
      {{D, 3}, {2, 4}, true}, {{5, 3}, {8}, false},   {{D}, {0}, false},
      {{D, 4}, {}, true},     {{}, {}, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(succeeded(vector::isValidMaskedInputVector(c.shape, c.sizes)),
              c.ok)
        << c.shape.size() << " dims, " << c.sizes.size() << " sizes";
}

TEST_F(UtilsTest, BroadcastRule) {
  using R = vector::BroadcastableToResult;
  Type f32 = rewriter.getF32Type();
  // Dims are compared from the right: vector<8> fits 4x8, but vector<4> does not, as its 4 meets
  // the 8. A source dim of 1 stretches. Scalability counts as well, so a fixed 4 does not
  // broadcast to a scalable [4], though a scalable one does.
  struct Case {
    Type src;
    VectorType dst;
    R expected;
  } cases[] = {
      {f32, vec({4, 8}), R::Success},
      {f32, vec({}), R::Success},
      {vec({1, 8}), vec({4, 8}), R::Success},
      {vec({8}), vec({4, 8}), R::Success},
      {vec({4}), vec({4, 8}), R::DimensionMismatch},
      {vec({2, 4, 8}), vec({4, 8}), R::SourceRankHigher},
      {rewriter.getI32Type(), vec({4}), R::ElementTypeMismatch},
      {vec({4}, {true}), vec({2, 4}, {false, true}), R::Success},
      {vec({4}), vec({2, 4}, {false, true}), R::DimensionMismatch},
      {RankedTensorType::get({4}, f32), vec({4}), R::SourceTypeNotAVector},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vector::isBroadcastableTo(c.src, c.dst), c.expected);
  std::pair<int64_t, int64_t> dims;
  // The out parameter receives positions, not sizes. Aligned from the right, 8 meets 8 and then 3
  // meets 4, which is dim 0 of the source and dim 1 of the destination, hence (0, 1).
  vector::isBroadcastableTo(vec({3, 8}), vec({2, 4, 8}), &dims);
  EXPECT_EQ(dims, (std::pair<int64_t, int64_t>(0, 1)));
}

TEST_F(UtilsTest, DisjointTransfers) {
  Block *body = makeFunction("memref<16x16xf32>, memref<16x16xf32>, index");
  Value m = body->getArgument(0), other = body->getArgument(1),
        i = body->getArgument(2);
  auto cst = [&](int64_t v) -> Value {
    return rewriter.create<arith::ConstantIndexOp>(loc, v);
  };
  // The two sums have their operands in opposite order, index first here and constant first in the
  // next one, so the offset has to be found on either side.
  Value i4 = rewriter.create<arith::AddIOp>(loc, i, cst(4));
  Value i3 = rewriter.create<arith::AddIOp>(loc, cst(3), i);
  // Reads `n` elements of one row, starting at column `c`. A transfer thus covers the columns c to
  // c + n - 1 of row `r`, which is the range the checks below reason about.
  auto read = [&](Value base, Value r, Value c, int64_t n) {
    return vector::TransferReadOp(rewriter.create<vector::TransferReadOp>(
        loc, vec({n}), base, ValueRange{r, c}));
  };
  auto at = [&](auto op) { return VectorTransferOpInterface(op); };
  Value c0 = cst(0), c1 = cst(1), c4 = cst(4);
  // Constant indices: rows differ, or columns apart by the vector width.
  EXPECT_TRUE(vector::isDisjointTransferSet(at(read(m, c0, c0, 4)),
                                            at(read(m, c1, c0, 4))));
  // Columns 0 to 3 and 4 to 7 of the same row: they touch but share no element.
  EXPECT_TRUE(vector::isDisjointTransferSet(at(read(m, c0, c0, 4)),
                                            at(read(m, c0, c4, 4))));
  // The first read now covers columns 0 to 7, which includes the second one's 4 to 7.
  EXPECT_FALSE(vector::isDisjointTransferSet(at(read(m, c0, c0, 8)),
                                             at(read(m, c0, c4, 4))));
  // Another base is never provably disjoint.
  EXPECT_FALSE(vector::isDisjointTransferSet(at(read(m, c0, c0, 4)),
                                             at(read(other, c1, c0, 4))));
  // i + 4 against i: only with the bound test.
  EXPECT_FALSE(vector::isDisjointTransferSet(at(read(m, c0, i, 4)),
                                             at(read(m, c0, i4, 4))));
  // The distance between the starts is 4 whatever the value of `i`, and the vectors are 4 wide, so
  // they can't overlap. The result is true only because the last argument allows reasoning about
  // non-constant indices.
  EXPECT_TRUE(vector::isDisjointTransferSet(at(read(m, c0, i, 4)),
                                            at(read(m, c0, i4, 4)), true));
  // With a distance of 3 and a width of 4, both reads cover column i + 3.
  EXPECT_FALSE(vector::isDisjointTransferSet(at(read(m, c0, i, 4)),
                                             at(read(m, c0, i3, 4)), true));
}

TEST_F(UtilsTest, MixedSizesOfTransferBase) {
  Block *body = makeFunction("tensor<4x?xf32>, index");
  auto read = rewriter.create<vector::TransferReadOp>(
      loc, vec({4, 8}), body->getArgument(0),
      ValueRange{body->getArgument(1), body->getArgument(1)});
  // The sizes are those of the base, not of the 4x8 vector. A static dim comes back as an index
  // attribute, and a dynamic one as a value for which a tensor.dim op is created.
  SmallVector<OpFoldResult> sizes =
      vector::getMixedSizesXfer(true, read.getOperation(), rewriter);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], OpFoldResult(rewriter.getIndexAttr(4)));
  // Gives a null value if the entry holds an attribute, so the ASSERT below also proves that the
  // dynamic size was not folded to a constant.
  Value dim = sizes[1].dyn_cast<Value>();
  ASSERT_TRUE(dim);
  EXPECT_EQ(dim.getDefiningOp()->getName().getStringRef(), "tensor.dim");
}

} // namespace
