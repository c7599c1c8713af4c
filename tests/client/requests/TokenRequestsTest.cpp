// ZEL_fetchAccessToken against the identity stand-in: the two grants on the
// wire after a device sign-in, the store and session they leave, the
// argument checks of every request operation, and each reply the service
// may give with the status the host then receives.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "client/session/ZELLibData.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/records/ProfileTestSupport.h"
#include "tests/client/requests/RequestTestSupport.h"

using zel::records::kClientDomain;
using zel::records::kDefaultSubDomain;
using zel::records::kDeviceIdKey;
using zel::session::ZELSessionTokens;

namespace {

using requesttest::Call;
using requesttest::Callbacks;
using requesttest::fieldValue;
using requesttest::qixArgs;
using requesttest::requestLine;
using requesttest::RequestTest;
using requesttest::tokenReply;
using zeltest::requestBody;
using zeltest::StandInReply;

// Distinctive secrets, so that the log and the store file can be searched.
const char kDeviceToken[] = "DT-3c1f-device-token";
const char kSecret[] = "client-secret-77e0";
const char kAccess1[] = "AT-9a41-access-one";
const char kRefresh1[] = "RT-51bd-refresh-one";
const char kRefresh2[] = "RT-0e6c-refresh-two";
const char kSignInReply[] =
    R"({"device_token":"DT-3c1f-device-token","userId":"U-ANN","name":"Ann Lee","email":"ann@example.test","serviceAccounts":[{"ident":"sa-1","serviceCode":"X"}]})";

// Fixture for the token workflow. Both helpers hand work to a request that answers later: they
// check or return the result of the start, and the outcome comes through Callbacks::record, to be
// collected with awaitCall(). A test that starts a request and does not await its call would mix
// that call up with the next one.
class TokenRequests : public RequestTest {
 protected:
  // Starts ZEL_fetchAccessToken for U-ANN on client-1 with the scope.
  int fetchToken(const std::string& inScope = "openid", const char* inSecret = kSecret) {
    // The value returned is that of the start alone. 0 means a callback will follow; an error code
    // means the request was refused at once and there is no call to await.
    return started(ZELLibImpl().fetchAccessToken(session, "client-1", inSecret, "U-ANN", nullptr,
                                                 inScope.c_str(), Callbacks::record));
  }

  // The signed-in user of every test.
  void signInAnn() {
    standIn->script({{200, kSignInReply}});
    const std::string document = qixArgs({{"userName", "ann@example.test"},
                                          {"userPassword", "password-6f2d"},
                                          {"clientId", "client-1"},
                                          {"clientSecret", kSecret},
                                          {"deviceId", "device-1"},
                                          {"scope", "openid"}});
    // A failed ASSERT in this helper ends only the helper. The calling test goes on without a
    // signed-in user, so its later failures can be mere consequences of this one.
    ASSERT_EQ(started(ZELLibImpl().KOBLogin(session, document.c_str(), Callbacks::record)), 0);
    Call call = awaitCall();
    ASSERT_EQ(call.status, 0);
    ASSERT_EQ(call.text, kSignInReply);
  }
};

// The whole body is compared as one string, so the order of the fields is part of what the tests
// fix. The joined parts are constant char arrays, which are ready before this string is built
// during start-up.
const std::string kDeviceGrant = std::string("grant_type=device&device_id=device-1&device_token=") +
                                 kDeviceToken + "&client_id=client-1&client_secret=" + kSecret +
                                 "&scope=openid";

// The redirect_uri is expected with its colon and slashes unescaped, although a blank in the scope
// is sent as a plus sign. As with the device grant, the field order matters.
std::string refreshGrant(const std::string& inRefreshToken) {
  return std::string("grant_type=refresh_token&redirect_uri=oak-app1://path&client_id=client-1") +
         "&client_secret=" + kSecret + "&refresh_token=" + inRefreshToken + "&scope=openid";
}

// Follows one user through the token life cycle. Each successful grant replaces the refresh token
// cached in the session, and the next request for the same client, user and scope must send the
// newest one. The expected bodies are therefore a chain, and changing one scripted reply changes
// the request after it.
TEST_F(TokenRequests, SignInThenTheDeviceGrantThenRefreshGrantsWithTheRotatedToken) {
  signInAnn();
  std::string token;
  std::string deviceId;
  // Read straight from the local store and not from the session, so this shows that the sign-in
  // itself has written the token and the device id.
  ASSERT_EQ(fetchDeviceTokenFromLocalStore("U-ANN", token, deviceId), 0);
  EXPECT_EQ(token, kDeviceToken);
  EXPECT_EQ(deviceId, "device-1");

  // The grant's own device_token member is not what the store keeps.
  const std::string first =
      tokenReply("U-ANN", kAccess1, kRefresh1, R"(,"device_token":"DT-from-the-grant")");
  const std::string second = tokenReply("U-ANN", "AT-two", kRefresh2);
  const std::string third = tokenReply("U-ANN", "AT-three", "RT-three");
  // Three replies for three fetches, used in order. The first answers the device grant and hands
  // out kRefresh1, the second answers the grant with kRefresh1 and hands out kRefresh2, and the
  // third answers the grant with kRefresh2 and leaves RT-three behind.
  standIn->script({{200, first}, {200, second}, {200, third}});
  for (const std::string& expected : {first, second, third}) {
    // Each round waits for its callback before the next fetch starts. Without the wait, the next
    // request could be built before the rotated refresh token is in the session.
    ASSERT_EQ(fetchToken(), 0);
    Call call = awaitCall();
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.text, expected);  // the reply as it came
  }
  std::vector<std::string> raw = requests();
  // One sign-in and three grants make four. This has to be an ASSERT, since the loop below indexes
  // up to raw[3].
  ASSERT_EQ(raw.size(), 4u);
  const std::string kBodies[] = {kDeviceGrant, refreshGrant(kRefresh1), refreshGrant(kRefresh2)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // raw[0] is the sign-in, so grant i is found at raw[i + 1]: i = 0 is the device grant, i = 1
    // and i = 2 are the refresh grants.
    EXPECT_EQ(requestLine(raw[i + 1]), "POST /zel/token/v1 HTTP/1.1");
    EXPECT_EQ(fieldValue(raw[i + 1], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requestBody(raw[i + 1]), kBodies[i]);
  }

  // The store: the profile without access and refresh tokens, the device
  // token of the sign-in, the client's default user and the device id.
  const std::string profile = profiletest::storedProfile("U-ANN");
  EXPECT_NE(profile.find("<UserID>U-ANN</UserID>"), std::string::npos) << profile;
  // The element names are searched for, not the token values, so even an empty AccessToken or
  // RefreshToken element in the stored profile would fail the test.
  EXPECT_EQ(profile.find("AccessToken"), std::string::npos) << profile;
  EXPECT_EQ(profile.find("RefreshToken"), std::string::npos) << profile;
  EXPECT_EQ(profile.find("DT-from-the-grant"), std::string::npos) << profile;
  // Read a second time because the first grant's reply carried another device_token. The store
  // must still hold the one from the sign-in.
  ASSERT_EQ(fetchDeviceTokenFromLocalStore("U-ANN", token, deviceId), 0);
  EXPECT_EQ(token, kDeviceToken);
  std::string defaultUser;
  ASSERT_EQ(fetchDefaultUserGUIDForClientID("client-1", defaultUser), 0);
  EXPECT_EQ(defaultUser, "U-ANN");
  ASSERT_EQ(fetchDeviceIDFromLocalStore(deviceId), 0);
  EXPECT_EQ(deviceId, "device-1");
  // The session keeps what the store does not: the refresh token of the last reply. Its device
  // token is also still the one from the sign-in.
  ZELSessionTokens tokens = session->getTokens();
  EXPECT_EQ(tokens.refreshToken, "RT-three");
  EXPECT_EQ(tokens.userGuid, "U-ANN");
  EXPECT_EQ(tokens.deviceToken, kDeviceToken);

  // Another scope is another grant: the device token again.
  standIn->script({{200, tokenReply("U-ANN", "AT-4", "RT-4")}});
  // The session holds RT-three, but it was granted for "openid". Asking for "openid profile" must
  // not use it, so the body goes back to grant_type=device, with the blank in the scope sent as a
  // plus sign.
  ASSERT_EQ(fetchToken("openid profile"), 0);
  EXPECT_EQ(awaitCall().status, 0);
  raw = requests();
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_EQ(requestBody(raw[4]), std::string("grant_type=device&device_id=device-1&device_token=") +
                                     kDeviceToken + "&client_id=client-1&client_secret=" + kSecret +
                                     "&scope=openid+profile");

  // No secret in the log at TRACE, nor in the store file's bytes.
  const std::string log = logText();
  // The raw bytes are read, past the store's own functions. The device token was read back from
  // the store above, so its absence here means that it is not kept there as plain text.
  const std::string file = zeltest::readFile(clienttest::storePath());
  for (const char* secret : {kDeviceToken, kSecret, kAccess1, kRefresh1, kRefresh2, "password-6f2d",
                             "DT-from-the-grant"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(file.find(secret), std::string::npos);
  }
  // The search covered the lines below INFO too.
  EXPECT_TRUE(
      logged("DEBUG", "Processing HTTP response received for fetchAccessTokenForRefreshToken ..."));
  EXPECT_TRUE(logged("DEBUG", "Encoding url..."));
}

// Both refusals come from the start itself, before anything is sent. The device token is looked
// for first: with neither record present the token's error is reported, and the device id's error
// appears only once a token is stored.
TEST_F(TokenRequests, NoStoredDeviceTokenAndNoCachedRefreshTokenStartsNothing) {
  ASSERT_EQ(fetchToken(), ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT);
  EXPECT_TRUE(logged("WARN",
                     "Failed in fetching device token from local store while generating "
                     "accessToken"));
  signInAnn();
  {
    // The inner block ends the life of this store wrapper before fetchToken() runs. Only the
    // device id record is deleted; the device token from the sign-in stays, which lets the next
    // fetch get past the first check.
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSDeleteRecordForFields(kClientDomain, kDefaultSubDomain, kDeviceIdKey));
  }
  EXPECT_EQ(fetchToken(), ZEL_ERROR_DEVICE_ID_NOT_PRESENT);
  EXPECT_EQ(requests().size(), 1u);  // only the sign-in
}

// There is no sign-in here, so nothing is stored for U-ANN. With an empty session such a fetch is
// refused at the start, but with tokens cached for another user it starts and sends a device grant
// with empty device_id and device_token. Bob's tokens must not appear in it.
TEST_F(TokenRequests, ACachedRefreshTokenOfAnotherUserLeavesTheDeviceGrantEmpty) {
  // Client and scope are the same as in the fetch below, so the user is the one thing that keeps
  // the cached refresh token from being used.
  session->setTokens({"client-1", "RT-of-bob", "DT-of-bob", "U-BOB", "openid"});
  standIn->script({{400, R"({"error":"invalid_grant"})"}});
  ASSERT_EQ(fetchToken(), 0);
  Call call = awaitCall();
  EXPECT_EQ(call.status, ZEL_ERROR_INVALID_GRANT);
  EXPECT_EQ(call.text, R"({"error":"invalid_grant"})");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requestBody(requests()[0]),
            std::string("grant_type=device&device_id=&device_token=&client_id=client-1") +
                "&client_secret=" + kSecret + "&scope=openid");
  EXPECT_EQ(session->getTokens().userGuid, "U-BOB");  // a failure changes nothing
}

// Table of calls with one bad argument each. They all return the same code, so the WARN line is
// what tells which check refused the call. A new check needs its own row with its own text.
TEST_F(TokenRequests, EveryRequestOperationChecksItsArguments) {
  ZELLibImpl impl;
  const ZELCallbackFn cb = Callbacks::record;
  ZELRef s = session;
  const std::string doc = qixArgs({{"clientId", "c"}});
  const struct {
    // The lambdas capture by reference. impl, s, cb and doc are declared before the table and
    // outlive the loop that calls them.
    std::function<int()> start;  // the call
    const char* line;            // its WARN line
  } kCases[] = {
      {[&] { return impl.fetchAccessToken(nullptr, "c", "s", "u", nullptr, "sc", cb); },
       "Invalid argument ZEL_Ref while invoking ZEL_fetchAccessToken"},
      {[&] { return impl.fetchAccessToken(s, "", "s", "u", nullptr, "sc", cb); },
       "Invalid argument inClientID while invoking ZEL_fetchAccessToken"},
      {[&] { return impl.fetchAccessToken(s, "c", nullptr, "u", nullptr, "sc", cb); },
       "Invalid argument inClientSecret while invoking ZEL_fetchAccessToken"},
      {[&] { return impl.fetchAccessToken(s, "c", "s", "", nullptr, "sc", cb); },
       "Invalid argument inUserAccountGuid while invoking ZEL_fetchAccessToken"},
      {[&] { return impl.fetchAccessToken(s, "c", "s", "u", nullptr, nullptr, cb); },
       "Invalid argument inScope while invoking ZEL_fetchAccessToken"},
      {[&] { return impl.fetchAccessToken(s, "c", "s", "u", "anything", "sc", nullptr); },
       "Invalid argument inCallbackFn while invoking ZEL_fetchAccessToken"},
      {[&] { return impl.fetchIDPResponseForKey(nullptr, doc.c_str(), cb); },
       "Invalid argument ZEL_Ref while invoking ZEL_fetchIDPResponseForKey"},
      {[&] { return impl.fetchIDPResponseForKey(s, "", cb); },
       "Invalid argument inData while invoking ZEL_fetchIDPResponseForKey"},
      {[&] { return impl.fetchIDPResponseForKey(s, doc.c_str(), nullptr); },
       "Invalid argument inCallbackFn while invoking ZEL_fetchIDPResponseForKey"},
      {[&] { return impl.fetchIDPResponseForKey(s, "<qixArgs>", cb); },
       "Failed to init input XML while invoking ZEL_fetchIDPResponseForKey"},
      {[&] { return impl.revokeDeviceToken(nullptr, "u", nullptr, nullptr, cb); },
       "Invalid argument ZEL_Ref while invoking ZEL_revokeDeviceToken"},
      {[&] { return impl.revokeDeviceToken(s, nullptr, nullptr, nullptr, cb); },
       "Invalid argument inUserAccountGuid while invoking ZEL_revokeDeviceToken"},
      {[&] { return impl.revokeDeviceToken(s, "u", &impl, &impl, nullptr); },
       "Invalid argument inCallbackFn while invoking ZEL_revokeDeviceToken"},
      {[&] {
         // The four arguments after the target client id are null here and in the next row, then
         // filled, then empty strings. The expected line names another argument in each of these
         // rows.
         return impl.fetchContinueToken(nullptr, "b", "t", nullptr, nullptr, nullptr, nullptr, cb);
       },
       "Invalid argument ZEL_Ref while invoking ZEL_fetchContinueToken"},
      {[&] { return impl.fetchContinueToken(s, "", "t", nullptr, nullptr, nullptr, nullptr, cb); },
       "Invalid argument inBearerToken while invoking ZEL_fetchContinueToken"},
      {[&] { return impl.fetchContinueToken(s, "b", nullptr, "r", "s", "t", "l", cb); },
       "Invalid argument inTargetClientId while invoking ZEL_fetchContinueToken"},
      {[&] { return impl.fetchContinueToken(s, "b", "t", "", "", "", "", nullptr); },
       "Invalid argument inCallbackFn while invoking ZEL_fetchContinueToken"},
      {[&] { return impl.KOBLogin(nullptr, doc.c_str(), cb); },
       "Invalid argument ZEL_Ref while invoking ZEL_KOBLogin"},
      {[&] { return impl.KOBLogin(s, nullptr, cb); },
       "Invalid argument inData while invoking ZEL_KOBLogin"},
      {[&] { return impl.KOBLogin(s, doc.c_str(), nullptr); },
       "Invalid argument inCallbackFn while invoking ZEL_KOBLogin"},
      {[&] { return impl.logOutUserForClient(nullptr, "u", "c", cb); },
       "Invalid argument ZEL_Ref while invoking ZEL_logOutUserForClient"},
      {[&] { return impl.logOutUserForClient(s, "", "c", cb); },
       "Invalid argument inUserAccountGuid while invoking ZEL_logOutUserForClient"},
      {[&] { return impl.logOutUserForClient(s, "u", "", cb); },
       "Invalid argument inClientID while invoking ZEL_logOutUserForClient"},
      {[&] { return impl.logOutUserForClient(s, "u", "c", nullptr); },
       "Invalid argument inCallbackFn while invoking ZEL_logOutUserForClient"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.line);
    EXPECT_EQ(started(testCase.start()), ZEL_ERROR_INVALID_ARGUMENTS);
    // The log still holds the lines of earlier rows. This check stays sharp because no two rows
    // share a text.
    EXPECT_TRUE(logged("WARN", testCase.line));
  }
  // A refused call must not leave the session's request count raised, nor send anything.
  EXPECT_EQ(session->getRequestCount(), 0);
  EXPECT_TRUE(requests().empty());
}

// Text from outside must not be able to start a log line of its own. Three routes are tried: a
// service error name through the device grant, the same name through fetchContinueToken, and a
// client id passed in by the host.
TEST_F(TokenRequests, OutsideTextsReachTheLogEscaped) {
  signInAnn();
  // The service's error name, through the device-token grant and the road
  // the other workflows share.
  const std::string kForged = R"({"error":"bad\nERROR forged line"})";
  // The body is a raw string, so the wire carries a backslash and an n, which JSON decoding turns
  // into a real line break. The log must show it as a backslash and an n again. One reply serves
  // fetchToken() and the other fetchContinueToken.
  standIn->script({{400, kForged}, {400, kForged}});
  ASSERT_EQ(fetchToken(), 0);
  // The decoded name is not a known error name, so the host gets the generic failure 1.
  EXPECT_EQ(awaitCall().status, 1);
  ASSERT_EQ(started(ZELLibImpl().fetchContinueToken(session, "AT-1", "client-2", nullptr, nullptr,
                                                    nullptr, nullptr, Callbacks::record)),
            0);
  EXPECT_EQ(awaitCall().status, 1);
  // The host's client id in the sign-out's lines.
  ASSERT_EQ(started(ZELLibImpl().logOutUserForClient(session, "U-ANN", "client\rERROR forged",
                                                     Callbacks::record)),
            0);
  // The sign-out fails because no default user is stored under the forged client id. This is code
  // 69, which appears as a number in the log line expected below.
  EXPECT_EQ(awaitCall().status, ZEL_ERROR_CLIENTID_NOT_PRESENT);
  EXPECT_TRUE(logged("WARN",
                     "Error:bad\\nERROR forged line received from server in "
                     "fetchAccessTokenForDeviceToken"));
  EXPECT_TRUE(
      logged("WARN", "Error :bad\\nERROR forged line received from server in fetchContinueToken"));
  EXPECT_TRUE(
      logged("WARN", "Error:69 in fetching default user for a clientID:client\\rERROR forged"));
  const std::string log = logText();
  // These two searches use the real control characters, while the expected lines above hold the
  // escaped forms. Finding the escaped form alone would not rule out a second, unescaped copy.
  EXPECT_EQ(log.find("\nERROR forged"), std::string::npos) << log;
  EXPECT_EQ(log.find("clientID:client\rERROR forged"), std::string::npos) << log;
}

// A reply of the service and the status and text the host then gets.
struct ReplyCase {
  std::string what;    // the case
  StandInReply reply;  // what the stand-in answers
  int status;          // the callback's status
  bool textIsReply;    // the callback's text is the reply body (else empty)
};

// Builds the replies that must end in a failure, whichever grant they answer. Most bodies still
// reach the host unchanged, so that it can look at the service's own answer besides the status.
std::vector<ReplyCase> failingReplies() {
  std::vector<ReplyCase> cases;
  // The order is significant, since the expected status is 80 plus the index: invalid_grant at
  // index 3 gives 83, and invalid_credentials at index 9 gives 89. A name put in the middle would
  // shift all those after it.
  const char* const kNames[] = {"access_denied",       "invalid_request",
                                "invalid_client",      "invalid_grant",
                                "unauthorized_client", "unsupported_response_type",
                                "invalid_scope",       "unsupported_grant_type",
                                "bad_request",         "invalid_credentials"};
  for (int i = 0; i < 10; ++i)
    cases.push_back(
        {kNames[i], {400, std::string("{\"error\":\"") + kNames[i] + "\"}"}, 80 + i, true});
  cases.push_back({"an error name not known", {400, R"({"error":"Invalid_Grant"})"}, 1, true});
  // The same error body gives 83 with HTTP 400. With 401 the HTTP status wins and is passed on as
  // it is.
  cases.push_back({"HTTP 401", {401, R"({"error":"invalid_grant"})"}, 401, true});
  cases.push_back({"HTTP 500", {500, "busy"}, 500, true});
  cases.push_back({"not JSON", {200, "<html>no</html>"}, 1, true});
  // A parser that went one call deeper for each bracket, with no limit, could exhaust the stack.
  // The reply has to end as an ordinary failure.
  cases.push_back({"JSON nested 100,000 deep", {200, std::string(100000, '[')}, 1, true});
  cases.push_back({"an empty object", {200, "{}"}, 1, true});
  cases.push_back({"an empty reply", {200, ""}, 1, false});
  cases.push_back(
      {"no access_token", {200, R"({"userId":"U-ANN","refresh_token":"r"})"}, 100, true});
  cases.push_back(
      {"no refresh_token", {200, R"({"userId":"U-ANN","access_token":"a"})"}, 100, true});
  // With the two cases above, each of the three members is left out once. A missing one gives 100,
  // not the generic 1 that an empty object gets.
  cases.push_back({"no userId", {200, R"({"access_token":"a","refresh_token":"r"})"}, 100, true});
  // A member of the wrong type counts as missing: the number 7 is not converted to text.
  cases.push_back({"a numeric access_token",
                   {200, R"({"userId":"U-ANN","access_token":7,"refresh_token":"r"})"},
                   100,
                   true});
  cases.push_back({"closed without a reply", {200, "", {}, 0, true}, ZEL_ERROR_HTTPFAILURE, false});
  return cases;
}

// Runs the whole list twice. While no grant has succeeded, the session has no refresh token and
// each fetch uses the device grant; after one success each fetch uses the refresh grant. This
// works only because failures leave the cached tokens alone.
TEST_F(TokenRequests, EachFailingReplyOfBothGrantsGivesItsStatus) {
  signInAnn();
  const std::vector<ReplyCase> cases = failingReplies();
  // The device-token grant first, then the same replies to refresh grants.
  for (const char* grant : {"device", "refresh"}) {
    // One good reply puts RT-ok into the session and so switches the fetches of this round to the
    // refresh grant.
    if (std::string(grant) == "refresh") {
      standIn->script({{200, tokenReply("U-ANN", "AT-ok", "RT-ok")}});
      ASSERT_EQ(fetchToken(), 0);
      ASSERT_EQ(awaitCall().status, 0);
    }
    for (const ReplyCase& testCase : cases) {
      SCOPED_TRACE(std::string(grant) + ": " + testCase.what);
      standIn->script({testCase.reply});
      // Requests add up over the test. Exactly one more per fetch shows that a failure is neither
      // retried nor followed by the other grant.
      const size_t before = requests().size();
      ASSERT_EQ(fetchToken(), 0);
      Call call = awaitCall();
      EXPECT_EQ(call.status, testCase.status);
      EXPECT_EQ(call.text, testCase.textIsReply ? testCase.reply.body : "");
      ASSERT_EQ(requests().size(), before + 1);
      // "grant_type=" has 11 characters, so comparing 15 takes in four letters of the grant,
      // "devi" or "refr", which is enough to tell the two apart.
      EXPECT_EQ(
          requestBody(requests().back()).compare(0, 15, std::string("grant_type=") + grant, 0, 15),
          0);
    }
    // A failure leaves the session's cached token data as it was.
    EXPECT_EQ(session->getTokens().refreshToken, std::string(grant) == "device" ? "" : "RT-ok");
  }
  // These lines are checked after both rounds. Each names the function of one grant, so the other
  // round cannot satisfy it.
  EXPECT_TRUE(logged("WARN",
                     "Unable to get success response from HTTPConnector while processing "
                     "fetchAccessTokenForRefreshToken, HTTP status: 401"));
  EXPECT_TRUE(logged("WARN",
                     "Unable to get responseMsg in response received in "
                     "fetchAccessTokenForRefreshToken!"));
  EXPECT_TRUE(logged("WARN",
                     "Unable to get responseMsg in response received during processing of "
                     "fetchAccessTokenForDeviceToken"));
  EXPECT_TRUE(logged("WARN",
                     "Unable to extract required tokens/data from response received for "
                     "fetchAccessTokenForDeviceToken"));
  EXPECT_TRUE(logged("WARN",
                     "Error:invalid_scope in server response in "
                     "fetchAccessTokenForRefreshToken"));
}

// A name in the service's reply must not spoil the stored profile, because later account lists are
// read from it.
TEST_F(TokenRequests, NamesTheXMLCannotHoldLeaveTheStoredProfileReadable) {
  signInAnn();
  // The first name decodes to text with the characters U+0001 and U+0000, which XML 1.0 does not
  // allow even as references. The last name is two raw bytes that are not valid UTF-8.
  standIn->script(
      {{200, tokenReply("U-ANN", "AT-1", "RT-1",
                        ",\"first_name\":\"A\\u0001\\u0000b\",\"last_name\":\"\xff\xfe\"")}});
  ASSERT_EQ(fetchToken(), 0);
  EXPECT_EQ(awaitCall().status, 0);
  char* accounts = nullptr;
  ASSERT_EQ(ZELLibImpl().fetchAccounts(session, "client-1", &accounts), 0);
  // Copied before releaseData, since the library's text must not be read after its release.
  const std::string list = accounts;
  EXPECT_EQ(ZELLibImpl().releaseData(session, 0, &accounts), 0);
  EXPECT_NE(list.find("U-ANN"), std::string::npos) << list;
  EXPECT_EQ(profiletest::outline(list).find("<not XML>"), std::string::npos) << list;
}

}  // namespace

namespace {

// Twelve requests from four threads share one session while a fifth thread changes and reads the
// proxy pair. The test checks that every start succeeds, that the callbacks arrive and that all
// have status 0. A build with a thread sanitizer would get the most out of it.
TEST_F(TokenRequests, ConcurrentRequestsOfOneSessionEachCallBackOnce) {
  signInAnn();
  // The order in which requests arrive is not fixed, so no queue is scripted; the second argument
  // is the reply for all of them.
  standIn->script({}, {200, tokenReply("U-ANN", "AT-c", "RT-c")});
  const int kThreads = 4;
  const int kPerThread = 3;
  // Atomic because four host threads add to it.
  std::atomic<int> startedCount{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        // Called directly and not through started(). The fixture's expectedCalls is then raised
        // once, after the joins, by the main thread.
        if (ZELLibImpl().fetchAccessToken(session, "client-1", kSecret, "U-ANN", nullptr, "openid",
                                          Callbacks::record) == 0)
          ++startedCount;
      }
    });
  }
  // The host changes the session's proxy pair and reads its own while the
  // workers read and fill them.
  hosts.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(ZELLibImpl().setProxyCredentialsInZELLibSession(session, "u", "p", i % 2 == 0), 0);
      char* text = nullptr;
      // Only a success hands out a text to release. A nonzero result is accepted, as the outcome
      // depends on how the threads interleave.
      if (ZELLibImpl().getProxyCredentialsFromZELLibSession(session, &text) == 0) {
        EXPECT_EQ(ZELLibImpl().releaseData(session, 0, &text), 0);
      }
    }
  });
  // All threads are joined before the first ASSERT below. Leaving the test with a joinable
  // std::thread in the vector would terminate the process.
  for (std::thread& host : hosts) host.join();
  ASSERT_EQ(startedCount.load(), kThreads * kPerThread);
  // Added to what the sign-in has already counted, because the callbacks are counted over the
  // whole test: 4 * 3 = 12 more.
  expectedCalls += kThreads * kPerThread;
  ASSERT_TRUE(callbacks.waitFor(expectedCalls));
  // Released only after the last expected callback has arrived, when no request should still need
  // the session.
  ASSERT_EQ(ZELLibImpl().releaseRef(&session), 0);
  for (const Call& call : callbacks.calls()) EXPECT_EQ(call.status, 0);
  EXPECT_EQ(profiletest::storedProfile("U-ANN").find("AT-c"), std::string::npos);
}

}  // namespace
