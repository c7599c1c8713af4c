#include "base/logging/FileSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <cerrno>

#include "base/logging/SemaphoreSet.h"

namespace zumi {

FileSemaphore::FileSemaphore() : semid(-1) {}

FileSemaphore::~FileSemaphore() {
  // A count that cannot be taken back now is left to the set's next user.
  if (semid != -1) static_cast<void>(release());
  semid = -1;
}

bool FileSemaphore::attach(const std::string& path, int projectId) {
  if (semid != -1) return true;
  key_t key = ftok(path.c_str(), projectId);
  if (key == -1) return false;
  // The count carries no undo: an attachment left by a process that never
  // closed its target stays counted, which keeps others from rotating.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int id = semset::openSet(key);
    if (id < 0) return false;
    if (semset::change(id, semset::kCountIndex, 1, IPC_NOWAIT)) {
      semid = id;
      return true;
    }
    // The last user removed the set between our lookup and our count.
    if (errno != EIDRM && errno != EINVAL) return false;
  }
  return false;
}

bool FileSemaphore::release() {
  if (semid == -1) return true;
  int id = semid;
  semid = -1;
  if (!semset::change(id, semset::kCountIndex, -1, IPC_NOWAIT)) return false;
  if (semset::value(id, semset::kCountIndex) != 0) return true;
  return semctl(id, 0, IPC_RMID) == 0;
}

bool FileSemaphore::lock() {
  return semid != -1 && semset::change(semid, semset::kMutexIndex, -1, SEM_UNDO);
}

bool FileSemaphore::unlock() {
  return semid != -1 && semset::change(semid, semset::kMutexIndex, 1, SEM_UNDO);
}

int FileSemaphore::userCount() const {
  if (semid == -1) return -1;
  return semset::value(semid, semset::kCountIndex);
}

}  // namespace zumi
