// System V semaphore set calls shared by the file lock and the process lock:
// owner-only creation that never resets a set someone else made, and semop
// retried on EINTR. Stateless; any thread may call them.
#pragma once

#include <sys/types.h>

namespace zumi::semset {

// Index of the attachment count and of the mutex in every set.
constexpr unsigned short kCountIndex = 0;
constexpr unsigned short kMutexIndex = 1;

// Opens the two-semaphore set of key. An existing set is joined once its
// creator has raised the mutex; otherwise a new one is made (0600, IPC_EXCL),
// its mutex raised (no undo) and, when root makes it for the console user,
// handed to that user. -1 on failure.
[[nodiscard]] int openSet(key_t key);

// One semop on one semaphore; EINTR is retried. false on any other error.
[[nodiscard]] bool change(int semid, unsigned short index, short delta, short flags);

// GETVAL of one semaphore; -1 on failure.
int value(int semid, unsigned short index);

}  // namespace zumi::semset
