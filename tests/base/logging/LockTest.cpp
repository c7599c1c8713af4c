// The front end against log locks it cannot trust or have: sets made in
// advance by another user or left open to others, of the wrong size, left
// unready by a dead creator, or held by a stopped process. Each row runs the
// front end in a child process of its own under an alarm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "LogTestSupport.h"
#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "support/LogLocks.h"
#include "support/TestEnvironment.h"

extern char** environ;

namespace {

// Which of the front end's two locks a row's set sits on.
enum class Key { kFrontEnd, kLogFile };

// Who made the row's set, and how.
enum class Maker {
  kNobodyHolding,  // nobody made it 0600 and holds its mutex
  kOpenToOthers,   // this user made it 0666, and its mutex is taken for good
  kOneSemaphore,   // this user made it with one semaphore
  kUnready,        // this user made it and never raised its mutex
  kStoppedHolder,  // the real set, held by a process of this user that is stopped
};

struct Row {
  const char* name;   // what the row shows
  Key key;            // where the set sits
  Maker maker;        // what it is
  bool agedClock;     // the child's wall clock runs an hour ahead
  bool linesWritten;  // the child's lines reach the log
};

// The wall clock an hour ahead, as a set made an hour ago would see it.
int64_t anHourAhead() { return zel::os::realSystemCalls().wallMicros() + 3600LL * 1000000; }

bool waitFor(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 5000; ++waited) {
    if (condition()) return true;
    usleep(1000);
  }
  return false;
}

class LockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t helper : helpers) {
      kill(helper, SIGKILL);
      waitpid(helper, nullptr, 0);
    }
    zeltest::removeSetsMadeByThisTest();
  }

  // Starts the set maker as nobody.
  pid_t startMakerAsNobody(key_t key) {
    std::string keyText = std::to_string(key);
    const char* argv[] = {"setpriv",
                          "--reuid=65534",
                          "--regid=65534",
                          "--clear-groups",
                          ZEL_SEMAPHORE_MAKER,
                          keyText.c_str(),
                          "2",
                          "600",
                          "1",
                          nullptr};
    pid_t maker = -1;
    if (posix_spawn(&maker, "/usr/bin/setpriv", nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0)
      return -1;
    helpers.push_back(maker);
    return maker;
  }

  // A process of this user that takes the front end's real lock and stops.
  pid_t startStoppedHolder(const std::string& home) {
    pid_t holder = fork();
    if (holder == 0) {
      ProcessSemaphore lock;
      if (!lock.attach(home, kProcessSemaphoreProjectId) || !lock.acquireMutex()) _exit(3);
      raise(SIGSTOP);
      _exit(0);
    }
    if (holder < 0) return -1;
    helpers.push_back(holder);
    int status = 0;
    if (waitpid(holder, &status, WUNTRACED) != holder || !WIFSTOPPED(status)) return -1;
    return holder;
  }

  // Makes the row's set under key; true when it stands as the row needs.
  bool makeSet(const Row& row, key_t key, const std::string& home) {
    switch (row.maker) {
      case Maker::kNobodyHolding:
        if (startMakerAsNobody(key) <= 0 || !waitFor([key] {
              int semid = semget(key, 0, 0);
              return semid >= 0 && semctl(semid, 1, GETVAL) == 0;
            }))
          return false;
        zeltest::noteTestSet(key, semget(key, 0, 0));
        return true;
      case Maker::kOpenToOthers: {
        int semid = zeltest::makeTestSet(key, 2, 0666);
        struct sembuf raiseThenTake[] = {{1, 1, 0}, {1, -1, 0}};
        return semid >= 0 && semop(semid, raiseThenTake, 2) == 0;
      }
      case Maker::kOneSemaphore: {
        int semid = zeltest::makeTestSet(key, 1, 0600);
        struct sembuf raise = {0, 1, 0};
        return semid >= 0 && semop(semid, &raise, 1) == 0;
      }
      case Maker::kUnready:
        return zeltest::makeTestSet(key, 2, 0600) >= 0;
      case Maker::kStoppedHolder:
        return startStoppedHolder(home) > 0;
    }
    return false;
  }

  std::vector<pid_t> helpers;  // maker and holder processes, killed in teardown
};

TEST_F(LockTest, SetsThatCannotBeTrustedOrHadNeitherFreezeNorSilenceTheFrontEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "the maker runs as nobody";
  const Row rows[] = {
      {"another user's set on the front end's key, held", Key::kFrontEnd, Maker::kNobodyHolding,
       false, true},
      {"another user's set on the log file's key, held", Key::kLogFile, Maker::kNobodyHolding,
       false, true},
      {"a set open to others, held", Key::kFrontEnd, Maker::kOpenToOthers, false, true},
      {"a set of one semaphore", Key::kLogFile, Maker::kOneSemaphore, false, true},
      {"an unready set aged by the clock", Key::kFrontEnd, Maker::kUnready, true, true},
      {"the lock held by a stopped process", Key::kFrontEnd, Maker::kStoppedHolder, false, false},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string home = zeltest::testHome() + "/row" + std::to_string(index++);
    const std::string logs = home + "/Library/Logs";
    const std::string logFile = logs + "/Silvo.log";
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_TRUE(zumi::createDirectory(logs));
    ASSERT_TRUE(zeltest::writeFile(logFile, ""));
    const key_t frontEndKey = ftok(home.c_str(), kProcessSemaphoreProjectId);
    const key_t fileKey = ftok(logFile.c_str(), zumi::kFileSemaphoreProjectId);
    const key_t key = row.key == Key::kFrontEnd ? frontEndKey : fileKey;
    ASSERT_TRUE(makeSet(row, key, home));
    const int setBefore = semget(key, 0, 0);

    int code = logtest::runInChild(20, [&] {
      setenv("HOME", home.c_str(), 1);
      zel::os::SystemCalls calls = zel::os::realSystemCalls();
      if (row.agedClock) calls.wallMicros = anHourAhead;
      zel::os::ScopedSystemCalls scope(calls);
      Logger* logger = Logger::getInstance();
      logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
      for (int line = 0; line < 3; ++line) logger->logInfo("Probe", "lock row line %d", line);
      return 0;
    });
    EXPECT_EQ(0, code) << "the front end came back in time";
    std::string text = zeltest::readFile(logFile);
    for (int line = 0; line < 3; ++line) {
      bool written = text.find("lock row line " + std::to_string(line)) != std::string::npos;
      EXPECT_EQ(row.linesWritten, written) << text;
    }
    if (row.maker == Maker::kUnready) {
      struct semid_ds info {};
      int semid = semget(key, 0, 0);
      ASSERT_GE(semid, 0);
      ASSERT_EQ(0, semctl(semid, 0, IPC_STAT, &info));
      EXPECT_NE(0, info.sem_otime) << "the set was made anew and used";
    } else if (row.maker != Maker::kStoppedHolder) {
      EXPECT_EQ(setBefore, semget(key, 0, 0)) << "someone else's set is left alone";
    }
  }
}

}  // namespace
