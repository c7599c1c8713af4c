// NativeMutex: a plain POSIX mutex with explicit set-up and tear-down, for
// the session's count of running requests. The owner calls init once and
// destroy once; lock and unlock may be called from any thread in between.
#pragma once

#include <pthread.h>

class NativeMutex {
 public:
  NativeMutex() = default;
  ~NativeMutex() = default;
  NativeMutex(const NativeMutex&) = delete;
  NativeMutex& operator=(const NativeMutex&) = delete;

  // pthread_mutex_init with default (not recursive) attributes; true on 0.
  bool init();
  // The POSIX results, 0 on success.
  int lock();
  int unlock();
  int destroy();

 private:
  pthread_mutex_t mutex;  // usable between init and destroy only
};
