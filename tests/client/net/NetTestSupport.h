// Helpers of the connector tests: a log-capturing fixture that trusts only
// the test CA and clears the proxy settings, one-call requests, and the
// sender side of the cancel port. Test threads only; a request may run on a
// second thread while the test's thread sends to the cancel port.
#pragma once

#include <cstdint>
#include <string>

#include "client/net/HTTPConnector.h"
#include "tests/base/platform/CapturedLog.h"
#include "tests/client/net/CancelSender.h"

namespace nettest {

class ConnectorTest : public platformtest::CapturedLogTest {
 protected:
  void SetUp() override;
  // True when some message is exactly levelAndText ("ERROR text").
  bool loggedLine(const std::string& levelAndText) const;
};

// What one request handed back.
struct Outcome {
  ConnectorResult result;  // the connector's result
  std::string body;        // the reply body text afterwards
};

// One request with a fresh connector (or the given one).
Outcome post(const std::string& url, const std::string& path, const std::string& body = "",
             const zel::net::HTTPHeaderMap& headers = {}, int timeLimitSeconds = 30,
             HTTPConnector* connector = nullptr, const std::string& bodyBefore = "");

// Removes every proxy setting from the environment.
void clearProxyEnvironment();

// A TCP listener on 127.0.0.1 that never accepts: connections are made, a
// TLS handshake is never answered. Closed with the object.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // "https://127.0.0.1:<port>"; empty when no listener could be made.
  const std::string& url() const { return address; }

 private:
  int listener = -1;    // the listening socket
  std::string address;  // its URL
};

}  // namespace nettest
