// The test build's connector, which alone may speak plain HTTP: to the
// stand-in directly and through squid, where the 407 comes as the reply's
// own status rather than the tunnel's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/net/HTTPConnector.h"
#include "support/IdentityStandIn.h"
#include "support/SquidProxy.h"
#include "tests/client/net/NetTestSupport.h"

namespace {

using nettest::ConnectorTest;
using nettest::post;
using zeltest::IdentityStandIn;

TEST_F(ConnectorTest, PlainHTTPToTheTestServer) {
  IdentityStandIn standIn = IdentityStandIn::plainHTTP();
  standIn.script({{200, "plain"}});
  nettest::Outcome outcome = post(standIn.baseURL(), "/zel/token/v1", "a=1");
  EXPECT_EQ(outcome.result, CONNECTOR_OK);
  EXPECT_EQ(outcome.body, "plain");
  ASSERT_EQ(standIn.requests().size(), 1u);
  EXPECT_NE(standIn.requests()[0].find("\r\nContent-Length:     3\r\n"), std::string::npos);
}

TEST_F(ConnectorTest, PlainHTTPThroughAnAuthenticatingProxy) {
  struct Case {
    const char* password;    // password given with the right user name
    ConnectorResult result;  // the connector's result
  };
  const Case cases[] = {{"right", CONNECTOR_OK}, {"wrong", CONNECTOR_PROXY_AUTH_FAILED}};
  zeltest::SquidProxy proxy("plain-user", "right");
  setenv("http_proxy", proxy.url().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    IdentityStandIn standIn = IdentityStandIn::plainHTTP();
    standIn.script({{200, "proxied"}});
    HTTPConnector connector;
    ASSERT_TRUE(connector.setProxyCredentials("plain-user", c.password));
    nettest::Outcome outcome = post(standIn.baseURL(), "/zel/token/v1", "", {}, 30, &connector);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == CONNECTOR_OK) {
      EXPECT_EQ(outcome.body, "proxied");
    }
  }
}

}  // namespace
