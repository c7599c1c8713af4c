// Several processes and threads on one store file: nothing is lost, no error
// surfaces, and a writer killed mid-loop leaves every acknowledged write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "StoreTestSupport.h"
#include "store/VksLib.h"
#include "support/LogReader.h"
#include "support/SqliteCli.h"
#include "support/TestEnvironment.h"

// Runs worker processes and threads against one store file, then checks from the test process that
// what they reported as written can be read back. Workers are started with a mode and arguments
// and are reaped through their exit codes; the writer also reports finished record numbers through
// a pipe. Expected values are not passed around: both sides must build the same text from owner
// and number. The thread tests cover process exit during store calls, and many handles opened and
// freed at once within one process.
extern char** environ;

using storetest::freshStorePath;
using storetest::readValue;
using zeltest::sqliteQuery;

namespace {

// The tail varies the length from 0 to 96 characters: record 100 of worker0 is "value worker0/100
// vvv". The worker program must produce exactly this text.
std::string valueFor(const std::string& owner, int i) {
  return "value " + owner + "/" + std::to_string(i) + " " + std::string(i % 97, 'v');
}

// Starts the worker with the arguments; its stdout goes to outStdout when given.
pid_t startWorker(const std::vector<std::string>& args, int* outStdout = nullptr) {
  std::vector<std::string> all = {ZEL_STORE_WORKER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of the vector above, which must therefore stay unchanged until
  // the spawn is done.
  for (std::string& arg : all) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (outStdout != nullptr) {
    // Close-on-exec keeps both pipe ends out of the worker, while the dup2 copy on its stdout
    // stays open. An inherited extra write end would delay end of file.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  }
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno; callers see a failure as -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (outStdout != nullptr) {
    // The parent must drop its write end, or reading to end of file would block after the worker's
    // death. The caller owns the read end and closes it.
    close(pipeEnds[1]);
    *outStdout = pipeEnds[0];
  }
  return pid;
}

// A death by signal is given as 128 plus its number, so SIGKILL gives 137; -1 means the wait
// itself failed.
int waitExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads the numbers the writer printed within the time, or until end of file.
void readAcks(int fd, int timeoutMs, std::string& pending, std::set<int>& acks) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The remaining time is worked out anew in each pass, so a writer that keeps printing cannot
    // stretch the limit.
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          end - std::chrono::steady_clock::now())
                                          .count());
    pollfd p{fd, POLLIN, 0};
    // A negative time skips the poll, and the read below then blocks until data or end of file.
    if (timeoutMs >= 0 && (left <= 0 || poll(&p, 1, left) <= 0)) return;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return;
    pending.append(buffer, static_cast<size_t>(got));
    // Only whole lines count. After "12\n13" the 12 is taken and "13" stays in pending for the
    // next call; a line cut off by the kill is never an acknowledgement.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      acks.insert(std::stoi(pending.substr(0, nl)));
    }
  }
}

// The log the workers write, in this test's HOME.
std::string silvoLog() { return zeltest::logsFolder() + "/Silvo.log"; }

// The log lines after the first skip that a single-threaded worker wrote
// (its thread id is its process id), headed by its name.
std::string linesOfWorker(size_t skip, pid_t worker, const std::string& name) {
  std::string text = "log of worker " + name + " (" + std::to_string(worker) + "):\n";
  const std::vector<std::string> lines = zeltest::readLines(silvoLog());
  for (size_t i = skip; i < lines.size(); ++i) {
    zeltest::LogLine line;
    if (zeltest::parseLogLine(lines[i], line) && line.tid == std::to_string(worker))
      text += "  " + lines[i] + "\n";
  }
  return text;
}

}  // namespace

TEST(StoreLoad, EightProcessesWritingAndReadingLoseNothing) {
  const std::string path = freshStorePath();
  const int kWorkers = 8;
  const int kRecords = 200;
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(
        startWorker({"readwrite", path, std::to_string(w), std::to_string(kRecords)}));
    ASSERT_GT(workers.back(), 0);
  }
  // All workers must have ended before the log and the row count are read.
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(waitExitCode(workers[w]), 0) << "worker " << w;
  // The workers log into this test's HOME: no failed statement, no error line.
  const std::string log = zeltest::readFile(zeltest::testHome() + "/Library/Logs/Silvo.log");
  // Finding this line first proves that there is a log to search; the two absence checks below
  // would also pass on an empty text.
  EXPECT_NE(log.find("Successfully updated vks.db"), std::string::npos);
  EXPECT_EQ(log.find("Sql Query Failed"), std::string::npos);
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos);

  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data"),
            std::to_string(kWorkers * kRecords));
  VksLibRef* ref = vks_createLibRef(path.c_str());
  ASSERT_NE(ref, nullptr);
  for (int w = 0; w < kWorkers; ++w) {
    const std::string owner = "worker" + std::to_string(w);
    for (int i = 0; i < kRecords; ++i) {
      std::string value;
      ASSERT_EQ(readValue(ref, "load", owner, "k" + std::to_string(i), value), VKS_OK);
      ASSERT_EQ(value, valueFor(owner, i));
    }
  }
  EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
}

TEST(StoreLoad, WriterKilledMidLoopKeepsEveryAcknowledgedWrite) {
  const std::string path = freshStorePath();
  std::mt19937 random(12345);
  std::set<int> acks;
  int next = 0;
  for (int round = 0; round < 20; ++round) {
    int out = -1;
    pid_t writer = startWorker({"writer", path, std::to_string(next)}, &out);
    ASSERT_GT(writer, 0);
    std::string pending;
    // A slow start (sanitizers, a loaded machine) must not leave a round
    // without writes: the kill comes a random moment after the first new one.
    const size_t before = acks.size();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (acks.size() == before && std::chrono::steady_clock::now() < giveUp)
      readAcks(out, 50, pending, acks);
    readAcks(out, static_cast<int>(random() % 60), pending, acks);
    kill(writer, SIGKILL);
    EXPECT_EQ(waitExitCode(writer), 128 + SIGKILL) << "round " << round;
    readAcks(out, -1, pending, acks);  // what it printed before it died
    close(out);
    if (!acks.empty()) next = *acks.rbegin() + 1;

    VksLibRef* ref = vks_createLibRef(path.c_str());  // opens after every kill
    ASSERT_NE(ref, nullptr) << "round " << round;
    EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
  }
  // Every round waited for a new write of its own.
  ASSERT_GE(acks.size(), 20u);
  EXPECT_EQ(sqliteQuery(path, "PRAGMA integrity_check"), "ok");
  VksLibRef* ref = vks_createLibRef(path.c_str());
  ASSERT_NE(ref, nullptr);
  for (int i : acks) {
    std::string value;
    ASSERT_EQ(readValue(ref, "load", "writer", "k" + std::to_string(i), value), VKS_OK) << i;
    EXPECT_EQ(value, valueFor("writer", i));
  }
  EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
}

TEST(StoreRepair, TwoProcessesOpeningOneDamagedFileBothSucceedAndKeepTheirWrites) {
  const std::string path = freshStorePath();
  VksLibRef* ref = vks_createLibRef(path.c_str());
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(vks_freeLibRef(&ref), VKS_OK);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(zeltest::writeFile(path, std::string(8192, static_cast<char>('a' + round % 26))));
    const std::string first = "first" + std::to_string(round);
    const std::string second = "second" + std::to_string(round);
    const size_t logStart = zeltest::readLines(silvoLog()).size();
    const pid_t a = startWorker({"open-write", path, first});
    const pid_t b = startWorker({"open-write", path, second});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int exitA = waitExitCode(a);
    const int exitB = waitExitCode(b);
    const std::string keys =
        sqliteQuery(path, "SELECT key FROM vks_data WHERE domain='repair' ORDER BY key");
    // A failed round shows what each worker did, from its own log lines.
    if (exitA != 0 || exitB != 0 || keys != first + "\n" + second) {
      std::cerr << linesOfWorker(logStart, a, first) << linesOfWorker(logStart, b, second);
    }
    EXPECT_EQ(exitA, 0);
    EXPECT_EQ(exitB, 0);
    // Neither repair deleted the file the other had made and written.
    EXPECT_EQ(keys, first + "\n" + second);
  }
}

TEST(StoreThreads, TheProcessExitsCleanlyWhileAWorkerRunsStoreCalls) {
  const std::string path = freshStorePath();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Starts at -1 so that a command whose exit code is never set does not pass as 0.
    int exitCode = -1;
    // stderr too: a sanitizer's report of freed memory read at exit lands
    // there. That report may itself hang; the time limit fails it too.
    const std::string output =
        zeltest::runCommand("timeout --signal=KILL 60 " + zeltest::shellQuote(ZEL_STORE_WORKER) +
                                " exit-during-calls " + zeltest::shellQuote(path) + " 2>&1",
                            &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_EQ(output, "");
  }
}

TEST(StoreThreads, SixteenThreadsOpeningReadingAndWritingAtOnce) {
  const std::string path = freshStorePath();
  const int kThreads = 16;
  const int kRounds = 25;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      const std::string owner = "thread" + std::to_string(t);
      const std::string neighbour = "thread" + std::to_string((t + 1) % kThreads);
      for (int i = 0; i < kRounds; ++i) {
        VksLibRef* ref = vks_createLibRef(path.c_str());
        if (ref == nullptr) {
          ++failures[t];
          // Without a handle the rest of the round cannot run, so it counts as one failure.
          continue;
        }
        const std::string key = "k" + std::to_string(i);
        std::string value;
        if (vks_setValueForKey(ref, "load", owner.c_str(), key.c_str(),
                               valueFor(owner, i).c_str()) != VKS_OK ||
            readValue(ref, "load", owner, key, value) != VKS_OK || value != valueFor(owner, i)) {
          ++failures[t];
        }
        int neighbourResult = readValue(ref, "load", neighbour, key, value);
        // The neighbour may not have written this key yet, so a missing record is fine, but a
        // record that is found must hold the complete value. Thread 15 reads from thread 0.
        if (neighbourResult == VKS_OK ? value != valueFor(neighbour, i)
                                      : neighbourResult != VKS_NO_RECORD) {
          ++failures[t];
        }
        if (vks_freeLibRef(&ref) != VKS_OK) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // Owner and key together are unique, so 16 threads with 25 rounds must leave 400 rows.
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data"), std::to_string(kThreads * kRounds));
}
