/*
 * Joins a System V semaphore set shared between processes and lends out its mutex. Attaching comes
 * first and settles the mode: a set id, or standing aside, where take and release succeed without
 * a semaphore call. The held flag ties a release to an earlier take.
 */
#include "base/logging/ProcessSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "base/logging/SemaphoreSet.h"
#include "base/os/FileIdentity.h"
#include "base/os/SystemLayer.h"

namespace semset = zel::logging::semset;

ProcessSemaphore::ProcessSemaphore() : semid(-1), held(false) {}

bool ProcessSemaphore::initForConsoleUser() {
  return attach(zel::os::consoleUserHomeFolder(), kProcessSemaphoreProjectId);
}

bool ProcessSemaphore::attach(const std::string& path, int projectId) {
  if (semid.load() != -1 || asideForForeignSet.load()) return true;
  if (path.empty()) return false;
  key_t key = ftok(path.c_str(), projectId);
  if (key == -1) return false;
  semset::OpenedSet set = semset::openSet(key, zel::os::fileUserFor(path));
  if (set.result == semset::OpenResult::kForeign) {
    // Someone else's set must neither freeze nor silence this user.
    asideForForeignSet.store(true);
    return true;
  }
  if (set.result != semset::OpenResult::kOpened) return false;
  semid.store(set.semid);
  // With undo: the system takes this process's count back when it ends. At
  // the maximum the lock still serves uncounted.
  if (semset::change(set.semid, semset::kCountIndex, 1, IPC_NOWAIT | SEM_UNDO)) {
    semset::noteCounted(set.semid, 1);
    return true;
  }
  return errno == ERANGE;
}

bool ProcessSemaphore::acquireMutex() {
  if (asideForForeignSet.load()) {
    held.store(true);
    return true;
  }
  int id = semid.load();
  if (id == -1) return false;
  int64_t wait = lastWaitRanOut.load() ? semset::kLockRetryWaitMicros : semset::kLockWaitMicros;
  if (!semset::take(id, semset::kMutexIndex, wait)) {
    // EAGAIN means the time ran out, so the next wait is 20 ms, not 1 s; other errors restore the
    // full wait.
    lastWaitRanOut.store(errno == EAGAIN);
    return false;
  }
  lastWaitRanOut.store(false);
  held.store(true);
  return true;
}

bool ProcessSemaphore::releaseMutex() {
  if (!held.load()) return true;
  // Cleared before the raise: another thread may take the mutex at once, and its mark must
  // survive.
  held.store(false);
  if (asideForForeignSet.load()) return true;
  int id = semid.load();
  // Undo cancels the take's own; without it the system would add 1 again at exit, raising a free
  // mutex to 2.
  if (semset::change(id, semset::kMutexIndex, 1, SEM_UNDO)) return true;
  held.store(true);
  return false;
}
