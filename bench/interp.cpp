//===- interp.cpp - Throughput of the reference interpreter ---------------===//
//
// The interpreter library runs generated programs on f32 tensors:
//  - a matmul written as a linalg.generic (multiply, then add to the
//    accumulator) on N x N x N, reported in multiply-adds per second;
//  - a chain of four elementwise generics (add, multiply, subtract, maximum)
//    on N x N, reported in elements of the chain per second (N * N per run).
// Only the call is timed; parsing and building the arguments are not. The
// program prints the rate of the largest size of each against its goal, and
// the bytes the element storage of a 1M-element f32 tensor (the chain's
// result at 1024 x 1024) holds per element, against its goal.
//
//===----------------------------------------------------------------------===//
#include "ScalingReporter.h"

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Interp/Interpreter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace norv;
using namespace norv::interp;

namespace {

constexpr int64_t kMatmulSizes[] = {128, 256};
constexpr int64_t kChainSizes[] = {512, 1024};
constexpr double kMacGoal = 50e6;
constexpr double kElementGoal = 50e6;
constexpr double kBytesPerElementGoal = 5;

std::string tensorType(int64_t n) {
  return "tensor<" + std::to_string(n) + "x" + std::to_string(n) + "xf32>";
}

const char *kParallel2 = "[#linalg.iterator_type<parallel>, "
                         "#linalg.iterator_type<parallel>]";

/// func @matmul(%a, %b, %c) -> %c + %a * %b as one generic.
std::string buildMatmulText(int64_t n) {
  std::string t = tensorType(n);
  return "\"func.func\"() ({\n^bb0(%a: " + t + ", %b: " + t + ", %c: " + t +
         "):\n  %r = \"linalg.generic\"(%a, %b, %c) ({\n  ^bb0(%x: f32, %y: "
         "f32, %acc: f32):\n    %m = \"arith.mulf\"(%x, %y) : (f32, f32) -> "
         "f32\n    %s = \"arith.addf\"(%acc, %m) : (f32, f32) -> f32\n    "
         "\"linalg.yield\"(%s) : (f32) -> ()\n  }) {indexing_maps = "
         "[affine_map<(d0, d1, d2) -> (d0, d2)>, affine_map<(d0, d1, d2) -> "
         "(d2, d1)>, affine_map<(d0, d1, d2) -> (d0, d1)>], iterator_types = "
         "[#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>, "
         "#linalg.iterator_type<reduction>], operandSegmentSizes = "
         "array<i32: 2, 1>} : (" +
         t + ", " + t + ", " + t + ") -> " + t + "\n  \"func.return\"(%r) : (" +
         t + ") -> ()\n}) {function_type = (" + t + ", " + t + ", " + t +
         ") -> " + t + ", sym_name = \"matmul\"} : () -> ()\n";
}

/// func @chain(%a, %b): four elementwise generics, each on the previous
/// result and %b.
std::string buildChainText(int64_t n) {
  std::string t = tensorType(n);
  const char *ops[] = {"arith.addf", "arith.mulf", "arith.subf",
                       "arith.maximumf"};
  std::string text = "\"func.func\"() ({\n^bb0(%a: " + t + ", %b: " + t +
                     "):\n  %e = \"tensor.empty\"() : () -> " + t + "\n";
  std::string previous = "%a";
  for (int i = 0; i < 4; ++i) {
    std::string id = std::to_string(i);
    text += "  %v" + id + " = \"linalg.generic\"(" + previous +
            ", %b, %e) ({\n  ^bb0(%x" + id + ": f32, %y" + id + ": f32, %o" +
            id + ": f32):\n    %s" + id + " = \"" + ops[i] + "\"(%x" + id +
            ", %y" + id + ") : (f32, f32) -> f32\n    \"linalg.yield\"(%s" +
            id +
            ") : (f32) -> ()\n  }) {indexing_maps = [affine_map<(d0, d1) "
            "-> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, "
            "d1) -> (d0, d1)>], iterator_types = " +
            kParallel2 + ", operandSegmentSizes = array<i32: 2, 1>} : (" + t +
            ", " + t + ", " + t + ") -> " + t + "\n";
    previous = "%v" + id;
  }
  text += "  \"func.return\"(" + previous + ") : (" + t +
          ") -> ()\n}) {function_type = (" + t + ", " + t + ") -> " + t +
          ", sym_name = \"chain\"} : () -> ()\n";
  return text;
}

/// An n x n f32 tensor of small deterministic values.
RuntimeValue makeInput(NorvContext &context, int64_t n, int salt) {
  Type f32 = FloatType::getF32(&context);
  std::vector<Scalar> elements;
  elements.reserve(static_cast<size_t>(n * n));
  for (int64_t i = 0; i < n * n; ++i)
    elements.push_back(fromDouble(((i * 7 + salt) % 13) * 0.25 - 1.5, f32));
  return RuntimeValue::getShaped(RankedTensorType::get({n, n}, f32), {n, n},
                                 std::move(elements));
}

/// A parsed program and its inputs, ready to run.
struct Program {
  Program(const std::string &text, int64_t n, int numArgs)
      : context(makeRegistry()) {
    context.loadAllAvailableDialects();
    module = parseSourceString(text, &context);
    for (int i = 0; i < numArgs; ++i)
      args.push_back(makeInput(context, n, i));
  }
  static DialectRegistry makeRegistry() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    return registry;
  }

  NorvContext context;
  OwningOpRef<ModuleOp> module;
  std::vector<RuntimeValue> args;
};

void runProgram(benchmark::State &state, const std::string &text,
                StringRef entry, int numArgs, double workPerRun) {
  Program program(text, state.range(0), numArgs);
  if (!program.module) {
    state.SkipWithError("the generated program does not parse");
    return;
  }
  Interpreter interpreter(program.module.get());
  for (auto _ : state) {
    auto results = interpreter.call(entry, program.args);
    if (failed(results)) {
      state.SkipWithError(interpreter.getError().c_str());
      return;
    }
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(workPerRun));
}

void BM_InterpMatmul(benchmark::State &state) {
  int64_t n = state.range(0);
  runProgram(state, buildMatmulText(n), "matmul", 3,
             static_cast<double>(n * n * n));
}

void BM_InterpElementwiseChain(benchmark::State &state) {
  int64_t n = state.range(0);
  runProgram(state, buildChainText(n), "chain", 2, static_cast<double>(n * n));
}

BENCHMARK(BM_InterpMatmul)
    ->Arg(kMatmulSizes[0])
    ->Arg(kMatmulSizes[1])
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpElementwiseChain)
    ->Arg(kChainSizes[0])
    ->Arg(kChainSizes[1])
    ->Unit(benchmark::kMillisecond);

/// Prints the rate of `name` (work per run over its CPU time in ms) against
/// `goal`; returns whether it meets the goal.
bool printRate(const norv::bench::ScalingReporter &reporter,
               const std::string &name, double workPerRun, const char *unit,
               double goal) {
  double ms = reporter.getTime(name);
  if (ms <= 0) {
    std::printf("  %-36s did not run\n", name.c_str());
    return false;
  }
  double rate = workPerRun / (ms / 1000.0);
  bool ok = rate >= goal;
  std::printf("  %-36s %10.2f M %s/s  (goal >= %.0f M)  %s\n", name.c_str(),
              rate / 1e6, unit, goal / 1e6, ok ? "ok" : "BELOW GOAL");
  return ok;
}

/// Prints the bytes per element held by the elements of the chain's result
/// at 1024 x 1024 f32 against the goal.
void printBytesPerElement() {
  constexpr int64_t n = 1024;
  Program program(buildChainText(n), n, 2);
  FailureOr<std::vector<RuntimeValue>> results = failure();
  if (program.module) {
    Interpreter interpreter(program.module.get());
    results = interpreter.call("chain", program.args);
  }
  if (failed(results) || results->size() != 1) {
    std::printf("  %-36s did not run\n", "bytes per f32 tensor element");
    return;
  }
  const RuntimeValue &result = results->front();
  double perElement =
      static_cast<double>(result.getElementArray().getStorageBytes()) /
      static_cast<double>(result.getNumElements());
  std::printf("  %-36s %10.2f bytes     (goal <= %.0f)  %s\n",
              "bytes per f32 tensor element (1M)", perElement,
              kBytesPerElementGoal,
              perElement <= kBytesPerElementGoal ? "ok" : "ABOVE GOAL");
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  norv::bench::ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int64_t m = kMatmulSizes[1], c = kChainSizes[1];
  std::printf("\nInterpreter throughput (CPU time of the largest size):\n");
  printRate(reporter, "BM_InterpMatmul/" + std::to_string(m),
            static_cast<double>(m * m * m), "MAC", kMacGoal);
  printRate(reporter, "BM_InterpElementwiseChain/" + std::to_string(c),
            static_cast<double>(c * c), "elements", kElementGoal);
  printBytesPerElement();
  benchmark::Shutdown();
  return 0;
}
