//===- fusion.cpp - Scaling of the elementwise fusion pass ----------------===//
//
// The pass "linalg-fuse-elementwise-ops" on one function holding a chain of
// N elementwise generic ops, each reading the previous result and the
// function's second argument. The chain fuses into a single generic whose
// body holds all N computations, so the work is at least linear in N; the
// program prints time(2N) / time(N) against the goal 2.3 for N = 1k and 10k.
//
//===----------------------------------------------------------------------===//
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

/// The text of a function with `n` chained elementwise generics on
/// tensor<16xf32>, alternating an add and a multiply with the second
/// argument.
std::string buildChainText(int64_t n) {
  const std::string type = "tensor<16xf32>";
  const std::string attrs =
      "{indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>, "
      "affine_map<(d0) -> (d0)>], iterator_types = "
      "[#linalg.iterator_type<parallel>], operandSegmentSizes = "
      "array<i32: 2, 1>}";
  std::string text = "\"func.func\"() ({\n^bb0(%a: " + type + ", %b: " + type +
                     "):\n  %e = \"tensor.empty\"() : () -> " + type + "\n";
  std::string previous = "%a";
  for (int64_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    std::string result = "%v" + id;
    const char *op = i % 2 ? "arith.mulf" : "arith.addf";
    // Value names are unique per function, nested regions included.
    text += "  " + result + " = \"linalg.generic\"(" + previous +
            ", %b, %e) ({\n  ^bb0(%x" + id + ": f32, %y" + id + ": f32, %o" +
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

void BM_FuseElementwiseChain(benchmark::State &state) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  NorvContext context(registry);
  context.loadAllAvailableDialects();
  std::string text = buildChainText(state.range(0));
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
