//===- ContextThreadingTest.cpp - The context's threading switch ----------===//
//
// A host that uses one context from several threads keeps threading on (the
// default) and every thread must find the same uniqued objects while the
// tables grow under it; a single-threaded host turns it off and uniquing
// must behave the same without the locks, also when it is turned back on.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace norv;

namespace {

/// A context-owned singleton made on first use.
struct Scratch {
  int value = 7;
};

/// Builds objects of every uniqued kind, enough of each that the tables
/// grow several times, and returns their identities in build order.
std::vector<const void *> buildAll(NorvContext *ctx) {
  std::vector<const void *> ids;
  Type f32 = Float32Type::get(ctx);
  for (int i = 0; i < 300; ++i) {
    Type elem = IntegerType::get(ctx, 1 + i % 64);
    ids.push_back(elem.getAsOpaquePointer());
    ids.push_back(RankedTensorType::get({i + 1, 4}, f32).getAsOpaquePointer());
    ids.push_back(IntegerAttr::get(elem, i).getAsOpaquePointer());
    StringAttr name = StringAttr::get(ctx, "name" + std::to_string(i));
    ids.push_back(name.getAsOpaquePointer());
    ids.push_back(DictionaryAttr::get(ctx, {NamedAttribute(name, name)})
                      .getAsOpaquePointer());
    AffineExpr e = getAffineDimExpr(i % 5, ctx) * (i + 2) +
                   getAffineSymbolExpr(i % 3, ctx).floorDiv(i % 4 + 2);
    ids.push_back(e.getAsOpaquePointer());
    ids.push_back(AffineMap::get(5, 3, e).getAsOpaquePointer());
    ids.push_back(OperationName("test.op" + std::to_string(i), ctx).getImpl());
  }
  ids.push_back(&ctx->getOrCreateImpl<Scratch>());
  return ids;
}

/// Runs `buildAll` on `kThreads` threads at once.
std::vector<std::vector<const void *>> buildOnThreads(NorvContext *ctx) {
  constexpr int kThreads = 8;
  std::vector<std::vector<const void *>> built(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { built[t] = buildAll(ctx); });
  for (std::thread &thread : threads)
    thread.join();
  return built;
}

TEST(ContextThreadingTest, ThreadsSharingOneContextAgree) {
  NorvContext ctx;
  ASSERT_TRUE(ctx.isMultithreadingEnabled());
  std::vector<std::vector<const void *>> built = buildOnThreads(&ctx);
  for (size_t t = 1; t < built.size(); ++t)
    EXPECT_EQ(built[t], built[0]) << "thread " << t;
  EXPECT_EQ(buildAll(&ctx), built[0]);
  EXPECT_EQ(ctx.getOrCreateImpl<Scratch>().value, 7);
}

TEST(ContextThreadingTest, UnlockedUniquingAndTurningThreadingBackOn) {
  NorvContext ctx;
  ctx.disableMultithreading();
  EXPECT_FALSE(ctx.isMultithreadingEnabled());
  std::vector<const void *> first = buildAll(&ctx);
  EXPECT_EQ(buildAll(&ctx), first);
  // Equal keys give equal objects, distinct keys distinct ones.
  EXPECT_EQ(first[0], IntegerType::get(&ctx, 1).getAsOpaquePointer());
  EXPECT_NE(first[0], first[8]);
  EXPECT_EQ(first[3], StringAttr::get(&ctx, "name0").getAsOpaquePointer());

  ctx.enableMultithreading();
  for (const std::vector<const void *> &ids : buildOnThreads(&ctx))
    EXPECT_EQ(ids, first);
}

} // namespace
