// System V semaphore set calls shared by the file lock and the process lock:
// owner-only creation that never resets a set someone else made, a set joined
// only when it is ours (owner, creator, mode, size), a set left unready by a
// dead creator made anew, waits with a time limit and semop retried on EINTR.
// Stateless; any thread may call them.
#pragma once

#include <sys/sem.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "base/os/FileIdentity.h"

namespace zel::logging::semset {

// Index of the attachment count and of the mutex in every set, and their number.
constexpr unsigned short kCountIndex = 0;
constexpr unsigned short kMutexIndex = 1;
constexpr int kSetSize = 2;

// How long a lock is waited for, and how long again after a wait ran out
// until the lock is had once more (a stopped holder then costs each line a
// short wait only).
constexpr int64_t kLockWaitMicros = 1000000;
constexpr int64_t kLockRetryWaitMicros = 20000;

// What openSet found under a key.
enum class OpenResult {
  kOpened = 0,   // a set of ours, ready: semid holds it
  kForeign = 1,  // someone else's set, or one open to others or of another size: never used
  kUnready = 2,  // a young set of ours whose creator did not make it ready in time
  kFailed = 3,   // no set could be had; errno says why
};

struct OpenedSet {
  int semid;          // the set's id; -1 unless kOpened
  OpenResult result;  // what was found
};

// Opens the two-semaphore set of key for owner, the user it must belong to.
// An existing set is joined when it is trusted (owner's, made by owner or by
// root for them, mode 0600 or less, two semaphores) and ready (its mutex was
// raised once); a trusted set still unready and older than the wait for it is
// removed and made anew. A new set is made 0600 with IPC_EXCL, handed to
// owner when that is another user, and its mutex raised (no undo).
[[nodiscard]] OpenedSet openSet(key_t key, const zel::os::FileUser& owner);

// Whether a set as IPC_STAT shows it may be used for owner.
[[nodiscard]] bool trusted(const struct semid_ds& info, const zel::os::FileUser& owner);

// One semop on one semaphore without waiting beyond IPC_NOWAIT; EINTR is
// retried. false on any other error.
[[nodiscard]] bool change(int semid, unsigned short index, short delta, short flags);

// Takes one semaphore (-1, SEM_UNDO), waiting at most timeoutMicros; EINTR is
// retried within the time. false when not had in time or on an error.
[[nodiscard]] bool take(int semid, unsigned short index, int64_t timeoutMicros);

// GETVAL of one semaphore; -1 on failure.
int value(int semid, unsigned short index);

// A set this process made, with the key it was made under.
struct MadeSet {
  key_t key;        // the key
  int semid;        // the set's id
  int countedHere;  // attachments this process holds in its count
};

// The sets this process has made (the first 256), so that a test harness can
// remove its own sets, and only once no other process counts in them: never
// another running test's set whose key collides.
std::vector<MadeSet> setsMadeHere();

// Notes that this process counted itself in (+1) or out (-1) of a set's count.
void noteCounted(int semid, int delta);

}  // namespace zel::logging::semset
