#include "base/logging/Logger.h"

#include <cstdio>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/ForkLocks.h"

namespace {

// The library's version as the configuration lines announce it.
constexpr const char* kBuildVersion = "7.0.0.37";

// Registry key of the front end's target, and its second column.
constexpr const char* kFrontEndName = "BEK";

// Messages are cut to kMessageLimit - 1 characters.
constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kMessageLimit = 1023;

// Target level of verbosity 1..6.
constexpr int kVerbosityLevels[6] = {60, 50, 40, 30, 20, 10};

// Index of a level's flag in levelEnabled (10 -> 0 .. 60 -> 5).
constexpr int flagIndex(int level) { return level / 10 - 1; }

}  // namespace

Logger* Logger::getInstance() {
  // Built once, even when the first calls race; never destroyed, since
  // detached workers may log while the process exits.
  static Logger* instance = [] {
    std::string logsFolder;
    // Makes the logs folders; a failure shows when the target opens its file.
    static_cast<void>(zumi::getLogsFolder(logsFolder));
    return new Logger;
  }();
  return instance;
}

Logger::Logger() : zumi::Logger(kFrontEndName), target(nullptr), processLock(nullptr) {
  for (std::atomic<bool>& flag : levelEnabled) flag.store(false);
  processLock = new ProcessSemaphore;
  // Without its lock the front end writes nothing, as a failing lock does.
  static_cast<void>(processLock->initForConsoleUser());
  target = new zumi::LogTargetDefault(kFrontEndName);
  target->setLevel(zumi::kLevelInfo);
  // A file that cannot be set or opened leaves the target unregistered, and
  // the front end's lines go nowhere.
  if (target->setLogFile("Silvo.log", nullptr))
    static_cast<void>(zumi::registryAddTarget(registry, target));
  c2 = kFrontEndName;
  zel::os::registerForkLock(zel::os::LockRank::kLoggerConfigure, configureMutex);
  zel::os::registerForkLock(zel::os::LockRank::kLoggerColumns, columnsMutex);
}

void Logger::configure(int verbosity, const char* component, const char* c1Text) {
  zel::os::MutexLock configureGuard(configureMutex);
  if (verbosity >= 1 && verbosity <= 6) target->setLevel(kVerbosityLevels[verbosity - 1]);
  int level = target->getLevel();
  for (int flagLevel = zumi::kLevelTrace; flagLevel <= zumi::kLevelFatal; flagLevel += 10) {
    if (level <= flagLevel) levelEnabled[flagIndex(flagLevel)].store(true);
  }
  std::string first;
  std::string third;
  {
    zel::os::MutexLock columnsGuard(columnsMutex);
    if (component != nullptr) thirdColumn = component;
    if (c1Text != nullptr) firstColumn = c1Text;
    first = firstColumn;
    third = thirdColumn;
  }
  if (component == nullptr) return;
  char text[kMessageBufferSize];
  // A line whose lock fails is dropped, as every front-end line is.
  zumi::formatString(text, sizeof(text), "Build Version - %s", kBuildVersion);
  static_cast<void>(writeLog(zumi::kLevelInfo, first.c_str(), c2.c_str(), third.c_str(), component,
                             "", "", text));
  zumi::formatString(text, sizeof(text), "Logging Level verbosity Set  to %d", verbosity);
  static_cast<void>(writeLog(zumi::kLevelInfo, first.c_str(), c2.c_str(), third.c_str(), component,
                             "", "", text));
}

bool Logger::writeLog(int level, const char* inC1, const char* inC2, const char* inC3,
                      const char* inC4, const char* a, const char* b, const char* text) {
  ProcessSemaphoreLock lock(processLock);
  if (!lock.held()) return false;
  zumi::registryLogText(registry, name.c_str(), level, inC1, inC2, inC3, inC4, a, b, text, 0, 0);
  return lock.unlock();
}

bool Logger::isLevelEnabled(int level) const {
  if (level < zumi::kLevelTrace || level > zumi::kLevelFatal || level % 10 != 0) return false;
  return levelEnabled[flagIndex(level)].load();
}

std::string Logger::logFilePath() const { return target->getPath(); }

void Logger::logFormatted(int level, const char* tag, const char* format, va_list args) {
  if (format == nullptr) return;
  char text[kMessageBufferSize];
  text[0] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(text, kMessageLimit, format, args);
#pragma GCC diagnostic pop
  std::string first;
  std::string third;
  {
    zel::os::MutexLock columnsGuard(columnsMutex);
    first = firstColumn;
    third = thirdColumn;
  }
  // A line whose lock fails is dropped.
  static_cast<void>(writeLog(level, first.c_str(), c2.c_str(), third.c_str(),
                             tag != nullptr ? tag : "", "", "", text));
}

// The six level functions differ only in their level; a disabled level
// costs one flag test.
#define FRONT_END_LEVEL_FUNCTION(function, level)                                \
  void Logger::function(const char* tag, const char* format, ...) {              \
    if (!levelEnabled[flagIndex(level)].load(std::memory_order_relaxed)) return; \
    va_list args;                                                                \
    va_start(args, format);                                                      \
    logFormatted(level, tag, format, args);                                      \
    va_end(args);                                                                \
  }

FRONT_END_LEVEL_FUNCTION(logTrace, zumi::kLevelTrace)
FRONT_END_LEVEL_FUNCTION(logDebug, zumi::kLevelDebug)
FRONT_END_LEVEL_FUNCTION(logInfo, zumi::kLevelInfo)
FRONT_END_LEVEL_FUNCTION(logWarn, zumi::kLevelWarn)
FRONT_END_LEVEL_FUNCTION(logError, zumi::kLevelError)
FRONT_END_LEVEL_FUNCTION(logFatal, zumi::kLevelFatal)

#undef FRONT_END_LEVEL_FUNCTION
