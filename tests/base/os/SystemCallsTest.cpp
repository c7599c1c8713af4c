#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "base/os/BoundaryGuard.h"
#include "base/os/FileSystem.h"
#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"
#include "support/TestEnvironment.h"

namespace {

// A clock that only moves when the code under test sleeps.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }
void fakeSleep(int64_t micros) { fakeNow += micros; }

bool consoleIsUser4242(uid_t* outUid) {
  *outUid = 4242;
  return true;
}
bool noConsoleUser(uid_t*) { return false; }

// Fails the way open does, with -1 and the reason in errno.
int failWithNoSpace(const char*, int, mode_t) {
  errno = ENOSPC;
  return -1;
}

// stat of this folder finds nothing, as it did just before another thread made it.
std::string racingFolder;
int statBeforeTheFolderIsMade(const char* path, struct stat* out) {
  if (racingFolder == path) {
    errno = ENOENT;
    return -1;
  }
  return zel::os::realSystemCalls().stat(path, out);
}

TEST(SystemCallsTest, DefaultsAreTheRealCalls) {
  EXPECT_EQ(&zel::os::systemCalls(), &zel::os::realSystemCalls());
  int64_t before = zel::os::nowMicros();
  zel::os::sleepMicros(2000);
  EXPECT_GE(zel::os::nowMicros() - before, 2000);
  // The wall clock is the epoch's, in microseconds.
  EXPECT_NEAR(static_cast<double>(zel::os::wallMicros() / 1000000),
              static_cast<double>(time(nullptr)), 2.0);
}

TEST(SystemCallsTest, AReplacedTableIsInForceForItsScopeOnly) {
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.nowMicros = fakeClock;
  calls.sleepMicros = fakeSleep;
  calls.open = failWithNoSpace;
  {
    zel::os::ScopedSystemCalls scope(calls);
    // Sleeping only adds to the fake time, so it ends at 5 + 60000000 = 60000005 without any
    // waiting.
    fakeNow = 5;
    zel::os::sleepMicros(60 * 1000000LL);  // a minute passes at once
    EXPECT_EQ(zel::os::nowMicros(), 5 + 60 * 1000000LL);
    // Cleared so that the ENOSPC seen below must come from the fake.
    errno = 0;
    EXPECT_EQ(zel::os::systemCalls().open("/dev/null", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOSPC);
  }
  int fd = zel::os::systemCalls().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_NE(zel::os::nowMicros(), 5 + 60 * 1000000LL);
}

TEST(SystemCallsTest, TheConsoleUserComesThroughTheSeam) {
  struct Row {
    bool (*lookup)(uid_t*);  // the replaced lookup
    bool found;              // what consoleUser reports
    uid_t uid;               // the user it names when found
  };
  const Row rows[] = {{consoleIsUser4242, true, 4242}, {noConsoleUser, false, 0}};
  for (const Row& row : rows) {
    zel::os::SystemCalls calls = zel::os::realSystemCalls();
    calls.consoleUser = row.lookup;
    zel::os::ScopedSystemCalls scope(calls);
    uid_t uid = 0;
    EXPECT_EQ(zel::os::consoleUser(uid), row.found);
    // Without a console user only the result counts; the fake leaves its output unset.
    if (row.found) {
      EXPECT_EQ(uid, row.uid);
    }
  }
}

// Console lookups for the home-folder table.
uid_t tableConsole = 0;
bool consoleFromTable(uid_t* outUid) {
  *outUid = tableConsole;
  return true;
}

TEST(SystemCallsTest, TheConsoleUsersHomeFollowsTheReplacedLookup) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's home is taken by root only";
  // Taken before any replacement, as the value that rows without a usable console user fall back
  // to.
  const std::string home = zel::os::homeFolder();
  struct Row {
    const char* name;      // what the row shows
    bool hasConsole;       // whether the lookup finds a console user
    uid_t console;         // that user
    std::string expected;  // the console user's home the layer reports
  };
  const Row rows[] = {
      {"no console user", false, 0, home},
      {"the console user is this user", true, geteuid(), home},
      {"another console user", true, 65534, zel::os::homeFolderOfUser(65534)},
      {"a console user without an entry", true, 54321, home},
  };
  // Should this user have no home, its row would expect an empty string and prove nothing.
  ASSERT_FALSE(zel::os::homeFolderOfUser(65534).empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zel::os::SystemCalls calls = zel::os::realSystemCalls();
    calls.consoleUser = row.hasConsole ? consoleFromTable : noConsoleUser;
    tableConsole = row.console;
    zel::os::ScopedSystemCalls scope(calls);
    EXPECT_EQ(zel::os::consoleUserHomeFolder(), row.expected);
  }
}

TEST(BoundaryGuardTest, StopsExceptionsAndReports) {
  int reports = 0;
  // The first argument is the value returned in place of a result when the function throws: 3
  // passes through, while the exception below yields 7.
  EXPECT_EQ(zel::os::guardBoundary(7, [] { return 3; }), 3);
  EXPECT_EQ(zel::os::guardBoundary(
                7, []() -> int { throw std::runtime_error("x"); }, [&] { ++reports; }),
            7);
  EXPECT_EQ(reports, 1);
  // A report that throws itself changes nothing.
  EXPECT_FALSE(zel::os::guardBoundaryVoid([] { throw 1; }, [] { throw 2; }));
  EXPECT_TRUE(zel::os::guardBoundaryVoid([] {}));
}

// With glibc a cancelled thread ends by a forced unwind that passes through catch blocks and must
// not be swallowed there. The destructor of Mark records that the stack was unwound, and the
// endless loop offers cancellation points for it to start from.
void* cancelledInsideTheGuard(void* state) {
  bool* unwound = static_cast<bool*>(state);
  struct Mark {
    bool* flag;  // set once the stack unwinds past the guard's body
    ~Mark() { *flag = true; }
  };
  bool finished = zel::os::guardBoundaryVoid([&] {
    Mark mark{unwound};
    for (;;) {
      pthread_testcancel();
      usleep(1000);
    }
  });
  // Reached only when the guard swallowed the forced unwind.
  return finished ? nullptr : reinterpret_cast<void*>(1);
}

TEST(BoundaryGuardTest, LetsACancelledThreadUnwind) {
  bool unwound = false;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, cancelledInsideTheGuard, &unwound), 0);
  // The request stays pending until the thread reaches a cancellation point, so it may be sent
  // before the loop has begun.
  pthread_cancel(thread);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(unwound);
}

TEST(SystemCallsTest, AParentFolderMadeBetweenTheTwoLooksIsAFolder) {
  racingFolder = zeltest::testHome() + "/racing";
  ASSERT_EQ(mkdir(racingFolder.c_str(), 0700), 0);  // made after the stat, before the lstat
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.stat = statBeforeTheFolderIsMade;
  zel::os::ScopedSystemCalls scope(calls);
  EXPECT_EQ(zel::os::makeFolders(racingFolder + "/inner", 0700, zel::os::kKeepOwner),
            zel::os::FolderResult::kMade);
}

}  // namespace
