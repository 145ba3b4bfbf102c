//===- LibraryRegistration.cpp - What the driver adds of the library ------===//
#include "LibraryRegistration.h"

#include <linalg-transforms/Passes.h>

#include <norv/Pass/PassRegistry.h>

void norv::registerLibraryPasses(PassRegistry &registry) {
  driver::registerLoopPasses(registry);
  driver::registerFusionPasses(registry);
  registry.registerPass([] { return createLinalgFoldUnitExtentDimsPass(); });
}

void norv::registerLibraryInterfaces(DialectRegistry &registry) {
  driver::registerTilingModels(registry);
  driver::registerValueBoundsModels(registry);
}
