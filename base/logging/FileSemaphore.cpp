/*
 * Gives the processes that write one log file a shared lock, and counts them so that the last one
 * out removes the kernel object. attach() settles the route: with a semid, lock() and unlock()
 * work on the semaphore set, otherwise on the fallback descriptor, and they fail when that is
 * unset too. The route is read afresh on each call, so attaching or releasing between lock() and
 * unlock() would give back the wrong lock.
 */
#include "base/logging/FileSemaphore.h"

#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "base/logging/SemaphoreSet.h"
#include "base/os/FileIdentity.h"
#include "base/os/SystemCalls.h"

namespace semset = zel::logging::semset;

namespace zumi {
namespace {

// How often a busy fallback flock is tried again.
constexpr int64_t kFlockPollMicros = 1000;

// Tries at least once, even with a zero timeout. On a timeout errno tells lock() that the file was
// busy.
bool flockWithin(int fd, int64_t timeoutMicros) {
  const int64_t deadline = zel::os::nowMicros() + timeoutMicros;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || zel::os::nowMicros() >= deadline) return false;
    zel::os::sleepMicros(kFlockPollMicros);
  }
}

}  // namespace

FileSemaphore::FileSemaphore() : semid(-1) {}

FileSemaphore::~FileSemaphore() {
  // A count that cannot be taken back now goes with the process (undo).
  if (semid != -1) static_cast<void>(release());
  semid = -1;
}

bool FileSemaphore::attach(const std::string& path, int projectId) {
  if (semid != -1) return true;
  // ftok reads the file's metadata, so the file must already exist.
  key_t key = ftok(path.c_str(), projectId);
  if (key == -1) return false;
  const zel::os::FileUser owner = zel::os::fileUserFor(path);
  for (int attempt = 0; attempt < 3; ++attempt) {
    semset::OpenedSet set = semset::openSet(key, owner);
    if (set.result != semset::OpenResult::kOpened) return false;
    if (semset::change(set.semid, semset::kCountIndex, 1, IPC_NOWAIT | SEM_UNDO)) {
      semid = set.semid;
      counted = true;
      semset::noteCounted(semid, 1);
      return true;
    }
    // At the maximum the lock still serves; only the count misses us.
    if (errno == ERANGE) {
      semid = set.semid;
      counted = false;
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
  if (!counted) return true;
  counted = false;
  // SEM_UNDO here cancels the adjustment attach() recorded; without it the kernel would subtract
  // this attachment again at exit.
  if (!semset::change(id, semset::kCountIndex, -1, IPC_NOWAIT | SEM_UNDO)) return false;
  semset::noteCounted(id, -1);
  if (semset::value(id, semset::kCountIndex) != 0) return true;
  return semctl(id, 0, IPC_RMID) == 0;
}

bool FileSemaphore::lock() {
  int64_t wait = lastWaitRanOut.load() ? semset::kLockRetryWaitMicros : semset::kLockWaitMicros;
  bool had = false;
  if (semid != -1) {
    had = semset::take(semid, semset::kMutexIndex, wait);
  } else if (fallbackFd >= 0) {
    had = flockWithin(fallbackFd, wait);
  } else {
    return false;
  }
  // Only a timeout shortens the next wait; any other failure restores the full one.
  lastWaitRanOut.store(!had && (errno == EAGAIN || errno == EWOULDBLOCK));
  return had;
}

bool FileSemaphore::unlock() {
  if (semid != -1) return semset::change(semid, semset::kMutexIndex, 1, SEM_UNDO);
  return fallbackFd >= 0 && flock(fallbackFd, LOCK_UN) == 0;
}

int FileSemaphore::userCount() const {
  if (semid == -1) return -1;
  return semset::value(semid, semset::kCountIndex);
}

}  // namespace zumi
