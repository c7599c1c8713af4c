// The connector through squid with basic authentication, as https_proxy
// names it: the 407 to the tunnel answered once with the proxy pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging/Logger.h"
#include "client/net/HTTPConnector.h"
#include "support/IdentityStandIn.h"
#include "support/SquidProxy.h"
#include "tests/client/net/NetTestSupport.h"

namespace {

using nettest::ConnectorTest;
using nettest::Outcome;
using nettest::post;
using zeltest::IdentityStandIn;
using zeltest::SquidProxy;

const char kProxyUser[] = "zel-proxy-user";
// The colon matters: basic authentication joins user and password with one, so a password holding
// its own must still arrive whole. The log checks search for the part before it, which also finds
// a password cut there.
const char kProxyPassword[] = "proxy-secret-3b9d:x";

TEST_F(ConnectorTest, ThroughAnAuthenticatingProxy) {
  struct Case {
    const char* what;        // the credentials given
    const char* user;        // proxy user name, or null for none
    const char* password;    // its password
    ConnectorResult result;  // the connector's result
    std::size_t requests;    // requests that reached the stand-in
  };
  const Case cases[] = {
      {"the right pair", kProxyUser, kProxyPassword, CONNECTOR_OK, 1},
      {"a wrong password", kProxyUser, "wrong", CONNECTOR_PROXY_AUTH_FAILED, 0},
      {"no user name", nullptr, nullptr, CONNECTOR_PROXY_AUTH_REQUIRED, 0},
  };
  SquidProxy proxy(kProxyUser, kProxyPassword);
  // Set after the fixture's set-up, which clears this variable; the next test's set-up removes it
  // again.
  setenv("https_proxy", proxy.url().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentityStandIn standIn;
    standIn.script({{200, "through"}});
    HTTPConnector connector;
    // Without a pair the connector has nothing to answer the 407 with, which must give a different
    // result from a refused pair.
    if (c.user != nullptr) {
      ASSERT_TRUE(connector.setProxyCredentials(c.user, c.password));
    }
    Outcome outcome =
        post(standIn.baseURL(), "/zel/token/v1", "grant_type=device", {}, 30, &connector, "before");
    EXPECT_EQ(outcome.result, c.result);
    // The body went in as "before", so a failed request must empty it, not merely leave it alone.
    EXPECT_EQ(outcome.body, c.result == CONNECTOR_OK ? "through" : "");
    std::vector<std::string> requests = standIn.requests();
    ASSERT_EQ(requests.size(), c.requests);
    for (const std::string& raw : requests) {
      // The fixed fields reach the server; the proxy pair stays with the proxy.
      EXPECT_NE(raw.find("\r\nHost: ops\r\n"), std::string::npos);
      EXPECT_EQ(raw.find("Proxy-Authorization"), std::string::npos);
    }
  }
  // Looks through the log of all three cases together, so it does not tell which of them wrote the
  // line.
  EXPECT_TRUE(logged("ERROR",
                     "HTTP Request Status code received: 407. The proxy requires authentication."));
  EXPECT_EQ(logText().find("proxy-secret-3b9d"), std::string::npos);
}

// Each secret travels its own way: tokens[0] in the request body and a cookie, tokens[1] in the
// reply, tokens[2] in the query string.
TEST_F(ConnectorTest, ProxyPairAndTokensStayOutOfATraceLog) {
  const std::string tokens[] = {"device-token-secret-88a1", "refresh-token-secret-24c7",
                                "query-token-secret-5d0e"};
  SquidProxy proxy(kProxyUser, kProxyPassword);
  setenv("https_proxy", proxy.url().c_str(), 1);
  IdentityStandIn standIn;
  standIn.script({{200, "{\"access_token\":\"" + tokens[1] + "\"}"}});
  HTTPConnector connector;
  ASSERT_TRUE(connector.setProxyCredentials(kProxyUser, kProxyPassword));
  Outcome outcome =
      post(standIn.baseURL(), "/zel/invalidate_token/v1?token=" + tokens[2],
           "device_token=" + tokens[0], {{"Cookie", "t=" + tokens[0]}}, 30, &connector);
  // The request must succeed first, or some secrets might never have been handled and their
  // absence would prove nothing.
  ASSERT_EQ(outcome.result, CONNECTOR_OK);
  // Shows that trace messages are captured; otherwise the searches below could pass just because
  // the lower levels were dropped.
  Logger::getInstance()->logTrace("ZELLib", "trace level probe");
  ASSERT_TRUE(logged("TRACE", "trace level probe"));  // the log takes every level
  std::string text = logText();
  EXPECT_EQ(text.find("proxy-secret-3b9d"), std::string::npos);
  for (const std::string& token : tokens) EXPECT_EQ(text.find(token), std::string::npos) << token;
}

}  // namespace
