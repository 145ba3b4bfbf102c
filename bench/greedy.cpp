//===- greedy.cpp - Scaling of the greedy pattern driver ------------------===//
//
// Two workloads, each at N and 2N ops: a chain of adds that fold one by one
// into constants (each fold makes the next add foldable; every folded
// constant merges with an existing one), and a chain of
// ops that one pattern rewrites. A driver that revisits only what changed
// scales linearly, so the 2N time stays close to twice the N time; the
// program prints that ratio for N = 10k and 100k.
//
//===----------------------------------------------------------------------===//
#include "../test/lib/TestDialect.h"

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace norv;
using namespace norv::testdialect;

namespace {

struct Fixture {
  Fixture() {
    DialectRegistry registry;
    registerTestDialect(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
  }
  NorvContext context;
};

/// A module whose body holds `n` chained ops ending in a sink.
ModuleOp buildChain(NorvContext &context, int64_t n, bool foldable) {
  OpBuilder b(&context);
  Location loc = b.getUnknownLoc();
  ModuleOp module = ModuleOp::create(loc);
  b.setInsertionPointToStart(module.getBody());
  Type i32 = b.getI32Type();
  Value one = b.create<ConstantOp>(loc, b.getIntegerAttr(i32, 1));
  Value minusOne = b.create<ConstantOp>(loc, b.getIntegerAttr(i32, -1));
  Value current = one;
  for (int64_t i = 0; i < n; ++i) {
    if (foldable) {
      // Alternating +1 / -1 keeps the folded values to {1, 2}, so the time
      // is the driver's, not that of uniquing N distinct attributes.
      current = b.create<AddOp>(loc, current, i % 2 ? minusOne : one);
    } else {
      OperationState state(loc, OpA::getOperationName());
      state.addOperands(current);
      state.addTypes(i32);
      current = b.create(state)->getResult(0);
    }
  }
  b.create<SinkOp>(loc, ValueRange(current));
  return module;
}

void runChain(benchmark::State &state, bool foldable) {
  Fixture fixture;
  RewritePatternSet patterns(&fixture.context);
  populateTestGreedyPatterns(patterns, /*alwaysRewrite=*/false);
  FrozenRewritePatternSet frozen(std::move(patterns));
  for (auto _ : state) {
    state.PauseTiming();
    ModuleOp module = buildChain(fixture.context, state.range(0), foldable);
    state.ResumeTiming();
    LogicalResult result =
        applyPatternsGreedily(module.getOperation()->getRegion(0), frozen);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    module.getOperation()->erase();
    state.ResumeTiming();
  }
}

void BM_FoldChain(benchmark::State &state) { runChain(state, true); }
void BM_RewriteChain(benchmark::State &state) { runChain(state, false); }

BENCHMARK(BM_FoldChain)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteChain)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);

/// Console output plus the real time of every run, by run name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *name : {"BM_FoldChain", "BM_RewriteChain"}) {
    for (int n : {10000, 100000}) {
      std::string small = std::string(name) + "/" + std::to_string(n);
      std::string large = std::string(name) + "/" + std::to_string(2 * n);
      auto s = reporter.times.find(small), l = reporter.times.find(large);
      if (s == reporter.times.end() || l == reporter.times.end() ||
          s->second <= 0)
        continue;
      double ratio = l->second / s->second;
      std::printf("%s: time(2N)/time(N) at N=%d: %.2f (limit 2.30)%s\n", name,
                  n, ratio, ratio <= 2.3 ? "" : "  EXCEEDED");
    }
  }
  benchmark::Shutdown();
  return 0;
}
