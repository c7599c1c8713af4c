#include "base/os/ForkGate.h"

#include <new>

#include "base/os/ForkLocks.h"

namespace zel::os {
namespace {

// How deep the calling thread is inside the gate.
thread_local int depth = 0;

}  // namespace

void ForkGate::enter() NO_THREAD_SAFETY_ANALYSIS {
  if (depth++ > 0) return;
  std::unique_lock<std::mutex> guard(mutex);
  changed.wait(guard, [this] { return !closed; });
  ++inside;
}

void ForkGate::leave() NO_THREAD_SAFETY_ANALYSIS {
  if (--depth > 0) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    --inside;
    last = closed && inside == 0;
  }
  if (last) changed.notify_all();
}

void ForkGate::pauseOutside(void (*pause)(void* context), void* context) {
  // Steps back in also when the pause unwinds (a thread cancelled in its
  // sleep), so the scopes it unwinds through leave as many times as they entered.
  class Outside {
   public:
    explicit Outside(ForkGate& inGate) NO_THREAD_SAFETY_ANALYSIS : gate(inGate), held(depth) {
      if (held == 0) return;
      depth = 1;
      gate.leave();
    }
    ~Outside() NO_THREAD_SAFETY_ANALYSIS {
      if (held == 0) return;
      gate.enter();
      depth = held;
    }
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

   private:
    ForkGate& gate;  // the gate stepped out of
    int held;        // the depth to step back in with
  };
  Outside outside(*this);
  pause(context);
}

void ForkGate::lock() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<std::mutex> guard(mutex);
  closed = true;
  changed.wait(guard, [this] { return inside == 0; });
  // Held across fork(): a thread that comes now waits for the mutex itself.
  guard.release();
}

void ForkGate::unlock() NO_THREAD_SAFETY_ANALYSIS {
  closed = false;
  mutex.unlock();
  changed.notify_all();
}

void ForkGate::resetInForkedChild() NO_THREAD_SAFETY_ANALYSIS {
  // The parent's waiters do not exist here; what they left queued goes.
  mutex.unlock();
  new (&mutex) std::mutex();
  new (&changed) std::condition_variable();
  inside = 0;
  closed = false;
}

ForkGate& libraryGate() {
  static ForkGate* gate = [] {
    ForkGate* made = new ForkGate;
    registerForkLock(LockRank::kLibraryGate, *made);
    return made;
  }();
  return *gate;
}

namespace {

// Built as the library loads: no fork can find its construction under way.
[[maybe_unused]] ForkGate& gateAtLoad = libraryGate();

}  // namespace

}  // namespace zel::os
