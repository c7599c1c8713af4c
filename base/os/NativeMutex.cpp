#include "base/os/NativeMutex.h"

bool NativeMutex::init() { return pthread_mutex_init(&mutex, nullptr) == 0; }

int NativeMutex::lock() { return pthread_mutex_lock(&mutex); }

int NativeMutex::unlock() { return pthread_mutex_unlock(&mutex); }

int NativeMutex::destroy() { return pthread_mutex_destroy(&mutex); }

namespace zel::os {

// A default mutex between init and destroy fails only when misused (EINVAL
// before init, EPERM unlocking another thread's lock); the guard rules both
// out, so its results carry nothing to report.
NativeMutexLock::NativeMutexLock(NativeMutex& inMutex) : held(inMutex) {
  static_cast<void>(held.lock());
}

NativeMutexLock::~NativeMutexLock() { static_cast<void>(held.unlock()); }

}  // namespace zel::os
