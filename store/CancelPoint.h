// Where a host thread's cancellation may act inside a store call. A store
// call defers it from entry to return and lets it act only while sleeping
// between two busy attempts, where no SQLite call is under way: a cancelled
// thread then never unwinds through SQLite, and its connection stays whole
// for the handle's release. Per-thread state only; any thread may use it.
#pragma once

#include <cstdint>

namespace zel::store {

// Defers the calling thread's cancellation for one scope; scopes nest, and
// the outermost one remembers whether the caller had cancellation enabled.
class DeferredCancellation {
 public:
  DeferredCancellation();
  ~DeferredCancellation();
  DeferredCancellation(const DeferredCancellation&) = delete;
  DeferredCancellation& operator=(const DeferredCancellation&) = delete;

 private:
  int callerState;  // the cancel state this scope found, put back at its end
};

// Sleeps on the OS layer's clock. Inside a DeferredCancellation whose caller
// had cancellation enabled, a pending or arriving cancellation acts here.
void sleepAtCancelPoint(int64_t micros);

}  // namespace zel::store
