// A fixture for the logging tests: a folder of log files whose semaphore
// sets are cleaned up around each test. Log lines are read back with
// support/LogReader.h, sets looked at with support/LogLocks.h.
// Single-threaded test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zumi {
class LogTargetDefault;
}

namespace logtest {

// A folder of log files of its own; the semaphore sets of every file noted
// in paths are removed in teardown. A set that an ended test process left
// under the key of a new file (ftok keys repeat when inodes are reused) is
// removed before the file is used. Registered targets are never deleted
// (the registry keeps pointing at them).
class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A target named name on folder/file at the level; registered when asked.
  zumi::LogTargetDefault* makeTarget(const std::string& name, const std::string& file, int level,
                                     bool registerIt);

  // Creates a log file of exactly size bytes with no set under its key.
  bool newLogFile(const std::string& path, long long size);

  std::string folder;              // the targets' folder
  std::vector<std::string> paths;  // log files whose sets go in teardown
};

}  // namespace logtest
