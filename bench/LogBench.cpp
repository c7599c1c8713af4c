// Cost of one front-end log line against the floor it cannot go below: a
// plain write of an equally long line under the same process and file
// semaphores. Prints the ratio of the two medians (target: at most 1.5x).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/logging/FileSemaphore.h"
#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "tests/support/LogLocks.h"

namespace {

// Rounds of the two benchmarks, run alternately.
constexpr int kRounds = 7;

// Keeps the console output and notes every round's time per line.
class RoundReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }

  // Median time per line of one benchmark over its rounds; 0 when it did not run.
  double median(const std::string& name) {
    std::vector<double>& values = times[name];
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::map<std::string, std::vector<double>> times;  // benchmark name -> ns per line, per round
};

}  // namespace

int main(int argc, char** argv) {
  char home[] = "/tmp/zel-logbench-XXXXXX";
  if (mkdtemp(home) == nullptr) return 2;
  setenv("HOME", home, 1);

  Logger* logger = Logger::getInstance();
  logger->configure(4, "ZELLib", nullptr);
  const std::string path = logger->logFilePath();

  ProcessSemaphore processLock;
  zumi::FileSemaphore fileLock;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (!processLock.initForConsoleUser() || !fileLock.attach(path, zumi::kFileSemaphoreProjectId) ||
      fd < 0) {
    fprintf(stderr, "set-up failed\n");
    return 2;
  }
  // The same line the front end writes, made once.
  zumi::LogTargetDefault layout("layout");
  std::string line;
  layout.formatLine(0, 0, zumi::kLevelInfo, "", "BEK", "ZELLib", "Bench", "", "",
                    "request 42 finished with status OK", line);
  line.push_back('\n');

  // The two alternate, so drift of the machine and the growing file hit both alike.
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("FrontEndLogLine", [logger](benchmark::State& state) {
      for (auto _ : state) logger->logInfo("Bench", "request %d finished with status %s", 42, "OK");
    });
    benchmark::RegisterBenchmark("PlainWriteUnderBothLocks", [&](benchmark::State& state) {
      for (auto _ : state) {
        processLock.lock();
        fileLock.lock();
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
        fileLock.unlock();
        processLock.unlock();
      }
    });
  }

  benchmark::Initialize(&argc, argv);
  RoundReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double frontEnd = reporter.median("FrontEndLogLine");
  double plain = reporter.median("PlainWriteUnderBothLocks");
  if (frontEnd > 0 && plain > 0)
    printf(
        "median of %d rounds: front-end line %.0f ns, plain write %.0f ns, ratio %.2fx "
        "(target <= 1.5x)\n",
        kRounds, frontEnd, plain, frontEnd / plain);

  close(fd);
  fileLock.release();
  zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(home, kProcessSemaphoreProjectId);
  std::string remove = std::string("rm -rf '") + home + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
