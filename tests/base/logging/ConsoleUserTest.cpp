// Whose logs folder a process writes, as the console user and the process's
// own user decide, through the console-user seam. Each row runs in a child
// process of its own (fresh front end) under an alarm.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "LogTestSupport.h"
#include "base/logging/Logger.h"
#include "base/os/SystemCalls.h"
#include "support/LogLocks.h"
#include "support/TestEnvironment.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kOtherUser = 4242;

// The machine as the seam shows it to one row's child.
bool rowHasConsole = false;             // whether someone is at the console
uid_t rowConsole = 0;                   // who is
std::map<uid_t, std::string> rowHomes;  // homes the password database gives

bool rowConsoleUser(uid_t* outUid) {
  if (!rowHasConsole) return false;
  *outUid = rowConsole;
  return true;
}

bool rowUserEntry(uid_t uid, zel::os::UserEntry* outEntry) {
  auto home = rowHomes.find(uid);
  if (home == rowHomes.end()) return zel::os::realSystemCalls().userEntry(uid, outEntry);
  outEntry->home = home->second;
  outEntry->name = "row-user";
  outEntry->group = uid == kNobody ? kNogroup : static_cast<gid_t>(uid);
  return true;
}

uid_t ownerOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

bool isEmptyFolder(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return false;
  int entries = 0;
  while (struct dirent* entry = readdir(folder))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++entries;
  closedir(folder);
  return entries == 0;
}

// Where a row plants a link in the console user's home.
enum class Link { kNone, kLibrary, kLogs };

struct Row {
  const char* name;        // what the row shows
  bool asNobody;           // the process runs as nobody instead of root
  bool hasConsole;         // someone is at the console
  uid_t console;           // who
  Link link;               // a link to a root-owned folder in the console user's home
  bool logsInConsoleHome;  // true: the lines land in the console user's home; false: in HOME
  uid_t logOwner;          // owner of the folders and the log file made
};

class ConsoleUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Below /tmp, open for traversal, so nobody reaches the homes in it.
    char pattern[] = "/tmp/zelconsole-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    base = pattern;
    ASSERT_EQ(0, chmod(base.c_str(), 0711));
  }

  void TearDown() override {
    for (const std::string& path : lockPaths) zeltest::removeLogLockSets(path);
    zeltest::runCommand("rm -rf " + zeltest::shellQuote(base));
  }

  std::string makeFolder(const std::string& name, uid_t owner, gid_t group, mode_t mode) {
    std::string path = base + "/" + name;
    EXPECT_EQ(0, mkdir(path.c_str(), mode));
    EXPECT_EQ(0, chown(path.c_str(), owner, group));
    EXPECT_EQ(0, chmod(path.c_str(), mode));
    return path;
  }

  std::string base;                    // the test's folder
  std::vector<std::string> lockPaths;  // paths whose log lock sets go in teardown
};

TEST_F(ConsoleUserTest, TheLogsFolderIsTheConsoleUsersOnlyForRootAndNeverThroughTheirLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "the rows switch users";
  const Row rows[] = {
      {"root with another console user", false, true, kNobody, Link::kNone, true, kNobody},
      {"root, the console user's Library is a link", false, true, kNobody, Link::kLibrary, true,
       kNobody},
      {"root, the console user's Logs is a link", false, true, kNobody, Link::kLogs, true, kNobody},
      {"not root, another console user", true, true, kOtherUser, Link::kNone, false, kNobody},
      {"root, no console user", false, false, 0, Link::kNone, false, 0},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string number = std::to_string(index++);
    // The console user's home, the process's own HOME and a folder of root's.
    const std::string consoleHome = makeFolder(
        "console" + number, row.console, row.console == kNobody ? kNogroup : row.console, 0700);
    const uid_t me = row.asNobody ? kNobody : 0;
    const std::string ownHome = makeFolder("own" + number, me, row.asNobody ? kNogroup : 0, 0700);
    const std::string rootOnly = makeFolder("root" + number, 0, 0, 0755);
    if (row.link == Link::kLibrary) {
      ASSERT_EQ(0, symlink(rootOnly.c_str(), (consoleHome + "/Library").c_str()));
    } else if (row.link == Link::kLogs) {
      ASSERT_EQ(0, mkdir((consoleHome + "/Library").c_str(), 0700));
      ASSERT_EQ(0, chown((consoleHome + "/Library").c_str(), row.console, kNogroup));
      ASSERT_EQ(0, symlink(rootOnly.c_str(), (consoleHome + "/Library/Logs").c_str()));
    }
    const std::string logsHome = row.logsInConsoleHome ? consoleHome : ownHome;
    const std::string logFile = logsHome + "/Library/Logs/Silvo.log";
    lockPaths.insert(lockPaths.end(), {consoleHome, ownHome, logFile});

    int code = logtest::runInChild(20, [&] {
      setenv("HOME", ownHome.c_str(), 1);
      rowHasConsole = row.hasConsole;
      rowConsole = row.console;
      rowHomes = {{row.console, consoleHome}};
      zel::os::SystemCalls calls = zel::os::realSystemCalls();
      calls.consoleUser = rowConsoleUser;
      calls.userEntry = rowUserEntry;
      zel::os::ScopedSystemCalls scope(calls);
      if (row.asNobody && !logtest::becomeUser(kNobody, kNogroup)) return 3;
      Logger* logger = Logger::getInstance();
      logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
      logger->logInfo("Probe", "the row's line");
      return 0;
    });
    EXPECT_EQ(0, code);
    EXPECT_TRUE(isEmptyFolder(rootOnly)) << "nothing is made through a link";
    if (row.link != Link::kNone) {
      EXPECT_EQ(static_cast<uid_t>(0), ownerOf(rootOnly));
      continue;
    }
    EXPECT_NE(std::string::npos, zeltest::readFile(logFile).find("the row's line"));
    for (const std::string& made : {logsHome + "/Library", logsHome + "/Library/Logs", logFile})
      EXPECT_EQ(row.logOwner, ownerOf(made)) << made;
    const std::string otherHome = row.logsInConsoleHome ? ownHome : consoleHome;
    EXPECT_TRUE(isEmptyFolder(otherHome)) << "the other home is left alone";
  }
}

}  // namespace
