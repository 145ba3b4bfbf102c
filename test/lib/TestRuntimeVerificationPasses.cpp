//===- TestRuntimeVerificationPasses.cpp - Test pass of runtime checks ----===//
//
// "test-generate-runtime-verification" asks every op that implements
// `RuntimeVerifiableOpInterface` for its runtime checks, placed just before
// the op; each assertion's message names the op, its location and the
// check.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <norv/Interfaces/RuntimeVerifiableOpInterface.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;

namespace {

class TestGenerateRuntimeVerificationPass
    : public PassBase<TestGenerateRuntimeVerificationPass> {
public:
  TestGenerateRuntimeVerificationPass()
      : PassBase("test-generate-runtime-verification",
                 "TestGenerateRuntimeVerificationPass",
                 "Emit the runtime checks of every runtime-verifiable op") {}

  void runOnOperation() override {
    generateRuntimeVerificationChecks(getOperation());
  }
};

} // namespace

void norv::registerTestRuntimeVerificationPasses(PassRegistry &registry) {
  registry.registerPass<TestGenerateRuntimeVerificationPass>();
}
