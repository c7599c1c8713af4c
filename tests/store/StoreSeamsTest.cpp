// The store on the OS layer's seams: a replaced clock runs its busy waits
// without real waiting, failing file calls give the store's errors and keep
// the file, and a host thread cancelled inside a store call unwinds while the
// process and the store go on.
#include <gtest/gtest.h>

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "StoreTestSupport.h"
#include "base/os/SystemCalls.h"
#include "store/VksLib.h"
#include "support/LogReader.h"
#include "support/PauseWatch.h"
#include "support/SqliteCli.h"
#include "support/TestEnvironment.h"

using storetest::ExternalLock;
using storetest::freshStorePath;
using storetest::kRebuiltLine;
using storetest::readValue;
using storetest::secondsSince;
using zeltest::sqliteQuery;

namespace {

using Clock = std::chrono::steady_clock;

// A store with one record and a handle open on it.
class SeamStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = freshStorePath();
    folder = path.substr(0, path.rfind('/'));
    ref = vks_createLibRef(path.c_str());
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(vks_setValueForKey(ref, "d", "s", "k", "kept value"), VKS_OK);
  }
  void TearDown() override {
    if (ref != nullptr) {
      EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
    }
  }

  // Once the fault is gone: the file is the same store with its record, and
  // it takes new writes.
  void expectStoreKept() {
    EXPECT_EQ(sqliteQuery(path, "PRAGMA integrity_check"), "ok");
    std::string value;
    ASSERT_EQ(readValue(ref, "d", "s", "k", value), VKS_OK);
    EXPECT_EQ(value, "kept value");
    EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "later", "v"), VKS_OK);
    VksLibRef* other = vks_createLibRef(path.c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(readValue(other, "d", "s", "k", value), VKS_OK);
    EXPECT_EQ(vks_freeLibRef(&other), VKS_OK);
    EXPECT_EQ(zeltest::countLinesContaining(zeltest::logsFolder() + "/Silvo.log", kRebuiltLine), 0);
  }

  std::string path;          // the store file
  std::string folder;        // its folder
  VksLibRef* ref = nullptr;  // open on it
};

// --- A clock that moves only when the code under test sleeps.

std::atomic<int64_t> fakeNow{0};
int64_t fakeClock() { return fakeNow.load(); }
void fakeSleep(int64_t micros) {
  fakeNow.fetch_add(micros);
  std::this_thread::yield();
}

// The busy rule's waits: six attempts, each a busy wait of two seconds and
// a pause of half a second.
constexpr int64_t kAttemptMicros = 2500000;
constexpr int64_t kBusyRuleMicros = 6 * kAttemptMicros;

// One store operation as a row of a table.
struct Operation {
  const char* name;                       // what it does
  std::function<bool(VksLibRef*)> fails;  // runs it; true when it failed as it should
};

const Operation kBusyOperations[] = {
    {"read",
     [](VksLibRef* ref) {
       std::string value;
       return readValue(ref, "d", "s", "k", value) == VKS_FAILED;
     }},
    {"write",
     [](VksLibRef* ref) {
       return vks_setValueForKey(ref, "d", "s", "k", "new") == VKS_WRITE_FAILED;
     }},
    {"open",
     [](VksLibRef* ref) {
       VksLibRef* other = vks_createLibRef(ref->dbPath.c_str());
       return other == nullptr;
     }},
};

TEST_F(SeamStoreTest, AReplacedClockEndsEveryBusyWaitWithoutRealWaiting) {
  ExternalLock lock(path);
  ASSERT_TRUE(lock.held());
  for (const Operation& operation : kBusyOperations) {
    SCOPED_TRACE(operation.name);
    zel::os::SystemCalls calls = zel::os::realSystemCalls();
    calls.nowMicros = fakeClock;
    calls.sleepMicros = fakeSleep;
    const Clock::time_point start = Clock::now();
    fakeNow = 0;
    {
      zel::os::ScopedSystemCalls scope(calls);
      EXPECT_TRUE(operation.fails(ref));
    }
    // Every wait of the busy rule on the replaced clock: done on the real
    // one, they would take at least that long, however fast or loaded the
    // machine.
    EXPECT_GE(fakeNow.load(), kBusyRuleMicros);
    EXPECT_LT(secondsSince(start), kBusyRuleMicros / 1e6);
  }
  lock.release();
  expectStoreKept();
}

// --- File calls that fail on the store's files.

std::string faultFolder;  // calls on paths below it fail
int faultErrno = 0;       // with this errno
std::atomic<int> faults{0};

bool belowFaultFolder(const char* path) {
  return path != nullptr && std::strncmp(path, faultFolder.c_str(), faultFolder.size()) == 0;
}

bool fdBelowFaultFolder(int fd) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return readlink(link.c_str(), target, sizeof(target) - 1) > 0 && belowFaultFolder(target);
}

template <class Result>
Result fail() {
  faults.fetch_add(1);
  errno = faultErrno;
  return -1;
}

ssize_t failingWrite(int fd, const void* data, size_t size) {
  if (fdBelowFaultFolder(fd)) return fail<ssize_t>();
  return zel::os::realSystemCalls().write(fd, data, size);
}

ssize_t failingPwrite(int fd, const void* data, size_t size, off_t offset) {
  if (fdBelowFaultFolder(fd)) return fail<ssize_t>();
  return zel::os::realSystemCalls().pwrite(fd, data, size, offset);
}

int failingOpen(const char* path, int flags, mode_t mode) {
  if (belowFaultFolder(path)) return fail<int>();
  return zel::os::realSystemCalls().open(path, flags, mode);
}

int failingUnlink(const char* path) {
  if (belowFaultFolder(path)) return fail<int>();
  return zel::os::realSystemCalls().unlink(path);
}

TEST_F(SeamStoreTest, FailingFileCallsGiveTheStoresErrorAndKeepTheFile) {
  struct Fault {
    const char* name;                        // the call and its errno
    void (*install)(zel::os::SystemCalls&);  // replaces the call
    int error;                               // the errno it fails with
    int writeResult;                         // what the store's write gives
  };
  const Fault faultTable[] = {
      {"write ENOSPC",
       [](zel::os::SystemCalls& c) {
         c.write = failingWrite;
         c.pwrite = failingPwrite;
       },
       ENOSPC, VKS_WRITE_FAILED},
      {"write EIO",
       [](zel::os::SystemCalls& c) {
         c.write = failingWrite;
         c.pwrite = failingPwrite;
       },
       EIO, VKS_WRITE_FAILED},
      {"journal open EIO", [](zel::os::SystemCalls& c) { c.open = failingOpen; }, EIO,
       VKS_WRITE_FAILED},
      {"journal removal at commit EIO", [](zel::os::SystemCalls& c) { c.unlink = failingUnlink; },
       EIO, VKS_FAILED},
  };
  faultFolder = folder + "/";
  for (const Fault& fault : faultTable) {
    SCOPED_TRACE(fault.name);
    zel::os::SystemCalls calls = zel::os::realSystemCalls();
    fault.install(calls);
    faultErrno = fault.error;
    faults = 0;
    {
      zel::os::ScopedSystemCalls scope(calls);
      EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "k", "lost value"), fault.writeResult);
    }
    EXPECT_GT(faults.load(), 0);
    expectStoreKept();
  }
  // An open that cannot reach the file fails and deletes nothing.
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.open = failingOpen;
  faultErrno = EIO;
  {
    zel::os::ScopedSystemCalls scope(calls);
    EXPECT_EQ(vks_createLibRef(path.c_str()), nullptr);
  }
  expectStoreKept();
}

// --- A host thread cancelled inside a store call.

// What the host thread runs: the store call on its handle, freed by the
// thread's cleanup when it is cancelled, as a careful host does.
struct HostCall {
  std::function<void(VksLibRef*&)> call;  // the store call
  VksLibRef* ref = nullptr;               // the thread's handle
};

void freeHostHandle(void* argument) {
  HostCall* host = static_cast<HostCall*>(argument);
  if (host->ref != nullptr) static_cast<void>(vks_freeLibRef(&host->ref));
}

void* runHostCall(void* argument) {
  HostCall* host = static_cast<HostCall*>(argument);
  pthread_cleanup_push(freeHostHandle, host);
  host->call(host->ref);
  pthread_cleanup_pop(1);
  return nullptr;
}

TEST_F(SeamStoreTest, AHostThreadCancelledInsideAStoreCallUnwindsAndTheProcessLives) {
  const struct {
    const char* name;                       // the store call
    bool openedBefore;                      // the handle is opened before the lock
    std::function<void(VksLibRef*&)> call;  // runs it on the locked store
  } cases[] = {
      {"read", true,
       [](VksLibRef*& own) {
         std::string value;
         static_cast<void>(readValue(own, "d", "s", "k", value));
       }},
      {"write", true,
       [](VksLibRef*& own) {
         static_cast<void>(vks_setValueForKey(own, "d", "s", "k", "never written"));
       }},
      {"open", false, [this](VksLibRef*& own) { own = vks_createLibRef(path.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostCall host;
    host.call = c.call;
    if (c.openedBefore) {
      host.ref = vks_createLibRef(path.c_str());
      ASSERT_NE(host.ref, nullptr);
    }
    ExternalLock lock(path);
    ASSERT_TRUE(lock.held());
    // Cancelled once the call is seen in a pause between two busy attempts.
    zeltest::PauseWatch watch;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, runHostCall, &host), 0);
    EXPECT_TRUE(watch.waitForPauseAfter(0)) << "the call never waited for the lock";
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    // It acts at the next pause between two busy attempts, not after all six
    // (the five attempts left after the first pause).
    EXPECT_LT(secondsSince(start), (kBusyRuleMicros - kAttemptMicros) / 1e6);
    EXPECT_EQ(host.ref, nullptr);  // its cleanup freed the handle
    lock.release();
    expectStoreKept();
  }
}

}  // namespace
