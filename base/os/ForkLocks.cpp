#include "base/os/ForkLocks.h"

#include <pthread.h>

#include <atomic>
#include <new>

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

// A std::mutex as the handlers hold it.
class PlainMutex : public ForkLock {
 public:
  explicit PlainMutex(std::mutex& inLock) : held(inLock) {}
  void lockBeforeFork() override { held.lock(); }
  void unlockInParent() override { held.unlock(); }
  void resetInForkedChild() override {
    held.unlock();
    new (&held) std::mutex();
  }

 private:
  std::mutex& held;  // the registered mutex
};

// A module's own three functions.
class ModuleLocks : public ForkLock {
 public:
  ModuleLocks(void (*inLock)(), void (*inUnlock)(), void (*inReset)())
      : lockFunction(inLock), unlockFunction(inUnlock), resetFunction(inReset) {}
  void lockBeforeFork() override { lockFunction(); }
  void unlockInParent() override { unlockFunction(); }
  void resetInForkedChild() override { resetFunction(); }

 private:
  void (*lockFunction)();
  void (*unlockFunction)();
  void (*resetFunction)();
};

}  // namespace

void registerForkLock(LockRank rank, ForkLock* lock) {
  const int index = static_cast<int>(rank);
  if (lock == nullptr || index < 0 || index >= kRanks) {
    delete lock;
    return;
  }
  installHandlers();
  ForkLock* none = nullptr;
  if (!locks[index].compare_exchange_strong(none, lock, std::memory_order_acq_rel)) delete lock;
}

void registerForkLock(LockRank rank, std::mutex& lock) {
  registerForkLock(rank, new PlainMutex(lock));
}

void registerForkLock(LockRank rank, void (*lockBeforeFork)(), void (*unlockInParent)(),
                      void (*resetInForkedChild)()) {
  registerForkLock(rank, new ModuleLocks(lockBeforeFork, unlockInParent, resetInForkedChild));
}

unsigned forkGeneration() {
  installHandlers();
  return generation.load(std::memory_order_relaxed);
}

}  // namespace zel::os
