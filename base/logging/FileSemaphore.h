// The cross-process lock of one log file: a System V set of two semaphores
// keyed on the file's path (0 counts attached targets, 1 is the write mutex),
// or, where the set under that key is not ours or cannot be had, flock on
// the log file itself, which only its owner can open. Owned by its target;
// its calls are made under the target's file mutex.
#pragma once

#include <atomic>
#include <string>

#include "base/logging/HeldLock.h"

namespace zumi {

class FileSemaphore {
 public:
  FileSemaphore();
  ~FileSemaphore();

  FileSemaphore(const FileSemaphore&) = delete;
  FileSemaphore& operator=(const FileSemaphore&) = delete;

  // Joins (or creates, owner-only) the set of ftok(path, projectId) and counts
  // this attachment in, with undo, so the count goes when the process does.
  // A count at the semaphore maximum attaches without counting. True when
  // attached; a set that is someone else's is never joined.
  [[nodiscard]] bool attach(const std::string& path, int projectId);
  // Counts this attachment out and removes the set when it was the last.
  [[nodiscard]] bool release();
  // The open log file to flock while no set is attached; -1 for none.
  void setFallbackFile(int fd) { fallbackFd = fd; }
  // Takes / gives back the write mutex (with undo, retried on EINTR), or the
  // fallback file's flock. A lock not had within the wait gives false; after
  // such a wait the next ones are short until the lock is had again. Code
  // outside tests holds it through FileSemaphoreLock.
  [[nodiscard]] bool lock();
  [[nodiscard]] bool unlock();
  // Attachments counted in the set; -1 when not attached.
  int userCount() const;
  // The set's id; -1 when not attached.
  int getSemid() const { return semid; }

 private:
  int semid;                                // System V set id; -1 when not attached
  bool counted = false;                     // this attachment is in the count
  int fallbackFd = -1;                      // the log file flocked while not attached
  std::atomic<bool> lastWaitRanOut{false};  // the last lock was not had in time
};

}  // namespace zumi

namespace zel::logging {

// Holds a file's write mutex for one scope.
using FileSemaphoreLock = HeldLock<zumi::FileSemaphore>;

}  // namespace zel::logging
