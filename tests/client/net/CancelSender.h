// The sender side of the connector's cancel port, for the tests and their
// probe programs: connect to "Cancel Port" + this process's id and send one
// message id. Any thread; each call uses a connection of its own.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>

namespace nettest {

// The address of the cancel port of a process ("Cancel Port" + its id, in
// the abstract namespace), with its length.
socklen_t cancelPortAddress(int processId, sockaddr_un& out);

// Connects to this process's cancel port ("Cancel Port" + pid), waiting
// until some request holds it; -1 when none does within the time.
int connectToCancelPort(int timeoutMillis = 60000);
// The same for the cancel port of another process.
int connectToCancelPortOf(int processId, int timeoutMillis = 60000);

// Sends one message id on a cancel-port connection and closes it.
bool sendMessage(int connection, std::int32_t messageId);

// Waits until the port has closed its side of a connection (it has read
// the sender's packet or refused it); false when it has not within the time.
bool closedByPeer(int connection, int timeoutMillis = 60000);

}  // namespace nettest
