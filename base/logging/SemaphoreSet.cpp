#include "base/logging/SemaphoreSet.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"

namespace zumi::semset {
namespace {

// How long a joiner waits for the creator of a set to raise its mutex, and
// how often it looks.
constexpr int64_t kReadyWaitMicros = 2000000;
constexpr int64_t kReadyPollMicros = 1000;

// Lets the console user use a set that root creates on its behalf.
void giveSetToConsoleUser(int semid) {
  uid_t console = 0;
  if (geteuid() != 0 || !zel::os::consoleUser(console) || console == 0) return;
  struct semid_ds info {};
  if (semctl(semid, 0, IPC_STAT, &info) != 0) return;
  info.sem_perm.uid = console;
  // A set left with root serves root's own processes still.
  static_cast<void>(semctl(semid, 0, IPC_SET, &info));
}

enum class Ready { yes, gone, timedOut };

// A set is ready once any semop ran on it: its creator's first semop is the
// raise of the mutex, so a joiner never takes a lock that is not set up.
Ready waitUntilReady(int semid) {
  const int64_t deadline = zel::os::nowMicros() + kReadyWaitMicros;
  for (;;) {
    struct semid_ds info {};
    if (semctl(semid, 0, IPC_STAT, &info) != 0) return Ready::gone;
    if (info.sem_otime != 0) return Ready::yes;
    if (zel::os::nowMicros() >= deadline) return Ready::timedOut;
    zel::os::sleepMicros(kReadyPollMicros);
  }
}

}  // namespace

bool change(int semid, unsigned short index, short delta, short flags) {
  struct sembuf operation = {index, delta, flags};
  for (;;) {
    if (semop(semid, &operation, 1) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int value(int semid, unsigned short index) { return semctl(semid, index, GETVAL); }

int openSet(key_t key) {
  // A set removed between the lookup and the use, or a creation race lost
  // to another process, sends us round again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int semid = semget(key, 0, 0);
    if (semid >= 0) {
      Ready ready = waitUntilReady(semid);
      if (ready == Ready::yes) return semid;
      if (ready == Ready::timedOut) return -1;
      continue;
    }
    if (errno != ENOENT) return -1;
    semid = semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
    if (semid < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    giveSetToConsoleUser(semid);
    if (!change(semid, kMutexIndex, 1, IPC_NOWAIT)) return -1;
    return semid;
  }
  return -1;
}

}  // namespace zumi::semset
