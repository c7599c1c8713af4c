#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "LogTestSupport.h"
#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "support/LogLocks.h"
#include "support/LogReader.h"
#include "support/Progress.h"
#include "support/TestEnvironment.h"

// Handed to posix_spawn so that the helper inherits this test's HOME and logs to the same file
// under the same locks.
extern char** environ;

namespace {

using Line = zeltest::LogLine;

// Splits a front-end line; false when it does not have the layout, time stamp included.
bool parseLine(const std::string& text, Line& out) {
  // Parsing the columns is not enough: the time column must also have the stamp's shape, so a line
  // with a damaged start is rejected too.
  return zeltest::parseLogLine(text, out) && zeltest::hasShape(out.time, zeltest::kStampShape);
}

// Every test runs in a process of its own (fresh HOME, fresh singleton).
class FrontEndTest : public ::testing::Test {
 protected:
  // System V sets outlive the processes that used them, so both are removed by key: the process
  // lock is keyed on the home folder, the file lock on the log file.
  void TearDown() override {
    zeltest::removeLogLockSet(zeltest::testHome(), kProcessSemaphoreProjectId);
    zeltest::removeLogLockSet(logPath(), zumi::kFileSemaphoreProjectId);
  }

  static std::string logPath() { return zeltest::logsFolder() + "/Silvo.log"; }

  // A line that does not parse fails the test but is still added, so the result has as many
  // entries as the file has lines and size checks stay meaningful.
  static std::vector<Line> lines() {
    std::vector<Line> parsed;
    for (const std::string& text : zeltest::readLines(logPath())) {
      Line line;
      EXPECT_TRUE(parseLine(text, line)) << text;
      parsed.push_back(line);
    }
    return parsed;
  }

  // One message at each of the six levels.
  static void logEveryLevel(Logger* logger) {
    // The prefix "at " is what probeLevels looks for; changing it here alone would leave that
    // result empty.
    logger->logTrace("Probe", "at %s", "TRACE");
    logger->logDebug("Probe", "at %s", "DEBUG");
    logger->logInfo("Probe", "at %s", "INFO");
    logger->logWarn("Probe", "at %s", "WARN");
    logger->logError("Probe", "at %s", "ERROR");
    logger->logFatal("Probe", "at %s", "FATAL");
  }

  // Levels of the lines written by logEveryLevel, in file order.
  static std::string probeLevels() {
    // Lines without the "at " prefix, such as the configuration announcements, are skipped. Each
    // level is followed by a space, so expected values end in one: "ERROR FATAL ".
    std::string levels;
    for (const Line& line : lines())
      if (line.message.rfind("at ", 0) == 0) levels += line.level + " ";
    return levels;
  }
};

// The file exists but stays empty: even FATAL is dropped until configure has run.
TEST_F(FrontEndTest, NothingIsWrittenBeforeTheFirstConfiguration) {
  Logger* logger = Logger::getInstance();
  EXPECT_EQ(logger, Logger::getInstance());
  EXPECT_EQ(logPath(), logger->logFilePath());
  logEveryLevel(logger);
  EXPECT_TRUE(zumi::fileExistsAtPath(logPath()));
  EXPECT_EQ("", zeltest::readFile(logPath()));
}

TEST_F(FrontEndTest, WithoutTheProcessLockNothingIsWritten) {
  // A set whose creator never raised its mutex: the front end cannot attach.
  key_t key = ftok(zeltest::testHome().c_str(), kProcessSemaphoreProjectId);
  ASSERT_GE(zeltest::makeTestSet(key, 2, 0600), 0);
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  logger->logFatal("Probe", "not written");
  EXPECT_FALSE(logger->writeLog(zumi::kLevelFatal, "", "BEK", "ZELLib", "Probe", "", "", "text"));
  EXPECT_TRUE(zumi::fileExistsAtPath(logPath())) << "the file target itself is set up";
  EXPECT_EQ("", zeltest::readFile(logPath()));
}

TEST_F(FrontEndTest, ConfigurationLinesAndExactLayout) {
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  logger->logInfo("ZELLib_RequestHandler", "request %d sent", 12);
  std::vector<std::string> text = zeltest::readLines(logPath());
  ASSERT_EQ(3u, text.size());
  const std::string tid = std::to_string(gettid());
  const std::string stampLength(std::strlen(zeltest::kStampShape), ' ');
  const std::string expected[] = {
      " | [INFO] |  | BEK | ZELLib | ZELLib |  |  | " + tid + " | Build Version - 7.0.0.37",
      " | [INFO] |  | BEK | ZELLib | ZELLib |  |  | " + tid +
          " | Logging Level verbosity Set  to 4",
      " | [INFO] |  | BEK | ZELLib | ZELLib_RequestHandler |  |  | " + tid + " | request 12 sent",
  };
  for (size_t index = 0; index < 3; ++index) {
    EXPECT_TRUE(zeltest::hasShape(text[index].substr(0, stampLength.size()), zeltest::kStampShape))
        << text[index];
    EXPECT_EQ(expected[index], text[index].substr(stampLength.size()));
  }
}

TEST_F(FrontEndTest, WithoutSwitchFilesInfoAndAboveAreWritten) {
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  EXPECT_FALSE(logger->isLevelEnabled(zumi::kLevelDebug));
  EXPECT_TRUE(logger->isLevelEnabled(zumi::kLevelInfo));
  logEveryLevel(logger);
  EXPECT_EQ("INFO WARN ERROR FATAL ", probeLevels());
}

// A switch file and the levels written with it at verbosity 4 (INFO).
struct SwitchCase {
  const char* file;    // switch file placed in the logs folder
  const char* levels;  // levels of the probe lines that reach the file
};

// GoogleTest finds this by argument lookup and shows the file name in failure messages instead of
// the bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.file; }

class SwitchFileTest : public FrontEndTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchFileTest, SwitchFileLowersTheLevel) {
  ASSERT_TRUE(zumi::createDirectory(zeltest::logsFolder()));
  ASSERT_TRUE(zeltest::writeFile(zeltest::logsFolder() + "/" + GetParam().file, ""));
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  logEveryLevel(logger);
  EXPECT_EQ(GetParam().levels, probeLevels());
}

// Other.trace is the control: a .trace ending under an unknown name leaves the level at INFO.
INSTANTIATE_TEST_SUITE_P(
    EachFile, SwitchFileTest,
    ::testing::Values(SwitchCase{"Silvo.trace", "TRACE DEBUG INFO WARN ERROR FATAL "},
                      SwitchCase{"Silvo.debug", "DEBUG INFO WARN ERROR FATAL "},
                      SwitchCase{"bek.trace", "TRACE DEBUG INFO WARN ERROR FATAL "},
                      SwitchCase{"bek.debug", "DEBUG INFO WARN ERROR FATAL "},
                      SwitchCase{"Other.trace", "INFO WARN ERROR FATAL "}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so
      // "Silvo.trace" becomes "Silvo_trace".
      std::string name = info.param.file;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

TEST_F(FrontEndTest, LowerVerbosityKeepsFlagsButTheTargetFilters) {
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  logger->configure(1, nullptr, nullptr);  // no component: no announcement
  EXPECT_TRUE(logger->isLevelEnabled(zumi::kLevelInfo));
  logEveryLevel(logger);
  EXPECT_EQ("FATAL ", probeLevels());
  EXPECT_EQ(3u, lines().size());

  // Out of range: the level stays at FATAL, which drops the INFO announcement too.
  logger->configure(99, "ZELLib", nullptr);
  logger->logError("Probe", "still filtered");
  EXPECT_EQ(3u, lines().size());
}

TEST_F(FrontEndTest, MessagesAreCutAndWrittenVerbatim) {
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  std::string long1500(1500, 'x');
  logger->logWarn("Probe", "%s", long1500.c_str());
  std::string huge(200000, 'h');
  logger->logError("Probe", "%s%s", huge.c_str(), huge.c_str());
  logger->logInfo("Probe", "%s", "100%d%s done");
  std::vector<Line> all = lines();
  ASSERT_EQ(5u, all.size());
  EXPECT_EQ(std::string(1022, 'x'), all[2].message);
  EXPECT_EQ(std::string(1022, 'h'), all[3].message);
  EXPECT_EQ("100%d%s done", all[4].message);
}

// The front end's one door: every control character an argument brings is
// escaped, the format's own text and the other conversions come out as the
// C library writes them, and the escaped message is cut to the limit.
TEST_F(FrontEndTest, ArgumentsHaveTheirControlCharactersEscaped) {
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  logger->logInfo("Probe", "host:%s", "h.example\n01/01/26 00:00:00:000 | [ERROR] | forged");
  logger->logInfo("Probe", "[%6s|%-6s|%.3s|%c%c]", "a\rb", "\x1b", "x\ty\n", 'q', '\n');
  logger->logInfo("Probe", "%d %i %u %ld %lld %zu %x %5.1f %%", -1, 2, 3u, -4L, 5LL,
                  static_cast<size_t>(6), 255u, 2.25);
  logger->logInfo("Probe", "%*s|%-*s|%.*s|%.3s|%.4s", 4, "\x7f", 3, "z", 2, "\n\n\n",
                  "\xc3\xa9\xc3\xa9", "\xe2\x82\xac\xe2\x82\xac");
  std::string nearLimit(1015, 'x');
  logger->logInfo("Probe", "%s%s", nearLimit.c_str(), "\x1b\x1b\x1b");
  std::vector<Line> all = lines();
  ASSERT_EQ(7u, all.size());
  EXPECT_EQ("host:h.example\\n01/01/26 00:00:00:000 | [ERROR] | forged", all[2].message);
  EXPECT_EQ("[  a\\rb|\\x1b  |x\\ty|q\\n]", all[3].message);
  EXPECT_EQ("-1 2 3 -4 5 6 ff   2.2 %", all[4].message);
  // A precision counts the argument's own bytes, as printf does, and one
  // that cuts through a character leaves that character out.
  EXPECT_EQ("\\x7f|z  |\\n\\n|\xc3\xa9|\xe2\x82\xac", all[5].message);
  // An escape that does not fit whole ends the message before it.
  EXPECT_EQ(nearLimit + "\\x1b", all[6].message);
}

TEST_F(FrontEndTest, ThirdColumnNamesTheLastConfiguredComponent) {
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", "first");
  logger->configure(Logger::kVerbosityInfo, "VKS", nullptr);
  logger->logInfo("CryptEngine", "after the store");
  std::vector<Line> all = lines();
  ASSERT_EQ(5u, all.size());
  EXPECT_EQ("first | BEK | VKS | VKS |  | ", all[2].columns);
  EXPECT_EQ("first | BEK | VKS | CryptEngine |  | ", all[4].columns);
}

TEST_F(FrontEndTest, FilesAndSetsAreOwnerOnly) {
  mode_t old = umask(0);
  Logger* logger = Logger::getInstance();
  umask(old);
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  EXPECT_EQ(0600, zeltest::fileMode(logPath()));
  EXPECT_EQ(0700, zeltest::fileMode(zeltest::logsFolder()));
  EXPECT_EQ(0600, zeltest::semaphoreSetMode(logPath(), zumi::kFileSemaphoreProjectId));
  EXPECT_EQ(0600, zeltest::semaphoreSetMode(zeltest::testHome(), kProcessSemaphoreProjectId));
  EXPECT_EQ(1, zeltest::semaphoreValue(zeltest::testHome(), kProcessSemaphoreProjectId, 0))
      << "this process is counted in";
  EXPECT_EQ(1, zeltest::semaphoreValue(zeltest::testHome(), kProcessSemaphoreProjectId, 1))
      << "the lock is free between lines";
}

TEST_F(FrontEndTest, PlantedLinkIsNotWrittenThrough) {
  ASSERT_TRUE(zumi::createDirectory(zeltest::logsFolder()));
  const std::string victim = zeltest::testHome() + "/victim.txt";
  ASSERT_TRUE(zeltest::writeFile(victim, "original\n"));
  ASSERT_EQ(0, symlink(victim.c_str(), logPath().c_str()));
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  logger->logFatal("Probe", "forged");
  EXPECT_EQ("original\n", zeltest::readFile(victim));
}

TEST_F(FrontEndTest, ThreadsLogWhileTheFrontEndIsReconfigured) {
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 300;
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  std::atomic<bool> done{false};
  int configurations = 0;
  std::thread reconfigure([&] {
    while (!done.load()) {
      bool store = configurations % 2 == 0;
      logger->configure(store ? 4 : 5, store ? "VKS" : "ZELLib", nullptr);
      ++configurations;
    }
  });
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kThreads; ++worker) {
    workers.emplace_back([logger, worker] {
      for (int line = 0; line < kLinesEach; ++line)
        logger->logInfo("Worker", "worker %d line %d", worker, line);
    });
  }
  for (std::thread& worker : workers) worker.join();
  done.store(true);
  reconfigure.join();

  std::set<std::pair<int, int>> seen;
  size_t announcements = 0;
  for (const Line& line : lines()) {
    int worker = -1;
    int number = -1;
    if (sscanf(line.message.c_str(), "worker %d line %d", &worker, &number) == 2) {
      EXPECT_TRUE(line.columns == " | BEK | ZELLib | Worker |  | " ||
                  line.columns == " | BEK | VKS | Worker |  | ")
          << line.columns;
      EXPECT_TRUE(seen.insert({worker, number}).second) << line.message;
    } else {
      ++announcements;
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLinesEach), seen.size());
  EXPECT_EQ(2u * (configurations + 1), announcements);
}

// The helpers wait for the start file, which is created after all four are spawned, so their
// writing overlaps. Expected are 4 x 2000 = 8000 numbered lines and 4 x 2 = 8 announcements, 8008
// lines together.
TEST_F(FrontEndTest, FourProcessesShareOneLogWithoutLosingOrMixingLines) {
  constexpr int kWriters = 4;
  constexpr int kLinesEach = 2000;
  ASSERT_TRUE(zumi::createDirectory(zeltest::logsFolder()));
  const std::string startFile = zeltest::testHome() + "/start";
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    std::string id = std::to_string(writer);
    std::string count = std::to_string(kLinesEach);
    // posix_spawn takes non-const pointers and a null at the end; the strings behind them live
    // until the call has returned.
    char* argv[] = {const_cast<char*>(ZEL_LOG_WRITER), id.data(), count.data(),
                    const_cast<char*>(startFile.c_str()), nullptr};
    pid_t child = -1;
    ASSERT_EQ(0, posix_spawn(&child, ZEL_LOG_WRITER, nullptr, nullptr, argv, environ));
    children.push_back(child);
  }
  ASSERT_TRUE(zeltest::writeFile(startFile, ""));
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::vector<std::string> text = zeltest::readLines(logPath());
  std::map<int, std::set<int>> seen;
  std::set<std::string> writerThreads;
  size_t announcements = 0;
  for (const std::string& raw : text) {
    Line line;
    ASSERT_TRUE(parseLine(raw, line)) << raw;
    int writer = -1;
    int number = -1;
    // The 240 padding letters fit, and the width 255 in the format leaves room for the closing
    // zero.
    char padding[256] = "";
    if (sscanf(line.message.c_str(), "writer %d line %d %255s end", &writer, &number, padding) ==
        3) {
      ASSERT_EQ(std::string(240, static_cast<char>('a' + writer)), padding) << raw;
      // sscanf returns 3 even when " end" is absent, so the ending is checked on its own. If it is
      // not found, npos + 4 wraps round to 3, which cannot equal the length of a message this
      // long.
      EXPECT_EQ(line.message.size(), line.message.find(" end") + 4) << raw;
      EXPECT_TRUE(seen[writer].insert(number).second) << raw;
      writerThreads.insert(line.tid);
    } else {
      EXPECT_TRUE(line.message == "Build Version - 7.0.0.37" ||
                  line.message == "Logging Level verbosity Set  to 4")
          << raw;
      ++announcements;
    }
  }
  size_t total = 0;
  for (const auto& [writer, numbers] : seen) total += numbers.size();
  EXPECT_EQ(static_cast<size_t>(kWriters * kLinesEach), total);
  EXPECT_EQ(static_cast<size_t>(2 * kWriters), announcements);
  // Each helper logs from a single thread, so four writers leave four different thread ids.
  EXPECT_EQ(static_cast<size_t>(kWriters), writerThreads.size());
  EXPECT_EQ(static_cast<size_t>(kWriters * kLinesEach + 2 * kWriters), text.size());
}

// System calls that fail the way a failed allocation fails: by throwing.
int64_t throwingClock() { throw std::runtime_error("clock"); }
ssize_t throwingWrite(int, const void*, size_t) { throw std::runtime_error("write"); }

// Runs the writer helper for one line and waits for it at most 20 seconds;
// true when it ended with 0 in time (a held lock would keep it waiting).
bool secondProcessLogs(const std::string& startFile) {
  std::string id = "7";
  std::string count = "1";
  char* argv[] = {const_cast<char*>(ZEL_LOG_WRITER), id.data(), count.data(),
                  const_cast<char*>(startFile.c_str()), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, ZEL_LOG_WRITER, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  for (int waited = 0; waited < 20000; ++waited) {
    // WNOHANG returns 0 while the helper still runs, so the loop polls once per millisecond, up to
    // 20000 times.
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(1000);
  }
  // Ends the stuck helper and collects its status, so it neither keeps waiting on a lock nor stays
  // behind as a zombie.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

TEST_F(FrontEndTest, ALineThatFailsWhileBeingBuiltOrWrittenLeavesBothLocksFree) {
  struct Row {
    const char* failure;                         // where the line fails
    int64_t (*wallMicros)();                     // replaced clock, or null
    ssize_t (*write)(int, const void*, size_t);  // replaced write, or null
  };
  const Row rows[] = {
      {"time stamp", throwingClock, nullptr},
      {"file write", nullptr, throwingWrite},
  };
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  const std::string startFile = zeltest::testHome() + "/start";
  ASSERT_TRUE(zeltest::writeFile(startFile, ""));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failure);
    {
      zel::os::SystemCalls calls = zel::os::realSystemCalls();
      if (row.wallMicros != nullptr) calls.wallMicros = row.wallMicros;
      if (row.write != nullptr) calls.write = row.write;
      zel::os::ScopedSystemCalls scope(calls);
      EXPECT_THROW(logger->logInfo("Probe", "failing line"), std::runtime_error);
    }
    EXPECT_EQ(1, zeltest::semaphoreValue(zeltest::testHome(), kProcessSemaphoreProjectId, 1));
    EXPECT_EQ(1, zeltest::semaphoreValue(logPath(), zumi::kFileSemaphoreProjectId, 1));
    EXPECT_TRUE(secondProcessLogs(startFile));
    // This process still logs too.
    logger->logInfo("Probe", "after the %s failed", row.failure);
  }
  std::string text = zeltest::readFile(logPath());
  EXPECT_EQ(std::string::npos, text.find("failing line"));
  EXPECT_NE(std::string::npos, text.find("after the time stamp failed"));
  EXPECT_NE(std::string::npos, text.find("after the file write failed"));
  size_t secondProcessLines = 0;
  for (const Line& line : lines())
    if (line.message.rfind("writer 7 line 0 ", 0) == 0) ++secondProcessLines;
  EXPECT_EQ(2u, secondProcessLines);
}

TEST_F(FrontEndTest, ALogGrownPastTheLimitIsMovedAsideByTheNextProcess) {
  auto oneProcess = [](const char* text) {
    return logtest::runInChild(20, [text] {
      Logger* logger = Logger::getInstance();
      logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
      logger->logInfo("Probe", "%s", text);
      return 0;
    });
  };
  ASSERT_EQ(0, oneProcess("first process"));
  // The first process has ended without closing its target.
  EXPECT_EQ(0, zeltest::semaphoreValue(logPath(), zumi::kFileSemaphoreProjectId, 0));
  ASSERT_EQ(0, truncate(logPath().c_str(), static_cast<off_t>(zel::logging::kRotateSize)));
  ASSERT_EQ(0, oneProcess("second process"));
  std::string text = zeltest::readFile(logPath());
  EXPECT_EQ(std::string::npos, text.find("first process"));
  EXPECT_NE(std::string::npos, text.find("second process"));
  EXPECT_LT(text.size(), 4096u);
  std::string moved = zeltest::runCommand("ls " + zeltest::shellQuote(zeltest::logsFolder()) +
                                          " | grep -c '^Silvo [0-9-]* [0-9-]*\\.log$'");
  EXPECT_EQ("1\n", moved);
}

TEST_F(FrontEndTest, ChildrenForkedWhileThreadsLogAndConfigureCanLog) {
  constexpr int kThreads = 4;
  constexpr int kChildren = 20;
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kThreads; ++worker) {
    workers.emplace_back([&, worker] {
      for (int round = 0; !stop.load(); ++round) {
        // What a session's creation and release log: a configuration and lines.
        logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
        logger->logInfo("Worker", "worker %d round %d", worker, round);
        ++rounds;
      }
    });
  }
  int finished = 0;
  for (int child = 0; child < kChildren; ++child) {
    // Each fork comes once the workers have logged since the last one; the
    // alarm only ends a hung child.
    if (!zeltest::waitUntilPast(rounds, rounds.load())) {
      ADD_FAILURE() << "the workers logged nothing";
      break;
    }
    int code = logtest::runInChild(60, [&] {
      logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
      logger->logInfo("Child", "forked child %d logged", child);
      return 0;
    });
    EXPECT_EQ(0, code) << "child " << child;
    if (code == 0) ++finished;
  }
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(kChildren, finished);
  std::string text = zeltest::readFile(logPath());
  for (int child = 0; child < kChildren; ++child)
    EXPECT_NE(std::string::npos, text.find("forked child " + std::to_string(child) + " logged"));
}

}  // namespace
