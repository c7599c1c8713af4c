// HeldLock: holds one of the cross-process log locks (the front end's
// process lock, a file's lock) from construction to the end of the scope, so
// that a failure (an exception included) while a line is built or written
// never leaves it taken for the user's other processes. One thread's scope.
#pragma once

namespace zel::logging {

// Lock is any type with bool lock() and bool unlock(); a null lock, or one
// whose lock() fails, is never held.
template <class Lock>
class HeldLock {
 public:
  explicit HeldLock(Lock* inLock) : lock(inLock != nullptr && inLock->lock() ? inLock : nullptr) {}
  // A destructor cannot report; the lock's undo gives it back at exit at the latest.
  ~HeldLock() { static_cast<void>(unlock()); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Whether the lock was taken and is still held.
  bool held() const { return lock != nullptr; }

  // Gives the lock back now; false when giving it back failed.
  [[nodiscard]] bool unlock() {
    if (lock == nullptr) return true;
    Lock* taken = lock;
    lock = nullptr;
    return taken->unlock();
  }

 private:
  Lock* lock;  // the lock held; null when none
};

}  // namespace zel::logging
