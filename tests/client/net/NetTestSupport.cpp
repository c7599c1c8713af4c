#include "tests/client/net/NetTestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/ChildProcess.h"
#include "support/TestCertificates.h"

namespace nettest {

void ConnectorTest::SetUp() {
  platformtest::CapturedLogTest::SetUp();
  clearProxyEnvironment();
  zeltest::trustOnlyTestCa();
}

bool ConnectorTest::loggedLine(const std::string& levelAndText) const {
  std::size_t blank = levelAndText.find(' ');
  return logged(levelAndText.substr(0, blank), levelAndText.substr(blank + 1));
}

void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
}

Outcome post(const std::string& url, const std::string& path, const std::string& body,
             const HTTPHeaderMap& headers, int timeLimitSeconds, HTTPConnector* connector,
             const std::string& bodyBefore) {
  HTTPConnector own;
  HTTPConnector& used = connector != nullptr ? *connector : own;
  Outcome outcome{CONNECTOR_OK, bodyBefore};
  outcome.result = used.SendHTTPRequest(url, path, "POST", &headers, body, nullptr, &outcome.body,
                                        timeLimitSeconds);
  return outcome;
}

int connectToCancelPort(int timeoutMillis) {
  // Written out here rather than taken from the port, so the name is checked.
  std::string name = "Cancel Port" + std::to_string(getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  for (int waited = 0; waited <= timeoutMillis; waited += 5) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
    close(fd);
    zeltest::sleepMillis(5);
  }
  return -1;
}

bool sendMessage(int connection, std::int32_t messageId) {
  bool sent = send(connection, &messageId, sizeof messageId, MSG_NOSIGNAL) ==
              static_cast<ssize_t>(sizeof messageId);
  close(connection);
  return sent;
}

}  // namespace nettest
