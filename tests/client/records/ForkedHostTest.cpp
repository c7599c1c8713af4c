// A host that forks while its threads store profiles: fork() waits for no
// other process (one that holds a read or a write transaction on the store,
// the sqlite3 tool here) and for no busy pause, the child reads and writes
// the store, nothing the parent stores is lost, and no child keeps the
// store's lock file. Each scenario runs in a process of its own under an
// alarm; the waits are for events, the alarms only end a hang.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZELLib.h"
#include "base/os/SystemCalls.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "tests/base/logging/LogTestSupport.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/records/ProfileTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// The hang guard of one fork(): far below the 15 s and more that a fork
// waiting for another process's transaction took, far above what one
// SQLite call of this process takes on a loaded machine.
const unsigned kForkGuardSeconds = 5;

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A flag one thread raises and another waits for, with a deadline.
class Signal {
 public:
  void raise() {
    std::lock_guard<std::mutex> guard(mutex);
    raised = true;
    changed.notify_all();
  }
  bool wait(int seconds = 60) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(seconds), [this] { return raised; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;
};

// The thread whose busy waits are watched, and the signal its first sleep
// raises: the OS layer's sleep is what every busy wait of the store takes.
std::atomic<bool> watching{false};
thread_local bool watchedThread = false;
Signal* firstSleep = nullptr;

void sleepNoticed(int64_t micros) {
  if (watchedThread && watching.exchange(false)) firstSleep->raise();
  zel::os::realSystemCalls().sleepMicros(micros);
}

// The sqlite3 tool holding a transaction on the store file from start()
// until release(), as another program of the same user would.
class HeldTransaction {
 public:
  ~HeldTransaction() { release(); }

  // begin: "BEGIN" (then a read takes the shared lock) or "BEGIN IMMEDIATE"
  // (the write lock). True once the tool holds it.
  bool start(const std::string& path, const std::string& begin) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    tool = fork();
    if (tool < 0) return false;
    if (tool == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[1]);
      close(out[0]);
      execlp("sqlite3", "sqlite3", "-batch", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    const std::string statements = begin + "; SELECT count(*) FROM vks_data; SELECT 'held';\n";
    if (write(input, statements.data(), statements.size()) !=
        static_cast<ssize_t>(statements.size()))
      return false;
    // The tool answers the count, then "held": the lock is taken.
    std::string answered;
    char c;
    while (answered.find("held\n") == std::string::npos && read(output, &c, 1) == 1)
      answered.push_back(c);
    return answered.find("held\n") != std::string::npos;
  }

  void release() {
    if (tool <= 0) return;
    const char quit[] = "COMMIT;\n.quit\n";
    static_cast<void>(write(input, quit, sizeof quit - 1));
    close(input);
    close(output);
    waitpid(tool, nullptr, 0);
    tool = -1;
  }

 private:
  pid_t tool = -1;  // the sqlite3 process
  int input = -1;   // its standard input
  int output = -1;  // its standard output
};

// Stores a profile for the user and reads it back through a new handle.
bool storeAndReadBack(const std::string& userId, const std::string& deviceToken) {
  if (storeUserDataInLocalStore("client-" + userId,
                                profiletest::sampleProfile(userId, deviceToken)) != 0)
    return false;
  return profiletest::storedProfile(userId).find(deviceToken) != std::string::npos;
}

// Forks under the hang guard; in the child runs body and exits with its
// result. The fork's own duration goes to outMillis.
pid_t forkTimed(long long& outMillis, int (*body)()) {
  alarm(kForkGuardSeconds);
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    _exit(body());
  }
  outMillis = millisSince(start);
  alarm(0);
  return child;
}

int exitCode(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int childStoresAndReads() { return storeAndReadBack("guid-child", "device-child") ? 0 : 1; }

TEST(ForkedHost, AForkWaitsForNoOtherProcessAndNothingIsLost) {
  const struct {
    const char* held;   // what the other process holds
    const char* begin;  // how the sqlite3 tool begins it; null: no other process
  } rows[] = {
      {"a read transaction", "BEGIN"},
      {"a write transaction", "BEGIN IMMEDIATE"},
      {"nothing", nullptr},
  };
  for (const auto& row : rows) {
    const int code = logtest::runInChild(120, [&row] {
      clienttest::enableLogging();
      if (!storeAndReadBack("guid-parent", "device-first")) return 2;
      HeldTransaction other;
      if (row.begin != nullptr && !other.start(clienttest::storePath(), row.begin)) return 3;

      Signal waiting;
      firstSleep = &waiting;
      zel::os::SystemCalls calls = zel::os::realSystemCalls();
      calls.sleepMicros = sleepNoticed;
      zel::os::ScopedSystemCalls noticed(calls);
      watching = row.begin != nullptr;
      bool parentStored = false;
      std::thread writer([&parentStored] {
        watchedThread = true;
        parentStored = storeAndReadBack("guid-parent", "device-second");
      });
      // The parent's write waits for the other process when there is one.
      if (row.begin != nullptr && !waiting.wait()) return 4;

      long long forkMillis = 0;
      const pid_t child = forkTimed(forkMillis, childStoresAndReads);
      std::fprintf(stderr, "fork while the other process holds %s: %lld ms\n", row.held,
                   forkMillis);
      other.release();
      const int childCode = exitCode(child);
      writer.join();
      if (childCode != 0) return 10 + childCode;
      return parentStored ? 0 : 5;
    });
    // 142: a fork or the child hung; 2-5: the store failed in the parent, 10+: in the child.
    EXPECT_EQ(0, code) << "the other process holds " << row.held;
  }
}

// Busy processes, one set per scenario, ended with it.
class BusyLoad {
 public:
  explicit BusyLoad(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t busy = fork();
      if (busy == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
      }
      if (busy > 0) pids.push_back(busy);
    }
  }
  ~BusyLoad() {
    for (pid_t busy : pids) kill(busy, SIGKILL);
    for (pid_t busy : pids) waitpid(busy, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::vector<pid_t> pids;  // the busy processes
};

int childStores() {
  return storeUserDataInLocalStore("client-child", profiletest::sampleProfile("guid-child", "d")) ==
                 0
             ? 0
             : 1;
}

TEST(ForkedHost, FiftyForksWhileFourThreadsStoreProfilesUnderLoad) {
#if defined(__SANITIZE_ADDRESS__)
  // Seen with gdb: a child waits for good in the sanitizer allocator's
  // size-class lock, held by a storer of the parent at the fork, which its
  // runtime (unlike glibc's malloc) does not hold across fork(); the alarm
  // ends the child and its store counts as failed.
  GTEST_SKIP() << "AddressSanitizer's allocator keeps no lock across fork(): a child forked "
                  "while a storer allocates can wait in it for good";
#endif
  const int code = logtest::runInChild(600, [] {
    clienttest::enableLogging();
    if (!storeAndReadBack("guid-first", "device-first")) return 2;
    const unsigned perCpu = 4;
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    BusyLoad load(perCpu * cpus);
    const int kForks = 50;
    std::atomic<bool> forksDone{false};
    std::atomic<int> failed{0};
    std::atomic<int> stored{0};
    std::vector<std::thread> storers;
    for (int t = 0; t < 4; ++t) {
      storers.emplace_back([&, t] {
        const std::string userId = "guid-storer-" + std::to_string(t);
        // Goes on until the forks are done, then stores once more.
        for (int round = 0;; ++round) {
          const bool last = forksDone.load();
          const std::string token = "device-" + std::to_string(round);
          if (storeUserDataInLocalStore("client-" + userId,
                                        profiletest::sampleProfile(userId, token)) != 0)
            failed.fetch_add(1);
          stored.fetch_add(1);
          if (last) return;
        }
      });
    }
    long long slowest = 0;
    std::vector<pid_t> children;
    for (int i = 0; i < kForks; ++i) {
      // Each fork comes after another store has ended, so the forks fall
      // among the stores however fast either side runs.
      const int before = stored.load();
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
      while (stored.load() == before && Clock::now() < deadline) std::this_thread::yield();
      long long millis = 0;
      children.push_back(forkTimed(millis, childStores));
      slowest = std::max(slowest, millis);
    }
    forksDone = true;
    for (std::thread& storer : storers) storer.join();
    int childFailures = 0;
    int childrenHung = 0;
    for (pid_t child : children) {
      const int childCode = exitCode(child);
      childFailures += childCode != 0;
      childrenHung += childCode == 128 + SIGALRM;
    }
    std::fprintf(stderr,
                 "slowest of %d forks with %u busy processes on %u CPUs: %lld ms (%d stores)\n",
                 kForks, perCpu * cpus, cpus, slowest, stored.load());
    if (failed.load() != 0) return 3;
    if (childrenHung != 0) return 5;
    return childFailures == 0 ? 0 : 4;
  });
  // 142: a fork or the scenario hung; 3: a store of the parent failed; 4: a child's; 5: a child
  // hung.
  EXPECT_EQ(0, code);
}

// The descriptors of a process that name the store's lock file.
int lockFileDescriptors(pid_t process) {
  const std::string folder = "/proc/" + std::to_string(process) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return -1;
  int found = 0;
  const std::string lockFile = clienttest::storePath() + ".lock";
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == lockFile) ++found;
  }
  closedir(fds);
  return found;
}

TEST(ForkedHost, NoChildKeepsTheStoreLockAndARepairGoesOnAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // Seen with gdb: a child spins for good in the fork handler that resets
  // the log targets, on the sanitizer's stack-depot lock that an opener of
  // the parent held at the fork; its runtime does not hold that lock across
  // fork(), and the child keeps open the pipe the others sleep on, so the
  // test never ends.
  GTEST_SKIP() << "AddressSanitizer's allocator keeps no lock across fork(): a child forked "
                  "while an opener allocates can wait in it for good";
#endif
  const int code = logtest::runInChild(300, [] {
    clienttest::enableLogging();
    if (!storeAndReadBack("guid-first", "device-first")) return 2;
    // Children say they run (their fork handlers have run), then sleep
    // until the pipe closes.
    int sleepers[2];
    int running[2];
    if (pipe(sleepers) != 0 || pipe(running) != 0) return 3;
    std::atomic<bool> stop{false};
    std::vector<std::thread> openers;
    for (int t = 0; t < 2; ++t) {
      openers.emplace_back([&stop] {
        while (!stop.load()) {
          std::string token;
          std::string state;
          static_cast<void>(fetchDeviceTokenFromLocalStore("guid-first", token, state));
        }
      });
    }
    std::vector<pid_t> children;
    for (int i = 0; i < 40; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        close(sleepers[1]);
        char byte = 1;
        if (write(running[1], &byte, 1) != 1) _exit(1);
        static_cast<void>(read(sleepers[0], &byte, 1));
        _exit(0);
      }
      children.push_back(child);
    }
    for (size_t said = 0; said < children.size(); ++said) {
      char byte;
      if (read(running[0], &byte, 1) != 1) return 6;
    }
    stop = true;
    for (std::thread& opener : openers) opener.join();
    int holders = 0;
    int unread = 0;
    for (pid_t child : children) {
      const int held = lockFileDescriptors(child);
      holders += held > 0;
      unread += held < 0;
    }

    // A damaged store is made anew while every child still lives.
    std::ofstream(clienttest::storePath(), std::ios::trunc) << "no database at all";
    const Clock::time_point start = Clock::now();
    const bool repaired = storeAndReadBack("guid-after", "device-after");
    std::fprintf(stderr, "repair with 40 sleeping children: %lld ms\n", millisSince(start));
    close(sleepers[1]);
    close(sleepers[0]);
    close(running[0]);
    close(running[1]);
    int failedChildren = 0;
    for (pid_t child : children) {
      const int childCode = exitCode(child);
      if (childCode != 0) std::fprintf(stderr, "a sleeping child ended with %d\n", childCode);
      failedChildren += childCode != 0;
    }
    if (holders != 0) return 10 + std::min(holders, 100);
    if (unread != 0 || failedChildren != 0) return 5;
    return repaired ? 0 : 4;
  });
  // 10+n: n children held the lock file; 4: the repair failed; 5: a child ended early.
  EXPECT_EQ(0, code);
}

}  // namespace
