// The exported functions as a host reaches them, through dlopen: a host
// thread cancelled inside an export unwinds through the library to its end,
// and the process, the store and the session go on; a handle is taken only
// while its session is live; texts handed out are freed whether or not their
// session is still there.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "ZELLib.h"
#include "client/session/ZELLibData.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

// The library loaded as a host loads it, with the exports this test calls.
struct Library {
  Library() {
    handle = dlopen(ZEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    createRef = reinterpret_cast<ZELRef (*)(void*, bool)>(dlsym(handle, "ZEL_createRef"));
    releaseRef = reinterpret_cast<int (*)(ZELRef*)>(dlsym(handle, "ZEL_releaseRef"));
    getDeviceID = reinterpret_cast<int (*)(ZELRef, char**)>(dlsym(handle, "ZEL_getDeviceID"));
    getProxy = reinterpret_cast<int (*)(ZELRef, char**)>(
        dlsym(handle, "ZEL_getProxyCredentialsFromZELLibSession"));
    releaseData =
        reinterpret_cast<int (*)(ZELRef, unsigned int, char**)>(dlsym(handle, "ZEL_releaseData"));
    kobLogin = reinterpret_cast<int (*)(ZELRef, const char*, ZELCallbackFn)>(
        dlsym(handle, "ZEL_KOBLogin"));
    setProxyInSession = reinterpret_cast<int (*)(ZELRef, const char*, const char*, bool)>(
        dlsym(handle, "ZEL_setProxyCredentialsInZELLibSession"));
  }
  // The library stays loaded: it is linked to never unload.
  void* handle = nullptr;                        // from dlopen
  ZELRef (*createRef)(void*, bool) = nullptr;    // ZEL_createRef
  int (*releaseRef)(ZELRef*) = nullptr;          // ZEL_releaseRef
  int (*getDeviceID)(ZELRef, char**) = nullptr;  // ZEL_getDeviceID
  int (*getProxy)(ZELRef, char**) = nullptr;     // ZEL_getProxyCredentialsFromZELLibSession
  int (*releaseData)(ZELRef, unsigned int, char**) = nullptr;     // ZEL_releaseData
  int (*kobLogin)(ZELRef, const char*, ZELCallbackFn) = nullptr;  // ZEL_KOBLogin
  int (*setProxyInSession)(ZELRef, const char*, const char*,
                           bool) = nullptr;  // ZEL_setProxyCredentialsInZELLibSession
};

// A connection of this process holding an exclusive lock on the store file,
// so the library's store calls wait as busy.
class StoreLock {
 public:
  explicit StoreLock(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~StoreLock() { release(); }
  void release() {
    if (db == nullptr) return;
    static_cast<void>(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    db = nullptr;
  }
  bool held = false;      // the lock was taken
  sqlite3* db = nullptr;  // the connection holding it
};

// A host thread running one export until it is cancelled.
struct HostCall {
  std::function<void()> call;  // the export
  std::atomic<pid_t> task{0};  // the thread's task id, once the call begins
};

void* runHostCall(void* argument) {
  HostCall* host = static_cast<HostCall*>(argument);
  host->task = static_cast<pid_t>(syscall(SYS_gettid));
  host->call();
  return nullptr;
}

// Whether the task sits in a sleep, as the library's waits (busy pauses,
// polls) do; the kernel shows the call a blocked task is in.
bool asleep(pid_t task) {
  std::ifstream file("/proc/self/task/" + std::to_string(task) + "/syscall");
  long number = -1;
  return static_cast<bool>(file >> number) &&
         (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// Starts the call on a thread, cancels the thread once the call is seen
// waiting (or after a minute), and gives the thread's result.
void* cancelInside(HostCall& host) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runHostCall, &host) != 0) return nullptr;
  const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
  while ((host.task == 0 || !asleep(host.task)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(Clock::now(), deadline) << "the call was never seen waiting";
  pthread_cancel(thread);
  void* result = nullptr;
  pthread_join(thread, &result);
  return result;
}

TEST(ExportsBoundary, AHostThreadCancelledInsideAnExportUnwindsAndTheProcessLives) {
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ASSERT_NE(library.createRef, nullptr);
  ASSERT_NE(library.releaseRef, nullptr);
  // The first session makes the store file; the next one reads it.
  ZELRef first = library.createRef(nullptr, true);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(library.releaseRef(&first), 0);
  const std::string store = zeltest::testHome() + "/.local/share/Vexil/ZUMI/vks.db";

  {
    SCOPED_TRACE("ZEL_createRef reading the saved proxy credentials from a locked store");
    StoreLock lock(store);
    ASSERT_TRUE(lock.held);
    HostCall host;
    host.call = [&library] { static_cast<void>(library.createRef(nullptr, true)); };
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(cancelInside(host), PTHREAD_CANCELED);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    lock.release();
    ZELRef after = library.createRef(nullptr, true);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(library.releaseRef(&after), 0);
  }
  {
    SCOPED_TRACE("ZEL_releaseRef waiting for a running request");
    ZELRef session = library.createRef(nullptr, true);
    ASSERT_NE(session, nullptr);
    session->incrementRequestCount();
    HostCall host;
    ZELRef copy = session;
    host.call = [&library, &copy] { static_cast<void>(library.releaseRef(&copy)); };
    EXPECT_EQ(cancelInside(host), PTHREAD_CANCELED);
    // The session is still the host's, and goes once its request has ended.
    EXPECT_EQ(copy, session);
    session->decrementRequestCount();
    EXPECT_EQ(library.releaseRef(&session), 0);
    EXPECT_EQ(session, nullptr);
  }
}

// Every export that takes a session takes only a live one of the library:
// released, foreign and stray handles give 1 with a WARN line, unread.
TEST(ExportsBoundary, OnlyLiveSessionsOfTheLibraryAreTaken) {
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ZELRef live = library.createRef(nullptr, true);
  ASSERT_NE(live, nullptr);
  ZELRef released = library.createRef(nullptr, true);
  ASSERT_NE(released, nullptr);
  const ZELRef releasedCopy = released;
  ASSERT_EQ(library.releaseRef(&released), 0);
  ZELLibData ofThisProgram;  // a session, but of another copy of the code
  int notASession = 0;
  const struct {
    const char* name;  // what the handle is
    ZELRef handle;     // handed to each export
  } handles[] = {
      {"a copy of a released handle", releasedCopy},
      {"a session of another copy of the code", &ofThisProgram},
      {"a pointer to something else", reinterpret_cast<ZELRef>(&notASession)},
  };
  const struct {
    const char* name;                 // the export
    const char* line;                 // its WARN line
    std::function<int(ZELRef)> call;  // calls it on a handle
  } exports[] = {
      {"ZEL_getDeviceID", "ZELRef is not a live session in ZEL_getDeviceID",
       [&library](ZELRef ref) {
         char* text = nullptr;
         return library.getDeviceID(ref, &text);
       }},
      {"ZEL_getProxyCredentialsFromZELLibSession",
       "ZELRef is not a live session in ZEL_getProxyCredentialsFromZELLibSession",
       [&library](ZELRef ref) {
         char* text = nullptr;
         return library.getProxy(ref, &text);
       }},
      {"ZEL_KOBLogin", "ZELRef is not a live session in ZEL_KOBLogin",
       [&library](ZELRef ref) {
         // Refused before any request could start: the callback is never called.
         return library.kobLogin(ref, "<qixArgs/>", [](int, const char*, void*) { std::abort(); });
       }},
      {"ZEL_releaseRef", "ZELRef is invalid during 'ZEL_ReleaseRef'",
       [&library](ZELRef ref) { return library.releaseRef(&ref); }},
  };
  const std::string log = zeltest::logsFolder() + "/Silvo.log";
  for (const auto& e : exports) {
    SCOPED_TRACE(e.name);
    for (const auto& h : handles) {
      SCOPED_TRACE(h.name);
      const int before = zeltest::countLinesContaining(log, e.line);
      EXPECT_EQ(e.call(h.handle), 1);
      EXPECT_EQ(zeltest::countLinesContaining(log, e.line), before + 1);
    }
  }
  // The live session is still taken, and released once.
  const int refusals = zeltest::countLinesContaining(log, "ZELRef is not a live session");
  char* deviceId = nullptr;
  EXPECT_EQ(library.getDeviceID(live, &deviceId), 72);  // none stored
  char* none = nullptr;
  EXPECT_EQ(library.releaseData(live, 0, &none), 0);
  EXPECT_EQ(zeltest::countLinesContaining(log, "ZELRef is not a live session"), refusals);
  EXPECT_EQ(library.releaseRef(&live), 0);
  EXPECT_EQ(live, nullptr);
}

// Texts belong to the host, not to the session: they are freed after the
// session has gone; only a null handle is refused.
TEST(ExportsBoundary, TextsHandedOutAreFreedAfterTheirSessionIsReleased) {
  Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ZELRef session = library.createRef(nullptr, true);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(library.setProxyInSession(session, "user", "secret", false), 0);
  char* text = nullptr;
  ASSERT_EQ(library.getProxy(session, &text), 0);
  ASSERT_NE(text, nullptr);
  const ZELRef released = session;
  ASSERT_EQ(library.releaseRef(&session), 0);
  EXPECT_EQ(library.releaseData(nullptr, 0, &text), 2);
  EXPECT_NE(text, nullptr);
  // The leak check of the sanitizer build sees the text go.
  EXPECT_EQ(library.releaseData(released, 0, &text), 0);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
