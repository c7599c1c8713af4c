// The cancel port and a host that forks during a request: the child closes
// its copies of the port's sockets, so once the request ends the name is
// free, and the parent's next request binds it and is cancelled by a
// message of this user, while the child still lives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "client/net/HTTPConnector.h"
#include "support/IdentityStandIn.h"
#include "tests/client/net/NetTestSupport.h"

namespace {

using nettest::ConnectorTest;
using nettest::Outcome;
using zeltest::IdentityStandIn;

const char kTokenPath[] = "/zel/token/v1";

TEST_F(ConnectorTest, AChildForkedDuringARequestKeepsNoCancelPort) {
  IdentityStandIn standIn;
  // Both answers come only at the time limit: only a cancel ends them sooner.
  standIn.script({{200, "first", {}, 30}, {200, "second", {}, 30}});
  auto first = std::async(std::launch::async,
                          [&] { return nettest::post(standIn.baseURL(), kTokenPath, "", {}, 30); });
  int connection = nettest::connectToCancelPort();
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(standIn.waitForRequests(1));

  // The child says it runs (its fork handlers have run), then sleeps until
  // the pipe closes.
  int sleeper[2];
  int running[2];
  ASSERT_EQ(0, pipe(sleeper));
  ASSERT_EQ(0, pipe(running));
  const pid_t child = fork();
  if (child == 0) {
    close(sleeper[1]);
    char byte = 1;
    if (write(running[1], &byte, 1) != 1) _exit(2);
    _exit(read(sleeper[0], &byte, 1) == 0 ? 0 : 1);
  }
  close(sleeper[0]);
  close(running[1]);
  char byte;
  ASSERT_EQ(1, read(running[0], &byte, 1));
  close(running[0]);
  ASSERT_TRUE(nettest::sendMessage(connection, 1));
  EXPECT_EQ(first.get().result, CONNECTOR_CANCELLED);

  auto second = std::async(
      std::launch::async, [&] { return nettest::post(standIn.baseURL(), kTokenPath, "", {}, 30); });
  ASSERT_TRUE(standIn.waitForRequests(2));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(nettest::sendMessage(nettest::connectToCancelPort(), 1));
  const Outcome outcome = second.get();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
          .count();
  close(sleeper[1]);
  int status = -1;
  EXPECT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(0, status);
  EXPECT_EQ(outcome.result, CONNECTOR_CANCELLED) << "ended " << millis << " ms after the cancel";
  EXPECT_FALSE(logged("DEBUG", "Running the request without a cancel port"));
  std::fprintf(stderr, "the next request ended %lld ms after its cancel\n",
               static_cast<long long>(millis));
}

}  // namespace
