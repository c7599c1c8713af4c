// ZEL_fetchContinueToken, ZEL_revokeDeviceToken and ZEL_logOutUserForClient
// against the identity stand-in: the requests on the wire (the device token
// percent-encoded in the revocation query and never in the log), each
// outcome's status and text, the user's local data removed and other users'
// left as they were; and the line naming the base URL that each request
// writes as its record is filled.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "ZELLib.h"
#include "base/os/SystemCalls.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "client/session/ZELLibData.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/requests/RequestTestSupport.h"

using zel::records::kClientDomain;
using zel::records::kDefaultSubDomain;
using zel::records::kDeviceIdKey;
using zel::session::ZELSessionTokens;

namespace {

using requesttest::Call;
using requesttest::Callbacks;
using requesttest::fieldValue;
using requesttest::requestLine;
using requesttest::RequestTest;
using zeltest::requestBody;
using zeltest::StandInReply;

// A device token with the characters a query changes.
const char kAnnToken[] = "DT+ann/4c9e=&cascading=none";

// The values are joined in as they stand, with no JSON escaping, so neither may hold a quote or a
// backslash. kAnnToken meets this: its plus, slash, equals sign and ampersand are ordinary
// characters inside a JSON string.
std::string loginReply(const std::string& inUserId, const std::string& inDeviceToken) {
  return "{\"device_token\":\"" + inDeviceToken + "\",\"userId\":\"" + inUserId + "\"}";
}

class Revocation : public RequestTest {
 protected:
  int continueToken(const char* inBearer, const char* inTarget, const char* inRedirect,
                    const char* inScope, const char* inResponseType, const char* inLocale) {
    return started(ZELLibImpl().fetchContinueToken(session, inBearer, inTarget, inRedirect, inScope,
                                                   inResponseType, inLocale, Callbacks::record));
  }
  int revoke(const char* inUser) {
    return started(
        ZELLibImpl().revokeDeviceToken(session, inUser, nullptr, this, Callbacks::record));
  }
  int logOut(const char* inUser, const char* inClient) {
    return started(ZELLibImpl().logOutUserForClient(session, inUser, inClient, Callbacks::record));
  }
  // Ann signed in for client-A, Bob for client-B.
  void signInTwoUsers() {
    ASSERT_EQ(signIn(loginReply("U-ANN", kAnnToken), "client-A").status, 0);
    ASSERT_EQ(signIn(loginReply("U-BOB", "DT-bob"), "client-B").status, 0);
  }
  static bool hasProfile(const std::string& inUser) {
    std::string token;
    std::string deviceId;
    return fetchDeviceTokenFromLocalStore(inUser, token, deviceId) == 0;
  }
  // Messages of the log so far that are exactly inMessage ("LEVEL text").
  std::size_t messageCount(const std::string& inMessage) const {
    std::size_t count = 0;
    for (const std::string& message : messages()) count += message == inMessage ? 1 : 0;
    return count;
  }
  static std::string defaultUserOf(const std::string& inClient) {
    std::string user;
    return fetchDefaultUserGUIDForClientID(inClient, user) == 0 ? user : "<none>";
  }
};

TEST_F(Revocation, AContinueTokenSendsOnlyTheValuesGiven) {
  const struct {
    const char* what;
    const char* redirect;
    const char* scope;
    const char* responseType;
    const char* locale;
    // The expected form encoding turns a space into a plus and writes escapes in lower-case hex,
    // so "AT+1" becomes AT%2b1 and "openid profile,x" becomes openid+profile%2cx. A null and an
    // empty value both drop the whole field, name included.
    std::string body;
  } kCases[] = {
      {"every value", "app://back?a=1&b=2", "openid profile,x", "code", "de_DE",
       "bearer_token=AT%2b1&target_client_id=client-2&target_redirect_uri=app%3a%2f%2fback%3fa%3d1"
       "%26b%3d2&target_scope=openid+profile%2cx&target_response_type=code&locale=de_DE"},
      {"none, as null", nullptr, nullptr, nullptr, nullptr,
       "bearer_token=AT%2b1&target_client_id=client-2"},
      {"none, as empty texts", "", "", "", "", "bearer_token=AT%2b1&target_client_id=client-2"},
      {"only a locale", nullptr, "", nullptr, "en",
       "bearer_token=AT%2b1&target_client_id=client-2&locale=en"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    standIn->script({{200, R"({"continue_token":"CT-1"})"}});
    // The recorded requests pile up over the cases, so each case counts from its own start.
    const size_t before = requests().size();
    ASSERT_EQ(continueToken("AT+1", "client-2", testCase.redirect, testCase.scope,
                            testCase.responseType, testCase.locale),
              0);
    Call call = awaitCall();
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.text, R"({"continue_token":"CT-1"})");
    ASSERT_EQ(requests().size(), before + 1);
    EXPECT_EQ(requestLine(requests().back()), "POST /zel/jumptoken/v1 HTTP/1.1");
    EXPECT_EQ(fieldValue(requests().back(), "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requestBody(requests().back()), testCase.body);
  }
  EXPECT_TRUE(logged("WARN", "Successfully retreived Continue token"));
  EXPECT_TRUE(logged("INFO", "Using locale provided in ZEL_fetchContinueToken..."));
  // Nothing is stored, nothing of the session changes.
  std::vector<std::string> users;
  // With no user stored, the list call reports an error status rather than success with an empty
  // list.
  EXPECT_EQ(fetchSignInUserIDList(users), ZEL_ERROR_USER_DATA_NOT_PRESENT);
  EXPECT_EQ(session->getTokens().refreshToken, "");
}

TEST_F(Revocation, AContinueTokenReportsTheServicesAnswer) {
  // A known error name is mapped to a number of its own (invalid_client gives 82), while HTTP 401
  // is passed on as 401 even though its body is not JSON. A 200 reply needs only to be an object
  // without an error: {"x":1} succeeds with no continue_token in it.
  const struct {
    const char* what;
    StandInReply reply;
    int status;
    bool textIsReply;
  } kCases[] = {
      {"invalid_client", {400, R"({"error":"invalid_client"})"}, 82, true},
      {"HTTP 401", {401, "denied"}, 401, true},
      {"any object without an error", {200, R"({"x":1})"}, 0, true},
      {"an empty reply", {200, ""}, 1, false},
      {"not JSON", {200, "nope"}, 1, true},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    standIn->script({testCase.reply});
    ASSERT_EQ(continueToken("AT-1", "client-2", nullptr, nullptr, nullptr, nullptr), 0);
    Call call = awaitCall();
    EXPECT_EQ(call.status, testCase.status);
    // The service's text is handed on even when it could not be parsed: "nope" arrives with status
    // 1.
    EXPECT_EQ(call.text, testCase.textIsReply ? testCase.reply.body : "");
  }
  EXPECT_TRUE(logged("WARN", "Error :invalid_client received from server in fetchContinueToken"));
}

TEST_F(Revocation, RevokingRemovesTheUsersDataWhateverTheServiceAnswers) {
  const struct {
    const char* what;
    StandInReply reply;
    std::string text;  // the callback's text
  } kCases[] = {
      {"accepted", {200, R"({"revoked":true})"}, R"({"revoked":true})"},
      {"HTTP 401", {401, R"({"error":"invalid_token"})"}, R"({"error":"invalid_token"})"},
      {"HTTP 500", {500, "down"}, "down"},
      {"closed without a reply", {200, "", {}, 0, true}, ""},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    ::unlink(clienttest::storePath().c_str());
    // Signing in again after the store file is deleted gives each case the same two users,
    // whatever the case before removed.
    signInTwoUsers();
    ASSERT_TRUE(ZELLibImpl().setUserAsDefaultForClientId(session, "U-ANN", "client-C") == 0);
    // The cache is filled by hand so that the empty refresh token checked later shows a clearing,
    // not a value that was never there.
    session->setTokens({"client-A", "RT-cached", kAnnToken, "U-ANN", "openid"});
    standIn->script({testCase.reply});
    // Counted after the sign-ins, so that only the revocation can add to it.
    const size_t before = requests().size();
    ASSERT_EQ(revoke("U-ANN"), 0);
    Call call = awaitCall();
    EXPECT_EQ(call.status, 0);  // the removal's status
    EXPECT_EQ(call.text, testCase.text);
    ASSERT_EQ(requests().size(), before + 1);
    const std::string raw = requests().back();
    // Unencoded, the ampersand in Ann's token would end the value early and put cascading=none
    // ahead of the real cascading=all. Encoded, plus, slash, equals sign and ampersand become %2b,
    // %2f, %3d and %26, and the token stays one value.
    EXPECT_EQ(requestLine(raw),
              "POST /zel/invalidate_token/v1?token_type=device_token"
              "&token=DT%2bann%2f4c9e%3d%26cascading%3dnone&cascading=all HTTP/1.1");
    EXPECT_EQ(fieldValue(raw, "Content-Type"), "text/xml; charset=utf-8");
    // Everything travels in the query, so the POST announces an empty body.
    EXPECT_EQ(fieldValue(raw, "Content-Length"), "0");
    EXPECT_EQ(requestBody(raw), "");
    // Ann's data is gone, Bob's stays.
    EXPECT_FALSE(hasProfile("U-ANN"));
    EXPECT_EQ(defaultUserOf("client-A"), "<none>");
    EXPECT_EQ(defaultUserOf("client-C"), "<none>");
    EXPECT_TRUE(hasProfile("U-BOB"));
    EXPECT_EQ(defaultUserOf("client-B"), "U-BOB");
    // No cached refresh token outlives the revocation.
    ZELSessionTokens tokens = session->getTokens();
    // The clearing is partial: refresh token and client id are blanked, the user id stays.
    EXPECT_EQ(tokens.refreshToken, "");
    EXPECT_EQ(tokens.clientId, "");
    EXPECT_EQ(tokens.userGuid, "U-ANN");
    // A refresh token left in the cache could still start a token request without any stored
    // device token. With both gone, the call is refused at once and no callback is awaited.
    EXPECT_EQ(started(ZELLibImpl().fetchAccessToken(session, "client-A", "s", "U-ANN", nullptr,
                                                    "openid", Callbacks::record)),
              ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT);
    EXPECT_EQ(revoke("U-ANN"), ZEL_ERROR_USER_DATA_NOT_PRESENT);
  }
  EXPECT_TRUE(logged("WARN", "Unable to revoke device token, HTTP_Status=500"));
  EXPECT_TRUE(logged("WARN",
                     "Failed in fetching device token from local store while performing "
                     "ZEL_revokeDeviceToken"));
  const std::string log = logText();
  // The token's first characters are searched for in raw and in encoded form, so a logged query or
  // a shortened token would be caught too.
  EXPECT_EQ(log.find("DT+ann"), std::string::npos);
  EXPECT_EQ(log.find("DT%2bann"), std::string::npos);
}

TEST_F(Revocation, SigningOutOfOneClientOfSeveralKeepsTheUser) {
  signInTwoUsers();
  ASSERT_EQ(ZELLibImpl().setUserAsDefaultForClientId(session, "U-ANN", "client-C"), 0);
  session->setTokens({"client-A", "RT-cached", kAnnToken, "U-ANN", "openid"});
  // One reply is enough for four sign-outs, because the first three send nothing and leave it for
  // the last.
  standIn->script({{200, "revoked"}});
  const size_t signInRequests = requests().size();

  // Not the client's default user, a client without one: nothing changes.
  ASSERT_EQ(logOut("U-BOB", "client-A"), 0);
  Call call = awaitCall();
  EXPECT_EQ(call.status, 1);
  EXPECT_EQ(call.text, "");
  ASSERT_EQ(logOut("U-ANN", "client-Z"), 0);
  call = awaitCall();
  EXPECT_EQ(call.status, ZEL_ERROR_CLIENTID_NOT_PRESENT);
  EXPECT_EQ(call.text, "");
  EXPECT_TRUE(logged("WARN",
                     "User we are trying to logout is not default for clientID:client-A, default "
                     "user for clientId is U-ANN"));

  // Default for A and C: leaving A sends nothing and keeps the rest.
  ASSERT_EQ(logOut("U-ANN", "client-A"), 0);
  call = awaitCall();
  EXPECT_EQ(call.status, 0);
  EXPECT_EQ(call.text, "");
  EXPECT_EQ(requests().size(), signInRequests);
  EXPECT_EQ(defaultUserOf("client-A"), "<none>");
  EXPECT_EQ(defaultUserOf("client-C"), "U-ANN");
  EXPECT_TRUE(hasProfile("U-ANN"));
  // The cached grant survives even though it names client-A, the client just left.
  EXPECT_EQ(session->getTokens().refreshToken, "RT-cached");

  // Default for C alone: the token is revoked and Ann's data goes.
  ASSERT_EQ(logOut("U-ANN", "client-C"), 0);
  call = awaitCall();
  EXPECT_EQ(call.status, 0);
  EXPECT_EQ(call.text, "revoked");
  ASSERT_EQ(requests().size(), signInRequests + 1);
  EXPECT_EQ(requestLine(requests().back()),
            "POST /zel/invalidate_token/v1?token_type=device_token"
            "&token=DT%2bann%2f4c9e%3d%26cascading%3dnone&cascading=all HTTP/1.1");
  EXPECT_FALSE(hasProfile("U-ANN"));
  EXPECT_EQ(defaultUserOf("client-C"), "<none>");
  EXPECT_TRUE(hasProfile("U-BOB"));
  EXPECT_EQ(defaultUserOf("client-B"), "U-BOB");
  ZELSessionTokens tokens = session->getTokens();
  // Here the session ends up with the client signed out of, where revokeDeviceToken leaves the
  // client id empty; the refresh token is cleared in both.
  EXPECT_EQ(tokens.clientId, "client-C");
  EXPECT_EQ(tokens.refreshToken, "");
  EXPECT_EQ(logOut("U-ANN", "client-C"), ZEL_ERROR_USER_DATA_NOT_PRESENT);
  EXPECT_TRUE(logged("DEBUG", "Processing HTTP response received for logOutUserForClient ..."));
}

TEST_F(Revocation, EachRequestNamesItsBaseURLInItsOwnLineOrInNone) {
  const std::string url = "https://127.0.0.1:" + std::to_string(standIn->port());
  const std::string plain = "INFO Using environment:" + url;
  const std::string signOut = "INFO ZEL_logOutUserForClient Using environment:" + url;
  signInTwoUsers();
  const std::string keyDocument = requesttest::qixArgs(
      {{"clientId", "client-A"}, {"clientSecret", "secret-1"}, {"key", "KEY-1"}});
  const std::string loginDocument = requesttest::qixArgs({{"userName", "cy@example.test"},
                                                          {"userPassword", "pw-2"},
                                                          {"clientId", "client-K"},
                                                          {"clientSecret", "secret-2"},
                                                          {"deviceId", "device-2"},
                                                          {"scope", "openid"}});
  const struct {
    const char* what;            // the operation
    std::function<int()> start;  // starts its request
    const std::string* line;     // the line it writes once; null for none
  } kRows[] = {
      {"device sign-in",
       [&] { return ZELLibImpl().KOBLogin(session, loginDocument.c_str(), Callbacks::record); },
       nullptr},
      {"access token",
       [&] {
         return ZELLibImpl().fetchAccessToken(session, "client-A", "secret-1", "U-ANN", nullptr,
                                              "openid", Callbacks::record);
       },
       &plain},
      {"sign-in key",
       [&] {
         return ZELLibImpl().fetchIDPResponseForKey(session, keyDocument.c_str(),
                                                    Callbacks::record);
       },
       &plain},
      {"continue token",
       [&] {
         return ZELLibImpl().fetchContinueToken(session, "AT-1", "client-T", nullptr, nullptr,
                                                nullptr, nullptr, Callbacks::record);
       },
       &plain},
      {"sign-out",
       [&] {
         return ZELLibImpl().logOutUserForClient(session, "U-ANN", "client-A", Callbacks::record);
       },
       &signOut},
      {"revocation",
       [&] {
         return ZELLibImpl().revokeDeviceToken(session, "U-BOB", nullptr, nullptr,
                                               Callbacks::record);
       },
       &plain},
  };
  std::size_t plainBefore = 0;
  std::size_t signOutBefore = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    standIn->script({{200, "{}"}});
    ASSERT_EQ(started(row.start()), 0);
    awaitCall();
    EXPECT_EQ(messageCount(plain), plainBefore + (row.line == &plain ? 1 : 0));
    EXPECT_EQ(messageCount(signOut), signOutBefore + (row.line == &signOut ? 1 : 0));
    plainBefore = messageCount(plain);
    signOutBefore = messageCount(signOut);
  }
}

TEST_F(Revocation, AMissingDeviceIdDoesNotStopASignOut) {
  ASSERT_EQ(signIn(loginReply("U-ANN", "DT-ann")).status, 0);
  {
    // The inner scope destroys the wrapper before the revocation runs and needs the store itself.
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSDeleteRecordForFields(kClientDomain, kDefaultSubDomain, kDeviceIdKey));
  }
  standIn->script({{200, "ok"}});
  // The revocation query carries the device token but no device id, so losing the id must block
  // neither the request nor the removal.
  ASSERT_EQ(revoke("U-ANN"), 0);
  EXPECT_EQ(awaitCall().status, 0);
  EXPECT_FALSE(hasProfile("U-ANN"));
}

// --- Store faults through the OS layer's seam: writes of the store's files
// fail, or opens of the store file fail after a given number.

std::string faultStore;                 // the store file; its folder's files are the store's
std::atomic<bool> writesFail{false};    // every write below the store's folder fails
std::atomic<bool> opensLimited{false};  // opens of the store file are counted down
std::atomic<int> opensLeft{0};          // then: how many still go through
std::atomic<int> storeOpens{0};         // opens of the store file seen

std::string storeFolderOf(const std::string& inPath) {
  return inPath.substr(0, inPath.rfind('/') + 1);
}

bool isStoreFile(int inFd) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(inFd);
  return readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
         std::string(target).rfind(storeFolderOf(faultStore), 0) == 0;
}

ssize_t faultyWrite(int inFd, const void* inData, size_t inSize) {
  if (writesFail && isStoreFile(inFd)) {
    errno = EIO;
    return -1;
  }
  return zel::os::realSystemCalls().write(inFd, inData, inSize);
}

ssize_t faultyPwrite(int inFd, const void* inData, size_t inSize, off_t inOffset) {
  if (writesFail && isStoreFile(inFd)) {
    errno = EIO;
    return -1;
  }
  return zel::os::realSystemCalls().pwrite(inFd, inData, inSize, inOffset);
}

int countedOpen(const char* inPath, int inFlags, mode_t inMode) {
  if (inPath != nullptr && faultStore == inPath) {
    storeOpens.fetch_add(1);
    if (opensLimited && opensLeft.fetch_sub(1) <= 0) {
      errno = EIO;
      return -1;
    }
  }
  return zel::os::realSystemCalls().open(inPath, inFlags, inMode);
}

// The seam with the faulty calls, each off until a row turns it on.
zel::os::SystemCalls faultyCalls() {
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.write = faultyWrite;
  calls.pwrite = faultyPwrite;
  calls.open = countedOpen;
  return calls;
}

// Opens of the store file one store call of inCall makes.
int opensOf(const std::function<void()>& inCall) {
  const int before = storeOpens.load();
  inCall();
  return storeOpens.load() - before;
}

// A removal that cannot write, and steps 3 and 4 of a sign-out failing: the
// callback's status, its WARN line, the session's token data afterwards, and
// the user's data kept.
TEST_F(Revocation, StoreFaultsOfTheRemovalAndTheSignOut) {
  faultStore = clienttest::storePath();
  zel::os::ScopedSystemCalls seam(faultyCalls());
  const ZELSessionTokens before = {"client-A", "RT-1", "DT-1", "U-ANN", "openid"};
  std::string device;
  std::string token;
  std::string user;
  enum class Fault { Writes, ThirdOpenOfTheSignOut };
  const struct {
    const char* what;         // the road and its fault
    const char* alsoClient;   // a second client whose default Ann is too; null for none
    Fault fault;              // what fails
    bool signOut;             // ZEL_logOutUserForClient from client-A, else ZEL_revokeDeviceToken
    int status;               // the callback's status
    const char* warning;      // its WARN line
    ZELSessionTokens tokens;  // the session's token data afterwards
  } kRows[] = {
      {"revocation, the removal cannot write",
       nullptr,
       Fault::Writes,
       false,
       ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN,
       "Unable to remove device token from the local store, ZELLib error : 66",
       {"", "", kAnnToken, "U-ANN", ""}},
      {"sign-out, the removal cannot write",
       nullptr,
       Fault::Writes,
       true,
       ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN,
       "Unable to remove device token from the local store, ZELLib error : 66",
       {"client-A", "", kAnnToken, "U-ANN", ""}},
      {"sign-out, the list of Ann's clients cannot be read", nullptr, Fault::ThirdOpenOfTheSignOut,
       true, ZEL_ERROR_FAILURE, "Error:1 in fetching list of clients for user:U-ANN", before},
      {"sign-out, client-A's entry cannot be removed", "client-B", Fault::Writes, true,
       ZEL_ERROR_FAILURE, "Error:1 in removing default user for clientID client-A", before},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    ::unlink(faultStore.c_str());
    ASSERT_EQ(signIn(loginReply("U-ANN", kAnnToken), "client-A").status, 0);
    if (row.alsoClient != nullptr) {
      ASSERT_EQ(signIn(loginReply("U-ANN", kAnnToken), row.alsoClient).status, 0);
    }
    session->setTokens(before);
    standIn->script({{200, "revoked"}});
    const std::size_t warnings = messageCount("WARN " + std::string(row.warning));
    if (row.fault == Fault::Writes) {
      writesFail = true;
    } else {
      // The host's look at the device token and step 1 go through, step 3 does not.
      const int perCall =
          opensOf([&] { EXPECT_EQ(fetchDeviceTokenFromLocalStore("U-ANN", token, device), 0); }) +
          opensOf([&] { EXPECT_EQ(fetchDefaultUserGUIDForClientID("client-A", user), 0); });
      ASSERT_GT(perCall, 0);
      opensLeft = perCall;
      opensLimited = true;
    }
    ASSERT_EQ(row.signOut ? logOut("U-ANN", "client-A") : revoke("U-ANN"), 0);
    const Call call = awaitCall();
    writesFail = false;
    opensLimited = false;
    EXPECT_EQ(call.status, row.status);
    EXPECT_EQ(messageCount("WARN " + std::string(row.warning)), warnings + 1);
    const ZELSessionTokens tokens = session->getTokens();
    EXPECT_EQ(tokens.clientId, row.tokens.clientId);
    EXPECT_EQ(tokens.refreshToken, row.tokens.refreshToken);
    EXPECT_EQ(tokens.deviceToken, row.tokens.deviceToken);
    EXPECT_EQ(tokens.userGuid, row.tokens.userGuid);
    EXPECT_EQ(tokens.scope, row.tokens.scope);
    EXPECT_TRUE(hasProfile("U-ANN"));
    EXPECT_EQ(defaultUserOf("client-A"), "U-ANN");
  }
}

}  // namespace
