// The dispatch client's own log: "zumilib.log" in the user's logs folder,
// marked by a first line holding "__ZUMILIB_LOG_FILE__". One process-wide
// instance, built once on first use and never destroyed; any thread may log.
#pragma once

#include <cstdarg>
#include <string>

#include "base/os/Mutex.h"

namespace zumi {
class LogTargetDefault;
class Logger;
}  // namespace zumi

namespace zel::dispatch {

// Levels of DispatchLogger::log; any other number is written as INFO.
enum DispatchLogLevel : int {
  kDispatchFatal = 1,
  kDispatchError = 2,
  kDispatchWarn = 3,
  kDispatchInfo = 4,
  kDispatchDebug = 5,
  kDispatchTrace = 6,
};

// Text whose presence in a file's first line marks it as the dispatch log.
extern const char kDispatchLogMarker[];

}  // namespace zel::dispatch

class DispatchLogger {
 public:
  // The one instance; made on the first call, which also replaces a foreign
  // file at the path and marks a new one.
  static DispatchLogger* getInstance();

  // Target and logger "ZUMILIB_DISPATCH_CLIENT" on the file in the user's logs folder.
  explicit DispatchLogger(const char* fileName);

  DispatchLogger(const DispatchLogger&) = delete;
  DispatchLogger& operator=(const DispatchLogger&) = delete;

  void logInfo(const char* component, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void logDebug(const char* component, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void logError(const char* component, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void logFatal(const char* component, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // Formats one message (at most 1023 characters, control characters
  // escaped) and writes it as one line at the dispatch level.
  void log(int level, const char* component, const char* fmt, va_list args)
      __attribute__((format(printf, 4, 0)));

 private:
  ~DispatchLogger() = default;  // never run: the instance lives until the process ends

  zumi::LogTargetDefault* target;                 // writes the file; owned, never freed
  zumi::Logger* logger PT_GUARDED_BY(lineMutex);  // sends the lines to target; owned, never freed
  // Level switches in the order TRACE, DEBUG, INFO, WARN, ERROR, FATAL; all
  // set by the constructor and never cleared afterwards.
  bool levelEnabled[6];

  zel::os::Mutex lineMutex;  // guards the logger's component column from setting to sending
};

// True when nothing is at the path, or when it is a regular file (reached
// without following a link) whose first line, up to 127 characters, holds
// the marker. False for null.
[[nodiscard]] bool isDispatchLogFile(const char* path);

namespace zel::dispatch {

// "<user's logs folder>/zumilib.log"; false when there is no logs folder.
[[nodiscard]] bool getDispatchLogPath(std::string& outPath);

}  // namespace zel::dispatch
