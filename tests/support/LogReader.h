// Reading log files back in tests: their lines, the layout of a line taken
// apart, and the logs folder of the test's HOME. Plain file reads, so any
// test program and any thread may use it; nothing here logs.
#pragma once

#include <string>
#include <vector>

namespace zeltest {

// The lines of a file, without their line feeds; none when it cannot be read.
std::vector<std::string> readLines(const std::string& path);

// Number of lines of a file that contain text.
int countLinesContaining(const std::string& path, const std::string& text);

// "<HOME>/Library/Logs" of this test process.
std::string logsFolder();

// One log line taken apart at its separators:
// "time | [LEVEL] | c1 | c2 | c3 | c4 | a | b | tid | message".
struct LogLine {
  std::string time;     // the time stamp as written
  std::string level;    // the level's name inside the brackets
  std::string columns;  // c1 .. b joined by " | "
  std::string tid;      // the thread id column
  std::string message;  // the text after the ninth separator (may hold separators)
};

// Splits a line; false when it lacks nine separators or a bracketed level.
bool parseLogLine(const std::string& text, LogLine& out);

// Shape of a time stamp: '#' stands for one digit.
constexpr const char* kStampShape = "##/##/## ##:##:##:###";

// True when text has the shape: '#' matches one digit, any other character itself.
bool hasShape(const std::string& text, const std::string& shape);

}  // namespace zeltest
