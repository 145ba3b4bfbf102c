//===- LibraryRegistration.h - What the driver adds of the library -*- C++
//-*-===//
//
// The driver registers the library's passes and interface models (and the
// platform analyses' models) the way a host would.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class DialectRegistry;
class PassRegistry;

/// Every pass of the library.
void registerLibraryPasses(PassRegistry &registry);
/// Every interface model of the library and of the platform analyses.
void registerLibraryInterfaces(DialectRegistry &registry);
} // namespace norv
