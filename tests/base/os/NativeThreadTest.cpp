#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/os/NativeMutex.h"
#include "base/os/NativeThread.h"

using zel::os::NativeMutexLock;

namespace {

// Something a started thread can wait on and report through.
struct Gate {
  std::mutex lock;                 // guards open and finished
  std::condition_variable change;  // signals either field
  bool open = false;               // the thread may finish
  int finished = 0;                // threads that got past the gate
};

void waitAtGate(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  std::unique_lock<std::mutex> guard(gate->lock);
  // With the predicate, a gate opened before the thread gets here lets it straight through, and a
  // spurious wake-up does not.
  gate->change.wait(guard, [gate] { return gate->open; });
  ++gate->finished;
  gate->change.notify_all();
}

void countAndLeave(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  std::lock_guard<std::mutex> guard(gate->lock);
  ++gate->finished;
  // Notified under the lock, so a waiting test cannot return and destroy the gate while this call
  // is still running.
  gate->change.notify_all();
}

// Counts first, since the throw ends the function and the test could not otherwise tell that it
// ran.
void throwAfterCounting(void* argument) {
  countAndLeave(argument);
  throw std::runtime_error("escapes the start function");
}

// The count is a running total that is not reset, so a second wait on the same gate asks for 2.
// Returns false after 30 seconds, which turns a lost thread into a failure instead of a hang.
bool waitForFinished(Gate& gate, int count) {
  std::unique_lock<std::mutex> guard(gate.lock);
  return gate.change.wait_for(guard, std::chrono::seconds(30),
                              [&] { return gate.finished >= count; });
}

TEST(NativeThread, NullStartFunctionStartsNothing) {
  NativeThread thread;
  pthread_t id = 12345;
  EXPECT_FALSE(thread.create(nullptr, nullptr, &id));
  EXPECT_EQ(id, static_cast<pthread_t>(12345));
  EXPECT_EQ(thread.handle(), static_cast<pthread_t>(0));
}

TEST(NativeThread, RunsTheFunctionAndRecordsTheHandle) {
  Gate gate;
  pthread_t id = 0;
  NativeThread thread;
  ASSERT_TRUE(thread.create(countAndLeave, &gate, &id));
  EXPECT_NE(id, static_cast<pthread_t>(0));
  EXPECT_EQ(thread.handle(), id);
  EXPECT_TRUE(waitForFinished(gate, 1));

  NativeThread second;
  ASSERT_TRUE(second.create(countAndLeave, &gate, nullptr));
  EXPECT_NE(second.handle(), static_cast<pthread_t>(0));
  EXPECT_TRUE(waitForFinished(gate, 2));
}

TEST(NativeThread, DroppingTheObjectLeavesTheThreadRunning) {
  Gate gate;
  {
    NativeThread thread;
    ASSERT_TRUE(thread.create(waitAtGate, &gate, nullptr));
  }
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    // The gate is still closed, so the thread cannot have finished before its object was
    // destroyed.
    EXPECT_EQ(gate.finished, 0);
    gate.open = true;
  }
  gate.change.notify_all();
  EXPECT_TRUE(waitForFinished(gate, 1));
}

// Records the kernel id of each thread that runs it.
struct TidLog {
  Gate gate;               // counts finished threads
  std::vector<pid_t> ids;  // kernel thread ids, guarded by gate.lock
};

void recordTidAndLeave(void* argument) {
  TidLog* log = static_cast<TidLog*>(argument);
  std::lock_guard<std::mutex> guard(log->gate.lock);
  // The kernel id, unlike pthread_t, names the thread's entry under /proc/self/task that
  // taskExists looks for.
  log->ids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
  ++log->gate.finished;
  log->gate.change.notify_all();
}

bool taskExists(pid_t id) {
  return access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}

TEST(NativeThread, FinishedThreadsLeaveNothingBehind) {
  const int kThreads = 300;
  TidLog log;
  for (int index = 0; index < kThreads; ++index) {
    NativeThread thread;
    ASSERT_TRUE(thread.create(recordTidAndLeave, &log, nullptr));
  }
  ASSERT_TRUE(waitForFinished(log.gate, kThreads));
  // Detached threads are reaped by the system shortly after they return;
  // none of the 300 may stay behind.
  std::vector<pid_t> ids;
  {
    std::lock_guard<std::mutex> guard(log.gate.lock);
    ids = log.ids;
  }
  // A thread counts itself before it has fully ended, so its entry may outlast the wait above; the
  // check polls every 10 ms for about 30 seconds at most.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto anyLeft = [&] { return std::any_of(ids.begin(), ids.end(), taskExists); };
  while (anyLeft() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(anyLeft());
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
}

// An exception that leaves a thread's start function normally terminates the process; starting
// another thread afterwards shows that this one goes on.
TEST(NativeThread, AnExceptionFromTheFunctionEndsOnlyThatThread) {
  Gate gate;
  NativeThread thread;
  ASSERT_TRUE(thread.create(throwAfterCounting, &gate, nullptr));
  EXPECT_TRUE(waitForFinished(gate, 1));
  NativeThread next;
  ASSERT_TRUE(next.create(countAndLeave, &gate, nullptr));
  EXPECT_TRUE(waitForFinished(gate, 2));
}

// Shared by the counting threads below; guarded by the NativeMutex.
struct Counter {
  NativeMutex mutex;                 // guards value
  long value GUARDED_BY(mutex) = 0;  // incremented under mutex
  Gate done;                         // counts finished threads
};

void countUnderMutex(void* argument) {
  Counter* counter = static_cast<Counter*>(argument);
  for (int index = 0; index < 10000; ++index) {
    // Locked anew for each increment so that the threads contend; four threads of 10000 rounds
    // must give exactly 40000, and a lost update would give less.
    NativeMutexLock guard(counter->mutex);
    ++counter->value;
  }
  // The loop's guard is gone by now, so a counted thread no longer holds the mutex and the test
  // may destroy it once all four are in.
  countAndLeave(&counter->done);
}

TEST(NativeMutex, GuardsACounterAcrossThreads) {
  Counter counter;
  ASSERT_TRUE(counter.mutex.init());
  EXPECT_EQ(counter.mutex.lock(), 0);
  EXPECT_EQ(counter.mutex.unlock(), 0);
  for (int index = 0; index < 4; ++index) {
    NativeThread thread;
    ASSERT_TRUE(thread.create(countUnderMutex, &counter, nullptr));
  }
  ASSERT_TRUE(waitForFinished(counter.done, 4));
  {
    NativeMutexLock guard(counter.mutex);
    EXPECT_EQ(counter.value, 40000);
  }
  EXPECT_EQ(counter.mutex.destroy(), 0);
}

}  // namespace
