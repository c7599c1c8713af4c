/*
 * Drives zumi::LogTargetDefault and the System V semaphore set beneath it on real files, then
 * reads back lines, modes, sizes and raw semaphore values. A set's key is made with ftok from the
 * log file's path; semaphore 0 counts attachments, and semaphore 1 is the mutex, 1 when free and 0
 * when held. The rotation tests put a file of the chosen size in place first, because rotation is
 * decided by the time a target is registered. Tests of waiting use a second thread or a replaced
 * clock, and tests of process exit, limits or foreign use fork a child.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "LogTestSupport.h"
#include "base/logging/FileSemaphore.h"
#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "support/LogLocks.h"
#include "support/LogReader.h"
#include "support/PauseWatch.h"
#include "support/TestEnvironment.h"

namespace {

using zumi::kFileSemaphoreProjectId;

class LogTargetTest : public logtest::LogFolderTest {
 protected:
  // Level 0 is the default so that a test sees all its lines unless it asks for a filter.
  zumi::LogTargetDefault* registered(const std::string& name, const std::string& file,
                                     int level = 0) {
    return makeTarget(name, file, level, true);
  }
};

TEST_F(LogTargetTest, LineLayoutIsExact) {
  // The expected stamps are written in UTC while the target formats local time, so the zone is
  // fixed before the first line is written.
  setenv("TZ", "UTC", 1);
  tzset();
  zumi::LogTargetDefault* target = registered("layout", "layout.log");
  // 2013-12-19 14:05:09.007 UTC in milliseconds.
  const uint64_t ms = 1387461909007ull;
  // The time travels as two 32-bit halves, low half first: 1387461909007 splits into 187472399 and
  // 323, since 323 * 4294967296 + 187472399 gives it back. The %s in the message must come out as
  // it is, because write takes finished text and not a format.
  EXPECT_TRUE(target->write(
      zumi::kLevelInfo, "one", "two", "three", "four", "a", "b", "text with %s verbatim", nullptr,
      static_cast<uint32_t>(ms & 0xffffffffu), static_cast<uint32_t>(ms >> 32)));
  // Null fields keep their place as empty text between two bars, so the number of columns stays
  // the same for whoever parses the line.
  EXPECT_TRUE(target->write(
      zumi::kLevelWarn, nullptr, "BEK", "ZELLib", "ZELLib_RequestHandler", nullptr, nullptr,
      "second", nullptr, static_cast<uint32_t>(ms & 0xffffffffu), static_cast<uint32_t>(ms >> 32)));
  std::vector<std::string> lines = zeltest::readLines(folder + "/layout.log");
  ASSERT_EQ(2u, lines.size());
  // The thread id in the line is that of the thread calling write, which is this one.
  std::string tid = std::to_string(gettid());
  EXPECT_EQ("12/19/13 14:05:09:007 | [INFO] | one | two | three | four | a | b | " + tid +
                " | text with %s verbatim",
            lines[0]);
  EXPECT_EQ("12/19/13 14:05:09:007 | [WARN] |  | BEK | ZELLib | ZELLib_RequestHandler |  |  | " +
                tid + " | second",
            lines[1]);

  // "now" uses the clock: the date part agrees with date(1) in the C locale.
  std::string stamp = zumi::LogTargetDefault::formatTimestamp(0, 0);
  EXPECT_TRUE(zeltest::hasShape(stamp, zeltest::kStampShape)) << stamp;
  // Only the first 8 characters, month/day/year, are compared; the time of day would differ
  // between the two calls.
  EXPECT_EQ(zeltest::runCommand("date -u +%x").substr(0, 8), stamp.substr(0, 8));
}

TEST_F(LogTargetTest, LevelFilterAndLevelNames) {
  zumi::LogTargetDefault* info = registered("filter30", "filter30.log", 30);
  zumi::LogTargetDefault* all = registered("filter0", "filter0.log", 0);
  for (int level : {10, 20, 30, 40, 45, 50, 60, 70}) {
    // A line below the target's level still makes write return true: being filtered out is no
    // failure.
    for (zumi::LogTargetDefault* target : {info, all})
      EXPECT_TRUE(target->write(level, "", "", "", "", "", "", "m", nullptr, 0, 0));
  }
  auto levelsOf = [](const std::string& path) {
    std::string names;
    for (const std::string& line : zeltest::readLines(path)) {
      size_t open = line.find(" | [");
      size_t close = line.find("] | ");
      // The opening mark is 4 characters long. With a 21-character stamp, open is 21 and close is
      // 29 for INFO, so the name starts at 25 and has 29 - 21 - 4 = 4 characters.
      if (open != std::string::npos && close != std::string::npos)
        names += line.substr(open + 4, close - open - 4) + " ";
    }
    return names;
  };
  // A level equal to the filter passes: 30 is kept, while 10 and 20 are dropped. 45 appears under
  // the name ALL, between WARN and ERROR.
  EXPECT_EQ("INFO WARN ALL ERROR FATAL NONE ", levelsOf(folder + "/filter30.log"));
  EXPECT_EQ("TRACE DEBUG INFO WARN ALL ERROR FATAL NONE ", levelsOf(folder + "/filter0.log"));
}

TEST_F(LogTargetTest, SwitchFilesLowerTheLevel) {
  struct Case {
    std::vector<const char*> files;  // switch files present in the logs folder
    int requested;                   // level handed to setLevel
    int expected;                    // level afterwards
  };
  // A trace file gives 10 whatever was requested, even 0. A debug file gives 20 but leaves a
  // requested 10 alone. A file named after the target's own log wins over a bek one, so
  // Silvo.debug beside bek.trace ends at 20 and not 10. Other names have no effect.
  const Case cases[] = {
      {{}, 30, 30},
      {{"Silvo.trace"}, 30, 10},
      {{"Silvo.trace"}, 0, 10},
      {{"Silvo.debug"}, 30, 20},
      {{"Silvo.debug"}, 10, 10},
      {{"bek.trace"}, 40, 10},
      {{"bek.debug"}, 30, 20},
      {{"bek.debug"}, 10, 10},
      {{"Silvo.debug", "bek.trace"}, 30, 20},
      {{"Other.trace"}, 30, 30},
  };
  zumi::LogTargetDefault target("switches");
  // The stem of this name, Silvo, is what the switch files have to match.
  ASSERT_TRUE(target.setLogFile("Silvo.log", folder.c_str()));
  paths.push_back(folder + "/Silvo.log");
  const std::string logs = zeltest::logsFolder();
  for (const Case& c : cases) {
    for (const char* file : c.files) ASSERT_TRUE(zeltest::writeFile(logs + "/" + file, ""));
    // The switch files must be in place before this call and stay until the level has been read.
    target.setLevel(c.requested);
    std::string names;
    for (const char* file : c.files) names += std::string(file) + " ";
    EXPECT_EQ(c.expected, target.getLevel()) << names << "R=" << c.requested;
    // Removed before the next row, or the Silvo.trace of the second row would still force 10 in
    // the debug rows after it.
    for (const char* file : c.files) unlink((logs + "/" + file).c_str());
  }
  // A folder of that name is no switch file.
  ASSERT_EQ(0, mkdir((logs + "/Silvo.trace").c_str(), 0700));
  target.setLevel(30);
  EXPECT_EQ(30, target.getLevel());
  rmdir((logs + "/Silvo.trace").c_str());

  // A target without a file of its own looks for ZUMI.trace.
  ASSERT_TRUE(zeltest::writeFile(logs + "/ZUMI.trace", ""));
  zumi::LogTargetDefault unnamed("unnamed");
  unnamed.setLevel(40);
  EXPECT_EQ(10, unnamed.getLevel());
}

TEST_F(LogTargetTest, FileNamesAndFolders) {
  auto* bad = new zumi::LogTargetDefault("badname");
  // A file name with a folder part is refused. The target then has no file, and the registry turns
  // it down as well, which leaves it to the test to delete.
  EXPECT_FALSE(bad->setLogFile("Logs/x.log", folder.c_str()));
  EXPECT_FALSE(zumi::registryAddTarget(zumi::getLogRegistry(), bad));
  delete bad;  // never registered

  zumi::LogTargetDefault inLogs("inlogs");
  // rmdir succeeds only on an empty folder. With the logs folder gone, the empty folder argument
  // below has to both select it and create it again.
  ASSERT_EQ(0, rmdir(zeltest::logsFolder().c_str()));
  EXPECT_TRUE(inLogs.setLogFile("x.log", ""));
  EXPECT_EQ(zeltest::logsFolder() + "/x.log", inLogs.getPath());
  EXPECT_TRUE(zumi::directoryExistsAtPath(zeltest::logsFolder()));

  EXPECT_FALSE(zumi::registryAddTarget(zumi::getLogRegistry(), nullptr));
}

TEST_F(LogTargetTest, NewFilesAndSetsAreOwnerOnly) {
  // With no umask in the way, the 0600 seen below can only come from the modes the code itself
  // asks for.
  mode_t old = umask(0);
  registered("modes", "modes.log");
  umask(old);
  const std::string path = folder + "/modes.log";
  EXPECT_EQ(0600, zeltest::fileMode(path));
  // The set needs its own check, since its mode is given to semget and does not follow from the
  // file's.
  EXPECT_EQ(0600, zeltest::semaphoreSetMode(path, kFileSemaphoreProjectId));
  EXPECT_EQ(1, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 1)) << "mutex free";
}

TEST_F(LogTargetTest, PlantedLinkIsNotWrittenThrough) {
  const std::string victim = zeltest::testHome() + "/victim.txt";
  ASSERT_TRUE(zeltest::writeFile(victim, "original\n"));
  ASSERT_EQ(0, symlink(victim.c_str(), (folder + "/linked.log").c_str()));
  auto* target = new zumi::LogTargetDefault("linked");
  // Following the link would append log lines to a file of someone else's choosing, so the name is
  // refused although the link's target exists and is writable.
  EXPECT_FALSE(target->setLogFile("linked.log", folder.c_str()));
  EXPECT_FALSE(zumi::registryAddTarget(zumi::getLogRegistry(), target));
  // Without a file the write still reports success and the text goes nowhere; the victim's
  // unchanged content shows that.
  EXPECT_TRUE(target->write(zumi::kLevelFatal, "", "", "", "", "", "", "forged", nullptr, 0, 0));
  EXPECT_EQ("original\n", zeltest::readFile(victim));

  // A dangling link must not create its target either.
  const std::string absent = zeltest::testHome() + "/created-through-link";
  // Opening through a dangling link with a creating flag would make the missing file, so this case
  // has to be refused separately from the one above.
  ASSERT_EQ(0, symlink(absent.c_str(), (folder + "/dangling.log").c_str()));
  EXPECT_FALSE(target->setLogFile("dangling.log", folder.c_str()));
  // open is tried on its own too, so that a refused name cannot be reached by skipping the result
  // of setLogFile.
  EXPECT_FALSE(target->open());
  EXPECT_FALSE(zumi::fileExistsAtPath(absent));
  delete target;  // never registered
}

TEST_F(LogTargetTest, MessagesAreBoundedOnlyWhenFormatted) {
  zumi::Logger logger("bounded");
  registered("bounded", "bounded.log");
  std::string huge(100000, 'y');
  // This path expands a format and cuts the result, while registryLogText below hands over
  // finished text that must arrive whole.
  logger.info("%s", huge.c_str());
  std::string fiveThousand(5000, 'z');
  zumi::registryLogText(zumi::getLogRegistry(), "bounded", zumi::kLevelInfo, "", "", "", "", "", "",
                        fiveThousand.c_str(), 0, 0);
  std::vector<std::string> lines = zeltest::readLines(folder + "/bounded.log");
  ASSERT_EQ(2u, lines.size());
  // 4097 is the 3-character separator plus the 4094 characters that are left of the 100000.
  EXPECT_EQ(" | " + std::string(4094, 'y'), lines[0].substr(lines[0].size() - 4097));
  EXPECT_NE('y', lines[0][lines[0].size() - 4095]);
  // 5003 is the separator plus all 5000 characters, so nothing was cut.
  EXPECT_EQ(" | " + fiveThousand, lines[1].substr(lines[1].size() - 5003));
}

class RotationTest : public LogTargetTest {
 protected:
  const std::string file = "Silvo.log";
  // Prepared files, targets and lock keys all have to refer to this one path.
  std::string path() const { return folder + "/" + file; }
};

TEST_F(RotationTest, FileOfTenMebibytesIsMovedAside) {
  // Exactly the limit is already enough to rotate; SmallerFileStays covers one byte less.
  ASSERT_TRUE(newLogFile(path(), zel::logging::kRotateSize));
  // ftok works from the file's inode and device, not its name. The key has to be taken before the
  // rotation, because afterwards the same path leads to a new file with another key.
  const key_t oldKey = ftok(path().c_str(), kFileSemaphoreProjectId);
  zumi::LogTargetDefault* target = registered("rotate", file);
  const std::string rotated = target->getLastRotatedPath();
  EXPECT_TRUE(zeltest::hasShape(rotated, folder + "/Silvo ##-##-#### ##-##-##.log")) << rotated;
  uint64_t size = 0;
  ASSERT_TRUE(zumi::getFileSize(rotated, size));
  // The moved file keeps its full size, so its content went along and was not truncated.
  EXPECT_EQ(zel::logging::kRotateSize, size);
  ASSERT_TRUE(zumi::getFileSize(path(), size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0600, zeltest::fileMode(path()));

  // The new file has its own set with this target counted; the old set is gone.
  EXPECT_EQ(1, zeltest::semaphoreValue(path(), kFileSemaphoreProjectId, 0));
  // A size and flags of 0 only look a set up and never create one, so -1 means that no set has the
  // old key.
  EXPECT_EQ(-1, semget(oldKey, 0, 0));

  EXPECT_TRUE(
      target->write(zumi::kLevelInfo, "", "", "", "", "", "", "after rotation", nullptr, 0, 0));
  std::vector<std::string> lines = zeltest::readLines(path());
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("after rotation"));
}

TEST_F(RotationTest, SmallerFileStays) {
  ASSERT_TRUE(newLogFile(path(), zel::logging::kRotateSize - 1));
  zumi::LogTargetDefault* target = registered("norotate", file);
  // An empty path is how a target reports that it has not rotated.
  EXPECT_EQ("", target->getLastRotatedPath());
  uint64_t size = 0;
  ASSERT_TRUE(zumi::getFileSize(path(), size));
  EXPECT_EQ(zel::logging::kRotateSize - 1, size);
}

TEST_F(RotationTest, NotWhileAnotherAttachmentIsCounted) {
  ASSERT_TRUE(newLogFile(path(), zel::logging::kRotateSize));
  zumi::FileSemaphore other;
  // This attachment must come before the target's. Moving the file then would leave its user with
  // a set belonging to the old inode while newcomers lock another one.
  ASSERT_TRUE(other.attach(path(), kFileSemaphoreProjectId));
  zumi::LogTargetDefault* target = registered("shared", file);
  EXPECT_EQ("", target->getLastRotatedPath());
  // The target joined the same set, giving 2, and only the rotation was held back.
  EXPECT_EQ(2, other.userCount());
  uint64_t size = 0;
  ASSERT_TRUE(zumi::getFileSize(path(), size));
  EXPECT_EQ(zel::logging::kRotateSize, size);
}

TEST_F(RotationTest, TheCountOfAnEndedProcessGoesWithItSoTheNextOneRotates) {
  ASSERT_TRUE(newLogFile(path(), zel::logging::kRotateSize));
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    zumi::FileSemaphore leftOver;
    bool attached = leftOver.attach(path(), kFileSemaphoreProjectId);
    zeltest::noteSetsMadeHereInHome();
    // _exit runs no destructors, so nothing in the child gives the count back; that is left to the
    // kernel's undo when the process ends.
    _exit(attached && leftOver.userCount() == 1 ? 0 : 1);  // never released
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 0 and not -1: the count was undone, but the set itself outlived its creator. The target below
  // therefore joins an existing set as its only user and may rotate.
  EXPECT_EQ(0, zeltest::semaphoreValue(path(), kFileSemaphoreProjectId, 0));
  zumi::LogTargetDefault* target = registered("stale", file);
  EXPECT_NE("", target->getLastRotatedPath());
  EXPECT_EQ(1, zeltest::semaphoreValue(path(), kFileSemaphoreProjectId, 0));
}

TEST_F(RotationTest, TakenNameLeavesTheFileInPlace) {
  ASSERT_TRUE(newLogFile(path(), zel::logging::kRotateSize));
  // Occupy the names of this second and the next, as a rotation moments ago would.
  time_t now = time(nullptr);
  for (time_t second : {now, now + 1}) {
    std::string stamp;
    ASSERT_TRUE(zel::logging::formatTimeString(second, stamp));
    ASSERT_TRUE(zeltest::writeFile(folder + "/Silvo " + stamp + ".log", "earlier"));
  }
  zumi::LogTargetDefault* target = registered("taken", file);
  // With its name taken the rotation is dropped rather than put over the earlier file, and the
  // full log remains at its path.
  EXPECT_EQ("", target->getLastRotatedPath());
  uint64_t size = 0;
  ASSERT_TRUE(zumi::getFileSize(path(), size));
  EXPECT_EQ(zel::logging::kRotateSize, size);
}

TEST_F(LogTargetTest, SecondAttachmentNeverResetsAHeldLock) {
  const std::string path = folder + "/held.log";
  ASSERT_TRUE(newLogFile(path, 0));
  zumi::FileSemaphore first;
  ASSERT_TRUE(first.attach(path, kFileSemaphoreProjectId));
  ASSERT_TRUE(first.lock());
  zumi::FileSemaphore second;
  ASSERT_TRUE(second.attach(path, kFileSemaphoreProjectId));
  // Attaching must not raise the mutex of a set that already exists. A 1 here would let second
  // take the lock while first still holds it.
  EXPECT_EQ(0, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 1)) << "lock still held";
  EXPECT_EQ(2, second.userCount());
  ASSERT_TRUE(first.unlock());
  EXPECT_EQ(1, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 1));
  // The first release brings the count from 2 to 1 and leaves the set; the next one brings it to 0
  // and removes it, after which reading a value gives -1.
  EXPECT_TRUE(second.release());
  EXPECT_TRUE(first.release());
  EXPECT_EQ(-1, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 1)) << "last one removes";
}

TEST_F(LogTargetTest, JoinerWaitsUntilTheCreatorRaisedTheMutex) {
  const std::string path = folder + "/creating.log";
  ASSERT_TRUE(newLogFile(path, 0));
  // A set as its creator leaves it between semget and its first semop.
  int semid = zeltest::makeTestSet(ftok(path.c_str(), kFileSemaphoreProjectId), 2, 0600);
  ASSERT_GE(semid, 0);
  // Raised once the joiner is seen waiting for it.
  zeltest::PauseWatch watch;
  // The watch is set before the creator thread starts, so that the joiner's first pause cannot be
  // missed.
  watch.watchThisThread();
  std::thread creator([semid, &watch] {
    EXPECT_TRUE(watch.waitForPauseAfter(0)) << "the joiner never waited";
    // Semaphore 1 goes up by 1 without an undo flag, so the mutex stays raised after its creator
    // has ended.
    struct sembuf raise = {1, 1, 0};
    semop(semid, &raise, 1);
  });
  zumi::FileSemaphore joiner;
  bool attached = joiner.attach(path, kFileSemaphoreProjectId);
  // Joined before the result is asserted: a failing ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole program.
  creator.join();
  ASSERT_TRUE(attached);
  // If the joiner had raised the mutex as well, the value would be 2 and two users could hold the
  // lock together.
  EXPECT_EQ(1, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 1)) << "raised once only";
  EXPECT_EQ(1, joiner.userCount());
  EXPECT_TRUE(joiner.lock());
  EXPECT_TRUE(joiner.unlock());

  // A creator that never finishes: the joiner gives up instead of hanging.
  const std::string stuck = folder + "/stuck.log";
  ASSERT_TRUE(newLogFile(stuck, 0));
  ASSERT_GE(zeltest::makeTestSet(ftok(stuck.c_str(), kFileSemaphoreProjectId), 2, 0600), 0);
  zumi::FileSemaphore late;
  EXPECT_FALSE(late.attach(stuck, kFileSemaphoreProjectId));
  // After a failed attach there is no set to lock, and lock says so instead of waiting.
  EXPECT_FALSE(late.lock());
}

std::atomic<bool> gSignalled{false};  // the handler below ran
// Runs inside a signal handler, so it does nothing but store to the atomic flag.
void noteSignal(int) { gSignalled = true; }

// Waits until a thread waits in semop for the mutex of the set of path
// (after the signal, when afterSignal); false after a minute.
bool mutexWaitedFor(const std::string& path, bool afterSignal) {
  const int semid = semget(ftok(path.c_str(), kFileSemaphoreProjectId), 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    // GETNCNT is the number of threads waiting for the mutex to rise. An interrupted semop leaves
    // that wait before the handler runs, so a count above 0 with the flag set means that the
    // waiter has come back to wait a second time.
    if ((!afterSignal || gSignalled) && semctl(semid, 1, GETNCNT) > 0) return true;
    usleep(1000);
  }
  return false;
}

TEST_F(LogTargetTest, LockWaitSurvivesASignal) {
  const std::string path = folder + "/eintr.log";
  ASSERT_TRUE(newLogFile(path, 0));
  struct sigaction action {};
  action.sa_handler = noteSignal;  // no SA_RESTART: semop returns EINTR
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, nullptr));
  zumi::FileSemaphore holder;
  zumi::FileSemaphore waiter;
  ASSERT_TRUE(holder.attach(path, kFileSemaphoreProjectId));
  ASSERT_TRUE(waiter.attach(path, kFileSemaphoreProjectId));
  ASSERT_TRUE(holder.lock());
  bool locked = false;
  // The flag is shared by the process and must be down before the waiter starts, or an old signal
  // would count as this one.
  gSignalled = false;
  std::thread blocked([&] { locked = waiter.lock(); });
  // The signal comes while the waiter waits, and the lock goes once it waits again.
  EXPECT_TRUE(mutexWaitedFor(path, false));
  // Sent to the waiting thread itself; a signal to the process could be handled by this thread and
  // interrupt nothing.
  pthread_kill(blocked.native_handle(), SIGUSR1);
  EXPECT_TRUE(mutexWaitedFor(path, true));
  // Released only once the second wait is seen. Earlier, the first semop could simply succeed and
  // the retry would go untested.
  ASSERT_TRUE(holder.unlock());
  blocked.join();
  // Written by the other thread and read after the join. It would be false if lock had passed the
  // interruption on as a failure.
  EXPECT_TRUE(locked);
  EXPECT_TRUE(waiter.unlock());
}

// A clock that moves only when the code under test sleeps through the seam.
int64_t fakeNow = 0;
int fakeSleeps = 0;
int64_t fakeClock() { return fakeNow; }
// Each sleep moves the clock by exactly the time asked for and takes no real time. A wait that
// slept some other way would never see this clock reach its deadline.
void fakeSleep(int64_t micros) {
  fakeNow += micros;
  ++fakeSleeps;
}

TEST_F(LogTargetTest, TheWaitForAnUnreadySetRunsOnTheClockSeam) {
  const std::string stuck = folder + "/never-ready.log";
  ASSERT_TRUE(newLogFile(stuck, 0));
  paths.push_back(stuck);
  ASSERT_GE(zeltest::makeTestSet(ftok(stuck.c_str(), kFileSemaphoreProjectId), 2, 0600), 0);
  // Starts from the real calls and replaces just the clock and the sleep, so the semaphore itself
  // is still the system's.
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.nowMicros = fakeClock;
  calls.sleepMicros = fakeSleep;
  zel::os::ScopedSystemCalls scope(calls);
  fakeNow = 1000000;
  zumi::FileSemaphore late;
  EXPECT_FALSE(late.attach(stuck, kFileSemaphoreProjectId));
  // Two seconds pass on the replaced clock, in small steps, and no more.
  EXPECT_GE(fakeNow - 1000000, 2000000);
  EXPECT_LT(fakeNow - 1000000, 2100000);
  // More than 100 sleeps in less than 2100000 microseconds put the average step below 21
  // milliseconds, so a set that becomes ready is noticed soon.
  EXPECT_GT(fakeSleeps, 100);
}

TEST_F(LogTargetTest, ACountAtTheMaximumStillLetsANewTargetWrite) {
  const std::string path = folder + "/full.log";
  ASSERT_TRUE(newLogFile(path, 0));
  zumi::FileSemaphore first;
  ASSERT_TRUE(first.attach(path, kFileSemaphoreProjectId));
  const int semid = first.getSemid();
  // 32767 is the highest value a System V semaphore can have on Linux, so adding the new target's
  // 1 to it fails with ERANGE.
  ASSERT_EQ(0, semctl(semid, 0, SETVAL, 32767));
  // From here first's release can only bring the count down to 32766, never to 0, so it will not
  // remove the set; noting it leaves that to the cleanup.
  zeltest::noteTestSet(ftok(path.c_str(), kFileSemaphoreProjectId), semid);
  zumi::LogTargetDefault* target = registered("full", "full.log");
  EXPECT_TRUE(target->write(zumi::kLevelInfo, "", "", "", "", "", "", "written at the maximum",
                            nullptr, 0, 0));
  EXPECT_NE(std::string::npos, zeltest::readFile(path).find("written at the maximum"));
  // The count did not move: the target works without being counted, and so must not take 1 away
  // later either.
  EXPECT_EQ(32767, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 0));
  // The failed count must not leave the mutex taken, or the other users of this file would wait on
  // it.
  EXPECT_EQ(1, zeltest::semaphoreValue(path, kFileSemaphoreProjectId, 1)) << "mutex free";
}

TEST_F(LogTargetTest, ALineCutByTheFileSizeLimitLeavesNoTornLine) {
  const std::string path = folder + "/limited.log";
  ASSERT_TRUE(newLogFile(path, 0));
  // The lowered limit and the ignored signal apply to the whole process, so they are kept in a
  // child. Each step returns its own code, which shows in the assertion which one failed.
  int code = logtest::runInChild(20, [&] {
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // write to fail with EFBIG, the case wanted here.
    signal(SIGXFSZ, SIG_IGN);
    zumi::LogTargetDefault* target = makeTarget("limited", "limited.log", 0, true);
    if (!target->write(zumi::kLevelInfo, "", "", "", "", "", "", "before the limit", nullptr, 0, 0))
      return 3;
    uint64_t size = 0;
    if (!zumi::getFileSize(path, size)) return 4;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
    struct rlimit lowered = limit;
    // 40 more bytes cut the next line inside its header: the stamp takes 21, the level with its
    // separator 9, and the last 10 go to the bars after it. Only the soft limit is lowered, so the
    // process may raise it again without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(size + 40);
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) return 6;
    std::string longText(300, 'x');
    // The cut line is lost, but the target still reports success.
    if (!target->write(zumi::kLevelInfo, "", "", "", "", "", "", longText.c_str(), nullptr, 0, 0))
      return 7;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 8;
    if (!target->write(zumi::kLevelInfo, "", "", "", "", "", "", "after the limit", nullptr, 0, 0))
      return 9;
    return 0;
  });
  ASSERT_EQ(0, code);
  std::string text = zeltest::readFile(path);
  EXPECT_EQ('\n', text.back());
  std::vector<std::string> lines = zeltest::readLines(path);
  // Two lines, not three: the 40 bytes that did fit are gone, neither left as a line of their own
  // nor stuck to the front of the next one.
  ASSERT_EQ(2u, lines.size()) << text;
  const char* const messages[] = {"before the limit", "after the limit"};
  for (size_t index = 0; index < lines.size(); ++index) {
    zeltest::LogLine parsed;
    EXPECT_TRUE(zeltest::parseLogLine(lines[index], parsed)) << lines[index];
    EXPECT_TRUE(zeltest::hasShape(parsed.time, zeltest::kStampShape)) << lines[index];
    EXPECT_EQ(messages[index], parsed.message);
  }
}

TEST_F(LogTargetTest, TheHarnessRemovesOnlySetsItsOwnTestMadeAndNoOneElseUses) {
  struct Row {
    const char* name;    // whose set it is
    bool madeHere;       // this process made it (else a running process of another test)
    bool joinedByOther;  // another running process counts in it
    bool removed;        // the harness removes it
  };
  // Removal needs both conditions: the set was made here, and no other process counts in it. The
  // second row shows that this process's own attachment does not stand in the way.
  const Row rows[] = {
      {"another running test's set", false, true, false},
      {"this test's set", true, false, true},
      {"this test's set, joined by another running test", true, true, false},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/harness" + std::to_string(index++) + ".log";
    ASSERT_TRUE(newLogFile(path, 0));
    zumi::FileSemaphore mine;
    // Attaching before the fork makes this process the creator; otherwise the child finds no set
    // and makes it.
    if (row.madeHere) {
      ASSERT_TRUE(mine.attach(path, kFileSemaphoreProjectId));
    }
    // The other process attaches (making the set unless it exists) and waits.
    int ready[2];
    // The pipe carries one byte once the child has attached. Without it the removal below could
    // run before the other process is counted.
    ASSERT_EQ(0, pipe(ready));
    pid_t other = -1;
    if (row.joinedByOther) {
      other = fork();
      ASSERT_NE(-1, other);
      if (other == 0) {
        zumi::FileSemaphore theirs;
        char attached = theirs.attach(path, kFileSemaphoreProjectId) ? 'y' : 'n';
        if (write(ready[1], &attached, 1) != 1) _exit(1);
        // The child has to stay alive through the check, since its count would be undone as soon
        // as it exits.
        pause();
        _exit(0);
      }
      char attached = 'n';
      ASSERT_EQ(1, read(ready[0], &attached, 1));
      ASSERT_EQ('y', attached);
    }
    close(ready[0]);
    close(ready[1]);
    // The id is kept from before the removal, so the comparison afterwards tells whether this very
    // set is still the one found.
    const int semid = zeltest::findLogLockSet(path, kFileSemaphoreProjectId);
    ASSERT_GE(semid, 0);
    zeltest::removeLogLockSet(path, kFileSemaphoreProjectId);
    EXPECT_EQ(row.removed, zeltest::findLogLockSet(path, kFileSemaphoreProjectId) != semid);
    if (other > 0) {
      // Ended only after the check. Once waitpid returns, the child's count has been undone, and
      // the set can be left to the cleanup.
      kill(other, SIGKILL);
      waitpid(other, nullptr, 0);
    }
    // What stays is this test's to clean up after all.
    zeltest::noteTestSet(ftok(path.c_str(), kFileSemaphoreProjectId), semid);
  }
}

}  // namespace
