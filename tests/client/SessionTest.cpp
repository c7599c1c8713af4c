// Sessions: creation with their base URLs and saved proxy credentials,
// release and its wait for running requests, and the guarded text fields.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "client/session/ZELLibData.h"
#include "support/PauseWatch.h"
#include "support/Progress.h"
#include "support/TestEnvironment.h"
#include "tests/base/logging/LogTestSupport.h"
#include "tests/client/ClientTestSupport.h"

using zel::session::ZELProxyCredentials;
using zel::session::ZELSessionTokens;

namespace {

const std::string kProductionURL = std::string("https://") + ZEL_PRODUCTION_HOST;
const std::string kPreProductionURL = std::string("https://") + ZEL_PREPRODUCTION_HOST;

// Releases a session at the end of a test unless the test did.
struct SessionHolder {
  ZELRef ref = nullptr;  // the session, or null
  // Runs also when a failed ASSERT leaves the test early. The check inside is an EXPECT because a
  // fatal one cannot stand in a destructor. A release waits for running requests, so a test that
  // leaves a request counted in would hang here.
  ~SessionHolder() {
    if (ref != nullptr) {
      EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
    }
  }
};

TEST(Session, CreateRefChoosesTheBuiltInBaseURL) {
  ZELLibImpl impl;
  int context = 0;
  SessionHolder production{impl.createRef(&context, true)};
  SessionHolder preProduction{impl.createRef(nullptr, false)};
  ASSERT_NE(production.ref, nullptr);
  ASSERT_NE(preProduction.ref, nullptr);
  EXPECT_EQ(production.ref->getServerURL(), kProductionURL);
  EXPECT_EQ(preProduction.ref->getServerURL(), kPreProductionURL);
  EXPECT_EQ(production.ref->getClientContext(), &context);
  EXPECT_EQ(preProduction.ref->getClientContext(), nullptr);
  EXPECT_EQ(production.ref->getRequestCount(), 0);
  // The exact count needs a log that holds no creation lines but this test's two, one for each
  // createRef.
  EXPECT_EQ(clienttest::countLogLines("Creating ZELLib instance ..."), 2);

  std::string url;
  EXPECT_TRUE(getServiceBaseURL(true, url));
  EXPECT_EQ(url, kProductionURL);
  EXPECT_TRUE(getServiceBaseURL(false, url));
  EXPECT_EQ(url, kPreProductionURL);
}

TEST(Session, CreateRefExUsesTheNamedHost) {
  // Null and empty differ: null picks the production host, while empty text is taken as a host
  // name and leaves the bare scheme. A port in the text is kept as written.
  const struct {
    const char* host;
    std::string url;
  } cases[] = {
      {nullptr, kProductionURL},
      {"idp.example.test", "https://idp.example.test"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"", "https://"},
  };
  ZELLibImpl impl;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SessionHolder session{impl.createRefEx(nullptr, c.host)};
    ASSERT_NE(session.ref, nullptr);
    EXPECT_EQ(session.ref->getServerURL(), c.url);
  }
  EXPECT_EQ(clienttest::countLogLines("Creating ZELLib Ex instance ..."), 4);
}

TEST(Session, CreationWithoutSavedProxyCredentialsStillSucceeds) {
  SessionHolder session{ZELLibImpl().createRef(nullptr, true)};
  ASSERT_NE(session.ref, nullptr);
  ZELProxyCredentials proxy = session.ref->getProxyCredentials();
  EXPECT_EQ(proxy.proxyUserName, "");
  EXPECT_EQ(proxy.proxyPassword, "");
  EXPECT_FALSE(proxy.rememberMe);
  EXPECT_EQ(clienttest::countLogLines(
                "Failed get proxy credentials from local store while creating ZELLib instance ..."),
            1);
  // The message for this call says "ZELLib Ex instance", so it does not match the text counted
  // above, and each of the two counts stays at one.
  SessionHolder ex{ZELLibImpl().createRefEx(nullptr, "h")};
  EXPECT_EQ(clienttest::countLogLines("Failed get proxy credentials from local store while "
                                      "creating ZELLib Ex instance ..."),
            1);
}

TEST(Session, CreationReadsProxyCredentialsSavedByAnotherProcess) {
  int exitCode = -1;
  // A separate process writes the values, so they can reach this one through the store and not
  // through memory. The space in each value shows that neither is cut on the way.
  EXPECT_EQ(clienttest::runProbe("set-proxy 'proxy user' 'p@ss word'", &exitCode), "1\n");
  ASSERT_EQ(exitCode, 0);
  ZELLibImpl impl;
  SessionHolder plain{impl.createRef(nullptr, false)};
  SessionHolder ex{impl.createRefEx(nullptr, "idp.example.test")};
  for (ZELRef ref : {plain.ref, ex.ref}) {
    ASSERT_NE(ref, nullptr);
    ZELProxyCredentials proxy = ref->getProxyCredentials();
    EXPECT_EQ(proxy.proxyUserName, "proxy user");
    EXPECT_EQ(proxy.proxyPassword, "p@ss word");
    EXPECT_FALSE(proxy.rememberMe);
  }
  // This shorter text is the common start of both creation messages, so a single count of zero
  // covers createRef and createRefEx.
  EXPECT_EQ(clienttest::countLogLines("Failed get proxy credentials"), 0);
}

TEST(Session, CreationKeepsAUserNameSavedWithoutPassword) {
  {
    // Writes the user name key by itself, since setProxyCredentials takes both values. The block
    // ends the wrapper's life before the session reads the store.
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSSetValueForKey("ZUMI", "ProxyCredentials", "ProxyUsername", "alone"));
  }
  SessionHolder session{ZELLibImpl().createRef(nullptr, true)};
  ASSERT_NE(session.ref, nullptr);
  EXPECT_EQ(session.ref->getProxyCredentials().proxyUserName, "alone");
  EXPECT_EQ(session.ref->getProxyCredentials().proxyPassword, "");
}

TEST(Session, ReleaseOfNullHandleFails) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  // There are two ways to be null: no handle variable at all, and a variable that holds null. Both
  // return 1 and log the same line, so the count goes from one to two.
  EXPECT_EQ(impl.releaseRef(nullptr), 1);
  EXPECT_EQ(clienttest::countLogLines("ZELRef is invalid during 'ZEL_ReleaseRef'"), 1);
  ZELRef none = nullptr;
  EXPECT_EQ(impl.releaseRef(&none), 1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(clienttest::countLogLines("ZELRef is invalid during 'ZEL_ReleaseRef'"), 2);
}

TEST(Session, ReleaseTakesOnlyALiveSessionOfThisLibrary) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  ZELRef ref = impl.createRef(nullptr, true);
  ASSERT_NE(ref, nullptr);
  // The release below clears ref, but this copy keeps the old address, as a host's second variable
  // would. The row "released twice" therefore passes null, and the copy's row passes the stale
  // address.
  const ZELRef copy = ref;
  ASSERT_EQ(impl.releaseRef(&ref), 0);
  int notASession = 0;
  // As many bytes as a session has, filled with one value, so that a release relying on the
  // memory's content would act on nonsense. The handle has to be refused by its address.
  std::vector<unsigned char> garbage(sizeof(ZELLibData), 0xA5);
  const struct {
    const char* name;  // what the handle is
    ZELRef handle;     // passed to the release
  } cases[] = {
      {"released twice", ref},
      {"a copy of a released handle", copy},
      {"a pointer to something else", reinterpret_cast<ZELRef>(&notASession)},
      {"a pointer to bytes shaped like a session", reinterpret_cast<ZELRef>(garbage.data())},
  };
  int warnings = clienttest::countLogLines("ZELRef is invalid during 'ZEL_ReleaseRef'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZELRef handle = c.handle;
    EXPECT_EQ(impl.releaseRef(&handle), 1);
    EXPECT_EQ(handle, c.handle);  // untouched, and never read
    EXPECT_EQ(clienttest::countLogLines("ZELRef is invalid during 'ZEL_ReleaseRef'"), ++warnings);
  }
}

TEST(Session, ReleaseWithoutRequestsClearsTheHandle) {
  ZELLibImpl impl;
  ZELRef ref = impl.createRef(nullptr, true);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(impl.releaseRef(&ref), 0);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(clienttest::countLogLines("Releasing ZELLib instance ..."), 1);
}

TEST(Session, ReleaseWaitsUntilTheLastRequestIsCountedOut) {
  ZELLibImpl impl;
  ZELRef ref = impl.createRef(nullptr, true);
  ASSERT_NE(ref, nullptr);
  ref->incrementRequestCount();
  ref->incrementRequestCount();
  EXPECT_EQ(ref->getRequestCount(), 2);
  std::atomic<int> countedOut{0};
  ZELLibData* session = ref;
  zeltest::PauseWatch watch;
  // This thread is the one that will block in releaseRef, so it is registered before the worker
  // starts to look for pauses.
  watch.watchThisThread();
  // Each request is counted out once the release is seen waiting for it.
  std::thread worker([session, &countedOut, &watch] {
    int seen = 0;
    for (int i = 0; i < 2; ++i) {
      if (!watch.waitForPauseAfter(seen)) ADD_FAILURE() << "the release never waited";
      // Taken before the request is counted out, so the next round needs a fresh pause: with one
      // request left, the release has to wait again.
      seen = watch.pauses();
      // Raised before the decrement. The last decrement lets releaseRef return, after which the
      // main thread reads countedOut and the session may be gone; in the other order that check
      // could read 1. The worker does not touch the session after its final decrement.
      countedOut.fetch_add(1);
      session->decrementRequestCount();
    }
  });
  EXPECT_EQ(impl.releaseRef(&ref), 0);
  EXPECT_EQ(countedOut.load(), 2);
  EXPECT_EQ(ref, nullptr);
  worker.join();
}

TEST(Session, UpdateZELRefCopiesTheTokenDataAsOneUnit) {
  clienttest::enableLogging();
  EXPECT_FALSE(updateZELRef(nullptr, ZELSessionTokens{"c", "r", "d", "u", "s"}));
  EXPECT_EQ(clienttest::countLogLines("ZELRef is empty while updating ZELRef!"), 1);

  ZELLibData session;
  ASSERT_TRUE(updateZELRef(&session, ZELSessionTokens{"client", "rt", "dt", "guid", "scope"}));
  ZELSessionTokens tokens = session.getTokens();
  EXPECT_EQ(tokens.clientId, "client");
  EXPECT_EQ(tokens.refreshToken, "rt");
  EXPECT_EQ(tokens.deviceToken, "dt");
  EXPECT_EQ(tokens.userGuid, "guid");
  EXPECT_EQ(tokens.scope, "scope");

  // Two requests finishing at once never leave a mix of both in the session.
  const ZELSessionTokens first{"c-1", "r-1", "d-1", "u-1", "s-1"};
  const ZELSessionTokens second{"c-2", "r-2", "d-2", "u-2", "s-2"};
  // Seeds the session with a tagged set. The values from the check above, such as "client" and
  // "rt", share no tag, so a read before the first write would count as a mix.
  ASSERT_TRUE(updateZELRef(&session, first));
  // Each side goes on until both have done their rounds.
  constexpr int kRounds = 2000;
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  // Both quotas must be met before either side stops: 2000 reads and 4000 writes. A side that is
  // done early keeps going, so the slower one still runs against competition.
  const auto bothDone = [&] { return reads >= kRounds && writes >= 2 * kRounds; };
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!bothDone()) {
      ZELSessionTokens seen = session.getTokens();
      // Dropping the first letter leaves the set's tag: "c-1" gives "-1". If "r-2" stood beside
      // it, "-2" would differ from "-1" and the read would be counted as mixed.
      const std::string tag = seen.clientId.substr(1);
      if (seen.refreshToken.substr(1) != tag || seen.deviceToken.substr(1) != tag ||
          seen.userGuid.substr(1) != tag || seen.scope.substr(1) != tag)
        ++mixed;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (const ZELSessionTokens* tokensOfRequest : {&first, &second}) {
    // The pointer is captured by value because the loop variable ends with its round; the rest is
    // captured by reference and outlives the threads, which are joined below.
    writers.emplace_back([&, tokensOfRequest] {
      while (!bothDone()) {
        EXPECT_TRUE(updateZELRef(&session, *tokensOfRequest));
        ++writes;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  reader.join();
  EXPECT_EQ(mixed, 0);
}

// Readers must always see the fields of one writer's update, never a mix.
TEST(Session, TextFieldsAreReadAndWrittenAsOneUnit) {
  ZELLibData session;
  // Every thread goes on until the readers and the writers have both done
  // their rounds.
  constexpr int kRounds = 3 * 2000;
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  const auto bothDone = [&] { return reads >= kRounds && writes >= kRounds; };
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([&, writer] {
      // The text is 48 characters long (7, one digit and 40), too long for the in-object buffer of
      // common std::string implementations, so an unguarded write would touch heap memory as well.
      const std::string id = "writer-" + std::to_string(writer) + std::string(40, 'x');
      while (!bothDone()) {
        session.setTokens({id, id, id, id, id});
        // These are two separate calls, so tokens and proxy data may come from different writers;
        // the readers compare fields inside each group and not across the two.
        session.setProxyCredentials({id, id, writer % 2 == 0});
        ++writes;
      }
    });
  }
  for (int reader = 0; reader < 3; ++reader) {
    threads.emplace_back([&] {
      while (!bothDone()) {
        ZELSessionTokens tokens = session.getTokens();
        if (tokens.refreshToken != tokens.clientId || tokens.deviceToken != tokens.clientId ||
            tokens.userGuid != tokens.clientId || tokens.scope != tokens.clientId)
          torn.fetch_add(1);
        ZELProxyCredentials proxy = session.getProxyCredentials();
        if (proxy.proxyPassword != proxy.proxyUserName) torn.fetch_add(1);
        ++reads;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

// A child forked while other threads work with sessions can make one, write
// the store and release it: no lock those threads hold at the fork, the
// store's file locks in SQLite's record of them included, is left held in it.
TEST(Session, ChildrenForkedWhileThreadsUseSessionsCanMakeOne) {
#if defined(__SANITIZE_ADDRESS__)
  // Seen with gdb: a child waits in the sanitizer allocator's size-class lock,
  // which its runtime (unlike glibc's malloc) does not hold across fork().
  GTEST_SKIP() << "AddressSanitizer's allocator keeps no lock across fork()";
#endif
  // The session the threads that only check sessions check.
  SessionHolder first{ZELLibImpl().createRef(nullptr, true)};
  ASSERT_NE(first.ref, nullptr);
  const ZELLibData* live = first.ref;
  const struct {
    const char* work;            // what the four threads do
    std::function<void()> step;  // one round of it
  } cases[] = {
      {"create and release sessions",
       [] {
         ZELLibImpl impl;
         ZELRef ref = impl.createRef(nullptr, false);
         if (ref != nullptr) static_cast<void>(impl.releaseRef(&ref));
       }},
      {"store profiles and proxy credentials",
       [] {
         UserProfile profile;
         profile.userId = "guid-worker";
         profile.device_token = "device-worker";
         static_cast<void>(storeUserDataInLocalStore("client-worker", profile));
         static_cast<void>(ZELLibImpl().setProxyCredentials("user", "password"));
       }},
      {"only check sessions",
       [live] {
         if (ZELLibData::beginUse(live)) ZELLibData::endUse(live);
       }},
  };
  for (const auto& test : cases) {
    std::atomic<bool> stop{false};
    // Fresh for each case. The workers refer to stop, rounds and test, so they must be joined
    // before this round of the loop ends.
    std::atomic<int> rounds{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
      workers.emplace_back([&] {
        while (!stop.load()) {
          test.step();
          ++rounds;
        }
      });
    }
    for (int child = 0; child < 20; ++child) {
      // Each fork comes once the workers have done a round since the last one.
      if (!zeltest::waitUntilPast(rounds, rounds.load())) {
        ADD_FAILURE() << test.work << ": the workers made no round";
        // Leaves the loop and not the test, so the stop and the joins below still run; destroying
        // a thread that is still joinable would end the process.
        break;
      }
      // The alarm only ends a hung child: a write may wait out the others' locks.
      int code = logtest::runInChild(60, [] {
        // The code names the step that failed: 1 no session, 2 profile not stored, 3 proxy
        // credentials not saved, 4 release refused. The child answers by return value because a
        // gtest failure recorded in a forked process does not reach the parent.
        ZELLibImpl impl;
        ZELRef ref = impl.createRef(nullptr, true);
        if (ref == nullptr) return 1;
        UserProfile profile;
        profile.userId = "guid-child";
        profile.device_token = "device-child";
        if (storeUserDataInLocalStore("client-child", profile) != 0) return 2;
        if (impl.setProxyCredentials("child", "password") != 0) return 3;
        return impl.releaseRef(&ref) == 0 ? 0 : 4;
      });
      EXPECT_EQ(0, code) << test.work << ": child " << child << " (142: it hung)";
      // One failure ends the case: with 20 children and up to 60 seconds for a hung one, going on
      // could take 20 minutes.
      if (code != 0) break;
    }
    stop.store(true);
    for (std::thread& worker : workers) worker.join();
  }
}

}  // namespace
