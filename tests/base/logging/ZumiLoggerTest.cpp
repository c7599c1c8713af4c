/*
 * Checks how messages travel from a named logger through the shared registry to the targets
 * registered under that name, and from there into files that are read back. Targets come from the
 * fixture, are registered by the tests and then stay with the registry; a target that was refused
 * remains the test's own to delete.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LogTestSupport.h"
#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"

namespace {

using zumi::kFileSemaphoreProjectId;

class RegistryTest : public logtest::LogFolderTest {
 protected:
  // A target named name on folder/file at level 0; not yet registered.
  zumi::LogTargetDefault* target(const char* name, const std::string& file) {
    // Level 0 lies below TRACE at 10, so the target itself filters out none of the named levels.
    return makeTarget(name, file, 0, false);
  }

  // The message and per-call columns of each line: "a | b | <tid> | message".
  std::vector<std::string> tails(const std::string& file) {
    std::vector<std::string> result;
    for (const std::string& line : zeltest::readLines(folder + "/" + file)) {
      // Drops the stamp and level by cutting behind "] | ", four characters long. A line without
      // that mark is kept whole, so it shows up in the failed comparison.
      size_t levelEnd = line.find("] | ");
      result.push_back(levelEnd == std::string::npos ? line : line.substr(levelEnd + 4));
    }
    return result;
  }
};

// Numbers between or below the named levels, such as 45 and 0, give "ALL" and are not rounded to a
// neighbour.
TEST(LevelNames, KnownAndOtherNumbers) {
  const std::pair<int, const char*> names[] = {{10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"},
                                               {40, "WARN"},  {50, "ERROR"}, {60, "FATAL"},
                                               {70, "NONE"},  {45, "ALL"},   {0, "ALL"}};
  for (const auto& [level, name] : names) EXPECT_EQ(name, zumi::getLevelName(level)) << level;
}

// The second call also returns true but adds neither a reference nor an entry; a double entry
// would write the message twice.
TEST_F(RegistryTest, RegisteringTwiceCountsOnce) {
  zumi::LogTargetDefault* once = target("twice", "twice.log");
  zumi::LogRegistry* registry = zumi::getLogRegistry();
  EXPECT_TRUE(zumi::registryAddTarget(registry, once));
  EXPECT_TRUE(zumi::registryAddTarget(registry, once));
  EXPECT_EQ(1, once->getRefCount());
  {
    // The map is read directly, so the registry's lock is held, and the block releases it before
    // anything is logged.
    zel::os::ReaderMutexLock guard(registry->lock);
    EXPECT_EQ(1u, registry->targets["twice"].size());
  }
  zumi::Logger logger("twice");
  logger.info("once only");
  EXPECT_EQ(1u, tails("twice.log").size());
}

// Both files must show the same formatted values, so the variable arguments have to survive
// delivery to more than one target.
TEST_F(RegistryTest, EveryTargetOfANameGetsEachMessageWithItsArguments) {
  zumi::LogRegistry* registry = zumi::getLogRegistry();
  ASSERT_TRUE(zumi::registryAddTarget(registry, target("pair", "first.log")));
  ASSERT_TRUE(zumi::registryAddTarget(registry, target("pair", "second.log")));
  zumi::Logger logger("pair");
  ASSERT_TRUE(logger.setComponentName("component"));
  logger.log(zumi::kLevelInfo, "colA", "colB", "%s=%d", "count", 42);
  logger.warn(nullptr, "warned %d", 7);
  for (const char* file : {"first.log", "second.log"}) {
    std::vector<std::string> lines = tails(file);
    ASSERT_EQ(2u, lines.size()) << file;
    std::string tid = std::to_string(gettid());
    EXPECT_EQ(" |  |  | component | colA | colB | " + tid + " | count=42", lines[0]);
    EXPECT_EQ(" |  |  | component |  |  | " + tid + " | warned 7", lines[1]);
  }
}

// A null format and a null logger name each drop the message, which leaves one line.
// registryLogText takes finished text, so its percent signs stay as they are.
TEST_F(RegistryTest, WhatIsDroppedAndWhatIsVerbatim) {
  zumi::LogRegistry* registry = zumi::getLogRegistry();
  ASSERT_TRUE(zumi::registryAddTarget(registry, target("verbatim", "verbatim.log")));
  zumi::Logger nobody("no-such-name");
  nobody.fatal("tag", "dropped %d", 1);  // no target: nothing happens
  zumi::Logger logger("verbatim");
  logger.info(nullptr);
  zumi::registryLogText(registry, "verbatim", zumi::kLevelInfo, "", "", "", "", "", "",
                        "100%s done %d", 0, 0);
  zumi::registryLogText(registry, nullptr, zumi::kLevelInfo, "", "", "", "", "", "", "x", 0, 0);
  std::vector<std::string> lines = tails("verbatim.log");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" | 100%s done %d"));

  zumi::LogTargetDefault* failing = new zumi::LogTargetDefault("failing");
  // A file name with a slash is refused, and the registry then rejects the target without leaving
  // even an empty entry under its name.
  EXPECT_FALSE(failing->setLogFile("sub/dir.log", folder.c_str()));
  EXPECT_FALSE(zumi::registryAddTarget(registry, failing));
  {
    zel::os::ReaderMutexLock guard(registry->lock);
    EXPECT_EQ(0u, registry->targets.count("failing"));
  }
  delete failing;
}

}  // namespace
