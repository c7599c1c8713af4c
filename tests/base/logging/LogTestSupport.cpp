#include "LogTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "support/LogLocks.h"
#include "support/TestEnvironment.h"

namespace logtest {

void LogFolderTest::SetUp() {
  folder = zeltest::testHome() + "/logs";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
}

void LogFolderTest::TearDown() {
  for (const std::string& path : paths)
    zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
}

bool LogFolderTest::newLogFile(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool sized = ftruncate(fd, size) == 0;
  close(fd);
  zeltest::removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  paths.push_back(path);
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
