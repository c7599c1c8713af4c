/*
 * Both functions build text for the sqlite3 tool; shellQuote keeps path and statements one shell
 * word each, and the hex literal needs no SQL quote escaping.
 */
#include "support/SqliteCli.h"

#include "support/TestEnvironment.h"

namespace zeltest {

std::string sqliteQuery(const std::string& path, const std::string& sql, int* outExitCode) {
  std::string output =
      runCommand("sqlite3 " + shellQuote(path) + " " + shellQuote(sql), outExitCode);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

std::string sqlTextLiteral(const std::string& text) {
  return "CAST(X'" + toHex(text) + "' AS TEXT)";
}

}  // namespace zeltest
