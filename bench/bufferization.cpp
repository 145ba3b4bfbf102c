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

std::string buildChainText(int64_t n, bool allInPlace) {
  const std::string type = "tensor<16xf32>";
  const std::string attrs =
      "{indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>, "
      "affine_map<(d0) -> (d0)>], iterator_types = "
      "[#linalg.iterator_type<parallel>], operandSegmentSizes = "
      "array<i32: 2, 1>}";
  std::string text =
      "\"func.func\"() ({\n^bb0(%a: " + type + ", %b: " + type + "):\n";
  std::string previous = "%a";
  for (int64_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    std::string result = "%v" + id;
    std::string init = previous;
    if (i == 0 || (!allInPlace && i % 2 == 0)) {
      init = "%e" + id;
      text += "  " + init + " = \"tensor.empty\"() : () -> " + type + "\n";
    }
    const char *op = i % 2 ? "arith.mulf" : "arith.addf";
    text += "  " + result + " = \"linalg.generic\"(" + previous + ", %b, " +
            init + ") ({\n  ^bb0(%x" + id + ": f32, %y" + id + ": f32, %o" +
            id + ": f32):\n    %s" + id + " = \"" + op + "\"(%x" + id + ", %y" +
            id + ") : (f32, f32) -> f32\n    \"linalg.yield\"(%s" + id +
            ") : (f32) -> ()\n  }) " + attrs + " : (" + type + ", " + type +
            ", " + type + ") -> " + type + "\n";
    previous = result;
  }
  text += "  \"func.return\"(" + previous + ") : (" + type + ") -> ()\n}) " +
          "{function_type = (" + type + ", " + type + ") -> " + type +
          ", sym_name = \"chain\"} : () -> ()\n";
  return text;
}

void runChain(benchmark::State &state, bool allInPlace) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  linalg::registerBufferizableOpInterfaceExternalModels(registry);
  bufferization::registerBufferizableOpInterfaceExternalModels(registry);
  NorvContext context(registry);
  context.loadAllAvailableDialects();
  std::string text = buildChainText(state.range(0), allInPlace);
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
