// The exported functions as a host reaches them, through dlopen: a host
// thread cancelled inside an export unwinds through the library to its end,
// and the process, the store and the session go on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ZELLib.h"
#include "client/session/ZELLibData.h"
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
  }
  // The library stays loaded: it is linked to never unload.
  void* handle = nullptr;                      // from dlopen
  ZELRef (*createRef)(void*, bool) = nullptr;  // ZEL_createRef
  int (*releaseRef)(ZELRef*) = nullptr;        // ZEL_releaseRef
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
  std::function<void()> call;       // the export
  std::atomic<bool> inside{false};  // the call has begun
};

void* runHostCall(void* argument) {
  HostCall* host = static_cast<HostCall*>(argument);
  host->inside = true;
  host->call();
  return nullptr;
}

// Starts the call on a thread, cancels the thread once the call waits, and
// gives the thread's result.
void* cancelInside(HostCall& host) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runHostCall, &host) != 0) return nullptr;
  while (!host.inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

}  // namespace
