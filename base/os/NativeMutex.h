// NativeMutex: a plain POSIX mutex with explicit set-up and tear-down, for
// the session's count of running requests, and NativeMutexLock, its guard for
// one scope. The owner calls init once and destroy once; lock and unlock may
// be called from any thread in between.
#pragma once

#include <pthread.h>

#include "base/os/ThreadAnnotations.h"

class CAPABILITY("mutex") NativeMutex {
 public:
  NativeMutex() = default;
  ~NativeMutex() = default;
  NativeMutex(const NativeMutex&) = delete;
  NativeMutex& operator=(const NativeMutex&) = delete;

  // pthread_mutex_init with default (not recursive) attributes; true on 0.
  [[nodiscard]] bool init();
  // The POSIX results, 0 on success.
  [[nodiscard]] int lock() ACQUIRE();
  [[nodiscard]] int unlock() RELEASE();
  [[nodiscard]] int destroy();

 private:
  pthread_mutex_t mutex;  // usable between init and destroy only
};

namespace zel::os {

// Holds a NativeMutex for one scope.
class SCOPED_CAPABILITY NativeMutexLock {
 public:
  explicit NativeMutexLock(NativeMutex& inMutex) ACQUIRE(inMutex);
  ~NativeMutexLock() RELEASE();
  NativeMutexLock(const NativeMutexLock&) = delete;
  NativeMutexLock& operator=(const NativeMutexLock&) = delete;

 private:
  NativeMutex& held;  // the locked mutex
};

}  // namespace zel::os
