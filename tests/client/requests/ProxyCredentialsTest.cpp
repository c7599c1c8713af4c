// The session's proxy pair around a request through squid with basic
// authentication: taken from the store by a session that has none (its
// Remember Me choice kept), saved after the request only with Remember Me on,
// only when it changed, and never when the proxy turned it down.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/session/ZELLibData.h"
#include "support/SquidProxy.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/requests/RequestTestSupport.h"

using zel::session::ZELProxyCredentials;

namespace {

using requesttest::Call;
using requesttest::Callbacks;
using requesttest::RequestTest;

const char kUser[] = "zel-proxy-user";
const char kPassword[] = "proxy-pass-8d2c:x";
const char kSaved[] =
    "Updated proxy credentials in local store in setProxyCredentialsInLocalStoreIfRequired";

class ProxyCredentials : public RequestTest {
 protected:
  // One continue-token request of the session through the proxy; its status.
  int requestThrough(ZELRef inSession) {
    standIn->script({{200, R"({"continue_token":"CT"})"}});
    EXPECT_EQ(
        started(ZELLibImpl().fetchContinueToken(inSession, "AT-1", "client-2", nullptr, nullptr,
                                                nullptr, nullptr, Callbacks::record)),
        0);
    return awaitCall().status;
  }
  static std::string stored() {
    std::string user;
    std::string password;
    return getProxyCredentialsFromLocalStore(user, password) ? user + ":" + password : "<none>";
  }
};

TEST_F(ProxyCredentials, SavedWithRememberMeOnlyWhenChangedAndAccepted) {
  zeltest::SquidProxy proxy(kUser, kPassword);
  setenv("https_proxy", proxy.url().c_str(), 1);
  // A second session made before anything was stored: it has no pair.
  ZELRef later = ZELLibImpl().createRefEx(&callbacks,
                                          ("127.0.0.1:" + std::to_string(standIn->port())).c_str());
  ASSERT_NE(later, nullptr);

  EXPECT_EQ(requestThrough(session), ZEL_ERROR_AUTH_PROXY_REQUIRED);
  EXPECT_EQ(stored(), "<none>");

  const struct {
    const char* what;
    const char* password;  // the session's proxy password
    bool rememberMe;       // the session's choice
    int status;            // the request's status
    std::string stored;    // the stored pair afterwards
    int saves;             // saves logged so far
  } kCases[] = {
      {"Remember Me off", kPassword, false, 0, "<none>", 0},
      {"Remember Me on", kPassword, true, 0, std::string(kUser) + ":" + kPassword, 1},
      {"the same pair again", kPassword, true, 0, std::string(kUser) + ":" + kPassword, 1},
      {"a pair the proxy refuses", "wrong", true, ZEL_ERROR_AUTH_PROXY_FAILED,
       std::string(kUser) + ":" + kPassword, 1},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    ASSERT_EQ(ZELLibImpl().setProxyCredentialsInZELLibSession(session, kUser, testCase.password,
                                                              testCase.rememberMe),
              0);
    EXPECT_EQ(requestThrough(session), testCase.status);
    EXPECT_EQ(stored(), testCase.stored);
    EXPECT_EQ(clienttest::countLogLines(kSaved), testCase.saves);
  }
  EXPECT_TRUE(logged("INFO",
                     "user has not selected 'Remember Me', proxy data is not saved in local "
                     "store"));

  // The session without a pair takes the stored one on its first request;
  // the Remember Me choice it already had stays.
  later->setProxyCredentials({"", "", true});
  EXPECT_EQ(requestThrough(later), 0);
  ZELProxyCredentials taken = later->getProxyCredentials();
  EXPECT_EQ(taken.proxyUserName, kUser);
  EXPECT_EQ(taken.proxyPassword, kPassword);
  EXPECT_TRUE(taken.rememberMe);
  EXPECT_EQ(clienttest::countLogLines(kSaved), 1);  // equal to the stored pair: not rewritten
  EXPECT_EQ(ZELLibImpl().releaseRef(&later), 0);

  EXPECT_EQ(logText().find("proxy-pass-8d2c"), std::string::npos);
  unsetenv("https_proxy");
}

TEST_F(ProxyCredentials, APairSetOnTheSessionMeanwhileIsNotOverwritten) {
  ASSERT_TRUE(setProxyCredentialsInLocalStore("stored-user", "stored-pass"));
  // What a request that found the session empty takes, while the host has
  // set a pair of its own in between.
  ASSERT_EQ(
      ZELLibImpl().setProxyCredentialsInZELLibSession(session, "host-user", "host-pass", true), 0);
  ZELProxyCredentials now = session->fillProxyCredentials("stored-user", "stored-pass");
  EXPECT_EQ(now.proxyUserName, "host-user");
  EXPECT_EQ(now.proxyPassword, "host-pass");
  EXPECT_TRUE(now.rememberMe);
  // Without a proxy the request goes straight; the host's pair is then saved.
  EXPECT_EQ(requestThrough(session), 0);
  EXPECT_EQ(stored(), "host-user:host-pass");
  // Also a request the service turns down saves a changed pair.
  ASSERT_EQ(
      ZELLibImpl().setProxyCredentialsInZELLibSession(session, "next-user", "next-pass", true), 0);
  standIn->script({{500, "busy"}});
  ASSERT_EQ(started(ZELLibImpl().fetchContinueToken(session, "AT-1", "client-2", nullptr, nullptr,
                                                    nullptr, nullptr, Callbacks::record)),
            0);
  EXPECT_EQ(awaitCall().status, 500);
  EXPECT_EQ(stored(), "next-user:next-pass");
}

}  // namespace
