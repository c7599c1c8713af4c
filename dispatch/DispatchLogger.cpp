#include "dispatch/DispatchLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/FileIdentity.h"
#include "base/os/ForkLocks.h"
#include "base/os/OneTimeSetUp.h"
#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"
#include "dispatch/DispatchFiles.h"

namespace zel::dispatch {

const char kDispatchLogMarker[] = "__ZUMILIB_LOG_FILE__";

}  // namespace zel::dispatch

using zel::dispatch::getDispatchLogPath;
using zel::dispatch::kDispatchDebug;
using zel::dispatch::kDispatchError;
using zel::dispatch::kDispatchFatal;
using zel::dispatch::kDispatchInfo;
using zel::dispatch::kDispatchLogMarker;
using zel::dispatch::kDispatchTrace;
using zel::dispatch::kDispatchWarn;

namespace {

const char kLogFileName[] = "zumilib.log";
const char kLoggerName[] = "ZUMILIB_DISPATCH_CLIENT";
const char kComponent[] = "DispatchClientLib";
// A message is formatted into this many bytes (at most 1023 characters).
constexpr size_t kMessageBytes = 1024;
// The first line is probed in a buffer of this size (127 characters).
constexpr int kFirstLineBytes = 128;

// What is at the dispatch log's path.
enum class LogFileKind {
  kNothing,  // no entry at all
  kMarked,   // a regular file whose first line holds the marker
  kEmpty,    // an empty regular file: made by a process that has not marked it yet
  kForeign,  // anything else: another file, a link, a folder, a FIFO
};

// What is at name in the folder (AT_FDCWD: the working folder), never
// through a link there.
LogFileKind classifyLogFile(int folder, const char* name) {
  const zel::os::SystemCalls& calls = zel::os::systemCalls();
  int fd = calls.openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? LogFileKind::kNothing : LogFileKind::kForeign;
  }
  struct stat info {};
  if (calls.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return LogFileKind::kForeign;
  }
  if (info.st_size == 0) {
    close(fd);
    return LogFileKind::kEmpty;
  }
  FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) {
    close(fd);
    return LogFileKind::kForeign;
  }
  char line[kFirstLineBytes];
  int kept = readFileLine(stream, line, sizeof(line));
  fclose(stream);
  bool marked = kept > 0 && strstr(line, kDispatchLogMarker) != nullptr;
  return marked ? LogFileKind::kMarked : LogFileKind::kForeign;
}

// The logs folder of the home, looked into as the user whose home it is (a
// root process serving the console user takes that user's file identity)
// and walked down from the home without following a link at "Library" or
// "Logs": a link the user planted there never lets the look or the removal
// reach a folder of someone else. One thread, for the life of the object.
class LogsFolderLook {
 public:
  explicit LogsFolderLook(const std::string& home) : identity(zel::os::fileUserFor(home)) {
    if (!identity.ok()) return;
    const zel::os::SystemCalls& calls = zel::os::systemCalls();
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int homeFd = calls.open(home.c_str(), flags, 0);
    if (homeFd < 0) return;
    int libraryFd = calls.openat(homeFd, "Library", flags | O_NOFOLLOW, 0);
    close(homeFd);
    if (libraryFd < 0) return;
    logsFd = calls.openat(libraryFd, "Logs", flags | O_NOFOLLOW, 0);
    close(libraryFd);
  }
  ~LogsFolderLook() {
    if (logsFd >= 0) close(logsFd);
  }
  LogsFolderLook(const LogsFolderLook&) = delete;
  LogsFolderLook& operator=(const LogsFolderLook&) = delete;

  // False when the folder cannot be reached so: then nothing is looked at.
  bool reached() const { return logsFd >= 0; }

  LogFileKind kindOfLog() const { return classifyLogFile(logsFd, kLogFileName); }

  // Removes what is at the log's name, a link itself rather than its target.
  // A removal that fails leaves the file, and the log is then written to it
  // as found: nothing else is to be done about it.
  void removeLog() const { static_cast<void>(unlinkat(logsFd, kLogFileName, 0)); }

 private:
  zel::os::ScopedFileIdentity identity;  // the home's user, while the look lasts
  int logsFd = -1;                       // the logs folder; -1 when not reached
};

DispatchLogger* makeInstance() {
  std::string path;
  // Makes the logs folder when missing, as its user.
  bool located = getDispatchLogPath(path);
  const std::string home = zel::os::consoleUserHomeFolder();
  if (located) {
    // A foreign file at our name goes (the folder is the user's own). An empty
    // one stays: another process may have just made it and be about to mark it.
    LogsFolderLook look(home);
    if (look.reached() && look.kindOfLog() == LogFileKind::kForeign) look.removeLog();
  }
  DispatchLogger* instance = new DispatchLogger(kLogFileName);
  if (located) {
    LogsFolderLook look(home);
    LogFileKind kind = look.reached() ? look.kindOfLog() : LogFileKind::kNothing;
    if (kind == LogFileKind::kEmpty || kind == LogFileKind::kForeign)
      instance->logInfo(kComponent, "%s", kDispatchLogMarker);
  }
  return instance;
}

}  // namespace

bool zel::dispatch::getDispatchLogPath(std::string& outPath) {
  std::string folder;
  if (!zumi::getLogsFolder(folder) || !zumi::appendPathComponent(folder, kLogFileName))
    return false;
  outPath = folder;
  return true;
}

bool isDispatchLogFile(const char* path) {
  if (path == nullptr) return false;
  LogFileKind kind = classifyLogFile(AT_FDCWD, path);
  return kind == LogFileKind::kNothing || kind == LogFileKind::kMarked;
}

DispatchLogger* DispatchLogger::getInstance() {
  // Built once, at first use since it reads HOME, under the set-up lock;
  // threads that log meanwhile wait here until the marker is written.
  static std::atomic<DispatchLogger*> instance{nullptr};
  return zel::os::builtOnce(instance, [] {
    DispatchLogger* made = makeInstance();
    zel::os::registerForkLock(zel::os::LockRank::kDispatchLine, made->lineMutex);
    return made;
  });
}

DispatchLogger::DispatchLogger(const char* fileName)
    : target(nullptr), logger(nullptr), levelEnabled{true, true, true, true, true, true} {
  target = new zumi::LogTargetDefault(kLoggerName);
  // No folder: the user's logs folder, made when missing. Both results say
  // whether the file could be opened; one that cannot only drops its lines,
  // and there is no other place to report that.
  static_cast<void>(target->setLogFile(fileName != nullptr ? fileName : "", nullptr));
  target->setLevel(0);
  static_cast<void>(zumi::registryAddTarget(zumi::getLogRegistry(), target));
  logger = new zumi::Logger(kLoggerName);
}

void DispatchLogger::log(int level, const char* component, const char* fmt, va_list args) {
  if (fmt == nullptr) return;
  char formatted[kMessageBytes] = {};
  va_list copy;
  va_copy(copy, args);
  const int count = zumi::formatStringV(formatted, sizeof(formatted), fmt, copy);
  va_end(copy);
  size_t length = strnlen(formatted, sizeof(formatted) - 1);
  // A message cut by the buffer loses a character the cut went through.
  if (count > 0 && static_cast<size_t>(count) > length)
    length = zel::logging::withoutPartialCharacter(formatted, length);
  // Control characters are escaped, so that text taken from a file can never
  // start a line of its own; an escape or a character that no longer fits
  // ends the message.
  char text[kMessageBytes];
  size_t used = 0;
  static_cast<void>(
      zel::logging::appendLogText(text, used, kMessageBytes - 1, formatted, length, true));
  zel::os::MutexLock guard(lineMutex);
  // False only for a null text, which is never passed.
  static_cast<void>(logger->setComponentName(component != nullptr ? component : ""));
  switch (level) {
    case kDispatchFatal:
      logger->fatal("", "%s", text);
      break;
    case kDispatchError:
      logger->error("", "%s", text);
      break;
    case kDispatchWarn:
      logger->warn("", "%s", text);
      break;
    case kDispatchDebug:
      logger->debug("%s", text);
      break;
    case kDispatchTrace:
      logger->trace("%s", text);
      break;
    default:
      logger->info("%s", text);
      break;
  }
}

// Places of the level switches.
enum LevelSwitch {
  kTraceSwitch,
  kDebugSwitch,
  kInfoSwitch,
  kWarnSwitch,
  kErrorSwitch,
  kFatalSwitch
};

// Each level function differs only in its switch and level.
#define DISPATCH_LOG_FORWARD(enabled, level) \
  do {                                       \
    if (!(enabled)) return;                  \
    va_list args;                            \
    va_start(args, fmt);                     \
    log(level, component, fmt, args);        \
    va_end(args);                            \
  } while (0)

void DispatchLogger::logInfo(const char* component, const char* fmt, ...) {
  DISPATCH_LOG_FORWARD(levelEnabled[kInfoSwitch], kDispatchInfo);
}
void DispatchLogger::logDebug(const char* component, const char* fmt, ...) {
  DISPATCH_LOG_FORWARD(levelEnabled[kDebugSwitch], kDispatchDebug);
}
void DispatchLogger::logError(const char* component, const char* fmt, ...) {
  DISPATCH_LOG_FORWARD(levelEnabled[kErrorSwitch], kDispatchError);
}
void DispatchLogger::logFatal(const char* component, const char* fmt, ...) {
  DISPATCH_LOG_FORWARD(levelEnabled[kFatalSwitch], kDispatchFatal);
}

#undef DISPATCH_LOG_FORWARD
