//===- Registration.h - Interface models of the library --------*- C++ -*-===//
//
// Functions that add the library's interface models to a dialect registry;
// the models attach when the dialect they serve is loaded.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class DialectRegistry;

namespace linalg {
/// Attaches the tiling and partial-reduction models to every structured op
/// and the tiling models to linalg.pack and linalg.unpack.
void registerTilingInterfaceExternalModels(DialectRegistry &registry);
/// Attaches only the tiling models of linalg.pack and linalg.unpack.
void registerTilingInterfaceExternalModelsForPackUnPackOps(
    DialectRegistry &registry);
} // namespace linalg
} // namespace norv
