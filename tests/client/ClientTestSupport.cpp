#include "tests/client/ClientTestSupport.h"

#include <sstream>

#include "base/logging/Logger.h"
#include "support/TestEnvironment.h"

namespace clienttest {

void enableLogging() { Logger::getInstance()->configure(4, "ZELLib", nullptr); }

int countLogLines(const std::string& inText) {
  std::istringstream lines(zeltest::readFile(Logger::getInstance()->logFilePath()));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(inText) != std::string::npos) ++count;
  }
  return count;
}

std::string storePath() { return zeltest::testHome() + "/.local/share/Vexil/ZUMI/vks.db"; }

std::string sqlite(const std::string& inStatement) {
  return zeltest::runCommand("sqlite3 " + zeltest::shellQuote(storePath()) + " " +
                             zeltest::shellQuote(inStatement));
}

std::string runProbe(const std::string& inArguments, int* outExitCode) {
  return zeltest::runCommand(std::string(ZEL_RECORDS_PROBE) + " " + inArguments, outExitCode);
}

}  // namespace clienttest
