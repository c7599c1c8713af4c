// The fork handlers: registered locks are taken lowest rank first before
// fork() and given back highest first after it; a fork waits for a thread
// that holds a registered lock, is inside the gate or runs a one-time set-up,
// never for one paused outside the gate, and the child finds every one of
// them free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/os/ForkGate.h"
#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"
#include "base/os/OneTimeSetUp.h"

namespace {

using zel::os::LockRank;

// Forks; the child runs body under an alarm and exits with its result. The
// child's status, 142 when it hung.
int forkAndWait(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(10);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A flag one thread raises and another waits for.
class Signal {
 public:
  void raise() {
    std::lock_guard<std::mutex> guard(mutex);
    raised = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return raised; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;
};

// Writes what the handlers do with it into a log.
class Recorder : public zel::os::ForkLock {
 public:
  Recorder(char inName, std::string& inLog) : name(inName), log(inLog) {}
  void lockBeforeFork() override { log.append("L").push_back(name); }
  void unlockInParent() override { log.append("U").push_back(name); }
  void resetInForkedChild() override { log.append("R").push_back(name); }

 private:
  char name;         // the lock's letter in the log
  std::string& log;  // where the calls go
};

TEST(ForkLocks, TakenLowestRankFirstAndGivenBackHighestFirst) {
  static std::string log;
  // Registered out of order.
  zel::os::registerForkLock(LockRank::kCryptKey, new Recorder('c', log));
  zel::os::registerForkLock(LockRank::kLoggerConfigure, new Recorder('a', log));
  zel::os::registerForkLock(LockRank::kDispatchLine, new Recorder('b', log));
  const unsigned generation = zel::os::forkGeneration();
  log.clear();
  int code = forkAndWait([generation] {
    if (zel::os::forkGeneration() != generation + 1) return 2;
    return log == "LaLbLcRcRbRa" ? 0 : 1;
  });
  EXPECT_EQ(0, code) << "the child's log differs, or its generation";
  EXPECT_EQ("LaLbLcUcUbUa", log);
  EXPECT_EQ(generation, zel::os::forkGeneration());
}

// The same lock registered again (a one-time construction run twice) stays
// one registration, silently; a different lock at a taken rank is refused
// with a FATAL line (and stops a debug build), and the first one stays held.
TEST(ForkLocks, ADifferentLockAtATakenRankIsRefusedLoudly) {
  static std::string log;
  static zel::os::Mutex same;
  zel::os::registerForkLock(LockRank::kSessionSet, same);
  testing::internal::CaptureStderr();
  zel::os::registerForkLock(LockRank::kSessionSet, same);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  zel::os::registerForkLock(LockRank::kCryptKey, new Recorder('a', log));
#ifdef NDEBUG
  testing::internal::CaptureStderr();
  zel::os::registerForkLock(LockRank::kCryptKey, new Recorder('x', log));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("FATAL ForkLocks: a different lock at taken rank"));
#else
  EXPECT_DEATH(zel::os::registerForkLock(LockRank::kCryptKey, new Recorder('x', log)),
               "FATAL ForkLocks: a different lock at taken rank");
#endif
  log.clear();
  EXPECT_EQ(0, forkAndWait([] { return log == "LaRa" ? 0 : 1; }));
  EXPECT_EQ("LaUa", log);
}

// Raises forkStarted from the lowest rank, so a test knows that a fork has
// begun taking the locks above it.
Signal* forkStarted = nullptr;

void announceFork() {
  if (forkStarted != nullptr) forkStarted->raise();
}
void nothing() {}

// The locks a holder keeps while a fork waits; the lock checks cannot follow
// a lock handed between the functions of a table.
// The gate is the library's own, registered at its rank as the OS layer loads.
zel::os::Mutex heldMutex;
void takeMutex() NO_THREAD_SAFETY_ANALYSIS { heldMutex.lock(); }
void giveBackMutex() NO_THREAD_SAFETY_ANALYSIS { heldMutex.unlock(); }
void enterGate() NO_THREAD_SAFETY_ANALYSIS { zel::os::libraryGate().enter(); }
void leaveGate() NO_THREAD_SAFETY_ANALYSIS { zel::os::libraryGate().leave(); }

TEST(ForkLocks, AForkWaitsForTheHolderAndTheChildFindsTheLockFree) {
  zel::os::registerForkLock(LockRank::kProfileStore, announceFork, nothing, nothing);
  zel::os::registerForkLock(LockRank::kSessionSet, heldMutex);
  const struct {
    const char* lock;
    void (*take)();
    void (*giveBack)();
  } cases[] = {
      {"a registered mutex", takeMutex, giveBackMutex},
      {"the gate", enterGate, leaveGate},
  };
  for (const auto& test : cases) {
    Signal held;
    Signal go;
    Signal started;
    int written = 0;
    std::thread holder([&] {
      test.take();
      held.raise();
      go.wait();
      written = 1;  // the child must see this: its fork waited for the give-back
      test.giveBack();
    });
    held.wait();
    forkStarted = &started;
    int code = -1;
    std::thread forker([&] {
      code = forkAndWait([&] {
        // Hangs (142) if the lock came over held.
        test.take();
        test.giveBack();
        return written == 1 ? 0 : 1;
      });
    });
    started.wait();
    forkStarted = nullptr;
    go.raise();
    forker.join();
    holder.join();
    EXPECT_EQ(0, code) << test.lock;
  }
}

void enterAgain(zel::os::ForkGate& gate) NO_THREAD_SAFETY_ANALYSIS { gate.enter(); }
void leaveOnce(zel::os::ForkGate& gate) NO_THREAD_SAFETY_ANALYSIS { gate.leave(); }

TEST(ForkLocks, AThreadPausedOutsideTheGateDoesNotHoldUpAFork) {
  static zel::os::ForkGate gate;
  zel::os::registerForkLock(LockRank::kLoggerColumns, gate);
  Signal paused;
  Signal forked;
  std::thread inside([&] {
    // Twice inside: the pause steps out with both depths.
    zel::os::InsideForkGate outer(gate);
    enterAgain(gate);
    struct Pause {
      Signal& paused;
      Signal& forked;
    } pause{paused, forked};
    gate.pauseOutside(
        [](void* context) {
          Pause* waits = static_cast<Pause*>(context);
          waits->paused.raise();
          waits->forked.wait();
        },
        &pause);
    leaveOnce(gate);
  });
  paused.wait();
  // Would wait forever if the paused thread still counted as inside.
  alarm(60);
  EXPECT_EQ(0, forkAndWait([] { return 0; }));
  forked.raise();
  inside.join();
  // Back in and out with both depths: the gate is free for the next fork.
  EXPECT_EQ(0, forkAndWait([] { return 0; }));
  alarm(0);
}

// A fork waits for a one-time set-up under way, one that starts another on
// its thread included, and the child finds both made, not half made.
TEST(ForkLocks, AForkWaitsForAOneTimeSetUpUnderWay) {
  zel::os::registerForkLock(LockRank::kProfileStore, announceFork, nothing, nothing);
  static std::atomic<int*> outer{nullptr};
  static std::atomic<int*> inner{nullptr};
  Signal inside;
  Signal go;
  Signal started;
  std::thread builder([&] {
    zel::os::builtOnce(outer, [&] {
      int* nested = zel::os::builtOnce(inner, [] { return new int(2); });
      inside.raise();
      go.wait();
      return new int(1 + *nested);
    });
  });
  inside.wait();
  forkStarted = &started;
  int code = -1;
  std::thread forker([&] {
    code = forkAndWait([] {
      // Hangs (142) if the set-up lock came over held; 1 if the set-up was cut.
      int* made = zel::os::builtOnce(outer, [] { return new int(0); });
      int* nested = zel::os::builtOnce(inner, [] { return new int(0); });
      return *made == 3 && *nested == 2 ? 0 : 1;
    });
  });
  started.wait();
  forkStarted = nullptr;
  go.raise();
  forker.join();
  builder.join();
  EXPECT_EQ(0, code);
}

}  // namespace
