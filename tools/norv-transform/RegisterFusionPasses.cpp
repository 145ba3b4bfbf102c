//===- RegisterFusionPasses.cpp - Driver registration of the fusion passes ===//
//
// The elementwise fusion pass, as a host would register it.
//
//===----------------------------------------------------------------------===//
#include "LibraryRegistration.h"

#include <linalg-transforms/Passes.h>

#include <norv/Pass/Pass.h>
#include <norv/Pass/PassRegistry.h>

void norv::driver::registerFusionPasses(PassRegistry &registry) {
  registry.registerPass(createLinalgElementwiseOpFusionPass);
}
