//===- StructuredOpList.h - The structured ops that receive models -*- C++
//-*-===//
//
// Private to lib/. The op classes of the structured-op list, in list order,
// as one macro for the model registrations that attach a template model to
// each of them (`registerAll<NORV_LINALG_STRUCTURED_OPS>(ctx)` inside
// `namespace norv::linalg` or with its names in scope). linalg.generic is in
// the list; linalg.pack, linalg.unpack and linalg.softmax are not.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgOps.h>

#define NORV_LINALG_STRUCTURED_OPS                                             \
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
