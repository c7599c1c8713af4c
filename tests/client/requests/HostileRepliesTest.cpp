// The device sign-in against hostile replies of the identity stand-in: an
// endless body, a declared length of 2 GB and an 11 MB name each end the
// request early with little memory and store nothing; a 1 MB reply still
// signs in; the other users on the machine keep working. Each sign-in runs
// in a forked child, whose peak memory its parent reads when it ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "tests/client/requests/RequestTestSupport.h"

namespace {

using requesttest::Callbacks;
using requesttest::qixArgs;
using requesttest::RequestTest;
using zeltest::StandInReply;

// Sanitizers keep freed memory and shadow it: peaks there say nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kMemoryMeasured = false;
#else
const bool kMemoryMeasured = true;
#endif

const long kMaxChildKilobytes = 100 * 1024;
// Every request of the library waits this long at most.
const double kTimeLimitSeconds = 30;

// What a child did.
struct ChildRun {
  int exitCode = -1;      // its exit status; -1 when it did not exit normally
  long maxKilobytes = 0;  // its peak resident memory
  double seconds = 0;     // from fork to its end
};

// Runs body in a forked child under an alarm; its result is the exit status.
ChildRun inChild(const std::function<int()>& body) {
  ChildRun run;
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    alarm(90);
    _exit(body());
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxKilobytes = usage.ru_maxrss;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// The device sign-in document of a user.
std::string signInDocument(const std::string& inEmail, const std::string& inClientId) {
  return qixArgs({{"userName", inEmail},
                  {"userPassword", "pw-1"},
                  {"clientId", inClientId},
                  {"clientSecret", "secret-1"},
                  {"deviceId", "device-1"},
                  {"scope", "openid"}});
}

// A sign-in reply; the stand-in pads the member "name" or "padding" to size.
std::string signInReply(const std::string& inUserId, const std::string& inDeviceToken) {
  return "{\"device_token\":\"" + inDeviceToken + "\",\"userId\":\"" + inUserId +
         "\",\"name\":\"\",\"padding\":\"\"}";
}

// Where the stand-in's padding goes: into the text of a member.
std::size_t insideOf(const std::string& inReply, const std::string& inMember) {
  return inReply.find("\"" + inMember + "\":\"") + inMember.size() + 4;
}

class HostileReplies : public RequestTest {
 protected:
  // Signs in with ZEL_KOBLogin in a child; the exit status is the callback's
  // status, 200 when the request did not start, 201 without a callback.
  ChildRun signInInChild(const std::string& inEmail, const std::string& inClientId) {
    return inChild([&] {
      std::size_t before = callbacks.calls().size();
      std::string document = signInDocument(inEmail, inClientId);
      if (ZELLibImpl().KOBLogin(session, document.c_str(), Callbacks::record) != 0) return 200;
      if (!callbacks.waitFor(before + 1)) return 201;
      return callbacks.calls()[before].status;
    });
  }
  // How many users have a stored profile.
  static std::size_t storedUsers() {
    std::vector<std::string> users;
    return fetchSignInUserIDList(users) == 0 ? users.size() : 0;
  }
};

TEST_F(HostileReplies, OversizedRepliesEndEarlyAndStoreNothing) {
  standIn->script({{200, signInReply("U-BOB", "DT-bob")}});
  ASSERT_EQ(signInInChild("bob@example.test", "client-B").exitCode, 0);
  ASSERT_EQ(storedUsers(), 1u);

  const std::string reply = signInReply("U-ANN", "DT-ann");
  struct Case {
    const char* what;    // the reply
    StandInReply reply;  // what the stand-in answers
    int status;          // the callback's status
    std::size_t stored;  // the users stored afterwards
  };
  const Case cases[] = {
      {"an endless chunked body", zeltest::floodReply({true, 0, 0}), ZEL_ERROR_HTTPFAILURE, 1},
      {"a declared length of 2 GB", zeltest::floodReply({false, 2LL << 30, 0}),
       ZEL_ERROR_HTTPFAILURE, 1},
      {"an 11 MB name", zeltest::paddedReply(reply, insideOf(reply, "name"), 11 << 20),
       ZEL_ERROR_HTTPFAILURE, 1},
      {"a valid reply of 1 MB", zeltest::paddedReply(reply, insideOf(reply, "padding"), 1 << 20),
       USER_AUTH_SUCCESS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standIn->script({c.reply});
    ChildRun run = signInInChild("ann@example.test", "client-A");
    EXPECT_EQ(run.exitCode, c.status);
    // Loose: each ends long before its limit.
    EXPECT_LT(run.seconds, kTimeLimitSeconds + 1);
    if (kMemoryMeasured) {
      EXPECT_LT(run.maxKilobytes, kMaxChildKilobytes);
    }
    EXPECT_EQ(storedUsers(), c.stored);
  }

  // The other user's accounts still read, and the first user signs in again.
  char* accounts = nullptr;
  ASSERT_EQ(ZELLibImpl().fetchAccounts(session, "client-B", &accounts), 0);
  const std::string list = accounts;
  EXPECT_EQ(ZELLibImpl().releaseData(session, 0, &accounts), 0);
  EXPECT_NE(list.find("U-BOB"), std::string::npos) << list.substr(0, 500);
  EXPECT_EQ(signIn(signInReply("U-ANN", "DT-ann-2"), "client-A").status, 0);
}

}  // namespace
