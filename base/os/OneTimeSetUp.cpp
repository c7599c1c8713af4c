#include "base/os/OneTimeSetUp.h"

#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"

namespace zel::os {
namespace {

// Held by the thread running a set-up, and by the fork handlers.
Mutex setUpLock;
[[maybe_unused]] const bool setUpLockRegistered =
    (registerForkLock(LockRank::kOneTimeSetUp, setUpLock), true);

// How many set-up scopes the calling thread is in.
thread_local int depth = 0;

}  // namespace

InsideOneTimeSetUp::InsideOneTimeSetUp() NO_THREAD_SAFETY_ANALYSIS {
  if (depth++ == 0) setUpLock.lock();
}

InsideOneTimeSetUp::~InsideOneTimeSetUp() NO_THREAD_SAFETY_ANALYSIS {
  if (--depth == 0) setUpLock.unlock();
}

}  // namespace zel::os
