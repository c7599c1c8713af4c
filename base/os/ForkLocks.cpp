#include "base/os/ForkLocks.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace zel::os {
namespace {

constexpr int kRanks = static_cast<int>(LockRank::kCount);

// The registered locks by rank, under registryMutex; the fork handlers hold
// that mutex from before fork() until after it, so no registration lands
// half-way through one.
std::mutex registryMutex;
ForkLock* locks[kRanks] = {};

std::atomic<unsigned> generation{0};

void lockAll() {
  registryMutex.lock();
  for (ForkLock* lock : locks) {
    if (lock != nullptr) lock->lockBeforeFork();
  }
}

void unlockAllInParent() {
  for (int rank = kRanks - 1; rank >= 0; --rank) {
    if (locks[rank] != nullptr) locks[rank]->unlockInParent();
  }
  registryMutex.unlock();
}

void resetAllInChild() {
  generation.fetch_add(1);
  for (int rank = kRanks - 1; rank >= 0; --rank) {
    if (locks[rank] != nullptr) locks[rank]->resetInForkedChild();
  }
  registryMutex.unlock();
  new (&registryMutex) std::mutex();
}

// The one set of handlers, installed once.
void installHandlers() {
  static const bool installed = [] {
    // Without them a child could only hope that no lock was held.
    return pthread_atfork(lockAll, unlockAllInParent, resetAllInChild) == 0;
  }();
  static_cast<void>(installed);
}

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
  registryMutex.lock();
  const bool taken = locks[index] != nullptr;
  if (!taken) locks[index] = lock;
  registryMutex.unlock();
  if (taken) delete lock;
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
