#include "LogTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "support/LogLocks.h"
#include "support/TestEnvironment.h"

namespace logtest {

int runInChild(unsigned alarmSeconds, const std::function<int()>& body) {
  // The child tells through a pipe which sets it made, so they go with the test.
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(notes[0]);
    alarm(alarmSeconds);
    int code = 125;
    try {
      code = body();
    } catch (...) {
      code = 125;
    }
    zeltest::noteSetsMadeHere(notes[1]);
    _exit(code);
  }
  close(notes[1]);
  std::string noted;
  char buffer[4096];
  for (ssize_t got; (got = read(notes[0], buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    noted.append(buffer, static_cast<size_t>(got));
  }
  close(notes[0]);
  zeltest::adoptNotedSets(noted);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool becomeUser(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

void LogFolderTest::SetUp() {
  folder = zeltest::testHome() + "/logs";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
}

void LogFolderTest::TearDown() {
  for (const std::string& path : paths)
    zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
}

namespace {

bool sizedFile(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool sized = ftruncate(fd, size) == 0;
  close(fd);
  return sized;
}

bool keyTaken(const std::string& path) {
  return zeltest::findLogLockSet(path, zumi::kFileSemaphoreProjectId) >= 0;
}

}  // namespace

bool LogFolderTest::newLogFile(const std::string& path, long long size) {
  bool sized = sizedFile(path, size);
  zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  paths.push_back(path);
  // ftok keys repeat: a set under the key that is neither this test's nor
  // abandoned (another running test's, or one an older run left unready)
  // makes the file give way to one with another inode, so another key. The
  // files given up stay open meanwhile, so no inode comes back.
  std::vector<int> givenUp;
  const std::string fresh = path + ".fresh";
  for (int attempt = 0; sized && attempt < 16 && keyTaken(path); ++attempt) {
    int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (old >= 0) givenUp.push_back(old);
    sized = sizedFile(fresh, size) && rename(fresh.c_str(), path.c_str()) == 0;
    zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  }
  for (int fd : givenUp) close(fd);
  return sized;
}

zumi::LogTargetDefault* LogFolderTest::makeTarget(const std::string& name, const std::string& file,
                                                  int level, bool registerIt) {
  const std::string path = folder + "/" + file;
  struct stat info {};
  bool existed = lstat(path.c_str(), &info) == 0;
  auto* target = new zumi::LogTargetDefault(name.c_str());
  // A refused name shows when the target is registered, as the tests expect.
  static_cast<void>(target->setLogFile(file.c_str(), folder.c_str()));
  target->setLevel(level);
  if (!existed) zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  paths.push_back(path);
  if (registerIt) {
    EXPECT_TRUE(zumi::registryAddTarget(zumi::getLogRegistry(), target));
  }
  return target;
}

}  // namespace logtest
