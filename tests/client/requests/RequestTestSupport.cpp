#include "tests/client/requests/RequestTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "client/ZELLibImpl.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"

namespace requesttest {

void Callbacks::record(int inStatus, const char* inText, void* inContext) {
  Callbacks* callbacks = static_cast<Callbacks*>(inContext);
  std::lock_guard<std::mutex> lock(callbacks->mutex);
  // A null text is stored as "<null>", so a test can tell it from an empty one.
  callbacks->received.push_back({inStatus, inText != nullptr ? inText : "<null>"});
  callbacks->changed.notify_all();
}

bool Callbacks::waitFor(std::size_t inCount) {
  std::unique_lock<std::mutex> lock(mutex);
  // The condition is tested before sleeping, so callbacks that came before this call count too.
  return changed.wait_for(lock, std::chrono::seconds(40),
                          [&] { return received.size() >= inCount; });
}

std::vector<Call> Callbacks::calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

void RequestTest::SetUp() {
  CapturedLogTest::SetUp();
  // Each test starts without stored users, also when one process runs many.
  ::unlink(clienttest::storePath().c_str());
  // Every level reaches the log, whatever a session sets.
  ASSERT_TRUE(zeltest::writeFile(zeltest::logsFolder() + "/Silvo.trace", ""));
  zeltest::trustOnlyTestCa();
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
  standIn = std::make_unique<zeltest::IdentityStandIn>();
  session = ZELLibImpl().createRefEx(&callbacks,
                                     ("127.0.0.1:" + std::to_string(standIn->port())).c_str());
  ASSERT_NE(session, nullptr);
}

void RequestTest::TearDown() {
  if (session != nullptr) {
    EXPECT_EQ(ZELLibImpl().releaseRef(&session), 0);
  }
  // Released means every worker is done: no callback is still to come.
  EXPECT_EQ(callbacks.calls().size(), expectedCalls) << "a request called back more than once";
}

int RequestTest::started(int inResult) {
  if (inResult == 0) ++expectedCalls;
  return inResult;
}

Call RequestTest::awaitCall() {
  EXPECT_TRUE(callbacks.waitFor(expectedCalls)) << "no callback within 40 seconds";
  std::vector<Call> calls = callbacks.calls();
  // Callbacks are kept in order of arrival, so after two starts this returns calls[1]; that is the
  // last started request only if the first had already called back. After a timeout the result is
  // an empty Call with status -1.
  return calls.size() >= expectedCalls && expectedCalls > 0 ? calls[expectedCalls - 1] : Call();
}

Call RequestTest::signIn(const std::string& inReply, const std::string& inClientId,
                         const std::string& inDeviceId) {
  // The reply must be scripted before the start, as the worker may connect at once.
  standIn->script({{200, inReply}});
  const std::string document = qixArgs({{"userName", "ann@example.test"},
                                        {"userPassword", "pw-1"},
                                        {"clientId", inClientId},
                                        {"clientSecret", "secret-1"},
                                        {"deviceId", inDeviceId},
                                        {"scope", "openid"}});
  EXPECT_EQ(started(ZELLibImpl().KOBLogin(session, document.c_str(), Callbacks::record)), 0);
  return awaitCall();
}

std::string requestLine(const std::string& inRaw) { return inRaw.substr(0, inRaw.find("\r\n")); }

std::string fieldValue(const std::string& inRaw, const std::string& inName) {
  for (const std::string& line : zeltest::requestFieldLines(inRaw)) {
    // The 2 is the length of ": ". The name is compared with case, and the first matching line
    // wins.
    if (line.compare(0, inName.size() + 2, inName + ": ") == 0)
      return line.substr(inName.size() + 2);
  }
  return "<absent>";
}

std::string tokenReply(const std::string& inUserId, const std::string& inAccessToken,
                       const std::string& inRefreshToken, const std::string& inMore) {
  // Values go in unescaped, and inMore must bring its own leading comma.
  return "{\"userId\":\"" + inUserId + "\",\"access_token\":\"" + inAccessToken +
         "\",\"refresh_token\":\"" + inRefreshToken + "\",\"name\":\"Ann Lee\"" + inMore + "}";
}

std::string qixArgs(const std::vector<std::pair<std::string, std::string>>& inElements) {
  std::string document = "<qixArgs>";
  for (const auto& element : inElements) {
    document += "<" + element.first + ">";
    for (char c : element.second) {
      if (c == '&')
        document += "&amp;";
      else if (c == '<')
        document += "&lt;";
      else
        document += c;
    }
    document += "</" + element.first + ">";
  }
  return document + "</qixArgs>";
}

}  // namespace requesttest
