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
/// Adds one extension to `registry` that, when "linalg" is loaded, attaches
/// the tiling and partial-reduction models to every structured op and the
/// tiling models to linalg.pack and linalg.unpack. Adding it twice adds one
/// extension.
void registerTilingInterfaceExternalModels(DialectRegistry &registry);
/// Adds one extension that attaches only the tiling models of linalg.pack
/// and linalg.unpack when "linalg" is loaded.
void registerTilingInterfaceExternalModelsForPackUnPackOps(
    DialectRegistry &registry);
/// Adds one extension that, when "linalg" is loaded, loads the affine,
/// arith, scf and tensor dialects and attaches the sharding model to every
/// structured op.
void registerShardingInterfaceExternalModels(DialectRegistry &registry);

/// Adds one extension that, when "linalg" is loaded, attaches the
/// runtime-verification model to every structured op and then loads the
/// dialects its checks are made of (affine, arith, cf, index, tensor, scf).
/// Not part of `registerAllDialectInterfaceImplementations`.
void registerRuntimeVerifiableOpInterfaceExternalModels(
    DialectRegistry &registry);

/// Adds one extension that, when "linalg" is loaded, attaches to linalg.copy
/// its `SubsetOpInterface` model and then its `SubsetInsertionOpInterface`
/// model: a copy operates on the whole of its destination.
void registerSubsetOpInterfaceExternalModels(DialectRegistry &registry);
/// Adds one extension that, when "linalg" is loaded, attaches the
/// bufferization models to every structured op, then to linalg.softmax,
/// linalg.pack and linalg.unpack.
void registerBufferizableOpInterfaceExternalModels(DialectRegistry &registry);

/// Registers, in this order, the bufferization, sharding, subset and tiling
/// models of the library and the platform's value-bounds models of the
/// linalg ops: one extension each, so calling it twice adds nothing. The
/// runtime-verification models are not among them.
void registerAllDialectInterfaceImplementations(DialectRegistry &registry);
} // namespace linalg
} // namespace norv
