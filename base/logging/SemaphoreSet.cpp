#include "base/logging/SemaphoreSet.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os/SystemCalls.h"

namespace zel::logging::semset {
namespace {

// How long a joiner waits for the creator of a set to raise its mutex, and
// how often it looks. A live creator raises it right after making the set.
constexpr int64_t kReadyWaitMicros = 2000000;
constexpr int64_t kReadyPollMicros = 1000;

// A set still unready this long after it was made (its change time counts in
// whole seconds, hence the extra second) was left by a creator that died.
constexpr int64_t kDeadCreatorMicros = kReadyWaitMicros + 1000000;

// Attempts at opening before giving up: a set removed between the lookup and
// its use, or a creation race lost to another process, sends us round again.
constexpr int kOpenAttempts = 8;

enum class Ready { yes, gone, timedOut };

bool stat(int semid, struct semid_ds& outInfo) { return semctl(semid, 0, IPC_STAT, &outInfo) == 0; }

// A set is ready once any semop ran on it: its creator's first semop is the
// raise of the mutex, so a joiner never takes a lock that is not set up.
Ready waitUntilReady(int semid) {
  const int64_t deadline = zel::os::nowMicros() + kReadyWaitMicros;
  for (;;) {
    struct semid_ds info {};
    if (!stat(semid, info)) return Ready::gone;
    if (info.sem_otime != 0) return Ready::yes;
    if (zel::os::nowMicros() >= deadline) return Ready::timedOut;
    zel::os::sleepMicros(kReadyPollMicros);
  }
}

bool leftByDeadCreator(const struct semid_ds& info) {
  int64_t age = zel::os::wallMicros() - static_cast<int64_t>(info.sem_ctime) * 1000000;
  return info.sem_otime == 0 && age > kDeadCreatorMicros;
}

// Hands a set made for another user (the console user of a root process) to them.
bool handTo(int semid, const zel::os::FileUser& owner) {
  struct semid_ds info {};
  if (!stat(semid, info)) return false;
  info.sem_perm.uid = owner.uid;
  info.sem_perm.gid = owner.gid;
  info.sem_perm.mode = 0600;
  return semctl(semid, 0, IPC_SET, &info) == 0;
}

// The sets made here; filled lock-free (a fork may come at any time).
constexpr int kMadeSetsKept = 256;
std::atomic<int> madeCount{0};
std::atomic<int> madeIds[kMadeSetsKept];  // id + 1, so 0 marks a slot not yet filled
std::atomic<key_t> madeKeys[kMadeSetsKept];
std::atomic<int> madeCounted[kMadeSetsKept];

void noteMade(key_t key, int semid) {
  int slot = madeCount.load();
  while (slot < kMadeSetsKept && !madeCount.compare_exchange_weak(slot, slot + 1)) {
  }
  if (slot >= kMadeSetsKept) return;
  madeKeys[slot].store(key);
  madeIds[slot].store(semid + 1);
}

OpenedSet made(int semid) { return OpenedSet{semid, OpenResult::kOpened}; }
OpenedSet notMade(OpenResult result) { return OpenedSet{-1, result}; }

}  // namespace

bool trusted(const struct semid_ds& info, const zel::os::FileUser& owner) {
  const struct ipc_perm& perm = info.sem_perm;
  bool ownersSet = perm.uid == owner.uid && (perm.cuid == owner.uid || perm.cuid == 0);
  return ownersSet && (perm.mode & 077) == 0 && info.sem_nsems == kSetSize;
}

OpenedSet openSet(key_t key, const zel::os::FileUser& owner) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int semid = semget(key, 0, 0);
    if (semid >= 0) {
      struct semid_ds info {};
      if (!stat(semid, info)) {
        if (errno == EIDRM || errno == EINVAL) continue;
        return notMade(errno == EACCES ? OpenResult::kForeign : OpenResult::kFailed);
      }
      if (!trusted(info, owner)) return notMade(OpenResult::kForeign);
      if (info.sem_otime != 0) return made(semid);
      if (leftByDeadCreator(info)) {
        // Only this set goes: a set made anew meanwhile has another id.
        static_cast<void>(semctl(semid, 0, IPC_RMID));
        continue;
      }
      Ready ready = waitUntilReady(semid);
      if (ready == Ready::yes) return made(semid);
      if (ready == Ready::timedOut) return notMade(OpenResult::kUnready);
      continue;
    }
    // A set we may not even look at belongs to someone else.
    if (errno == EACCES) return notMade(OpenResult::kForeign);
    if (errno != ENOENT) return notMade(OpenResult::kFailed);
    semid = semget(key, kSetSize, IPC_CREAT | IPC_EXCL | 0600);
    if (semid < 0) {
      if (errno == EEXIST) continue;
      return notMade(OpenResult::kFailed);
    }
    // A set that cannot be handed over would shut its user out: it goes.
    if ((owner.otherThanMe && !handTo(semid, owner)) ||
        !change(semid, kMutexIndex, 1, IPC_NOWAIT)) {
      static_cast<void>(semctl(semid, 0, IPC_RMID));
      return notMade(OpenResult::kFailed);
    }
    noteMade(key, semid);
    return made(semid);
  }
  return notMade(OpenResult::kFailed);
}

bool change(int semid, unsigned short index, short delta, short flags) {
  struct sembuf operation = {index, delta, flags};
  for (;;) {
    if (semop(semid, &operation, 1) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool take(int semid, unsigned short index, int64_t timeoutMicros) {
  const int64_t deadline = zel::os::nowMicros() + timeoutMicros;
  struct sembuf operation = {index, -1, SEM_UNDO};
  for (;;) {
    int64_t left = deadline - zel::os::nowMicros();
    if (left < 0) left = 0;
    struct timespec wait {};
    wait.tv_sec = static_cast<time_t>(left / 1000000);
    wait.tv_nsec = static_cast<long>(left % 1000000) * 1000;
    if (semtimedop(semid, &operation, 1, &wait) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int value(int semid, unsigned short index) { return semctl(semid, index, GETVAL); }

std::vector<MadeSet> setsMadeHere() {
  std::vector<MadeSet> sets;
  int count = madeCount.load();
  for (int slot = 0; slot < count && slot < kMadeSetsKept; ++slot) {
    // A slot claimed but not yet filled is skipped.
    int stored = madeIds[slot].load();
    if (stored > 0)
      sets.push_back(MadeSet{madeKeys[slot].load(), stored - 1, madeCounted[slot].load()});
  }
  return sets;
}

void noteCounted(int semid, int delta) {
  int count = madeCount.load();
  for (int slot = 0; slot < count && slot < kMadeSetsKept; ++slot)
    if (madeIds[slot].load() == semid + 1) madeCounted[slot].fetch_add(delta);
}

}  // namespace zel::logging::semset
