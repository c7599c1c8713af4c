/*
 * Signs table templates by running openssl through the shell on files in scratch folders, and
 * reads the dispatch log back for checks. A signature passes through files from signed range to
 * raw signature, then returns as Base64 text that replaces the placeholder. Failed steps are
 * reported as test expectations, not through return values. A log tail marks the log's length when
 * built and rereads the file on each query, so build it before the action under test.
 */
#include "DispatchTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

#include "dispatch/DispatchLogger.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"

using zel::dispatch::getDispatchLogPath;

namespace dispatchtest {

using zeltest::runCommand;
using zeltest::shellQuote;

std::string fixturePath(const std::string& name) {
  return std::string(ZEL_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

std::string developmentPrivateKey() { return fixturePath("dispatch_dev_private.pem"); }
std::string otherPrivateKey() { return fixturePath("dispatch_other_private.pem"); }

std::string signedRange(const std::string& table) {
  size_t open = table.find("<DispatchTable");
  size_t close = table.find("</DispatchTable>");
  // An end tag that comes before the first start tag also gives an empty range, even if another
  // end tag follows later.
  if (open == std::string::npos || close == std::string::npos || close <= open) return "";
  // 16 is the length of "</DispatchTable>": with open at 10 and close at 50, the range is 56 bytes
  // and includes the end tag.
  return table.substr(open, close + 16 - open);
}

// The range is signed while the placeholder is still in the template, so "@SIG@" must stand
// outside it; otherwise the replacement changes the signed bytes.
std::string signTable(const std::string& tableTemplate, Signing signing,
                      const std::string& privateKey) {
  std::string folder = scratchFolder("sign");
  std::string range = folder + "/signed.bin";
  std::string digest = folder + "/digest.bin";
  std::string signature = folder + "/sig.bin";
  EXPECT_TRUE(zeltest::writeFile(range, signedRange(tableTemplate)));
  std::string command;
  if (signing == Signing::kStandard) {
    command = "openssl dgst -sha256 -sign " + shellQuote(privateKey) + " -out " +
              shellQuote(signature) + " " + shellQuote(range);
  } else {
    // No digest option: the bare 32 bytes are padded and signed.
    command = "openssl dgst -sha256 -binary -out " + shellQuote(digest) + " " + shellQuote(range) +
              " && openssl pkeyutl -sign -inkey " + shellQuote(privateKey) +
              " -pkeyopt rsa_padding_mode:pkcs1 -in " + shellQuote(digest) + " -out " +
              shellQuote(signature);
  }
  int exitCode = -1;
  runCommand(command + " 2>&1", &exitCode);
  EXPECT_EQ(0, exitCode) << command;
  std::string base64 =
      runCommand(std::string("openssl base64") + (signing == Signing::kWrapped ? "" : " -A") +
                 " -in " + shellQuote(signature));
  // The one-line forms drop the trailing line feed; kWrapped keeps its line breaks, including the
  // last.
  if (signing != Signing::kWrapped) {
    while (!base64.empty() && base64.back() == '\n') base64.pop_back();
  }
  std::string table = tableTemplate;
  size_t at = table.find("@SIG@");
  EXPECT_NE(std::string::npos, at) << "no @SIG@ in the template";
  // EXPECT_NE does not stop the function, and replace would throw on npos.
  if (at != std::string::npos) table.replace(at, 5, base64);
  return table;
}

std::string scratchFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::string folder = zeltest::testHome() + "/" + tag + "-" + std::to_string(counter.fetch_add(1));
  // The counter restarts at 0 in each process, so a folder left under the same name is removed
  // first.
  runCommand("rm -rf " + shellQuote(folder) + " && mkdir -p " + shellQuote(folder));
  return folder;
}

void writeFileAt(const std::string& path, const std::string& content) {
  std::string folder = path.substr(0, path.rfind('/'));
  runCommand("mkdir -p " + shellQuote(folder));
  // ASSERT_TRUE leaves only this function; the calling test runs on.
  ASSERT_TRUE(zeltest::writeFile(path, content)) << path;
}

DispatchLogTail::DispatchLogTail() : start(0) {
  // The log exists from here on, so the mark never counts its marker line.
  DispatchLogger::getInstance();
  EXPECT_TRUE(getDispatchLogPath(path));
  start = zeltest::readLines(path).size();
}

std::vector<std::string> DispatchLogTail::lines() const {
  std::vector<std::string> all = zeltest::readLines(path);
  // Also keeps the iterator below within bounds if the log has become shorter. With a mark of 10
  // and 12 lines now, the last two are returned.
  if (start >= all.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<long>(start), all.end());
}

bool DispatchLogTail::hasMessage(const std::string& message) const {
  for (const std::string& text : lines()) {
    zeltest::LogLine line;
    // Lines that do not parse as log lines are skipped.
    if (zeltest::parseLogLine(text, line) && line.message == message) return true;
  }
  return false;
}

bool DispatchLogTail::hasLine(const std::string& level, const std::string& text) const {
  std::string tag = "| [" + level + "] |";
  for (const std::string& line : lines()) {
    if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string DispatchLogTail::text() const {
  std::string all;
  for (const std::string& line : lines()) all += line + "\n";
  return all;
}

}  // namespace dispatchtest
