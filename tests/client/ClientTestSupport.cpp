#include "tests/client/ClientTestSupport.h"

#include "base/logging/Logger.h"
#include "support/LogReader.h"
#include "support/SqliteCli.h"
#include "support/TestEnvironment.h"

namespace clienttest {

void enableLogging() {
  Logger::getInstance()->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
}

int countLogLines(const std::string& inText) {
  return zeltest::countLinesContaining(Logger::getInstance()->logFilePath(), inText);
}

std::string storePath() { return zeltest::testHome() + "/.local/share/Vexil/ZUMI/vks.db"; }

std::string sqlite(const std::string& inStatement) {
  return zeltest::sqliteQuery(storePath(), inStatement);
}

std::string runProbe(const std::string& inArguments, int* outExitCode) {
  return zeltest::runCommand(std::string(ZEL_RECORDS_PROBE) + " " + inArguments, outExitCode);
}

}  // namespace clienttest
