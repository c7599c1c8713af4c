// The dispatch log: its place, its marker, what happens to a foreign file at
// its path, the text of its lines and its construction under threads. Each
// use of the log runs in a fresh helper process, since the log is made once
// per process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "DispatchTestSupport.h"
#include "base/logging/LogTestSupport.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "dispatch/DispatchFiles.h"
#include "dispatch/DispatchLogger.h"
#include "support/LogLocks.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"

using zel::dispatch::getDispatchLogPath;

namespace {

using zeltest::readLines;
using zeltest::runCommand;
using zeltest::shellQuote;

// Exercises the dispatch log mostly from outside: a writer process or child makes the log, and the
// test then reads the file back and judges its marker line, levels, texts, mode and owner. The
// tests on the first fixture share one path in the test home, so the log and its lock sets are
// removed before and after each of them. The console-user test needs root and replaces two system
// calls inside a child, leaving the test process as it was. The last tests call the marker check,
// the line reader and the temp-folder function directly.
const char kMarker[] = "__ZUMILIB_LOG_FILE__";

class DispatchLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getDispatchLogPath(path));
    removeLog();
  }
  void TearDown() override { removeLog(); }

  // The result of unlink is ignored because a missing log is the normal case. For a symbolic link,
  // unlink removes the link and leaves its target, which the link test relies on between its
  // cases.
  void removeLog() {
    zeltest::removeLogLockSets(path);
    unlink(path.c_str());
  }

  // Runs the helper with its arguments; true when it ended with 0.
  bool runWriter(const std::string& arguments) {
    // Starts as a failure, so a command that never reports an exit code is not taken for success.
    int exitCode = -1;
    // The arguments reach a shell as they stand, so callers must quote texts with blanks or
    // special characters themselves. Standard error is merged in so that the helper's complaints
    // appear in the failure message.
    std::string output =
        runCommand(std::string(ZEL_DISPATCH_LOG_WRITER) + " " + arguments + " 2>&1", &exitCode);
    EXPECT_EQ(0, exitCode) << output;
    return exitCode == 0;
  }

  // The message of a log line of the dispatch log; empty for another line.
  static std::string messageOf(const std::string& text) {
    zeltest::LogLine line;
    // The whole column text has to match, with only the fourth column filled. Any other line
    // yields an empty string, which can equal neither the marker nor an expected text.
    if (!zeltest::parseLogLine(text, line) || line.columns != " |  |  | DispatchClientLib |  | ")
      return "";
    return line.message;
  }

  // Counts only markers that are the message of a well-formed log line. Marker text planted raw in
  // a file does not count, which is why a kept file is expected to have none.
  size_t markerLines() const {
    size_t count = 0;
    for (const std::string& line : readLines(path)) count += messageOf(line) == kMarker;
    return count;
  }

  std::string path;  // the dispatch log of this test's home
};

TEST_F(DispatchLogTest, FirstUseMakesAPrivateMarkedFileInTheLogsFolder) {
  std::string logsFolder;
  ASSERT_TRUE(zumi::getLogsFolder(logsFolder));
  EXPECT_EQ(logsFolder + "/zumilib.log", path);
  EXPECT_EQ(zeltest::testHome() + "/Library/Logs/zumilib.log", path);

  // After the word "lines" the helper takes pairs of level and text; level 4 is written as INFO.
  ASSERT_TRUE(runWriter("lines 4 hello"));
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(2u, lines.size());
  // "%x %X:mmm | [INFO] | c1 | c2 | c3 | c4 | a | b | tid | message", only c4 set.
  for (const std::string& text : lines) {
    zeltest::LogLine line;
    ASSERT_TRUE(zeltest::parseLogLine(text, line)) << text;
    EXPECT_TRUE(zeltest::hasShape(line.time, zeltest::kStampShape)) << text;
    EXPECT_EQ("INFO", line.level);
    EXPECT_EQ(" |  |  | DispatchClientLib |  | ", line.columns) << text;
    EXPECT_FALSE(line.tid.empty());
  }
  EXPECT_EQ(kMarker, messageOf(lines[0]));
  EXPECT_EQ("hello", messageOf(lines[1]));

  struct stat info {};
  // lstat looks at the path itself, so a link to a regular file would not pass as one.
  ASSERT_EQ(0, lstat(path.c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask includes the set-id and sticky bits, so the mode must be exactly 0600.
  EXPECT_EQ(0600u, info.st_mode & 07777);
  EXPECT_EQ(geteuid(), info.st_uid);
}

TEST_F(DispatchLogTest, LaterProcessesAppendWithoutASecondMarker) {
  ASSERT_TRUE(runWriter("lines 4 first"));
  ASSERT_TRUE(runWriter("lines 4 second"));
  std::vector<std::string> lines = readLines(path);
  // One marker and two messages. A second marker would make four lines, and a log replaced by the
  // second process would leave two.
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(kMarker, messageOf(lines[0]));
  EXPECT_EQ("first", messageOf(lines[1]));
  EXPECT_EQ("second", messageOf(lines[2]));
}

TEST_F(DispatchLogTest, AForeignFileIsReplacedAndAMarkedOneKept) {
  const std::string longPrefix(129, 'x');
  struct Case {
    const char* what;
    std::string content;
    bool kept;
  };
  // The marker has 20 characters and counts only within the first 127 of line one. After 100 other
  // characters it ends at 120 and the file is kept; after 129 it starts too late and the file is
  // replaced. In the last case a lone CR ends the first line, so the marker is still found before
  // "next".
  const Case cases[] = {
      {"another program's log", "some other log line\n", false},
      {"marker only on line 2", "first line\n__ZUMILIB_LOG_FILE__\n", false},
      {"marker past column 127", longPrefix + kMarker + "\n", false},
      {"empty first line", "\n__ZUMILIB_LOG_FILE__\n", false},
      {"marker within the first 127 characters", std::string(100, 'y') + kMarker + "\n", true},
      {"marker line ended by CR", std::string("old | ") + kMarker + "\rnext\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeLog();
    ASSERT_TRUE(zeltest::writeFile(path, c.content));
    ASSERT_TRUE(runWriter("lines 4 after"));
    std::string content = zeltest::readFile(path);
    std::vector<std::string> lines = readLines(path);
    ASSERT_FALSE(lines.empty());
    if (c.kept) {
      // The old content must still stand at offset 0, with the new line appended behind it.
      EXPECT_EQ(0u, content.find(c.content)) << content;
      EXPECT_EQ(0u, markerLines());
      EXPECT_EQ("after", messageOf(lines.back()));
    } else {
      // A replaced file holds nothing of the old content: exactly the marker and the one message.
      EXPECT_EQ(std::string::npos, content.find(c.content)) << content;
      ASSERT_EQ(2u, lines.size()) << content;
      EXPECT_EQ(kMarker, messageOf(lines[0]));
      EXPECT_EQ("after", messageOf(lines[1]));
    }
  }
}

TEST_F(DispatchLogTest, ALinkAtThePathIsReplacedNeverFollowed) {
  std::string folder = dispatchtest::scratchFolder("link");
  std::string victim = folder + "/victim.txt";
  const struct {
    const char* what;
    bool dangling;
  } cases[] = {{"link to a file", false}, {"dangling link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeLog();
    // The first case leaves the victim behind, and the dangling case needs it gone.
    unlink(victim.c_str());
    if (!c.dangling) {
      ASSERT_TRUE(zeltest::writeFile(victim, "keep me\n"));
    }
    ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
    ASSERT_TRUE(runWriter("lines 4 after"));
    if (c.dangling) {
      // Opening the log through a dangling link for creation would bring the victim into being, so
      // its absence shows that the link was not followed.
      EXPECT_NE(0, access(victim.c_str(), F_OK));
    } else {
      EXPECT_EQ("keep me\n", zeltest::readFile(victim));
    }
    struct stat info {};
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    std::vector<std::string> lines = readLines(path);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(kMarker, messageOf(lines[0]));
  }
}

TEST_F(DispatchLogTest, AnEmptyFileIsKeptAndMarked) {
  // Another process may just have made it; removing it would lose its lines.
  ASSERT_TRUE(zeltest::writeFile(path, ""));
  struct stat before {};
  ASSERT_EQ(0, stat(path.c_str(), &before));
  ASSERT_TRUE(runWriter("lines 4 after"));
  struct stat after {};
  ASSERT_EQ(0, stat(path.c_str(), &after));
  // isDispatchLogFile answers false for an empty file, as the marker test below shows, yet the log
  // must keep this one. The unchanged inode number is the evidence, since the marker alone would
  // also appear in a newly made file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(kMarker, messageOf(lines[0]));
}

// Percent signs must come out unformatted, 1500 characters are cut to 1023, levels 0 and 7 outside
// the range 1 to 6 are written as INFO, and control characters are escaped so that a message
// cannot spread over several lines.
TEST_F(DispatchLogTest, MessagesAreWrittenAsDataAtTheirLevel) {
  const std::string longText(1500, 'z');
  const struct {
    int level;
    std::string text;
    const char* levelName;
    std::string written;
  } cases[] = {
      {4, "https://host/a%20b?c=%s%d%n", "INFO", "https://host/a%20b?c=%s%d%n"},
      {4, longText, "INFO", std::string(1023, 'z')},
      {1, "fatal", "FATAL", "fatal"},
      {2, "error", "ERROR", "error"},
      {3, "warn", "WARN", "warn"},
      {5, "debug", "DEBUG", "debug"},
      {6, "trace", "TRACE", "trace"},
      {0, "level 0", "INFO", "level 0"},
      {7, "level 7", "INFO", "level 7"},
      {4, "two\nlines\r\tand\x01", "INFO", "two\\nlines\\r\\tand\\x01"},
  };
  std::string arguments = "lines";
  // All cases go into a single helper run, as pairs in table order, so that line i + 1 of the log
  // belongs to case i.
  for (const auto& c : cases) arguments += " " + std::to_string(c.level) + " " + shellQuote(c.text);
  ASSERT_TRUE(runWriter(arguments));
  std::vector<std::string> lines = readLines(path);
  // Ten cases and the marker make 11 lines. An unescaped line break in the last case would raise
  // the count.
  ASSERT_EQ(1u + sizeof(cases) / sizeof(cases[0]), lines.size());
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].text.substr(0, 40));
    const std::string& line = lines[i + 1];
    EXPECT_NE(std::string::npos, line.find(std::string(" | [") + cases[i].levelName + "] | "))
        << line;
    EXPECT_EQ(cases[i].written, messageOf(line));
  }
}

TEST_F(DispatchLogTest, ThreadsLoggingWhileTheLogIsMadeAllWaitForTheMarker) {
  const int threads = 8;
  const int perThread = 50;
  ASSERT_TRUE(runWriter("threads " + std::to_string(threads) + " " + std::to_string(perThread)));
  std::vector<std::string> lines = readLines(path);
  // 8 threads with 50 lines each and one marker make 401 lines.
  ASSERT_EQ(1u + threads * perThread, lines.size());
  EXPECT_EQ(kMarker, messageOf(lines[0]));
  EXPECT_EQ(1u, markerLines());
  // The order between threads is left open. As the total is fixed at 401 and each of the 400
  // distinct messages must be in the set, none can be lost, doubled or torn.
  std::set<std::string> seen;
  for (size_t i = 1; i < lines.size(); ++i) seen.insert(messageOf(lines[i]));
  for (int t = 0; t < threads; ++t) {
    for (int line = 0; line < perThread; ++line) {
      std::string message = "thread " + std::to_string(t) + " line " + std::to_string(line);
      EXPECT_EQ(1u, seen.count(message)) << message;
    }
  }
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The console user's home as the seam shows it to a row's child; nobody sits
// at the console.
std::string seamConsoleHome;

bool seamConsoleUser(uid_t* outUid) {
  *outUid = kNobody;
  return true;
}

// Answers only for kNobody and passes other ids to the real call, so root's own entry stays
// correct. The home comes from seamConsoleHome, which must be set before the log is first used in
// the child.
bool seamUserEntry(uid_t uid, zel::os::UserEntry* outEntry) {
  if (uid != kNobody) return zel::os::realSystemCalls().userEntry(uid, outEntry);
  outEntry->home = seamConsoleHome;
  outEntry->name = "console";
  outEntry->group = kNogroup;
  return true;
}

class DispatchLogConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Below /tmp, open for traversal, so nobody reaches the homes in it.
    char pattern[] = "/tmp/zeldispatch-XXXXXX";
    // mkdtemp writes the chosen name into the pattern, hence the writable array, and creates the
    // folder with mode 0700, so the mode has to be widened afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    base = pattern;
    ASSERT_EQ(0, chmod(base.c_str(), 0711));
  }
  void TearDown() override {
    for (const std::string& path : logPaths) zeltest::removeLogLockSets(path);
    runCommand("rm -rf " + shellQuote(base));
  }

  // The mode given to mkdir is reduced by the umask, so chmod sets it again in full. The path is
  // returned even when a step fails; the failure is only recorded.
  std::string makeFolder(const std::string& path, uid_t owner, mode_t mode) {
    EXPECT_EQ(0, mkdir(path.c_str(), mode)) << path;
    EXPECT_EQ(0, chown(path.c_str(), owner, owner == kNobody ? kNogroup : 0)) << path;
    EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
    return path;
  }

  std::string base;                   // the test's folder
  std::vector<std::string> logPaths;  // whose lock sets go in teardown
};

TEST_F(DispatchLogConsoleTest, ARootHostRemovesNoLogReachedThroughTheConsoleUsersLinks) {
  // Giving files to another user with chown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "the rows act as another user";
  // Where the row plants a link in the console user's home.
  enum class Link { kNone, kLibrary, kLogs };
  const struct {
    const char* what;
    Link link;
    uid_t elsewhereOwner;  // owner of the folder the link leads to, and of the file there
  } rows[] = {
      {"Logs links to a folder of root's", Link::kLogs, 0},
      {"Logs links to another folder of the user's", Link::kLogs, kNobody},
      {"Library links to a folder of root's", Link::kLibrary, 0},
      {"no link: a foreign file in the user's own logs folder is replaced", Link::kNone, kNobody},
  };
  // Without the marker this content would get the file replaced when found directly in the user's
  // folder, as the last row shows. In the linked rows the same content must survive.
  const std::string foreign = "not a dispatch log\n";
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Folders of earlier rows stay until teardown, so each row needs names of its own.
    const std::string number = std::to_string(index++);
    const std::string consoleHome = makeFolder(base + "/console" + number, kNobody, 0700);
    const std::string ownHome = makeFolder(base + "/own" + number, 0, 0700);
    const std::string elsewhere =
        makeFolder(base + "/elsewhere" + number, row.elsewhereOwner, 0755);
    std::string victim;
    if (row.link == Link::kLogs) {
      makeFolder(consoleHome + "/Library", kNobody, 0700);
      ASSERT_EQ(0, symlink(elsewhere.c_str(), (consoleHome + "/Library/Logs").c_str()));
      victim = elsewhere + "/zumilib.log";
    } else if (row.link == Link::kLibrary) {
      // Here the link stands in for Library itself, so the folder it leads to needs its own Logs
      // for the console user's log path to arrive at the victim.
      makeFolder(elsewhere + "/Logs", row.elsewhereOwner, 0755);
      ASSERT_EQ(0, symlink(elsewhere.c_str(), (consoleHome + "/Library").c_str()));
      victim = elsewhere + "/Logs/zumilib.log";
    } else {
      makeFolder(consoleHome + "/Library", kNobody, 0700);
      makeFolder(consoleHome + "/Library/Logs", kNobody, 0700);
      victim = consoleHome + "/Library/Logs/zumilib.log";
    }
    ASSERT_TRUE(zeltest::writeFile(victim, foreign));
    ASSERT_EQ(0, chown(victim.c_str(), row.elsewhereOwner, row.elsewhereOwner ? kNogroup : 0));
    ASSERT_EQ(0, chmod(victim.c_str(), 0644));
    struct stat before {};
    ASSERT_EQ(0, stat(victim.c_str(), &before));
    // Registered before the child runs, so the lock sets of both possible log places are cleared
    // even if a later assertion ends the test.
    logPaths.insert(logPaths.end(), {victim, ownHome + "/Library/Logs/zumilib.log"});

    // HOME, seamConsoleHome and the replaced calls change only in the child, and each row gets a
    // log made afresh there. The calls start as a copy of the real ones, with just the two console
    // lookups exchanged.
    int code = logtest::runInChild(20, [&] {
      setenv("HOME", ownHome.c_str(), 1);
      seamConsoleHome = consoleHome;
      zel::os::SystemCalls calls = zel::os::realSystemCalls();
      calls.consoleUser = seamConsoleUser;
      calls.userEntry = seamUserEntry;
      zel::os::ScopedSystemCalls scope(calls);
      DispatchLogger::getInstance()->logInfo("DispatchClientLib", "the row's line");
      return 0;
    });
    EXPECT_EQ(0, code);
    std::string content = zeltest::readFile(victim);
    struct stat after {};
    ASSERT_EQ(0, stat(victim.c_str(), &after));
    if (row.link != Link::kNone) {
      // Still the file found there; the log may have been appended to it as the user.
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(0u, content.find(foreign)) << content;
      // A file owned by root with mode 0644 gives the console user no right to write, so nothing
      // may have been appended to it. The user's own file may have grown, and only its beginning
      // is fixed.
      if (row.elsewhereOwner == 0) {
        EXPECT_EQ(foreign, content);
      }
      continue;
    }
    // The user's own folder is cleaned as the user, and the new log is theirs.
    std::vector<std::string> lines = readLines(victim);
    ASSERT_EQ(2u, lines.size()) << content;
    zeltest::LogLine line;
    ASSERT_TRUE(zeltest::parseLogLine(lines[0], line)) << lines[0];
    EXPECT_EQ(kMarker, line.message);
    EXPECT_NE(std::string::npos, lines[1].find("the row's line"));
    // A log created with root's identity would belong to uid 0, so the owner shows under which
    // user the new file was made.
    EXPECT_EQ(kNobody, after.st_uid);
  }
}

TEST(DispatchLogMarkerTest, IsDispatchLogFileReadsOnlyARegularFilesFirstLine) {
  std::string folder = dispatchtest::scratchFolder("marker");
  std::string marked = folder + "/marked.log";
  std::string foreign = folder + "/foreign.log";
  std::string link = folder + "/link.log";
  std::string empty = folder + "/empty.log";
  ASSERT_TRUE(zeltest::writeFile(marked, std::string("x | ") + kMarker + "\nmore\n"));
  ASSERT_TRUE(zeltest::writeFile(foreign, "other\n"));
  ASSERT_TRUE(zeltest::writeFile(empty, ""));
  ASSERT_EQ(0, symlink(marked.c_str(), link.c_str()));
  EXPECT_FALSE(isDispatchLogFile(nullptr));
  // A missing file counts as a dispatch log, while an empty one does not.
  EXPECT_TRUE(isDispatchLogFile((folder + "/missing.log").c_str()));
  EXPECT_TRUE(isDispatchLogFile(marked.c_str()));
  EXPECT_FALSE(isDispatchLogFile(foreign.c_str()));
  EXPECT_FALSE(isDispatchLogFile(empty.c_str()));
  // The link's target is marked, so a true here would mean that the link had been followed.
  EXPECT_FALSE(isDispatchLogFile(link.c_str()));
  EXPECT_FALSE(isDispatchLogFile(folder.c_str()));
}

TEST(DispatchFilesTest, ReadFileLineEndsLinesAtLfCrLfAndALoneCr) {
  // A result is the length without the line ending: 0 is an empty line and -1 the end of the file.
  // With size 3, "abcdef" yields "ab" plus the terminator and the rest of the line is dropped, so
  // the next call gives "xy". In "a\r\r\nb" the first CR ends "a" alone, and the CR LF after it
  // ends an empty line.
  const struct {
    const char* input;
    int size;
    std::vector<std::pair<int, std::string>> reads;  // result and text of each call
  } cases[] = {
      {"ab\r\ncd", 128, {{2, "ab"}, {2, "cd"}, {-1, ""}}},
      {"ab\rcd", 128, {{2, "ab"}, {2, "cd"}, {-1, ""}}},
      {"", 128, {{-1, ""}}},
      {"\n", 128, {{0, ""}, {-1, ""}}},
      {"abc", 128, {{3, "abc"}, {-1, ""}}},
      {"abcdef\nxy\n", 3, {{2, "ab"}, {2, "xy"}, {-1, ""}}},
      {"a\r\r\nb", 128, {{1, "a"}, {0, ""}, {1, "b"}}},
  };
  std::string folder = dispatchtest::scratchFolder("lines");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    std::string file = folder + "/input";
    ASSERT_TRUE(zeltest::writeFile(file, c.input));
    FILE* stream = openFileStream(file.c_str(), "r");
    ASSERT_NE(nullptr, stream);
    for (const auto& expected : c.reads) {
      char buffer[128];
      // The filler makes an untouched buffer visible: even the call that returns -1 must leave an
      // empty string behind.
      memset(buffer, '#', sizeof(buffer));
      EXPECT_EQ(expected.first, readFileLine(stream, buffer, c.size));
      EXPECT_EQ(expected.second, std::string(buffer));
    }
    fclose(stream);
  }
}

// "/tmp" takes four characters and the terminator. With four bytes the function returns null and
// leaves the first byte as it was; with five it returns the caller's own buffer.
TEST(DispatchFilesTest, TempFolderNeedsFiveBytes) {
  char small[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(nullptr, getTempFolder(small, sizeof(small)));
  EXPECT_EQ('#', small[0]);
  char exact[5];
  EXPECT_EQ(exact, getTempFolder(exact, sizeof(exact)));
  EXPECT_STREQ("/tmp", exact);
}

}  // namespace
