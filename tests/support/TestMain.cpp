// Gives each test process a fresh HOME, so store files, logs and switch
// files never leak between tests, and removes it again at the end unless
// ZEL_KEEP_TEST_HOME is set.
#include <ftw.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/LogLocks.h"
#include "support/TestEnvironment.h"

namespace zeltest {
std::string& mutableTestHome();
}

namespace {

// Sets keyed on the test's files by its helper processes outlive them.
int removeAbandonedSetsOf(const char* path, const struct stat*, int, struct FTW*) {
  zeltest::removeIfAbandoned(ftok(path, zumi::kFileSemaphoreProjectId));
  zeltest::removeIfAbandoned(ftok(path, kProcessSemaphoreProjectId));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zeltest-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  zeltest::mutableTestHome() = pattern;
  setenv("HOME", pattern.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  int result = RUN_ALL_TESTS();
  if (std::getenv("ZEL_KEEP_TEST_HOME") == nullptr) {
    // The log lock sets this test made outlive it; another running test's
    // set whose key collides stays.
    zeltest::removeSetsMadeByThisTest();
    nftw(pattern.c_str(), removeAbandonedSetsOf, 16, FTW_PHYS);
    zeltest::runCommand("rm -rf " + zeltest::shellQuote(pattern));
  }
  return result;
}
