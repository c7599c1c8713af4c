// The user profile documents in the real store: first store and merges read
// back through new store handles and a second process, checked with xmllint
// against RELAX NG schemas and with Python's XML reader; service account ids
// that would break a query; texts XML cannot hold; damaged records; the
// account list and the default user's profile; stores on eight threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZELLib.h"
#include "base/xml/XMLParser.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/records/ProfileTestSupport.h"

namespace {

using clienttest::countLogLines;
using clienttest::sqlite;
using profiletest::jsonQuoted;
using profiletest::outline;
using profiletest::sampleProfile;
using profiletest::schemaErrors;
using profiletest::storedProfile;
using profiletest::writeStoredProfile;
using zel::records::kMaxProfileTextBytes;
using zel::records::kMaxStoredProfileBytes;
using zel::records::kMaxStoredServiceAccounts;
using zel::records::makeUserKey;
using zel::records::makeXmlStorableText;
using zel::records::storedTextBytes;
using zel::xml::XMLNodeRef;

const char kClient[] = "client.a";

// The nine profile fields of sampleProfile in outline form.
const char kSampleFields[] =
    "UserID=\"U-ANN\", Name=\"Ann Lee\", FirstName=\"Ann\", LastName=\"Lee\", "
    "Email=\"ann@example.test\", CountryCode=\"DE\", DisplayName=\"ann\", "
    "MrktPermEmail=\"false\", MrktPerm=\"true\"";

// Builds the outline of one service account, for example SAOData[id="sa-1"](ServiceCode="X",
// ServiceStatus="ACTIVE", ServiceLevel="1"). Quoting goes through jsonQuoted so that ids with
// quotes or control characters compare correctly with the outline.
std::string account(const std::string& inId, const std::string& inCode, const std::string& inStatus,
                    const std::string& inLevel) {
  return "SAOData[id=" + jsonQuoted(inId) + "](ServiceCode=" + jsonQuoted(inCode) +
         ", ServiceStatus=" + jsonQuoted(inStatus) + ", ServiceLevel=" + jsonQuoted(inLevel) + ")";
}

// The arguments pass through a shell, so callers must quote anything that is empty or holds
// special characters. The output starts with the call's result on a line of its own.
std::string probe(const std::string& inArguments) {
  return zeltest::runCommand(std::string(ZEL_PROFILE_PROBE) + " " + inArguments);
}

// The account list, owned as the host owns it: released with delete[].
struct AccountList {
  int result = -1;         // createUserDataRecords' result
  std::string text;        // the list; empty when no buffer came back
  bool gotBuffer = false;  // a buffer was handed out
};

// The buffer gets an owner right after the call, so it is released whatever the result was. The
// text is copied out before that. gotBuffer keeps a null buffer apart from an empty text, which
// look the same in the text field.
AccountList accountList(const std::string& inDefaultGuid) {
  AccountList list;
  char* buffer = nullptr;
  list.result = createUserDataRecords(kClient, inDefaultGuid, &buffer);
  std::unique_ptr<char[]> owned(buffer);
  list.gotBuffer = owned != nullptr;
  if (owned) list.text = owned.get();
  return list;
}

class ProfileDocuments : public ::testing::Test {
 protected:
  // The tests count log lines, so logging has to be on before the first call.
  void SetUp() override { clienttest::enableLogging(); }
};

TEST_F(ProfileDocuments, FirstStoreWritesTheDocumentInOrderWithoutTokens) {
  // The sample profile also carries an access and a refresh token, both containing "never-stored";
  // the search for that text further down proves that neither reached the document.
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-1")), 0);
  const std::string stored = storedProfile("U-ANN");
  // An empty string means the schema found nothing to object to.
  EXPECT_EQ(schemaErrors(stored, "records/profile.rng"), "");
  EXPECT_EQ(outline(stored), std::string("UserData(DeviceToken=\"DT-1\", ") + kSampleFields +
                                 ", SAOList(" + account("sa-1", "X", "ACTIVE", "1") + ", " +
                                 account("sa-2", "Y", "SUSPENDED", "2") + "))");
  EXPECT_EQ(stored.find("never-stored"), std::string::npos);
  // The file holds the document encrypted only.
  EXPECT_EQ(sqlite("SELECT count(*) FROM vks_data WHERE value LIKE '%DT-1%' OR value LIKE "
                   "'%UserData%';"),
            "0");
  // Another process finds the device token in the file.
  ASSERT_EQ(storeDeviceIdInLocalStore("D-1"), 0);
  EXPECT_EQ(probe("device-token U-ANN"), "0\nDT-1\nD-1\n");
}

TEST_F(ProfileDocuments, LaterStoresMergeInPlaceAndRemoveNothing) {
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-1")), 0);
  UserProfile later = sampleProfile("U-ANN", "DT-2");
  // An empty field is written too: the Email element stays in its place but loses its text, which
  // the outline shows as a bare name.
  later.email.clear();
  later.name = "Ann Lee-Smith";
  // sa-1 is no longer listed, sa-2 changes, sa-3 is new.
  later.serviceAccounts = {{"sa-3", "Z", "ACTIVE", "3"}, {"sa-2", "Y2", "ACTIVE", "5"}};
  // Another client id reaches the same record, since the profile is filed by user and not by
  // client.
  ASSERT_EQ(storeUserDataInLocalStore("client.b", later), 0);

  const std::string stored = storedProfile("U-ANN");
  EXPECT_EQ(schemaErrors(stored, "records/profile.rng"), "");
  // Existing elements keep their position and take new text. sa-1 stays although the reply no
  // longer lists it, sa-2 is changed where it stands, and sa-3 is appended at the end although the
  // reply named it first.
  EXPECT_EQ(outline(stored),
            "UserData(DeviceToken=\"DT-2\", UserID=\"U-ANN\", Name=\"Ann Lee-Smith\", "
            "FirstName=\"Ann\", LastName=\"Lee\", Email, CountryCode=\"DE\", DisplayName=\"ann\", "
            "MrktPermEmail=\"false\", MrktPerm=\"true\", SAOList(" +
                account("sa-1", "X", "ACTIVE", "1") + ", " + account("sa-2", "Y2", "ACTIVE", "5") +
                ", " + account("sa-3", "Z", "ACTIVE", "3") + "))");

  // An empty account list leaves the accounts, and a new user gets an empty SAOList.
  UserProfile noAccounts = sampleProfile("U-ANN", "DT-3");
  noAccounts.serviceAccounts.clear();
  ASSERT_EQ(storeUserDataInLocalStore(kClient, noAccounts), 0);
  EXPECT_NE(outline(storedProfile("U-ANN")).find(account("sa-3", "Z", "ACTIVE", "3")),
            std::string::npos);
  noAccounts.userId = "U-NEW";
  ASSERT_EQ(storeUserDataInLocalStore(kClient, noAccounts), 0);
  EXPECT_EQ(outline(storedProfile("U-NEW")),
            "UserData(DeviceToken=\"DT-3\", UserID=\"U-NEW\", Name=\"Ann Lee\", FirstName=\"Ann\", "
            "LastName=\"Lee\", Email=\"ann@example.test\", CountryCode=\"DE\", "
            "DisplayName=\"ann\", MrktPermEmail=\"false\", MrktPerm=\"true\", SAOList)");
}

// Each id would end a quoted literal, add a condition or path, or be mistaken for markup if it
// were pasted into a query. "&", "&amp;" and "&#38;" must stay three different ids, so nothing may
// be unescaped once too often, and the empty id is an id like the others.
TEST_F(ProfileDocuments, AccountIdsThatWouldBreakAQueryMatchOnlyThemselves) {
  const std::vector<std::string> ids = {
      "plain",
      "quote\"inside",
      "apostrophe'inside",
      "both\"'kinds",
      "x\"] | //DeviceToken | x[\"",
      "x'] | //DeviceToken | x['",
      "]",
      "[1]",
      "a|b",
      "&",
      "&amp;",
      "&#38;",
      "<tag>",
      "' or '1'='1",
      "",
      "count(//*)",
  };
  UserProfile first = sampleProfile("U-IDS", "DT-1");
  first.serviceAccounts.clear();
  // The index in the service code ties each account to its id, so a mix-up between two ids becomes
  // visible.
  for (size_t i = 0; i < ids.size(); ++i)
    first.serviceAccounts.push_back({ids[i], "first-" + std::to_string(i), "S", "L"});
  ASSERT_EQ(storeUserDataInLocalStore(kClient, first), 0);

  // The second reply lists the same ids in reverse with new codes.
  UserProfile second = first;
  second.device_token = "DT-2";
  second.serviceAccounts.clear();
  // The index is unsigned, so the test and the decrement are combined: the body runs for 15 down
  // to 0 and the loop ends before the index wraps around.
  for (size_t i = ids.size(); i-- > 0;)
    second.serviceAccounts.push_back({ids[i], "second-" + std::to_string(i), "S", "L"});
  ASSERT_EQ(storeUserDataInLocalStore(kClient, second), 0);

  // The order is that of the first store, although the second reply came reversed, because
  // accounts are updated in place. An id that matched nothing would appear as an additional entry,
  // one that matched a stranger as a wrong code.
  std::string expected = "SAOList(";
  for (size_t i = 0; i < ids.size(); ++i)
    expected += (i == 0 ? "" : ", ") + account(ids[i], "second-" + std::to_string(i), "S", "L");
  expected += ")";
  const std::string stored = storedProfile("U-IDS");
  EXPECT_EQ(schemaErrors(stored, "records/profile.rng"), "");
  const std::string tree = outline(stored);
  ASSERT_NE(tree.find("SAOList("), std::string::npos) << tree;
  // The added parenthesis closes UserData, whose last child is SAOList.
  EXPECT_EQ(tree.substr(tree.find("SAOList(")), expected + ")");
  // The device token was never touched by an id.
  EXPECT_EQ(tree.find("DeviceToken=\"DT-2\""), 9u) << tree;
}

// A profile with many accounts stored twice, the second reply listing them
// in reverse with new codes and one more, up to the bound of a stored
// profile: each account is kept once, in place.
TEST_F(ProfileDocuments, ManyAccountsAreEachKeptOnceAcrossStores) {
  const int kAccounts = static_cast<int>(kMaxStoredServiceAccounts) - 1;
  UserProfile first = sampleProfile("U-MANY", "DT-1");
  first.serviceAccounts.clear();
  for (int i = 0; i < kAccounts; ++i)
    first.serviceAccounts.push_back({"sa-" + std::to_string(i), "first", "S", "L"});
  ASSERT_EQ(storeUserDataInLocalStore(kClient, first), 0);
  UserProfile second = first;
  second.device_token = "DT-2";
  second.serviceAccounts = {{"sa-new", "added", "S", "L"}};
  for (int i = kAccounts; i-- > 0;)
    second.serviceAccounts.push_back(
        {"sa-" + std::to_string(i), "second-" + std::to_string(i), "S", "L"});
  ASSERT_EQ(storeUserDataInLocalStore(kClient, second), 0);

  std::string expected = "SAOList(";
  for (int i = 0; i < kAccounts; ++i)
    expected += account("sa-" + std::to_string(i), "second-" + std::to_string(i), "S", "L") + ", ";
  expected += account("sa-new", "added", "S", "L") + "))";
  const std::string tree = outline(storedProfile("U-MANY"));
  ASSERT_NE(tree.find("SAOList("), std::string::npos) << tree.substr(0, 200);
  EXPECT_TRUE(tree.substr(tree.find("SAOList(")) == expected);
}

TEST_F(ProfileDocuments, TextsXmlCannotHoldAreReplacedAndTheProfileStaysReadable) {
  // U+FFFD in UTF-8, the character put in place of what XML cannot hold.
  const std::string replacement = "\xEF\xBF\xBD";
  UserProfile odd = sampleProfile("U-ODD", "DT-1");
  // The length of 5 is given because the text contains a zero byte, at which a plain literal would
  // be cut off. The literal is split after \x01 since the B that follows would otherwise be read
  // as another hex digit.
  odd.name = std::string(
      "A\x01"
      "B\0C",
      5);
  odd.first_name = "\xff\xfe";
  odd.last_name = "surrogate\xed\xa0\x80";
  odd.email = "nonchar\xef\xbf\xbe";
  odd.countryCode = "\xf4\x90\x80\x80";
  // Tab, newline and carriage return are allowed in XML and must come back unchanged. A raw
  // carriage return would be turned into a newline by the XML reader, so it has to be written as a
  // character reference.
  odd.displayName = "tab\tnl\ncr\r end";
  odd.mrktPerm = "overlong\xc0\xaf";
  odd.mrktPermEmail = "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80";
  odd.serviceAccounts = {{"id\x01\xff", "c\x1f", "s", "l"}};
  ASSERT_EQ(storeUserDataInLocalStore(kClient, odd), 0);
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-9")), 0);
  // The same odd id merges in place.
  odd.serviceAccounts = {{"id\x01\xff", "c2", "s", "l"}};
  ASSERT_EQ(storeUserDataInLocalStore(kClient, odd), 0);

  const std::string stored = storedProfile("U-ODD");
  EXPECT_EQ(schemaErrors(stored, "records/profile.rng"), "");
  const std::string r = replacement;
  // Malformed UTF-8 gives one replacement per byte: two for the overlong form, three for the
  // surrogate, four for the value above U+10FFFF. The noncharacter is well-formed and gives a
  // single one for its three bytes.
  EXPECT_EQ(outline(stored),
            "UserData(DeviceToken=\"DT-1\", UserID=\"U-ODD\", Name=\"A" + r + "B" + r +
                "C\", FirstName=\"" + r + r + "\", LastName=\"surrogate" + r + r + r +
                "\", Email=\"nonchar" + r + "\", CountryCode=\"" + r + r + r + r +
                "\", DisplayName=\"tab\\tnl\\ncr\\r end\", MrktPermEmail=\"gr\xc3\xbc\xc3\x9f "
                "\xf0\x9f\x98\x80\", MrktPerm=\"overlong" +
                r + r + "\", SAOList(" + account("id" + r + r, "c2", "s", "l") + "))");

  // Every account stays listed, and the device token can still be read.
  AccountList list = accountList("");
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(schemaErrors(list.text, "records/accounts.rng"), "");
  EXPECT_NE(list.text.find("U-ODD"), std::string::npos);
  EXPECT_NE(list.text.find("U-ANN"), std::string::npos);
  std::string token;
  std::string deviceId;
  // The code 72 refers to the missing device id; the token is handed out all the same.
  EXPECT_EQ(fetchDeviceTokenFromLocalStore("U-ODD", token, deviceId), 72);
  EXPECT_EQ(token, "DT-1");
}

// No store or log is involved, so the test does without the fixture.
TEST(XmlStorableText, KeepsWhatXmlHoldsAndReplacesTheRest) {
  const std::string r = "\xEF\xBF\xBD";
  // Covers the borders of what XML allows: U+D7FF and U+E000 on either side of the surrogates,
  // U+FFFD, and U+10FFFF at the top pass unchanged, while U+FFFE and U+FFFF become one replacement
  // each. 0x7F is a control character but is allowed in XML. A sequence that breaks off early must
  // not swallow the character behind it, hence the case ending in A.
  const struct {
    std::string in;        // text from the service
    std::string expected;  // what a document can hold of it
  } kCases[] = {
      {"", ""},
      {"plain <&>\"' text", "plain <&>\"' text"},
      {"\t\n\r", "\t\n\r"},
      {"\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x01\x08\x0b\x0c\x1f\x7f", r + r + r + r + r + "\x7f"},
      {"\xef\xbf\xbe\xef\xbf\xbf", r + r},
      {"\xed\xa0\x80", r + r + r},
      {"\xc0\x80", r + r},
      {"\xe2\x82", r + r},
      {"\xe2\x82"
       "A",
       r + r + "A"},
      {"\x80\xbf", r + r},
      {"\xf5\x80\x80\x80", r + r + r + r},
  };
  for (const auto& testCase : kCases) {
    // Quoting keeps control characters and broken bytes legible in a failure message.
    SCOPED_TRACE(jsonQuoted(testCase.in));
    EXPECT_EQ(makeXmlStorableText(testCase.in), testCase.expected);
  }
}

TEST_F(ProfileDocuments, StoreRefusesMissingPartsAndLeavesTheRecord) {
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-1")), 0);
  const std::string before = storedProfile("U-ANN");
  UserProfile noToken = sampleProfile("U-ANN", "");
  EXPECT_EQ(storeUserDataInLocalStore(kClient, noToken), 1);
  EXPECT_EQ(countLogLines("UserID or DeviceToken is empty while storing user profile details"), 1);
  EXPECT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("", "DT-2")), 1);
  EXPECT_EQ(storeUserDataInLocalStore("", sampleProfile("U-ANN", "DT-2")), 1);
  EXPECT_EQ(countLogLines("Invalid arguments while storing user profile details"), 1);
  EXPECT_EQ(storedProfile("U-ANN"), before);
  EXPECT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-NONE", "")), 1);
  EXPECT_EQ(storedProfile("U-NONE"), "<none>");
  // A text longer than a stored profile may hold, as a profile or an account text.
  UserProfile longName = sampleProfile("U-ANN", "DT-3");
  longName.name.assign(kMaxProfileTextBytes + 1, 'n');
  EXPECT_EQ(storeUserDataInLocalStore(kClient, longName), 1);
  UserProfile longCode = sampleProfile("U-ANN", "DT-3");
  longCode.serviceAccounts[1].serviceCode.assign(kMaxProfileTextBytes + 1, 'c');
  EXPECT_EQ(storeUserDataInLocalStore(kClient, longCode), 1);
  EXPECT_EQ(countLogLines("Profile text Name is over the bound of 1048576 bytes"), 1);
  EXPECT_EQ(countLogLines("Profile text ServiceCode is over the bound of 1048576 bytes"), 1);
  EXPECT_EQ(storedProfile("U-ANN"), before);
}

// A text counts as the stored document writes it, escapes and U+FFFD
// replacements included: the count matches libxml2's own output, and a text
// one written byte over the bound is refused with nothing stored.
TEST_F(ProfileDocuments, TheTextBoundCountsTextsAsWritten) {
  const struct {
    const char* what;
    std::string text;
  } kTexts[] = {
      {"markup", "a<b>c&d"},
      {"line ends, tabs and quotes", "1\r2\n3\t4\"5'6"},
      {"bytes that are no UTF-8", "\xff\xc3(\xed\xa0\x80"},
      {"a character XML cannot hold", std::string("x\x01y", 3)},
      {"two- to four-byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
  };
  for (const auto& testCase : kTexts) {
    SCOPED_TRACE(testCase.what);
    UserProfile profile = sampleProfile("U-ANN", "DT-1");
    profile.name = testCase.text;
    profile.serviceAccounts.resize(1);
    profile.serviceAccounts[0].ident = testCase.text;
    std::string document = "<UserData/>";
    ASSERT_TRUE(createUserProfileXML(kClient, profile, document));
    const size_t name = document.find("<Name>") + 6;
    EXPECT_EQ(document.find("</Name>") - name, storedTextBytes(testCase.text, false));
    const size_t id = document.find("id=\"") + 4;
    EXPECT_EQ(document.find('"', id) - id, storedTextBytes(testCase.text, true));
  }

  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-1")), 0);
  const size_t bound = kMaxProfileTextBytes;
  const struct {
    const char* what;
    std::string text;  // the name, or the first account's id
    bool asId;
    int result;
  } kBounds[] = {
      {"'<' written to the bound", std::string(bound / 4, '<'), false, 0},
      {"'<' one past it", std::string(bound / 4 + 1, '<'), false, 1},
      {"'&' one past it", std::string(bound / 5 + 1, '&'), false, 1},
      {"'\"' in a name", std::string(bound / 6 + 1, '"'), false, 0},
      {"'\"' in an id, one past it", std::string(bound / 6 + 1, '"'), true, 1},
      {"bytes replaced, one past it", std::string(bound / 3 + 1, '\xff'), false, 1},
  };
  int refusals = 0;
  for (const auto& testCase : kBounds) {
    SCOPED_TRACE(testCase.what);
    UserProfile profile = sampleProfile("U-ANN", "DT-2");
    (testCase.asId ? profile.serviceAccounts[0].ident : profile.name) = testCase.text;
    const std::string before = storedProfile("U-ANN");
    EXPECT_EQ(storeUserDataInLocalStore(kClient, profile), testCase.result);
    const bool unchanged = storedProfile("U-ANN") == before;
    EXPECT_EQ(unchanged, testCase.result != 0);
    if (testCase.result != 0) ++refusals;
  }
  EXPECT_EQ(countLogLines("is over the bound of 1048576 bytes of a stored profile text"), refusals);
}

// The service accounts a stored profile holds are bounded: a store that
// would pass the bound is refused, with its line, and the stored profile
// stays as it was; accounts already stored are still updated.
TEST_F(ProfileDocuments, TheAccountsOfAStoredProfileAreBounded) {
  UserProfile full = sampleProfile("U-ANN", "DT-1");
  full.serviceAccounts.clear();
  for (size_t i = 0; i < kMaxStoredServiceAccounts; ++i)
    full.serviceAccounts.push_back({"sa-" + std::to_string(i), "SC", "ACTIVE", "1"});
  ASSERT_EQ(storeUserDataInLocalStore(kClient, full), 0);
  const std::string stored = storedProfile("U-ANN");
  EXPECT_LE(stored.size(), kMaxStoredProfileBytes);

  UserProfile oneMore = sampleProfile("U-ANN", "DT-2");
  oneMore.serviceAccounts = {{"sa-new", "SC", "ACTIVE", "1"}};
  EXPECT_EQ(storeUserDataInLocalStore(kClient, oneMore), 1);
  EXPECT_EQ(
      countLogLines("Profile is over the bound of 10000 service accounts of a stored profile"), 1);
  EXPECT_TRUE(storedProfile("U-ANN") == stored);

  UserProfile update = sampleProfile("U-ANN", "DT-3");
  update.serviceAccounts = {{"sa-7", "SC-NEW", "ACTIVE", "2"}};
  EXPECT_EQ(storeUserDataInLocalStore(kClient, update), 0);
  EXPECT_NE(storedProfile("U-ANN").find("<ServiceCode>SC-NEW</ServiceCode>"), std::string::npos);
}

// Stored texts the XML reader refuses, written straight into the store: the
// account list passes over them, the next store of their user replaces them,
// and that user can then be signed out.
TEST_F(ProfileDocuments, AProfileThatCannotBeParsedIsSkippedAndReplacedByTheNextStore) {
  const struct {
    const char* name;    // what is wrong with the stored text
    std::string stored;  // the stored text
  } kCases[] = {
      {"not well-formed", "<UserData><Name>cut off"},
      {"a text node longer than the reader takes",
       "<UserData><Name>" + std::string(11u << 20, 'n') + "</Name></UserData>"},
  };
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-1")), 0);
  ASSERT_EQ(storeDeviceIdInLocalStore("D-1"), 0);
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    writeStoredProfile("U-BAD", testCase.stored);
    // The readers that need its contents fail, as before.
    std::string token = "kept";
    std::string deviceId;
    EXPECT_EQ(fetchDeviceTokenFromLocalStore("U-BAD", token, deviceId), 1);
    EXPECT_EQ(token, "kept");
    std::string profile;
    EXPECT_FALSE(fetchUserProfileDataFromLocalStore("U-BAD", profile));

    const int warnings = countLogLines("[WARN]");
    const int skipped = countLogLines(
        "Failed to read userdata in createUserDataRecords, probably database is corrupted");
    AccountList list = accountList("U-ANN");
    EXPECT_EQ(list.result, 0);
    EXPECT_EQ(outline(list.text), std::string("UserAccounts(UserData[default=\"true\"](") +
                                      kSampleFields + ", SAOList(" +
                                      account("sa-1", "X", "ACTIVE", "1") + ", " +
                                      account("sa-2", "Y", "SUSPENDED", "2") + ")))");
    EXPECT_EQ(countLogLines("[WARN]"), warnings + 1);
    EXPECT_EQ(
        countLogLines(
            "Failed to read userdata in createUserDataRecords, probably database is corrupted"),
        skipped + 1);

    // A new sign-in's store starts the user anew.
    const int replaced = countLogLines("Stored user data cannot be parsed");
    UserProfile bad = sampleProfile("U-BAD", "DT-NEW");
    bad.serviceAccounts = {{"sa-9", "Q", "NEW", "9"}};
    ASSERT_EQ(storeUserDataInLocalStore(kClient, bad), 0);
    EXPECT_EQ(countLogLines("Stored user data cannot be parsed"), replaced + 1);
    const std::string tree = outline(storedProfile("U-BAD"));
    EXPECT_EQ(tree.substr(0, 36), "UserData(DeviceToken=\"DT-NEW\", UserI") << tree;
    EXPECT_EQ(tree.substr(tree.find("SAOList(")),
              "SAOList(" + account("sa-9", "Q", "NEW", "9") + "))");

    // What signing out needs: the stored device token, then the removal.
    EXPECT_EQ(fetchDeviceTokenFromLocalStore("U-BAD", token, deviceId), 0);
    EXPECT_EQ(token, "DT-NEW");
    ASSERT_EQ(setDefaultUserForClient(kClient, "U-BAD"), 0);
    EXPECT_EQ(removeUserDataFromLocalStore("U-BAD"), 0);
    EXPECT_EQ(storedProfile("U-BAD"), "<none>");
  }
}

// The counterpart to a record that is not XML: one that cannot be decrypted is left out of the
// list, and the call still succeeds.
TEST_F(ProfileDocuments, AProfileTheStoreCannotDecryptIsSkippedAndStartsAnew) {
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-1")), 0);
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-BOB", "DT-B")), 0);
  std::string bobKey;
  ASSERT_TRUE(makeUserKey("U-BOB", bobKey));
  // The row is addressed by the user's key, since the GUID itself is not what the record is filed
  // under.
  sqlite("UPDATE vks_data SET value='00112233445566778899AABBCCDDEEFF' WHERE key='" + bobKey +
         "';");
  AccountList list = accountList("U-BOB");
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(schemaErrors(list.text, "records/accounts.rng"), "");
  // U-BOB was named as the default user, but his entry is skipped, so no entry carries the default
  // mark; it is not passed on to U-ANN.
  EXPECT_EQ(outline(list.text), std::string("UserAccounts(UserData(") + kSampleFields +
                                    ", SAOList(" + account("sa-1", "X", "ACTIVE", "1") + ", " +
                                    account("sa-2", "Y", "SUSPENDED", "2") + ")))");
  EXPECT_EQ(countLogLines("Failed to read userdata in createUserDataRecords, probably database is "
                          "corrupted"),
            1);
  // Building the list deleted the row, because reading a value that cannot be decrypted removes
  // it.
  EXPECT_EQ(sqlite("SELECT count(*) FROM vks_data WHERE key='" + bobKey + "';"), "0");

  UserProfile bob = sampleProfile("U-BOB", "DT-B2");
  // With the old record gone there is nothing to merge with, so sa-1 and sa-2 do not come back and
  // sa-9 is the sole account.
  bob.serviceAccounts = {{"sa-9", "Q", "NEW", "9"}};
  ASSERT_EQ(storeUserDataInLocalStore(kClient, bob), 0);
  const std::string tree = outline(storedProfile("U-BOB"));
  EXPECT_EQ(tree.substr(tree.find("SAOList(")),
            "SAOList(" + account("sa-9", "Q", "NEW", "9") + "))");
}

TEST_F(ProfileDocuments, AccountListMarksExactlyTheDefaultUserAndHidesDeviceTokens) {
  AccountList empty = accountList("U-ANN");
  // A store without profiles gives 70 and no buffer, not an empty list document.
  EXPECT_EQ(empty.result, 70);
  EXPECT_FALSE(empty.gotBuffer);

  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-ANN")), 0);
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-BOB", "DT-BOB")), 0);
  const struct {
    const char* defaultGuid;  // default user handed in
    int marked;               // entries marked default
    // The third case, u-bob, differs from a stored user in case alone and must mark nobody.
    const char* markedUser;   // the one marked, when any
  } kCases[] = {{"", 0, ""}, {"U-NOBODY", 0, ""}, {"u-bob", 0, ""}, {"U-BOB", 1, "U-BOB"}};
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.defaultGuid);
    AccountList list = accountList(testCase.defaultGuid);
    ASSERT_EQ(list.result, 0);
    EXPECT_EQ(schemaErrors(list.text, "records/accounts.rng"), "");
    // Both stored tokens start with "DT-", so one search covers their values and the next one
    // covers the element name.
    EXPECT_EQ(list.text.find("DT-"), std::string::npos);
    EXPECT_EQ(list.text.find("DeviceToken"), std::string::npos);
    const std::string tree = outline(list.text);
    int marked = 0;
    // Counts the marks over the whole outline; each search starts one character behind the last
    // hit, so the loop moves on and ends.
    for (size_t at = tree.find("default="); at != std::string::npos;
         at = tree.find("default=", at + 1))
      ++marked;
    EXPECT_EQ(marked, testCase.marked) << tree;
    if (testCase.marked > 0) {
      // The mark and the UserID can be matched as one piece because DeviceToken, which stands
      // before UserID in the record, has been removed from the list.
      std::string head = std::string("UserData[default=\"true\"](UserID=\"") + testCase.markedUser;
      EXPECT_NE(tree.find(head), std::string::npos) << tree;
    }
    // A second process reads the same list from the file.
    EXPECT_EQ(
        probe(std::string("accounts ") + kClient + " " + zeltest::shellQuote(testCase.defaultGuid)),
        "0\n" + list.text);
  }
  // Entries keep their service accounts.
  EXPECT_NE(accountList("").text.find("<SAOList><SAOData id=\"sa-1\">"), std::string::npos);
}

TEST_F(ProfileDocuments, DefaultUserProfileHasNoDeviceTokenAndNoAccounts) {
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-ANN")), 0);
  std::string profile;
  ASSERT_TRUE(fetchUserProfileDataFromLocalStore("U-ANN", profile));
  EXPECT_EQ(schemaErrors(profile, "records/default-user.rng"), "");
  // The accounts go as well as the token, unlike in the account list, where entries keep their
  // SAOList.
  EXPECT_EQ(outline(profile), std::string("UserData(") + kSampleFields + ")");
  EXPECT_EQ(profile.find("<?xml"), std::string::npos);
  // The probe prints the boolean result as 1. Its output has to match byte for byte, so both
  // processes write the profile alike.
  EXPECT_EQ(probe("default-profile U-ANN"), "1\n" + profile);

  // A document holding DeviceToken twice (not written by this library) loses both.
  writeStoredProfile("U-TWO",
                     "<UserData><DeviceToken>a</DeviceToken><UserID>U-TWO</UserID>"
                     "<DeviceToken>b</DeviceToken><SAOList/><SAOList/></UserData>");
  // Repeated SAOList elements are removed in the same way, which leaves UserID as the only child.
  ASSERT_TRUE(fetchUserProfileDataFromLocalStore("U-TWO", profile));
  EXPECT_EQ(outline(profile), "UserData(UserID=\"U-TWO\")");

  EXPECT_FALSE(fetchUserProfileDataFromLocalStore("U-NOBODY", profile));
  // A record that exists but is empty is treated like a missing one as far as the result goes.
  writeStoredProfile("U-EMPTY", "");
  EXPECT_FALSE(fetchUserProfileDataFromLocalStore("U-EMPTY", profile));
  EXPECT_EQ(countLogLines("No user profile data found in local store in "
                          "fetchUserProfileDataFromLocalStore"),
            1);
  EXPECT_FALSE(fetchUserProfileDataFromLocalStore("", profile));
}

TEST_F(ProfileDocuments, DeviceTokenLookupResults) {
  ASSERT_EQ(storeUserDataInLocalStore(kClient, sampleProfile("U-ANN", "DT-ANN")), 0);
  std::string token;
  std::string deviceId = "kept";
  // Without a device id the token is already handed out.
  EXPECT_EQ(fetchDeviceTokenFromLocalStore("U-ANN", token, deviceId), 72);
  EXPECT_EQ(token, "DT-ANN");
  EXPECT_EQ(deviceId, "kept");
  ASSERT_EQ(storeDeviceIdInLocalStore("D-42"), 0);
  // Cleared so that the check after the next call proves a fresh value and not the one left by the
  // first call.
  token.clear();
  EXPECT_EQ(fetchDeviceTokenFromLocalStore("U-ANN", token, deviceId), 0);
  EXPECT_EQ(token, "DT-ANN");
  EXPECT_EQ(deviceId, "D-42");

  // 67 is expected wherever the token cannot be found, be it for want of a record, a text, an
  // element or a value. 1 is kept for text that is not XML and for an empty GUID.
  const struct {
    const char* guid;    // user looked up
    const char* stored;  // profile record written first; null for none
    int expected;        // lookup result
    const char* logged;  // the line it logs, or "" for none of the lookup's own
  } kCases[] = {
      {"U-NOBODY", nullptr, 67,
       "Failed in getting encrypted guid in local store while processing "
       "fetchDeviceTokenFromLocalStore"},
      {"U-EMPTY", "", 67, ""},
      {"U-NOTOKEN", "<UserData><UserID>x</UserID></UserData>", 67,
       "Unable to fetch Device token from user profile xml while processing "
       "fetchDeviceTokenFromLocalStore"},
      {"U-BLANK", "<UserData><DeviceToken/></UserData>", 67,
       "Unable to fetch Device token from user profile while processing "
       "fetchDeviceTokenFromLocalStore"},
      {"U-JUNK", "not xml", 1,
       "Failed in init xml while creating user xml while processing "
       "fetchDeviceTokenFromLocalStore"},
      {"", nullptr, 1, "Invalid arguments while processing fetchDeviceTokenFromLocalStore"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.guid);
    if (testCase.stored != nullptr) writeStoredProfile(testCase.guid, testCase.stored);
    // Most lines logged by the lookup contain its name. The count beforehand makes it possible to
    // check that the empty record adds none, whatever earlier cases logged.
    const int before = countLogLines("fetchDeviceTokenFromLocalStore");
    std::string caseToken = "kept";
    EXPECT_EQ(fetchDeviceTokenFromLocalStore(testCase.guid, caseToken, deviceId),
              testCase.expected);
    // A failed lookup must leave the caller's token as it was.
    EXPECT_EQ(caseToken, "kept");
    if (*testCase.logged == '\0') {
      EXPECT_EQ(countLogLines("fetchDeviceTokenFromLocalStore"), before);
    } else {
      // The full messages differ from case to case and none contains another, so a count of 1 over
      // the whole log belongs to the present case.
      EXPECT_EQ(countLogLines(testCase.logged), 1);
    }
  }
}

TEST_F(ProfileDocuments, ProfileBelowAnotherRootGetsEveryElementAppended) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<ZELLibData><profileData><UserData><Name>old</Name></UserData></profileData></ZELLibData>"));
  XMLNodeRef userData = parser.getNodeForXQuery("ZELLibData/profileData/UserData");
  ASSERT_NE(userData, nullptr);
  // Here UserData is not the document's root, and nothing is merged: the old Name stays and a
  // second one is appended. With false as last argument the access and refresh tokens are written
  // and DeviceToken is not.
  ASSERT_TRUE(createUpdateUserProfile(parser, userData, sampleProfile("U-ANN", ""), false));
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLString(userData, text));
  EXPECT_EQ(outline(text), std::string("UserData(Name=\"old\", ") + kSampleFields +
                               ", AccessToken=\"AT-never-stored\", "
                               "RefreshToken=\"RT-never-stored\")");
  XMLParser withToken;
  ASSERT_TRUE(withToken.initWithXMLString("<Other><UserData/></Other>"));
  userData = withToken.getNodeForXQuery("Other/UserData");
  // With true it is the other way round: DeviceToken comes first and the other two tokens are left
  // out. Neither form writes the service accounts.
  ASSERT_TRUE(createUpdateUserProfile(withToken, userData, sampleProfile("U-ANN", "DT"), true));
  ASSERT_TRUE(withToken.getNodeXMLString(userData, text));
  EXPECT_EQ(outline(text), std::string("UserData(DeviceToken=\"DT\", ") + kSampleFields + ")");

  XMLParser none;
  EXPECT_FALSE(createUpdateUserProfile(none, nullptr, sampleProfile("U", "DT"), true));
  EXPECT_EQ(countLogLines("Invalid arguments to createUpdateUserProfile"), 1);
  std::string unchanged = "<UserData/>";
  EXPECT_FALSE(createUserProfileXML("", sampleProfile("U", "DT"), unchanged));
  // The assignment yields the string itself, so the call receives "<broken" in the very variable
  // it would update. The text does not parse, and the check that follows shows that it was left
  // alone.
  EXPECT_FALSE(createUserProfileXML(kClient, sampleProfile("U", "DT"), unchanged = "<broken"));
  EXPECT_EQ(unchanged, "<broken");
}

TEST_F(ProfileDocuments, ConcurrentStoresOfOneUserKeepEveryMerge) {
  const int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes its own element and the results are read after the join, so no lock is
  // needed.
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop changes it while the threads are running;
    // everything else is shared by reference.
    threads.emplace_back([&, i] {
      UserProfile profile = sampleProfile("U-ANN", "DT-" + std::to_string(i));
      profile.serviceAccounts = {{"sa-" + std::to_string(i), "C", "S", "L"}};
      // Each thread reports in and then spins until the flag is raised, so the stores begin close
      // together and their steps of reading, merging and writing can overlap.
      ++ready;
      while (!go) std::this_thread::yield();
      results[i] = storeUserDataInLocalStore(kClient, profile);
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (int result : results) EXPECT_EQ(result, 0);
  // The token that remains is that of whichever store came last, so it is not checked. The
  // accounts are: a store that merged into an outdated copy would wipe out the account another
  // thread had just added.
  const std::string stored = storedProfile("U-ANN");
  EXPECT_EQ(schemaErrors(stored, "records/profile.rng"), "");
  for (int i = 0; i < kThreads; ++i)
    EXPECT_NE(stored.find("id=\"sa-" + std::to_string(i) + "\""), std::string::npos) << i;
}

}  // namespace
