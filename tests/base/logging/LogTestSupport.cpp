#include "LogTestSupport.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "support/LogLocks.h"
#include "support/TestEnvironment.h"

namespace logtest {
namespace {

int setFor(const std::string& path, int projectId) {
  key_t key = ftok(path.c_str(), projectId);
  if (key == -1) return -1;
  return semget(key, 0, 0);
}

}  // namespace

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(zeltest::readFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string logsFolder() { return zeltest::testHome() + "/Library/Logs"; }

bool hasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    bool digit = text[index] >= '0' && text[index] <= '9';
    if (shape[index] == '#' ? !digit : text[index] != shape[index]) return false;
  }
  return true;
}

int semaphoreSetMode(const std::string& path, int projectId) {
  int semid = setFor(path, projectId);
  if (semid < 0) return -1;
  struct semid_ds info {};
  if (semctl(semid, 0, IPC_STAT, &info) != 0) return -1;
  return info.sem_perm.mode & 0777;
}

int semaphoreValue(const std::string& path, int projectId, int index) {
  int semid = setFor(path, projectId);
  if (semid < 0) return -1;
  return semctl(semid, index, GETVAL);
}

void removeSemaphoreSet(const std::string& path, int projectId) {
  zeltest::removeLogLockSet(path, projectId);
}

int fileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 0777;
}

void LogFolderTest::SetUp() {
  folder = zeltest::testHome() + "/logs";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
}

void LogFolderTest::TearDown() {
  for (const std::string& path : paths) removeSemaphoreSet(path, zumi::kFileSemaphoreProjectId);
}

bool LogFolderTest::newLogFile(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool sized = ftruncate(fd, size) == 0;
  close(fd);
  removeSemaphoreSet(path, zumi::kFileSemaphoreProjectId);
  paths.push_back(path);
  return sized;
}

zumi::LogTargetDefault* LogFolderTest::makeTarget(const std::string& name, const std::string& file,
                                                  int level, bool registerIt) {
  const std::string path = folder + "/" + file;
  struct stat info {};
  bool existed = lstat(path.c_str(), &info) == 0;
  auto* target = new zumi::LogTargetDefault(name.c_str());
  target->setLogFile(file.c_str(), folder.c_str());
  target->setLevel(level);
  if (!existed) removeSemaphoreSet(path, zumi::kFileSemaphoreProjectId);
  paths.push_back(path);
  if (registerIt) {
    EXPECT_TRUE(zumi::registryAddTarget(zumi::getLogRegistry(), target));
  }
  return target;
}

}  // namespace logtest
