//===- fusion.cpp - Scaling of the elementwise fusion pass ----------------===//
//
// The pass "linalg-fuse-elementwise-ops" on one function holding a chain of
// N elementwise generic ops, each reading the previous result and the
// function's second argument. The chain fuses into a single generic whose
// body holds all N computations, so the work is at least linear in N; the
// program prints time(2N) / time(N) against the goal 2.3 for N = 1k and 10k.
//
//===----------------------------------------------------------------------===//
#include "GenericChain.h"
#include "ScalingReporter.h"

#include <linalg-transforms/Passes.h>

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/Pass.h>
#include <norv/Pass/PassManager.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace norv;

namespace {

void BM_FuseElementwiseChain(benchmark::State &state) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  NorvContext context(registry);
  context.loadAllAvailableDialects();
  std::string text = bench::buildGenericChainText(
      state.range(0), [](int64_t) { return bench::ChainInit::Shared; });
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = parseSourceString(text, &context);
    PassManager pm(&context);
    pm.enableVerifier(false);
    pm.addPass(createLinalgElementwiseOpFusionPass());
    state.ResumeTiming();
    LogicalResult result = pm.run(module.get().getOperation());
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    module.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FuseElementwiseChain)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return norv::bench::runWithScalingReport(argc, argv, 2.3);
}
