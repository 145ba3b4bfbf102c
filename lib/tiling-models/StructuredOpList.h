//===- StructuredOpList.h - The structured ops of the dialect ---*- C++ -*-===//
//
// The op classes of the 91 structured ops that receive the per-op interface
// models (tiling, bufferization), in registration order. Used inside
// namespace norv::linalg.
//
//===----------------------------------------------------------------------===//
#pragma once

// Expands to a bare comma-separated run of op class names that serves as a template argument list:
// `registerAll<NORV_STRUCTURED_OPS>(ctx)` turns it into one parameter pack and handles the classes
// from left to right. Because it is a macro, the unqualified names are looked up where it is
// expanded, so the class declarations must be visible there, while this header includes none
// itself. The last entry carries no comma, since a trailing one would break the argument list, and
// each line before it needs its backslash. `PackOp` and `UnPackOp` are absent because they have
// tiling models of their own.
#define NORV_STRUCTURED_OPS                                                    \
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
