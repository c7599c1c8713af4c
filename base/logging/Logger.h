// The process-wide log front end: every component logs through
// Logger::getInstance() with its own component tag. The instance is built on
// first use and never destroyed; every member may be called from any thread.
#pragma once

#include <atomic>
#include <string>

#include "base/logging/ZumiLogger.h"
#include "base/os/Mutex.h"

namespace zumi {
class LogTargetDefault;
}
class ProcessSemaphore;

class Logger : public zumi::Logger {
 public:
  // The verbosity session and store-handle creation configure: INFO and above.
  static constexpr int kVerbosityInfo = 4;

  // The one instance; built on the first call (thread-safe), lives until exit.
  static Logger* getInstance();

  // Verbosity 1..6 sets the target's level (60 down to 10, switch files
  // apply) and enables every level at or above the result; other values keep
  // the level. A non-null component becomes the third column and is
  // announced with two INFO lines; a non-null c1Text becomes the first.
  void configure(int verbosity, const char* component, const char* c1Text);

  // Writes one finished text under the process lock; false when the lock
  // could not be taken or given back.
  [[nodiscard]] bool writeLog(int level, const char* c1, const char* c2, const char* c3,
                              const char* c4, const char* a, const char* b, const char* text);

  // One message at TRACE, DEBUG, INFO, WARN, ERROR or FATAL. Every control
  // character an argument brings is escaped (zel::logging::appendLogText), so
  // arguments may carry outside text; the message is cut to at most 1022
  // characters, between two UTF-8 characters and never inside an escape. A
  // disabled level returns before any formatting.
  void logTrace(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logInfo(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logWarn(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logError(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logFatal(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Whether lines of a level (10..60) pass the front end's own filter.
  [[nodiscard]] bool isLevelEnabled(int level) const;

  // The logs file this front end writes ("<console home>/Library/Logs/Silvo.log").
  std::string logFilePath() const;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  ~Logger() = default;  // never run: the instance lives until the process ends

  // Formats one message into a bounded buffer on the stack and writes it.
  void logFormatted(int level, const char* tag, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));

  zumi::LogTargetDefault* target;     // the "BEK" target on Silvo.log; owned, never freed
  ProcessSemaphore* processLock;      // cross-process lock around every line; owned, never freed
  std::atomic<bool> levelEnabled[6];  // TRACE..FATAL; set by configure, never cleared

  // Serialises configure() as a whole; taken before columnsMutex.
  zel::os::Mutex configureMutex ACQUIRED_BEFORE(columnsMutex);

  // Guards the front end's first and third columns, which configure changes
  // while other threads log; the base's c1 and c3 are not used for them.
  mutable zel::os::Mutex columnsMutex;
  std::string firstColumn GUARDED_BY(columnsMutex);  // column 1: the configured c1 text
  std::string thirdColumn GUARDED_BY(columnsMutex);  // column 3: the last configured component
};

namespace zel::logging {

// One of the level calls (logTrace to logFatal), so that a table can name the
// level its message is logged at.
using LogCall = void (Logger::*)(const char*, const char*, ...);

}  // namespace zel::logging
