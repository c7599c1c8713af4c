#include "CapturedLog.h"

#include <algorithm>

#include "../logging/LogTestSupport.h"
#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "support/TestEnvironment.h"

namespace platformtest {

namespace {

// The front end keeps its sets for the life of the process, so they are
// removed only once every test of the process has run; registered for every
// test program that links this file, since any failing call may log.
class SemaphoreCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    logtest::removeSemaphoreSet(zeltest::testHome(), kProcessSemaphoreProjectId);
    logtest::removeSemaphoreSet(logtest::logsFolder() + "/Silvo.log",
                                zumi::kFileSemaphoreProjectId);
  }
};

::testing::Environment* const semaphoreCleanup =
    ::testing::AddGlobalTestEnvironment(new SemaphoreCleanup);

}  // namespace

void CapturedLogTest::SetUp() { Logger::getInstance()->configure(6, "PlatformTest", nullptr); }

std::vector<std::string> CapturedLogTest::messages() const {
  std::vector<std::string> found;
  for (const std::string& line : logtest::readLines(Logger::getInstance()->logFilePath())) {
    // "time | [LEVEL] | c1 | c2 | c3 | c4 | a | b | tid | message": the
    // message follows the ninth separator and may hold separators itself.
    std::vector<size_t> separators;
    for (size_t at = line.find(" | "); at != std::string::npos && separators.size() < 9;
         at = line.find(" | ", at + 3))
      separators.push_back(at);
    if (separators.size() < 9) continue;
    std::string level = line.substr(separators[0] + 3, separators[1] - separators[0] - 3);
    if (level.size() < 3 || level.front() != '[' || level.back() != ']') continue;
    found.push_back(level.substr(1, level.size() - 2) + " " + line.substr(separators[8] + 3));
  }
  return found;
}

bool CapturedLogTest::logged(const std::string& level, const std::string& text) const {
  std::vector<std::string> all = messages();
  return std::find(all.begin(), all.end(), level + " " + text) != all.end();
}

std::string CapturedLogTest::logText() const {
  return zeltest::readFile(Logger::getInstance()->logFilePath());
}

}  // namespace platformtest
