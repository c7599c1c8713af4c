// ZEL_fetchIDPResponseForKey and ZEL_KOBLogin against the identity stand-in:
// the authorization-code grant with its Cookie field, the device-token grant
// for a given device token, the device sign-in's encoded form, the callback
// documents of each outcome (checked by xmllint, never holding the device
// token) and what each leaves in the store and the session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/session/ZELLibData.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/records/ProfileTestSupport.h"
#include "tests/client/requests/RequestTestSupport.h"

using zel::session::ZELSessionTokens;

namespace {

using profiletest::outline;
using profiletest::schemaErrors;
using requesttest::Call;
using requesttest::Callbacks;
using requesttest::fieldValue;
using requesttest::qixArgs;
using requesttest::requestLine;
using requesttest::RequestTest;
using requesttest::tokenReply;
using zeltest::requestBody;
using zeltest::StandInReply;

// The tests pass name and value pairs through qixArgs and hand the resulting document to one of
// two calls. Their callbacks differ: fetchIDPResponseForKey answers with a document of its own
// making, KOBLogin with the service's reply as it came.
class SignInRequests : public RequestTest {
 protected:
  // The document's content picks the grant: with a key element it is the authorization code grant,
  // without one the given device token is traded. The two also differ in what they keep, the first
  // filling the session and the second the store.
  int fetchIDPResponse(const std::string& inDocument) {
    return started(
        ZELLibImpl().fetchIDPResponseForKey(session, inDocument.c_str(), Callbacks::record));
  }
  int login(const std::string& inDocument) {
    return started(ZELLibImpl().KOBLogin(session, inDocument.c_str(), Callbacks::record));
  }
};

// Leaves out the scope so that the default applies, and the key ends in three characters that form
// encoding must change.
const std::string kKeyDocument =
    qixArgs({{"clientId", "client-1"}, {"clientSecret", "secret-1"}, {"key", "KEY-7+/="}});

// The callback document's outline with the given status and no profile.
std::string statusOnly(const std::string& inStatus) {
  // This shape belongs to failures the service named itself. The status is put in unescaped
  // because the outline shows decoded text, as the "<weird & odd>" case relies on.
  return "ZELLibData(response(responseStatus=\"" + inStatus + "\"))";
}

TEST_F(SignInRequests, ASignInKeyIsTradedAndOnlyTheSessionTakesTheTokens) {
  standIn->script(
      {{200, tokenReply("U-KEY", "AT-key", "RT-key",
                        R"(,"device_token":"DT-key-secret","email":"k@example.test")")}});
  ASSERT_EQ(fetchIDPResponse(kKeyDocument), 0);
  Call call = awaitCall();
  EXPECT_EQ(call.status, 0);
  // An empty result means the schema check found nothing to report.
  EXPECT_EQ(schemaErrors(call.text, "replies/callback.rng"), "");
  EXPECT_EQ(outline(call.text),
            "ZELLibData(response(responseStatus=\"USER_AUTH_SUCCESS\"), profileData(UserData("
            "UserID=\"U-KEY\", Name=\"Ann Lee\", FirstName, LastName, Email=\"k@example.test\", "
            "CountryCode, DisplayName, MrktPermEmail, MrktPerm, AccessToken=\"AT-key\", "
            "RefreshToken=\"RT-key\")))");
  // The access and refresh tokens are meant for the host and appear in the document; the device
  // token came in the same reply and must not.
  EXPECT_EQ(call.text.find("DT-key-secret"), std::string::npos);

  ASSERT_EQ(requests().size(), 1u);
  const std::string raw = requests()[0];
  EXPECT_EQ(requestLine(raw), "POST /zel/token/v1 HTTP/1.1");
  EXPECT_EQ(fieldValue(raw, "Content-Type"), "application/x-www-form-urlencoded");
  // No scope element: the default, byte for byte.
  EXPECT_EQ(fieldValue(raw, "Cookie"),
            "response_type=code;scope=openid,VexilId;client_id=client-1;domain_id=VexilID;"
            "redirect_uri=oak-app1://path;");
  // The body is form encoded, so "KEY-7+/=" is sent as KEY-7%2b%2f%3d, while the Cookie field
  // above carries its values raw.
  EXPECT_EQ(requestBody(raw),
            "client_id=client-1&code=KEY-7%2b%2f%3d&client_secret=secret-1"
            "&grant_type=authorization_code");

  // Nothing stored; the session caches the grant for the next token request.
  std::vector<std::string> users;
  EXPECT_EQ(fetchSignInUserIDList(users), ZEL_ERROR_USER_DATA_NOT_PRESENT);
  ZELSessionTokens tokens = session->getTokens();
  EXPECT_EQ(tokens.refreshToken, "RT-key");
  EXPECT_EQ(tokens.userGuid, "U-KEY");
  EXPECT_EQ(tokens.clientId, "client-1");
  // The default scope is cached as if the host had given it, so the session records what was
  // really asked for.
  EXPECT_EQ(tokens.scope, "openid,VexilId");
  // The reply did hold a device token, yet the session does not take it.
  EXPECT_EQ(tokens.deviceToken, "");

  // An empty scope element is sent empty.
  standIn->script({{200, tokenReply("U-KEY", "AT-2", "RT-2")}});
  // An element that is present but empty is not the same as a missing one: only a missing scope
  // brings in the default. The state element is accepted but appears in neither the Cookie field
  // nor the body.
  ASSERT_EQ(fetchIDPResponse(qixArgs({{"clientId", "c 2"},
                                      {"clientSecret", "s&2"},
                                      {"key", "K2"},
                                      {"scope", ""},
                                      {"state", "ignored"}})),
            0);
  EXPECT_EQ(awaitCall().status, 0);
  ASSERT_EQ(requests().size(), 2u);
  // The client id "c 2" keeps its space here and becomes c+2 in the body, which shows that the two
  // are built separately from the host's value.
  EXPECT_EQ(fieldValue(requests()[1], "Cookie"),
            "response_type=code;scope=;client_id=c 2;domain_id=VexilID;"
            "redirect_uri=oak-app1://path;");
  EXPECT_EQ(requestBody(requests()[1]),
            "client_id=c+2&code=K2&client_secret=s%262&grant_type=authorization_code");
}

TEST_F(SignInRequests, TheNextTokenRequestRefreshesButWithoutAStoredProfileGets61) {
  standIn->script({{200, tokenReply("U-KEY", "AT-key", "RT-key")}});
  // The scope is spelled out to match the "openid" of the token request below; left out, the
  // session would have cached "openid,VexilId".
  ASSERT_EQ(fetchIDPResponse(qixArgs({{"clientId", "client-1"},
                                      {"clientSecret", "secret-1"},
                                      {"key", "K1"},
                                      {"scope", "openid"}})),
            0);
  ASSERT_EQ(awaitCall().status, 0);
  // The session's refresh token is used although no device token is stored;
  // the service's tokens come, but the profile cannot be stored without one.
  const std::string reply = tokenReply("U-KEY", "AT-next", "RT-next");
  standIn->script({{200, reply}});
  ASSERT_EQ(started(ZELLibImpl().fetchAccessToken(session, "client-1", "secret-1", "U-KEY", nullptr,
                                                  "openid", Callbacks::record)),
            0);
  Call call = awaitCall();
  EXPECT_EQ(call.status, ZEL_ERROR_IN_SAVE_USER_DATA);
  // A failed save does not withhold the tokens: the host gets the service's reply unchanged
  // together with the error status.
  EXPECT_EQ(call.text, reply);
  ASSERT_EQ(requests().size(), 2u);
  // RT-key can only have come from the session, since the key grant stored nothing.
  EXPECT_EQ(requestBody(requests()[1]),
            "grant_type=refresh_token&redirect_uri=oak-app1://path&client_id=client-1"
            "&client_secret=secret-1&refresh_token=RT-key&scope=openid");
  EXPECT_TRUE(logged("WARN",
                     "Unable to store user profile in local store with the response received in "
                     "fetchAccessTokenForRefreshToken"));
  // Nothing stored, and the session keeps what it had.
  std::vector<std::string> users;
  EXPECT_EQ(fetchSignInUserIDList(users), ZEL_ERROR_USER_DATA_NOT_PRESENT);
  std::string defaultUser;
  // The save fails as a whole, so no default user is left pointing at a profile that does not
  // exist.
  EXPECT_NE(fetchDefaultUserGUIDForClientID("client-1", defaultUser), 0);
  // RT-next reached the host but not the cache, which moves on only with a successful save.
  EXPECT_EQ(session->getTokens().refreshToken, "RT-key");
}

TEST_F(SignInRequests, EachFailureOfAKeyGrantHasItsDocument) {
  const struct {
    const char* what;
    StandInReply reply;
    int status;           // the callback's status
    // An error named by the service gives a document with the status alone, even if the reply
    // holds a userId. The other failures add a profile filled with whatever the reply offered:
    // without a refresh_token, UserID "U-1" and AccessToken "a" are still there. A field shown
    // without a value is an empty element.
    std::string outline;  // its document in outline form
  } kCases[] = {
      {"invalid_grant",
       {400, R"({"error":"invalid_grant","userId":"U-1"})"},
       83,
       statusOnly("invalid_grant")},
      {"an unknown error name",
       {400, R"({"error":"<weird & odd>"})"},
       1,
       statusOnly("<weird & odd>")},
      {"HTTP 401",
       {401, R"({"device_token":"DT-leak"})"},
       401,
       "ZELLibData(response(responseStatus=\"HTTP_ERROR_401\"), profileData(UserData(UserID, "
       "Name, FirstName, LastName, Email, CountryCode, DisplayName, MrktPermEmail, MrktPerm, "
       "AccessToken, RefreshToken)))"},
      {"no refresh_token",
       {200, R"({"userId":"U-1","access_token":"a","device_token":"DT-leak"})"},
       101,
       "ZELLibData(response(responseStatus=\"ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP\"), "
       "profileData(UserData(UserID=\"U-1\", Name, FirstName, LastName, Email, CountryCode, "
       "DisplayName, MrktPermEmail, MrktPerm, AccessToken=\"a\", RefreshToken)))"},
      {"no userId",
       {200, R"({"refresh_token":"r"})"},
       100,
       "ZELLibData(response(responseStatus=\"ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP\"), "
       "profileData(UserData(UserID, Name, FirstName, LastName, Email, CountryCode, "
       "DisplayName, MrktPermEmail, MrktPerm, AccessToken, RefreshToken=\"r\")))"},
      {"an empty reply",
       {200, ""},
       1,
       "ZELLibData(response(responseStatus=\"ZEL_ERROR_FAILURE\"), profileData(UserData("
       "UserID, Name, FirstName, LastName, Email, CountryCode, DisplayName, MrktPermEmail, "
       "MrktPerm, AccessToken, RefreshToken)))"},
      {"not JSON",
       {200, "DT-leak"},
       1,
       "ZELLibData(response(responseStatus=\"ZEL_ERROR_FAILURE\"), profileData(UserData("
       "UserID, Name, FirstName, LastName, Email, CountryCode, DisplayName, MrktPermEmail, "
       "MrktPerm, AccessToken, RefreshToken)))"},
  };
  // All cases share one session, so a single look at it after the loop covers every failure.
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    standIn->script({testCase.reply});
    ASSERT_EQ(fetchIDPResponse(kKeyDocument), 0);
    Call call = awaitCall();
    EXPECT_EQ(call.status, testCase.status);
    EXPECT_EQ(schemaErrors(call.text, "replies/callback.rng"), "");
    EXPECT_EQ(outline(call.text), testCase.outline);
    // The element name is searched for as well as the value, so even an empty device token element
    // would fail. Three of the replies carry DT-leak: HTTP 401, no refresh_token and not JSON.
    EXPECT_EQ(call.text.find("DeviceToken"), std::string::npos);
    EXPECT_EQ(call.text.find("DT-leak"), std::string::npos);
  }
  EXPECT_EQ(session->getTokens().refreshToken, "");  // no failure reaches the session
  EXPECT_TRUE(logged("WARN",
                     "Unable to extract required device token from response received in "
                     "fetchDeviceTokenForKey"));
}

TEST_F(SignInRequests, WithoutAKeyTheGivenDeviceTokenIsTradedAndStored) {
  // The reply offers a different device token on purpose, to show which of the two ends up in the
  // store.
  standIn->script({{200, tokenReply("U-DEV", "AT-d", "RT-d", R"(,"device_token":"DT-other")")}});
  ASSERT_EQ(fetchIDPResponse(qixArgs({{"clientId", "client-1"},
                                      {"clientSecret", "secret-1"},
                                      {"deviceId", "D-9"},
                                      {"deviceToken", "DT-9/+"},
                                      {"scope", "openid"},
                                      {"state", "st 1"}})),
            0);
  Call call = awaitCall();
  EXPECT_EQ(call.status, 0);
  EXPECT_EQ(schemaErrors(call.text, "replies/callback.rng"), "");
  EXPECT_NE(outline(call.text).find("responseStatus=\"USER_AUTH_SUCCESS\""), std::string::npos);
  // The search stops before the slash and the plus, so it finds the token raw or encoded.
  EXPECT_EQ(call.text.find("DT-9"), std::string::npos);
  // The state is sent with this grant, unlike the key grant. "DT-9/+" goes out as DT-9%2f%2b and
  // "st 1" as st+1.
  EXPECT_EQ(requestBody(requests().at(0)),
            "grant_type=device&device_id=D-9&device_token=DT-9%2f%2b&client_id=client-1"
            "&client_secret=secret-1&scope=openid&state=st+1");
  std::string token;
  std::string deviceId;
  ASSERT_EQ(fetchDeviceTokenFromLocalStore("U-DEV", token, deviceId), 0);
  EXPECT_EQ(token, "DT-9/+");  // the one the request used
  EXPECT_EQ(deviceId, "D-9");
  std::string defaultUser;
  // Storing the profile also makes the user the client's default, which later calls for the client
  // look up.
  ASSERT_EQ(fetchDefaultUserGUIDForClientID("client-1", defaultUser), 0);
  EXPECT_EQ(defaultUser, "U-DEV");

  // invalid_grant for this grant: the document carries the service's name.
  standIn->script({{400, R"({"error":"invalid_grant"})"}});
  // Scope and state are left out here: the scope falls back to the default, its comma encoded as
  // %2c, and the state field disappears from the body.
  ASSERT_EQ(fetchIDPResponse(qixArgs({{"clientId", "client-1"},
                                      {"clientSecret", "secret-1"},
                                      {"deviceId", "D-9"},
                                      {"deviceToken", "DT-9"}})),
            0);
  call = awaitCall();
  // The same number as for a key grant, so the host need not know which grant was refused.
  EXPECT_EQ(call.status, 83);
  EXPECT_EQ(outline(call.text), statusOnly("invalid_grant"));
  EXPECT_EQ(requestBody(requests().at(1)),
            "grant_type=device&device_id=D-9&device_token=DT-9&client_id=client-1"
            "&client_secret=secret-1&scope=openid%2cVexilId");
}

TEST_F(SignInRequests, TheDeviceSignInSendsItsValuesFormEncodedAndStoresTheUser) {
  // The name and the empty serviceAccounts list are there to show that the callback gets this text
  // unchanged, device token included.
  const std::string reply =
      R"({"device_token":"DT-kob","userId":"U-KOB","name":"K","serviceAccounts":[]})";
  standIn->script({{200, reply}});
  // Each value holds something the encoding must change. The last two bytes of the password are
  // one UTF-8 character and are escaped byte by byte, as %c3%a9.
  ASSERT_EQ(login(qixArgs({{"userName", "ann lee@example.test"},
                           {"userPassword", "p&w=1 \xc3\xa9"},
                           {"clientId", "client-1"},
                           {"clientSecret", "s+1"},
                           {"deviceId", "device 1"},
                           {"deviceName", "Ann's desk"},
                           {"scope", "openid,profile"},
                           {"state", "s/1"},
                           {"redirectUri", "a b"},
                           {"locale", "en US&x=1"}})),
            0);
  Call call = awaitCall();
  EXPECT_EQ(call.status, 0);
  EXPECT_EQ(call.text, reply);
  // Using at() makes a missing request throw and fail the test instead of reading past the end.
  const std::string raw = requests().at(0);
  EXPECT_EQ(requestLine(raw), "POST /zel/login/v1/device HTTP/1.1");
  EXPECT_EQ(fieldValue(raw, "Content-Type"), "application/x-www-form-urlencoded");
  // The field order is the library's own: device_name closes the body although the document gives
  // it before the scope. In "p&w=1" the ampersand and equals sign must become %26 and %3d, or the
  // service would read a second field named w.
  EXPECT_EQ(requestBody(raw),
            "username=ann+lee%40example.test&password=p%26w%3d1+%c3%a9&client_id=client-1"
            "&client_secret=s%2b1&device_id=device+1&scope=openid%2cprofile&state=s%2f1"
            "&redirect_uri=a+b&locale=en+US%26x%3d1&device_name=Ann%27s+desk");
  // Stored under the host's values, not their encoded forms.
  std::string token;
  std::string deviceId;
  // The lookup uses the id from the reply, while the device id comes from the host's document, as
  // the reply has none.
  ASSERT_EQ(fetchDeviceTokenFromLocalStore("U-KOB", token, deviceId), 0);
  EXPECT_EQ(token, "DT-kob");
  EXPECT_EQ(deviceId, "device 1");
  std::string defaultUser;
  ASSERT_EQ(fetchDefaultUserGUIDForClientID("client-1", defaultUser), 0);
  EXPECT_EQ(defaultUser, "U-KOB");
  EXPECT_EQ(session->getTokens().refreshToken, "");  // the session's cache stays

  // Only the required values: the body ends with the scope.
  standIn->script({{200, reply}});
  // Optional values given as empty texts are dropped with their names, so the body has no trailing
  // "state=" or "device_name=".
  ASSERT_EQ(login(qixArgs({{"userName", "u"},
                           {"userPassword", "p"},
                           {"clientId", "client-1"},
                           {"clientSecret", "s"},
                           {"deviceId", "d"},
                           {"deviceName", ""},
                           {"scope", "openid"},
                           {"state", ""},
                           {"redirectUri", ""},
                           {"locale", ""}})),
            0);
  EXPECT_EQ(awaitCall().status, 0);
  EXPECT_EQ(requestBody(requests().at(1)),
            "username=u&password=p&client_id=client-1&client_secret=s&device_id=d&scope=openid");
  // Only the first password is distinctive enough to search for; a lone "p" would turn up in
  // ordinary log text.
  EXPECT_EQ(logText().find("p&w=1"), std::string::npos);
}

TEST_F(SignInRequests, DeviceSignInRepliesAndTheirStatuses) {
  // The first row shows the order of the writes: the client's default user is set before the
  // missing device token makes the profile save fail with 61. Without a userId there is nobody to
  // set, and an error reply sets nobody even when it names U-X.
  const struct {
    const char* what;
    StandInReply reply;
    int status;               // the callback's status
    bool defaultUserWritten;  // client-1's default user is U-X afterwards
  } kCases[] = {
      {"no device_token", {200, R"({"userId":"U-X"})"}, 61, true},
      {"no userId", {200, R"({"device_token":"DT-x"})"}, 71, false},
      {"invalid_grant", {400, R"({"error":"invalid_grant","userId":"U-X"})"}, 83, false},
      {"invalid_credentials", {400, R"({"error":"invalid_credentials"})"}, 89, false},
      {"HTTP 503", {503, "later"}, 503, false},
      {"an empty reply", {200, ""}, 1, false},
  };
  for (const auto& testCase : kCases) {
    // The store file is deleted for each case because the first one leaves U-X as default user,
    // which would break the later rows that expect none.
    SCOPED_TRACE(testCase.what);
    ::unlink(clienttest::storePath().c_str());
    standIn->script({testCase.reply});
    ASSERT_EQ(login(qixArgs({{"userName", "u"},
                             {"userPassword", "p"},
                             {"clientId", "client-1"},
                             {"clientSecret", "s"},
                             {"deviceId", "d"},
                             {"scope", "openid"}})),
              0);
    Call call = awaitCall();
    EXPECT_EQ(call.status, testCase.status);
    // The reply's text reaches the host on failure too, so an empty reply gives an empty text.
    EXPECT_EQ(call.text, testCase.reply.body);
    std::string defaultUser;
    // A zero status means a default user was found, so the comparison checks presence and absence
    // alike.
    EXPECT_EQ(fetchDefaultUserGUIDForClientID("client-1", defaultUser) == 0,
              testCase.defaultUserWritten);
  }
  // The log gathers the lines of all the cases, so one check after the loop is enough for each.
  EXPECT_TRUE(logged("INFO", "Failed to save user profile data in ZELKOBLogin call"));
  EXPECT_TRUE(logged("WARN", "Error :invalid_grant while making ZELKOBLogin call "));
  EXPECT_TRUE(logged("WARN", "Empty responseMsg received in ZELKOBLogin!"));
}

}  // namespace
