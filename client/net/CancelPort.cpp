#include "client/net/CancelPort.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/logging/Logger.h"
#include "base/os/ForkLocks.h"
#include "base/os/SystemCalls.h"

namespace zel::net {

namespace {

const char* const kTag = "ZELLib";

// A sender that connects and stays silent must not crowd out the others.
const std::size_t kMaxWaitingSenders = 8;
const int kListenBacklog = 8;
// Connections taken per wake-up: however many peers connect, the wait gets
// back to its transfer and its deadline after this many.
const int kMaxAcceptsPerServe = 16;
// After a full batch the listener is left out of the wait this long, so a
// flood of connections wakes the wait some twenty times a second instead of
// at once, and a sender of this user still gets through within a fraction
// of a second.
const std::int64_t kListenerRestMicros = 50 * 1000;

// The address in the abstract namespace: no file, nothing left behind.
socklen_t abstractAddress(const std::string& name, sockaddr_un& out) {
  std::memset(&out, 0, sizeof out);
  out.sun_family = AF_UNIX;
  std::size_t length =
      name.size() < sizeof out.sun_path - 1 ? name.size() : sizeof out.sun_path - 1;
  std::memcpy(out.sun_path + 1, name.data(), length);
  // The length marks where an abstract name ends, since zero bytes count as part of it. For
  // process 1234 the name has 15 characters, giving 2 + 1 + 15 = 18 on Linux; passing the full
  // structure size would bind a different name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Abstract names carry no permissions, so the sender's user is checked.
bool sentBySameUser(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof credentials && credentials.uid == geteuid();
}

// A name that another user's process holds leaves every request of this
// process uncancellable: that is worth a line, a request of our own is not.
void warnWhenHeldByAnotherUser(const sockaddr_un& address, socklen_t length) {
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return;
  ucred holder{};
  socklen_t size = sizeof holder;
  if (connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0 && size == sizeof holder &&
      holder.uid != geteuid()) {
    Logger::getInstance()->logWarn(kTag,
                                   "The cancel port's name is held by a process of user %u: "
                                   "this request cannot be cancelled",
                                   static_cast<unsigned>(holder.uid));
  }
  ::close(probe);
}

}  // namespace

std::string cancelPortName(int inProcessId) { return "Cancel Port" + std::to_string(inProcessId); }

CancelPort::~CancelPort() { close(); }

bool CancelPort::open() {
  close();
  // The listener and the connections belong to this request: a forked child
  // closes its copies, so the name is free once the request ends.
  int fd = zel::os::openParentOnly(
      [] { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = abstractAddress(cancelPortName(getpid()), address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    bool held = errno == EADDRINUSE;
    zel::os::closeParentOnly(fd);
    if (held) warnWhenHeldByAnotherUser(address, length);
    return false;
  }
  if (listen(fd, kListenBacklog) != 0) {
    zel::os::closeParentOnly(fd);
    return false;
  }
  listener = fd;
  return true;
}

std::vector<int> CancelPort::waitDescriptors() const {
  std::vector<int> descriptors;
  if (listener < 0) return descriptors;
  if (restLeftMicros() == 0) descriptors.push_back(listener);
  descriptors.insert(descriptors.end(), connections.begin(), connections.end());
  return descriptors;
}

std::int64_t CancelPort::restLeftMicros() const {
  if (listener < 0) return 0;
  const std::int64_t left = listenerRestsUntil - zel::os::nowMicros();
  return left > 0 ? left : 0;
}

bool CancelPort::serve() {
  if (listener < 0) return false;
  if (restLeftMicros() == 0) acceptSenders();
  for (std::size_t i = 0; i < connections.size();) {
    bool done = false;
    if (readSender(connections[i], done)) {
      close();
      return true;
    }
    if (done) {
      zel::os::closeParentOnly(connections[i]);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return false;
}

void CancelPort::acceptSenders() {
  for (int taken = 0;; ++taken) {
    if (taken == kMaxAcceptsPerServe) {
      listenerRestsUntil = zel::os::nowMicros() + kListenerRestMicros;
      return;
    }
    int connection = zel::os::openParentOnly(
        [this] { return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!sentBySameUser(connection)) {
      ++foreignSenders;
      zel::os::closeParentOnly(connection);
      continue;
    }
    if (connections.size() >= kMaxWaitingSenders) {
      zel::os::closeParentOnly(connections.front());
      connections.erase(connections.begin());
    }
    connections.push_back(connection);
  }
}

bool CancelPort::readSender(int connection, bool& outDone) {
  // One packet: the message id in the host's byte order, then data we ignore.
  unsigned char packet[64];
  ssize_t received;
  do {
    received = recv(connection, packet, sizeof packet, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    outDone = false;
    return false;
  }
  outDone = true;
  // A sender that hung up (0), a failed read (-1) and a packet under 4 bytes all end here:
  // finished, but no cancel.
  if (received < static_cast<ssize_t>(sizeof(std::int32_t))) return false;
  std::int32_t messageId;
  std::memcpy(&messageId, packet, sizeof messageId);
  return messageId == kCancelMessageId;
}

void CancelPort::close() {
  if (foreignSenders > 0) {
    Logger::getInstance()->logWarn(
        kTag, "Refused connections to the cancel port from other users: %lu", foreignSenders);
    foreignSenders = 0;
  }
  for (int connection : connections) zel::os::closeParentOnly(connection);
  connections.clear();
  zel::os::closeParentOnly(listener);
  listener = -1;
  listenerRestsUntil = 0;
}

}  // namespace zel::net
