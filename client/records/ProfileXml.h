// Writing a UserProfile into a profile document: the UserData elements and
// the service accounts set or appended as the merge rules say, the bound and
// the replacements that keep every stored text readable. Works on the
// caller's parser; one thread at a time per parser. Messages go under
// "ZELLibHelper".
#pragma once

#include <cstddef>
#include <string>

#include "base/xml/XMLParser.h"
#include "client/records/UserProfile.h"

namespace zel::records {

// inText with every byte that is not part of well-formed UTF-8 and every
// character that XML 1.0 cannot hold replaced by U+FFFD, so that a text from
// the service always fits into a document that parses again.
std::string makeXmlStorableText(const std::string& inText);

// The longest text a reply may put into one text of a stored profile (an
// element or a service account's id), counted as the stored document writes
// it: U+FFFD replacements and escapes included. The service sends at most a
// few hundred bytes; a text this long stays far below the ten million bytes
// the XML reader takes in one node, so every stored profile can be read back.
constexpr size_t kMaxProfileTextBytes = size_t{1} << 20;

// The longest stored profile document, as written: no larger than the
// largest reply the connector takes. Far above a profile of thousands of
// service accounts, and small enough that every store and account list of
// it stays quick and small.
constexpr size_t kMaxStoredProfileBytes = size_t{4} << 20;

// The most service accounts a stored profile holds. Accounts of new ids are
// appended at every sign-in; this keeps the document being merged small
// before it is written out.
constexpr size_t kMaxStoredServiceAccounts = 10000;

// The bytes inText takes in a stored document: made storable, then escaped
// as an element's text or (inAttribute) an attribute's value is written.
size_t storedTextBytes(const std::string& inText, bool inAttribute);

// True when every text of the profile that a stored profile keeps is within
// kMaxProfileTextBytes as written; else false with a WARN line naming the
// text and the bound.
[[nodiscard]] bool profileFitsStore(const UserProfile& inProfile);

}  // namespace zel::records

// Sets or appends the profile elements (DeviceToken when the profile has one,
// UserID to MrktPerm, and AccessToken and RefreshToken unless inSkipTokens)
// under inUserData. Queries start at the document node, so below an element
// that is not the root every element is appended.
[[nodiscard]] bool createUpdateUserProfile(XMLParser& ioParser, zel::xml::XMLNodeRef inUserData,
                                           const UserProfile& inProfile, bool inSkipTokens);

// Updates the SAOData of each service account whose id equals its ident and
// appends one for every other, below the first SAOList (created when absent).
[[nodiscard]] bool createUpdateUserSAORecords(XMLParser& ioParser, zel::xml::XMLNodeRef inUserData,
                                              const std::string& inClientId,
                                              const UserProfile& inProfile);

// Builds a whole SAOData element for the record and only then appends it.
[[nodiscard]] bool _createSAONodeInProfileXML(XMLParser& ioParser, zel::xml::XMLNodeRef inSAOList,
                                              const SAORecord& inRecord, const std::string& inId);

// Sets or appends ServiceCode, ServiceStatus and ServiceLevel of the SAOData
// element that inQuery (built by this unit, never from outside text) selects.
[[nodiscard]] bool _updateSAONodeInProfileXML(XMLParser& ioParser, zel::xml::XMLNodeRef inSAOList,
                                              const SAORecord& inRecord,
                                              const std::string& inQuery);

// Merges the profile into the document text ioXml, without tokens; ioXml is
// replaced only on success.
[[nodiscard]] bool createUserProfileXML(const std::string& inClientId, const UserProfile& inProfile,
                                        std::string& ioXml);

namespace zel::records {

// Merges the profile into the document ioParser holds and writes the whole
// document to outXml: createUserProfileXML after its parse.
[[nodiscard]] bool mergeProfile(XMLParser& ioParser, const std::string& inClientId,
                                const UserProfile& inProfile, std::string& outXml);

// What became of a merge into a profile that is about to be stored.
enum class StoredMerge {
  merged,     // outXml holds the merged document
  overBound,  // it would pass kMaxStoredServiceAccounts or kMaxStoredProfileBytes
  failed,     // a step of the merge failed
};

// mergeProfile for the store: refused, with a WARN line naming the bound,
// once the document would hold more than kMaxStoredServiceAccounts service
// accounts (before it grows past them), or when it is written longer than
// kMaxStoredProfileBytes. outXml is wiped unless merged.
[[nodiscard]] StoredMerge mergeProfileForStore(XMLParser& ioParser, const std::string& inClientId,
                                               const UserProfile& inProfile, std::string& outXml);

}  // namespace zel::records
