// A fixture for the logging tests: a folder of log files whose semaphore
// sets are cleaned up around each test. Log lines are read back with
// support/LogReader.h, sets looked at with support/LogLocks.h.
// Single-threaded test code only.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zumi {
class LogTargetDefault;
}

namespace logtest {

// Runs body in a forked child under an alarm of alarmSeconds and gives its
// exit code: body's result, or 128 + the signal that ended it (SIGALRM when
// it ran out of time), or 125 when body threw.
int runInChild(unsigned alarmSeconds, const std::function<int()>& body);

// Makes the calling process the given user for good (no supplementary
// groups); false when that is not possible.
bool becomeUser(uid_t uid, gid_t gid);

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
