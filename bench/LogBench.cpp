// Cost of one front-end log line against the floor it cannot go below: a
// plain write of an equally long line under the same process and file
// semaphores. Prints the ratio of the two medians (target: at most 1.1x).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/logging/FileSemaphore.h"
#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "bench/BenchRounds.h"
#include "support/LogLocks.h"

int main(int argc, char** argv) {
  char home[] = "/tmp/zel-logbench-XXXXXX";
  if (mkdtemp(home) == nullptr) return 2;
  setenv("HOME", home, 1);

  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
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
  zelbench::BenchRounds rounds;
  rounds.add("FrontEndLogLine", [logger](benchmark::State& state) {
    for (auto _ : state) logger->logInfo("Bench", "request %d finished with status %s", 42, "OK");
  });
  rounds.add("PlainWriteUnderBothLocks", [&](benchmark::State& state) {
    for (auto _ : state) {
      zel::logging::ProcessSemaphoreLock processHold(&processLock);
      zel::logging::FileSemaphoreLock fileHold(&fileLock);
      benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    }
  });
  bool ran = rounds.run(&argc, argv);
  rounds.printRatio("log line", "FrontEndLogLine", "PlainWriteUnderBothLocks", "target <= 1.1x");

  close(fd);
  // The set is removed just below whatever the count says.
  static_cast<void>(fileLock.release());
  zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(home, kProcessSemaphoreProjectId);
  std::error_code removeError;
  std::filesystem::remove_all(home, removeError);
  return ran && !removeError ? 0 : 1;
}
