// A gate that threads pass while they are inside a library with process-wide
// locks of its own that no fork handler can reach (SQLite's, libxml2's): registered as a
// fork lock, it is closed before fork() and waits until no thread is inside,
// so a child never finds those locks held by a thread it does not have.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/os/ThreadAnnotations.h"

namespace zel::os {

class CAPABILITY("gate") ForkGate {
 public:
  ForkGate() = default;
  ForkGate(const ForkGate&) = delete;
  ForkGate& operator=(const ForkGate&) = delete;

  // Steps inside; waits while a fork has the gate closed. A thread already
  // inside passes at once, so a span of calls may hold the gate around the
  // calls that hold it each. The depth is kept per thread, for one gate: a
  // process has only one.
  void enter() ACQUIRE_SHARED();
  void leave() RELEASE_SHARED();

  // Steps out for a pause (a wait for another process's lock) with every
  // depth it holds, and back in after: a fork never waits for a pause.
  void pauseOutside(void (*pause)(void* context), void* context);

  // Whether a fork is waiting for the gate or under way: a thread inside
  // that is about to wait for another process gives up its wait instead, so
  // the fork waits only for calls that run.
  bool forkWaiting() const { return closed.load(std::memory_order_acquire); }

  // The fork handler's side: closes the gate and waits until nobody is
  // inside; threads that come meanwhile wait outside, so a fork waits at
  // most for the calls under way.
  void lock() ACQUIRE();
  void unlock() RELEASE();
  // In a forked child only, after lock(): opens the gate made anew.
  void resetInForkedChild() RELEASE();

 private:
  std::mutex mutex;                 // guards inside and closed
  std::condition_variable changed;  // inside reached 0, or the gate opened
  int inside = 0;                   // threads inside, whatever their depth
  std::atomic<bool> closed{false};  // a fork is waiting or under way; set under mutex
};

// The gate of the libraries underneath whose process-wide locks no fork
// handler reaches: SQLite's (its allocator's, its file table's, one per open
// file) and libxml2's (its dictionaries', its random seed's, its per-thread
// state's). Every call into either passes it; built as the library loads and
// never destroyed.
ForkGate& libraryGate();

// Holds a ForkGate for one scope.
class SCOPED_CAPABILITY InsideForkGate {
 public:
  explicit InsideForkGate(ForkGate& inGate) ACQUIRE_SHARED(inGate) : gate(inGate) { gate.enter(); }
  ~InsideForkGate() RELEASE() { gate.leave(); }
  InsideForkGate(const InsideForkGate&) = delete;
  InsideForkGate& operator=(const InsideForkGate&) = delete;

 private:
  ForkGate& gate;  // the gate held
};

}  // namespace zel::os
