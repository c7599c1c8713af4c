// The cancel port of a running request: a local socket named "Cancel Port"
// followed by the process id, to which this user's processes send a 4-byte
// message id; id 1 cancels the request. One port belongs to one request
// attempt on one thread; while it is open no other attempt of the process
// can bind the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::net {

// Message id that cancels the request holding the port.
constexpr int kCancelMessageId = 1;

// Name of the port for a process id ("Cancel Port1234").
std::string cancelPortName(int inProcessId);

class CancelPort {
 public:
  CancelPort() = default;
  ~CancelPort();  // closes the listener and every connection
  CancelPort(const CancelPort&) = delete;
  CancelPort& operator=(const CancelPort&) = delete;

  // Binds the name of this process; false when another request holds it or
  // no socket can be made. The port is then simply absent (with a WARN line
  // when a process of another user holds the name).
  [[nodiscard]] bool open();

  // Descriptors the wait watches: the listener, unless it rests after a
  // full batch, and the connections not yet read.
  std::vector<int> waitDescriptors() const;
  // How long the wait may last before the listener is watched again: 0 when
  // it is watched now.
  std::int64_t restLeftMicros() const;

  // Accepts a bounded number of waiting senders and reads what they sent,
  // without blocking; true once a message with the cancel id has come from
  // this user, after which the port is closed. Senders of other users are
  // refused and only counted. After a full batch the listener rests for a
  // short while, so a flood of connections cannot keep the wait awake.
  [[nodiscard]] bool serve();

  // Closes the listener and every connection, logging once how many
  // connections of other users were refused; the name is free again.
  void close();

 private:
  void acceptSenders();
  // Reads one connection; true when it delivered the cancel id.
  bool readSender(int connection, bool& outDone);

  int listener = -1;                    // the bound, listening socket; -1 when closed
  std::vector<int> connections;         // accepted senders whose message has not come yet
  unsigned long foreignSenders = 0;     // connections of other users refused since open
  std::int64_t listenerRestsUntil = 0;  // clock time the listener is left out of the wait until
};

}  // namespace zel::net
