// Loggers and the process-wide registry that connects them to log targets,
// plus the level numbers and names. The registry is built once and never
// destroyed; it does not own its targets. Any thread may log or register.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "base/os/Mutex.h"

namespace zumi {

class LogTargetBase;

// Level numbers: smaller is more detailed.
enum LogLevel : int {
  kLevelTrace = 10,
  kLevelDebug = 20,
  kLevelInfo = 30,
  kLevelWarn = 40,
  kLevelError = 50,
  kLevelFatal = 60,
  kLevelNone = 70,
};

// "TRACE" .. "NONE"; "ALL" for any other number.
std::string getLevelName(int level);
// The same name as a constant text.
const char* levelNameText(int level);

// Name -> targets in order of registration.
struct LogRegistry {
  // Guards targets: shared for dispatch, exclusive to register. Taken after
  // the front end's process lock and before any target's file mutex.
  mutable zel::os::SharedMutex lock;
  // Found by a logger's name as it is, without a copy of it.
  std::map<std::string, std::list<LogTargetBase*>, std::less<>> targets
      GUARDED_BY(lock);  // not owned
};

// The process-wide registry; built on the first call, never destroyed.
LogRegistry* getLogRegistry();

// Opens the target and registers it under its name; false for a null target
// or a failed open. A target already registered is opened again but counted once.
[[nodiscard]] bool registryAddTarget(LogRegistry* registry, LogTargetBase* target);

// Hands one message to every target of a logger name. A null args means the
// format is the finished text. msLow/msHigh: milliseconds since the epoch, 0 = now.
void registryLog(LogRegistry* registry, const char* loggerName, int level, const char* c1,
                 const char* c2, const char* c3, const char* c4, const char* a, const char* b,
                 const char* format, va_list* args, uint32_t msLow, uint32_t msHigh);

// A finished text, written verbatim (a percent sign stays as it is).
void registryLogText(LogRegistry* registry, const char* loggerName, int level, const char* c1,
                     const char* c2, const char* c3, const char* c4, const char* a, const char* b,
                     const char* text, uint32_t msLow, uint32_t msHigh);

// What a component logs through.
class AbstractLogger {
 public:
  virtual void trace(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void debug(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void warn(const char* tag, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  virtual void error(const char* tag, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  virtual void fatal(const char* tag, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  virtual void log(int level, const char* a, const char* b, const char* format, ...)
      __attribute__((format(printf, 5, 6))) = 0;

 protected:
  ~AbstractLogger() = default;  // loggers live until the process ends
};

// A named logger with four fixed columns; each call goes to the registry,
// and the targets decide whether the line is written. The columns are set
// while the logger is set up; after that any thread may log through it.
class Logger : public AbstractLogger {
 public:
  explicit Logger(const char* name);

  // Sets column 4; false (unchanged) for a null text.
  [[nodiscard]] bool setComponentName(const char* text);

  void trace(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void debug(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void warn(const char* tag, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void error(const char* tag, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void fatal(const char* tag, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  void log(int level, const char* a, const char* b, const char* format, ...) override
      __attribute__((format(printf, 5, 6)));

 protected:
  // Passes one call with its per-call columns to the registry.
  void dispatch(int level, const char* a, const char* b, const char* format, va_list args);

  LogRegistry* registry;  // the process-wide registry; not owned
  std::string c1;         // text column 1
  std::string c2;         // text column 2
  std::string c3;         // text column 3
  std::string c4;         // text column 4 (the component name)
  std::string name;       // registry key of this logger's targets
};

}  // namespace zumi
