// Outside text in Silvo.log: every argument a line takes from the host, the
// service or a file arrives with line breaks and an escape character, and
// the log keeps one line per message, each opening with its time stamp; user
// information written into a host name or a table's address, "/" and all,
// never reaches either log; an argument that runs past a line's limit is cut
// between two characters and never inside an escape.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "dispatch/DispatchFolders.h"
#include "support/IdentityStandIn.h"
#include "support/LogReader.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/requests/RequestTestSupport.h"
#include "tests/dispatch/DispatchTestSupport.h"

using zel::dispatch::setDispatchFoldersForTesting;

namespace {

using requesttest::Callbacks;

// What each outside text holds, and how the log must show it.
const char kHostile[] = "\r\n\x1b[31m";
const char kEscaped[] = "\\r\\n\\x1b[31m";
const char kPassword[] = "Pa55/w0rd-in-host";

std::string logPath() { return zeltest::logsFolder() + "/Silvo.log"; }
std::string dispatchLogPath() { return zeltest::logsFolder() + "/zumilib.log"; }

// A signed table whose GM address is inAddressXml (XML text).
std::string tableWithAddress(const std::string& inAddressXml) {
  return dispatchtest::signTable(
      "<DispatchInfo version=\"1.0\"><DispatchTable version=\"1.0\"><Table scope=\"GM\">"
      "<IdentityManagement>" +
      inAddressXml +
      "</IdentityManagement></Table></DispatchTable>"
      "<DTSignature>@SIG@</DTSignature></DispatchInfo>");
}

// The message of a line: the text after its ninth separator.
std::string messageOf(const std::string& inLine) {
  zeltest::LogLine line;
  return zeltest::parseLogLine(inLine, line) ? line.message : std::string();
}

// Whether every backslash of the text starts a whole escape ("\\n", "\\r",
// "\\t" or "\\x" and two hexadecimal digits).
bool escapesAreWhole(const std::string& inText) {
  for (std::size_t at = inText.find('\\'); at != std::string::npos;
       at = inText.find('\\', at + 1)) {
    const std::string rest = inText.substr(at + 1, 3);
    const bool shortOne = !rest.empty() && (rest[0] == 'n' || rest[0] == 'r' || rest[0] == 't');
    const bool hexOne =
        rest.size() == 3 && rest[0] == 'x' && isxdigit(rest[1]) && isxdigit(rest[2]);
    if (!shortOne && !hexOne) return false;
  }
  return true;
}

class LogEscape : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unlink(clienttest::storePath().c_str());
    zeltest::trustOnlyTestCa();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    standIn = std::make_unique<zeltest::IdentityStandIn>();
    address = "127.0.0.1:" + std::to_string(standIn->port());
    const std::string root = dispatchtest::scratchFolder("escape");
    hostFolder = root + "/bin";
    zeltest::runCommand("mkdir -p " + zeltest::shellQuote(hostFolder));
    setDispatchFoldersForTesting(hostFolder.c_str(), (root + "/share").c_str());
  }
  void TearDown() override {
    for (ZELRef& ref : sessions) EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
    setDispatchFoldersForTesting(nullptr, nullptr);
  }

  // A session on inHost, released at the end of the test.
  ZELRef session(const std::string& inHost) {
    sessions.push_back(ZELLibImpl().createRefEx(&callbacks, inHost.c_str()));
    EXPECT_NE(sessions.back(), nullptr);
    return sessions.back();
  }

  // Waits for the callback of a request that started (0).
  void awaitCallback(int inStarted) {
    ASSERT_EQ(inStarted, 0);
    ASSERT_TRUE(callbacks.waitFor(++expectedCalls));
  }

  // A continue-token request on inRef, answered by inReply.
  void continueToken(ZELRef inRef, const zeltest::StandInReply& inReply) {
    standIn->script({inReply});
    awaitCallback(ZELLibImpl().fetchContinueToken(inRef, "bearer-1", "client-1", nullptr, nullptr,
                                                  nullptr, nullptr, Callbacks::record));
  }

  // Signs inUserId in for inClientId on inRef.
  void signIn(ZELRef inRef, const std::string& inUserId, const std::string& inClientId) {
    standIn->script(
        {{200, "{\"device_token\":\"device-token-1\",\"userId\":\"" + inUserId + "\"}"}});
    const std::string document = requesttest::qixArgs({{"userName", "ann@example.test"},
                                                       {"userPassword", "pw-1"},
                                                       {"clientId", inClientId},
                                                       {"clientSecret", "secret-1"},
                                                       {"deviceId", "device-1"},
                                                       {"scope", "openid"}});
    awaitCallback(ZELLibImpl().KOBLogin(inRef, document.c_str(), Callbacks::record));
  }

  std::unique_ptr<zeltest::IdentityStandIn> standIn;  // the service
  std::string address;                                // its host and port
  std::string hostFolder;                             // where the dispatch table lies
  Callbacks callbacks;                                // the callbacks of every session
  std::size_t expectedCalls = 0;                      // requests started so far
  std::vector<ZELRef> sessions;                       // released at the end
};

TEST_F(LogEscape, EveryOutsideTextKeepsItsLineAndNoHostPasswordIsLogged) {
  const std::string hostile = kHostile;
  const struct {
    const char* what;            // where the text comes from
    std::string logged;          // the escaped text some line must show
    std::function<void()> road;  // what makes the library log it
  } kRows[] = {
      {"host", address + kEscaped,
       [&] {
         continueToken(session(address + hostile), {200, "{}"});
       }},
      {"product id", std::string("GM-1") + kEscaped,
       [&] {
         sessions.push_back(
             ZELLibImpl().createRefForProductVersion(nullptr, ("GM-1" + hostile).c_str()));
       }},
      {"table URL", std::string("https://table.example.test/a") + kEscaped,
       [&] {
         // The table's address carries user information too.
         dispatchtest::writeFileAt(hostFolder + "/dispatchtable.xml",
                                   tableWithAddress(std::string("https://user:") + kPassword +
                                                    "@table.example.test/a&#13;&#10;&#27;[31m"));
         sessions.push_back(ZELLibImpl().createRefForProductVersion(nullptr, "GM-2"));
         ::unlink((hostFolder + "/dispatchtable.xml").c_str());
       }},
      {"client id", std::string("client-9") + kEscaped,
       [&] {
         ZELRef ref = session(address);
         signIn(ref, "user-1", "client-1");
         awaitCallback(ZELLibImpl().logOutUserForClient(
             ref, "user-1", ("client-9" + hostile).c_str(), Callbacks::record));
       }},
      {"user GUID", std::string("user-2") + kEscaped,
       [&] {
         ZELRef ref = session(address);
         // The service names the user; the store keeps it as the client's default.
         signIn(ref, "user-2\\r\\n\\u001b[31m", "client-2");
         awaitCallback(
             ZELLibImpl().logOutUserForClient(ref, "user-1", "client-2", Callbacks::record));
       }},
      {"error text", std::string("refused") + kEscaped,
       [&] {
         continueToken(session(address), {400, "{\"error\":\"refused\\r\\n\\u001b[31m\"}"});
       }},
      {"host with user information", "Using environment:https://" + address,
       [&] {
         continueToken(session(std::string("user:") + kPassword + "@" + address), {200, "{}"});
       }},
      {"store path", std::string("/data") + kEscaped,
       [&] {
         // The store lies below the data folder the environment names.
         const std::string data = zeltest::testHome() + "/data" + hostile;
         zeltest::runCommand("mkdir -p " + zeltest::shellQuote(data));
         setenv("XDG_DATA_HOME", data.c_str(), 1);
         session(address);
         unsetenv("XDG_DATA_HOME");
       }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    // A table is signed with the development key only.
    if (std::string(row.what) == "table URL" && ZEL_DISPATCH_KEY_IS_DEVELOPMENT == 0) continue;
    const int before = zeltest::countLinesContaining(logPath(), row.logged);
    row.road();
    EXPECT_GT(zeltest::countLinesContaining(logPath(), row.logged), before);
  }
  for (const std::string& text : zeltest::readLines(dispatchLogPath()))
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  const std::vector<std::string> lines = zeltest::readLines(logPath());
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i];
    // The store's schema line ends in a line break of its own format.
    const std::string kSchemaLine = "greater than current";
    const bool formatsOwnBreak = text.empty() && i > 0 &&
                                 lines[i - 1].size() >= kSchemaLine.size() &&
                                 lines[i - 1].compare(lines[i - 1].size() - kSchemaLine.size(),
                                                      kSchemaLine.size(), kSchemaLine) == 0;
    zeltest::LogLine line;
    EXPECT_TRUE(formatsOwnBreak || (zeltest::parseLogLine(text, line) &&
                                    zeltest::hasShape(line.time, zeltest::kStampShape)))
        << "[" << text << "]";
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  }
}

// Each row's text runs past the limit of a line in both logs: as the
// product's identifier in Silvo.log and as the table's address in
// zumilib.log. The leading "a"s move the cut over every byte of a character
// or an escape. Every line of both logs stays valid UTF-8 (iconv decodes
// them) and holds only whole escapes.
TEST_F(LogEscape, LinesCutAtTheLimitEndOnAWholeCharacterAndAWholeEscape) {
  if (ZEL_DISPATCH_KEY_IS_DEVELOPMENT == 0)
    GTEST_SKIP() << "tables are signed with the development key";
  const struct {
    const char* what;     // the row
    std::string unit;     // the repeated text
    std::string unitXml;  // the same in the table
    int count;            // repetitions, past any line's limit
    int leadingA;         // "a"s before the first of the four cuts
  } kRows[] = {
      {"e acute", "\xc3\xa9", "\xc3\xa9", 1500, 0},
      {"euro sign", "\xe2\x82\xac", "\xe2\x82\xac", 600, 0},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 300, 0},
      {"control byte at the cut", "\x01", "&#1;", 30, 950},
  };
  const std::size_t linesBefore[] = {zeltest::readLines(logPath()).size(),
                                     zeltest::readLines(dispatchLogPath()).size()};
  for (const auto& row : kRows) {
    for (int shift = 0; shift < 4; ++shift) {
      SCOPED_TRACE(std::string(row.what) + " shifted by " + std::to_string(shift));
      std::string text(static_cast<std::size_t>(row.leadingA + shift), 'a');
      std::string textXml = text;
      for (int i = 0; i < row.count; ++i) {
        text += row.unit;
        textXml += row.unitXml;
      }
      dispatchtest::writeFileAt(hostFolder + "/dispatchtable.xml",
                                tableWithAddress("https://table.example.test/" + textXml));
      sessions.push_back(ZELLibImpl().createRefForProductVersion(nullptr, text.c_str()));
      ASSERT_NE(sessions.back(), nullptr);
    }
  }
  const struct {
    std::string path;     // the log
    std::string cutLine;  // what a line cut at the limit opens with
    std::size_t limit;    // the longest message
    std::size_t before;   // lines it had before the rows
  } kLogs[] = {
      {logPath(), "Created ZELLib instance with LEID:", 1022, linesBefore[0]},
      {dispatchLogPath(), "URL found [https://table.example.test/", 1023, linesBefore[1]},
  };
  for (const auto& log : kLogs) {
    SCOPED_TRACE(log.path);
    int exitCode = -1;
    const std::string errors = zeltest::runCommand(
        "iconv -f UTF-8 -t UTF-8 " + zeltest::shellQuote(log.path) + " 2>&1 >/dev/null", &exitCode);
    EXPECT_EQ(exitCode, 0) << errors;
    int cutLines = 0;
    const std::vector<std::string> lines = zeltest::readLines(log.path);
    for (std::size_t i = log.before; i < lines.size(); ++i) {
      const std::string message = messageOf(lines[i]);
      EXPECT_TRUE(escapesAreWhole(message))
          << message.substr(message.size() - std::min<std::size_t>(message.size(), 16));
      if (message.rfind(log.cutLine, 0) != 0) continue;
      // Cut where the next character or escape no longer fits.
      EXPECT_LE(message.size(), log.limit);
      EXPECT_GT(message.size() + 4, log.limit);
      ++cutLines;
    }
    EXPECT_GE(cutLines, 16);
  }
}

}  // namespace
