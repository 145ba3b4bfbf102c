//===- ir_core.cpp - Scaling and footprint of the IR core -------------===//
//
// Op creation and erasure in a chain, replacing all uses of a value with N
// uses, and uniquing of types, attributes and affine maps (in a context
// used from several threads, and for types and maps also in one with
// threading turned off, as the tools use it), each for N and
// 2N (goal: 2N costs at most 2.3x N), and the bytes one op with two
// operands and one result takes (goal: at most 160).
//
// The footprint is measured by this binary's replacement of the global
// allocation functions, which count the bytes live at any moment; the
// libraries allocate ops with ::operator new, so their allocations are seen.
//
//===----------------------------------------------------------------------===//
#include "ScalingReporter.h"

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Operation.h>
#include <norv/IR/OperationSupport.h>
#include <norv/IR/Value.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <vector>

using namespace norv;

//===----------------------------------------------------------------------===//
// Counting allocator
//===----------------------------------------------------------------------===//

namespace {
/// Bytes currently allocated through operator new, as malloc_usable_size
/// reports them (so allocator rounding is included).
std::atomic<int64_t> liveBytes{0};

void *countedAlloc(size_t size) {
  void *p = std::malloc(size ? size : 1);
  if (!p)
    std::abort(); // Out of memory: the benchmark cannot go on.
  liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                      std::memory_order_relaxed);
  return p;
}

void countedFree(void *p) {
  if (!p)
    return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)),
                      std::memory_order_relaxed);
  std::free(p);
}
} // namespace

void *operator new(size_t size) { return countedAlloc(size); }
void *operator new[](size_t size) { return countedAlloc(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  void *p = std::malloc(size ? size : 1);
  if (p)
    liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                        std::memory_order_relaxed);
  return p;
}
void operator delete(void *p) noexcept { countedFree(p); }
void operator delete[](void *p) noexcept { countedFree(p); }
void operator delete(void *p, size_t) noexcept { countedFree(p); }
void operator delete[](void *p, size_t) noexcept { countedFree(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept {
  countedFree(p);
}

//===----------------------------------------------------------------------===//
// Fixtures
//===----------------------------------------------------------------------===//

namespace {

struct CoreFixture {
  NorvContext ctx;
  Location loc;
  OperationName name;
  Type i32;

  CoreFixture()
      : loc(UnknownLoc::get(&ctx)), name("bench.op", &ctx),
        i32(IntegerType::get(&ctx, 32)) {
    ctx.allowUnregisteredDialects();
  }

  /// A detached op with `operands` and one i32 result.
  Operation *makeOp(ValueRange operands) {
    return Operation::create(loc, name, TypeRange(i32), operands,
                             NamedAttrList(), BlockRange(), 0);
  }
};

/// Creates N ops in a block, each using the previous op's result twice,
/// then erases them last to first.
void BM_CreateEraseChain(benchmark::State &state) {
  CoreFixture f;
  const int64_t n = state.range(0);
  Block block;
  Operation *root = f.makeOp({});
  block.push_back(root);
  std::vector<Operation *> ops;
  ops.reserve(static_cast<size_t>(n));
  for (auto _ : state) {
    Value previous = root->getResult(0);
    for (int64_t i = 0; i < n; ++i) {
      Value operands[] = {previous, previous};
      Operation *op = f.makeOp(ValueRange(ArrayRef<Value>(operands)));
      block.push_back(op);
      ops.push_back(op);
      previous = op->getResult(0);
    }
    while (!ops.empty()) {
      ops.back()->erase();
      ops.pop_back();
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

/// Replaces all N uses of one value with another, back and forth.
void BM_ReplaceAllUses(benchmark::State &state) {
  CoreFixture f;
  const int64_t n = state.range(0);
  Block block;
  Operation *a = f.makeOp({});
  Operation *b = f.makeOp({});
  block.push_back(a);
  block.push_back(b);
  for (int64_t i = 0; i < n; ++i)
    block.push_back(f.makeOp(ValueRange(a->getResult(0))));
  Value from = a->getResult(0), to = b->getResult(0);
  for (auto _ : state) {
    from.replaceAllUsesWith(to);
    std::swap(from, to);
  }
  state.SetItemsProcessed(state.iterations() * n);
  for (Operation &op : block)
    op.dropAllReferences();
}

/// Makes N distinct uniqued objects with `make(ctx, i)` in a fresh context
/// (made and destroyed outside the timed part), then looks each up again.
/// With `threaded` false the context has threading turned off, as the tools
/// run it, and uniquing takes no lock.
template <typename MakeFn>
void uniquingBenchmark(benchmark::State &state, MakeFn make,
                       bool threaded = true) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto ctx = std::make_unique<NorvContext>();
    ctx->enableMultithreading(threaded);
    state.ResumeTiming();
    for (int round = 0; round < 2; ++round)
      for (int64_t i = 0; i < n; ++i)
        benchmark::DoNotOptimize(make(ctx.get(), i));
    state.PauseTiming();
    ctx.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}

void BM_UniqueIntegerAttr(benchmark::State &state) {
  uniquingBenchmark(state, [](NorvContext *ctx, int64_t i) {
    return IntegerAttr::get(IntegerType::get(ctx, 64), i).getAsOpaquePointer();
  });
}

const void *makeTensorType(NorvContext *ctx, int64_t i) {
  int64_t shape[] = {i + 1, 4};
  return RankedTensorType::get(shape, FloatType::getF32(ctx))
      .getAsOpaquePointer();
}

AffineMap makeAffineMap(NorvContext *ctx, int64_t i) {
  return AffineMap::get(1, 0, getAffineDimExpr(0, ctx) + i);
}

void BM_UniqueTensorType(benchmark::State &state) {
  uniquingBenchmark(state, makeTensorType);
}
void BM_UniqueTensorTypeUnlocked(benchmark::State &state) {
  uniquingBenchmark(state, makeTensorType, /*threaded=*/false);
}

void BM_UniqueAffineMap(benchmark::State &state) {
  uniquingBenchmark(state, makeAffineMap);
}
void BM_UniqueAffineMapUnlocked(benchmark::State &state) {
  uniquingBenchmark(state, makeAffineMap, /*threaded=*/false);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int64_t n : {10'000, 20'000, 100'000, 200'000})
    b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_CreateEraseChain)->Apply(sizes);
BENCHMARK(BM_ReplaceAllUses)->Apply(sizes);
BENCHMARK(BM_UniqueIntegerAttr)->Apply(sizes);
BENCHMARK(BM_UniqueTensorType)->Apply(sizes);
BENCHMARK(BM_UniqueTensorTypeUnlocked)->Apply(sizes);
BENCHMARK(BM_UniqueAffineMap)->Apply(sizes);
BENCHMARK(BM_UniqueAffineMapUnlocked)->Apply(sizes);

/// The live bytes one op with two operands and one result adds, averaged
/// over many ops appended to a block (the name, type and location are made
/// beforehand, so only the op itself is counted).
double bytesPerOp() {
  CoreFixture f;
  Block block;
  Operation *root = f.makeOp({});
  block.push_back(root);
  Value v = root->getResult(0);
  constexpr int kOps = 10'000;
  int64_t before = liveBytes.load();
  for (int i = 0; i < kOps; ++i) {
    Value operands[] = {v, v};
    block.push_back(f.makeOp(ValueRange(ArrayRef<Value>(operands))));
  }
  int64_t after = liveBytes.load();
  for (Operation &op : block)
    op.dropAllReferences();
  return static_cast<double>(after - before) / kOps;
}

} // namespace

int main(int argc, char **argv) {
  double bytes = bytesPerOp();
  int status = norv::bench::runWithScalingReport(argc, argv, 2.3);
  std::printf("\nFootprint: one op with two operands and one result takes "
              "%.1f bytes (goal <= 160; Operation::getAllocationSize: %zu)\n",
              bytes, Operation::getAllocationSize(1, 0, 0, 2));
  return status;
}
