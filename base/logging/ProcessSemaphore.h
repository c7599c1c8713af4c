// The front end's cross-process lock: one System V set per console user
// (keyed on the home folder) under which every front-end line is written.
// Where the set under that key is someone else's, the front end goes on
// without it: every line is still written under its file's own lock. Owned
// by the Logger and never removed; lock/unlock may run on any thread.
#pragma once

#include <atomic>
#include <string>

#include "base/logging/HeldLock.h"

// Project id of the front end's set (ftok of the console user's home folder).
constexpr int kProcessSemaphoreProjectId = 0x7FFFFF9B;

class ProcessSemaphore {
 public:
  ProcessSemaphore();

  ProcessSemaphore(const ProcessSemaphore&) = delete;
  ProcessSemaphore& operator=(const ProcessSemaphore&) = delete;

  // attach() with the console user's home folder.
  [[nodiscard]] bool initForConsoleUser();
  // Joins (or creates, owner-only) the set of ftok(path, projectId) and counts
  // this process in with undo (not counted at the semaphore maximum). A set
  // that is someone else's is never joined: true, and the lock stands aside.
  // False when no lock can be had (nothing is then written).
  [[nodiscard]] bool attach(const std::string& path, int projectId);
  // Takes / gives back the mutex (with undo, retried on EINTR). A lock not had
  // within the wait gives false; after such a wait the next ones are short
  // until the lock is had again. Code outside tests holds it through
  // ProcessSemaphoreLock.
  [[nodiscard]] bool acquireMutex();
  [[nodiscard]] bool releaseMutex();
  [[nodiscard]] bool lock() { return acquireMutex(); }
  [[nodiscard]] bool unlock() { return releaseMutex(); }
  // The set's id; -1 when not attached.
  int getSemid() const { return semid.load(); }

 private:
  std::atomic<int> semid;                       // System V set id; -1 when not attached
  std::atomic<bool> held;                       // true while this object holds the mutex
  std::atomic<bool> asideForForeignSet{false};  // the key's set is someone else's
  std::atomic<bool> lastWaitRanOut{false};      // the last lock was not had in time
};

namespace zel::logging {

// Holds the front end's lock for one scope.
using ProcessSemaphoreLock = HeldLock<ProcessSemaphore>;

}  // namespace zel::logging
