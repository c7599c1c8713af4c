// Helpers of the profile and callback document tests: sample profiles, the
// stored profile read back through a fresh store handle, and two outside
// readers of XML (xmllint with the RELAX NG schemas beside the tests, and
// Python's ElementTree for an outline). Test main thread only.
#pragma once

#include <string>

#include "client/records/UserProfile.h"

namespace profiletest {

// A profile as a successful reply gives it, tokens included.
UserProfile sampleProfile(const std::string& inUserId, const std::string& inDeviceToken);

// The user's profile record as the store file holds it now, read through a
// new store handle; "<none>" when it cannot be read.
std::string storedProfile(const std::string& inUserGuid);

// Writes a raw value as the user's profile record.
void writeStoredProfile(const std::string& inUserGuid, const std::string& inValue);

// The document as one line (see xml_outline.py); "<not XML>" when Python
// cannot parse it.
std::string outline(const std::string& inXml);

// Empty when xmllint accepts the document against the schema (a file name
// below tests/client/), else xmllint's complaint.
std::string schemaErrors(const std::string& inXml, const std::string& inSchema);

// A text as JSON writes it (quotes, backslash and control characters escaped).
std::string jsonQuoted(const std::string& inText);

}  // namespace profiletest
