//===- PackOpsTest.cpp - linalg.pack / linalg.unpack helpers --------------===//
//
// The shape helpers of the relayout ops: inferred packed types, padding
// requirements, strip-mined permutations, destinations, transposed clones,
// the pad-like tests and slice folding; plus builders on buffers and the
// memory effects of pack, unpack and softmax.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;
using namespace norv::linalg;
using norv::test::LinalgFixture;

namespace {
constexpr int64_t kDyn = ShapedType::kDynamic;

std::vector<int64_t> vec(ArrayRef<int64_t> values) {
  return std::vector<int64_t>(values.begin(), values.end());
}

class PackOpsTest : public LinalgFixture {
protected:
  SmallVector<OpFoldResult> tiles(ArrayRef<int64_t> sizes) {
    SmallVector<OpFoldResult> result;
    for (int64_t s : sizes)
      result.push_back(builder.getIndexAttr(s));
    return result;
  }
  Value index(int64_t v) {
    return builder.create<arith::ConstantOp>(
        loc, cast<TypedAttr>(builder.getIndexAttr(v)));
  }
  /// A tensor whose dynamic dims are given by an unknown value (a
  /// `tensor.dim` of a dynamic empty tensor would fold; a block argument
  /// stands in for a runtime size).
  Value dynTensor(ArrayRef<int64_t> shape) {
    SmallVector<Value> sizes;
    for (int64_t s : shape)
      if (ShapedType::isDynamic(s))
        sizes.push_back(runtimeIndex());
    return builder.create<tensor::EmptyOp>(loc, shape, f32, ValueRange(sizes));
  }
  Value runtimeIndex() {
    if (!arg) {
      Block *block = module.getBody();
      arg = block->addArgument(builder.getIndexType(), loc);
    }
    return arg;
  }
  PackOp pack(Value src, ArrayRef<int64_t> pos, ArrayRef<int64_t> tileSizes,
              ArrayRef<int64_t> perm = {}, bool withPadding = false) {
    Value dest = PackOp::createDestinationTensor(builder, loc, src,
                                                 tiles(tileSizes), pos, perm);
    std::optional<Value> padding;
    if (withPadding)
      padding = valueOf(f32);
    return builder.create<PackOp>(loc, src, dest, pos, tiles(tileSizes),
                                  padding, perm);
  }
  Value arg;
};

std::vector<int64_t> shapeOf(Value v) {
  return vec(cast<ShapedType>(v.getType()).getShape());
}
} // namespace

TEST_F(PackOpsTest, InferPackedShapesTilesPermutesAndKeepsDynamicExtents) {
  struct Case {
    std::vector<int64_t> source, tiles, pos, perm, expected;
  } cases[] = {
      {{13, 15}, {8, 2}, {0, 1}, {1, 0}, {8, 2, 8, 2}},
      {{16, 30}, {8}, {1}, {}, {16, 4, 8}},
      {{16, 30}, {8}, {1}, {1, 0}, {4, 16, 8}},
      {{kDyn, 30}, {8, 4}, {0, 1}, {}, {kDyn, 8, 8, 4}},
      {{16, 30}, {kDyn}, {0}, {}, {kDyn, 30, kDyn}},
      {{4, 5, 6}, {2, 3}, {2, 0}, {2, 1, 0}, {3, 5, 2, 2, 3}},
      {{7}, {}, {}, {}, {7}},
  };
  for (const Case &c : cases) {
    auto type = PackOp::inferPackedTensorType(
        RankedTensorType::get(c.source, f32), c.tiles, c.pos, c.perm);
    EXPECT_EQ(vec(type.getShape()), c.expected) << "source[0]=" << c.source[0];
    EXPECT_EQ(type.getElementType(), f32);
  }
}

TEST_F(PackOpsTest, PaddingIsRequiredExactlyForPartialOrExtraTiles) {
  struct Case {
    std::vector<int64_t> in, pos, out, perm;
    std::vector<int64_t> tiles; // kDyn: an SSA tile
    bool relaxed, strict;
  } cases[] = {
      // Tiles divide: no padding.
      {{16, 32}, {0, 1}, {2, 4, 8, 8}, {}, {8, 8}, false, false},
      // 30 is not a multiple of 8.
      {{16, 30}, {0, 1}, {2, 4, 8, 8}, {}, {8, 8}, true, true},
      // The permuted tile count of dim 1 is read at dest dim 0.
      {{16, 30}, {1}, {4, 16, 8}, {1, 0}, {8}, true, true},
      // Tiles divide but the dest holds one tile more than the source.
      {{16, 32}, {0}, {3, 32, 8}, {}, {8}, true, true},
      // A dynamic source dim or tile: unknown, only the strict form says
      // yes.
      {{kDyn, 32}, {0}, {kDyn, 32, 8}, {}, {8}, false, true},
      {{16, 32}, {0}, {kDyn, 32, kDyn}, {}, {kDyn}, false, true},
      // A dynamic tile count with a dividing static tile.
      {{16, 32}, {0}, {kDyn, 32, 8}, {}, {8}, false, true},
  };
  Value runtime = runtimeIndex();
  for (const Case &c : cases) {
    SmallVector<OpFoldResult> t;
    for (int64_t s : c.tiles)
      t.push_back(ShapedType::isDynamic(s)
                      ? OpFoldResult(runtime)
                      : OpFoldResult(builder.getIndexAttr(s)));
    EXPECT_EQ(PackOp::requirePaddingValue(c.in, c.pos, c.out, c.perm, t),
              c.relaxed)
        << "in[1]=" << c.in[1] << " out[0]=" << c.out[0];
    EXPECT_EQ(PackOp::requirePaddingValueStrict(c.in, c.pos, c.out, c.perm, t),
              c.strict)
        << "in[1]=" << c.in[1] << " out[0]=" << c.out[0];
  }
}

TEST_F(PackOpsTest, StripMinedPermutationPairsTileCountsWithTiles) {
  // 13x15, tiles [8, 2] on [0, 1], outer [1, 0]: packed 8x2x8x2.
  PackOp p = pack(tensor({13, 15}), {0, 1}, {8, 2}, {1, 0}, true);
  ASSERT_TRUE(succeeded(verify(p)));
  EXPECT_EQ(shapeOf(p.getDest()), (std::vector<int64_t>{8, 2, 8, 2}));
  PackingMetadata md;
  EXPECT_EQ(vec(getPackInverseDestPerm(p, md)),
            (std::vector<int64_t>{1, 2, 0, 3}));
  EXPECT_EQ(vec(md.outerPositions), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(vec(md.insertPositions), (std::vector<int64_t>{1, 3}));
  ASSERT_EQ(md.reassociations.size(), 2u);
  EXPECT_EQ(vec(md.reassociations[0]), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(vec(md.reassociations[1]), (std::vector<int64_t>{2, 3}));

  // An untiled middle dim stands alone; tiles in reverse dim order.
  PackOp q = pack(tensor({4, 5, 6}), {2, 0}, {2, 3}, {2, 1, 0}, true);
  ASSERT_TRUE(succeeded(verify(q)));
  EXPECT_EQ(shapeOf(q.getDest()), (std::vector<int64_t>{3, 5, 2, 2, 3}));
  EXPECT_EQ(vec(getPackInverseDestPerm(q, md)),
            (std::vector<int64_t>{2, 4, 1, 0, 3}));
  EXPECT_EQ(vec(md.outerPositions), (std::vector<int64_t>{0, 2, 3}));
  EXPECT_EQ(vec(md.insertPositions), (std::vector<int64_t>{4, 1}));

  auto u = builder.create<UnPackOp>(loc, q.getResult(), tensor({4, 5, 6}),
                                    ArrayRef<int64_t>{2, 0}, tiles({2, 3}),
                                    ArrayRef<int64_t>{2, 1, 0});
  ASSERT_TRUE(succeeded(verify(u)));
  EXPECT_EQ(vec(getUnPackInverseSrcPerm(u, md)),
            (std::vector<int64_t>{2, 4, 1, 0, 3}));
}

TEST_F(PackOpsTest, OuterDimAccessorsAndTileMapping) {
  PackOp p = pack(tensor({13, 15}), {0, 1}, {8, 2}, {1, 0}, true);
  EXPECT_EQ(vec(p.getAllOuterDims()), (std::vector<int64_t>{8, 2}));
  // In inner_dims_pos order: dim 0 has 2 tiles, dim 1 has 8.
  EXPECT_EQ(vec(p.getTiledOuterDims()), (std::vector<int64_t>{2, 8}));
  EXPECT_EQ(vec(getPackedOuterShapeWithoutTransposition(p)),
            (std::vector<int64_t>{2, 8}));
  auto map = p.getDimAndTileMapping();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(getConstantIntValue(map[0]), 8);
  EXPECT_EQ(getConstantIntValue(map[1]), 2);

  // A dynamic tile is an operand; a constant tile value becomes static.
  Value runtime = runtimeIndex();
  Value src = tensor({16, 32});
  SmallVector<OpFoldResult> mixed = {OpFoldResult(runtime),
                                     OpFoldResult(index(8))};
  Value dest =
      PackOp::createDestinationTensor(builder, loc, src, mixed, {0, 1}, {});
  EXPECT_EQ(shapeOf(dest), (std::vector<int64_t>{kDyn, 4, kDyn, 8}));
  auto d = builder.create<PackOp>(loc, src, dest, ArrayRef<int64_t>{0, 1},
                                  ArrayRef<OpFoldResult>(mixed),
                                  std::optional<Value>(valueOf(f32)));
  ASSERT_TRUE(succeeded(verify(d)));
  EXPECT_EQ(vec(d.getStaticTiles()), (std::vector<int64_t>{kDyn, 8}));
  ASSERT_EQ(d.getInnerTiles().size(), 1u);
  EXPECT_EQ(d.getInnerTiles()[0], runtime);
  SmallVector<OpFoldResult> back = d.getMixedTiles();
  EXPECT_EQ(dyn_cast<Value>(back[0]), runtime);
  EXPECT_EQ(getConstantIntValue(back[1]), 8);
}

TEST_F(PackOpsTest, DestinationsRoundTripThroughUnpack) {
  Value src = dynTensor({kDyn, 30});
  Value dest = PackOp::createDestinationTensor(builder, loc, src, tiles({8, 4}),
                                               {0, 1}, {1, 0});
  EXPECT_EQ(shapeOf(dest), (std::vector<int64_t>{8, kDyn, 8, 4}));
  auto p = builder.create<PackOp>(loc, src, dest, ArrayRef<int64_t>{0, 1},
                                  tiles({8, 4}), valueOf(f32),
                                  ArrayRef<int64_t>{1, 0});
  ASSERT_TRUE(succeeded(verify(p)));
  Value back = UnPackOp::createDestinationTensor(builder, loc, p.getResult(),
                                                 tiles({8, 4}), {0, 1}, {1, 0});
  // Tile counts times tiles: dynamic stays dynamic, 8 * 4 covers 30.
  EXPECT_EQ(shapeOf(back), (std::vector<int64_t>{kDyn, 32}));

  ReifiedRankedShapedTypeDims shapes;
  ASSERT_TRUE(succeeded(p.reifyResultShapes(builder, shapes)));
  ASSERT_EQ(shapes.size(), 1u);
  ASSERT_EQ(shapes[0].size(), 4u);
  EXPECT_EQ(getConstantIntValue(shapes[0][0]), 8);
  EXPECT_TRUE(isa<Value>(shapes[0][1]));
}

TEST_F(PackOpsTest, TransposedClonesMovePackedDims) {
  // packed dims of p: (outer0=4/2, outer1=6, outer2=9/3, tileA=2 of dim 0,
  // tileB=3 of dim 2) = 2x6x3x2x3.
  PackOp p = pack(tensor({4, 6, 9}), {0, 2}, {2, 3});
  ASSERT_EQ(shapeOf(p.getDest()), (std::vector<int64_t>{2, 6, 3, 2, 3}));
  PackOp t = p.createTransposedClone(builder, loc, {1, 0}, {2, 0, 1});
  ASSERT_TRUE(t);
  ASSERT_TRUE(succeeded(verify(t)));
  // New packed dim j is old packed dim P[j], P = [2, 0, 1, 4, 3].
  std::vector<int64_t> old = shapeOf(p.getDest());
  std::vector<int64_t> P = {2, 0, 1, 4, 3};
  std::vector<int64_t> expected;
  for (int64_t j : P)
    expected.push_back(old[j]);
  EXPECT_EQ(shapeOf(t.getDest()), expected);
  // Dims of equal size are told apart by the attributes.
  EXPECT_EQ(vec(t.getInnerDimsPos()), (std::vector<int64_t>{2, 0}));
  EXPECT_EQ(vec(t.getStaticTiles()), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(vec(t.getOuterDimsPerm()), (std::vector<int64_t>{2, 0, 1}));
  EXPECT_EQ(t.getSource(), p.getSource());

  // Identity permutations of an op without outer_dims_perm keep none.
  PackOp same = p.createTransposedClone(builder, loc, {}, {});
  EXPECT_TRUE(same.getOuterDimsPerm().empty());
  // Invalid permutations give no op.
  EXPECT_FALSE(p.createTransposedClone(builder, loc, {0, 0}, {}));

  auto u = builder.create<UnPackOp>(loc, p.getResult(), p.getSource(),
                                    ArrayRef<int64_t>{0, 2}, tiles({2, 3}));
  UnPackOp ut =
      u.createTransposedClone(builder, loc, t.getResult(), {1, 0}, {2, 0, 1});
  ASSERT_TRUE(ut);
  ASSERT_TRUE(succeeded(verify(ut)));
  EXPECT_EQ(vec(ut.getInnerDimsPos()), vec(t.getInnerDimsPos()));
  EXPECT_EQ(vec(ut.getOuterDimsPerm()), vec(t.getOuterDimsPerm()));
  EXPECT_EQ(ut.getDest(), u.getDest());
}

TEST_F(PackOpsTest, PadLikeAndUnPadLikeNeedOneTileAndOrderedDims) {
  struct Case {
    std::vector<int64_t> source, pos, tiles, perm;
    bool likePad;
  } cases[] = {
      {{5, 7}, {0, 1}, {8, 8}, {}, true},   // 1x1x8x8: pads to the tile
      {{1, 7}, {1}, {8}, {}, true},         // 1x1x8
      {{16, 7}, {0}, {8}, {}, false},       // two tiles along dim 0
      {{5, 7}, {1, 0}, {8, 8}, {}, false},  // tiles swap the dims
      {{5, 4}, {0}, {8}, {}, false},        // 1x4x8: tile after dim 1
      {{4, 5}, {1}, {8}, {}, true},         // 4x1x8
      {{4, 5}, {1}, {8}, {1, 0}, true},     // 1x4x8
      {{4, 5, 6}, {}, {}, {1, 0, 2}, false} // a transpose
  };
  for (const Case &c : cases) {
    PackOp p = pack(tensor(c.source), c.pos, c.tiles, c.perm, true);
    ASSERT_TRUE(succeeded(verify(p)));
    EXPECT_EQ(p.isLikePad(), c.likePad)
        << "source " << c.source[0] << "x" << c.source[1];
  }

  // isLikeUnPad: the first t source dims are 1 and the last r map in order
  // onto the dest, so a rank-reducing slice at offset 0 is the result.
  struct UnCase {
    std::vector<int64_t> dest, pos, tiles, perm;
    bool likeUnPad;
  } unCases[] = {
      {{5, 7}, {0, 1}, {8, 8}, {}, true},  // 1x1x8x8 -> 5x7
      {{4, 5}, {1}, {8}, {}, false},       // 4x1x8: the 1 is not first
      {{4, 5}, {1}, {8}, {1, 0}, true},    // 1x4x8 -> 4x5
      {{5, 7}, {1, 0}, {8, 8}, {}, false}, // tiles in the wrong order
      {{16, 7}, {0}, {8}, {}, false},      // two tiles
      {{4, 5}, {}, {}, {}, true},          // a plain copy
      {{4, 5}, {}, {}, {1, 0}, false},     // a transpose
  };
  for (const UnCase &c : unCases) {
    // The packed source comes from a pack of the dest's shape.
    Value dest = tensor(c.dest);
    PackOp p = pack(dest, c.pos, c.tiles, c.perm, true);
    auto u = builder.create<UnPackOp>(loc, p.getResult(), dest,
                                      ArrayRef<int64_t>(c.pos), tiles(c.tiles),
                                      ArrayRef<int64_t>(c.perm));
    ASSERT_TRUE(succeeded(verify(u)));
    EXPECT_EQ(u.isLikeUnPad(), c.likeUnPad)
        << "dest " << c.dest[0] << "x" << c.dest[1];
  }
}

TEST_F(PackOpsTest, SlicesFoldIntoAnUnpackOnlyWhenEveryTileIsKept) {
  // Source 3x2x8x4 unpacks into 24x8 (dim 0 tiled by 8, dim 1 by 4).
  PackOp p = pack(tensor({24, 8}), {0, 1}, {8, 4});
  auto u = builder.create<UnPackOp>(loc, p.getResult(), tensor({24, 8}),
                                    ArrayRef<int64_t>{0, 1}, tiles({8, 4}));
  struct Case {
    std::vector<int64_t> offsets, sizes;
    bool folds;
  } cases[] = {
      {{0, 0}, {20, 8}, true}, // trims inside the last tile of dim 0
      {{0, 0}, {17, 5}, true},  {{0, 0}, {16, 8}, false}, // drops a whole tile
      {{0, 0}, {24, 4}, false}, {{1, 0}, {20, 8}, false}, // not at offset 0
  };
  for (const Case &c : cases) {
    SmallVector<OpFoldResult> offsets = tiles(c.offsets);
    SmallVector<OpFoldResult> sizes = tiles(c.sizes);
    SmallVector<OpFoldResult> strides = tiles({1, 1});
    auto slice = builder.create<tensor::ExtractSliceOp>(
        loc, u.getResult(), ArrayRef<OpFoldResult>(offsets),
        ArrayRef<OpFoldResult>(sizes), ArrayRef<OpFoldResult>(strides));
    EXPECT_EQ(u.canFoldSliceOp(slice), c.folds)
        << c.offsets[0] << ": " << c.sizes[0] << "x" << c.sizes[1];
  }
}

TEST_F(PackOpsTest, BufferFormsHaveNoResultsAndReadSourceWriteDest) {
  Value src = memref({16, 8}), dest = memref({2, 8, 8});
  auto p =
      builder.create<PackOp>(loc, src, dest, ArrayRef<int64_t>{0}, tiles({8}));
  auto u = builder.create<UnPackOp>(loc, dest, src, ArrayRef<int64_t>{0},
                                    tiles({8}));
  auto s = builder.create<SoftmaxOp>(loc, src, memref({16, 8}), 1);
  for (Operation *op : {p.getOperation(), u.getOperation(), s.getOperation()}) {
    ASSERT_TRUE(succeeded(verify(op))) << print(op);
    EXPECT_EQ(op->getNumResults(), 0u);
    EXPECT_TRUE(DestinationStyleOpInterface(op).hasPureBufferSemantics());
    SmallVector<MemoryEffects::EffectInstance> effects;
    cast<MemoryEffectOpInterface>(op).getEffects(effects);
    ASSERT_EQ(effects.size(), 2u) << print(op);
    EXPECT_EQ(effects[0].getEffect(), MemoryEffects::Effect::Read);
    EXPECT_EQ(effects[0].getValue(), op->getOperand(0));
    EXPECT_EQ(effects[1].getEffect(), MemoryEffects::Effect::Write);
    EXPECT_EQ(effects[1].getValue(), op->getOperand(1));
  }
  EXPECT_EQ(s.getDimension(), 1u);

  auto st = builder.create<SoftmaxOp>(loc, tensor({4, 8}), tensor({4, 8}), 0);
  ASSERT_TRUE(succeeded(verify(st)));
  EXPECT_EQ(st->getNumResults(), 1u);
  SmallVector<MemoryEffects::EffectInstance> none;
  cast<MemoryEffectOpInterface>(st.getOperation()).getEffects(none);
  EXPECT_TRUE(none.empty());
  // The init is the output.
  EXPECT_EQ(DestinationStyleOpInterface(st.getOperation()).getDpsInits()[0],
            st.getOutput());
}
