/*
 * Prepares the environment of a connector test and sends its requests. Set-up starts the log
 * capture, clears the proxy variables and trusts the test CA, so a test that wants a proxy sets
 * its variable afterwards, in its own body. Requests go out as POST, and the result comes back
 * together with the body string.
 */
#include "tests/client/net/NetTestSupport.h"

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

Outcome post(const std::string& url, const std::string& path, const std::string& body,
             const HTTPHeaderMap& headers, int timeLimitSeconds, HTTPConnector* connector,
             const std::string& bodyBefore) {
  HTTPConnector own;
  HTTPConnector& used = connector != nullptr ? *connector : own;
  // The body starts as bodyBefore, so a caller can tell a cleared body from an untouched one.
  Outcome outcome{CONNECTOR_OK, bodyBefore};
  outcome.result = used.SendHTTPRequest(url, path, "POST", &headers, body, nullptr, &outcome.body,
                                        timeLimitSeconds);
  return outcome;
}

}  // namespace nettest
