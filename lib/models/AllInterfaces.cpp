//===- AllInterfaces.cpp - One registration of the library's models -------===//
//
// The umbrella a host calls once: the bufferization, sharding, subset and
// tiling models of the library and the value-bounds models of the linalg
// ops. The runtime-verification models keep their own registration.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Analysis/ValueBoundsOpModels.h>

void norv::linalg::registerAllDialectInterfaceImplementations(
    DialectRegistry &registry) {
  registerBufferizableOpInterfaceExternalModels(registry);
  registerShardingInterfaceExternalModels(registry);
  registerSubsetOpInterfaceExternalModels(registry);
  registerTilingInterfaceExternalModels(registry);
  registerValueBoundsOpInterfaceExternalModels(registry);
}
