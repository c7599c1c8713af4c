// Helpers shared by the client tests: the log file of this test process,
// the store file, and the records probe that reads and writes client records
// from a second process. Used from the test's main thread only.
#pragma once

#include <string>

namespace clienttest {

// Configures the log front end as a session does, so lines are written.
void enableLogging();

// Number of lines of this process's log file that contain inText.
int countLogLines(const std::string& inText);

// Path of the store file of the test's HOME.
std::string storePath();

// Runs SQL on the store file with the sqlite3 tool and returns its output
// without the final line end.
std::string sqlite(const std::string& inStatement);

// Runs the records probe in a new process with the given shell-quoted
// arguments and returns its standard output; outExitCode as runCommand.
std::string runProbe(const std::string& inArguments, int* outExitCode = nullptr);

}  // namespace clienttest
