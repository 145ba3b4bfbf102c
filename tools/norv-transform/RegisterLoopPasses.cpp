//===- RegisterLoopPasses.cpp - Driver registration of the loop passes ----===//
#include "LibraryRegistration.h"

#include <linalg-transforms/Passes.h>

#include <norv/Pass/Pass.h>
#include <norv/Pass/PassRegistry.h>

// Hands over three loop-lowering factories that registerLibraryPasses() also registers, so a
// registry given to both functions receives each of them twice.
void norv::driver::registerLoopPasses(PassRegistry &registry) {
  registry.registerPass(createConvertLinalgToAffineLoopsPass);
  registry.registerPass(createConvertLinalgToLoopsPass);
  registry.registerPass(createConvertLinalgToParallelLoopsPass);
}
