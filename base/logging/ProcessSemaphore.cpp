#include "base/logging/ProcessSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include "base/logging/SemaphoreSet.h"
#include "base/os/SystemLayer.h"

ProcessSemaphore::ProcessSemaphore() : semid(-1), held(false) {}

bool ProcessSemaphore::initForConsoleUser() {
  return attach(zel::os::consoleUserHomeFolder(), kProcessSemaphoreProjectId);
}

bool ProcessSemaphore::attach(const std::string& path, int projectId) {
  if (semid.load() != -1) return true;
  if (path.empty()) return false;
  key_t key = ftok(path.c_str(), projectId);
  if (key == -1) return false;
  int id = zumi::semset::openSet(key);
  if (id < 0) return false;
  semid.store(id);
  // With undo: the system takes this process's count back when it ends.
  return zumi::semset::change(id, zumi::semset::kCountIndex, 1, SEM_UNDO);
}

bool ProcessSemaphore::acquireMutex() {
  int id = semid.load();
  if (id == -1 || !zumi::semset::change(id, zumi::semset::kMutexIndex, -1, SEM_UNDO)) return false;
  held.store(true);
  return true;
}

bool ProcessSemaphore::releaseMutex() {
  if (!held.load()) return true;
  held.store(false);
  int id = semid.load();
  if (zumi::semset::change(id, zumi::semset::kMutexIndex, 1, SEM_UNDO)) return true;
  held.store(true);
  return false;
}
