#include "base/logging/ZumiLogger.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/logging/LogTarget.h"
#include "base/os/ForkLocks.h"

namespace zumi {

std::string getLevelName(int level) { return levelNameText(level); }

const char* levelNameText(int level) {
  switch (level) {
    case kLevelTrace:
      return "TRACE";
    case kLevelDebug:
      return "DEBUG";
    case kLevelInfo:
      return "INFO";
    case kLevelWarn:
      return "WARN";
    case kLevelError:
      return "ERROR";
    case kLevelFatal:
      return "FATAL";
    case kLevelNone:
      return "NONE";
    default:
      return "ALL";
  }
}

namespace {

LogRegistry* forkRegistry = nullptr;  // the process-wide registry, for the fork handlers

// The registry and every target's locks are held across fork(), so a child
// forked while other threads log can log itself. Targets are never nested
// in normal use, so their order here does not matter; a target listed under
// two names is taken once.
std::vector<LogTargetBase*> registeredTargets() NO_THREAD_SAFETY_ANALYSIS {
  std::vector<LogTargetBase*> targets;
  for (auto& entry : forkRegistry->targets)
    targets.insert(targets.end(), entry.second.begin(), entry.second.end());
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

void lockBeforeFork() NO_THREAD_SAFETY_ANALYSIS {
  forkRegistry->lock.lock();
  for (LogTargetBase* target : registeredTargets()) target->lockForFork();
}

void unlockInParent() NO_THREAD_SAFETY_ANALYSIS {
  for (LogTargetBase* target : registeredTargets()) target->unlockAfterFork();
  forkRegistry->lock.unlock();
}

// The child's one thread starts the locks afresh: waiters of the parent's
// threads left in them would otherwise block it.
void resetInChild() NO_THREAD_SAFETY_ANALYSIS {
  for (LogTargetBase* target : registeredTargets()) target->resetInForkedChild();
  forkRegistry->lock.resetInForkedChild();
}

}  // namespace

LogRegistry* getLogRegistry() {
  // Never destroyed: detached threads may still log while the process exits.
  static LogRegistry* registry = [] {
    forkRegistry = new LogRegistry;
    zel::os::registerForkLock(zel::os::LockRank::kLogRegistry, lockBeforeFork, unlockInParent,
                              resetInChild);
    return forkRegistry;
  }();
  return registry;
}

namespace {

// Built as the library loads: no fork can find its construction under way.
[[maybe_unused]] LogRegistry* const registryAtLoad = getLogRegistry();

}  // namespace

bool registryAddTarget(LogRegistry* registry, LogTargetBase* target) {
  if (registry == nullptr || target == nullptr) return false;
  // Opened outside the registry lock: open takes the file's lock, and a
  // writer holding that lock may be waiting for the registry.
  if (!target->open()) return false;
  std::string key = target->getName();
  zel::os::WriterMutexLock guard(registry->lock);
  std::list<LogTargetBase*>& list = registry->targets[key];
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->addRef();
  list.push_back(target);
  return true;
}

void registryLog(LogRegistry* registry, const char* loggerName, int level, const char* c1,
                 const char* c2, const char* c3, const char* c4, const char* a, const char* b,
                 const char* format, va_list* args, uint32_t msLow, uint32_t msHigh) {
  if (registry == nullptr || loggerName == nullptr || format == nullptr) return;
  zel::os::ReaderMutexLock guard(registry->lock);
  auto entry = registry->targets.find(std::string_view(loggerName));
  if (entry == registry->targets.end()) return;
  // A target that cannot write drops its line; the others still get it.
  for (LogTargetBase* target : entry->second) {
    // Each target formats from its own copy of the argument list.
    if (args == nullptr) {
      target->write(level, c1, c2, c3, c4, a, b, format, nullptr, msLow, msHigh);
      continue;
    }
    va_list copy;
    va_copy(copy, *args);
    target->write(level, c1, c2, c3, c4, a, b, format, &copy, msLow, msHigh);
    va_end(copy);
  }
}

void registryLogText(LogRegistry* registry, const char* loggerName, int level, const char* c1,
                     const char* c2, const char* c3, const char* c4, const char* a, const char* b,
                     const char* text, uint32_t msLow, uint32_t msHigh) {
  if (loggerName == nullptr) return;
  registryLog(registry, loggerName, level, c1, c2, c3, c4, a, b, text, nullptr, msLow, msHigh);
}

Logger::Logger(const char* inName) : registry(getLogRegistry()) {
  if (inName != nullptr) name = inName;
}

bool Logger::setComponentName(const char* text) {
  if (text == nullptr) return false;
  c4 = text;
  return true;
}

void Logger::dispatch(int level, const char* a, const char* b, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  registryLog(registry, name.c_str(), level, c1.c_str(), c2.c_str(), c3.c_str(), c4.c_str(),
              a ? a : "", b ? b : "", format, &copy, 0, 0);
  va_end(copy);
}

// Each level operation differs only in its level and the per-call columns.
#define ZUMI_LOGGER_FORWARD(level, a, b) \
  do {                                   \
    if (format == nullptr) return;       \
    va_list args;                        \
    va_start(args, format);              \
    dispatch(level, a, b, format, args); \
    va_end(args);                        \
  } while (0)

void Logger::trace(const char* format, ...) { ZUMI_LOGGER_FORWARD(kLevelTrace, "", ""); }
void Logger::debug(const char* format, ...) { ZUMI_LOGGER_FORWARD(kLevelDebug, "", ""); }
void Logger::info(const char* format, ...) { ZUMI_LOGGER_FORWARD(kLevelInfo, "", ""); }
void Logger::warn(const char* tag, const char* format, ...) {
  ZUMI_LOGGER_FORWARD(kLevelWarn, tag, "");
}
void Logger::error(const char* tag, const char* format, ...) {
  ZUMI_LOGGER_FORWARD(kLevelError, tag, "");
}
void Logger::fatal(const char* tag, const char* format, ...) {
  ZUMI_LOGGER_FORWARD(kLevelFatal, tag, "");
}
void Logger::log(int level, const char* a, const char* b, const char* format, ...) {
  ZUMI_LOGGER_FORWARD(level, a, b);
}

#undef ZUMI_LOGGER_FORWARD

}  // namespace zumi
