//===- ScalingReporter.h - Prints how benchmark times scale -----*- C++ -*-===//
//
// A console reporter that also remembers the fastest CPU time per iteration
// of every benchmark run, and afterwards prints, for every pair of runs
// named `NAME/N` and `NAME/2N`, the ratio time(2N) / time(N) against a goal
// (the median stands in when only aggregates are reported).
// CPU time rather than wall time is used because the benchmarks run on
// shared machines; the minimum over repetitions filters out interference.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace norv::bench {

class ScalingReporter : public benchmark::ConsoleReporter {
public:
  /// Colours only when writing to a terminal.
  ScalingReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred)
        continue;
      double time = run.GetAdjustedCPUTime();
      if (run.run_type == Run::RT_Aggregate) {
        // With --benchmark_report_aggregates_only only aggregates arrive;
        // the median stands in for the fastest repetition then.
        if (run.aggregate_name == "median")
          medians[run.run_name.str()] = time;
        continue;
      }
      auto [it, inserted] = fastest.try_emplace(run.benchmark_name(), time);
      if (!inserted && time < it->second)
        it->second = time;
    }
    for (const auto &[name, time] : medians)
      fastest.try_emplace(name, time);
    ConsoleReporter::ReportRuns(runs);
  }

  /// Prints one line per `NAME/N`, `NAME/2N` pair; returns the number of
  /// pairs whose ratio exceeds `goal`.
  int printRatios(double goal) const {
    int overGoal = 0;
    std::printf("\nScaling (CPU time of NAME/2N over NAME/N, goal <= %.2f):\n",
                goal);
    for (const auto &[name, time] : fastest) {
      size_t slash = name.rfind('/');
      if (slash == std::string::npos)
        continue;
      char *end = nullptr;
      long long n = std::strtoll(name.c_str() + slash + 1, &end, 10);
      if (n <= 0 || *end != '\0')
        continue;
      std::string doubled = name.substr(0, slash + 1) + std::to_string(2 * n);
      auto other = fastest.find(doubled);
      if (other == fastest.end())
        continue;
      double ratio = other->second / time;
      bool ok = ratio <= goal;
      overGoal += ok ? 0 : 1;
      std::printf("  %-40s %8.3f  %s\n", (name + " -> x2").c_str(), ratio,
                  ok ? "ok" : "OVER GOAL");
    }
    return overGoal;
  }

  /// The fastest CPU time per iteration of `name` (in the run's time unit),
  /// or a negative value when it did not run.
  double getTime(const std::string &name) const {
    auto it = fastest.find(name);
    return it == fastest.end() ? -1.0 : it->second;
  }

private:
  // Ordered by name so the ratio table prints in a fixed order.
  std::map<std::string, double> fastest;
  std::map<std::string, double> medians;
};

/// Runs the benchmarks selected on the command line with a ScalingReporter
/// and prints the ratio table. Returns the process exit status.
inline int runWithScalingReport(int argc, char **argv, double goal) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(goal);
  benchmark::Shutdown();
  return 0;
}

} // namespace norv::bench
