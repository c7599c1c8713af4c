#include "dispatch/DispatchLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/logging/LogTarget.h"
#include "base/logging/ZumiLogger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "dispatch/DispatchFiles.h"

const char kDispatchLogMarker[] = "__ZUMILIB_LOG_FILE__";

namespace {

const char kLogFileName[] = "zumilib.log";
const char kLoggerName[] = "ZUMILIB_DISPATCH_CLIENT";
const char kComponent[] = "DispatchClientLib";
// A message is formatted into this many bytes (at most 1023 characters).
constexpr size_t kMessageBytes = 1024;
// The first line is probed in a buffer of this size (127 characters).
constexpr int kFirstLineBytes = 128;

// True when anything, a link included, is at the path.
bool somethingAt(const char* path) {
  struct stat info {};
  return zel::os::systemCalls().lstat(path, &info) == 0;
}

// What is at the dispatch log's path.
enum class LogFileKind {
  kNothing,  // no entry at all
  kMarked,   // a regular file whose first line holds the marker
  kEmpty,    // an empty regular file: made by a process that has not marked it yet
  kForeign,  // anything else: another file, a link, a folder, a FIFO
};

LogFileKind classifyLogFile(const char* path) {
  if (!somethingAt(path)) return LogFileKind::kNothing;
  int fd = zel::os::systemCalls().open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return LogFileKind::kForeign;
  struct stat info {};
  if (zel::os::systemCalls().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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

// Escapes control characters, so that text taken from a file can never start
// a line of its own; the result is cut to the message limit again.
std::string escapeControls(const char* text) {
  std::string out = zumi::escapeControlCharacters(text);
  if (out.size() > kMessageBytes - 1) out.resize(kMessageBytes - 1);
  return out;
}

// The instance for the fork handlers; set before they are registered.
DispatchLogger* forkInstance = nullptr;

DispatchLogger* makeInstance() {
  std::string path;
  if (getDispatchLogPath(path)) {
    // A foreign file at our name goes (the folder is the user's own). An empty
    // one stays: another process may have just made it and be about to mark it.
    if (classifyLogFile(path.c_str()) == LogFileKind::kForeign) removeFile(path.c_str());
  }
  DispatchLogger* instance = new DispatchLogger(kLogFileName);
  if (!path.empty() && !isDispatchLogFile(path.c_str()))
    instance->logInfo(kComponent, "%s", kDispatchLogMarker);
  return instance;
}

}  // namespace

bool getDispatchLogPath(std::string& outPath) {
  std::string folder;
  if (!zumi::getLogsFolder(folder) || !zumi::appendPathComponent(folder, kLogFileName))
    return false;
  outPath = folder;
  return true;
}

bool isDispatchLogFile(const char* path) {
  if (path == nullptr) return false;
  LogFileKind kind = classifyLogFile(path);
  return kind == LogFileKind::kNothing || kind == LogFileKind::kMarked;
}

DispatchLogger* DispatchLogger::getInstance() {
  // Built once; threads that log meanwhile wait here until the marker is written.
  static DispatchLogger* instance = [] {
    DispatchLogger* made = makeInstance();
    // Registered after the registry's, so the line lock is taken first, in
    // the order a line takes it before the registry's. Without them a child
    // forked while another thread writes a line would wait for it forever.
    forkInstance = made;
    static_cast<void>(pthread_atfork(lockBeforeFork, unlockInParent, resetInChild));
    return made;
  }();
  return instance;
}

void DispatchLogger::lockBeforeFork() NO_THREAD_SAFETY_ANALYSIS { forkInstance->lineMutex.lock(); }

void DispatchLogger::unlockInParent() NO_THREAD_SAFETY_ANALYSIS {
  forkInstance->lineMutex.unlock();
}

void DispatchLogger::resetInChild() NO_THREAD_SAFETY_ANALYSIS {
  forkInstance->lineMutex.resetInForkedChild();
}

DispatchLogger::DispatchLogger(const char* fileName)
    : target(nullptr), logger(nullptr), levelEnabled{true, true, true, true, true, true} {
  target = new zumi::LogTargetDefault(kLoggerName);
  // No folder: the user's logs folder, made when missing. Results are not
  // checked: a log that cannot be opened drops its lines.
  static_cast<void>(target->setLogFile(fileName != nullptr ? fileName : "", nullptr));
  target->setLevel(0);
  static_cast<void>(zumi::registryAddTarget(zumi::getLogRegistry(), target));
  logger = new zumi::Logger(kLoggerName);
}

void DispatchLogger::log(int level, const char* component, const char* fmt, va_list args) {
  if (fmt == nullptr) return;
  char message[kMessageBytes] = {};
  va_list copy;
  va_copy(copy, args);
  zumi::formatStringV(message, sizeof(message), fmt, copy);
  va_end(copy);
  std::string text = escapeControls(message);
  zel::os::MutexLock guard(lineMutex);
  // A non-null text is always taken.
  static_cast<void>(logger->setComponentName(component != nullptr ? component : ""));
  switch (level) {
    case kDispatchFatal:
      logger->fatal("", "%s", text.c_str());
      break;
    case kDispatchError:
      logger->error("", "%s", text.c_str());
      break;
    case kDispatchWarn:
      logger->warn("", "%s", text.c_str());
      break;
    case kDispatchDebug:
      logger->debug("%s", text.c_str());
      break;
    case kDispatchTrace:
      logger->trace("%s", text.c_str());
      break;
    default:
      logger->info("%s", text.c_str());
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
