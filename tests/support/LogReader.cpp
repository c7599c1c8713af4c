/*
 * Tests read a log file whole, then take its lines apart in memory. The line readers go through
 * readFile, so an unreadable file looks like an empty one: no lines, count zero. parseLogLine and
 * hasShape work on text alone and touch no file.
 */
#include "support/LogReader.h"

#include <sstream>

#include "support/TestEnvironment.h"

namespace zeltest {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int countLinesContaining(const std::string& path, const std::string& text) {
  int count = 0;
  for (const std::string& line : readLines(path)) {
    // A line counts once however often the text occurs in it.
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::string logsFolder() { return testHome() + "/Library/Logs"; }

bool parseLogLine(const std::string& text, LogLine& out) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (int field = 0; field < 9; ++field) {
    size_t separator = text.find(" | ", start);
    if (separator == std::string::npos) return false;
    fields.push_back(text.substr(start, separator - start));
    start = separator + 3;
  }
  // The size test comes first: it rejects "[]" and keeps front and back off an empty field.
  // Nothing has been written to out yet, so a rejected line leaves it unchanged.
  if (fields[1].size() < 3 || fields[1].front() != '[' || fields[1].back() != ']') return false;
  out.time = fields[0];
  out.level = fields[1].substr(1, fields[1].size() - 2);
  out.columns = fields[2];
  for (int field = 3; field < 8; ++field) out.columns += " | " + fields[field];
  out.tid = fields[8];
  // Whatever follows the ninth separator stays whole, so "x | y" remains one message.
  out.message = text.substr(start);
  return true;
}

bool hasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    bool digit = text[index] >= '0' && text[index] <= '9';
    if (shape[index] == '#' ? !digit : text[index] != shape[index]) return false;
  }
  return true;
}

}  // namespace zeltest
