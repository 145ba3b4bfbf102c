//===- AllInterfacesTest.cpp - The umbrella registration
//-------------------===//
//
// One call registers the bufferization, sharding, subset and tiling models
// and the value-bounds models of linalg, once each however often it is
// made; the runtime-verification models are left to their own call.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/InitAllDialects.h>
#include <norv/Interfaces/RuntimeVerifiableOpInterface.h>
#include <norv/Interfaces/SubsetOpInterface.h>
#include <norv/Interfaces/TilingInterface.h>
#include <norv/Interfaces/ValueBoundsOpInterface.h>

#include <gtest/gtest.h>

using namespace norv;

namespace {

// Fills one registry with the platform dialects and then the linalg models, and compares its
// extension count before the call, after it and after a repeat. The registry is then attached to a
// context and linalg is loaded, so that op names can be asked which interfaces they carry. No IR
// is built; the queries go through OperationName alone.
TEST(AllInterfaces, RegistersEachModelFamilyOnce) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  // The platform dialects may bring extensions of their own, so the five are measured as a
  // difference from this count.
  size_t before = registry.getExtensions().size();
  linalg::registerAllDialectInterfaceImplementations(registry);
  size_t once = registry.getExtensions().size();
  EXPECT_EQ(once - before, 5u);
  linalg::registerAllDialectInterfaceImplementations(registry);
  EXPECT_EQ(registry.getExtensions().size(), once);

  NorvContext context;
  context.appendDialectRegistry(registry);
  // The queries below need linalg loaded in a context that already has the registry, because the
  // models reach the ops through the dialect's extensions.
  context.loadDialect<linalg::LinalgDialect>();
  for (const char *name : {"linalg.matmul", "linalg.generic", "linalg.copy",
                           "linalg.conv_2d_nhwc_hwcf"}) {
    OperationName op(name, &context);
    EXPECT_TRUE(op.hasInterface<bufferization::BufferizableOpInterface>())
        << name;
    EXPECT_TRUE(op.hasInterface<shard::ShardingInterface>()) << name;
    EXPECT_TRUE(op.hasInterface<TilingInterface>()) << name;
    EXPECT_TRUE(op.hasInterface<ValueBoundsOpInterface>()) << name;
    EXPECT_FALSE(op.hasInterface<RuntimeVerifiableOpInterface>()) << name;
  }
  OperationName copy("linalg.copy", &context);
  EXPECT_TRUE(copy.hasInterface<SubsetOpInterface>());
  EXPECT_TRUE(copy.hasInterface<SubsetInsertionOpInterface>());
  OperationName matmul("linalg.matmul", &context);
  // The subset models belong to linalg.copy, so matmul serves as the counterexample.
  EXPECT_FALSE(matmul.hasInterface<SubsetInsertionOpInterface>());
  OperationName pack("linalg.pack", &context);
  EXPECT_TRUE(pack.hasInterface<bufferization::BufferizableOpInterface>());
  EXPECT_TRUE(pack.hasInterface<TilingInterface>());
}

} // namespace
