/*
 * Plays the sending end of a cancel: it builds the port's abstract socket address from a process
 * id, retries a connect until that name can be reached, then sends one message id as a packet.
 * sendMessage closes the connection it is given, while closedByPeer needs one that is still open
 * on this side.
 */
#include "tests/client/net/CancelSender.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

namespace nettest {

socklen_t cancelPortAddress(int processId, sockaddr_un& out) {
  // Written out here rather than taken from the port, so the name is checked.
  std::string name = "Cancel Port" + std::to_string(processId);
  // Clearing leaves sun_path[0] at zero, which marks an abstract name; the text follows from index
  // 1.
  out = sockaddr_un{};
  out.sun_family = AF_UNIX;
  std::memcpy(out.sun_path + 1, name.data(), name.size());
  // An abstract name is as long as this length says, with no terminator: for id 1234 it is 2 + 1 +
  // 15 = 18.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int connectToCancelPort(int timeoutMillis) {
  return connectToCancelPortOf(getpid(), timeoutMillis);
}

int connectToCancelPortOf(int processId, int timeoutMillis) {
  sockaddr_un address;
  socklen_t length = cancelPortAddress(processId, address);
  // Counts the sleeps alone: a limit of 0 still makes one attempt, 10 makes three.
  for (int waited = 0; waited <= timeoutMillis; waited += 5) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

bool sendMessage(int connection, std::int32_t messageId) {
  bool sent = send(connection, &messageId, sizeof messageId, MSG_NOSIGNAL) ==
              static_cast<ssize_t>(sizeof messageId);
  close(connection);
  return sent;
}

bool closedByPeer(int connection, int timeoutMillis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    char byte;
    ssize_t received = recv(connection, &byte, 1, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno == ECONNRESET)) return true;
    if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left counts as time up.
    if (left.count() <= 0) return false;
    pollfd wake{connection, POLLIN, 0};
    // The result of poll is not needed, as the next recv decides.
    static_cast<void>(poll(&wake, 1, static_cast<int>(left.count())));
  }
}

}  // namespace nettest
