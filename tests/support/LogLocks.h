// Removal of the log locks that tests and benchmarks leave behind: System V
// semaphore sets keyed by ftok of a path. Header-only, so benchmarks use it
// without the test harness; any thread may call it.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>

#include <string>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"

namespace zeltest {

// Removes the set keyed by (path, projectId), if there is one.
inline void removeLogLockSet(const std::string& path, int projectId) {
  key_t key = ftok(path.c_str(), projectId);
  int semid = key == -1 ? -1 : semget(key, 0, 0);
  if (semid >= 0) semctl(semid, 0, IPC_RMID);
}

// Removes both kinds of log lock a path can key: a log file's lock and the
// front end's lock on a home folder.
inline void removeLogLockSets(const std::string& path) {
  removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  removeLogLockSet(path, kProcessSemaphoreProjectId);
}

}  // namespace zeltest
