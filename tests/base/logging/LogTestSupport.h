// Helpers shared by the logging tests: reading log lines back and cleaning
// up the System V sets that targets and the front end leave behind.
// Single-threaded test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zumi {
class LogTargetDefault;
}

namespace logtest {

// The lines of a file, without their line feeds.
std::vector<std::string> readLines(const std::string& path);

// "<HOME>/Library/Logs" of this test process.
std::string logsFolder();

// Shape of a time stamp: '#' stands for one digit.
constexpr const char* kStampShape = "##/##/## ##:##:##:###";

// True when text has the shape: '#' matches one digit, any other character itself.
bool hasShape(const std::string& text, const std::string& shape);

// Permission bits of the set of ftok(path, projectId); -1 when there is none.
int semaphoreSetMode(const std::string& path, int projectId);

// The value of one semaphore of that set; -1 when there is none.
int semaphoreValue(const std::string& path, int projectId, int index);

// Removes the set of ftok(path, projectId) when it exists.
void removeSemaphoreSet(const std::string& path, int projectId);

// Permission bits of a file; -1 when it cannot be read.
int fileMode(const std::string& path);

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
