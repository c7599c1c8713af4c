// Request records and their worker threads: the dispatch on the request
// type, the in-flight count around the callback, release waiting for it,
// release from inside it, and callbacks that throw or end their thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/ZELLibImpl.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestThread.h"
#include "client/requests/WorkflowTable.h"
#include "client/requests/Workflows.h"
#include "client/session/ZELLibData.h"
#include "support/PauseWatch.h"
#include "tests/base/platform/CapturedLog.h"

namespace {

using zel::requests::RequestWorkflow;
using zel::requests::ScopedWorkflowTable;
using zel::requests::WorkflowTable;

// What the callbacks of a test saw; shared by the test and its workers.
struct Observed {
  std::mutex mutex;
  // Two kinds of waiter share this condition: a test waiting for statuses and a blockingWorkflow
  // waiting for releaseWorkflow. Notifiers therefore use notify_all; a single wake-up could go to
  // a waiter whose predicate is still false and leave the other asleep until its timeout.
  std::condition_variable changed;
  std::vector<int> statuses;       // status of each callback, in order
  std::vector<std::string> texts;  // text of each callback
  // Holds -1 for a callback that ran while gSession was null.
  std::vector<int> countsInside;   // the session's count during each callback
  bool releaseWorkflow = false;    // lets the blocking workflow go on

  // Counts from the start of the test, so a loop passes its earlier size plus one. It returns
  // silently after 20 seconds, and also when more calls than asked have come, so callers check the
  // size themselves.
  void waitForCallbacks(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return statuses.size() >= count; });
  }
};

// The workflows get only a RequestData, so blockingWorkflow reaches the mutex and the flag through
// this pointer. recordingCallback takes its Observed from the session's context instead.
Observed* gObserved = nullptr;          // the running test's observations
// Read by recordingCallback on the worker, so a test that runs requests on a session of its own
// sets this before it starts them.
ZELLibData* gSession = nullptr;         // the session of the running test
// releaseRef gets the address of this variable: it becomes null when the session was released and
// keeps its value when the release was refused.
ZELRef gReleaseFromCallback = nullptr;  // a session the callback releases, if any
// Starts at -1, which is neither the 0 of a release nor the 1 of a refusal.
std::atomic<int> gReleaseResult{-1};    // what that release returned

// The count is read and the release made before the lock is taken, since a release can wait for
// other callbacks and these need the same mutex. The status is stored last, so a test woken by
// waitForCallbacks already finds gReleaseResult set.
void recordingCallback(int status, const char* text, void* context) {
  Observed* observed = static_cast<Observed*>(context);
  int countInside = gSession != nullptr ? gSession->getRequestCount() : -1;
  if (gReleaseFromCallback != nullptr)
    gReleaseResult = ZELLibImpl().releaseRef(&gReleaseFromCallback);
  std::lock_guard<std::mutex> lock(observed->mutex);
  observed->statuses.push_back(status);
  // Copies the text into a string, so the test can read it after the callback has returned.
  observed->texts.push_back(text);
  observed->countsInside.push_back(countInside);
  observed->changed.notify_all();
}

// Workflows that call back with their own number, so the test sees which ran.
template <int kNumber>
int numberedWorkflow(RequestData* inRequest) {
  // The record's type goes back as the text, so a test can check both the workflow that ran and
  // the record it ran for.
  invokeClientCallbackFn(inRequest->session, inRequest->callback, kNumber, inRequest->requestType);
  return 0;
}

// Waits until the test lets it go, then calls back with 0.
int blockingWorkflow(RequestData* inRequest) {
  {
    std::unique_lock<std::mutex> lock(gObserved->mutex);
    // Gives up after 20 seconds and calls back anyway, so a test that fails before setting the
    // flag does not leave the worker blocked for good.
    gObserved->changed.wait_for(lock, std::chrono::seconds(20),
                                [] { return gObserved->releaseWorkflow; });
  }
  // Called after the block above has dropped the lock: recordingCallback locks the same mutex on
  // this thread, and std::mutex is not recursive.
  invokeClientCallbackFn(inRequest->session, inRequest->callback, 0, "done");
  return 0;
}

// Makes no callback itself; the status 1 with an empty text that the host then sees comes from the
// code that runs the workflow.
int throwingWorkflow(RequestData*) { throw std::runtime_error("workflow failed"); }

// Calls back, then fails.
int throwingAfterCallbackWorkflow(RequestData* inRequest) {
  invokeClientCallbackFn(inRequest->session, inRequest->callback, 5, "called");
  throw std::runtime_error("workflow failed late");
}

WorkflowTable numberedWorkflows() {
  // The braces set each slot to null, so a slot that is not filled below counts as a missing
  // workflow.
  WorkflowTable workflows{};
  workflows.fetchAccessTokenForRefreshToken = numberedWorkflow<1>;
  workflows.fetchAccessTokenForDeviceToken = numberedWorkflow<2>;
  workflows.fetchDeviceTokenForKey = numberedWorkflow<3>;
  workflows.revokeDeviceToken = numberedWorkflow<4>;
  workflows.fetchContinueToken = numberedWorkflow<5>;
  workflows.ZELKOBLogin = numberedWorkflow<6>;
  workflows.logOutUserForClient = numberedWorkflow<7>;
  return workflows;
}

// Walks the slots by address to put one workflow into all those listed. A slot added to the table
// has to be listed here too, or it stays null and its request makes no callback.
WorkflowTable everyWorkflow(RequestWorkflow inWorkflow) {
  WorkflowTable workflows{};
  for (RequestWorkflow* slot :
       {&workflows.fetchAccessTokenForRefreshToken, &workflows.fetchAccessTokenForDeviceToken,
        &workflows.fetchDeviceTokenForKey, &workflows.revokeDeviceToken,
        &workflows.fetchContinueToken, &workflows.ZELKOBLogin, &workflows.logOutUserForClient})
    *slot = inWorkflow;
  return workflows;
}

// Waits until the session counts no request; false when it still does after 20 s.
bool waitForNoRequests(const ZELLibData& session) {
  // Polls, because the count falls only after the callback and nothing notifies the test then:
  // 4,000 sleeps of 5 ms make the 20 seconds.
  for (int waited = 0; waited < 20000; waited += 5) {
    if (session.getRequestCount() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Made on the heap because the worker uses the record after the starting call has returned. The
// tests hand it to processRequestInThread and do not delete it.
RequestData* newRequest(ZELLibData* session, const char* type) {
  RequestData* request = new RequestData();
  request->session = session;
  request->callback = recordingCallback;
  request->requestType = type;
  return request;
}

// The session is declared after the observations and so is destroyed before them, which keeps its
// context pointer valid for its whole life. A test that starts requests on this session waits for
// the count to reach 0 before it ends, as the workers use both members.
class RequestThreadTest : public platformtest::CapturedLogTest {
 protected:
  void SetUp() override {
    platformtest::CapturedLogTest::SetUp();
    gObserved = &observed;
    session.setClientContext(&observed);
    gSession = &session;
  }
  void TearDown() override {
    gSession = nullptr;
    gObserved = nullptr;
    gReleaseFromCallback = nullptr;
  }

  Observed observed;
  ZELLibData session;
};

TEST_F(RequestThreadTest, ANewRecordHasEveryTextEmptyAndNoSessionOrCallback) {
  const RequestData record;
  EXPECT_EQ(record.session, nullptr);
  EXPECT_EQ(record.callback, nullptr);
  for (const std::string* text :
       {&record.clientId, &record.clientSecret, &record.userAccountGuid, &record.scope,
        &record.authKey, &record.serverURL, &record.refreshToken, &record.deviceToken,
        &record.bearerToken, &record.requestType, &record.deviceId, &record.state,
        &record.redirectUri, &record.responseType, &record.locale, &record.deviceName,
        &record.userName, &record.userPassword})
    EXPECT_TRUE(text->empty());
}

TEST_F(RequestThreadTest, ADestroyedRecordLeavesNoPasswordOrSecretBehind) {
  // Short texts live inside the record, so its own storage shows what its
  // destruction left there.
  alignas(RequestData) unsigned char storage[sizeof(RequestData)];
  // Built in a plain buffer so that the destructor can run without the storage being freed; the
  // bytes it left can then still be read. The texts are kept to a few characters so that they stay
  // inside the string objects.
  RequestData* record = new (storage) RequestData();
  record->session = &session;
  record->callback = recordingCallback;
  record->clientId = "client";
  record->clientSecret = "cs-41d0";
  record->userAccountGuid = "guid";
  record->scope = "scope";
  record->userPassword = "pw-9f2e";
  record->userName = "name-7c3a";
  record->~RequestData();
  std::string left(sizeof(storage), '\0');
  // Copied with its length, as the record's bytes contain zeros that would end a C string early.
  std::memcpy(&left[0], storage, sizeof(storage));
  EXPECT_EQ(left.find("pw-9f2e"), std::string::npos);
  EXPECT_EQ(left.find("cs-41d0"), std::string::npos);
  // Texts that are no secret stay: the search sees what is left.
  EXPECT_NE(left.find("name-7c3a"), std::string::npos);
}

TEST_F(RequestThreadTest, RequestTypeSelectsItsWorkflow) {
  ScopedWorkflowTable workflows(numberedWorkflows());
  const struct {
    const char* type;  // the record's request type
    int workflow;      // the numbered workflow it runs
  } cases[] = {
      {"fetchTokenFromRefreshToken", 1},
      {"fetchTokenFromDeviceToken", 2},
      {"fetchDeviceTokenFromKey", 3},
      {"revokeDeviceToken", 4},
      {"fetchAccessTokenFromDeviceToken", 2},
      {"fetchContinueToken", 5},
      {"KOBLogin", 6},
      {"logOutUserForClient", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Read without the mutex: the round before waited until no request was counted, so no worker
    // is writing.
    std::size_t before = observed.statuses.size();
    ASSERT_EQ(processRequestInThread(&session, runRequestThread, newRequest(&session, c.type)), 0);
    observed.waitForCallbacks(before + 1);
    ASSERT_TRUE(waitForNoRequests(session));
    std::lock_guard<std::mutex> lock(observed.mutex);
    // waitForCallbacks is also satisfied by extra calls, so the exact size shows that the request
    // called back once.
    ASSERT_EQ(observed.statuses.size(), before + 1);
    EXPECT_EQ(observed.statuses.back(), c.workflow);
    EXPECT_EQ(observed.texts.back(), c.type);
  }
  EXPECT_TRUE(logged("INFO", "Invoking client callback function with response and status : 7"));
  EXPECT_TRUE(logged("DEBUG", "Running new thread for ZELLib request..."));
}

// No scoped table is set here, so the lookup uses the library's own. Only function pointers are
// compared; no workflow runs.
TEST_F(RequestThreadTest, TheLibrarysTableSelectsEachNamesOwnWorkflow) {
  const struct {
    const char* type;          // the record's request type
    RequestWorkflow workflow;  // the library's workflow it selects
  } cases[] = {
      {"fetchTokenFromRefreshToken", fetchAccessTokenForRefreshToken},
      {"fetchTokenFromDeviceToken", fetchAccessTokenForDeviceToken},
      {"fetchDeviceTokenFromKey", fetchDeviceTokenForKey},
      {"revokeDeviceToken", revokeDeviceToken},
      {"fetchAccessTokenFromDeviceToken", fetchAccessTokenForDeviceToken},
      {"fetchContinueToken", fetchContinueToken},
      {"KOBLogin", ZELKOBLogin},
      {"logOutUserForClient", logOutUserForClient},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(zel::requests::requestWorkflowFor(c.type), c.workflow);
  }
}

TEST_F(RequestThreadTest, UnknownOrMissingWorkflowCallsNobodyButCountsOut) {
  ScopedWorkflowTable workflows(WorkflowTable{});
  // The first name is a known one whose slot is null, the second differs from it only in case, and
  // the third is empty. All three end without a callback.
  for (const char* type : {"fetchTokenFromRefreshToken", "fetchtokenfromrefreshtoken", ""}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(processRequestInThread(&session, runRequestThread, newRequest(&session, type)), 0);
    EXPECT_TRUE(waitForNoRequests(session));
  }
  EXPECT_TRUE(observed.statuses.empty());
  EXPECT_TRUE(logged("WARN",
                     "Unknown requestType detected in the RequestData while processing ZELLib "
                     "request in a thread!"));
}

TEST_F(RequestThreadTest, CountRisesBeforeTheThreadAndFallsAfterTheCallback) {
  ScopedWorkflowTable workflows(everyWorkflow(blockingWorkflow));
  ASSERT_EQ(processRequestInThread(&session, runRequestThread, newRequest(&session, "KOBLogin")),
            0);
  // Exact, not a race: the workflow blocks until releaseWorkflow is set, so the request cannot
  // have counted out yet.
  EXPECT_EQ(session.getRequestCount(), 1);
  ASSERT_EQ(
      processRequestInThread(&session, runRequestThread, newRequest(&session, "revokeDeviceToken")),
      0);
  EXPECT_EQ(session.getRequestCount(), 2);
  {
    std::lock_guard<std::mutex> lock(observed.mutex);
    // The flag is never reset, so one notification lets both workers go on, including one that has
    // not begun to wait.
    observed.releaseWorkflow = true;
    observed.changed.notify_all();
  }
  observed.waitForCallbacks(2);
  ASSERT_TRUE(waitForNoRequests(session));
  std::lock_guard<std::mutex> lock(observed.mutex);
  // Either worker may finish first. The first callback to read the count sees 2, the other sees 2
  // or 1, so the check below asks only for at least 1.
  ASSERT_EQ(observed.countsInside.size(), 2u);
  // Each callback runs while its own request is still counted.
  for (int count : observed.countsInside) EXPECT_GE(count, 1);
}

TEST_F(RequestThreadTest, ReleaseReturnsOnlyAfterARunningCallback) {
  ScopedWorkflowTable workflows(everyWorkflow(blockingWorkflow));
  ZELRef ref = ZELLibImpl().createRefEx(&observed, "127.0.0.1:1");
  ASSERT_NE(ref, nullptr);
  // The request runs on this session and not on the fixture's, so the callback has to read the
  // count here.
  gSession = ref;
  ASSERT_EQ(processRequestInThread(ref, runRequestThread, newRequest(ref, "KOBLogin")), 0);
  zeltest::PauseWatch watch;
  // Has to run on the thread that calls releaseRef below, since that is the thread whose pause the
  // releaser looks for.
  watch.watchThisThread();
  // The workflow ends once the release is seen waiting for it.
  std::thread releaser([&] {
    // A missing pause is only recorded as a failure; the releaser still sets the flag, so the
    // release below can return.
    if (!watch.waitForPauseAfter(0)) ADD_FAILURE() << "the release never waited";
    std::lock_guard<std::mutex> lock(observed.mutex);
    observed.releaseWorkflow = true;
    observed.changed.notify_all();
  });
  EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
  EXPECT_EQ(ref, nullptr);
  {
    std::lock_guard<std::mutex> lock(observed.mutex);
    // No wait comes before this check: the callback must have been recorded by the time releaseRef
    // returned.
    EXPECT_EQ(observed.statuses.size(), 1u);
  }
  releaser.join();
}

TEST_F(RequestThreadTest, ReleaseFromItsOwnCallbackIsRefused) {
  ScopedWorkflowTable workflows(everyWorkflow(numberedWorkflow<0>));
  ZELRef ref = ZELLibImpl().createRefEx(&observed, "127.0.0.1:1");
  ZELRef other = ZELLibImpl().createRefEx(nullptr, "127.0.0.1:1");
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(other, nullptr);
  gSession = ref;

  gReleaseFromCallback = ref;
  ASSERT_EQ(processRequestInThread(ref, runRequestThread, newRequest(ref, "KOBLogin")), 0);
  // Enough for the checks below, because the callback makes its release before it records its
  // status.
  observed.waitForCallbacks(1);
  EXPECT_EQ(gReleaseResult.load(), 1);
  EXPECT_EQ(gReleaseFromCallback, ref);
  EXPECT_TRUE(
      logged("WARN", "ZEL_releaseRef called from a callback of its own session, not released"));

  // Another session is released from the callback as from anywhere else.
  gReleaseFromCallback = other;
  ASSERT_EQ(processRequestInThread(ref, runRequestThread, newRequest(ref, "KOBLogin")), 0);
  observed.waitForCallbacks(2);
  EXPECT_EQ(gReleaseResult.load(), 0);
  EXPECT_EQ(gReleaseFromCallback, nullptr);

  // From the test thread the same session can be released; the call waits for the worker of the
  // second request if that is still ending.
  EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
}

// Throws what its context's test case asks for.
struct Thrower {
  int kind;  // 0 std::exception, 1 int, 2 string literal, 3 char*
};

void throwingCallback(int, const char*, void* context) {
  // Static, because the thrown pointer is read by a handler after this function's stack frame is
  // gone.
  static char text[] = "mutable text";
  switch (static_cast<Thrower*>(context)->kind) {
    case 0:
      throw std::runtime_error("callback failed\nbadly");
    case 1:
      throw 42;
    case 2:
      throw "literal text";
    default:
      throw static_cast<char*>(text);
  }
}

TEST_F(RequestThreadTest, ThrowingCallbackIsCaughtAndLogged) {
  // A literal is thrown as const char*, which a handler for char* does not match, so kind 2 gets
  // the same general line as the int while kind 3 shows its text. The newline in the text of kind
  // 0 is logged as a backslash and an n.
  const struct {
    int kind;           // what the callback throws
    const char* fatal;  // the FATAL line
  } cases[] = {
      {0,
       "Exception happenend while invoking client callback function, error: callback "
       "failed\\nbadly"},
      {1, "Exception happenened while invoking client callback function!"},
      {2, "Exception happenened while invoking client callback function!"},
      {3, "Exception happenend while invoking client callback function, error: mutable text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fatal);
    Thrower thrower{c.kind};
    ZELLibData thrown;
    thrown.setClientContext(&thrower);
    // Called directly on the test thread with no request started; the false result tells that the
    // callback did not end normally.
    EXPECT_FALSE(invokeClientCallbackFn(&thrown, throwingCallback, 0, "text"));
    EXPECT_TRUE(logged("FATAL", c.fatal));
  }

  // On a worker the request still counts out, and the session can go.
  ScopedWorkflowTable workflows(everyWorkflow(numberedWorkflow<0>));
  Thrower thrower{0};
  ZELRef ref = ZELLibImpl().createRefEx(&thrower, "127.0.0.1:1");
  ASSERT_NE(ref, nullptr);
  RequestData* request = newRequest(ref, "KOBLogin");
  // Replaces the recordingCallback set by newRequest, which would treat this session's context, a
  // Thrower, as an Observed.
  request->callback = throwingCallback;
  ASSERT_EQ(processRequestInThread(ref, runRequestThread, request), 0);
  // Also keeps the thrower alive long enough: the release returns only when the worker is done
  // with it.
  EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
}

TEST_F(RequestThreadTest, CallbackWithoutSessionOrFunction) {
  EXPECT_FALSE(invokeClientCallbackFn(&session, nullptr, 0, "text"));
  EXPECT_TRUE(
      logged("WARN", "Unable to detect callbackFn while invoking client callback function!"));
  gSession = nullptr;
  // No session: the callback still runs, with a null context.
  EXPECT_TRUE(invokeClientCallbackFn(
      nullptr, [](int, const char*, void* context) { EXPECT_EQ(context, nullptr); }, 3, "text"));
  EXPECT_TRUE(logged("WARN",
                     "ZELRef is empty while involking client callback function, unable to get the "
                     "client context!"));
}

TEST_F(RequestThreadTest, ThreadEndingInsideTheRequestStillCountsOut) {
  ScopedWorkflowTable workflows(everyWorkflow(throwingWorkflow));
  ASSERT_EQ(processRequestInThread(&session, runRequestThread, newRequest(&session, "KOBLogin")),
            0);
  EXPECT_TRUE(waitForNoRequests(session));
  EXPECT_TRUE(logged("ERROR", "Exception while processing ZELLib request in a thread!"));

  // A callback that ends its thread unwinds through the worker.
  ScopedWorkflowTable exiting(everyWorkflow(numberedWorkflow<0>));
  RequestData* request = newRequest(&session, "KOBLogin");
  // In glibc pthread_exit unwinds the stack like an exception, so destructors on the worker run
  // and can lower the count. A catch-all handler on the way that did not rethrow would abort the
  // process.
  request->callback = [](int, const char*, void*) { pthread_exit(nullptr); };
  ASSERT_EQ(processRequestInThread(&session, runRequestThread, request), 0);
  EXPECT_TRUE(waitForNoRequests(session));
}

TEST_F(RequestThreadTest, AWorkflowThatThrowsCallsBackOnce) {
  const struct {
    RequestWorkflow workflow;  // fails before or after its callback
    int status;                // the one callback's status
    const char* text;          // and its text
  } cases[] = {
      {throwingWorkflow, 1, ""},
      {throwingAfterCallbackWorkflow, 5, "called"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedWorkflowTable workflows(everyWorkflow(c.workflow));
    const std::size_t before = observed.statuses.size();
    ASSERT_EQ(processRequestInThread(&session, runRequestThread, newRequest(&session, "KOBLogin")),
              0);
    // Waits for the count and not for the callback, so a second callback would already have been
    // recorded when the size is checked.
    ASSERT_TRUE(waitForNoRequests(session));
    std::lock_guard<std::mutex> lock(observed.mutex);
    ASSERT_EQ(observed.statuses.size(), before + 1);
    EXPECT_EQ(observed.statuses.back(), c.status);
    EXPECT_EQ(observed.texts.back(), c.text);
  }
}

TEST_F(RequestThreadTest, ManyRequestsOnOneSession) {
  ScopedWorkflowTable workflows(everyWorkflow(numberedWorkflow<0>));
  const int kRequests = 32;
  std::vector<std::thread> hosts;
  for (int i = 0; i < 4; ++i) {
    hosts.emplace_back([&] {
      // Four threads with 32 / 4 = 8 requests each, all started on the one session at the same
      // time.
      for (int j = 0; j < kRequests / 4; ++j)
        EXPECT_EQ(
            processRequestInThread(&session, runRequestThread, newRequest(&session, "KOBLogin")),
            0);
    });
  }
  // Once the hosts are joined, all 32 requests have been started, so a count of 0 below means that
  // all have ended and not that some are still to come.
  for (std::thread& host : hosts) host.join();
  observed.waitForCallbacks(kRequests);
  EXPECT_TRUE(waitForNoRequests(session));
  std::lock_guard<std::mutex> lock(observed.mutex);
  EXPECT_EQ(observed.statuses.size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
