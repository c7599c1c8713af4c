// Helpers shared by the logging tests: reading log lines back and cleaning
// up the System V sets that targets and the front end leave behind.
// Single-threaded test code only.
#pragma once

#include <string>
#include <vector>

namespace logtest {

// The lines of a file, without their line feeds.
std::vector<std::string> readLines(const std::string& path);

// "<HOME>/Library/Logs" of this test process.
std::string logsFolder();

// Permission bits of the set of ftok(path, projectId); -1 when there is none.
int semaphoreSetMode(const std::string& path, int projectId);

// The value of one semaphore of that set; -1 when there is none.
int semaphoreValue(const std::string& path, int projectId, int index);

// Removes the set of ftok(path, projectId) when it exists.
void removeSemaphoreSet(const std::string& path, int projectId);

// Permission bits of a file; -1 when it cannot be read.
int fileMode(const std::string& path);

// Creates (or grows/shrinks) a file to exactly size bytes.
bool makeFileOfSize(const std::string& path, long long size);

}  // namespace logtest
