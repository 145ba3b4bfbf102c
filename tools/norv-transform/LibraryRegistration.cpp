//===- LibraryRegistration.cpp - What the driver adds of the library ------===//
#include "LibraryRegistration.h"

void norv::registerLibraryPasses(PassRegistry &registry) {
  driver::registerLoopPasses(registry);
  driver::registerFusionPasses(registry);
}

void norv::registerLibraryInterfaces(DialectRegistry &registry) {
  driver::registerTilingModels(registry);
  driver::registerValueBoundsModels(registry);
}
