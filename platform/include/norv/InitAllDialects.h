//===- InitAllDialects.h - Registers every platform dialect -----*- C++ -*-===//
//
// One entry point that adds every dialect of the platform layer to a
// registry, so tools and tests load the same set. The list itself is in
// platform/lib/InitAll/InitAllDialects.cpp, one line per dialect.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class DialectRegistry;

/// Adds every dialect of the platform layer to `registry` (builtin is always
/// loaded by the context, so it is not listed). Inserting twice is harmless:
/// the registry keeps one entry per dialect.
void registerAllPlatformDialects(DialectRegistry &registry);
} // namespace norv
