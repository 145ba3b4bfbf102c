//===- InterfacesTest.cpp - Contraction and convolution markers -----------===//
//
// Which linalg ops answer to ContractionOpInterface and
// ConvolutionOpInterface once the dialect is loaded, and that a built op is
// seen through them with its operands.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <set>
#include <string>

using namespace norv;
using namespace norv::linalg;
using norv::test::LinalgFixture;

namespace {

/// The names (without "linalg.") of the linalg ops that have `Iface`.
template <typename Iface> std::set<std::string> opsWith(NorvContext &context) {
  // The std::set keeps the names sorted, so comparing it with an expected set does not depend on
  // the order in which ops were registered.
  std::set<std::string> names;
  for (RegisteredOperationName name : context.getRegisteredOperations()) {
    StringRef full = name.getStringRef();
    // The context also holds the ops of the dialects that linalg loads, so the prefix test has to
    // come first. It also guarantees the 7 characters that drop_front removes: "linalg.dot"
    // becomes "dot".
    if (full.starts_with("linalg.") && name.hasInterface<Iface>())
      names.insert(full.drop_front(7).str());
  }
  return names;
}

} // namespace

TEST_F(LinalgFixture, ContractionMarkerGoesToTheMatmulFamiliesAndContract) {
  // The comparison below is for the exact set, so an op that gains the interface fails the test
  // just as one that loses it does. A new contraction op needs its name added here.
  std::set<std::string> expected = {"batch_matmul",
                                    "batch_matmul_transpose_a",
                                    "batch_matmul_transpose_b",
                                    "batch_matvec",
                                    "batch_mmt4d",
                                    "batch_reduce_matmul",
                                    "batch_vecmat",
                                    "contract",
                                    "dot",
                                    "matmul",
                                    "matmul_transpose_a",
                                    "matmul_transpose_b",
                                    "matvec",
                                    "mmt4d",
                                    "vecmat"};
  EXPECT_EQ(opsWith<ContractionOpInterface>(context), expected);
}

TEST_F(LinalgFixture, ConvolutionMarkerGoesToEveryConvolutionAndPooling) {
  // Three checks work together on this set: its size, a sample of its members, and a name prefix
  // for each member. A replaced op that keeps the count at 47 can still be caught by the other
  // two.
  std::set<std::string> convs = opsWith<ConvolutionOpInterface>(context);
  // The 47 convolution and pooling ops, unquantized and quantized, plain,
  // depthwise and grouped.
  EXPECT_EQ(convs.size(), 47u);
  for (const char *name :
       {"conv_1d", "conv_3d", "conv_2d_nchw_fchw_q", "conv_2d_ngchw_gfchw",
        "depthwise_conv_1d_ncw_cw", "depthwise_conv_2d_nhwc_hwcm_q",
        "pooling_nwc_min_unsigned", "pooling_ndhwc_sum"})
    EXPECT_TRUE(convs.count(name)) << name;
  for (const std::string &name : convs)
    EXPECT_TRUE(StringRef(name).starts_with("conv_") ||
                StringRef(name).starts_with("depthwise_conv_") ||
                StringRef(name).starts_with("pooling_"))
        << name;
  // Nothing is both; quantized matmuls, fills and generics are neither.
  for (const std::string &name : opsWith<ContractionOpInterface>(context))
    EXPECT_FALSE(convs.count(name)) << name;
  for (const char *name :
       {"quantized_matmul", "quantized_batch_matmul", "fill_rng_2d", "generic",
        "copy", "elementwise", "pack", "winograd_filter_transform"}) {
    // The lookup needs the full name, so the prefix that opsWith strips is put back. A misspelled
    // or unregistered name stops at the ASSERT instead of dereferencing an empty optional.
    auto op = RegisteredOperationName::lookup(std::string("linalg.") + name,
                                              &context);
    ASSERT_TRUE(op.has_value()) << name;
    EXPECT_FALSE(op->hasInterface<ContractionOpInterface>()) << name;
    EXPECT_FALSE(op->hasInterface<ConvolutionOpInterface>()) << name;
  }
}

TEST_F(LinalgFixture, BuiltOpsAreSeenThroughTheMarkers) {
  // The shapes fit a matrix product: 4x3 times 3x5 gives 4x5.
  Value a = tensor({4, 3}), b = tensor({3, 5}), c = tensor({4, 5});
  auto matmul = builder.create<MatmulOp>(loc, ValueRange{a, b}, ValueRange{c});
  Operation *m = matmul.getOperation();
  // This must hold before the cast below, which requires the op to implement the interface.
  ASSERT_TRUE(isa<ContractionOpInterface>(m));
  EXPECT_FALSE(isa<ConvolutionOpInterface>(m));
  auto contraction = cast<ContractionOpInterface>(m);
  EXPECT_EQ(contraction.getLhs(), a);
  EXPECT_EQ(contraction.getRhs(), b);

  // No strides or dilations are passed, so width 6 under a filter of width 3 gives 6 - 3 + 1 = 4
  // output positions. The filter turns 3 input channels into 2.
  Value in = tensor({1, 6, 3}), w = tensor({3, 3, 2}), out = tensor({1, 4, 2});
  auto conv = builder.create<Conv1DNwcWcfOp>(
      loc, TypeRange{out.getType()}, ValueRange{in, w}, ValueRange{out});
  ASSERT_TRUE(isa<ConvolutionOpInterface>(conv.getOperation()));
  EXPECT_EQ(cast<ConvolutionOpInterface>(conv.getOperation()).getFilter(), w);
  // The builder puts every op of this test into the module, so this one call verifies both the
  // matmul and the convolution.
  EXPECT_TRUE(succeeded(verify(module)));
}
