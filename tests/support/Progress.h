// Waiting for the other side of a race to have done its part: a count it
// raises, waited for under a generous deadline rather than for a time. Any
// thread; header only.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace zeltest {

// Waits until count has passed seen; false when it has not within a minute.
inline bool waitUntilPast(const std::atomic<int>& count, int seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (count.load() <= seen) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace zeltest
