// The library's process-wide locks, each registered once with its rank, and
// the one set of fork handlers that takes them all in rank order before
// fork(), gives them back in the parent and starts them afresh in the child,
// so a child forked while other threads hold them finds every one free.
#pragma once

#include <type_traits>

#include "base/os/ThreadAnnotations.h"

namespace zel::os {

// Lowest taken first. A lock that may be held while another is taken ranks
// below it; locks under which nothing else is taken (the leaves) come last.
enum class LockRank : int {
  kProfileStore,      // client records: one profile's read-merge-write, around store calls
  kLibraryGate,       // os: the threads inside SQLite or libxml2 (the ForkGate)
  kOneTimeSetUp,      // os: the one-time set-up under way (OneTimeSetUp.h)
  kLoggerConfigure,   // logging front end: configure as a whole
  kLoggerColumns,     // logging front end: its column texts
  kDispatchParse,     // dispatch: TinyXML's process-wide setting, held over a parse
  kDispatchLine,      // dispatch log: one line from its component to its target
  kLogRegistry,       // logging: the registry, then each registered target's locks
  kSessionSet,        // client sessions: the live sessions (a leaf)
  kCryptKey,          // store: the shared AES key (a leaf)
  kDispatchFolders,   // dispatch: the folders tests put in place (a leaf)
  kSystemRoot,        // os: the system root seam (a leaf)
  kChildDescriptors,  // os: the descriptors a forked child closes (a leaf)
  kCount,             // the number of ranks
};

// One lock as the fork handlers hold it. Registered objects are never freed.
class ForkLock {
 public:
  virtual ~ForkLock() = default;
  virtual void lockBeforeFork() = 0;      // in rank order, before fork()
  virtual void unlockInParent() = 0;      // in reverse order, in the parent
  virtual void resetInForkedChild() = 0;  // in reverse order, in the child: given back, made anew
  // What the handlers hold through this object; two objects for one lock
  // are one registration.
  virtual const void* heldLock() const { return this; }
};

// Registers the lock at its rank and installs the fork handlers on the first
// call. Each rank holds one lock: registering the same lock again is
// harmless (the new object is freed), while a different lock at a taken rank
// is refused with a FATAL line on standard error and a failed assertion in a
// debug build, since it would not be held across fork().
void registerForkLock(LockRank rank, ForkLock* lock);

// Whether a lock is registered at the rank.
[[nodiscard]] bool rankHoldsLock(LockRank rank);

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
    const void* heldLock() const override { return &held; }

   private:
    Lock& held;  // the registered lock; lives as long as the process
  };
  registerForkLock(rank, new Held(lock));
}

// For a Mutex that orders work without guarding memory: the handlers do not
// take it, so a fork never waits for its holder, and the child makes it anew
// whoever held it in the parent.
template <class Lock>
void registerForkChildReset(LockRank rank, Lock& lock) {
  class MadeAnew : public ForkLock {
   public:
    explicit MadeAnew(Lock& inLock) : held(inLock) {}
    void lockBeforeFork() override {}
    void unlockInParent() override {}
    void resetInForkedChild() override { held.makeAnewInForkedChild(); }
    const void* heldLock() const override { return &held; }

   private:
    Lock& held;  // the registered lock; lives as long as the process
  };
  registerForkLock(rank, new MadeAnew(lock));
}

// For a module that holds several locks at one rank (a registry and its
// entries), through three functions of its own.
void registerForkLock(LockRank rank, void (*lockBeforeFork)(), void (*unlockInParent)(),
                      void (*resetInForkedChild)());

// Descriptors that hold a lock or a name for a thread of the parent (an
// flock, a bound socket): a forked child closes its copies of them, so it
// never keeps what belongs to a thread it does not have. Making a descriptor
// and keeping it, like forgetting and closing it, is one step with respect to
// fork(). make returns a new descriptor or -1; any thread may call these.
int openParentOnlyDescriptor(int (*make)(void* context), void* context);
template <class Make>
int openParentOnly(Make&& make) {
  using Maker = std::remove_reference_t<Make>;
  return openParentOnlyDescriptor([](void* context) { return (*static_cast<Maker*>(context))(); },
                                  &make);
}
// Forgets and closes one descriptor openParentOnly made; a negative one is ignored.
void closeParentOnly(int fd);

// How many forks made this process's ancestors of it: bumped in each child,
// so per-thread caches (a thread id) can tell that they are stale.
unsigned forkGeneration();

}  // namespace zel::os
