// The device sign-in against hostile replies of the identity stand-in: an
// endless body, a declared length of 2 GB and an 11 MB name each end the
// request early with little memory and store nothing; a 1 MB reply still
// signs in; the other users on the machine keep working. Replies that would
// grow a stored profile past its bounds are refused while the profile stays
// small and quick to use; a text over the bound of a stored text refuses
// only the workflows that store it. Each sign-in runs in a forked child,
// whose peak memory its parent reads when it ends.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "client/requests/RequestData.h"
#include "client/requests/Workflows.h"
#include "support/TestEnvironment.h"
#include "tests/client/requests/RequestTestSupport.h"

namespace {

using requesttest::Call;
using requesttest::Callbacks;
using requesttest::qixArgs;
using requesttest::RequestTest;
using zel::records::kClientDomain;
using zel::records::kMaxProfileTextBytes;
using zel::records::kMaxStoredProfileBytes;
using zel::records::kMaxStoredServiceAccounts;
using zel::records::kSignInUsersSubDomain;
using zel::records::makeUserKey;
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
  // Signs in with ZEL_KOBLogin against the next scripted reply, in this
  // process; the callback's status, or 200 without one. Only the status is kept, so
  // the memory measured is the library's.
  int signInHere() {
    if (!workersEnded()) return 201;
    std::size_t before = callbacks.calls().size();
    std::string document = signInDocument("ann@example.test", "client-A");
    const ZELCallbackFn statusOnly = [](int inStatus, const char*, void* inContext) {
      lastWorker = static_cast<pid_t>(syscall(SYS_gettid));
      Callbacks::record(inStatus, "", inContext);
    };
    if (ZELLibImpl().KOBLogin(session, document.c_str(), statusOnly) != 0) return 200;
    if (!callbacks.waitFor(before + 1)) return 200;
    return callbacks.calls()[before].status;
  }
  // Waits, up to 30 seconds, until the worker of the last request has
  // ended: its task, seen from its callback, is gone. A thread started while
  // another runs gets an allocator arena of its own, which keeps what its
  // request freed; a host's sign-ins follow one another. Threads the process
  // keeps of its own (a sanitizer's) do not count.
  static bool workersEnded() {
    const pid_t worker = lastWorker.load();
    if (worker == 0) return true;
    const std::string task = "/proc/self/task/" + std::to_string(worker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (access(task.c_str(), F_OK) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The task of the worker that ran the last callback of signInHere; 0 before one.
  static inline std::atomic<pid_t> lastWorker{0};
  // How many users have a stored profile.
  static std::size_t storedUsers() {
    std::vector<std::string> users;
    return fetchSignInUserIDList(users) == 0 ? users.size() : 0;
  }
};

// The stored profile of a user as the store holds it; empty when none.
std::string storedProfileOf(const std::string& inUserId) {
  ZELLib_VKSWrapper store;
  std::string key;
  std::string xml;
  if (!store.VKSCreateLibRef() || !makeUserKey(inUserId, key) ||
      !store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, key, xml))
    return std::string();
  return xml;
}

std::size_t occurrences(const std::string& inText, const std::string& inPart) {
  std::size_t count = 0;
  for (std::size_t at = inText.find(inPart); at != std::string::npos;
       at = inText.find(inPart, at + inPart.size()))
    ++count;
  return count;
}

// A sign-in reply of U-GROW with new service accounts "<inPrefix>-<n>", as
// many as inAccounts or as fit into the reply bound (0: fill it).
std::string accountsReply(const std::string& inPrefix, std::size_t inAccounts) {
  const std::size_t kReplyBound = 4 * 1024 * 1024;
  std::string reply = R"({"device_token":"DT-grow","userId":"U-GROW","serviceAccounts":[)";
  for (std::size_t n = 0; inAccounts == 0 || n < inAccounts; ++n) {
    const std::string account = std::string(n ? "," : "") + R"({"ident":")" + inPrefix + "-" +
                                std::to_string(n) +
                                R"(","serviceCode":"SC-1","serviceStatus":"ACTIVE",)"
                                R"("serviceLevel":"1"})";
    if (reply.size() + account.size() + 2 > kReplyBound) break;
    reply += account;
  }
  return reply + "]}";
}

// A sign-in reply of U-GROW whose four profile texts are each inText.
std::string textsReply(const std::string& inText) {
  std::string reply = R"({"device_token":"DT-grow","userId":"U-GROW")";
  for (const char* member : {"name", "first_name", "last_name", "displayName"})
    reply += std::string(",\"") + member + "\":\"" + inText + "\"";
  return reply + "}";
}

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

namespace {

// Replies that would grow one stored profile past its bounds, each row in a
// child: the stored profile stays within them, the child stays small, and a
// small sign-in and the account list afterwards are quick (their times are
// printed; the memory is the assertion).
TEST_F(HostileReplies, AStoredProfileStaysWithinItsBounds) {
  const std::string smallReply = signInReply("U-GROW", "DT-grow");
  // Each reply is made in the child, so the parent's memory does not count.
  using Replies = std::function<std::string(int)>;
  struct Row {
    const char* what;
    int replies;                // signed in one after the other
    Replies reply;              // the reply of each
    std::vector<int> statuses;  // their callbacks' statuses
  };
  const int kRefused = ZEL_ERROR_IN_SAVE_USER_DATA;
  const Row rows[] = {
      {"five replies of new accounts up to the reply bound",
       5,
       [](int inReply) { return accountsReply("r" + std::to_string(inReply), 0); },
       {kRefused, kRefused, kRefused, kRefused, kRefused}},
      {"five replies of 4,000 new accounts each",
       5,
       [](int inReply) { return accountsReply("m" + std::to_string(inReply), 4000); },
       {0, 0, kRefused, kRefused, kRefused}},
      {"four texts of '<', each at the text bound as written",
       1,
       [](int) { return textsReply(std::string(kMaxProfileTextBytes / 4, '<')); },
       {kRefused}},
      {"four texts of '<', each under 1 MB as sent",
       1,
       [](int) { return textsReply(std::string(1000 * 1000, '<')); },
       {ZEL_ERROR_FAILURE}},
  };
  const std::string figures = zeltest::testHome() + "/figures";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::vector<StandInReply> replies;
      for (int i = 0; i < row.replies; ++i) replies.push_back({200, row.reply(i)});
      replies.push_back({200, smallReply});
      standIn->script(replies);
    }
    // What the script took goes back before the fork, so the child's peak is its own.
    malloc_trim(0);
    ChildRun run = inChild([&] {
      for (int i = 0; i < row.replies; ++i)
        if (signInHere() != row.statuses[i]) return 10 + i;
      const auto start = std::chrono::steady_clock::now();
      if (signInHere() != USER_AUTH_SUCCESS) return 20;
      const auto signedIn = std::chrono::steady_clock::now();
      char* accounts = nullptr;
      if (ZELLibImpl().fetchAccounts(session, "client-A", &accounts) != 0) return 21;
      const auto listed = std::chrono::steady_clock::now();
      const std::size_t listBytes = std::strlen(accounts);
      if (ZELLibImpl().releaseData(session, 0, &accounts) != 0) return 22;
      std::ofstream(figures) << std::chrono::duration<double>(signedIn - start).count() << " "
                             << std::chrono::duration<double>(listed - signedIn).count() << " "
                             << listBytes;
      return 0;
    });
    EXPECT_EQ(run.exitCode, 0);
    if (kMemoryMeasured) {
      EXPECT_LT(run.maxKilobytes, kMaxChildKilobytes);
    }
    const std::string stored = storedProfileOf("U-GROW");
    EXPECT_LE(stored.size(), kMaxStoredProfileBytes);
    EXPECT_LE(occurrences(stored, "<SAOData "), kMaxStoredServiceAccounts);
    double signInSeconds = 0;
    double listSeconds = 0;
    std::size_t listBytes = 0;
    std::ifstream(figures) >> signInSeconds >> listSeconds >> listBytes;
    std::printf(
        "%s: stored %zu bytes, %zu accounts; child peak %ld KB; small sign-in %.3f s, "
        "account list %.3f s (%zu bytes)\n",
        row.what, stored.size(), occurrences(stored, "<SAOData "), run.maxKilobytes, signInSeconds,
        listSeconds, listBytes);
    std::remove(figures.c_str());
    ASSERT_TRUE(removeUserDataFromLocalStore("U-GROW") == USER_AUTH_SUCCESS);
  }
}

// A 2 MB name, over the bound of a stored text: the workflows that store
// nothing answer as ever, the three that store a profile refuse the reply
// with 1 and store nothing.
TEST_F(HostileReplies, ATextOverTheStoredBoundRefusesOnlyWorkflowsThatStore) {
  const std::string reply =
      R"({"userId":"U-BIG","access_token":"AT-1","refresh_token":"RT-1","device_token":"DT-1",)"
      R"("name":""})";
  const struct {
    const char* requestType;   // the record's type
    int (*run)(RequestData*);  // the workflow
    int status;                // the callback's status
    const char* document;      // a text the callback carries; null: the reply itself
  } kWorkflows[] = {
      {"fetchContinueToken", fetchContinueToken, USER_AUTH_SUCCESS, nullptr},
      {"fetchDeviceTokenFromKey", fetchDeviceTokenForKey, USER_AUTH_SUCCESS,
       "<responseStatus>USER_AUTH_SUCCESS</responseStatus>"},
      {"KOBLogin", ZELKOBLogin, ZEL_ERROR_FAILURE, nullptr},
      {"fetchTokenFromRefreshToken", fetchAccessTokenForRefreshToken, ZEL_ERROR_FAILURE, nullptr},
      {"fetchTokenFromDeviceToken", fetchAccessTokenForDeviceToken, ZEL_ERROR_FAILURE, nullptr},
  };
  const std::size_t kNameBytes = 2 << 20;
  for (const auto& workflow : kWorkflows) {
    SCOPED_TRACE(workflow.requestType);
    standIn->script({zeltest::paddedReply(reply, insideOf(reply, "name"), kNameBytes)});
    auto request = std::make_unique<RequestData>();
    request->session = session;
    request->callback = Callbacks::record;
    request->serverURL = session->getServerURL();
    request->requestType = workflow.requestType;
    request->clientId = "client-1";
    request->clientSecret = "secret-1";
    request->scope = "openid";
    request->userName = "ann@example.test";
    request->userPassword = "pw-1";
    request->deviceId = "device-1";
    request->deviceToken = "DT-request";
    request->refreshToken = "RT-request";
    request->authKey = "key-1";
    request->bearerToken = "bearer-1";
    static_cast<void>(workflow.run(request.get()));  // the outcome went to the callback
    started(0);
    const Call call = awaitCall();
    EXPECT_EQ(call.status, workflow.status);
    const std::string name(kNameBytes, 'a');
    if (workflow.document == nullptr) {
      EXPECT_EQ(call.text.size(), reply.size() + kNameBytes);
    } else {
      EXPECT_NE(call.text.find(workflow.document), std::string::npos);
      EXPECT_NE(call.text.find("<Name>" + name + "</Name>"), std::string::npos);
    }
    EXPECT_EQ(storedUsers(), 0u);
    std::string guid;
    EXPECT_NE(fetchDefaultUserGUIDForClientID("client-1", guid), USER_AUTH_SUCCESS);
  }
  std::size_t boundLines = 0;
  for (const std::string& message : messages())
    if (message.find("Profile text Name is over the bound of 1048576 bytes") != std::string::npos)
      ++boundLines;
  EXPECT_EQ(boundLines, 3u);
}

}  // namespace
