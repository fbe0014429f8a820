#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace marloway::bench {

// Google Benchmark's console report, plain (no colour codes, so the figure
// lines stay plain text), keeping each run's adjusted real time by a key of
// the caller's choosing.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  using KeyOf = std::function<std::string(const Run& run)>;
  explicit FigureReporter(KeyOf keyOf) : ConsoleReporter(OO_None), keyOf_(std::move(keyOf)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      times[keyOf_(run)] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;  // in each run's own unit

 private:
  KeyOf keyOf_;
};

}  // namespace marloway::bench
