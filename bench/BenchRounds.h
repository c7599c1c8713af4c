// Alternating rounds for benchmarks that compare a path with its baseline:
// each benchmark added runs once per round, in turn, so drift of a noisy
// machine hits all alike; ratios are taken between medians over the rounds.
// Owned by main; the benchmarks run on the calling thread.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelbench {

// Rounds each benchmark runs unless a caller asks for another number.
constexpr int kDefaultRounds = 7;

class BenchRounds {
 public:
  using Body = std::function<void(benchmark::State&)>;

  explicit BenchRounds(int rounds = kDefaultRounds) : rounds_(rounds) {}

  // Adds a benchmark that runs once in every round, after those added before it.
  void add(const std::string& name, Body body, benchmark::TimeUnit unit = benchmark::kNanosecond);

  // Registers the rounds, then parses the command line and runs them (a
  // --benchmark_filter may leave some out). Returns false when a benchmark
  // flag on the command line was not understood.
  bool run(int* argc, char** argv);

  // Median time per iteration of a benchmark over its rounds, in
  // nanoseconds; 0 when it did not run or failed in every round.
  double medianNanos(const std::string& name) const;

  // Prints "<label>: <measured> <time>, <baseline> <time>, ratio <r>x (<target>)"
  // from the medians, or nothing when either did not run.
  void printRatio(const char* label, const std::string& measured, const std::string& baseline,
                  const char* target) const;

  int rounds() const { return rounds_; }

 private:
  struct Entry {
    std::string name;          // the benchmark's name in the output
    Body body;                 // one round's measured loop
    benchmark::TimeUnit unit;  // unit of its console output
  };
  int rounds_;                                        // runs of every benchmark
  std::vector<Entry> entries_;                        // the benchmarks, in running order
  std::map<std::string, std::vector<double>> times_;  // name -> ns per iteration, per round
};

}  // namespace zelbench
