// The service's JSON replies as the parser reads them: a table of good,
// incomplete, mistyped and broken replies with their codes, error texts and
// profile fields; nesting past the reader's limit; a huge reply and texts
// over the stored profile's bound; log lines
// that never quote a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/Logger.h"
#include "client/records/ProfileDocuments.h"
#include "client/replies/ResponseParser.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/records/ProfileTestSupport.h"

namespace {

using clienttest::countLogLines;
using profiletest::jsonQuoted;
using zel::records::kMaxProfileTextBytes;

// The adjacent literals join into one JSON object without line breaks. It holds more members than
// fieldsOf prints; email and device_token, for example, are not compared by the table.
const char kGoodReply[] =
    R"({"access_token":"AT1","refresh_token":"RT1","userId":"U-1","name":"Ann Lee",)"
    R"("first_name":"Ann","last_name":"Lee","email":"ann@example.test","countryCode":"DE",)"
    R"("displayName":"ann","mrktPermEmail":"false","mrktPerm":"true","device_token":"DT1",)"
    R"("serviceAccounts":[{"ident":"sa-1","serviceCode":"X","serviceStatus":"ACTIVE",)"
    R"("serviceLevel":"1"}]})";

// What a reply leaves in the profile, in a form the table can spell out.
std::string fieldsOf(const UserProfile& inProfile) {
  // Quoting the values makes control characters visible in a failure message and keeps an empty
  // field apart from a missing one.
  std::string text = "userId=" + jsonQuoted(inProfile.userId) +
                     " access=" + jsonQuoted(inProfile.access_token) +
                     " refresh=" + jsonQuoted(inProfile.refresh_token) +
                     " name=" + jsonQuoted(inProfile.name) + " accounts=[";
  for (const SAORecord& record : inProfile.serviceAccounts)
    text += "(" + record.ident + "," + record.serviceCode + "," + record.serviceStatus + "," +
            record.serviceLevel + ")";
  return text + "]";
}

// Builds the expected text through fieldsOf itself, so both sides of the comparison share one
// format. The temporary profile has no accounts, so its text ends in "[]"; the last bracket is cut
// off, inAccounts is put in as written, and the bracket is added again. Passing
// "(sa-1,X,ACTIVE,1)" thus ends in accounts=[(sa-1,X,ACTIVE,1)].
std::string fields(const std::string& inUserId, const std::string& inAccess = "",
                   const std::string& inRefresh = "", const std::string& inName = "",
                   const std::string& inAccounts = "") {
  UserProfile profile;
  profile.userId = inUserId;
  profile.access_token = inAccess;
  profile.refresh_token = inRefresh;
  profile.name = inName;
  return fieldsOf(profile).substr(0, fieldsOf(profile).size() - 1) + inAccounts + "]";
}

class ResponseParser : public ::testing::Test {
 protected:
  void SetUp() override { clienttest::enableLogging(); }
};

// The rows fix these rules: text that does not parse, or that is not a filled object, gives 1 and
// an empty profile. A non-empty error string gives its code, or 1 if the name is unknown, and is
// handed out as the error text. Member names and error names are matched by case, a member of the
// wrong type counts as absent, the last of two duplicates wins, and members around an error are
// still read.
TEST_F(ResponseParser, RepliesGiveTheirCodesErrorTextsAndFields) {
  // Rows with a NUL inside the text give an explicit length, because a string built from a plain
  // literal would end at the NUL. The cut-off row is 13 characters long, so its missing brace is
  // reported at column 14. In the last row the literal is split after \x01 because the B that
  // follows would otherwise be read as another hex digit.
  const struct {
    const char* what;       // the kind of reply
    std::string reply;      // the reply text
    int result;             // parseJsonResponse's result
    std::string errorText;  // the error text handed out
    std::string fields;     // the profile afterwards
    const char* logged;     // a WARN line it writes, or ""
  } kCases[] = {
      {"good", kGoodReply, 0, "", fields("U-1", "AT1", "RT1", "Ann Lee", "(sa-1,X,ACTIVE,1)"), ""},
      {"empty", "", 1, "", fields(""), "Input JSon string is empty while parsing JSon string!"},
      {"not JSON", "not json", 1, "", fields(""),
       "JSon parsing error: Line 1, Column 1: Syntax error: value, object or array expected."},
      {"cut off", R"({"userId":"U")", 1, "", fields(""),
       "JSon parsing error: Line 1, Column 14: Missing ',' or '}' in object declaration"},
      {"empty object", "{}", 1, "", fields(""), "JSon object size is invalid/zero"},
      {"array", "[1,2]", 1, "", fields(""), "JSon object size is invalid/zero"},
      {"string", R"("str")", 1, "", fields(""), "JSon object size is invalid/zero"},
      {"null", "null", 1, "", fields(""), "JSon object size is invalid/zero"},
      {"known error", R"({"error":"invalid_grant","userId":"G"})", 83, "invalid_grant", fields("G"),
       "Failed in parsing Json Tree"},
      {"unknown error", R"({"error":"weird"})", 1, "weird", fields(""),
       "Failed in parsing Json Tree"},
      {"error in other case", R"({"error":"Invalid_Grant"})", 1, "Invalid_Grant", fields(""), ""},
      {"empty error", R"({"error":"","userId":"U"})", 0, "", fields("U"), ""},
      {"numeric error", R"({"error":5})", 0, "", fields(""), ""},
      {"object error", R"({"error":{"code":"invalid_grant"}})", 0, "", fields(""), ""},
      {"no access_token", R"({"refresh_token":"RT","userId":"U"})", 0, "", fields("U", "", "RT"),
       ""},
      {"no refresh_token", R"({"access_token":"AT","userId":"U"})", 0, "", fields("U", "AT"), ""},
      {"no userId", R"({"access_token":"AT","refresh_token":"RT"})", 0, "", fields("", "AT", "RT"),
       ""},
      {"wrong types",
       R"({"access_token":5,"refresh_token":true,"userId":null,"name":["x"],)"
       R"("serviceAccounts":{"ident":"x"}})",
       0, "", fields(""), ""},
      {"name in other case", R"({"UserId":"x","USERID":"y"})", 0, "", fields(""), ""},
      {"comments", "/* c */ {\"userId\":\"U\"} // trailing", 0, "", fields("U"), ""},
      {"text after a NUL", std::string("{\"userId\":\"U\"}\0{broken", 23), 0, "", fields("U"), ""},
      {"duplicate member", R"({"userId":"A","userId":"B"})", 0, "", fields("B"), ""},
      {"members after the error",
       R"({"access_token":"AT","error":"access_denied","zzz":1,"userId":"G"})", 80, "access_denied",
       fields("G", "AT"), ""},
      {"service accounts of mixed types",
       R"({"serviceAccounts":[{"ident":"a","serviceCode":"c","other":"o"},7,{},)"
       R"({"ident":5,"serviceLevel":"L"}]})",
       0, "", fields("", "", "", "", "(a,c,,)(,,,)(,,,L)"), ""},
      {"control characters and invalid UTF-8", "{\"name\":\"A\\u0001B\\u0000C\\t\xff\xfe\"}", 0, "",
       fields("", "", "",
              std::string("A\x01"
                          "B\0C\t\xff\xfe",
                          8)),
       ""},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    // Several rows expect the same message in the same log, so the row is judged by the increase
    // and not by the total. An empty expected text skips the log check.
    const int before = testCase.logged[0] ? countLogLines(testCase.logged) : 0;
    // A new profile and error text for each row, so a field left over from an earlier reply cannot
    // hide one that was not read.
    UserProfile profile;
    std::string errorText;
    EXPECT_EQ(parseJsonResponse(testCase.reply, profile, errorText), testCase.result);
    EXPECT_EQ(errorText, testCase.errorText);
    EXPECT_EQ(fieldsOf(profile), testCase.fields);
    if (testCase.logged[0]) {
      EXPECT_EQ(countLogLines(testCase.logged), before + 1);
    }
  }
}

// Puts the names into otherwise equal replies, so the code can depend on the name alone. The
// userId behind the error shows that the rest of the reply is read as well.
TEST_F(ResponseParser, EachServiceErrorNameHasItsCode) {
  const struct {
    const char* name;  // error name the service sends
    int code;          // its status code
  } kErrors[] = {
      {"access_denied", 80},       {"invalid_request", 81},
      {"invalid_client", 82},      {"invalid_grant", 83},
      {"unauthorized_client", 84}, {"unsupported_response_type", 85},
      {"invalid_scope", 86},       {"unsupported_grant_type", 87},
      {"bad_request", 88},         {"invalid_credentials", 89},
  };
  for (const auto& error : kErrors) {
    SCOPED_TRACE(error.name);
    UserProfile profile;
    std::string errorText;
    // The raw pieces close around the name: invalid_scope gives
    // {"error":"invalid_scope","userId":"G"}, for which 86 is expected.
    EXPECT_EQ(parseJsonResponse(std::string(R"({"error":")") + error.name + R"(","userId":"G"})",
                                profile, errorText),
              error.code);
    EXPECT_EQ(errorText, error.name);
    EXPECT_EQ(profile.userId, "G");
  }
}

// A recursive reader could run out of stack on input like this. The third row is well-formed JSON,
// so its depth is the only reason to refuse it, while the last row keeps 900 nested arrays inside
// an object acceptable.
TEST_F(ResponseParser, NestingPastTheReaderLimitIsAnErrorNotACrash) {
  const struct {
    const char* what;   // shape of the reply
    std::string reply;  // the reply text
    int result;         // expected result
  } kCases[] = {
      {"100000 arrays", std::string(100000, '['), 1},
      {"100000 objects",
       [] {
         // Opens 100000 objects inside each other and closes none; the lambda is called on the
         // spot to fill the table entry.
         std::string reply;
         for (int i = 0; i < 100000; ++i) reply += "{\"a\":";
         return reply;
       }(),
       1},
      {"closed deep arrays in a member",
       "{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"userId\":\"U\"}",
       1},
      {"900 levels in a member",
       "{\"deep\":" + std::string(900, '[') + std::string(900, ']') + ",\"userId\":\"U\"}", 0},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    UserProfile profile;
    std::string errorText;
    EXPECT_EQ(parseJsonResponse(testCase.reply, profile, errorText), testCase.result);
    // In the third row the userId stands after the deep member, and a refused reply must leave it
    // empty.
    EXPECT_EQ(profile.userId, testCase.result == 0 ? "U" : "");
  }
  // Three of the four rows go past the limit. The count also shows that the two unclosed replies
  // fail for their depth and not for their missing end.
  EXPECT_EQ(countLogLines("JSon parsing error: nesting deeper than the reader allows"), 3);
}

TEST_F(ResponseParser, AHugeReplyIsReadWhole) {
  const std::string longName(kMaxProfileTextBytes, 'n');
  std::string reply = "{\"name\":\"" + longName + "\",\"userId\":\"U\",\"serviceAccounts\":[";
  const int kAccounts = 100000;
  for (int i = 0; i < kAccounts; ++i)
    reply += (i ? ",{\"ident\":\"sa-" : "{\"ident\":\"sa-") + std::to_string(i) + "\"}";
  reply += "]}";
  UserProfile profile;
  std::string errorText;
  ASSERT_EQ(parseJsonResponse(reply, profile, errorText), 0);
  EXPECT_EQ(profile.name.size(), longName.size());
  ASSERT_EQ(profile.serviceAccounts.size(), static_cast<size_t>(kAccounts));
  EXPECT_EQ(profile.serviceAccounts.back().ident, "sa-99999");
}

// A text longer than a stored profile may hold is read whole: the bound
// applies where a profile is stored, not to replies that store nothing.
TEST_F(ResponseParser, ATextOverTheStoredProfileBoundIsReadWhole) {
  const std::string longText(kMaxProfileTextBytes + 1, 'x');
  const std::string over = jsonQuoted(longText);
  const struct {
    const char* where;  // the text over the bound
    std::string reply;
    int result;
    std::string UserProfile::*field;  // where it lands; null: in the first account
  } kCases[] = {
      {"name", "{\"userId\":\"U\",\"name\":" + over + "}", 0, &UserProfile::name},
      {"device token", "{\"userId\":\"U\",\"device_token\":" + over + "}", 0,
       &UserProfile::device_token},
      {"account id", "{\"userId\":\"U\",\"serviceAccounts\":[{\"ident\":" + over + "}]}", 0,
       nullptr},
      {"name of an error reply",
       "{\"error\":\"invalid_grant\",\"userId\":\"U\",\"name\":" + over + "}", 83,
       &UserProfile::name},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.where);
    UserProfile profile;
    std::string errorText;
    EXPECT_EQ(parseJsonResponse(testCase.reply, profile, errorText), testCase.result);
    EXPECT_EQ(profile.userId, "U");
    const std::string& text =
        testCase.field != nullptr ? profile.*testCase.field : profile.serviceAccounts.at(0).ident;
    EXPECT_EQ(text, longText);
  }
  EXPECT_EQ(countLogLines("of a stored profile"), 0);
}

TEST_F(ResponseParser, NoLogLineQuotesTheReply) {
  const std::string kReplies[] = {
      R"({"refresh_token":"SECRET-RT-7","n":1e31337})",
      R"({"access_token":"SECRET-AT-7" "x":1})",
      R"({"device_token":"SECRET-DT-7)",
      R"({"error":"SECRET-ERR-7","access_token":"SECRET-AT-8"})",
      R"({"x":"\uSECRET"})",
      R"({"SECRET-NAME-7":tru})",
      std::string(5000, '[') + "\"SECRET-DEEP-7\"",
  };
  for (const std::string& reply : kReplies) {
    UserProfile profile;
    std::string errorText;
    // Only the first 60 characters go into the failure message, since the last reply is over 5000
    // long.
    EXPECT_NE(parseJsonResponse(reply, profile, errorText), 0) << reply.substr(0, 60);
  }
  const std::string log = zeltest::readFile(Logger::getInstance()->logFilePath());
  // In the first reply the number 1e31337 starts at column 36. The line break in the search text
  // shows that the log line ends after the kind of error, without the offending number. This check
  // also proves that errors were logged at all, so the two searches below do not pass on an empty
  // log.
  EXPECT_NE(log.find("JSon parsing error: Line 1, Column 36: Syntax error\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  // The number has no SECRET marker, so its digits are searched for separately.
  EXPECT_EQ(log.find("31337"), std::string::npos) << log;
}

}  // namespace
