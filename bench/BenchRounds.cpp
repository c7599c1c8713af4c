/*
 * Collects benchmarks, runs them in interleaved rounds and compares the medians. Entries wait in a
 * list until the run registers each of them once per round under an unchanged name; a custom
 * console reporter then files every successful time under that name in a map it shares with the
 * owner. Medians and ratios are computed from that map, so they mean something only after the run.
 */
#include "bench/BenchRounds.h"

#include <algorithm>
#include <cstdio>

namespace zelbench {

namespace {

// Keeps the console output and notes every successful round's time per
// iteration; aggregates of repetitions asked for on the command line are
// left out, so each round counts once.
class RoundReporter : public benchmark::ConsoleReporter {
 public:
  explicit RoundReporter(std::map<std::string, std::vector<double>>& times) : times_(times) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The adjusted time is in the run's own unit; dividing by the multiplier gives seconds. For
      // 2.5 ms: 2.5 * 1e9 / 1e3 = 2.5e6 ns.
      times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime() * 1e9 /
                                                   benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, std::vector<double>>& times_;  // the owner's per-round times
};

// Prints a time in the unit that keeps it readable.
void printTime(double nanos) {
  if (nanos >= 1e6)
    std::printf("%.2f ms", nanos / 1e6);
  else if (nanos >= 1e4)
    std::printf("%.1f us", nanos / 1e3);
  else
    std::printf("%.0f ns", nanos);
}

}  // namespace

void BenchRounds::add(const std::string& name, Body body, benchmark::TimeUnit unit) {
  entries_.push_back({name, std::move(body), unit});
}

bool BenchRounds::run(int* argc, char** argv) {
  for (int round = 0; round < rounds_; ++round) {
    // Rounds must stay the outer loop: benchmarks run in registration order, so swapping the loops
    // would bunch all rounds of one entry together.
    for (const Entry& entry : entries_)
      benchmark::RegisterBenchmark(entry.name.c_str(), entry.body)->Unit(entry.unit);
  }
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  RoundReporter reporter(times_);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

double BenchRounds::medianNanos(const std::string& name) const {
  auto found = times_.find(name);
  if (found == times_.end() || found->second.empty()) return 0;
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  // Seven rounds give index 3, the true middle; four give index 2, the upper of the two middle
  // values.
  return values[values.size() / 2];
}

void BenchRounds::printRatio(const char* label, const std::string& measured,
                             const std::string& baseline, const char* target) const {
  double ours = medianNanos(measured);
  double floor = medianNanos(baseline);
  if (ours <= 0 || floor <= 0) return;
  std::printf("%s, median of %d rounds: %s ", label, rounds_, measured.c_str());
  printTime(ours);
  std::printf(", %s ", baseline.c_str());
  printTime(floor);
  std::printf(", ratio %.2fx (%s)\n", ours / floor, target);
}

}  // namespace zelbench
