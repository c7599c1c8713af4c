// The texts requests are made of before anything is sent: form encoding of
// values, the joining of fields, and the argument documents of the two
// sign-in operations read into a request record with their log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZELLib.h"
#include "client/requests/ArgumentDocuments.h"
#include "client/requests/FormEncoding.h"
#include "client/requests/RequestData.h"
#include "tests/base/platform/CapturedLog.h"
#include "tests/client/requests/RequestTestSupport.h"

using zel::requests::FieldEncoding;
using zel::requests::joinFields;
using zel::requests::readIDPResponseArguments;
using zel::requests::readKOBLoginArguments;

namespace {

using platformtest::CapturedLogTest;
using requesttest::qixArgs;

// Letters, digits and the marks ~ - . _ pass unchanged, a space becomes a plus, and the other
// bytes tested here become a percent sign with two lowercase hex digits. The digits are padded, so
// byte 0x01 gives %01. Text outside ASCII is encoded byte by byte, not by character: the two UTF-8
// bytes c3 a9 give %c3%a9.
TEST(FormEncoding, UnreservedBytesStayAndEveryOtherByteIsEncoded) {
  const struct {
    std::string text;      // the value
    std::string expected;  // its form encoding
  } kCases[] = {
      {"a b", "a+b"},
      {"a&b=c", "a%26b%3dc"},
      {"~-._", "~-._"},
      {"AZaz09", "AZaz09"},
      {"\xc3\xa9", "%c3%a9"},
      {"", ""},
      {"tok+/=", "tok%2b%2f%3d"},
      {"\r\n\x7f\x01", "%0d%0a%7f%01"},
      {"%;,\"#?", "%25%3b%2c%22%23%3f"},
      {"eyJhbGciOi.J9-x_y~z", "eyJhbGciOi.J9-x_y~z"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.text);
    // The output starts with text of its own, which shows that encodeURL appends and does not
    // replace. The empty value must leave exactly "kept:" and still return true.
    std::string out = "kept:";
    // The value goes in through c_str(), so a case cannot hold a zero byte: the text would end
    // there.
    EXPECT_TRUE(encodeURL(testCase.text.c_str(), out));
    EXPECT_EQ(out, "kept:" + testCase.expected);
  }
}

// A field is a name, a value, an encoding and a flag for optional. Left out, the encoding is the
// form one, as for "a b&c", which gives a+b%26c. The flag drops a field only when its value is
// empty: "state" disappears, while "empty" without the flag stays as "empty=".
TEST(FormEncoding, FieldsJoinWithTheirOwnEncodingAndOptionalOnesLeftOut) {
  EXPECT_EQ(joinFields({{"grant_type", "refresh_token", FieldEncoding::Literal},
                        {"redirect_uri", "oak-app1://path", FieldEncoding::Literal},
                        {"scope", "a b&c"},
                        {"state", "", FieldEncoding::Form, true},
                        {"empty", ""}}),
            "grant_type=refresh_token&redirect_uri=oak-app1://path&scope=a+b%26c&empty=");
  // The cookie encoding changes less than the form one: comma, space and colon stay. The semicolon
  // must be encoded because it is the separator here, and CR and LF because they would end a
  // header line. So "c;1", CR, LF, "X: 1" becomes c%3b1%0d%0aX: 1 and remains one field.
  EXPECT_EQ(joinFields({{"scope", "openid,Vexil Id", FieldEncoding::Cookie},
                        {"client_id", "c;1\r\nX: 1", FieldEncoding::Cookie},
                        {"domain_id", "VexilID", FieldEncoding::Literal}},
                       ';'),
            "scope=openid,Vexil Id;client_id=c%3b1%0d%0aX: 1;domain_id=VexilID");
  // A dropped first field must not leave its separator behind, so the result is "b=1" and not
  // "&b=1".
  EXPECT_EQ(joinFields({{"a", "", FieldEncoding::Form, true}, {"b", "1"}}), "b=1");
}

// The record fields the argument documents fill, as one text.
std::string filled(const RequestData& inRequest) {
  // The row order is the order of the texts in DocumentCase::fields. Moving a row, or adding one
  // for a field that a case fills, means changing those expected texts too.
  const struct {
    const char* name;
    const std::string RequestData::*field;
  } kFields[] = {
      {"clientId", &RequestData::clientId},
      {"clientSecret", &RequestData::clientSecret},
      {"authKey", &RequestData::authKey},
      {"deviceId", &RequestData::deviceId},
      {"deviceToken", &RequestData::deviceToken},
      {"scope", &RequestData::scope},
      {"state", &RequestData::state},
      {"userName", &RequestData::userName},
      {"userPassword", &RequestData::userPassword},
      {"deviceName", &RequestData::deviceName},
      {"redirectUri", &RequestData::redirectUri},
      {"locale", &RequestData::locale},
  };
  std::string text;
  for (const auto& field : kFields) {
    // The dot binds tighter than the pointer-to-member operator, so this reads
    // inRequest.*(field.field).
    const std::string& value = inRequest.*field.field;
    // Empty fields are left out, so a missing element and an empty one look the same in this text;
    // only the expected log line tells them apart. Each entry ends with a blank, which is why the
    // expected texts do too.
    if (!value.empty()) text += std::string(field.name) + "=" + value + " ";
  }
  return text;
}

// One argument document and what reading it gives.
struct DocumentCase {
  const char* what;      // the case
  std::string document;  // the text the host passes
  int result;            // the reader's result
  // Compared only when the result is USER_AUTH_SUCCESS. Refused documents leave it empty, as what
  // they left in the record is not checked.
  std::string fields;    // the fields filled, as filled() writes them
  std::string line;      // a line the log must hold ("LEVEL text"); empty for none
};

class ArgumentDocuments : public CapturedLogTest {
 protected:
  // The reader comes in as a function pointer, so both operations run through the same loop and
  // the same search of the log for the password.
  void check(int (*inRead)(const char*, RequestData&), const std::vector<DocumentCase>& inCases) {
    for (const DocumentCase& testCase : inCases) {
      SCOPED_TRACE(testCase.what);
      // A new record for each case keeps the fields of one document from showing up in the next.
      RequestData request;
      EXPECT_EQ(inRead(testCase.document.c_str(), request), testCase.result);
      if (testCase.result == USER_AUTH_SUCCESS) {
        EXPECT_EQ(filled(request), testCase.fields);
      }
      if (!testCase.line.empty()) {
        // The first blank splits level from text: "INFO empty state received" gives "INFO" and
        // "empty state received". A line that is not empty therefore needs its level in front.
        const size_t blank = testCase.line.find(' ');
        EXPECT_TRUE(logged(testCase.line.substr(0, blank), testCase.line.substr(blank + 1)));
      }
    }
    // A password or secret from a document never reaches the log.
    EXPECT_EQ(logText().find("pw-secret"), std::string::npos);
  }
};

// The presence of the key element, not its value, chooses the path. With a key the device elements
// are ignored; without one both device elements are required. An empty key is refused with 2 and
// does not fall back to the device token, even when that is there.
TEST_F(ArgumentDocuments, FetchIDPResponseForKey) {
  const std::string kOp = " while invoking ZEL_fetchIDPResponseForKey";
  // Scope has three outcomes: given, it is taken; missing, it becomes "openid,VexilId"; empty, it
  // stays empty. In the row with references, &#233; arrives as the UTF-8 bytes c3 a9, and &amp;
  // and &lt; as plain characters.
  const std::vector<DocumentCase> kCases = {
      {"a key request does not read the device elements",
       qixArgs({{"clientId", "c1"},
                {"clientSecret", "s1"},
                {"key", "K1"},
                {"deviceId", "D1"},
                {"deviceToken", "DT1"},
                {"scope", "openid"},
                {"state", "st"}}),
       0, "clientId=c1 clientSecret=s1 authKey=K1 scope=openid state=st ", ""},
      {"without a key the device token is traded; no scope takes the default",
       qixArgs({{"clientId", "c1"},
                {"clientSecret", "s1"},
                {"deviceId", "D1"},
                {"deviceToken", "DT1"}}),
       0, "clientId=c1 clientSecret=s1 deviceId=D1 deviceToken=DT1 scope=openid,VexilId ",
       "WARN Failed to retreive scope from the input xml" + kOp},
      {"an empty scope stays empty",
       qixArgs({{"clientId", "c1"},
                {"clientSecret", "s1"},
                {"key", "K1"},
                {"scope", ""},
                {"state", ""}}),
       0, "clientId=c1 clientSecret=s1 authKey=K1 ", ""},
      {"values keep their characters, references replaced",
       "<doc><qixArgs><clientId>c&amp;1 "
       "&lt;x&gt;</clientId><clientSecret>pw-secret&#233;</clientSecret>"
       "<key>K\"]|&amp;</key></qixArgs></doc>",
       0, "clientId=c&1 <x> clientSecret=pw-secret\xc3\xa9 authKey=K\"]|& scope=openid,VexilId ",
       ""},
      {"an empty key is refused even with device elements",
       qixArgs({{"clientId", "c1"},
                {"clientSecret", "s1"},
                {"key", ""},
                {"deviceId", "D1"},
                {"deviceToken", "DT1"}}),
       2, "", "WARN Invalid value for authKey" + kOp},
      {"no qixArgs element", "<args><clientId>c1</clientId></args>", 2, "",
       "WARN Failed to retreive clientId from the input xml" + kOp},
      {"an empty client id", qixArgs({{"clientId", ""}}), 2, "",
       "WARN Invalid value for clientId" + kOp},
      {"no client secret", qixArgs({{"clientId", "c1"}}), 2, "",
       "WARN Failed to retreive clientSecret from the input xml" + kOp},
      {"no device id",
       qixArgs({{"clientId", "c1"}, {"clientSecret", "s1"}, {"deviceToken", "DT1"}}), 2, "",
       "WARN Failed to retreive deviceId from the input xml" + kOp},
      {"an empty device token",
       qixArgs(
           {{"clientId", "c1"}, {"clientSecret", "s1"}, {"deviceId", "D1"}, {"deviceToken", ""}}),
       2, "", "WARN Invalid value for deviceToken" + kOp},
      {"not well-formed", "<qixArgs><clientId>c1</qixArgs>", 2, "",
       "WARN Failed to init input XML" + kOp},
      {"an entity declaration is refused",
       "<!DOCTYPE qixArgs [<!ENTITY e SYSTEM "
       "\"file:///etc/passwd\">]><qixArgs><clientId>&e;</clientId></qixArgs>",
       2, "", "WARN Failed to init input XML" + kOp},
  };
  check(readIDPResponseArguments, kCases);
}

// Unlike the key and device token reader, this one has no default scope: a missing or empty scope
// is refused. A document that cannot be parsed gives 1 here, while a missing or empty required
// element gives 2.
TEST_F(ArgumentDocuments, KOBLogin) {
  const std::string kOp = " while invoking ZEL_KOBLogin";
  // The order matters: the case "optional texts missing" picks by index, and 0 to 4 and 6 are
  // userName, userPassword, clientId, clientSecret, deviceId and scope.
  const std::vector<std::pair<std::string, std::string>> kAll = {
      {"userName", "ann"},        {"userPassword", "pw-secret"},
      {"clientId", "c1"},         {"clientSecret", "s1"},
      {"deviceId", "D1"},         {"deviceName", "desk"},
      {"scope", "openid"},        {"state", "st"},
      {"redirectUri", "app://r"}, {"locale", "en US"}};
  // kAll without one element, or with it empty.
  auto without = [&](const std::string& inName) {
    // A name that is not in kAll removes nothing and gives the full document, so the spelling must
    // match exactly.
    std::vector<std::pair<std::string, std::string>> elements;
    for (const auto& element : kAll)
      if (element.first != inName) elements.push_back(element);
    return qixArgs(elements);
  };
  // The element stays in the document with no text. The reader tells this from a missing element:
  // an empty scope logs "Invalid value", a missing one "Failed to retreive".
  auto emptied = [&](const std::string& inName) {
    std::vector<std::pair<std::string, std::string>> elements = kAll;
    for (auto& element : elements)
      if (element.first == inName) element.second.clear();
    return qixArgs(elements);
  };
  // The log lines say "password" where the element is userPassword. A missing device name warns, a
  // missing locale is only INFO, and both go on.
  const std::vector<DocumentCase> kCases = {
      {"every element", qixArgs(kAll), 0,
       "clientId=c1 clientSecret=s1 deviceId=D1 scope=openid state=st userName=ann "
       "userPassword=pw-secret deviceName=desk redirectUri=app://r locale=en US ",
       ""},
      {"no device name goes on", without("deviceName"), 0,
       "clientId=c1 clientSecret=s1 deviceId=D1 scope=openid state=st userName=ann "
       "userPassword=pw-secret redirectUri=app://r locale=en US ",
       "WARN Failed to retreive deviceName from the input xml" + kOp},
      {"an empty device name goes on", emptied("deviceName"), 0,
       "clientId=c1 clientSecret=s1 deviceId=D1 scope=openid state=st userName=ann "
       "userPassword=pw-secret redirectUri=app://r locale=en US ",
       "WARN Empty deviceName" + kOp},
      {"optional texts missing", qixArgs({kAll[0], kAll[1], kAll[2], kAll[3], kAll[4], kAll[6]}), 0,
       "clientId=c1 clientSecret=s1 deviceId=D1 scope=openid userName=ann userPassword=pw-secret ",
       "INFO Failed to retreive locale from the input xml" + kOp},
      {"an empty state", emptied("state"), 0,
       "clientId=c1 clientSecret=s1 deviceId=D1 scope=openid userName=ann userPassword=pw-secret "
       "deviceName=desk redirectUri=app://r locale=en US ",
       "INFO empty state received in ZEL_KOBLogin"},
      {"no user name", without("userName"), 2, "",
       "WARN Failed to retreive userName from the input xml" + kOp},
      {"an empty password", emptied("userPassword"), 2, "",
       "WARN Invalid value for password" + kOp},
      {"no password", without("userPassword"), 2, "",
       "WARN Failed to retreive password from the input xml" + kOp},
      {"an empty client secret", emptied("clientSecret"), 2, "",
       "WARN Invalid value for clientSecret" + kOp},
      {"no device id", without("deviceId"), 2, "",
       "WARN Failed to retreive deviceId from the input xml" + kOp},
      {"no scope", without("scope"), 2, "",
       "WARN Failed to retreive scope from the input xml" + kOp},
      {"an empty scope", emptied("scope"), 2, "", "WARN Invalid value for scope" + kOp},
      {"not well-formed, with the password in it", "<qixArgs><userPassword>pw-secret</qixArgs>", 1,
       "", "WARN Failed to initialize inputXML inData" + kOp},
  };
  // The last case puts the password into a document that fails to parse, so the search in check()
  // also covers the log of a parse failure.
  check(readKOBLoginArguments, kCases);
}

}  // namespace
