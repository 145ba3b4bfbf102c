//===- RegisterDialects.h - The dialects the driver can load ----*- C++ -*-===//
//
// One list of every dialect the driver knows. A new dialect is added with one
// `insert<...>()` line in RegisterDialects.cpp.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class DialectRegistry;

/// Adds every dialect of the platform layer (builtin is always loaded, so
/// this is func and whatever dialects follow) to `registry`.
void registerAllPlatformDialects(DialectRegistry &registry);
} // namespace norv
