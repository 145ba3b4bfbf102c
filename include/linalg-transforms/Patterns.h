//===- Patterns.h - Pattern population functions of the library -*- C++ -*-===//
//
// The functions that add the library's rewrite patterns to a pattern set,
// one header per family. Each takes the set first.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/ControlFunctions.h>
