// The callback documents as the host's callback receives them: one call per
// outcome, the reply passed through for the device-token grant of
// ZEL_fetchAccessToken, and documents checked with xmllint against a RELAX
// NG schema and read with Python's XML reader, never holding a device token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/replies/CallbackDocument.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/records/ProfileTestSupport.h"

namespace {

using clienttest::countLogLines;
using profiletest::outline;
using profiletest::sampleProfile;
using profiletest::schemaErrors;
using zel::replies::ClientCallbackInvoker;
using zel::replies::kFetchTokenFromDeviceTokenType;

// The DT-SECRET marker lets the tests search the outgoing text for a leaked device token. The same
// constant is the expected text where the reply must pass through untouched.
const char kReply[] = R"({"device_token":"DT-SECRET","userId":"U-ANN","access_token":"AT"})";

// The calls the host's callback received.
struct Calls {
  std::vector<int> statuses;       // status of each call
  std::vector<std::string> texts;  // text of each call
  // The returned function keeps a pointer to this object, so the object must stay in place for as
  // long as the function may be called.
  ClientCallbackInvoker invoker() {
    return [this](int inStatus, const std::string& inText) {
      statuses.push_back(inStatus);
      texts.push_back(inText);
    };
  }
};

// The nine profile fields and the tokens of sampleProfile in outline form.
const char kSampleUserData[] =
    "UserData(UserID=\"U-ANN\", Name=\"Ann Lee\", FirstName=\"Ann\", LastName=\"Lee\", "
    "Email=\"ann@example.test\", CountryCode=\"DE\", DisplayName=\"ann\", "
    "MrktPermEmail=\"false\", MrktPerm=\"true\", AccessToken=\"AT-never-stored\", "
    "RefreshToken=\"RT-never-stored\")";
// The outline form of a profile without values: the elements are still there, shown as bare names
// with no text after them.
const char kEmptyUserData[] =
    "UserData(UserID, Name, FirstName, LastName, Email, CountryCode, DisplayName, "
    "MrktPermEmail, MrktPerm, AccessToken, RefreshToken)";

// kSampleUserData with another Name text.
std::string withName(const std::string& inQuotedName) {
  // The search text includes its quotes, which makes it 9 characters long, the count that replace
  // removes. The new text must therefore bring its own quotes.
  std::string userData = kSampleUserData;
  return userData.replace(userData.find("\"Ann Lee\""), 9, inQuotedName);
}

// An empty inUserData means that the document has no profileData element at all, unlike
// kEmptyUserData, where the element is present and its fields are empty.
std::string documentWith(const std::string& inStatus, const std::string& inUserData) {
  return "ZELLibData(response(responseStatus=" + profiletest::jsonQuoted(inStatus) + ")" +
         (inUserData.empty() ? "" : ", profileData(" + inUserData + ")") + ")";
}

class CallbackDocument : public ::testing::Test {
 protected:
  // The tests below count log lines, so logging has to be on before the first call.
  void SetUp() override { clienttest::enableLogging(); }
};

// The rows cover two shapes. With an error text, that text becomes the responseStatus, profileData
// is left out and the result is false: status 83 with invalid_grant is such a row. Without one,
// the status is turned into a name, profileData is present and the result is true even for a
// failure: status 401 gives HTTP_ERROR_401 with empty fields.
TEST_F(CallbackDocument, EachOutcomeGetsItsDocument) {
  UserProfile full = sampleProfile("U-ANN", "DT-SECRET");
  UserProfile odd = sampleProfile("U-ANN", "DT-SECRET");
  // Byte 0x01 is not allowed in XML 1.0 and 0xff is not valid UTF-8. The last row expects one
  // replacement character for each, so the name reads as A followed by two of them.
  odd.name = std::string("A\x01\xff", 3);
  // U+FFFD, the Unicode replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* requestType;  // the request that ends here
    int status;               // the workflow's status
    std::string errorText;    // the service's error text
    UserProfile profile;      // what the reply held
    int calledWith;           // status the callback receives
    std::string document;     // the document in outline form
    bool result;              // showDUXcallClientCallbackFn's result
  } kCases[] = {
      {"fetchAccessTokenFromDeviceToken", 0, "", full, 0,
       documentWith("USER_AUTH_SUCCESS", kSampleUserData), true},
      {"fetchDeviceTokenFromKey", 0, "", full, 0,
       documentWith("USER_AUTH_SUCCESS", kSampleUserData), true},
      {"fetchDeviceTokenFromKey", 83, "invalid_grant", full, 83, documentWith("invalid_grant", ""),
       false},
      {"fetchDeviceTokenFromKey", 1, "<&\"]]> \x02\xfe", full, 1,
       documentWith("<&\"]]> " + r + r, ""), false},
      {"fetchAccessTokenFromDeviceToken", 100, "", UserProfile(), 100,
       documentWith("ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP", kEmptyUserData), true},
      {"fetchAccessTokenFromDeviceToken", 401, "", UserProfile(), 401,
       documentWith("HTTP_ERROR_401", kEmptyUserData), true},
      {"fetchAccessTokenFromDeviceToken", 88, "", UserProfile(), 88,
       documentWith("ZEL_ERROR_FAILURE", kEmptyUserData), true},
      {"fetchAccessTokenFromDeviceToken", 21, "", UserProfile(), 21,
       documentWith("ZEL_ERROR_TIMEOUT", kEmptyUserData), true},
      {"fetchDeviceTokenFromKey", 0, "", odd, 0,
       documentWith("USER_AUTH_SUCCESS", withName("\"A" + r + r + "\"")), true},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(std::string(testCase.requestType) + " " + std::to_string(testCase.status));
    ZELLibData session;
    // New in each round, so the size check below counts the calls of this row alone.
    Calls calls;
    std::string reply = kReply;
    EXPECT_EQ(
        showDUXcallClientCallbackFn(&session, testCase.status, testCase.requestType,
                                    testCase.errorText, reply, testCase.profile, calls.invoker()),
        testCase.result);
    // Stops the test here if there was no call, since the lines below read element 0.
    ASSERT_EQ(calls.statuses.size(), 1u);
    EXPECT_EQ(calls.statuses[0], testCase.calledWith);
    const std::string& text = calls.texts[0];
    // The function also writes the document back into its reply argument, so the service's JSON is
    // gone from there too.
    EXPECT_EQ(reply, text);
    EXPECT_EQ(schemaErrors(text, "replies/callback.rng"), "");
    EXPECT_EQ(outline(text), testCase.document);
    // The marker is both in the reply and in most of the sample profiles, so a leak from either
    // source would show up here.
    EXPECT_EQ(text.find("DT-SECRET"), std::string::npos);
    EXPECT_EQ(text.find("DeviceToken"), std::string::npos);
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
  }
  // Counted after the loop, so the numbers cover the whole table; status 100 occurs in one row.
  EXPECT_EQ(countLogLines("zellib error-100 in showDUXcallClientCallbackFn"), 1);
  EXPECT_EQ(countLogLines("server error occured in showDUXcallClientCallbackFn"), 2);
}

// With this request type the callback gets the service's JSON and the original status, and the
// result is true even for status 83 with an error text, which in the table above gives a document
// and false.
TEST_F(CallbackDocument, TheDeviceTokenGrantOfFetchAccessTokenGetsTheReplyUnchanged) {
  for (int status : {0, 1, 83, 401}) {
    SCOPED_TRACE(status);
    ZELLibData session;
    Calls calls;
    std::string reply = kReply;
    EXPECT_TRUE(showDUXcallClientCallbackFn(&session, status, kFetchTokenFromDeviceTokenType,
                                            status == 83 ? "invalid_grant" : "", reply,
                                            sampleProfile("U-ANN", "DT"), calls.invoker()));
    EXPECT_EQ(calls.statuses, std::vector<int>{status});
    EXPECT_EQ(calls.texts, std::vector<std::string>{kReply});
    EXPECT_EQ(reply, kReply);
  }
}

TEST_F(CallbackDocument, WithoutASessionNoReplyTakesTheDocumentsPlace) {
  Calls calls;
  std::string reply = kReply;
  EXPECT_FALSE(showDUXcallClientCallbackFn(nullptr, 0, "fetchDeviceTokenFromKey", "", reply,
                                           sampleProfile("U-ANN", "DT-SECRET"), calls.invoker()));
  // The caller passed status 0, but without a session the callback is told 1 with an empty text,
  // so the host cannot mistake the call for a success or receive the raw reply with its token.
  EXPECT_EQ(calls.statuses, std::vector<int>{1});
  EXPECT_EQ(calls.texts, std::vector<std::string>{""});
  // Without a callback there is nothing to call, and nothing breaks.
  EXPECT_FALSE(showDUXcallClientCallbackFn(nullptr, 0, "fetchDeviceTokenFromKey", "", reply,
                                           UserProfile(), ClientCallbackInvoker()));
}

}  // namespace
