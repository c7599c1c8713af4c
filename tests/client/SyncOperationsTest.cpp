// The operations that answer from the store or the session on the caller's
// thread: their argument checks and log levels, the texts they hand out
// (checked with xmllint and base64), the release of those texts, and their
// results with no, one and several stored users.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/records/UserProfile.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "client/session/ZELLibData.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"

using zel::records::makeUserKey;
using zel::session::ZELProxyCredentials;

namespace {

// The size of the next nothrow array allocation that is to fail; 0 for none.
std::atomic<std::size_t> failingArraySize{0};

}  // namespace

// Only the allocation a test names fails; every other one is the usual one,
// so the sanitizers still see matching new[] and delete[].
void* operator new[](std::size_t inSize, const std::nothrow_t&) noexcept {
  std::size_t failing = inSize;
  if (inSize != 0 && failingArraySize.compare_exchange_strong(failing, 0)) return nullptr;
  try {
    return ::operator new[](inSize);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using zeltest::runCommand;
using zeltest::shellQuote;

const char kPlaceholder[] = "host's own pointer";

// Lines of this process's log at inLevel whose message is exactly inMessage.
int logLines(const std::string& inLevel, const std::string& inMessage) {
  int count = 0;
  for (const std::string& text : zeltest::readLines(Logger::getInstance()->logFilePath())) {
    zeltest::LogLine line;
    if (zeltest::parseLogLine(text, line) && line.level == inLevel && line.message == inMessage)
      ++count;
  }
  return count;
}

// Lets DEBUG and TRACE lines through: a switch file beside the log, read
// whenever the level is set.
void enableTraceLogging() {
  clienttest::enableLogging();
  ASSERT_TRUE(zeltest::writeFile(zeltest::logsFolder() + "/Silvo.trace", ""));
  clienttest::enableLogging();
}

// A session of this test, released at its end.
struct Session {
  ZELRef ref = ZELLibImpl().createRef(nullptr, true);
  ~Session() {
    if (ref != nullptr) {
      EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
    }
  }
};

// A text handed out by the library on the session, given back at the end of
// the scope.
struct HandedOut {
  ZELRef ref;                                    // the session it came from
  char* text = const_cast<char*>(kPlaceholder);  // the host's pointer
  ~HandedOut() {
    if (text != kPlaceholder && text != nullptr) {
      EXPECT_EQ(ZELLibImpl().releaseData(ref, 0, &text), 0);
    }
  }
};

std::string userKey(const std::string& inGuid) {
  std::string key;
  EXPECT_TRUE(makeUserKey(inGuid, key));
  return key;
}

// The device token a sign-in of the user leaves in the store.
std::string deviceTokenOf(const std::string& inGuid) { return "DT-secret-" + inGuid; }

// Stores the user's profile as a successful sign-in does: profile fields,
// the device token and two service accounts.
void signIn(const std::string& inGuid) {
  UserProfile profile;
  profile.userId = inGuid;
  profile.name = "Name of " + inGuid;
  profile.first_name = "First";
  profile.last_name = "Last";
  profile.email = inGuid + "@example.test";
  profile.countryCode = "DE";
  profile.displayName = "<" + inGuid + " & co>";
  profile.mrktPermEmail = "false";
  profile.mrktPerm = "true";
  profile.device_token = deviceTokenOf(inGuid);
  profile.access_token = "AT-secret";
  profile.refresh_token = "RT-secret";
  profile.serviceAccounts = {{"sa-1", "X", "ACTIVE", "1"}, {"sa-2", "Y", "GONE", "2"}};
  ASSERT_EQ(storeUserDataInLocalStore("sign-in client", profile), 0);
}

// Writes inText as the user's stored profile, whatever it holds.
void writeRawProfile(const std::string& inGuid, const std::string& inText) {
  ZELLib_VKSWrapper store;
  ASSERT_TRUE(store.VKSCreateLibRef());
  ASSERT_TRUE(store.VKSSetValueForKey("ZELLib", "SignInUsers", userKey(inGuid), inText));
}

std::string defaultUserOf(const std::string& inClientId) {
  std::string guid;
  return fetchDefaultUserGUIDForClientID(inClientId, guid) == 0 ? guid : "<none>";
}

// Makes the store impossible to open: a folder where its file belongs.
void breakStore() {
  const std::string path = shellQuote(clienttest::storePath());
  ASSERT_EQ(runCommand("rm -f " + path + " && mkdir -p " + path + " && echo ok"), "ok\n");
}

// Writes inText to a file of the test's HOME and gives its path.
std::string saveText(const std::string& inName, const std::string& inText) {
  const std::string path = zeltest::testHome() + "/" + inName;
  EXPECT_TRUE(zeltest::writeFile(path, inText));
  return path;
}

// xmllint's verdict on the file: "valid" when it is well formed.
std::string xmllintCheck(const std::string& inFile) {
  int exitCode = -1;
  runCommand("xmllint --noout " + shellQuote(inFile) + " 2>&1", &exitCode);
  return exitCode == 0 ? "valid" : "not well formed";
}

// xmllint's string value of an XPath expression on the file.
std::string xmllintText(const std::string& inFile, const std::string& inPath) {
  std::string text = runCommand("xmllint --xpath " + shellQuote("string(" + inPath + ")") + " " +
                                shellQuote(inFile));
  // Some xmllint versions end their answer with a line break.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// coreutils base64's encoding of a text.
std::string base64Encoded(const std::string& inText) {
  return runCommand("printf %s " + shellQuote(inText) + " | base64 -w0");
}

// coreutils base64's decoding of a field; a field it refuses gives "<invalid>".
std::string base64Decoded(const std::string& inField) {
  int exitCode = -1;
  std::string decoded =
      runCommand("printf %s " + shellQuote(inField) + " | base64 -d 2>/dev/null", &exitCode);
  return exitCode == 0 ? decoded : "<invalid>";
}

// One argument check: the call, the line it must log and at which level.
struct ArgumentCase {
  const char* name;                 // what is missing
  std::function<int(ZELRef)> call;  // the call with that argument missing
  const char* level;                // level of the line
  const char* message;              // the line
};

TEST(SyncOperations, EveryFailedArgumentCheckLogsItsLineAndGives2) {
  clienttest::enableLogging();
  Session session;
  ASSERT_NE(session.ref, nullptr);
  session.ref->setProxyCredentials({"kept user", "kept password", true});
  ZELLibImpl impl;
  char* out = const_cast<char*>(kPlaceholder);
  char* buffer = const_cast<char*>(kPlaceholder);
  const ArgumentCase cases[] = {
      {"accounts session", [&](ZELRef) { return impl.fetchAccounts(nullptr, nullptr, nullptr); },
       "WARN", "Invalid argument ZEL_Ref while invoking ZEL_fetchAccounts"},
      {"accounts null client", [&](ZELRef ref) { return impl.fetchAccounts(ref, nullptr, &out); },
       "WARN", "Invalid argument inClientID while invoking ZEL_fetchAccounts"},
      {"accounts empty client", [&](ZELRef ref) { return impl.fetchAccounts(ref, "", &out); },
       "WARN", "Invalid argument inClientID while invoking ZEL_fetchAccounts"},
      {"accounts out", [&](ZELRef ref) { return impl.fetchAccounts(ref, "C1", nullptr); }, "WARN",
       "Invalid argument outAccounts while invoking ZEL_fetchAccounts"},
      {"default user info session",
       [&](ZELRef) { return impl.fetchDefaultUserInfoForClientId(nullptr, nullptr, nullptr); },
       "INFO", "Invalid argument inRef to fetchDefaultUserInfoForClientId..."},
      {"default user info null client",
       [&](ZELRef ref) { return impl.fetchDefaultUserInfoForClientId(ref, nullptr, &out); }, "INFO",
       "Invalid argument inClientId to fetchDefaultUserInfoForClientId..."},
      {"default user info empty client",
       [&](ZELRef ref) { return impl.fetchDefaultUserInfoForClientId(ref, "", &out); }, "INFO",
       "Invalid argument inClientId to fetchDefaultUserInfoForClientId..."},
      {"default user info out",
       [&](ZELRef ref) { return impl.fetchDefaultUserInfoForClientId(ref, "C1", nullptr); }, "INFO",
       "Invalid argument outUserData to fetchDefaultUserInfoForClientId..."},
      {"releaseData session", [&](ZELRef) { return impl.releaseData(nullptr, 0, &buffer); }, "WARN",
       "Invalid argument ZEL_Ref while invoking ZEL_releaseData"},
      {"releaseData session first", [&](ZELRef) { return impl.releaseData(nullptr, 0, nullptr); },
       "WARN", "Invalid argument ZEL_Ref while invoking ZEL_releaseData"},
      {"releaseData pointer", [&](ZELRef ref) { return impl.releaseData(ref, 0, nullptr); }, "WARN",
       "Invalid argument inZELLibData while invoking ZEL_releaseData"},
      {"setProxyCredentials null user",
       [&](ZELRef) { return impl.setProxyCredentials(nullptr, "p"); }, "WARN",
       "invalid arguments to ZEL_setProxyCredentials"},
      {"setProxyCredentials empty user", [&](ZELRef) { return impl.setProxyCredentials("", "p"); },
       "WARN", "invalid arguments to ZEL_setProxyCredentials"},
      {"setProxyCredentials null password",
       [&](ZELRef) { return impl.setProxyCredentials("u", nullptr); }, "WARN",
       "invalid arguments to ZEL_setProxyCredentials"},
      {"session proxy session",
       [&](ZELRef) {
         return impl.setProxyCredentialsInZELLibSession(nullptr, nullptr, nullptr, true);
       },
       "INFO", "Invalid argument inRef to setProxyCredentialsInZELLibSession..."},
      {"session proxy null user",
       [&](ZELRef ref) {
         return impl.setProxyCredentialsInZELLibSession(ref, nullptr, nullptr, false);
       },
       "INFO", "Invalid argument inProxyUsername to setProxyCredentialsInZELLibSession..."},
      {"session proxy empty user",
       [&](ZELRef ref) { return impl.setProxyCredentialsInZELLibSession(ref, "", "p", false); },
       "INFO", "Invalid argument inProxyUsername to setProxyCredentialsInZELLibSession..."},
      {"session proxy null password",
       [&](ZELRef ref) {
         return impl.setProxyCredentialsInZELLibSession(ref, "u", nullptr, false);
       },
       "INFO", "Invalid argument inProxyPassword to setProxyCredentialsInZELLibSession..."},
      {"get proxy session",
       [&](ZELRef) { return impl.getProxyCredentialsFromZELLibSession(nullptr, nullptr); }, "INFO",
       "Invalid argument inRef to getProxyCredentialsInZELLibSession..."},
      {"get proxy out",
       [&](ZELRef ref) { return impl.getProxyCredentialsFromZELLibSession(ref, nullptr); }, "INFO",
       "Invalid argument outProxyData to getProxyCredentialsInZELLibSession..."},
      {"default user session",
       [&](ZELRef) { return impl.setUserAsDefaultForClientId(nullptr, nullptr, nullptr); }, "WARN",
       "Invalid argument ZEL_Ref while invoking ZEL_setUserAsDefaultForClientId"},
      {"default user null guid",
       [&](ZELRef ref) { return impl.setUserAsDefaultForClientId(ref, nullptr, nullptr); }, "WARN",
       "Invalid argument inUserAccountGuid while invoking ZEL_setUserAsDefaultForClientId"},
      {"default user empty guid",
       [&](ZELRef ref) { return impl.setUserAsDefaultForClientId(ref, "", "C1"); }, "WARN",
       "Invalid argument inUserAccountGuid while invoking ZEL_setUserAsDefaultForClientId"},
      {"default user null client",
       [&](ZELRef ref) { return impl.setUserAsDefaultForClientId(ref, "U1", nullptr); }, "WARN",
       "Invalid argument inClientId while invoking ZEL_setUserAsDefaultForClientId"},
      {"default user empty client",
       [&](ZELRef ref) { return impl.setUserAsDefaultForClientId(ref, "U1", ""); }, "WARN",
       "Invalid argument inClientId while invoking ZEL_setUserAsDefaultForClientId"},
      {"device id session", [&](ZELRef) { return impl.getDeviceID(nullptr, &out); }, "INFO",
       "Invalid argument inRef to getDeviceID..."},
      {"device id out", [&](ZELRef ref) { return impl.getDeviceID(ref, nullptr); }, "INFO",
       "Invalid argument outDeviceID to getDeviceID..."},
  };
  // Stored data the checks must leave alone.
  signIn("U1");
  ASSERT_EQ(setDefaultUserForClient("C1", "U1"), 0);
  ASSERT_EQ(storeDeviceIdInLocalStore("D1"), 0);
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = logLines(c.level, c.message);
    EXPECT_EQ(c.call(session.ref), 2);
    EXPECT_EQ(logLines(c.level, c.message), before + 1);
  }
  EXPECT_EQ(out, kPlaceholder);
  EXPECT_EQ(buffer, kPlaceholder);
  const ZELProxyCredentials proxy = session.ref->getProxyCredentials();
  EXPECT_EQ(proxy.proxyUserName, "kept user");
  EXPECT_EQ(proxy.proxyPassword, "kept password");
  EXPECT_TRUE(proxy.rememberMe);
  EXPECT_EQ(clienttest::sqlite("SELECT count(*) FROM vks_data WHERE domain='ZUMI';"), "0");
  EXPECT_EQ(defaultUserOf("C1"), "U1");
  // Every operation with a session says first what it performs.
  const struct {
    const char* line;
    int count;
  } performing[] = {
      {"Performing fetch accounts...", 4},
      {"Performing fetchDefaultUserInfoForClientId...", 4},
      {"Performing releaseData...", 3},
      {"Performing setProxyCredentialsInZELLibSession...", 4},
      {"Performing getProxyCredentialsInZELLibSession...", 2},
      {"Performing set user as default for clientID workflow...", 5},
      {"Performing getDeviceID...", 2},
  };
  for (const auto& p : performing) EXPECT_EQ(logLines("INFO", p.line), p.count) << p.line;
}

TEST(SyncOperations, ReleaseDataFreesOnlyTheTextTypes) {
  enableTraceLogging();
  ASSERT_EQ(storeDeviceIdInLocalStore("device-1"), 0);
  ZELLibImpl impl;
  Session session;
  // Types 0 to 2 free the text (the sanitizer builds check that it was ours)
  // and clear the host's pointer.
  for (unsigned int type : {0u, 1u, 2u}) {
    SCOPED_TRACE(type);
    char* text = nullptr;
    ASSERT_EQ(impl.getDeviceID(session.ref, &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(impl.releaseData(session.ref, type, &text), 0);
    EXPECT_EQ(text, nullptr);
  }
  // Other types and a null text free nothing, and still succeed.
  HandedOut kept{session.ref};
  ASSERT_EQ(impl.getDeviceID(session.ref, &kept.text), 0);
  char* const original = kept.text;
  for (unsigned int type : {3u, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(impl.releaseData(session.ref, type, &kept.text), 0);
    EXPECT_EQ(kept.text, original);
  }
  EXPECT_STREQ(kept.text, "device-1");
  char* none = nullptr;
  EXPECT_EQ(impl.releaseData(session.ref, 0, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(logLines("DEBUG", "Cleared data in ZEL_releaseData"), 7);
}

TEST(SyncOperations, ProxyCredentialsDocumentHoldsBothValuesInBase64) {
  const std::string longPassword(3000, 'x');
  const struct {
    const char* userName;
    const char* password;
    const char* document;  // the exact text, when the case pins it
  } cases[] = {
      // Padding with one and two "=", and none.
      {"ab", "pw",
       "<ProxyCredentials><proxyUsername>YWI=</proxyUsername>"
       "<proxyPassword>cHc=</proxyPassword></ProxyCredentials>"},
      {"a", "abc",
       "<ProxyCredentials><proxyUsername>YQ==</proxyUsername>"
       "<proxyPassword>YWJj</proxyPassword></ProxyCredentials>"},
      {"DOMAIN\\proxy user", "p@ss word <&> \"'", nullptr},
      {"gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac uro", nullptr},
      {"u", longPassword.c_str(), nullptr},
  };
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userName);
    const std::string password = c.password;
    ASSERT_EQ(
        impl.setProxyCredentialsInZELLibSession(session.ref, c.userName, password.c_str(), false),
        0);
    HandedOut document{session.ref};
    ASSERT_EQ(impl.getProxyCredentialsFromZELLibSession(session.ref, &document.text), 0);
    ASSERT_NE(document.text, nullptr);
    const std::string text = document.text;
    if (c.document != nullptr) {
      EXPECT_EQ(text, c.document);
    }
    // No declaration, blanks or line breaks; the values only in Base64.
    EXPECT_EQ(text, "<ProxyCredentials><proxyUsername>" + base64Encoded(c.userName) +
                        "</proxyUsername><proxyPassword>" + base64Encoded(password) +
                        "</proxyPassword></ProxyCredentials>");
    const std::string file = saveText("proxy.xml", text);
    EXPECT_EQ(xmllintCheck(file), "valid");
    EXPECT_EQ(xmllintText(file, "count(/ProxyCredentials/*)"), "2");
    EXPECT_EQ(base64Decoded(xmllintText(file, "/ProxyCredentials/proxyUsername")), c.userName);
    EXPECT_EQ(base64Decoded(xmllintText(file, "/ProxyCredentials/proxyPassword")), password);
  }
  EXPECT_EQ(logLines("INFO",
                     "Saved proxyCredentials in ZELLib session in "
                     "setProxyCredentialsInZELLibSession..."),
            5);
  EXPECT_EQ(logLines("INFO",
                     "Retreived data successfully from ZELLib's session in "
                     "ZEL_getProxyCredentialsFromZELLibSession..."),
            5);
  // Nothing of them is written to the store.
  EXPECT_EQ(clienttest::sqlite("SELECT count(*) FROM vks_data WHERE domain='ZUMI';"), "0");
}

TEST(SyncOperations, SessionProxyCredentialsAreSetAsOneUnit) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  EXPECT_EQ(impl.setProxyCredentialsInZELLibSession(session.ref, "first", "one", true), 0);
  EXPECT_EQ(impl.setProxyCredentialsInZELLibSession(session.ref, "second", "", false), 0);
  const ZELProxyCredentials proxy = session.ref->getProxyCredentials();
  EXPECT_EQ(proxy.proxyUserName, "second");
  EXPECT_EQ(proxy.proxyPassword, "");
  EXPECT_FALSE(proxy.rememberMe);
  EXPECT_EQ(impl.setProxyCredentialsInZELLibSession(session.ref, "third", "3", true), 0);
  EXPECT_TRUE(session.ref->getProxyCredentials().rememberMe);
}

TEST(SyncOperations, ProxyCredentialsDocumentNeedsAUserNameAndAPassword) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  const struct {
    const char* userName;
    const char* password;
    const char* warning;
  } cases[] = {
      // A session that never had credentials.
      {nullptr, nullptr,
       "Failed to encode username in base 64 in getProxyCredentialsInZELLibSession"},
      // Setting accepts an empty password; handing it out does not.
      {"user", "", "Failed to encode password in base 64 in getProxyCredentialsInZELLibSession"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    if (c.userName != nullptr) {
      ASSERT_EQ(impl.setProxyCredentialsInZELLibSession(session.ref, c.userName, c.password, true),
                0);
    }
    HandedOut document{session.ref};
    EXPECT_EQ(impl.getProxyCredentialsFromZELLibSession(session.ref, &document.text), 1);
    EXPECT_EQ(document.text, kPlaceholder);
    EXPECT_EQ(logLines("WARN", c.warning), 1);
  }
  EXPECT_EQ(logLines("INFO",
                     "Retreived data successfully from ZELLib's session in "
                     "ZEL_getProxyCredentialsFromZELLibSession..."),
            0);
}

TEST(SyncOperations, SavedProxyCredentialsReachOnlyLaterSessions) {
  enableTraceLogging();
  ZELLibImpl impl;
  Session earlier;
  ASSERT_EQ(impl.setProxyCredentialsInZELLibSession(earlier.ref, "own", "own pw", false), 0);
  const struct {
    const char* userName;
    const char* password;
  } cases[] = {{"proxy user", "secret pw"}, {"second user", ""}};
  int saved = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userName);
    EXPECT_EQ(impl.setProxyCredentials(c.userName, c.password), 0);
    ++saved;
    // Another process reads the pair as saved, an empty password included.
    int exitCode = -1;
    EXPECT_EQ(clienttest::runProbe("get-proxy", &exitCode),
              std::string("1\n") + c.userName + "\n" + c.password + "\n");
    Session later;
    const ZELProxyCredentials proxy = later.ref->getProxyCredentials();
    EXPECT_EQ(proxy.proxyUserName, c.userName);
    EXPECT_EQ(proxy.proxyPassword, c.password);
    EXPECT_EQ(earlier.ref->getProxyCredentials().proxyUserName, "own");
  }
  EXPECT_EQ(
      logLines("TRACE", "Proxy credentials set in local store successfully in setProxyCredentials"),
      saved);
}

TEST(SyncOperations, FailedStoreGivesTheHelpersFailure) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  breakStore();
  EXPECT_EQ(impl.setProxyCredentials("user", "pw"), 1);
  EXPECT_EQ(
      logLines("WARN", "Failed to set proxy credentials in local store in setProxyCredentials"), 1);
  HandedOut deviceId{session.ref};
  EXPECT_EQ(impl.getDeviceID(session.ref, &deviceId.text), 1);
  EXPECT_EQ(deviceId.text, kPlaceholder);
  EXPECT_EQ(logLines("WARN", "Failed to get deviceId from local store..."), 1);
  EXPECT_EQ(impl.setUserAsDefaultForClientId(session.ref, "U1", "C1"), 1);
  EXPECT_EQ(logLines("INFO", "No user is present in vks db in ZEL_setUserAsDefaultForClientId"), 1);
}

TEST(SyncOperations, DeviceIdIsHandedOutOnceStored) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  HandedOut before{session.ref};
  EXPECT_EQ(impl.getDeviceID(session.ref, &before.text), 72);
  EXPECT_EQ(before.text, kPlaceholder);
  EXPECT_EQ(logLines("WARN", "Failed to get deviceId from local store..."), 1);
  // Stored by another process, as a sign-in there would.
  const std::string deviceId = "0f3c2a9e-device id/with+symbols=";
  int exitCode = -1;
  EXPECT_EQ(clienttest::runProbe("set-device-id " + shellQuote(deviceId), &exitCode), "0\n");
  HandedOut after{session.ref};
  EXPECT_EQ(impl.getDeviceID(session.ref, &after.text), 0);
  ASSERT_NE(after.text, kPlaceholder);
  EXPECT_EQ(std::string(after.text), deviceId);
  EXPECT_EQ(logLines("INFO", "Retreived data successfully in ZEL_getDeviceID..."), 1);
}

TEST(SyncOperations, DefaultUserIsSetOnlyForASignedInUser) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  const char kNotPresent[] =
      "user records for the particular user are not present in vks db in "
      "ZEL_setUserAsDefaultForClientId";
  // No user at all is a failure of its own, not an unknown user.
  EXPECT_EQ(impl.setUserAsDefaultForClientId(session.ref, "U-1", "C1"), 1);
  EXPECT_EQ(logLines("INFO", "No user is present in vks db in ZEL_setUserAsDefaultForClientId"), 1);
  EXPECT_EQ(logLines("INFO", kNotPresent), 0);

  const std::string ann = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  const std::string bob = "bob@example.test";
  signIn(ann);
  signIn(bob);
  const struct {
    std::string guid;
    const char* clientId;
    int result;
    const char* defaultOfC1;  // C1's default user afterwards
    const char* defaultOfC2;  // C2's default user afterwards
  } cases[] = {
      {"unknown-user", "C1", 63, "<none>", "<none>"},
      // GUIDs are matched byte for byte through their user keys.
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "C1", 63, "<none>", "<none>"},
      {ann + " ", "C1", 63, "<none>", "<none>"},
      {ann, "C1", 0, ann.c_str(), "<none>"},
      {bob, "C2", 0, ann.c_str(), bob.c_str()},
      // A later choice replaces the client's earlier default.
      {bob, "C1", 0, bob.c_str(), bob.c_str()},
      {ann, "C2", 0, bob.c_str(), ann.c_str()},
  };
  int notPresent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid + " for " + c.clientId);
    EXPECT_EQ(impl.setUserAsDefaultForClientId(session.ref, c.guid.c_str(), c.clientId), c.result);
    if (c.result == 63) ++notPresent;
    EXPECT_EQ(defaultUserOf("C1"), c.defaultOfC1);
    EXPECT_EQ(defaultUserOf("C2"), c.defaultOfC2);
  }
  EXPECT_EQ(logLines("INFO", kNotPresent), notPresent);
  // Another process sees the stored choice.
  int exitCode = -1;
  EXPECT_EQ(clienttest::runProbe("get-default C2", &exitCode), "0\n" + ann + "\n");
}

// What xmllint finds in a handed-out document.
struct DocumentFacts {
  std::string verdict;       // "valid" when well formed
  std::string entries;       // number of UserData elements
  std::string defaults;      // number of default attributes
  std::string defaultUser;   // UserID of the entry marked default="true"
  std::string withoutMarks;  // number of entries without any attribute
  std::string deviceTokens;  // number of DeviceToken elements
  std::string serviceLists;  // number of SAOList elements
};

DocumentFacts factsOf(const std::string& inText) {
  const std::string file = saveText("document.xml", inText);
  return {xmllintCheck(file),
          xmllintText(file, "count(//UserData)"),
          xmllintText(file, "count(//@default)"),
          xmllintText(file, "//UserData[@default='true']/UserID"),
          xmllintText(file, "count(//UserData[not(@*)])"),
          xmllintText(file, "count(//DeviceToken)"),
          xmllintText(file, "count(//SAOList)")};
}

TEST(SyncOperations, AccountListHasEverySignedInUserAndMarksTheClientsDefault) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  const char kNoDefault[] =
      "No default user detected for requested clientId while invoking ZEL_fetchAccounts";
  const char kNoList[] = "Failed in createUserDataRecords while invoking ZEL_fetchAccounts";
  {
    // Nothing stored yet: no list, and the host's pointer stays.
    HandedOut accounts{session.ref};
    EXPECT_EQ(impl.fetchAccounts(session.ref, "C1", &accounts.text), 70);
    EXPECT_EQ(accounts.text, kPlaceholder);
    EXPECT_EQ(logLines("INFO", kNoDefault), 1);
    EXPECT_EQ(logLines("WARN", kNoList), 1);
  }
  const std::vector<std::string> users = {"ann-guid", "BOB-GUID", "carol@example.test"};
  signIn(users[0]);
  ASSERT_EQ(setDefaultUserForClient("C1", users[0]), 0);
  const struct {
    size_t signedIn;        // users signed in, from the front of the list
    const char* clientId;   // whose list is asked for
    const char* defaultOf;  // that client's default user; null for none
    DocumentFacts facts;
  } cases[] = {
      {1, "C1", users[0].c_str(), {"valid", "1", "1", users[0], "0", "0", "1"}},
      {3, "C1", users[0].c_str(), {"valid", "3", "1", users[0], "2", "0", "3"}},
      {3, "C2", users[1].c_str(), {"valid", "3", "1", users[1], "2", "0", "3"}},
      // A client without a default user still gets the list, nobody marked.
      {3, "C3", nullptr, {"valid", "3", "0", "", "3", "0", "3"}},
      // A default user who is no longer signed in marks nobody either.
      {3, "C4", "gone-guid", {"valid", "3", "0", "", "3", "0", "3"}},
  };
  int noDefault = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clientId) + " with " + std::to_string(c.signedIn) + " users");
    for (size_t i = 1; i < c.signedIn; ++i) signIn(users[i]);
    if (c.defaultOf != nullptr) {
      ASSERT_EQ(setDefaultUserForClient(c.clientId, c.defaultOf), 0);
    } else {
      ++noDefault;
    }
    HandedOut accounts{session.ref};
    ASSERT_EQ(impl.fetchAccounts(session.ref, c.clientId, &accounts.text), 0);
    ASSERT_NE(accounts.text, kPlaceholder);
    const std::string text = accounts.text;
    EXPECT_EQ(text.rfind("<UserAccounts><UserData", 0), 0u) << text;
    const DocumentFacts facts = factsOf(text);
    EXPECT_EQ(facts.verdict, c.facts.verdict);
    EXPECT_EQ(facts.entries, c.facts.entries);
    EXPECT_EQ(facts.defaults, c.facts.defaults);
    EXPECT_EQ(facts.defaultUser, c.facts.defaultUser);
    EXPECT_EQ(facts.withoutMarks, c.facts.withoutMarks);
    EXPECT_EQ(facts.deviceTokens, c.facts.deviceTokens);
    EXPECT_EQ(facts.serviceLists, c.facts.serviceLists);
    for (size_t i = 0; i < c.signedIn; ++i) {
      EXPECT_NE(text.find("<UserID>" + users[i] + "</UserID>"), std::string::npos) << users[i];
      EXPECT_EQ(text.find(deviceTokenOf(users[i])), std::string::npos);
    }
    EXPECT_EQ(text.find("-secret"), std::string::npos);
  }
  EXPECT_EQ(logLines("INFO", kNoDefault), noDefault);
  EXPECT_EQ(logLines("WARN", kNoList), 1);

  // A stored profile that is no document is passed over; the others stay listed.
  writeRawProfile("broken-guid", "<UserData><UserID>broken");
  HandedOut accounts{session.ref};
  EXPECT_EQ(impl.fetchAccounts(session.ref, "C1", &accounts.text), 0);
  ASSERT_NE(accounts.text, kPlaceholder);
  EXPECT_EQ(factsOf(accounts.text).entries, "3");
  EXPECT_EQ(logLines("WARN", kNoList), 1);
}

TEST(SyncOperations, DefaultUserInfoIsTheDefaultUsersProfileWithoutTokensOrAccounts) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  const char kFailed[] =
      "Failed to get default user for clientId in fetchDefaultUserInfoForClientId...";
  const std::string ann = "ann-guid";
  const std::string bob = "bob-guid";
  signIn(ann);
  signIn(bob);
  writeRawProfile("broken-guid", "<UserData><UserID>broken");
  const struct {
    const char* clientId;
    const char* defaultUser;  // set before the call; null for none
    int result;
    const char* userId;  // UserID of the handed-out profile
  } cases[] = {
      {"C1", nullptr, 73, nullptr},        {"C1", "never-signed-in", 60, nullptr},
      {"C1", "broken-guid", 60, nullptr},  {"C1", ann.c_str(), 0, ann.c_str()},
      {"C2", bob.c_str(), 0, bob.c_str()}, {"C1", bob.c_str(), 0, bob.c_str()},
  };
  int failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clientId) + " " + (c.defaultUser ? c.defaultUser : "none"));
    if (c.defaultUser != nullptr) {
      ASSERT_EQ(setDefaultUserForClient(c.clientId, c.defaultUser), 0);
    }
    HandedOut profile{session.ref};
    EXPECT_EQ(impl.fetchDefaultUserInfoForClientId(session.ref, c.clientId, &profile.text),
              c.result);
    if (c.result != 0) {
      ++failed;
      EXPECT_EQ(profile.text, kPlaceholder);
      continue;
    }
    ASSERT_NE(profile.text, kPlaceholder);
    const std::string text = profile.text;
    EXPECT_EQ(text.rfind("<UserData>", 0), 0u) << text;
    const DocumentFacts facts = factsOf(text);
    EXPECT_EQ(facts.verdict, "valid");
    EXPECT_EQ(facts.entries, "1");
    EXPECT_EQ(facts.defaults, "0");
    EXPECT_EQ(facts.deviceTokens, "0");
    EXPECT_EQ(facts.serviceLists, "0");
    const std::string file = saveText("profile.xml", text);
    EXPECT_EQ(xmllintText(file, "/UserData/UserID"), c.userId);
    EXPECT_EQ(xmllintText(file, "/UserData/Email"), std::string(c.userId) + "@example.test");
    EXPECT_EQ(xmllintText(file, "/UserData/DisplayName"), "<" + std::string(c.userId) + " & co>");
    EXPECT_EQ(text.find("-secret"), std::string::npos);
  }
  // The same line for a missing default user and an unreadable profile.
  EXPECT_EQ(logLines("INFO", kFailed), failed);
}

TEST(SyncOperations, TextThatCannotBeAllocatedLeavesANullPointer) {
  clienttest::enableLogging();
  ZELLibImpl impl;
  Session session;
  const std::string deviceId(40, 'd');
  ASSERT_EQ(storeDeviceIdInLocalStore(deviceId), 0);
  signIn("ann-guid");
  ASSERT_EQ(setDefaultUserForClient("C1", "ann-guid"), 0);
  size_t profileSize = 0;
  {
    HandedOut profile{session.ref};
    ASSERT_EQ(impl.fetchDefaultUserInfoForClientId(session.ref, "C1", &profile.text), 0);
    profileSize = strlen(profile.text);
  }
  ASSERT_EQ(impl.setProxyCredentialsInZELLibSession(session.ref, "ab", "pw", false), 0);
  const size_t proxyDocumentSize = std::string(
                                       "<ProxyCredentials><proxyUsername>YWI=</proxyUsername>"
                                       "<proxyPassword>cHc=</proxyPassword></ProxyCredentials>")
                                       .size();
  const struct {
    const char* fatal;
    size_t textSize;
    std::function<int(char**)> call;
  } cases[] = {
      {"Failed in allocating memory to outBuffer in getDeviceID", deviceId.size(),
       [&](char** out) { return impl.getDeviceID(session.ref, out); }},
      {"Failed in allocating memory to outBuffer in fetchDefaultUserInfoForClientId", profileSize,
       [&](char** out) { return impl.fetchDefaultUserInfoForClientId(session.ref, "C1", out); }},
      {"Failed in allocating memory to outBuffer in getProxyCredentialsInZELLibSession",
       proxyDocumentSize,
       [&](char** out) { return impl.getProxyCredentialsFromZELLibSession(session.ref, out); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fatal);
    char* out = const_cast<char*>(kPlaceholder);
    failingArraySize.store(c.textSize + 1);
    EXPECT_EQ(c.call(&out), 1);
    EXPECT_EQ(failingArraySize.load(), 0u) << "the text's allocation was not made";
    failingArraySize.store(0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(logLines("FATAL", c.fatal), 1);
  }
}

}  // namespace
