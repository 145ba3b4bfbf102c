//===- RegistryTest.cpp - Dialect registry, loading, extensions -----------===//
#include "TestDialect.h"

#include <norv/IR/BuiltinDialect.h>
#include <norv/IR/DialectRegistry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace test;

namespace {

// Extensions are plain functions, so they record into a per-context log.
struct ExtensionLog {
  // Entries are appended in the order the extensions run, so comparing the whole vector checks
  // both which ones ran and when.
  std::vector<std::string> entries;
};

// The dialect type of the second parameter decides which dialect the extension belongs to, here
// TestDialect.
void logFirst(NorvContext *ctx, TestDialect *) {
  ctx->getOrCreateImpl<ExtensionLog>().entries.push_back("first");
}
void logSecond(NorvContext *ctx, TestDialect *) {
  ctx->getOrCreateImpl<ExtensionLog>().entries.push_back("second");
}
void loadOtherFromExtension(NorvContext *ctx, TestDialect *) {
  ExtensionLog &log = ctx->getOrCreateImpl<ExtensionLog>();
  // The entry is written before the nested load, so it comes ahead of whatever the other dialect's
  // extensions log. It also records whether "test" still counts as loading at this moment.
  log.entries.push_back(std::string("loading:") +
                        (ctx->isDialectLoading("test") ? "test" : "-"));
  ctx->loadDialect<OtherDialect>();
}
// Takes an OtherDialect, so it runs when "other" is loaded, whoever asks for that load.
void logOther(NorvContext *ctx, OtherDialect *dialect) {
  ctx->getOrCreateImpl<ExtensionLog>().entries.push_back(
      "other:" + dialect->getNamespace().str());
}

TEST(RegistryTest, ExtensionsDeduplicateByFunctionAndRunInOrder) {
  DialectRegistry registry;
  registry.insert<TestDialect, OtherDialect>();
  // The return value tells whether the extension was new. Five calls are made here and one repeats
  // logFirst, which leaves four entries.
  EXPECT_TRUE(registry.addExtension(&logFirst));
  EXPECT_TRUE(registry.addExtension(&loadOtherFromExtension));
  EXPECT_FALSE(registry.addExtension(&logFirst)); // same function: one entry
  EXPECT_TRUE(registry.addExtension(&logSecond));
  EXPECT_TRUE(registry.addExtension(&logOther));
  EXPECT_EQ(registry.getExtensions().size(), 4u);

  NorvContext ctx(registry);
  // Registering a dialect only makes it available. This query does not load it, so it returns
  // null.
  EXPECT_EQ(ctx.getLoadedDialect<OtherDialect>(), nullptr);
  ASSERT_NE(ctx.getOrLoadDialect("test"), nullptr);
  // The extension that loads "other" runs while "test" is still loading;
  // other's own extension runs inside that load, before logSecond.
  EXPECT_EQ(ctx.getOrCreateImpl<ExtensionLog>().entries,
            (std::vector<std::string>{"first", "loading:test", "other:other",
                                      "second"}));
  // The loading mark lasts only while the load runs and is gone once it has finished.
  EXPECT_FALSE(ctx.isDialectLoading("test"));

  // Loading again runs nothing.
  ctx.loadDialect<TestDialect>();
  EXPECT_EQ(ctx.getOrCreateImpl<ExtensionLog>().entries.size(), 4u);
}

TEST(RegistryTest, AppendedExtensionsRunAtOnceForLoadedDialects) {
  NorvContext ctx;
  ctx.loadDialect<TestDialect>();
  DialectRegistry registry;
  // No dialect is inserted into this registry, only extensions. Both dialects are loaded by type,
  // which needs no registry entry.
  registry.addExtension(&logFirst);
  registry.addExtension(&logOther); // other is not loaded: waits
  ctx.appendDialectRegistry(registry);
  EXPECT_EQ(ctx.getOrCreateImpl<ExtensionLog>().entries,
            (std::vector<std::string>{"first"}));
  ctx.appendDialectRegistry(registry); // nothing new
  EXPECT_EQ(ctx.getOrCreateImpl<ExtensionLog>().entries.size(), 1u);
  ctx.loadDialect<OtherDialect>();
  // The context kept the waiting extension from the append and runs it now that its dialect
  // arrives.
  EXPECT_EQ(ctx.getOrCreateImpl<ExtensionLog>().entries.back(), "other:other");
}

TEST(RegistryTest, NamesAndLoadedDialectsAreInNameOrder) {
  DialectRegistry registry;
  // Inserted in reverse name order, so the sorted result below cannot come from insertion order.
  registry.insert<ThirdDialect, TestDialect, OtherDialect>();
  std::vector<std::string> names;
  for (StringRef name : registry.getDialectNames())
    names.push_back(name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"other", "test", "third"}));

  NorvContext ctx(registry);
  // An unknown name gives null instead of a fatal error.
  EXPECT_EQ(ctx.getOrLoadDialect("unknown"), nullptr);
  ASSERT_EQ(ctx.getLoadedDialects().size(), 1u); // builtin is always there
  EXPECT_NE(ctx.getLoadedDialect<BuiltinDialect>(), nullptr);
  ctx.loadAllAvailableDialects();
  std::vector<std::string> loaded;
  for (Dialect *dialect : ctx.getLoadedDialects())
    loaded.push_back(dialect->getNamespace().str());
  // The registry supplies three of these names, while "builtin" comes from the context itself.
  EXPECT_EQ(loaded,
            (std::vector<std::string>{"builtin", "other", "test", "third"}));

  DialectRegistry copy;
  registry.appendTo(copy);
  EXPECT_TRUE(registry.isSubsetOf(copy));
}

TEST(RegistryTest, RegisteredOpsAreFoundByNameAndTypeID) {
  NorvContext ctx;
  // Ops become known when their dialect is loaded, so the same lookup finds nothing before that.
  EXPECT_FALSE(RegisteredOperationName::lookup("test.add", &ctx));
  ctx.loadDialect<TestDialect>();
  auto byName = RegisteredOperationName::lookup("test.add", &ctx);
  auto byID = RegisteredOperationName::lookup(wexo::TypeID::get<AddOp>(), &ctx);
  ASSERT_TRUE(byName && byID);
  // Both lookups lead to the same registered entry, whichever key is used.
  EXPECT_EQ(*byName, *byID);
  EXPECT_EQ(byName->getDialect().getNamespace(), "test");
  EXPECT_TRUE(byName->hasTrait<OpTrait::Commutative>());
  EXPECT_FALSE(byName->hasTrait<OpTrait::IsTerminator>());
  // True without any attachment, because AddOp lists CostInterface::Trait among its traits.
  EXPECT_TRUE(byName->hasInterface<CostInterface>());
  // A name built from a plain string resolves to the registered entry when there is one. An
  // unknown op of a loaded dialect still gets a name, just an unregistered one.
  EXPECT_EQ(OperationName("test.add", &ctx), *byName);
  EXPECT_FALSE(OperationName("test.nothing", &ctx).isRegistered());
}

struct Counter {
  int value = 0;
};
// Has no default constructor, so the context must pass itself in when it creates the object.
// Counter covers the case without a context argument.
struct NeedsContext {
  explicit NeedsContext(NorvContext *ctx) : ctx(ctx) {}
  NorvContext *ctx;
};

TEST(RegistryTest, ContextSingletonsAreCreatedOncePerContext) {
  NorvContext a, b;
  // The call returns a reference to the stored object, so the 3 written here is what the next call
  // on the same context reads. Context b has its own Counter, still at 0.
  a.getOrCreateImpl<Counter>().value = 3;
  EXPECT_EQ(a.getOrCreateImpl<Counter>().value, 3);
  EXPECT_EQ(b.getOrCreateImpl<Counter>().value, 0);
  EXPECT_EQ(a.getOrCreateImpl<NeedsContext>().ctx, &a);
}

} // namespace
