//===- text.cpp - Parse and print speed of the IR text format ---------===//
//
// Parses and prints generated modules of N ops, for N and 2N, and prints how
// the time scales (goal: 2N costs at most 2.3x N) and the ops per second.
// Two shapes: "Nested" is many functions of about a hundred ops each, a mix
// of arithmetic-like ops and generic-like ops with a body region; "Flat" is
// one function holding every op, which stresses the per-scope tables of the
// parser and printer (value names, numbering).
//
//===----------------------------------------------------------------------===//
#include "ScalingReporter.h"

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/AsmPrinter.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>

#include <wexo/raw_ostream.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using namespace norv;

namespace {

/// Text of a module of exactly `numOps` ops (not counting the implicit
/// module): functions of about `opsPerFunction` ops. Every fifth op of a
/// body is a "test.generic" whose region holds a "test.mul" and a
/// "test.yield"; the others are "test.add" chained through the previous
/// result.
std::string generateModule(int64_t numOps, int64_t opsPerFunction) {
  std::string text;
  text.reserve(static_cast<size_t>(numOps) * 64);
  int64_t ops = 0;
  for (int64_t function = 0; ops < numOps; ++function) {
    text += "\"func.func\"() ({\n^bb0(%a: i32, %b: f32):\n";
    ops += 2; // The function and its return.
    std::string previous = "%a";
    for (int64_t k = 0; k < opsPerFunction && ops < numOps; ++k) {
      std::string id = std::to_string(k);
      if (k % 5 == 4 && ops + 3 <= numOps) {
        text += "  %v" + id + " = \"test.generic\"(" + previous +
                ", %a) ({\n  ^bb0(%x" + id + ": i32, %y" + id +
                ": i32):\n    %s" + id + " = \"test.mul\"(%x" + id + ", %y" +
                id +
                ") {tag = 3 : i64} : (i32, i32) -> i32\n"
                "    \"test.yield\"(%s" +
                id + ") : (i32) -> ()\n  }) : (i32, i32) -> i32\n";
        ops += 3;
      } else {
        text += "  %v" + id + " = \"test.add\"(" + previous +
                ", %a) : (i32, i32) -> i32\n";
        ops += 1;
      }
      previous = "%v" + id;
    }
    text += "  \"func.return\"() : () -> ()\n}) {function_type = (i32, f32) "
            "-> (), sym_name = \"f" +
            std::to_string(function) + "\"} : () -> ()\n";
  }
  return text;
}

std::unique_ptr<NorvContext> makeContext() {
  DialectRegistry registry;
  registry.insert<func::FuncDialect>();
  auto ctx = std::make_unique<NorvContext>(registry);
  ctx->loadAllAvailableDialects();
  ctx->allowUnregisteredDialects();
  return ctx;
}

OwningOpRef<ModuleOp> parse(const std::string &text, NorvContext *ctx) {
  ParserConfig config;
  config.allowUnregistered = true;
  return parseSourceString(text, ctx, "bench.nir", config);
}

/// Each iteration parses into a fresh context (made and destroyed outside
/// the timed part), as a tool does.
void parseBenchmark(benchmark::State &state, int64_t opsPerFunction) {
  const int64_t numOps = state.range(0);
  std::string text = generateModule(numOps, opsPerFunction);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<NorvContext> ctx = makeContext();
    state.ResumeTiming();
    OwningOpRef<ModuleOp> module = parse(text, ctx.get());
    if (!module) {
      state.SkipWithError("the generated module did not parse");
      break;
    }
    state.PauseTiming();
    module = nullptr;
    ctx.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * numOps);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}

void printBenchmark(benchmark::State &state, int64_t opsPerFunction) {
  const int64_t numOps = state.range(0);
  std::unique_ptr<NorvContext> ctx = makeContext();
  std::string text = generateModule(numOps, opsPerFunction);
  OwningOpRef<ModuleOp> module = parse(text, ctx.get());
  if (!module) {
    state.SkipWithError("the generated module did not parse");
    return;
  }
  std::string output;
  output.reserve(text.size() * 2);
  for (auto _ : state) {
    output.clear();
    wexo::raw_string_ostream os(output);
    printOperation(module->getOperation(), os);
    os.flush();
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * numOps);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(output.size()));
}

void BM_ParseNested(benchmark::State &state) { parseBenchmark(state, 100); }
void BM_PrintNested(benchmark::State &state) { printBenchmark(state, 100); }
void BM_ParseFlat(benchmark::State &state) { parseBenchmark(state, INT64_MAX); }
void BM_PrintFlat(benchmark::State &state) { printBenchmark(state, INT64_MAX); }

void sizes(benchmark::internal::Benchmark *b) {
  for (int64_t n : {10'000, 20'000, 100'000, 200'000})
    b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseNested)->Apply(sizes);
BENCHMARK(BM_PrintNested)->Apply(sizes);
BENCHMARK(BM_ParseFlat)->Apply(sizes);
BENCHMARK(BM_PrintFlat)->Apply(sizes);

} // namespace

int main(int argc, char **argv) {
  return norv::bench::runWithScalingReport(argc, argv, 2.3);
}
