//===- bufferization.cpp - Scaling of the one-shot bufferization ----------===//
//
// The one-shot analysis and driver on one function holding a chain of N
// elementwise generic ops. Every op reads the previous result and the
// function's second argument; even ops write into a new empty tensor, odd
// ops overwrite the previous result in place, so both fresh allocations
// and in-place alias chains grow with N. The program prints
// time(2N) / time(N) against the goal 2.3 for N = 1k and 10k.
//
//===----------------------------------------------------------------------===//
#include "GenericChain.h"
#include "ScalingReporter.h"

#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace norv;

namespace {

void runChain(benchmark::State &state, bool allInPlace) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  linalg::registerBufferizableOpInterfaceExternalModels(registry);
  bufferization::registerBufferizableOpInterfaceExternalModels(registry);
  NorvContext context(registry);
  context.loadAllAvailableDialects();
  std::string text =
      bench::buildGenericChainText(state.range(0), [allInPlace](int64_t i) {
        // Even ops write a fresh tensor, odd ones overwrite in place.
        return i == 0 || (!allInPlace && i % 2 == 0)
                   ? bench::ChainInit::Fresh
                   : bench::ChainInit::Previous;
      });
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> module = parseSourceString(text, &context);
    bufferization::BufferizationOptions options;
    bufferization::BufferizationState bufferizationState;
    state.ResumeTiming();
    LogicalResult result = bufferization::runOneShotBufferize(
        module.get().getOperation(), options, bufferizationState);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    module.reset();
    state.ResumeTiming();
  }
}

void BM_BufferizeChain(benchmark::State &state) { runChain(state, false); }
void BM_BufferizeInPlaceChain(benchmark::State &state) {
  runChain(state, true);
}

BENCHMARK(BM_BufferizeChain)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferizeInPlaceChain)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return norv::bench::runWithScalingReport(argc, argv, 2.3);
}
