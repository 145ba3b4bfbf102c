//===- Patterns.h - Pattern population functions of the library -*- C++ -*-===//
//
// The functions that add the library's rewrite patterns to a pattern set,
// one header per family. Each takes the set first.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Patterns/ConvRewrites.h>
#include <linalg-transforms/Patterns/ConvVectorization.h>
#include <linalg-transforms/Patterns/CopyVectorization.h>
#include <linalg-transforms/Patterns/DataLayout.h>
#include <linalg-transforms/Patterns/Decomposition.h>
#include <linalg-transforms/Patterns/DepthwiseConv.h>
#include <linalg-transforms/Patterns/DestinationStyle.h>
#include <linalg-transforms/Patterns/ElementwiseFolding.h>
#include <linalg-transforms/Patterns/FormConversions.h>
#include <linalg-transforms/Patterns/Fusion.h>
#include <linalg-transforms/Patterns/Im2col.h>
#include <linalg-transforms/Patterns/Morphing.h>
#include <linalg-transforms/Patterns/PackFolding.h>
#include <linalg-transforms/Patterns/Packing.h>
#include <linalg-transforms/Patterns/PadDecomposition.h>
#include <linalg-transforms/Patterns/PadFusion.h>
#include <linalg-transforms/Patterns/Reshape.h>
#include <linalg-transforms/Patterns/Specialization.h>
#include <linalg-transforms/Patterns/Tiling.h>
#include <linalg-transforms/Patterns/UnitDims.h>
#include <linalg-transforms/Patterns/Winograd.h>
#include <linalg-transforms/Transforms/ControlFunctions.h>
