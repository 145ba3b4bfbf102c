//===- LinalgLayoutExecutors.cpp - Pack, unpack, softmax, Winograd ops ---===//
//===//
//
// The linalg ops that are not structured ops: linalg.pack (tiles a tensor
// into a higher-rank one, padding partial tiles), linalg.unpack (the
// inverse, trimming partial tiles), linalg.softmax and the three Winograd
// transform ops. Each reads its input whole, computes its output as a dense
// array and then returns it (tensors) or stores it into the output buffer.
//
// Float arithmetic is done in the element type with round-to-nearest after
// every operation, in the order the decompositions of these ops use, so
// that a decomposed program computes bit-identical values in most cases.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>

#include <cmath>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;
using wexo::APFloat;

namespace {

//===----------------------------------------------------------------------===//
// Dense arrays
//===----------------------------------------------------------------------===//

/// The row-major elements of a tensor or memref value.
std::vector<Scalar> elementsOf(const RuntimeValue &v) {
  return v.isMemRef() ? readAll(v) : v.getElements();
}

/// Makes `elements` (row-major, of `output`'s shape) the outcome of `op`:
/// the result for a tensor output, stores into the buffer for a memref.
LogicalResult writeOutput(Interpreter &in, Operation *op,
                          const RuntimeValue &output,
                          std::vector<Scalar> elements) {
  if (output.isMemRef()) {
    SmallVector<int64_t> idx(output.getRank(), 0);
    if (output.getNumElements() == 0)
      return success();
    size_t flat = 0;
    do {
      if (failed(storeChecked(in, op, output, idx, elements[flat++])))
        return failure();
    } while (nextIndex(idx, output.getShape()));
    return success();
  }
  if (!output.isTensor())
    return in.fail(op, "expects a tensor or memref output");
  if (op->getNumResults() != 1)
    return in.fail(op, "expects one result for a tensor output");
  in.setResults(
      op, {RuntimeValue::getShaped(op->getResult(0).getType(),
                                   output.getShape(), std::move(elements))});
  return success();
}

std::string formatShape(ArrayRef<int64_t> shape) {
  std::string s;
  for (size_t i = 0; i < shape.size(); ++i)
    s += (i ? "x" : "") + std::to_string(shape[i]);
  return s;
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

/// Row-major elements of `output`'s shape, element `idx` being
/// `elementAt(idx)`.
std::vector<Scalar>
generateElements(const RuntimeValue &output,
                 function_ref<Scalar(ArrayRef<int64_t>)> elementAt) {
  std::vector<Scalar> out;
  out.reserve(static_cast<size_t>(output.getNumElements()));
  if (output.getNumElements() == 0)
    return out;
  SmallVector<int64_t> idx(output.getRank(), 0);
  do {
    out.push_back(elementAt(idx));
  } while (nextIndex(idx, output.getShape()));
  return out;
}

//===----------------------------------------------------------------------===//
// Float arithmetic in the element type
//===----------------------------------------------------------------------===//

/// Float operations of one element type, poison in gives poison out.
struct FloatOps {
  Type type;

  Scalar add(const Scalar &a, const Scalar &b) const {
    if (a.poison || b.poison)
      return Scalar::poisoned();
    return fromAPFloat(toAPFloat(a, type) + toAPFloat(b, type), type);
  }
  Scalar sub(const Scalar &a, const Scalar &b) const {
    if (a.poison || b.poison)
      return Scalar::poisoned();
    return fromAPFloat(toAPFloat(a, type) - toAPFloat(b, type), type);
  }
  Scalar mul(const Scalar &a, const Scalar &b) const {
    if (a.poison || b.poison)
      return Scalar::poisoned();
    return fromAPFloat(toAPFloat(a, type) * toAPFloat(b, type), type);
  }
  Scalar div(const Scalar &a, const Scalar &b) const {
    if (a.poison || b.poison)
      return Scalar::poisoned();
    return fromAPFloat(toAPFloat(a, type) / toAPFloat(b, type), type);
  }
  /// The larger of two values; NaN if either is NaN.
  Scalar maximum(const Scalar &a, const Scalar &b) const {
    if (a.poison || b.poison)
      return Scalar::poisoned();
    APFloat x = toAPFloat(a, type), y = toAPFloat(b, type);
    if (x.isNaN())
      return a;
    if (y.isNaN())
      return b;
    if (x.isZero() && y.isZero())
      return x.isNegative() ? b : a;
    return x.compare(y) == APFloat::cmpLessThan ? b : a;
  }
  /// e^a, by the host library in the type's width, rounded to the type.
  Scalar exp(const Scalar &a) const {
    if (a.poison)
      return a;
    APFloat x = toAPFloat(a, type);
    if (cast<FloatType>(type).getWidth() == 64)
      return fromAPFloat(APFloat(std::exp(x.convertToDouble())), type);
    bool loses = false;
    x.convert(APFloat::IEEEsingle(), APFloat::rmNearestTiesToEven, &loses);
    return fromAPFloat(APFloat(std::exp(x.convertToFloat())), type);
  }
  Scalar constant(double value) const { return fromDouble(value, type); }
};

//===----------------------------------------------------------------------===//
// linalg.pack / linalg.unpack
//===----------------------------------------------------------------------===//

/// The layout of a packing: for each unpacked dim its tile (0 when not
/// tiled) and its position among the inner dims, and the outer order.
struct PackLayout {
  SmallVector<int64_t> tileOf;
  SmallVector<int64_t> innerPosOf;
  SmallVector<int64_t> outerPerm;
  SmallVector<int64_t> innerDimsPos;
  SmallVector<int64_t> tiles;

  /// The packed shape of an unpacked `shape`.
  SmallVector<int64_t> packedShape(ArrayRef<int64_t> shape) const {
    SmallVector<int64_t> out;
    for (int64_t d : outerPerm)
      out.push_back(tileOf[d] ? ceilDiv(shape[d], tileOf[d]) : shape[d]);
    out.append(tiles.begin(), tiles.end());
    return out;
  }
  /// The packed index holding unpacked element `idx`.
  void packedIndex(ArrayRef<int64_t> idx, SmallVectorImpl<int64_t> &out) const {
    out.clear();
    for (int64_t d : outerPerm)
      out.push_back(tileOf[d] ? idx[d] / tileOf[d] : idx[d]);
    for (int64_t d : innerDimsPos)
      out.push_back(idx[d] % tileOf[d]);
  }
  /// The unpacked index of packed element `idx`.
  void unpackedIndex(ArrayRef<int64_t> idx,
                     SmallVectorImpl<int64_t> &out) const {
    out.assign(tileOf.size(), 0);
    for (size_t j = 0; j < outerPerm.size(); ++j)
      out[outerPerm[j]] = idx[j];
    for (size_t k = 0; k < innerDimsPos.size(); ++k) {
      int64_t d = innerDimsPos[k];
      out[d] = out[d] * tileOf[d] + idx[outerPerm.size() + k];
    }
  }
};

/// Reads the layout of a pack or unpack whose unpacked side has rank
/// `rank`; fails at `op` on a tile that is not positive.
FailureOr<PackLayout> getLayout(Interpreter &in, Operation *op, size_t rank,
                                ArrayRef<int64_t> innerDimsPos,
                                ArrayRef<int64_t> outerDimsPerm,
                                ArrayRef<OpFoldResult> mixedTiles) {
  PackLayout layout;
  layout.tileOf.assign(rank, 0);
  layout.innerPosOf.assign(rank, -1);
  layout.innerDimsPos.assign(innerDimsPos.begin(), innerDimsPos.end());
  layout.tiles = in.getInts(mixedTiles);
  if (layout.tiles.size() != innerDimsPos.size())
    return in.fail(op, "has " + Twine(layout.tiles.size()) + " tiles for " +
                           Twine(innerDimsPos.size()) + " inner dims");
  for (size_t k = 0; k < innerDimsPos.size(); ++k) {
    int64_t d = innerDimsPos[k];
    if (d < 0 || static_cast<size_t>(d) >= rank)
      return in.fail(op, "has an inner dim " + Twine(d) + " out of range");
    if (layout.tiles[k] <= 0)
      return in.fail(op, "has a tile size " + Twine(layout.tiles[k]) +
                             " that is not positive");
    layout.tileOf[d] = layout.tiles[k];
    layout.innerPosOf[d] = static_cast<int64_t>(k);
  }
  if (outerDimsPerm.empty()) {
    for (size_t d = 0; d < rank; ++d)
      layout.outerPerm.push_back(static_cast<int64_t>(d));
  } else {
    layout.outerPerm.assign(outerDimsPerm.begin(), outerDimsPerm.end());
    SmallVector<bool> seen(rank, false);
    bool valid = layout.outerPerm.size() == rank;
    for (int64_t d : layout.outerPerm) {
      valid &= d >= 0 && static_cast<size_t>(d) < rank && !seen[d];
      if (valid)
        seen[d] = true;
    }
    if (!valid)
      return in.fail(op, "has an outer_dims_perm that is not a permutation");
  }
  return layout;
}

LogicalResult runPack(Interpreter &in, Operation *op) {
  auto pack = cast<linalg::PackOp>(op);
  RuntimeValue source = in.get(pack.getSource());
  RuntimeValue dest = in.get(pack.getDest());
  if (!source || !dest)
    return failure();
  auto layout =
      getLayout(in, op, source.getShape().size(), pack.getInnerDimsPos(),
                pack.getOuterDimsPerm(), pack.getMixedTiles());
  if (failed(layout))
    return failure();
  SmallVector<int64_t> expected = layout->packedShape(source.getShape());
  if (ArrayRef<int64_t>(expected) != dest.getShape())
    return in.fail(op, "has a dest of shape " + formatShape(dest.getShape()) +
                           " for the packed shape " + formatShape(expected));
  // Elements of a partial tile past the source take the padding value, or
  // are poison when there is none.
  Scalar padding = Scalar::poisoned();
  if (Value pad = pack.getPaddingValue())
    padding = in.get(pad).getScalar();
  std::vector<Scalar> srcElems = elementsOf(source);
  SmallVector<int64_t> srcIdx;
  std::vector<Scalar> out = generateElements(dest, [&](ArrayRef<int64_t> idx) {
    layout->unpackedIndex(idx, srcIdx);
    bool inside = true;
    for (size_t d = 0; d < srcIdx.size(); ++d)
      inside &= srcIdx[d] < source.getShape()[d];
    return inside ? srcElems[linearize(srcIdx, source.getShape())] : padding;
  });
  return writeOutput(in, op, dest, std::move(out));
}

LogicalResult runUnPack(Interpreter &in, Operation *op) {
  auto unpack = cast<linalg::UnPackOp>(op);
  RuntimeValue source = in.get(unpack.getSource());
  RuntimeValue dest = in.get(unpack.getDest());
  if (!source || !dest)
    return failure();
  auto layout =
      getLayout(in, op, dest.getShape().size(), unpack.getInnerDimsPos(),
                unpack.getOuterDimsPerm(), unpack.getMixedTiles());
  if (failed(layout))
    return failure();
  SmallVector<int64_t> expected = layout->packedShape(dest.getShape());
  if (ArrayRef<int64_t>(expected) != source.getShape())
    return in.fail(op, "has a source of shape " +
                           formatShape(source.getShape()) +
                           " for the packed shape " + formatShape(expected));
  std::vector<Scalar> srcElems = elementsOf(source);
  SmallVector<int64_t> srcIdx;
  std::vector<Scalar> out = generateElements(dest, [&](ArrayRef<int64_t> idx) {
    layout->packedIndex(idx, srcIdx);
    return srcElems[linearize(srcIdx, source.getShape())];
  });
  return writeOutput(in, op, dest, std::move(out));
}

//===----------------------------------------------------------------------===//
// linalg.softmax
//===----------------------------------------------------------------------===//

/// out = exp(x - max) / sum(exp(x - max)) along "dimension": the maximum
/// first, then the exponentials, then their sum in index order, then the
/// quotients.
LogicalResult runSoftmax(Interpreter &in, Operation *op) {
  auto softmax = cast<linalg::SoftmaxOp>(op);
  RuntimeValue input = in.get(softmax.getInput());
  RuntimeValue output = in.get(softmax.getOutput());
  if (!input || !output)
    return failure();
  Type et = input.getElementType();
  if (!isa<FloatType>(et))
    return in.fail(op, "runs only on float element types");
  if (input.getShape() != output.getShape())
    return in.fail(
        op, "has an input of shape " + formatShape(input.getShape()) +
                " and an output of shape " + formatShape(output.getShape()));
  uint64_t dimension = softmax.getDimension();
  if (dimension >= static_cast<uint64_t>(input.getRank()))
    return in.fail(op, "has a dimension past the rank");
  int64_t dim = static_cast<int64_t>(dimension);
  FloatOps f{et};
  ArrayRef<int64_t> shape = input.getShape();
  std::vector<Scalar> x = elementsOf(input);
  std::vector<Scalar> out(x.size());
  int64_t extent = shape[dim];
  int64_t stride = getRowMajorStrides(shape)[dim];
  if (!x.empty() && extent != 0) {
    // Visit each line along `dim` by its first element.
    SmallVector<int64_t> lineShape(shape.begin(), shape.end());
    lineShape[dim] = 1;
    SmallVector<int64_t> idx(shape.size(), 0);
    do {
      int64_t base = linearize(idx, shape);
      Scalar max = x[base];
      for (int64_t k = 1; k < extent; ++k)
        max = f.maximum(max, x[base + k * stride]);
      Scalar sum = f.constant(0.0);
      for (int64_t k = 0; k < extent; ++k) {
        Scalar e = f.exp(f.sub(x[base + k * stride], max));
        out[base + k * stride] = e;
        sum = f.add(sum, e);
      }
      for (int64_t k = 0; k < extent; ++k)
        out[base + k * stride] = f.div(out[base + k * stride], sum);
    } while (nextIndex(idx, lineShape));
  }
  return writeOutput(in, op, output, std::move(out));
}

//===----------------------------------------------------------------------===//
// Winograd transforms
//===----------------------------------------------------------------------===//

/// A row-major matrix of doubles (exact fractions, rounded to f32 on use).
struct Table {
  int64_t rows, cols;
  std::vector<double> values;
  int64_t scale = 1;

  Table transposed() const {
    Table t{cols, rows, std::vector<double>(values.size()), scale};
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j)
        t.values[j * rows + i] = values[i * cols + j];
    return t;
  }
};

/// The G (filter), B^T (input) and A^T (output) tables of F(m, r).
struct WinogradTables {
  Table g, bt, at;
};

WinogradTables getTables(linalg::WinogradConv2DFmr fmr) {
  using linalg::WinogradConv2DFmr;
  switch (fmr) {
  case WinogradConv2DFmr::F2x3:
    return {{4, 3, {-1, 0, 0, 0.5, -0.5, 0.5, 0.5, 0.5, 0.5, 0, 0, 1}},
            {4, 4, {-1, 0, 1, 0, 0, -1, 1, 0, 0, 1, 1, 0, 0, -1, 0, 1}},
            {2, 4, {1, 1, 1, 0, 0, -1, 1, 1}}};
  case WinogradConv2DFmr::F4x3:
    return {{6,
             3,
             {1, 0, 0, -1. / 3, 1. / 3, -1. / 3, -1. / 3, -1. / 3, -1. / 3,
              1. / 12, -1. / 6, 1. / 3, 1. / 12, 1. / 6, 1. / 3, 0, 0, 1}},
            {6, 6, {1. / 4, 0,       -5. / 16, 0,        1. / 16, 0,
                    0,      1. / 4,  -1. / 4,  -1. / 16, 1. / 16, 0,
                    0,      -1. / 4, -1. / 4,  1. / 16,  1. / 16, 0,
                    0,      1. / 4,  -1. / 8,  -1. / 4,  1. / 8,  0,
                    0,      -1. / 4, -1. / 8,  1. / 4,   1. / 8,  0,
                    0,      1. / 4,  0,        -5. / 16, 0,       1. / 16}},
            {4,
             6,
             {1. / 8, 1. / 4,  1. / 4, 1. / 8,  1. / 8, 0,      0,      -1. / 4,
              1. / 4, -1. / 4, 1. / 4, 0,       0,      1. / 4, 1. / 4, 1. / 2,
              1. / 2, 0,       0,      -1. / 4, 1. / 4, -1,     1,      1. / 2},
             32}};
  case WinogradConv2DFmr::F2x5:
    return {{6, 5, {1,       0,        0,       0,        0,       1. / 6,
                    -1. / 6, 1. / 6,   -1. / 6, 1. / 6,   -1. / 6, -1. / 6,
                    -1. / 6, -1. / 6,  -1. / 6, -4. / 15, 2. / 15, -1. / 15,
                    1. / 30, -1. / 60, 1. / 60, 1. / 30,  1. / 15, 2. / 15,
                    4. / 15, 0,        0,       0,        0,       1}},
            {6, 6, {1. / 8, 3. / 16, -1. / 4,  -3. / 16, 1. / 8,   0,
                    0,      1. / 8,  1. / 16,  -5. / 16, 1. / 8,   0,
                    0,      -1. / 8, -5. / 16, -1. / 16, 1. / 8,   0,
                    0,      1. / 4,  -1. / 8,  -1. / 4,  1. / 8,   0,
                    0,      -1. / 8, -1. / 4,  1. / 8,   1. / 4,   0,
                    0,      1. / 8,  3. / 16,  -1. / 4,  -3. / 16, 1. / 8}},
            {2, 6, {1. / 2, 1, 1, 2, 1, 0, 0, -1, 1, -1, 2, 1. / 2}, 16}};
  }
  return {};
}

/// A small matrix of element-type scalars.
struct Tile {
  int64_t rows = 0, cols = 0;
  std::vector<Scalar> v;

  static Tile zeros(const FloatOps &f, int64_t rows, int64_t cols) {
    return {
        rows, cols,
        std::vector<Scalar>(static_cast<size_t>(rows * cols), f.constant(0.0))};
  }
  /// The rows x cols tile whose element (i, j) is `at(i, j)`.
  static Tile generate(int64_t rows, int64_t cols,
                       function_ref<Scalar(int64_t, int64_t)> at) {
    Tile tile{rows, cols, {}};
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j)
        tile.v.push_back(at(i, j));
    return tile;
  }
  static Tile of(const FloatOps &f, const Table &t) {
    Tile tile{t.rows, t.cols, {}};
    for (double x : t.values)
      tile.v.push_back(f.constant(static_cast<double>(static_cast<float>(x))));
    return tile;
  }
  Scalar &at(int64_t i, int64_t j) { return v[i * cols + j]; }
  const Scalar &at(int64_t i, int64_t j) const { return v[i * cols + j]; }
};

/// init + a * b, accumulating over the inner dimension in order (the body
/// of a matmul).
Tile matmulInto(const FloatOps &f, const Tile &a, const Tile &b, Tile init) {
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < b.cols; ++j)
      for (int64_t k = 0; k < a.cols; ++k)
        init.at(i, j) = f.add(init.at(i, j), f.mul(a.at(i, k), b.at(k, j)));
  return init;
}

/// left * t * right, where a side that is not transformed (`rows`, `cols`
/// false) skips its product.
Tile transformSides(const FloatOps &f, const Tile &left, Tile t,
                    const Tile &right, bool rows, bool cols) {
  if (rows)
    t = matmulInto(f, left, t, Tile::zeros(f, left.rows, t.cols));
  if (cols)
    t = matmulInto(f, t, right, Tile::zeros(f, t.rows, right.cols));
  return t;
}

/// Reads the operands of a transform op: element type (float only), the
/// input and output values, the op's (m, r) and alpha = m + r - 1.
struct WinogradRun {
  RuntimeValue input, output;
  FloatOps f;
  int64_t m, r, alpha;
  WinogradTables tables;
  std::vector<Scalar> in, out;
};

template <typename OpT>
FailureOr<WinogradRun> startWinograd(Interpreter &in, Operation *op) {
  auto transform = cast<OpT>(op);
  WinogradRun run;
  run.input = in.get(transform.getInput());
  run.output = in.get(transform.getOutput());
  if (!run.input || !run.output)
    return failure();
  Type et = run.input.getElementType();
  if (!isa<FloatType>(et))
    return in.fail(op, "runs only on float element types");
  run.f = FloatOps{et};
  auto [m, r] = linalg::getFmrFromWinogradConv2DFmr(transform.getFmr());
  run.m = m;
  run.r = r;
  run.alpha = m + r - 1;
  run.tables = getTables(transform.getFmr());
  run.in = elementsOf(run.input);
  run.out = elementsOf(run.output);
  return run;
}

/// Whether the two leading (alpha) sides of `shape` are transformed: each
/// is 1 (kept) or alpha (transformed); fails at `op`, calling the shape
/// `what`, otherwise.
FailureOr<std::pair<bool, bool>>
getTransformedSides(Interpreter &in, Operation *op, const char *what,
                    ArrayRef<int64_t> shape, int64_t alpha) {
  bool th = shape[0] != 1, tw = shape[1] != 1;
  if ((th && shape[0] != alpha) || (tw && shape[1] != alpha))
    return in.fail(op, std::string("has ") + what + " of shape " +
                           formatShape(shape) +
                           " whose alpha sides are not 1 or " + Twine(alpha));
  return std::make_pair(th, tw);
}

/// Filter (F, KH, KW, IC) -> (alphaH, alphaW, IC, F): each (KH, KW) tile g
/// becomes G g G^T, a side of extent 1 left untransformed.
LogicalResult runFilterTransform(Interpreter &in, Operation *op) {
  auto run = startWinograd<linalg::WinogradFilterTransformOp>(in, op);
  if (failed(run))
    return failure();
  ArrayRef<int64_t> fs = run->input.getShape(), os = run->output.getShape();
  int64_t kh = fs[1], kw = fs[2];
  int64_t alpha = run->alpha;
  if ((kh != 1 && kh != run->r) || (kw != 1 && kw != run->r))
    return in.fail(op, "has a filter tile " + Twine(kh) + "x" + Twine(kw) +
                           " that is not 1 or " + Twine(run->r) + " per side");
  SmallVector<int64_t> expected = {kh == 1 ? 1 : alpha, kw == 1 ? 1 : alpha,
                                   fs[3], fs[0]};
  if (ArrayRef<int64_t>(expected) != os)
    return in.fail(op, "has an output of shape " + formatShape(os) +
                           ", expected " + formatShape(expected));
  const FloatOps &f = run->f;
  Tile g = Tile::of(f, run->tables.g),
       gt = Tile::of(f, run->tables.g.transposed());
  for (int64_t fo = 0; fo < fs[0]; ++fo)
    for (int64_t c = 0; c < fs[3]; ++c) {
      Tile t = Tile::generate(kh, kw, [&](int64_t i, int64_t j) {
        return run->in[linearize({fo, i, j, c}, fs)];
      });
      t = transformSides(f, g, std::move(t), gt, kh != 1, kw != 1);
      for (int64_t i = 0; i < t.rows; ++i)
        for (int64_t j = 0; j < t.cols; ++j)
          run->out[linearize({i, j, c, fo}, os)] = t.at(i, j);
    }
  return writeOutput(in, op, run->output, std::move(run->out));
}

/// Input (N, H, W, IC) -> (alphaH, alphaW, tileH, tileW, N, IC): the alpha
/// x alpha tile d starting at (th * m, tw * m) becomes B^T d B.
LogicalResult runInputTransform(Interpreter &in, Operation *op) {
  auto run = startWinograd<linalg::WinogradInputTransformOp>(in, op);
  if (failed(run))
    return failure();
  ArrayRef<int64_t> xs = run->input.getShape(), os = run->output.getShape();
  auto sides = getTransformedSides(in, op, "an output", os, run->alpha);
  if (failed(sides))
    return failure();
  bool th = sides->first, tw = sides->second;
  int64_t needH = th ? os[2] * run->m + run->r - 1 : os[2];
  int64_t needW = tw ? os[3] * run->m + run->r - 1 : os[3];
  if (xs[1] != needH || xs[2] != needW || xs[0] != os[4] || xs[3] != os[5])
    return in.fail(op, "has an input of shape " + formatShape(xs) +
                           " for an output of shape " + formatShape(os));
  const FloatOps &f = run->f;
  Tile bt = Tile::of(f, run->tables.bt);
  Tile b = Tile::of(f, run->tables.bt.transposed());
  for (int64_t ih = 0; ih < os[2]; ++ih)
    for (int64_t iw = 0; iw < os[3]; ++iw)
      for (int64_t n = 0; n < os[4]; ++n)
        for (int64_t c = 0; c < os[5]; ++c) {
          int64_t h0 = th ? ih * run->m : ih, w0 = tw ? iw * run->m : iw;
          Tile d = Tile::generate(os[0], os[1], [&](int64_t i, int64_t j) {
            return run->in[linearize({n, h0 + i, w0 + j, c}, xs)];
          });
          d = transformSides(f, bt, std::move(d), b, th, tw);
          for (int64_t i = 0; i < d.rows; ++i)
            for (int64_t j = 0; j < d.cols; ++j)
              run->out[linearize({i, j, ih, iw, n, c}, os)] = d.at(i, j);
        }
  return writeOutput(in, op, run->output, std::move(run->out));
}

/// Product (alphaH, alphaW, tileH, tileW, N, F) -> output (N, H, W, F): each
/// tile y becomes A^T y A, scaled by the tables' factor and added to the
/// output tile at (th * m, tw * m).
LogicalResult runOutputTransform(Interpreter &in, Operation *op) {
  auto run = startWinograd<linalg::WinogradOutputTransformOp>(in, op);
  if (failed(run))
    return failure();
  ArrayRef<int64_t> vs = run->input.getShape(), os = run->output.getShape();
  auto sides = getTransformedSides(in, op, "a value", vs, run->alpha);
  if (failed(sides))
    return failure();
  bool th = sides->first, tw = sides->second;
  int64_t height = th ? run->m : 1, width = tw ? run->m : 1;
  if (os[1] != vs[2] * height || os[2] != vs[3] * width || os[0] != vs[4] ||
      os[3] != vs[5])
    return in.fail(op, "has an output of shape " + formatShape(os) +
                           " for a value of shape " + formatShape(vs));
  const FloatOps &f = run->f;
  const Table &atTable = run->tables.at;
  Tile at = Tile::of(f, atTable), a = Tile::of(f, atTable.transposed());
  int64_t factor = (th ? atTable.scale : 1) * (tw ? atTable.scale : 1);
  for (int64_t ih = 0; ih < vs[2]; ++ih)
    for (int64_t iw = 0; iw < vs[3]; ++iw)
      for (int64_t n = 0; n < vs[4]; ++n)
        for (int64_t fo = 0; fo < vs[5]; ++fo) {
          int64_t h0 = ih * height, w0 = iw * width;
          Tile y = Tile::generate(vs[0], vs[1], [&](int64_t i, int64_t j) {
            return run->in[linearize({i, j, ih, iw, n, fo}, vs)];
          });
          Tile o = Tile::generate(height, width, [&](int64_t i, int64_t j) {
            return run->out[linearize({n, h0 + i, w0 + j, fo}, os)];
          });
          // With a factor of 1 the last product accumulates straight into
          // the output tile; otherwise the scaled product is added to it.
          bool direct = factor == 1;
          if (th)
            y = matmulInto(f, at, y,
                           direct && !tw ? o : Tile::zeros(f, height, y.cols));
          if (tw)
            y = matmulInto(f, y, a, direct ? o : Tile::zeros(f, height, width));
          if (!th && !tw && direct) {
            for (size_t k = 0; k < y.v.size(); ++k)
              y.v[k] = f.add(y.v[k], o.v[k]);
          } else if (!direct) {
            Scalar s = f.constant(static_cast<double>(factor));
            for (size_t k = 0; k < y.v.size(); ++k)
              y.v[k] = f.add(f.mul(s, y.v[k]), o.v[k]);
          }
          for (int64_t i = 0; i < height; ++i)
            for (int64_t j = 0; j < width; ++j)
              run->out[linearize({n, h0 + i, w0 + j, fo}, os)] = y.at(i, j);
        }
  return writeOutput(in, op, run->output, std::move(run->out));
}

} // namespace

void exec::registerLinalgLayoutExecutors(ExecutorRegistry &registry) {
  registry.add(linalg::PackOp::getOperationName(), runPack);
  registry.add(linalg::UnPackOp::getOperationName(), runUnPack);
  registry.add(linalg::SoftmaxOp::getOperationName(), runSoftmax);
  registry.add(linalg::WinogradFilterTransformOp::getOperationName(),
               runFilterTransform);
  registry.add(linalg::WinogradInputTransformOp::getOperationName(),
               runInputTransform);
  registry.add(linalg::WinogradOutputTransformOp::getOperationName(),
               runOutputTransform);
}
