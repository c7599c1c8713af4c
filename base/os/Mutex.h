// In-process locks that clang's lock checks understand: a mutex, a shared
// mutex and their scoped guards, over the standard ones. Owned by whoever
// declares them, next to the fields they guard; any thread may lock them.
#pragma once

#include <mutex>
#include <new>
#include <shared_mutex>

#include "base/os/ThreadAnnotations.h"

namespace zel::os {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex.lock(); }
  void unlock() RELEASE() { mutex.unlock(); }
  // In a forked child only, for a lock this thread held across fork(): gives
  // it back (as the lock checkers expect) and starts it afresh, whatever the
  // parent's other threads left queued in it.
  void resetInForkedChild() RELEASE() {
    mutex.unlock();
    new (&mutex) std::mutex();
  }
  // In a forked child only, for a lock the fork handlers do not take: starts
  // it afresh, whatever a thread of the parent held or queued in it.
  void makeAnewInForkedChild() { new (&mutex) std::mutex(); }

 private:
  std::mutex mutex;  // the lock itself
};

// Holds a Mutex for one scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& inMutex) ACQUIRE(inMutex) : held(inMutex) { held.lock(); }
  ~MutexLock() RELEASE() { held.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& held;  // the locked mutex
};

// Many readers or one writer.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex.lock(); }
  void unlock() RELEASE() { mutex.unlock(); }
  void lockShared() ACQUIRE_SHARED() { mutex.lock_shared(); }
  void unlockShared() RELEASE_SHARED() { mutex.unlock_shared(); }
  // As Mutex::resetInForkedChild, for a lock this thread held exclusively.
  void resetInForkedChild() RELEASE() {
    mutex.unlock();
    new (&mutex) std::shared_mutex();
  }

 private:
  std::shared_mutex mutex;  // the lock itself
};

// Holds a SharedMutex shared (for reading) for one scope.
class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& inMutex) ACQUIRE_SHARED(inMutex) : held(inMutex) {
    held.lockShared();
  }
  ~ReaderMutexLock() RELEASE() { held.unlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& held;  // the mutex held shared
};

// Holds a SharedMutex exclusively (for writing) for one scope.
class SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& inMutex) ACQUIRE(inMutex) : held(inMutex) { held.lock(); }
  ~WriterMutexLock() RELEASE() { held.unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& held;  // the mutex held exclusively
};

}  // namespace zel::os
