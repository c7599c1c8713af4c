// The System V semaphore sets that log targets and the front end key by
// ftok of a path: looking at them and removing what tests and benchmarks
// leave behind. Header-only, so benchmarks use it without the test harness
// (target test_support_locks); any thread may call it.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>

#include <string>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"

namespace zeltest {

// The id of the set keyed by (path, projectId); -1 when there is none.
inline int findLogLockSet(const std::string& path, int projectId) {
  key_t key = ftok(path.c_str(), projectId);
  return key == -1 ? -1 : semget(key, 0, 0);
}

// Removes the set keyed by (path, projectId), if there is one.
inline void removeLogLockSet(const std::string& path, int projectId) {
  int semid = findLogLockSet(path, projectId);
  if (semid >= 0) semctl(semid, 0, IPC_RMID);
}

// Removes both kinds of log lock a path can key: a log file's lock and the
// front end's lock on a home folder.
inline void removeLogLockSets(const std::string& path) {
  removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  removeLogLockSet(path, kProcessSemaphoreProjectId);
}

// Permission bits of the set keyed by (path, projectId); -1 when there is none.
inline int semaphoreSetMode(const std::string& path, int projectId) {
  int semid = findLogLockSet(path, projectId);
  if (semid < 0) return -1;
  struct semid_ds info {};
  if (semctl(semid, 0, IPC_STAT, &info) != 0) return -1;
  return info.sem_perm.mode & 0777;
}

// The value of one semaphore of that set; -1 when there is none.
inline int semaphoreValue(const std::string& path, int projectId, int index) {
  int semid = findLogLockSet(path, projectId);
  return semid < 0 ? -1 : semctl(semid, index, GETVAL);
}

}  // namespace zeltest
