// The library's process-wide locks, each registered once with its rank, and
// the one set of fork handlers that takes them all in rank order before
// fork(), gives them back in the parent and starts them afresh in the child,
// so a child forked while other threads hold them finds every one free.
#pragma once

#include <mutex>

#include "base/os/ThreadAnnotations.h"

namespace zel::os {

// Lowest taken first. A lock that may be held while another is taken ranks
// below it; locks under which nothing else is taken (the leaves) come last.
enum class LockRank : int {
  kProfileStore,     // client records: one profile's read-merge-write, around store calls
  kSqliteGate,       // store: the threads inside SQLite (a ForkGate)
  kLoggerConfigure,  // logging front end: configure as a whole
  kLoggerColumns,    // logging front end: its column texts
  kDispatchParse,    // dispatch: TinyXML's process-wide setting, held over a parse
  kDispatchLine,     // dispatch log: one line from its component to its target
  kLogRegistry,      // logging: the registry, then each registered target's locks
  kSessionSet,       // client sessions: the live sessions (a leaf)
  kCryptKey,         // store: the shared AES key (a leaf)
  kDispatchFolders,  // dispatch: the folders tests put in place (a leaf)
  kSystemRoot,       // os: the system root seam (a leaf)
  kCount,            // the number of ranks
};

// One lock as the fork handlers hold it. Registered objects are never freed.
class ForkLock {
 public:
  virtual ~ForkLock() = default;
  virtual void lockBeforeFork() = 0;      // in rank order, before fork()
  virtual void unlockInParent() = 0;      // in reverse order, in the parent
  virtual void resetInForkedChild() = 0;  // in reverse order, in the child: given back, made anew
};

// Registers the lock at its rank and installs the fork handlers on the first
// call. Each rank holds one lock: a second registration of a rank is dropped
// (and freed), so a lock registered from a one-time construction is held once.
void registerForkLock(LockRank rank, ForkLock* lock);

// For a lock with lock(), unlock() and resetInForkedChild(): the library's
// Mutex, SharedMutex and ForkGate.
template <class Lock>
void registerForkLock(LockRank rank, Lock& lock) {
  class Held : public ForkLock {
   public:
    explicit Held(Lock& inLock) : held(inLock) {}
    void lockBeforeFork() override NO_THREAD_SAFETY_ANALYSIS { held.lock(); }
    void unlockInParent() override NO_THREAD_SAFETY_ANALYSIS { held.unlock(); }
    void resetInForkedChild() override NO_THREAD_SAFETY_ANALYSIS { held.resetInForkedChild(); }

   private:
    Lock& held;  // the registered lock; lives as long as the process
  };
  registerForkLock(rank, new Held(lock));
}

// For a plain std::mutex, given back and made anew in the child.
void registerForkLock(LockRank rank, std::mutex& lock);

// For a module that holds several locks at one rank (a registry and its
// entries), through three functions of its own.
void registerForkLock(LockRank rank, void (*lockBeforeFork)(), void (*unlockInParent)(),
                      void (*resetInForkedChild)());

// How many forks made this process's ancestors of it: bumped in each child,
// so per-thread caches (a thread id) can tell that they are stale.
unsigned forkGeneration();

}  // namespace zel::os
