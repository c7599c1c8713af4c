#include "CapturedLog.h"

#include <algorithm>

#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "support/LogLocks.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"

namespace platformtest {

namespace {

// The front end keeps its sets for the life of the process, so they are
// removed only once every test of the process has run; registered for every
// test program that links this file, since any failing call may log.
class SemaphoreCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    zeltest::removeLogLockSet(zeltest::testHome(), kProcessSemaphoreProjectId);
    zeltest::removeLogLockSet(zeltest::logsFolder() + "/Silvo.log", zumi::kFileSemaphoreProjectId);
  }
};

::testing::Environment* const semaphoreCleanup =
    ::testing::AddGlobalTestEnvironment(new SemaphoreCleanup);

}  // namespace

void CapturedLogTest::SetUp() { Logger::getInstance()->configure(6, "PlatformTest", nullptr); }

std::vector<std::string> CapturedLogTest::messages() const {
  std::vector<std::string> found;
  for (const std::string& text : zeltest::readLines(Logger::getInstance()->logFilePath())) {
    zeltest::LogLine line;
    if (zeltest::parseLogLine(text, line)) found.push_back(line.level + " " + line.message);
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
