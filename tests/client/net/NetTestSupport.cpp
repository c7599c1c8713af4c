#include "tests/client/net/NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/TestCertificates.h"

namespace nettest {

void ConnectorTest::SetUp() {
  platformtest::CapturedLogTest::SetUp();
  clearProxyEnvironment();
  zeltest::trustOnlyTestCa();
}

bool ConnectorTest::loggedLine(const std::string& levelAndText) const {
  // Splits at the first blank only, so "ERROR a b" looks for level "ERROR" and text "a b".
  std::size_t blank = levelAndText.find(' ');
  return logged(levelAndText.substr(0, blank), levelAndText.substr(blank + 1));
}

void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
}

SilentListener::SilentListener() {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof bound;
  if (bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return;
  address = "https://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
}

SilentListener::~SilentListener() {
  if (listener >= 0) close(listener);
}

Outcome post(const std::string& url, const std::string& path, const std::string& body,
             const zel::net::HTTPHeaderMap& headers, int timeLimitSeconds, HTTPConnector* connector,
             const std::string& bodyBefore) {
  HTTPConnector own;
  HTTPConnector& used = connector != nullptr ? *connector : own;
  Outcome outcome{CONNECTOR_OK, bodyBefore};
  outcome.result = used.SendHTTPRequest(url, path, "POST", &headers, body, nullptr, &outcome.body,
                                        timeLimitSeconds);
  return outcome;
}

}  // namespace nettest
