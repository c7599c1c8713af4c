// The one-time set-ups that cannot run as the library loads: singletons that
// read the environment or the machine at first use (HOME is set by hosts and
// tests after load) and the global set-up of libraries a host may set up
// itself first. Each runs under one set-up lock, registered with the fork
// handlers, so a fork waits for a set-up under way and a child never finds
// one half done. Any thread; a set-up may start another on its thread.
//
// The lock ranks above every lock a caller may hold when it starts a set-up
// and below every lock a set-up takes: a set-up takes no lock ranked below
// LockRank::kOneTimeSetUp, and nothing starts one while it holds a lock ranked
// above it. Set-ups made of nothing but memory and locks run at load instead.
#pragma once

#include <atomic>

namespace zel::os {

// Holds the set-up lock for one scope; a thread that holds it already passes.
class InsideOneTimeSetUp {
 public:
  InsideOneTimeSetUp();
  ~InsideOneTimeSetUp();
  InsideOneTimeSetUp(const InsideOneTimeSetUp&) = delete;
  InsideOneTimeSetUp& operator=(const InsideOneTimeSetUp&) = delete;
};

// What make() returns, made once for the slot under the set-up lock; later
// calls read the slot alone. A make() that throws leaves the slot empty.
template <class T, class Make>
T* builtOnce(std::atomic<T*>& slot, Make make) {
  T* built = slot.load(std::memory_order_acquire);
  if (built != nullptr) return built;
  InsideOneTimeSetUp inside;
  built = slot.load(std::memory_order_acquire);
  if (built == nullptr) {
    built = make();
    slot.store(built, std::memory_order_release);
  }
  return built;
}

// Runs setUp() once for the flag under the set-up lock.
template <class SetUp>
void setUpOnce(std::atomic<bool>& done, SetUp setUp) {
  if (done.load(std::memory_order_acquire)) return;
  InsideOneTimeSetUp inside;
  if (done.load(std::memory_order_acquire)) return;
  setUp();
  done.store(true, std::memory_order_release);
}

}  // namespace zel::os
