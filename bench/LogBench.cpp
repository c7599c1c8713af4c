// Cost of one front-end log line against the floor it cannot go below: a
// plain write of an equally long line under the same process and file
// semaphores. Prints the ratio of the two medians (target: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "base/logging/FileSemaphore.h"
#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"

namespace {

// Keeps the console output and notes each benchmark's median time.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // benchmark name -> median ns per line
};

void removeSet(const std::string& path, int projectId) {
  key_t key = ftok(path.c_str(), projectId);
  int semid = key == -1 ? -1 : semget(key, 0, 0);
  if (semid >= 0) semctl(semid, 0, IPC_RMID);
}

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

  benchmark::RegisterBenchmark("FrontEndLogLine", [logger](benchmark::State& state) {
    for (auto _ : state) logger->logInfo("Bench", "request %d finished with status %s", 42, "OK");
  })->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("PlainWriteUnderBothLocks", [&](benchmark::State& state) {
    for (auto _ : state) {
      processLock.lock();
      fileLock.lock();
      benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
      fileLock.unlock();
      processLock.unlock();
    }
  })->Repetitions(5)->ReportAggregatesOnly(true);

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double frontEnd = reporter.medians["FrontEndLogLine"];
  double plain = reporter.medians["PlainWriteUnderBothLocks"];
  if (frontEnd > 0 && plain > 0)
    printf("front-end line / plain write under both locks: %.2fx (target <= 1.5x)\n",
           frontEnd / plain);

  close(fd);
  fileLock.release();
  removeSet(path, zumi::kFileSemaphoreProjectId);
  removeSet(home, kProcessSemaphoreProjectId);
  std::string remove = std::string("rm -rf '") + home + "'";
  return system(remove.c_str()) == 0 ? 0 : 1;
}
