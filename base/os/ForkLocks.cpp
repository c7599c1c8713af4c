#include "base/os/ForkLocks.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "base/os/Mutex.h"

namespace zel::os {
namespace {

constexpr int kRanks = static_cast<int>(LockRank::kCount);

// The registered locks by rank. A registration never waits: one made during
// a fork by a thread inside a one-time construction would leave that
// construction unfinished in the child for good.
std::atomic<ForkLock*> locks[kRanks] = {};

// The locks this fork took, for the handlers after it: a lock registered
// while the fork was under way is not given back, since it was not taken.
// Under forking, held by the forking thread from before fork() until after it.
std::mutex forking;
ForkLock* taken[kRanks] = {};

std::atomic<unsigned> generation{0};

void unlockTaken() {
  for (int rank = kRanks - 1; rank >= 0; --rank) {
    if (taken[rank] != nullptr) taken[rank]->unlockInParent();
  }
}

void lockAll() {
  forking.lock();
  for (;;) {
    for (int rank = 0; rank < kRanks; ++rank) {
      taken[rank] = locks[rank].load(std::memory_order_acquire);
      if (taken[rank] != nullptr) taken[rank]->lockBeforeFork();
    }
    // A lock registered below a rank the handler was waiting at may be held
    // by now: everything is given back and taken again, in order. There are
    // only so many registrations, so this ends.
    bool registeredMeanwhile = false;
    for (int rank = 0; rank < kRanks; ++rank)
      registeredMeanwhile |= locks[rank].load(std::memory_order_acquire) != taken[rank];
    if (!registeredMeanwhile) return;
    unlockTaken();
  }
}

void unlockAllInParent() {
  unlockTaken();
  forking.unlock();
}

void resetAllInChild() {
  generation.fetch_add(1);
  for (int rank = kRanks - 1; rank >= 0; --rank) {
    if (taken[rank] != nullptr) taken[rank]->resetInForkedChild();
  }
  forking.unlock();
  new (&forking) std::mutex();
}

// The one set of handlers, installed once.
void installHandlers() {
  static const bool installed = [] {
    // Without them a child could only hope that no lock was held.
    return pthread_atfork(lockAll, unlockAllInParent, resetAllInChild) == 0;
  }();
  static_cast<void>(installed);
}

// Installed when the library loads, before any thread of the host can be
// inside a one-time construction that registers a lock.
[[maybe_unused]] const bool handlersInstalled = (installHandlers(), true);

// A module's own three functions.
class ModuleLocks : public ForkLock {
 public:
  ModuleLocks(void (*inLock)(), void (*inUnlock)(), void (*inReset)())
      : lockFunction(inLock), unlockFunction(inUnlock), resetFunction(inReset) {}
  void lockBeforeFork() override { lockFunction(); }
  void unlockInParent() override { unlockFunction(); }
  void resetInForkedChild() override { resetFunction(); }
  const void* heldLock() const override {
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(lockFunction));
  }

 private:
  void (*lockFunction)();
  void (*unlockFunction)();
  void (*resetFunction)();
};

// A different lock at a taken rank would not be held across fork(): said
// on standard error, since the logging stands above this layer, and stopped
// in a debug build.
void refuseRegistration(int rank) {
  char line[128];
  const int length = std::snprintf(
      line, sizeof line, "FATAL ForkLocks: a different lock at taken rank %d is refused\n", rank);
  if (length > 0) {
    const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(length));
    static_cast<void>(written);
  }
  assert(!"a different lock registered at a taken fork lock rank");
}

// The descriptors a forked child closes; under keptLock, a leaf among the
// fork locks, so a fork comes before or after each change, never inside.
// Made at load and never destroyed: a worker thread may still close a
// descriptor while the process exits.
Mutex keptLock;
std::vector<int>& kept GUARDED_BY(keptLock) = *new std::vector<int>;

void lockKept() NO_THREAD_SAFETY_ANALYSIS { keptLock.lock(); }
void unlockKept() NO_THREAD_SAFETY_ANALYSIS { keptLock.unlock(); }
void closeKeptInChild() NO_THREAD_SAFETY_ANALYSIS {
  for (int fd : kept) ::close(fd);
  kept.clear();
  keptLock.resetInForkedChild();
}

}  // namespace

void registerForkLock(LockRank rank, ForkLock* lock) {
  const int index = static_cast<int>(rank);
  if (lock == nullptr || index < 0 || index >= kRanks) {
    delete lock;
    return;
  }
  installHandlers();
  ForkLock* taken = nullptr;
  if (locks[index].compare_exchange_strong(taken, lock, std::memory_order_acq_rel)) return;
  // A one-time construction registers its lock again: harmless.
  const bool same = taken->heldLock() == lock->heldLock();
  delete lock;
  if (!same) refuseRegistration(index);
}

bool rankHoldsLock(LockRank rank) {
  const int index = static_cast<int>(rank);
  return index >= 0 && index < kRanks && locks[index].load(std::memory_order_acquire) != nullptr;
}

int openParentOnlyDescriptor(int (*make)(void* context), void* context) {
  MutexLock guard(keptLock);
  const int fd = make(context);
  if (fd >= 0) kept.push_back(fd);
  return fd;
}

void closeParentOnly(int fd) {
  if (fd < 0) return;
  MutexLock guard(keptLock);
  kept.erase(std::remove(kept.begin(), kept.end(), fd), kept.end());
  ::close(fd);
}

void registerForkLock(LockRank rank, void (*lockBeforeFork)(), void (*unlockInParent)(),
                      void (*resetInForkedChild)()) {
  registerForkLock(rank, new ModuleLocks(lockBeforeFork, unlockInParent, resetInForkedChild));
}

namespace {

// At load, like the handlers: no fork copies this registration half made.
[[maybe_unused]] const bool keptRegistered =
    (registerForkLock(LockRank::kChildDescriptors, lockKept, unlockKept, closeKeptInChild), true);

}  // namespace

unsigned forkGeneration() {
  installHandlers();
  return generation.load(std::memory_order_relaxed);
}

}  // namespace zel::os
