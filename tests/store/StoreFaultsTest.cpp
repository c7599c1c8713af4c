// Faults from outside: a lock held by another process makes operations wait
// and fail while the file survives; damaged files are rebuilt.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include "StoreTestSupport.h"
#include "base/logging/Logger.h"
#include "store/VksLib.h"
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

size_t logCount(const std::string& text) {
  const std::string log = zeltest::readFile(Logger::getInstance()->logFilePath());
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// A store with one record, and a handle already open on it.
class LockedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = freshStorePath();
    ref = vks_createLibRef(path.c_str());
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(vks_setValueForKey(ref, "d", "s", "k", "kept value"), VKS_OK);
  }
  void TearDown() override { EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK); }

  // After the lock is gone: the file and its record are still there.
  void expectStoreIntact() {
    std::string value;
    ASSERT_EQ(readValue(ref, "d", "s", "k", value), VKS_OK);
    EXPECT_EQ(value, "kept value");
    EXPECT_EQ(sqliteQuery(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(logCount(kRebuiltLine), 0u);
  }

  std::string path;          // the store file
  VksLibRef* ref = nullptr;  // open before the lock is taken
};

}  // namespace

TEST_F(LockedStoreTest, ReadWaitsThenFailsAndKeepsTheFile) {
  ExternalLock lock(path);
  ASSERT_TRUE(lock.held());
  const Clock::time_point start = Clock::now();
  std::string value;
  EXPECT_EQ(readValue(ref, "d", "s", "k", value), VKS_FAILED);
  EXPECT_GT(secondsSince(start), 2.0);  // waited through the busy time-out and retries
  lock.release();
  expectStoreIntact();
}

TEST_F(LockedStoreTest, WriteWaitsThenFailsAndKeepsTheFile) {
  ExternalLock lock(path);
  ASSERT_TRUE(lock.held());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "k", "new value"), VKS_WRITE_FAILED);
  EXPECT_GT(secondsSince(start), 2.0);
  lock.release();
  expectStoreIntact();
}

TEST_F(LockedStoreTest, OpenWaitsThenFailsAndKeepsTheFile) {
  ExternalLock lock(path);
  ASSERT_TRUE(lock.held());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(vks_createLibRef(path.c_str()), nullptr);
  EXPECT_GT(secondsSince(start), 2.0);
  lock.release();
  expectStoreIntact();
}

TEST_F(LockedStoreTest, ShortLockIsWaitedOut) {
  ExternalLock lock(path);
  ASSERT_TRUE(lock.held());
  // Let go once the write is seen waiting for it.
  zeltest::PauseWatch watch;
  std::thread releaser([&lock, &watch] {
    EXPECT_TRUE(watch.waitForPauseAfter(0)) << "the write never waited for the lock";
    lock.release();
  });
  EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "k2", "after the lock"), VKS_OK);
  VksLibRef* other = vks_createLibRef(path.c_str());
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(vks_freeLibRef(&other), VKS_OK);
  releaser.join();
  std::string value;
  ASSERT_EQ(readValue(ref, "d", "s", "k2", value), VKS_OK);
  EXPECT_EQ(value, "after the lock");
}

TEST(DamagedStore, FilesThatAreNoDatabaseAreRebuilt) {
  struct Damage {
    const char* name;     // what the file holds
    const char* command;  // makes it from a good store file at $F
  };
  size_t rebuilt = 0;
  for (const Damage& damage :
       {Damage{"random bytes", "head -c 16384 /dev/urandom > \"$F\""},
        Damage{"a cut database", "truncate -s 1500 \"$F\""},
        Damage{"a wrong header",
               "printf 'SQLite format 2\\0' | dd of=\"$F\" conv=notrunc 2>/dev/null"}}) {
    SCOPED_TRACE(damage.name);
    const std::string path = freshStorePath();
    VksLibRef* ref = vks_createLibRef(path.c_str());
    ASSERT_NE(ref, nullptr);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(vks_setValueForKey(ref, "d", "s", ("k" + std::to_string(i)).c_str(),
                                   std::string(200, 'v').c_str()),
                VKS_OK);
    }
    ASSERT_EQ(vks_freeLibRef(&ref), VKS_OK);
    zeltest::runCommand("F=" + zeltest::shellQuote(path) + "; " + damage.command);

    ref = vks_createLibRef(path.c_str());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(logCount(kRebuiltLine), ++rebuilt);
    EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "fresh", "v"), VKS_OK);
    std::string value;
    EXPECT_EQ(readValue(ref, "d", "s", "fresh", value), VKS_OK);
    EXPECT_EQ(sqliteQuery(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
  }
}

TEST(UnwritableStore, IsKeptAndNotOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the opener as another user";
  const uid_t nobody = 65534;
  const std::string path = freshStorePath();
  VksLibRef* ref = vks_createLibRef(path.c_str());
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(vks_setValueForKey(ref, "d", "s", "k", "kept value"), VKS_OK);
  ASSERT_EQ(vks_freeLibRef(&ref), VKS_OK);
  // Another user may read the file and could delete it from its folder, but not write it.
  const std::string folder = path.substr(0, path.rfind('/'));
  for (std::string up = folder; up.size() > zeltest::testHome().size();
       up = up.substr(0, up.rfind('/'))) {
    chmod(up.c_str(), 0755);
  }
  chmod(zeltest::testHome().c_str(), 0755);
  chmod(folder.c_str(), 0777);
  chmod(path.c_str(), 0644);
  const std::string otherHome = zeltest::testHome() + "/nobody";
  mkdir(otherHome.c_str(), 0700);
  ASSERT_EQ(chown(otherHome.c_str(), nobody, nobody), 0);
  // The worker runs from a copy the other user can reach: the build tree may
  // lie below a folder it cannot enter (a clone in /root or a 0700 folder).
  const std::string worker = zeltest::testHome() + "/worker";
  int copied = -1;
  zeltest::runCommand("install -m 0755 " + zeltest::shellQuote(ZEL_STORE_WORKER) + " " +
                          zeltest::shellQuote(worker),
                      &copied);
  ASSERT_EQ(copied, 0);

  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
    setenv("HOME", otherHome.c_str(), 1);
    execl(worker.c_str(), worker.c_str(), "open", path.c_str(), static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // the open fails ...
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);  // ... and the file and its record stay
  EXPECT_EQ(info.st_uid, 0u);
  ref = vks_createLibRef(path.c_str());
  ASSERT_NE(ref, nullptr);
  std::string value;
  EXPECT_EQ(readValue(ref, "d", "s", "k", value), VKS_OK);
  EXPECT_EQ(value, "kept value");
  EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
}
