//===- StructuredOpList.h - The structured ops that receive models -*- C++
//-*-===//
//
// The op classes of the structured ops that receive the per-op model
// families (tiling, bufferization, sharding, runtime verification), in the
// order the models are attached. Expands to a comma-separated class list in
// namespace norv::linalg, meant as a template argument pack.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgOps.h>

#define NORV_LINALG_STRUCTURED_OP_CLASSES                                      \
  AbsOp, AddOp, BatchMatmulOp, BatchMatvecOp, BatchMmt4DOp,                    \
      BatchReduceMatmulOp, BatchVecmatOp, BroadcastOp, CeilOp, ContractOp,     \
      Conv1DNcwFcwOp, Conv1DNwcWcfOp, Conv1DOp, Conv2DNchwFchwOp,              \
      Conv2DNchwFchwQOp, Conv2DNgchwFgchwOp, Conv2DNgchwGfchwOp,               \
      Conv2DNgchwGfchwQOp, Conv2DNhwcFhwcOp, Conv2DNhwcFhwcQOp,                \
      Conv2DNhwcHwcfOp, Conv2DNhwcHwcfQOp, Conv2DNhwgcGfhwcOp,                 \
      Conv2DNhwgcGfhwcQOp, Conv2DOp, Conv3DNcdhwFcdhwOp, Conv3DNdhwcDhwcfOp,   \
      Conv3DNdhwcDhwcfQOp, Conv3DOp, CopyOp, DepthwiseConv1DNcwCwOp,           \
      DepthwiseConv1DNwcWcOp, DepthwiseConv1DNwcWcmOp,                         \
      DepthwiseConv2DNchwChwOp, DepthwiseConv2DNhwcHwcOp,                      \
      DepthwiseConv2DNhwcHwcQOp, DepthwiseConv2DNhwcHwcmOp,                    \
      DepthwiseConv2DNhwcHwcmQOp, DepthwiseConv3DNcdhwCdhwOp,                  \
      DepthwiseConv3DNdhwcDhwcOp, DepthwiseConv3DNdhwcDhwcmOp, DivOp,          \
      DivUnsignedOp, DotOp, ElementwiseOp, ErfOp, ExpOp, FillOp, FillRng2DOp,  \
      FloorOp, GenericOp, LogOp, MapOp, MatmulOp, MatvecOp, MaxOp, MinOp,      \
      Mmt4DOp, MulOp, NegFOp, PoolingNchwMaxOp, PoolingNchwSumOp,              \
      PoolingNcwMaxOp, PoolingNcwSumOp, PoolingNdhwcMaxOp, PoolingNdhwcMinOp,  \
      PoolingNdhwcSumOp, PoolingNhwcMaxOp, PoolingNhwcMaxUnsignedOp,           \
      PoolingNhwcMinOp, PoolingNhwcMinUnsignedOp, PoolingNhwcSumOp,            \
      PoolingNwcMaxOp, PoolingNwcMaxUnsignedOp, PoolingNwcMinOp,               \
      PoolingNwcMinUnsignedOp, PoolingNwcSumOp, PowFOp,                        \
      QuantizedBatchMatmulOp, QuantizedMatmulOp, ReciprocalOp, ReduceOp,       \
      RoundOp, RsqrtOp, SelectOp, SqrtOp, SquareOp, SubOp, TanhOp,             \
      TransposeOp, VecmatOp
