// Helpers of the request workflow tests: a fixture with a session on the
// identity stand-in (test CA trusted, no proxy, every log level on), the
// host's callbacks as the session's context saw them, and readers of the raw
// requests the stand-in recorded. The callbacks come on worker threads; the
// rest is test-thread code.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZELLib.h"
#include "support/IdentityStandIn.h"
#include "tests/base/platform/CapturedLog.h"

namespace requesttest {

// One call of the host's callback.
struct Call {
  int status = -1;   // the status it got
  std::string text;  // the text it got, copied during the call
};

// The callbacks of one session: the session's client context.
class Callbacks {
 public:
  // The ZELCallbackFn of the tests; inContext is a Callbacks.
  static void record(int inStatus, const char* inText, void* inContext);
  // Waits up to 40 seconds until inCount calls have come.
  bool waitFor(std::size_t inCount);
  std::vector<Call> calls();

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> received;  // every call so far; guarded by mutex
};

// A session on a fresh stand-in. TearDown releases the session (which waits
// for every request) and checks that each started request called back once.
class RequestTest : public platformtest::CapturedLogTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Counts a request start: inResult is the operation's result, and a start
  // (0) expects one more callback.
  int started(int inResult);
  // Waits for the callback of the request started last and returns it.
  Call awaitCall();
  // The raw requests the stand-in received.
  std::vector<std::string> requests() const { return standIn->requests(); }

  // Signs a user in with ZEL_KOBLogin against the scripted reply; asserts that
  // it started and returns its callback.
  Call signIn(const std::string& inReply, const std::string& inClientId = "client-1",
              const std::string& inDeviceId = "device-1");

  std::unique_ptr<zeltest::IdentityStandIn> standIn;  // the service
  Callbacks callbacks;                                // what the host's callback saw
  ZELRef session = nullptr;                           // the session on standIn
  std::size_t expectedCalls = 0;                      // requests started so far
};

// The request line of a raw request ("POST /path HTTP/1.1").
std::string requestLine(const std::string& inRaw);
// The value of a header field of a raw request; "<absent>" when it has none.
std::string fieldValue(const std::string& inRaw, const std::string& inName);

// A JSON token reply of a user with the given members added.
std::string tokenReply(const std::string& inUserId, const std::string& inAccessToken,
                       const std::string& inRefreshToken, const std::string& inMore = "");

// The argument document <qixArgs> with one element per name and value, the
// values escaped as XML text.
std::string qixArgs(const std::vector<std::pair<std::string, std::string>>& inElements);

}  // namespace requesttest
