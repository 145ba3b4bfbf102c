//===- WinogradOpsTest.cpp - Winograd transform op builders ---------------===//
//
// The builders of the three transform ops on tensors (one result) and on
// buffers (none), their F(m, r) accessor and their memory effects.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;
using namespace norv::linalg;
using norv::test::LinalgFixture;

namespace {
using Effects = SmallVector<MemoryEffects::EffectInstance>;
Effects effectsOf(Operation *op) {
  Effects effects;
  cast<MemoryEffectOpInterface>(op).getEffects(effects);
  return effects;
}
} // namespace

TEST_F(LinalgFixture, WinogradTransformsBuildOnTensorsAndBuffers) {
  // F(4, 3): alpha 6; a 10x10 input makes 2x2 tiles of 4x4 outputs.
  Value filter = tensor({2, 3, 3, 5}), filterOut = tensor({6, 6, 5, 2});
  auto ft = builder.create<WinogradFilterTransformOp>(
      loc, filterOut.getType(), filter, filterOut, WinogradConv2DFmr::F4x3);
  Value input = tensor({1, 10, 10, 5}), inputOut = tensor({6, 6, 2, 2, 1, 5});
  auto it = builder.create<WinogradInputTransformOp>(
      loc, inputOut.getType(), input, inputOut, WinogradConv2DFmr::F4x3);
  Value product = memref({6, 6, 2, 2, 1, 2}), out = memref({1, 8, 8, 2});
  auto ot = builder.create<WinogradOutputTransformOp>(loc, Type(), product, out,
                                                      WinogradConv2DFmr::F4x3);
  for (Operation *op :
       {ft.getOperation(), it.getOperation(), ot.getOperation()})
    ASSERT_TRUE(succeeded(verify(op))) << print(op);

  EXPECT_EQ(ft.getFmr(), WinogradConv2DFmr::F4x3);
  EXPECT_EQ(ft.getResult().getType(), filterOut.getType());
  EXPECT_TRUE(effectsOf(ft).empty());
  EXPECT_EQ(DestinationStyleOpInterface(it.getOperation()).getDpsInits()[0],
            inputOut);

  // On buffers: no result; the output transform adds into its output.
  EXPECT_EQ(ot->getNumResults(), 0u);
  Effects effects = effectsOf(ot);
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(effects[0].getEffect(), MemoryEffects::Effect::Read);
  EXPECT_EQ(effects[0].getValue(), product);
  EXPECT_EQ(effects[1].getEffect(), MemoryEffects::Effect::Read);
  EXPECT_EQ(effects[1].getValue(), out);
  EXPECT_EQ(effects[2].getEffect(), MemoryEffects::Effect::Write);

  // A 5x5 filter does not fit F(4, 3).
  auto bad = builder.create<WinogradFilterTransformOp>(
      loc, filterOut.getType(), tensor({2, 5, 5, 5}), filterOut,
      WinogradConv2DFmr::F4x3);
  EXPECT_TRUE(failed(verify(bad)));
}
