#include "tests/client/records/ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "client/records/ClientRecords.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "support/TestEnvironment.h"

using zel::records::kClientDomain;
using zel::records::kSignInUsersSubDomain;
using zel::records::makeUserKey;

namespace profiletest {

namespace {

// A scratch file of the test's HOME holding the document.
std::string writeScratch(const std::string& inXml) {
  // The counter gives successive calls new names, document-1.xml and then document-2.xml, so a
  // later document does not overwrite an earlier one. It is a plain int, so calls must not
  // overlap.
  static int counter = 0;
  std::string path = zeltest::testHome() + "/document-" + std::to_string(++counter) + ".xml";
  EXPECT_TRUE(zeltest::writeFile(path, inXml));
  return path;
}

std::string userKeyOf(const std::string& inUserGuid) {
  std::string key;
  EXPECT_TRUE(makeUserKey(inUserGuid, key));
  return key;
}

}  // namespace

UserProfile sampleProfile(const std::string& inUserId, const std::string& inDeviceToken) {
  UserProfile profile;
  profile.userId = inUserId;
  profile.name = "Ann Lee";
  profile.first_name = "Ann";
  profile.last_name = "Lee";
  profile.email = "ann@example.test";
  profile.countryCode = "DE";
  profile.displayName = "ann";
  profile.mrktPermEmail = "false";
  profile.mrktPerm = "true";
  profile.device_token = inDeviceToken;
  profile.access_token = "AT-never-stored";
  profile.refresh_token = "RT-never-stored";
  profile.serviceAccounts = {{"sa-1", "X", "ACTIVE", "1"}, {"sa-2", "Y", "SUSPENDED", "2"}};
  return profile;
}

std::string storedProfile(const std::string& inUserGuid) {
  ZELLib_VKSWrapper store;
  std::string value;
  if (!store.VKSCreateLibRef() ||
      !store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, userKeyOf(inUserGuid), value))
    return "<none>";
  return value;
}

void writeStoredProfile(const std::string& inUserGuid, const std::string& inValue) {
  ZELLib_VKSWrapper store;
  // ASSERT_TRUE returns from this function only; the calling test runs on with the failure
  // recorded.
  ASSERT_TRUE(store.VKSCreateLibRef());
  ASSERT_TRUE(store.VKSSetValueForKey(kClientDomain, kSignInUsersSubDomain, userKeyOf(inUserGuid),
                                      inValue));
}

std::string outline(const std::string& inXml) {
  // Starting at -1 keeps an exit code that was not filled in from passing as success.
  int exitCode = -1;
  std::string text = zeltest::runCommand(
      std::string("python3 ") + ZEL_TEST_SOURCE_DIR + "/client/records/xml_outline.py < " +
          zeltest::shellQuote(writeScratch(inXml)) + " 2>/dev/null",
      &exitCode);
  return exitCode == 0 ? text : "<not XML>";
}

std::string schemaErrors(const std::string& inXml, const std::string& inSchema) {
  int exitCode = -1;
  std::string errors = zeltest::runCommand(
      "xmllint --noout --relaxng " +
          zeltest::shellQuote(std::string(ZEL_TEST_SOURCE_DIR) + "/client/" + inSchema) + " " +
          zeltest::shellQuote(writeScratch(inXml)) + " 2>&1",
      &exitCode);
  // The exit code is part of the text, so a failure without any output still gives a non-empty
  // result.
  return exitCode == 0 ? "" : "xmllint " + std::to_string(exitCode) + ": " + errors;
}

std::string jsonQuoted(const std::string& inText) {
  std::string quoted = "\"";
  for (char c : inText) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters; the cast lets UTF-8 bytes through unchanged.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      static const char* const kShort[] = {"\\b", "\\t", "\\n", "", "\\f", "\\r"};
      if (byte >= 8 && byte <= 13 && byte != 11) {
        quoted += kShort[byte - 8];
      } else {
        // Six characters and the terminating NUL need seven bytes.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        quoted += escape;
      }
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace profiletest
