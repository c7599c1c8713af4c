// squid as the proxy of proxy tests: basic authentication with one user,
// its own configuration, password file, cache and log folder in the test's
// HOME, a free loopback port, started and stopped by the object. Used from
// the test's thread.
#pragma once

#include <string>

#include "support/ChildProcess.h"

namespace zeltest {

class SquidProxy {
 public:
  // Starts squid accepting only user with password; throws when it cannot
  // start, so a proxy test fails rather than skips.
  SquidProxy(const std::string& user, const std::string& password);
  ~SquidProxy();  // stops squid (shutdown_lifetime 0, so at once)
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  int port() const { return listenPort; }
  // "http://127.0.0.1:<port>", as https_proxy takes it.
  std::string url() const;

 private:
  bool startOnFreePort();

  std::string folder;    // configuration, password file, logs
  int listenPort = -1;   // squid's port
  ChildProcess process;  // squid itself
};

}  // namespace zeltest
