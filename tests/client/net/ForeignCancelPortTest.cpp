// The cancel port against another user's processes: connect loops of
// another user neither stretch a request past its limit, nor fill the log,
// nor cost the process much CPU, and a cancel of this user still gets
// through them; a name another user holds is reported while the request
// still runs to its limit. Needs root, to run those processes as nobody.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/net/CancelPort.h"
#include "client/net/HTTPConnector.h"
#include "tests/client/net/NetTestSupport.h"

namespace {

using nettest::ConnectorTest;
using zel::net::kCancelMessageId;

const char kTokenPath[] = "/zel/token/v1";
const uid_t kNobody = 65534;
// How long a helper process of another user lives at most.
const int kHelperSeconds = 30;

// In a forked child: becomes nobody, or ends.
void becomeNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
}

// A process of another user that connects to the cancel port of target and
// closes again, over and over, until it is killed or its time is up; it
// writes one byte to connected once its first connection was made.
pid_t startConnectLoop(pid_t target, int connected) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  becomeNobody();
  sockaddr_un address;
  socklen_t length = nettest::cancelPortAddress(target, address);
  bool told = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHelperSeconds);
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) _exit(4);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && !told)
      told = write(connected, "c", 1) == 1;
    close(fd);
  }
  _exit(0);
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(ConnectorTest, ConnectLoopsOfAnotherUserCostLittleAndLetACancelThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "processes of another user need root";
  const int kLoops = 4;
  const int kLimitSeconds = 3;
  const struct {
    const char* flood;         // what happens during the loops
    bool cancelled;            // a cancel of this user is sent once every loop connected
    ConnectorResult expected;  // how the request ends
  } cases[] = {
      {"loops only", false, CONNECTOR_TIMED_OUT},
      {"loops and a cancel of this user", true, CONNECTOR_CANCELLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flood);
    nettest::SilentListener listener;
    ASSERT_FALSE(listener.url().empty());
    std::size_t linesBefore = lineCount(logText());
    int connected[2];
    ASSERT_EQ(pipe(connected), 0);
    auto start = std::chrono::steady_clock::now();
    // The request runs in a child under an alarm: a wait that outlasts its
    // limit by far ends the child instead of the test.
    pid_t request = fork();
    ASSERT_GE(request, 0);
    if (request == 0) {
      alarm(20);
      ConnectorResult result =
          nettest::post(listener.url(), kTokenPath, "", {}, kLimitSeconds).result;
      _exit(result == c.expected ? 0 : 1);
    }
    std::vector<pid_t> loops;
    for (int i = 0; i < kLoops; ++i) loops.push_back(startConnectLoop(request, connected[1]));
    close(connected[1]);
    bool flooding = true;
    for (int i = 0; i < kLoops && flooding; ++i) {
      char byte = 0;
      flooding = read(connected[0], &byte, 1) == 1;
    }
    close(connected[0]);
    if (c.cancelled && flooding) {
      EXPECT_TRUE(nettest::sendMessage(nettest::connectToCancelPortOf(request), kCancelMessageId));
    }
    int status = -1;
    rusage usage{};
    wait4(request, &status, 0, &usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (pid_t loop : loops) stop(loop);
    EXPECT_TRUE(flooding) << "a loop of the other user never connected";
    ASSERT_TRUE(WIFEXITED(status)) << "the request outlasted its limit by far";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the request did not end as expected";
    // Loose: the limit is 3 s, the loops would run for 30.
    EXPECT_LT(seconds, 15.0);
    // A resource bound, not a time: the loops keep the request's process
    // busy for a few accepts a wake-up, twenty wake-ups a second.
    EXPECT_LT(cpuSeconds(usage), 0.5);
    std::printf("[ figure ] %s: %.2f s of CPU over %.2f s\n", c.flood, cpuSeconds(usage), seconds);
    std::string text = logText();
    EXPECT_LE(lineCount(text) - linesBefore, 10u) << text.substr(text.size() - 2000);
  }
}

TEST_F(ConnectorTest, ANameHeldByAnotherUserIsReportedAndTheRequestRunsToItsLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "processes of another user need root";
  nettest::SilentListener listener;
  ASSERT_FALSE(listener.url().empty());
  pid_t self = getpid();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    becomeNobody();
    sockaddr_un address;
    socklen_t length = nettest::cancelPortAddress(self, address);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 4) != 0)
      _exit(5);
    if (write(ready[1], "r", 1) != 1) _exit(6);
    sleep(kHelperSeconds);
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user could not take the name";
  close(ready[0]);
  alarm(20);
  ConnectorResult result = nettest::post(listener.url(), kTokenPath, "", {}, 2).result;
  alarm(0);
  stop(holder);
  EXPECT_EQ(result, CONNECTOR_TIMED_OUT);
  EXPECT_TRUE(logged("WARN",
                     "The cancel port's name is held by a process of user 65534: this request "
                     "cannot be cancelled"));
}

}  // namespace
