//===- SpecializeConvolutions.cpp - Generic ops to named convolutions -----===//
//
// The convolution arm of specialization: a convolution-like generic is
// compared with each named convolution and pooling op in a fixed order and
// replaced by the first that computes it, with the strides and dilations the
// platform's matcher read off its maps.
//
//===----------------------------------------------------------------------===//
#include "SpecializeDetail.h"

#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The named ops without strides and dilations attributes.
template <typename ConvOp> constexpr bool hasWindowAttributes() {
  return !std::is_same_v<ConvOp, Conv1DOp> &&
         !std::is_same_v<ConvOp, Conv2DOp> && !std::is_same_v<ConvOp, Conv3DOp>;
}

/// Builds `ConvOp` on the generic's operands with the matched window
/// parameters and replaces the generic by it.
template <typename ConvOp>
FailureOr<LinalgOp>
specializeToConvOp(RewriterBase &rewriter, GenericOp genericOp,
                   ArrayRef<int64_t> dilations, ArrayRef<int64_t> strides) {
  SmallVector<Value> inputs = genericOp.getDpsInputs();
  SmallVector<Value> inits = genericOp.getDpsInits();
  SmallVector<Type> resultTypes;
  if (genericOp.hasPureTensorSemantics())
    for (Value init : inits)
      resultTypes.push_back(init.getType());
  Location loc = genericOp.getOperation()->getLoc();
  ConvOp convOp;
  if constexpr (hasWindowAttributes<ConvOp>()) {
    Attribute stridesAttr = rewriter.getI64TensorAttr(strides);
    Attribute dilationsAttr = rewriter.getI64TensorAttr(dilations);
    convOp =
        rewriter.create<ConvOp>(loc, TypeRange(resultTypes), ValueRange(inputs),
                                ValueRange(inits), stridesAttr, dilationsAttr);
  } else {
    (void)dilations;
    (void)strides;
    convOp = rewriter.create<ConvOp>(loc, TypeRange(resultTypes),
                                     ValueRange(inputs), ValueRange(inits));
  }
  rewriter.replaceOp(genericOp.getOperation(), convOp.getOperation());
  return LinalgOp(convOp.getOperation());
}

/// Tries `ConvOps` in order; the first whose matcher accepts is built.
template <typename... ConvOps>
FailureOr<LinalgOp> specializeToFirstMatch(RewriterBase &rewriter,
                                           GenericOp genericOp) {
  FailureOr<LinalgOp> result = failure();
  LinalgOp linalgOp(genericOp.getOperation());
  auto tryOne = [&](auto *tag) {
    using ConvOp = std::remove_pointer_t<decltype(tag)>;
    std::optional<DilationsAndStrides> match =
        matchConvolutionOpOfType<ConvOp>(linalgOp);
    if (!match)
      return false;
    result = specializeToConvOp<ConvOp>(rewriter, genericOp, match->dilations,
                                        match->strides);
    return true;
  };
  (void)(tryOne(static_cast<ConvOps *>(nullptr)) || ...);
  return result;
}

} // namespace

FailureOr<LinalgOp>
norv::linalg::detail::specializeLinalgConvolutions(RewriterBase &rewriter,
                                                   GenericOp genericOp) {
  // A generic mixing buffer operands with tensor results would lose its
  // results in the named op, which takes results only on pure tensors.
  if (!genericOp.hasPureTensorSemantics() &&
      genericOp.getOperation()->getNumResults() != 0)
    return failure();
  return specializeToFirstMatch<
      Conv1DOp, Conv1DNwcWcfOp, Conv1DNcwFcwOp, Conv2DOp, Conv2DNhwcHwcfOp,
      Conv2DNhwcHwcfQOp, Conv2DNhwcFhwcOp, Conv2DNhwcFhwcQOp, Conv2DNchwFchwOp,
      Conv2DNchwFchwQOp, Conv2DNgchwFgchwOp, Conv2DNgchwGfchwOp,
      Conv2DNgchwGfchwQOp, Conv2DNhwgcGfhwcOp, Conv2DNhwgcGfhwcQOp, Conv3DOp,
      Conv3DNdhwcDhwcfOp, Conv3DNdhwcDhwcfQOp, Conv3DNcdhwFcdhwOp,
      DepthwiseConv1DNcwCwOp, DepthwiseConv1DNwcWcOp, DepthwiseConv1DNwcWcmOp,
      DepthwiseConv2DNchwChwOp, DepthwiseConv2DNhwcHwcOp,
      DepthwiseConv2DNhwcHwcQOp, DepthwiseConv2DNhwcHwcmOp,
      DepthwiseConv2DNhwcHwcmQOp, DepthwiseConv3DNdhwcDhwcOp,
      DepthwiseConv3DNcdhwCdhwOp, DepthwiseConv3DNdhwcDhwcmOp, PoolingNhwcMaxOp,
      PoolingNhwcMinOp, PoolingNhwcSumOp, PoolingNhwcMaxUnsignedOp,
      PoolingNhwcMinUnsignedOp, PoolingNchwSumOp, PoolingNchwMaxOp,
      PoolingNwcSumOp, PoolingNcwSumOp, PoolingNwcMaxOp,
      PoolingNwcMaxUnsignedOp, PoolingNcwMaxOp, PoolingNwcMinOp,
      PoolingNwcMinUnsignedOp, PoolingNdhwcSumOp, PoolingNdhwcMaxOp,
      PoolingNdhwcMinOp>(rewriter, genericOp);
}
