//===- WinogradDecomposition.cpp - Loops for the Winograd transforms ------===//
//
// Expands the three Winograd transform ops into nests of `scf.for` loops
// whose body takes one 2-D tile, multiplies it on the left and/or right by
// the constant transform matrices of F(m, r) with `linalg.matmul` and
// inserts the result into the loop-carried output tensor:
//  - filter tile g -> G g G^T;
//  - input tile d -> B^T d B;
//  - product tile y -> output tile + scale * (A^T y A).
// A side of extent 1 is not transformed. The tables are in the correlation
// convention of the convolutions.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Winograd.h>
#include <linalg-transforms/Transforms/Winograd.h>

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/SCF/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/DenseMap.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// The transform matrices, row-major; each transposed table is stored on its
// own. Entries are the 32-bit floats nearest to the fractions.
// clang-format off
constexpr float G_2x2_3x3[] = {
    -1.0f, 0.0f, 0.0f,
    1.0f / 2.0f, -1.0f / 2.0f, 1.0f / 2.0f,
    1.0f / 2.0f, 1.0f / 2.0f, 1.0f / 2.0f,
    0.0f, 0.0f, 1.0f,
};
// Transpose of the table above, used from the right on the filter's width. A change to one table
// must be mirrored in its transpose, or the height and width passes would compute different
// transforms.
constexpr float GT_2x2_3x3[] = {
    -1.0f, 1.0f / 2.0f, 1.0f / 2.0f, 0.0f,
    0.0f, -1.0f / 2.0f, 1.0f / 2.0f, 0.0f,
    0.0f, 1.0f / 2.0f, 1.0f / 2.0f, 1.0f,
};
// Takes four neighbouring input values to the four points. For d = (1, 2, 3, 4) the rows give (3 -
// 1, 3 - 2, 2 + 3, 4 - 2) = (2, 1, 5, 2).
constexpr float BT_2x2_3x3[] = {
    -1.0f, 0.0f, 1.0f, 0.0f,
    0.0f, -1.0f, 1.0f, 0.0f,
    0.0f, 1.0f, 1.0f, 0.0f,
    0.0f, -1.0f, 0.0f, 1.0f,
};
// Transpose of BT_2x2_3x3, which applies the same combination to the columns of a tile.
constexpr float B_2x2_3x3[] = {
    -1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, -1.0f, 1.0f, -1.0f,
    1.0f, 1.0f, 1.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f,
};
// Turns the four products into two outputs. Continuing with d = (1, 2, 3, 4) and the filter (1, 1,
// 1), G gives (-1, 1/2, 3/2, 1) and the products are (-2, 1/2, 15/2, 2). The rows here sum them to
// 6 and 9, which are 1 + 2 + 3 and 2 + 3 + 4: a correlation, with the filter not flipped.
constexpr float AT_2x2_3x3[] = {
    1.0f, 1.0f, 1.0f, 0.0f,
    0.0f, -1.0f, 1.0f, 1.0f,
};
// Transpose of AT_2x2_3x3. This variant needs no extra factor, so the last matmul of the output
// transform can add directly into the output.
constexpr float A_2x2_3x3[] = {
    1.0f, 0.0f,
    1.0f, -1.0f,
    1.0f, 1.0f,
    0.0f, 1.0f,
};

// Apart from the first and last row, a row weighs the filter taps by powers of one point: row 3 is
// 1/12 * (1, -2, 4) and row 4 is 1/12 * (1, 2, 4). The row factors are balanced against those in
// BT, AT and the output scale, so no table of a variant can be rescaled alone.
constexpr float G_4x4_3x3[] = {
    1.0f, 0.0f, 0.0f,
    -1.0f / 3.0f, 1.0f / 3.0f, -1.0f / 3.0f,
    -1.0f / 3.0f, -1.0f / 3.0f, -1.0f / 3.0f,
    1.0f / 12.0f, -1.0f / 6.0f, 1.0f / 3.0f,
    1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 3.0f,
    0.0f, 0.0f, 1.0f,
};
constexpr float GT_4x4_3x3[] = {
    1.0f, -1.0f / 3.0f, -1.0f / 3.0f, 1.0f / 12.0f, 1.0f / 12.0f, 0.0f,
    0.0f, 1.0f / 3.0f, -1.0f / 3.0f, -1.0f / 6.0f, 1.0f / 6.0f, 0.0f,
    0.0f, -1.0f / 3.0f, -1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f,
};
// The entries are multiples of 1/16, and what this scaling leaves out is made up by the output
// scale of 32. The row order follows the rows of G, since products are formed point by point.
constexpr float BT_4x4_3x3[] = {
    1.0f / 4.0f, 0.0f, -5.0f / 16.0f, 0.0f, 1.0f / 16.0f, 0.0f,
    0.0f, 1.0f / 4.0f, -1.0f / 4.0f, -1.0f / 16.0f, 1.0f / 16.0f, 0.0f,
    0.0f, -1.0f / 4.0f, -1.0f / 4.0f, 1.0f / 16.0f, 1.0f / 16.0f, 0.0f,
    0.0f, 1.0f / 4.0f, -1.0f / 8.0f, -1.0f / 4.0f, 1.0f / 8.0f, 0.0f,
    0.0f, -1.0f / 4.0f, -1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 8.0f, 0.0f,
    0.0f, 1.0f / 4.0f, 0.0f, -5.0f / 16.0f, 0.0f, 1.0f / 16.0f,
};
constexpr float B_4x4_3x3[] = {
    1.0f / 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f / 4.0f, -1.0f / 4.0f, 1.0f / 4.0f, -1.0f / 4.0f, 1.0f / 4.0f,
    -5.0f / 16.0f, -1.0f / 4.0f, -1.0f / 4.0f, -1.0f / 8.0f, -1.0f / 8.0f, 0.0f,
    0.0f, -1.0f / 16.0f, 1.0f / 16.0f, -1.0f / 4.0f, 1.0f / 4.0f, -5.0f / 16.0f,
    1.0f / 16.0f, 1.0f / 16.0f, 1.0f / 16.0f, 1.0f / 8.0f, 1.0f / 8.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f / 16.0f,
};
// With d = (1, 0, 0, 0, 0, 0) and the filter (1, 0, 0), the first product is 1/4 * 1 and the
// others are 0. The first row gives 1/8 * 1/4 = 1/32, and the scale of 32 brings it back to the
// expected 1.
constexpr float AT_4x4_3x3[] = {
    1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 4.0f, 1.0f / 8.0f, 1.0f / 8.0f, 0.0f,
    0.0f, -1.0f / 4.0f, 1.0f / 4.0f, -1.0f / 4.0f, 1.0f / 4.0f, 0.0f,
    0.0f, 1.0f / 4.0f, 1.0f / 4.0f, 1.0f / 2.0f, 1.0f / 2.0f, 0.0f,
    0.0f, -1.0f / 4.0f, 1.0f / 4.0f, -1.0f, 1.0f, 1.0f / 2.0f,
};
constexpr float A_4x4_3x3[] = {
    1.0f / 8.0f, 0.0f, 0.0f, 0.0f,
    1.0f / 4.0f, -1.0f / 4.0f, 1.0f / 4.0f, -1.0f / 4.0f,
    1.0f / 4.0f, 1.0f / 4.0f, 1.0f / 4.0f, 1.0f / 4.0f,
    1.0f / 8.0f, -1.0f / 4.0f, 1.0f / 2.0f, -1.0f,
    1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 2.0f, 1.0f,
    0.0f, 0.0f, 0.0f, 1.0f / 2.0f,
};

// Five taps and two outputs also need six points. Row 3 is -4/15 * (1, -1/2, 1/4, -1/8, 1/16) and
// row 4 is 1/60 * (1, 2, 4, 8, 16), so these two rows use the points -1/2 and 2 and are not mirror
// images as they are in the 4x4_3x3 table.
constexpr float G_2x2_5x5[] = {
    1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    1.0f / 6.0f, -1.0f / 6.0f, 1.0f / 6.0f, -1.0f / 6.0f, 1.0f / 6.0f,
    -1.0f / 6.0f, -1.0f / 6.0f, -1.0f / 6.0f, -1.0f / 6.0f, -1.0f / 6.0f,
    -4.0f / 15.0f, 2.0f / 15.0f, -1.0f / 15.0f, 1.0f / 30.0f, -1.0f / 60.0f,
    1.0f / 60.0f, 1.0f / 30.0f, 1.0f / 15.0f, 2.0f / 15.0f, 4.0f / 15.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
};
constexpr float GT_2x2_5x5[] = {
    1.0f, 1.0f / 6.0f, -1.0f / 6.0f, -4.0f / 15.0f, 1.0f / 60.0f, 0.0f,
    0.0f, -1.0f / 6.0f, -1.0f / 6.0f, 2.0f / 15.0f, 1.0f / 30.0f, 0.0f,
    0.0f, 1.0f / 6.0f, -1.0f / 6.0f, -1.0f / 15.0f, 1.0f / 15.0f, 0.0f,
    0.0f, -1.0f / 6.0f, -1.0f / 6.0f, 1.0f / 30.0f, 2.0f / 15.0f, 0.0f,
    0.0f, 1.0f / 6.0f, -1.0f / 6.0f, -1.0f / 60.0f, 4.0f / 15.0f, 1.0f,
};
// Row by row this pairs with G_2x2_5x5: swapping two rows here would need the same swap in G and
// in the columns of AT, and in the three transposes.
constexpr float BT_2x2_5x5[] = {
    1.0f / 8.0f, 3.0f / 16.0f, -1.0f / 4.0f, -3.0f / 16.0f, 1.0f / 8.0f, 0.0f,
    0.0f, 1.0f / 8.0f, 1.0f / 16.0f, -5.0f / 16.0f, 1.0f / 8.0f, 0.0f,
    0.0f, -1.0f / 8.0f, -5.0f / 16.0f, -1.0f / 16.0f, 1.0f / 8.0f, 0.0f,
    0.0f, 1.0f / 4.0f, -1.0f / 8.0f, -1.0f / 4.0f, 1.0f / 8.0f, 0.0f,
    0.0f, -1.0f / 8.0f, -1.0f / 4.0f, 1.0f / 8.0f, 1.0f / 4.0f, 0.0f,
    0.0f, 1.0f / 8.0f, 3.0f / 16.0f, -1.0f / 4.0f, -3.0f / 16.0f, 1.0f / 8.0f,
};
constexpr float B_2x2_5x5[] = {
    1.0f / 8.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    3.0f / 16.0f, 1.0f / 8.0f, -1.0f / 8.0f, 1.0f / 4.0f, -1.0f / 8.0f, 1.0f / 8.0f,
    -1.0f / 4.0f, 1.0f / 16.0f, -5.0f / 16.0f, -1.0f / 8.0f, -1.0f / 4.0f, 3.0f / 16.0f,
    -3.0f / 16.0f, -5.0f / 16.0f, -1.0f / 16.0f, -1.0f / 4.0f, 1.0f / 8.0f, -1.0f / 4.0f,
    1.0f / 8.0f, 1.0f / 8.0f, 1.0f / 8.0f, 1.0f / 8.0f, 1.0f / 4.0f, -3.0f / 16.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f / 8.0f,
};
// With a lone 1 as first input and first filter tap, the first product is 1/8 and the first row
// yields 1/2 * 1/8 = 1/16, which the scale of 16 turns into 1.
constexpr float AT_2x2_5x5[] = {
    1.0f / 2.0f, 1.0f, 1.0f, 2.0f, 1.0f, 0.0f,
    0.0f, -1.0f, 1.0f, -1.0f, 2.0f, 1.0f / 2.0f,
};
constexpr float A_2x2_5x5[] = {
    1.0f / 2.0f, 0.0f,
    1.0f, -1.0f,
    1.0f, 1.0f,
    2.0f, -1.0f,
    1.0f, 2.0f,
    0.0f, 1.0f / 2.0f,
};

// clang-format on

/// One constant transform matrix and the factor applied once after the
/// output transform.
struct TransformMatrix {
  // A view that does not own its data. It stays valid because the tables are constants at
  // namespace scope.
  ArrayRef<float> values;
  // Rows times columns must equal the number of values, which are read row by row when the
  // constant tensor is built.
  int64_t numRows;
  int64_t numCols;
  // Read just from the AT and A tables; the other maps leave it at 1. It applies once per
  // transformed side, so a tile transformed on both sides is multiplied by its square.
  int64_t outputScale;
};

// Taking the array by reference lets the compiler deduce its length, so the view covers the whole
// table. The array must outlive the returned matrix.
template <size_t N>
TransformMatrix makeMatrix(const float (&values)[N], int64_t rows, int64_t cols,
                           int64_t scale = 1) {
  return TransformMatrix{ArrayRef<float>(values, N), rows, cols, scale};
}

using MatrixMap = wexo::SmallDenseMap<WinogradConv2DFmr, TransformMatrix, 4>;

// The argument order decides which variant a table serves: F2x3, F4x3, then F2x5. A new variant
// needs an entry here and a table in each of the six accessors below.
MatrixMap buildMap(TransformMatrix f2x3, TransformMatrix f4x3,
                   TransformMatrix f2x5) {
  MatrixMap map;
  map.insert({WinogradConv2DFmr::F2x3, f2x3});
  map.insert({WinogradConv2DFmr::F4x3, f4x3});
  map.insert({WinogradConv2DFmr::F2x5, f2x5});
  return map;
}

// The function-local static is built on first use and not changed afterwards, so the references
// that lookup hands out remain valid while the loop bodies use them. G has alpha rows and r
// columns, for example 4 x 3 for F(2, 3).
const MatrixMap &GMatrices() {
  static const MatrixMap map =
      buildMap(makeMatrix(G_2x2_3x3, 4, 3), makeMatrix(G_4x4_3x3, 6, 3),
               makeMatrix(G_2x2_5x5, 6, 5));
  return map;
}
// The dimensions are those of G swapped, as this table multiplies from the right: a 4 x 3
// intermediate times 3 x 4 gives the 4 x 4 tile.
const MatrixMap &GTMatrices() {
  static const MatrixMap map =
      buildMap(makeMatrix(GT_2x2_3x3, 3, 4), makeMatrix(GT_4x4_3x3, 3, 6),
               makeMatrix(GT_2x2_5x5, 5, 6));
  return map;
}
// The input tables are square, alpha x alpha, so an input tile keeps its size through the
// transform.
const MatrixMap &BTMatrices() {
  static const MatrixMap map =
      buildMap(makeMatrix(BT_2x2_3x3, 4, 4), makeMatrix(BT_4x4_3x3, 6, 6),
               makeMatrix(BT_2x2_5x5, 6, 6));
  return map;
}
const MatrixMap &BMatrices() {
  static const MatrixMap map =
      buildMap(makeMatrix(B_2x2_3x3, 4, 4), makeMatrix(B_4x4_3x3, 6, 6),
               makeMatrix(B_2x2_5x5, 6, 6));
  return map;
}
// The shape is m x alpha, which shrinks a product tile to an output tile. The scales 32 and 16
// must agree with those in AMatrices, since a filter with one side of extent 1 uses just one of
// the two.
const MatrixMap &ATMatrices() {
  static const MatrixMap map =
      buildMap(makeMatrix(AT_2x2_3x3, 2, 4), makeMatrix(AT_4x4_3x3, 4, 6, 32),
               makeMatrix(AT_2x2_5x5, 2, 6, 16));
  return map;
}
const MatrixMap &AMatrices() {
  static const MatrixMap map =
      buildMap(makeMatrix(A_2x2_3x3, 4, 2), makeMatrix(A_4x4_3x3, 6, 4, 32),
               makeMatrix(A_2x2_5x5, 6, 2, 16));
  return map;
}

/// The table of `fmr` in `map` (every map holds all three variants).
const TransformMatrix &lookup(const MatrixMap &map, WinogradConv2DFmr fmr) {
  // The variant must be present, as the iterator is dereferenced without a test. The
  // decompositions ensure this by giving up on m == 0 before they look up a table.
  return map.find(fmr)->second;
}

/// A constant `numRows` x `numCols` tensor of `type` with the table's values.
Value create2DTransformMatrix(OpBuilder &builder, Location loc,
                              const TransformMatrix &matrix, Type type) {
  SmallVector<Attribute> elements;
  // The table value is converted to the element type of the tile, so the matmul operands agree in
  // type. For f64 tiles the constants still carry the 32-bit rounding of fractions such as 1/3.
  for (float value : matrix.values)
    elements.push_back(builder.getFloatAttr(type, value));
  auto constType =
      RankedTensorType::get({matrix.numRows, matrix.numCols}, type);
  auto attr = DenseElementsAttr::get(constType, ArrayRef<Attribute>(elements));
  return builder.create<arith::ConstantOp>(loc, constType, attr).getResult();
}

/// Offsets, sizes and strides of a 2-D window of a 4-D tensor: the loop
/// indices and offsets at their positions, extent 1 except the height and
/// width.
void build4DWindow(OpBuilder &builder, Value loopIndex1, Value loopIndex2,
                   OpFoldResult heightOffset, OpFoldResult widthOffset,
                   int64_t height, int64_t width, int64_t loopIndex1Idx,
                   int64_t loopIndex2Idx, int64_t heightIdx, int64_t widthIdx,
                   SmallVectorImpl<OpFoldResult> &offsets,
                   SmallVectorImpl<OpFoldResult> &sizes,
                   SmallVectorImpl<OpFoldResult> &strides) {
  OpFoldResult one = builder.getIndexAttr(1);
  // The zeros are placeholders. The four positions passed in must be a permutation of 0 to 3, or
  // one assignment below would overwrite another. For a filter tile they are 0, 3, 1, 2, giving
  // offsets (f, 0, 0, c) and sizes (1, KH, KW, 1).
  offsets.assign(4, builder.getIndexAttr(0));
  sizes.assign(4, one);
  strides.assign(4, one);
  offsets[loopIndex1Idx] = loopIndex1;
  offsets[loopIndex2Idx] = loopIndex2;
  offsets[heightIdx] = heightOffset;
  offsets[widthIdx] = widthOffset;
  sizes[heightIdx] = builder.getIndexAttr(height);
  sizes[widthIdx] = builder.getIndexAttr(width);
}

/// A rank-reducing slice (height, width) of the 4-D `source`.
Value extract2DDataFrom4D(OpBuilder &builder, Location loc, Value source,
                          Value loopIndex1, Value loopIndex2,
                          OpFoldResult heightOffset, OpFoldResult widthOffset,
                          int64_t extractHeight, int64_t extractWidth,
                          int64_t loopIndex1Idx, int64_t loopIndex2Idx,
                          int64_t heightIdx, int64_t widthIdx) {
  auto sourceType = cast<ShapedType>(source.getType());
  // The result drops the two unit dimensions of the loop indices. The height position has to come
  // before the width position in the source, since the slice keeps the order of dimensions and
  // would otherwise yield a tile whose sides are swapped.
  auto resultType = RankedTensorType::get({extractHeight, extractWidth},
                                          sourceType.getElementType());
  SmallVector<OpFoldResult, 4> offsets, sizes, strides;
  build4DWindow(builder, loopIndex1, loopIndex2, heightOffset, widthOffset,
                extractHeight, extractWidth, loopIndex1Idx, loopIndex2Idx,
                heightIdx, widthIdx, offsets, sizes, strides);
  return builder
      .create<tensor::ExtractSliceOp>(loc, resultType, source, offsets, sizes,
                                      strides)
      .getResult();
}

/// Inserts the 2-D `source` into the 4-D `dest` at the matching window.
Value insert2DDataTo4D(OpBuilder &builder, Location loc, Value source,
                       Value dest, Value loopIndex1, Value loopIndex2,
                       OpFoldResult heightOffset, OpFoldResult widthOffset,
                       int64_t height, int64_t width, int64_t loopIndex1Idx,
                       int64_t loopIndex2Idx, int64_t heightIdx,
                       int64_t widthIdx) {
  // The window is built by the same helper as for extraction, so passing the same positions and
  // offsets puts a tile back where it was read. The unit dimensions missing from the source are
  // implied by the sizes.
  SmallVector<OpFoldResult, 4> offsets, sizes, strides;
  build4DWindow(builder, loopIndex1, loopIndex2, heightOffset, widthOffset,
                height, width, loopIndex1Idx, loopIndex2Idx, heightIdx,
                widthIdx, offsets, sizes, strides);
  return builder
      .create<tensor::InsertSliceOp>(loc, source, dest, offsets, sizes, strides)
      .getResult();
}

/// A zero-filled (rows, cols) tensor of `elementType`.
Value createZeroFilled(OpBuilder &builder, Location loc, int64_t rows,
                       int64_t cols, Type elementType, Value zero) {
  // A tensor.empty has undefined contents, and the matmuls add to their init, so the fill is what
  // makes the result a plain product.
  Value empty = builder
                    .create<tensor::EmptyOp>(loc, ArrayRef<int64_t>{rows, cols},
                                             elementType)
                    .getResult();
  return builder.create<FillOp>(loc, zero, empty)->getResult(0);
}

/// `lhs` x `rhs` accumulated into `init`.
Value createMatmul(OpBuilder &builder, Location loc, Value lhs, Value rhs,
                   Value init) {
  // The result takes the type of the init, so the init must already have the rows of the left and
  // the columns of the right operand.
  return builder
      .create<MatmulOp>(loc, TypeRange{init.getType()}, ValueRange{lhs, rhs},
                        ValueRange{init})
      ->getResult(0);
}

Value createZero(OpBuilder &builder, Location loc, Type elementType) {
  return builder
      .create<arith::ConstantOp>(
          loc, elementType, cast<TypedAttr>(builder.getZeroAttr(elementType)))
      .getResult();
}

/// `iv * m` when `transform`, else `iv` itself (the identity map).
Value createTileOffset(OpBuilder &builder, Location loc, Value iv, int64_t m,
                       bool transform) {
  NorvContext *context = builder.getContext();
  AffineExpr d0 = getAffineDimExpr(0, context);
  // Tiles start m apart on a transformed side, so tile 3 with m = 4 begins at 12. On an
  // untransformed side a tile is one element and its index is already the offset.
  AffineMap map = AffineMap::get(1, 0, transform ? d0 * m : d0);
  return builder.create<affine::AffineApplyOp>(loc, map, ValueRange{iv})
      .getResult();
}

/// The static ranked tensor type of `value` with float elements and rank
/// `rank`, else null: the decompositions build float tables and loop over
/// static extents of tensors.
RankedTensorType getFloatTensorType(Value value, int64_t rank) {
  auto type = dyn_cast<RankedTensorType>(value.getType());
  // The null type returned here doubles as the failure signal, so callers must test it before
  // asking for extents or the element type.
  if (!type || type.getRank() != rank || !type.hasStaticShape() ||
      !isa<FloatType>(type.getElementType()))
    return RankedTensorType();
  return type;
}

/// Index constants 0 and 1 and the upper bounds `ubs`, for buildLoopNest.
void createLoopBounds(OpBuilder &builder, Location loc, ArrayRef<int64_t> ubs,
                      SmallVectorImpl<Value> &lbValues,
                      SmallVectorImpl<Value> &ubValues,
                      SmallVectorImpl<Value> &stepValues) {
  Value zero = builder.create<arith::ConstantIndexOp>(loc, 0).getResult();
  Value one = builder.create<arith::ConstantIndexOp>(loc, 1).getResult();
  // The bounds keep the order of the given extents, and the loop bodies read their induction
  // variables by that position. An extent of 0 gives a loop that does not run, so the incoming
  // output passes through unchanged.
  for (int64_t ub : ubs) {
    lbValues.push_back(zero);
    ubValues.push_back(
        builder.create<arith::ConstantIndexOp>(loc, ub).getResult());
    stepValues.push_back(one);
  }
}

/// Replaces `op` by the outermost loop's first result and returns that loop.
FailureOr<Operation *> replaceByNest(RewriterBase &rewriter, Operation *op,
                                     const scf::LoopNest &nest) {
  // The body builders have already run when this is reached. The callers pass at least two bounds
  // and one initial value, which gives the nest a loop and a result.
  if (nest.loops.empty() || nest.results.empty())
    return failure();
  rewriter.replaceOp(op, ValueRange{nest.results[0]});
  return nest.loops.front().getOperation();
}

FailureOr<Operation *>
decomposeWinogradFilterTransformHelper(RewriterBase &rewriter,
                                       WinogradFilterTransformOp op) {
  Value filter = op.getFilter();
  Value output = op.getOutput();
  RankedTensorType filterType = getFloatTensorType(filter, 4);
  RankedTensorType outputType = getFloatTensorType(output, 4);
  // Equal element types are needed because the tile, the constants and the output slice meet in
  // the same matmuls and no casts are inserted.
  if (!filterType || !outputType ||
      outputType.getElementType() != filterType.getElementType() ||
      op->getNumResults() != 1)
    return failure();
  Type elementType = filterType.getElementType();
  int64_t filterF = filterType.getDimSize(0);
  int64_t filterH = filterType.getDimSize(1);
  int64_t filterW = filterType.getDimSize(2);
  int64_t filterC = filterType.getDimSize(3);
  WinogradConv2DFmr fmr = op.getFmr();
  // Named copies, not bindings: the loop bodies capture them.
  std::pair<int64_t, int64_t> fmrPair = getFmrFromWinogradConv2DFmr(fmr);
  int64_t m = fmrPair.first;
  int64_t r = fmrPair.second;
  if (m == 0)
    return failure(); // not a known F(m, r)
  // Each side may be 1 or r on its own, so 1 x 1 passes too; its tile is then copied into the
  // output without a matmul.
  if ((filterH != 1 && filterH != r) || (filterW != 1 && filterW != r))
    return failure();
  bool leftTransform = filterH != 1;
  bool rightTransform = filterW != 1;
  int64_t alpha = m + r - 1;
  // The result holds one transformed tile per filter and channel.
  if (outputType.getDimSize(0) != (leftTransform ? alpha : 1) ||
      outputType.getDimSize(1) != (rightTransform ? alpha : 1) ||
      outputType.getDimSize(2) != filterC ||
      outputType.getDimSize(3) != filterF)
    return failure();
  // The loop body captures these references, which point into the static maps rather than into
  // locals.
  const TransformMatrix &gMatrix = lookup(GMatrices(), fmr);
  const TransformMatrix &gtMatrix = lookup(GTMatrices(), fmr);

  Location loc = op.getLoc();
  // The body captures its surroundings by reference and is run while buildLoopNest builds the
  // innermost loop, before this function returns. It emits the ops for one filter and one channel
  // through the builder it is given, so they land inside the loop.
  auto body = [&](OpBuilder &builder, Location loc, ValueRange ivs,
                  ValueRange args) -> scf::ValueVector {
    Value f = ivs[0];
    Value c = ivs[1];
    OpFoldResult zeroOffset = builder.getIndexAttr(0);
    // The (KH, KW) tile of filter f, channel c.
    Value matmulRetValue =
        extract2DDataFrom4D(builder, loc, filter, f, c, zeroOffset, zeroOffset,
                            filterH, filterW, 0, 3, 1, 2);
    Value zero = createZero(builder, loc, elementType);
    // Tracks the rows of the intermediate, which the right transform needs for its init. With F(2,
    // 3), a 3 x 3 tile becomes 4 x 3 and then 4 x 4; a 1 x 3 tile skips the left step, keeps one
    // row and becomes 1 x 4.
    int64_t retRows = 1;
    if (leftTransform) {
      retRows = gMatrix.numRows;
      Value init =
          createZeroFilled(builder, loc, retRows, filterW, elementType, zero);
      Value g = create2DTransformMatrix(builder, loc, gMatrix, elementType);
      matmulRetValue = createMatmul(builder, loc, g, matmulRetValue, init);
    }
    // This step uses the left result as its left operand, so the order of the two steps must stay
    // in line with the row count kept above.
    if (rightTransform) {
      Value init = createZeroFilled(builder, loc, retRows, gtMatrix.numCols,
                                    elementType, zero);
      Value gt = create2DTransformMatrix(builder, loc, gtMatrix, elementType);
      matmulRetValue = createMatmul(builder, loc, matmulRetValue, gt, init);
    }
    // The output is laid out as (alphaH, alphaW, IC, F), hence the filter index at position 3 and
    // the channel at 2, while the source had them at 0 and 3.
    Value inserted = insert2DDataTo4D(
        builder, loc, matmulRetValue, args[0], f, c, zeroOffset, zeroOffset,
        leftTransform ? alpha : 1, rightTransform ? alpha : 1, 3, 2, 0, 1);
    return {inserted};
  };

  SmallVector<Value> lbs, ubs, steps;
  // The first bound belongs to ivs[0], the filter, and the second to ivs[1], the channel; swapping
  // them here without the body would index past the smaller extent.
  createLoopBounds(rewriter, loc, {filterF, filterC}, lbs, ubs, steps);
  // The output is the initial loop-carried value. The checked extents mean that the tiles together
  // fill it, so what it held before does not show in the result.
  scf::LoopNest nest = scf::buildLoopNest(rewriter, loc, lbs, ubs, steps,
                                          ValueRange{output}, body);
  return replaceByNest(rewriter, op.getOperation(), nest);
}

FailureOr<Operation *>
decomposeWinogradInputTransformHelper(RewriterBase &rewriter,
                                      WinogradInputTransformOp op) {
  Value input = op.getInput();
  Value output = op.getOutput();
  RankedTensorType inputType = getFloatTensorType(input, 4);
  RankedTensorType outputType = getFloatTensorType(output, 6);
  // The input is 4-D (N, H, W, C) and the result 6-D, with the two alpha and two tile dimensions
  // in front.
  if (!inputType || !outputType ||
      outputType.getElementType() != inputType.getElementType() ||
      op->getNumResults() != 1)
    return failure();
  Type elementType = inputType.getElementType();
  WinogradConv2DFmr fmr = op.getFmr();
  // Named copies, not bindings: the loop bodies capture them.
  std::pair<int64_t, int64_t> fmrPair = getFmrFromWinogradConv2DFmr(fmr);
  int64_t m = fmrPair.first;
  int64_t r = fmrPair.second;
  if (m == 0)
    return failure(); // not a known F(m, r)
  int64_t alpha = m + r - 1;
  // The op does not carry the filter, so the transformed extents tell which sides to transform:
  // alpha means yes, 1 means no. The tile counts and loop bounds come from this type as well.
  int64_t alphaH = outputType.getDimSize(0);
  int64_t alphaW = outputType.getDimSize(1);
  int64_t tileH = outputType.getDimSize(2);
  int64_t tileW = outputType.getDimSize(3);
  int64_t inputN = outputType.getDimSize(4);
  int64_t inputC = outputType.getDimSize(5);
  // The tables are alpha x alpha: an other transformed extent has no
  // meaning (and would build mismatched slices).
  if ((alphaH != 1 && alphaH != alpha) || (alphaW != 1 && alphaW != alpha))
    return failure();
  bool leftTransform = alphaH != 1;
  bool rightTransform = alphaW != 1;
  // Every tile read must lie inside the input.
  auto coveredExtent = [&](int64_t tiles, bool transform) {
    // Without this case the formula below would ask for alpha - m = r - 1 elements even though no
    // tile is read.
    if (tiles == 0)
      return int64_t(0);
    // The last tile starts at (tiles - 1) * m and reads alpha elements. For 3 tiles of F(2, 3)
    // that is 4 + 4 = 8, the same as the aligned height 3 * 2 + 3 - 1 made by the convolution
    // rewrite.
    return transform ? (tiles - 1) * m + alpha : tiles;
  };
  // Batch and channels must match exactly since they are loop bounds. The height and width may
  // exceed what the tiles cover; the surplus is not read.
  if (inputType.getDimSize(0) != inputN || inputType.getDimSize(3) != inputC ||
      inputType.getDimSize(1) < coveredExtent(tileH, leftTransform) ||
      inputType.getDimSize(2) < coveredExtent(tileW, rightTransform))
    return failure();
  const TransformMatrix &btMatrix = lookup(BTMatrices(), fmr);
  const TransformMatrix &bMatrix = lookup(BMatrices(), fmr);

  Location loc = op.getLoc();
  auto body = [&](OpBuilder &builder, Location loc, ValueRange ivs,
                  ValueRange args) -> scf::ValueVector {
    Value tileHIv = ivs[0];
    Value tileWIv = ivs[1];
    Value nIv = ivs[2];
    Value cIv = ivs[3];
    // Offsets advance by m while a tile spans alpha, so neighbouring tiles share r - 1 rows. With
    // F(2, 3) the tiles cover rows 0 to 3, 2 to 5 and 4 to 7.
    Value heightOffset =
        createTileOffset(builder, loc, tileHIv, m, leftTransform);
    Value widthOffset =
        createTileOffset(builder, loc, tileWIv, m, rightTransform);
    int64_t height = leftTransform ? alpha : 1;
    int64_t width = rightTransform ? alpha : 1;
    // The positions 0, 3, 1, 2 are those of batch, channel, height and width in the NHWC input.
    Value matmulRetValue =
        extract2DDataFrom4D(builder, loc, input, nIv, cIv, heightOffset,
                            widthOffset, height, width, 0, 3, 1, 2);
    Value zero = createZero(builder, loc, elementType);
    int64_t retRows = 1;
    // The two steps mirror the filter transform with square tables: for F(4, 3) a 6 x 6 tile stays
    // 6 x 6 after both. A one-sided tile such as 6 x 1 passes through the left step alone.
    if (leftTransform) {
      retRows = btMatrix.numRows;
      Value init =
          createZeroFilled(builder, loc, retRows, width, elementType, zero);
      Value bt = create2DTransformMatrix(builder, loc, btMatrix, elementType);
      matmulRetValue = createMatmul(builder, loc, bt, matmulRetValue, init);
    }
    int64_t retCols = width;
    if (rightTransform) {
      retCols = bMatrix.numCols;
      Value init =
          createZeroFilled(builder, loc, retRows, retCols, elementType, zero);
      Value b = create2DTransformMatrix(builder, loc, bMatrix, elementType);
      matmulRetValue = createMatmul(builder, loc, matmulRetValue, b, init);
    }
    OpFoldResult zeroIndex = builder.getIndexAttr(0);
    OpFoldResult oneIndex = builder.getIndexAttr(1);
    // The tile fills the two leading alpha dimensions and is pinned to one index in the other
    // four. These indices are plain tile numbers, unlike the input offsets, which are multiplied
    // by m.
    SmallVector<OpFoldResult> offsets = {zeroIndex, zeroIndex, tileHIv,
                                         tileWIv,   nIv,       cIv};
    SmallVector<OpFoldResult> sizes = {builder.getIndexAttr(retRows),
                                       builder.getIndexAttr(retCols),
                                       oneIndex,
                                       oneIndex,
                                       oneIndex,
                                       oneIndex};
    SmallVector<OpFoldResult> strides(6, oneIndex);
    // Inserting into the loop-carried tensor rather than into the op's output is what keeps the
    // tiles written by earlier iterations.
    Value inserted =
        builder
            .create<tensor::InsertSliceOp>(loc, matmulRetValue, args[0],
                                           offsets, sizes, strides)
            .getResult();
    return {inserted};
  };

  SmallVector<Value> lbs, ubs, steps;
  // The order tile row, tile column, image, channel must match the way the body unpacks its
  // induction variables.
  createLoopBounds(rewriter, loc, {tileH, tileW, inputN, inputC}, lbs, ubs,
                   steps);
  scf::LoopNest nest = scf::buildLoopNest(rewriter, loc, lbs, ubs, steps,
                                          ValueRange{output}, body);
  return replaceByNest(rewriter, op.getOperation(), nest);
}

/// `init + factor * value` elementwise over (height, width); with factor
/// 1, `init + value`.
Value createScaledAdd(OpBuilder &builder, Location loc, Value value, Value init,
                      Type elementType, int64_t factor) {
  NorvContext *context = builder.getContext();
  AffineMap identity = AffineMap::getMultiDimIdentityMap(2, context);
  // Both dimensions are parallel, as an element depends just on the elements at the same position.
  SmallVector<utils::IteratorType> iterators(2, utils::IteratorType::parallel);
  SmallVector<Value> inputs;
  SmallVector<AffineMap> maps;
  // The factor is passed as a scalar input whose map has no results, so the same value reaches
  // each element. It comes first, so the maps and the block arguments must keep the order factor,
  // value, init.
  if (factor != 1) {
    inputs.push_back(
        builder
            .create<arith::ConstantOp>(
                loc, elementType,
                builder.getFloatAttr(elementType, static_cast<double>(factor)))
            .getResult());
    maps.push_back(AffineMap::get(2, 0, context));
  }
  inputs.push_back(value);
  maps.push_back(identity);
  maps.push_back(identity);
  auto generic = builder.create<GenericOp>(
      loc, TypeRange{init.getType()}, ValueRange(inputs), ValueRange{init},
      ArrayRef<AffineMap>(maps), ArrayRef<utils::IteratorType>(iterators),
      [&](OpBuilder &nested, Location nestedLoc, ValueRange args) {
        // Counting from the end finds the value in both cases: index 1 of three arguments with a
        // factor, index 0 of two without.
        Value term = args[args.size() - 2];
        if (factor != 1)
          term = nested.create<arith::MulFOp>(nestedLoc, args[0], term)
                     .getResult();
        Value sum = nested.create<arith::AddFOp>(nestedLoc, term, args.back())
                        .getResult();
        nested.create<YieldOp>(nestedLoc, ValueRange{sum});
      });
  return generic->getResult(0);
}

FailureOr<Operation *>
decomposeWinogradOutputTransformHelper(RewriterBase &rewriter,
                                       WinogradOutputTransformOp op) {
  Value value = op.getValue();
  Value output = op.getOutput();
  RankedTensorType valueType = getFloatTensorType(value, 6);
  RankedTensorType outputType = getFloatTensorType(output, 4);
  // The ranks are the reverse of the input transform: a 6-D product goes in and a 4-D NHWC output
  // comes out.
  if (!valueType || !outputType ||
      outputType.getElementType() != valueType.getElementType() ||
      op->getNumResults() != 1)
    return failure();
  Type elementType = valueType.getElementType();
  WinogradConv2DFmr fmr = op.getFmr();
  // Named copies, not bindings: the loop bodies capture them.
  std::pair<int64_t, int64_t> fmrPair = getFmrFromWinogradConv2DFmr(fmr);
  int64_t m = fmrPair.first;
  int64_t r = fmrPair.second;
  if (m == 0)
    return failure(); // not a known F(m, r)
  int64_t alpha = m + r - 1;
  int64_t alphaH = valueType.getDimSize(0);
  int64_t alphaW = valueType.getDimSize(1);
  int64_t tileH = valueType.getDimSize(2);
  int64_t tileW = valueType.getDimSize(3);
  int64_t valueN = valueType.getDimSize(4);
  int64_t valueF = valueType.getDimSize(5);
  if ((alphaH != 1 && alphaH != alpha) || (alphaW != 1 && alphaW != alpha))
    return failure();
  bool leftTransform = alphaH != 1;
  bool rightTransform = alphaW != 1;
  // The output must hold every tile of the product.
  int64_t tileRows = leftTransform ? m : 1;
  // An output tile has m elements on a transformed side and a single one on the other, which is
  // also the step between tiles. Output tiles therefore do not overlap, unlike input tiles.
  int64_t tileCols = rightTransform ? m : 1;
  // Batch and filters must match exactly, while a larger height or width is accepted. Rows and
  // columns outside the tiles keep the values they had in the incoming output.
  if (outputType.getDimSize(0) != valueN ||
      outputType.getDimSize(3) != valueF ||
      outputType.getDimSize(1) < tileH * tileRows ||
      outputType.getDimSize(2) < tileW * tileCols)
    return failure();
  const TransformMatrix &atMatrix = lookup(ATMatrices(), fmr);
  const TransformMatrix &aMatrix = lookup(AMatrices(), fmr);

  Location loc = op.getLoc();
  auto body = [&](OpBuilder &builder, Location loc, ValueRange ivs,
                  ValueRange args) -> scf::ValueVector {
    Value tileHIv = ivs[0];
    Value tileWIv = ivs[1];
    Value nIv = ivs[2];
    Value fIv = ivs[3];

    // The (alphaH, alphaW) product tile.
    OpFoldResult zeroIndex = builder.getIndexAttr(0);
    OpFoldResult oneIndex = builder.getIndexAttr(1);
    SmallVector<OpFoldResult> offsets = {zeroIndex, zeroIndex, tileHIv,
                                         tileWIv,   nIv,       fIv};
    SmallVector<OpFoldResult> sizes = {builder.getIndexAttr(alphaH),
                                       builder.getIndexAttr(alphaW),
                                       oneIndex,
                                       oneIndex,
                                       oneIndex,
                                       oneIndex};
    SmallVector<OpFoldResult> strides(6, oneIndex);
    // The four unit dimensions are dropped, leaving a matrix that the transform tables can
    // multiply.
    auto tileType = RankedTensorType::get({alphaH, alphaW}, elementType);
    Value matmulRetValue =
        builder
            .create<tensor::ExtractSliceOp>(loc, tileType, value, offsets,
                                            sizes, strides)
            .getResult();

    // For F(4, 3) these are 4 and 4 with a 3 x 3 filter, and 4 and 1 with a 3 x 1 filter.
    int64_t height = leftTransform ? atMatrix.numRows : 1;
    int64_t width = rightTransform ? aMatrix.numCols : 1;
    // The scale counts once per transformed side: F(4, 3) gives 32 * 32 = 1024 for a 3 x 3 filter
    // and 32 for 3 x 1, F(2, 5) gives 256 for 5 x 5, and F(2, 3) stays at 1.
    int64_t factor = (leftTransform ? atMatrix.outputScale : 1) *
                     (rightTransform ? aMatrix.outputScale : 1);
    Value zero = createZero(builder, loc, elementType);
    Value heightOffset =
        createTileOffset(builder, loc, tileHIv, m, leftTransform);
    Value widthOffset =
        createTileOffset(builder, loc, tileWIv, m, rightTransform);
    // Reads the current contents of the output tile, because the convolution adds to its init. The
    // read goes through the loop-carried value that the result is later inserted into.
    Value outInitVal =
        extract2DDataFrom4D(builder, loc, args[0], nIv, fIv, heightOffset,
                            widthOffset, height, width, 0, 3, 1, 2);

    // Without scaling the last matmul accumulates straight into the output
    // tile; otherwise the products start from zero and the scaled sum is
    // added below.
    bool accumulated = false;
    if (leftTransform) {
      Value init;
      // Accumulating here is possible just when this is the last matmul. If the right transform
      // follows, this result is m x alpha, not the shape of an output tile, and adding the output
      // now would push it through A as well.
      if (!rightTransform && factor == 1) {
        init = outInitVal;
        accumulated = true;
      } else {
        init =
            createZeroFilled(builder, loc, height, alphaW, elementType, zero);
      }
      Value at = create2DTransformMatrix(builder, loc, atMatrix, elementType);
      matmulRetValue = createMatmul(builder, loc, at, matmulRetValue, init);
    }
    if (rightTransform) {
      Value init;
      // With a factor other than 1 the output must stay out of the matmul, or its old contents
      // would be scaled along with the products.
      if (factor == 1) {
        init = outInitVal;
        accumulated = true;
      } else {
        init = createZeroFilled(builder, loc, height, width, elementType, zero);
      }
      Value a = create2DTransformMatrix(builder, loc, aMatrix, elementType);
      // For F(2, 3) the shapes run from 4 x 4 over 2 x 4 to 2 x 2. The init is an output tile or
      // zeros, both of that final shape.
      matmulRetValue = createMatmul(builder, loc, matmulRetValue, a, init);
    }
    // The op adds into the output: a 1 x 1 tile is added too, not copied.
    if (!accumulated)
      matmulRetValue = createScaledAdd(builder, loc, matmulRetValue, outInitVal,
                                       elementType, factor);

    // Uses the same offsets, sizes and positions as the read of the output tile, so the updated
    // tile replaces exactly what was read.
    Value inserted =
        insert2DDataTo4D(builder, loc, matmulRetValue, args[0], nIv, fIv,
                         heightOffset, widthOffset, height, width, 0, 3, 1, 2);
    return {inserted};
  };

  SmallVector<Value> lbs, ubs, steps;
  // The last bound is the filter count, not the input channels, since the matmul has already
  // summed over the channels.
  createLoopBounds(rewriter, loc, {tileH, tileW, valueN, valueF}, lbs, ubs,
                   steps);
  scf::LoopNest nest = scf::buildLoopNest(rewriter, loc, lbs, ubs, steps,
                                          ValueRange{output}, body);
  return replaceByNest(rewriter, op.getOperation(), nest);
}

// Lets a pattern driver run the decomposition. A failure from the helper counts as no match, and
// as the helper tests its conditions before creating ops, the IR is then untouched.
class DecomposeWinogradFilterTransform final
    : public OpRewritePattern<WinogradFilterTransformOp> {
public:
  using OpRewritePattern<WinogradFilterTransformOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(WinogradFilterTransformOp op,
                                PatternRewriter &rewriter) const override {
    return decomposeWinogradFilterTransformHelper(rewriter, op);
  }
};

// Applies to input transforms with static float tensors; others are left in place for a different
// lowering.
class DecomposeWinogradInputTransform final
    : public OpRewritePattern<WinogradInputTransformOp> {
public:
  using OpRewritePattern<WinogradInputTransformOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(WinogradInputTransformOp op,
                                PatternRewriter &rewriter) const override {
    return decomposeWinogradInputTransformHelper(rewriter, op);
  }
};

// Replaces the transform by its loop nest, whose result carries the accumulated output on to the
// users of the op.
class DecomposeWinogradOutputTransform final
    : public OpRewritePattern<WinogradOutputTransformOp> {
public:
  using OpRewritePattern<WinogradOutputTransformOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(WinogradOutputTransformOp op,
                                PatternRewriter &rewriter) const override {
    return decomposeWinogradOutputTransformHelper(rewriter, op);
  }
};

} // namespace

// Direct entry for a caller that has the op at hand. On success it returns the outermost loop,
// over the filters.
FailureOr<Operation *>
norv::linalg::decomposeWinogradFilterTransformOp(RewriterBase &rewriter,
                                                 WinogradFilterTransformOp op) {
  return decomposeWinogradFilterTransformHelper(rewriter, op);
}

// On success the returned loop is the one over tile rows, with tile columns, images and channels
// nested inside.
FailureOr<Operation *>
norv::linalg::decomposeWinogradInputTransformOp(RewriterBase &rewriter,
                                                WinogradInputTransformOp op) {
  return decomposeWinogradInputTransformHelper(rewriter, op);
}

// Shares its checks with the pattern. The caller gets the tile-row loop, and the original op is
// gone once this succeeds.
FailureOr<Operation *>
norv::linalg::decomposeWinogradOutputTransformOp(RewriterBase &rewriter,
                                                 WinogradOutputTransformOp op) {
  return decomposeWinogradOutputTransformHelper(rewriter, op);
}

// The three patterns match different op kinds, so their order in the set does not matter and each
// transform can be expanded independently of the other two.
void norv::linalg::populateDecomposeWinogradOpsPatterns(
    RewritePatternSet &patterns) {
  NorvContext *context = patterns.getContext();
  patterns.add<DecomposeWinogradFilterTransform>(context);
  patterns.add<DecomposeWinogradInputTransform>(context);
  patterns.add<DecomposeWinogradOutputTransform>(context);
}
