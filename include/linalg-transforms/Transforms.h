//===- Transforms.h - Transformation functions of the library --*- C++ -*-===//
//
// The transformation functions of the linalg transformation library with
// their option and result records, one header per family: tiling and tile
// sizes, loops and interchange, pad and vector hoisting, producer fusion,
// elementwise fusion, reshape propagation.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/Bufferization.h>
#include <linalg-transforms/Transforms/BufferizeToAllocation.h>
#include <linalg-transforms/Transforms/ControlFunctions.h>
#include <linalg-transforms/Transforms/ConvRewrites.h>
#include <linalg-transforms/Transforms/CopyVectorization.h>
#include <linalg-transforms/Transforms/DataLayout.h>
#include <linalg-transforms/Transforms/DestinationStyle.h>
#include <linalg-transforms/Transforms/FormConversions.h>
#include <linalg-transforms/Transforms/Fusion.h>
#include <linalg-transforms/Transforms/Hoisting.h>
#include <linalg-transforms/Transforms/Im2col.h>
#include <linalg-transforms/Transforms/Loops.h>
#include <linalg-transforms/Transforms/Packing.h>
#include <linalg-transforms/Transforms/PadDecomposition.h>
#include <linalg-transforms/Transforms/Padding.h>
#include <linalg-transforms/Transforms/ProducerFusion.h>
#include <linalg-transforms/Transforms/Promotion.h>
#include <linalg-transforms/Transforms/Reshape.h>
#include <linalg-transforms/Transforms/Specialization.h>
#include <linalg-transforms/Transforms/SplitReduction.h>
#include <linalg-transforms/Transforms/Tiling.h>
#include <linalg-transforms/Transforms/UnitDims.h>
#include <linalg-transforms/Transforms/Vectorization.h>
#include <linalg-transforms/Transforms/Winograd.h>
