// Counts the pauses (the system-call seam's sleepMicros) that the library's
// waits take, so a test can go on once a thread is seen waiting instead of
// after a time. One watch at a time, made and ended on the test's thread;
// the pauses it counts may come from any thread.
#pragma once

#include <thread>

#include "base/os/SystemCalls.h"

namespace zeltest {

class PauseWatch {
 public:
  // Counts the pauses of every thread; each still sleeps as asked.
  PauseWatch();
  ~PauseWatch();
  PauseWatch(const PauseWatch&) = delete;
  PauseWatch& operator=(const PauseWatch&) = delete;

  // From now on counts only the pauses of the calling thread.
  void watchThisThread();
  // The pauses counted so far.
  int pauses() const;
  // Waits until more than `seen` pauses are counted; false after a minute.
  bool waitForPauseAfter(int seen) const;

 private:
  zel::os::ScopedSystemCalls scope;  // the seam with the counting pause in force
};

}  // namespace zeltest
