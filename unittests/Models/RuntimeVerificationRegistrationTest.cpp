//===- RuntimeVerificationRegistrationTest.cpp - Runtime-check models
//------===//
//
// Which linalg ops answer `RuntimeVerifiableOpInterface` after the
// registration, which dialects it loads, and that registering twice adds
// one extension.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/InitAllDialects.h>
#include <norv/Interfaces/RuntimeVerifiableOpInterface.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace norv;

namespace {

// Compares the state of a context before and after linalg is loaded with the runtime-check models
// registered. The registered linalg ops are then sorted by whether they have the interface, and
// both groups are checked by name. The second test needs no context, as it inspects the registry
// alone.
TEST(RuntimeVerificationRegistration, StructuredOpsGetTheModelAndDialectsLoad) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  linalg::registerRuntimeVerifiableOpInterfaceExternalModels(registry);
  NorvContext context;
  context.appendDialectRegistry(registry);
  // Appending the registry must not load these dialects. This baseline lets the same check at the
  // end show that loading linalg brought them in.
  for (const char *name : {"affine", "arith", "cf", "index", "tensor", "scf"})
    EXPECT_EQ(context.getLoadedDialect(name), nullptr) << name;
  context.loadDialect<linalg::LinalgDialect>();

  std::set<std::string> withModel, without;
  for (RegisteredOperationName info : context.getRegisteredOperations()) {
    // The context also lists the ops of the other loaded dialects, which would distort the count.
    if (info.getDialectNamespace() != "linalg")
      continue;
    std::string name = info.getStringRef().str();
    (info.hasInterface<RuntimeVerifiableOpInterface>() ? withModel : without)
        .insert(name);
  }
  // The exact count makes this test fail whenever an op gains or loses the model.
  EXPECT_EQ(withModel.size(), 91u);
  for (const char *name : {"linalg.matmul", "linalg.generic", "linalg.copy",
                           "linalg.fill", "linalg.conv_3d", "linalg.vecmat"})
    EXPECT_TRUE(withModel.count(name)) << name;
  // Finding a name in this set also proves that the op is registered, which its mere absence from
  // withModel would not.
  for (const char *name : {"linalg.softmax", "linalg.pack", "linalg.unpack",
                           "linalg.yield", "linalg.index"})
    EXPECT_TRUE(without.count(name)) << name;

  for (const char *name : {"affine", "arith", "cf", "index", "tensor", "scf"})
    EXPECT_NE(context.getLoadedDialect(name), nullptr) << name;
}

TEST(RuntimeVerificationRegistration, RegisteringTwiceAddsOneExtension) {
  DialectRegistry registry;
  linalg::registerRuntimeVerifiableOpInterfaceExternalModels(registry);
  linalg::registerRuntimeVerifiableOpInterfaceExternalModels(registry);
  // The registry starts out empty, so the total itself shows that the second call added nothing.
  ASSERT_EQ(registry.getExtensions().size(), 1u);
  EXPECT_EQ(registry.getExtensions()[0].dialectName, "linalg");
}

} // namespace
