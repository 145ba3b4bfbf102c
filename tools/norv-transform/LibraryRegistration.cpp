//===- LibraryRegistration.cpp - What the driver adds of the library ------===//
#include "LibraryRegistration.h"

#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Registration.h>

#include <norv/Analysis/ValueBoundsOpModels.h>
#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Pass/Pass.h>
#include <norv/Pass/PassRegistry.h>

// Fills the two registries handed in by the caller: pass factories go in uncalled, and interface
// models are added through the registration functions of the library and the platform.
void norv::registerLibraryPasses(PassRegistry &registry) {
  registry.registerPass(createConvertLinalgToAffineLoopsPass);
  registry.registerPass(createConvertLinalgToLoopsPass);
  registry.registerPass(createConvertLinalgToParallelLoopsPass);
  registry.registerPass(createLinalgElementwiseOpFusionPass);
  // A bare function name carries no default arguments and cannot choose among overloads, so the
  // lambda makes the call and offers a callable without parameters.
  registry.registerPass([] { return createLinalgFoldUnitExtentDimsPass(); });
  registry.registerPass(createLinalgGeneralizeNamedOpsPass);
  registry.registerPass(createLinalgSpecializeGenericOpsPass);
  registry.registerPass([] { return createLinalgMorphOpsPass(); });
  registry.registerPass(createLinalgFoldIntoElementwisePass);
  registry.registerPass(createLinalgInlineScalarOperandsPass);
  registry.registerPass(createSimplifyDepthwiseConvPass);
  registry.registerPass([] { return createLinalgBlockPackMatmul(); });
  registry.registerPass(createConvertElementwiseToLinalgPass);
}

void norv::registerLibraryInterfaces(DialectRegistry &registry) {
  linalg::registerAllDialectInterfaceImplementations(registry);
  linalg::registerRuntimeVerifiableOpInterfaceExternalModels(registry);
  bufferization::registerBufferizableOpInterfaceExternalModels(registry);
  // registerValueBoundsModels() makes this same call, so a registry given to both functions is
  // passed to it twice.
  registerAllValueBoundsOpInterfaceExternalModels(registry);
}
