// The cross-process lock of one log file: a System V set of two semaphores
// keyed on the file's path (0 counts attached targets, 1 is the write mutex).
// Owned by its target; its calls are made under the target's file mutex.
#pragma once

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
  // this attachment in; true when attached.
  [[nodiscard]] bool attach(const std::string& path, int projectId);
  // Counts this attachment out and removes the set when it was the last.
  [[nodiscard]] bool release();
  // Takes / gives back the write mutex (with undo, retried on EINTR). Code
  // outside tests holds it through FileSemaphoreLock.
  [[nodiscard]] bool lock();
  [[nodiscard]] bool unlock();
  // Attachments counted in the set; -1 when not attached.
  int userCount() const;
  // The set's id; -1 when not attached.
  int getSemid() const { return semid; }

 private:
  int semid;  // System V set id; -1 when not attached
};

// Holds a file's write mutex for one scope.
using FileSemaphoreLock = HeldLock<FileSemaphore>;

}  // namespace zumi
