// Writing a UserProfile into a profile document: the set-or-add rules of the
// profile elements and the service accounts, and the texts a document can hold.
#include "client/records/ProfileXml.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/logging/Logger.h"
#include "base/os/Text.h"
#include "client/records/RecordRoad.h"

namespace {

const char kTag[] = "ZELLibHelper";
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const char kReplacement[] = "\xEF\xBF\xBD";
const char kSAOListQuery[] = "UserData/SAOList";

using zel::records::kMaxProfileTextBytes;
using zel::records::makeXmlStorableText;
using zel::records::mergeProfile;
using zel::records::storedTextBytes;
using zel::records::warnUnless;
using zel::xml::XMLNodeRef;

Logger* logger() { return Logger::getInstance(); }

// One profile element below UserData, in the order a new document gets them.
struct ProfileElementRow {
  const char* element;              // element name
  std::string UserProfile::*field;  // the profile text it holds
  bool onlyWhenGiven;               // written only when the text is not empty
  const char* label;                // its name in failure messages
};

const ProfileElementRow kProfileRows[] = {
    {"DeviceToken", &UserProfile::device_token, true, "device token"},
    {"UserID", &UserProfile::userId, false, "user id"},
    {"Name", &UserProfile::name, false, "user name"},
    {"FirstName", &UserProfile::first_name, false, "first name"},
    {"LastName", &UserProfile::last_name, false, "last name"},
    {"Email", &UserProfile::email, false, "email"},
    {"CountryCode", &UserProfile::countryCode, false, "countryCode"},
    {"DisplayName", &UserProfile::displayName, false, "displayName"},
    {"MrktPermEmail", &UserProfile::mrktPermEmail, false, "mrktPermEmail"},
    {"MrktPerm", &UserProfile::mrktPerm, false, "mrktPerm"},
};

// Never part of a stored document; only the callback document has them.
const ProfileElementRow kTokenRows[] = {
    {"AccessToken", &UserProfile::access_token, false, "access_token"},
    {"RefreshToken", &UserProfile::refresh_token, false, "refresh_token"},
};

// One child of a SAOData element, in document order.
struct ServiceElementRow {
  const char* element;            // element name
  std::string SAORecord::*field;  // the record text it holds
  const char* createFailure;      // message when a new SAOData cannot get it
  const char* updateFailure;      // message when its text cannot be replaced
  const char* addFailure;         // message when an existing SAOData cannot get it
};

const ServiceElementRow kServiceRows[] = {
    {"ServiceCode", &SAORecord::serviceCode,
     "Failed in adding service code to SAO node in _createSAONodeInProfileXML",
     "Failed in updating service code in SAO object in _updateSAONodeInProfileXML",
     "Failed in adding service code in SAO object in _updateSAONodeInProfileXML"},
    {"ServiceStatus", &SAORecord::serviceStatus,
     "Failed in adding service status to SAO node in _createSAONodeInProfileXML",
     "Failed in updating service status in SAO object in _updateSAONodeInProfileXML",
     "Failed in adding service status in SAO object in _updateSAONodeInProfileXML"},
    {"ServiceLevel", &SAORecord::serviceLevel,
     "Failed in adding service level to SAO node in _createSAONodeInProfileXML",
     "Failed in creating service level in SAO object in _updateSAONodeInProfileXML",
     "Failed in creating service level in SAO object in _updateSAONodeInProfileXML"},
};

// Decodes the UTF-8 sequence at inAt; its length, or 0 when it is malformed,
// overlong, a surrogate or beyond U+10FFFF.
size_t decodeUtf8(const std::string& inText, size_t inAt, unsigned long& outCodePoint) {
  unsigned char lead = static_cast<unsigned char>(inText[inAt]);
  size_t length = 0;
  unsigned long minimum = 0;
  if (lead < 0x80) {
    outCodePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, outCodePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, outCodePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, outCodePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (inAt + length > inText.size()) return 0;
  for (size_t index = 1; index < length; ++index) {
    unsigned char next = static_cast<unsigned char>(inText[inAt + index]);
    if ((next & 0xC0) != 0x80) return 0;
    outCodePoint = (outCodePoint << 6) | (next & 0x3F);
  }
  bool surrogate = outCodePoint >= 0xD800 && outCodePoint <= 0xDFFF;
  return outCodePoint < minimum || outCodePoint > 0x10FFFF || surrogate ? 0 : length;
}

// Characters an XML 1.0 document can hold.
bool isXmlChar(unsigned long inCodePoint) {
  return inCodePoint == 0x9 || inCodePoint == 0xA || inCodePoint == 0xD ||
         (inCodePoint >= 0x20 && inCodePoint <= 0xD7FF) ||
         (inCodePoint >= 0xE000 && inCodePoint <= 0xFFFD) || inCodePoint >= 0x10000;
}

// The bytes one character below U+0080 takes written, as libxml2 escapes an
// element's text (<, >, &, CR) or an attribute's value (also ", LF and TAB).
size_t escapedBytes(char inCharacter, bool inAttribute) {
  switch (inCharacter) {
    case '<':
    case '>':
      return 4;  // &lt; &gt;
    case '&':
    case '\r':
      return 5;  // &amp; &#13;
    case '"':
      return inAttribute ? 6 : 1;  // &quot;
    case '\n':
      return inAttribute ? 5 : 1;  // &#10;
    case '\t':
      return inAttribute ? 4 : 1;  // &#9;
    default:
      return 1;
  }
}

// Sets the first element that inQuery finds to inText, or appends a new
// element of that name to inParent; false with the matching message.
bool setOrAppend(XMLParser& ioParser, const std::string& inQuery, const char* inElement,
                 const std::string& inText, XMLNodeRef inParent, const char* inUpdateFailure,
                 const char* inAddFailure) {
  if (ioParser.nodeExistsXQuery(inQuery))
    return warnUnless(ioParser.setValueForXQuery(inQuery, inText), inUpdateFailure);
  return warnUnless(ioParser.addChildToNode(inElement, inText, inParent), inAddFailure);
}

bool writeProfileRow(XMLParser& ioParser, XMLNodeRef inUserData, const ProfileElementRow& inRow,
                     const UserProfile& inProfile) {
  const std::string& value = inProfile.*inRow.field;
  if (inRow.onlyWhenGiven && value.empty()) return true;
  const std::string updateFailure =
      std::string("Failed in updating ") + inRow.label + " node while creating user xml";
  const std::string addFailure =
      std::string("Failed in adding ") + inRow.label + " node while creating user xml";
  // Some rows hold a token.
  std::string storable = makeXmlStorableText(value);
  const zel::os::WipedOnExit wiped{&storable};
  return setOrAppend(ioParser, std::string("UserData/") + inRow.element, inRow.element, storable,
                     inUserData, updateFailure.c_str(), addFailure.c_str());
}

// The SAOData elements of the SAOList a merge writes to, by id.
using StoredAccounts = std::unordered_map<std::string, XMLNodeRef>;

// One walk over the list, so a merge stays linear in its accounts. Ids are
// compared here, never written into a query. An id found twice keeps its
// first element, as a lookup in document order would.
bool readStoredAccounts(XMLParser& ioParser, XMLNodeRef inSAOList, StoredAccounts& outAccounts,
                        size_t& outElements) {
  std::vector<XMLNodeRef> elements;
  if (!ioParser.childElementsNamed(inSAOList, "SAOData", elements)) return false;
  outElements = elements.size();
  for (XMLNodeRef element : elements) {
    std::string id;
    // An account without an id attribute matches no service account.
    if (ioParser.attributeValue(element, "id", id)) outAccounts.emplace(id, element);
  }
  return true;
}

// Sets or appends ServiceCode, ServiceStatus and ServiceLevel of one SAOData
// element; the first child of each name is the one its query would find.
bool updateAccount(XMLParser& ioParser, XMLNodeRef inAccount, const SAORecord& inRecord) {
  for (const ServiceElementRow& row : kServiceRows) {
    const std::string text = makeXmlStorableText(inRecord.*row.field);
    std::vector<XMLNodeRef> children;
    if (!warnUnless(ioParser.childElementsNamed(inAccount, row.element, children),
                    row.updateFailure))
      return false;
    if (!children.empty()) {
      if (!warnUnless(ioParser.setNodeValue(children.front(), text), row.updateFailure))
        return false;
    } else if (!warnUnless(ioParser.addChildToNode(row.element, text, inAccount), row.addFailure)) {
      return false;
    }
  }
  return true;
}

// Builds a whole SAOData element for the record and only then appends it;
// outAccount is the new element.
bool createAccount(XMLParser& ioParser, XMLNodeRef inSAOList, const SAORecord& inRecord,
                   const std::string& inId, XMLNodeRef& outAccount) {
  if (!warnUnless(ioParser.isInitialized() && inSAOList != nullptr,
                  "Invalid arguments to _createSAONodeInProfileXML"))
    return false;
  // The element stays free-standing (and the parser's) until it is complete.
  XMLNodeRef account = nullptr;
  if (!warnUnless(ioParser.createNodeWithNameAndValue("SAOData", "", account),
                  "Failed in creating SAO Node in _createSAONodeInProfileXML ") ||
      !warnUnless(ioParser.addAttributeToNode(account, "id", makeXmlStorableText(inId)),
                  "Failed in adding id attribute to SAO node in _createSAONodeInProfileXML"))
    return false;
  for (const ServiceElementRow& row : kServiceRows) {
    if (!warnUnless(
            ioParser.addChildToNode(row.element, makeXmlStorableText(inRecord.*row.field), account),
            row.createFailure))
      return false;
  }
  if (!warnUnless(ioParser.addExistingChildToNode(account, inSAOList),
                  "Failed in adding SAO node in _createSAONodeInProfileXML"))
    return false;
  outAccount = account;
  return true;
}

// The first text of the profile that a stored profile keeps and that is
// over the bound as written: the name it has in the document, or null.
const char* textOverBound(const UserProfile& inProfile) {
  const auto over = [](const std::string& inText, bool inAttribute) {
    // No text is shorter written than it is, so a long one is not walked.
    return inText.size() > kMaxProfileTextBytes ||
           storedTextBytes(inText, inAttribute) > kMaxProfileTextBytes;
  };
  for (const ProfileElementRow& row : kProfileRows)
    if (over(inProfile.*row.field, false)) return row.element;
  for (const SAORecord& record : inProfile.serviceAccounts) {
    if (over(record.ident, true)) return "SAOData id";
    for (const ServiceElementRow& row : kServiceRows)
      if (over(record.*row.field, false)) return row.element;
  }
  return nullptr;
}

// The stored accounts and the bound a merge of service accounts keeps to.
struct AccountMerge {
  size_t maxAccounts;      // the most SAOData elements the list may hold
  bool overBound = false;  // the merge stopped at that bound
};

// Updates the SAOData of each service account whose id equals its ident and
// appends one for every other, below the first SAOList (created when
// absent); stops, with overBound set, before the list would hold more than
// maxAccounts elements.
bool mergeAccounts(XMLParser& ioParser, XMLNodeRef inUserData, const std::string& inClientId,
                   const UserProfile& inProfile, AccountMerge& ioMerge) {
  if (!warnUnless(ioParser.isInitialized() && inUserData != nullptr && !inClientId.empty(),
                  "Invalid arguments to createUpdateUserProfile"))
    return false;
  XMLNodeRef saoList = nullptr;
  if (ioParser.nodeExistsXQuery(kSAOListQuery)) {
    saoList = ioParser.getNodeForXQuery(kSAOListQuery);
    if (!warnUnless(saoList != nullptr, "Failed in getting sao list node while creating user xml"))
      return false;
  } else if (!warnUnless(ioParser.addNewChildToNode("SAOList", "", inUserData, saoList),
                         "Failed in creating sao list node while creating user xml")) {
    return false;
  }
  StoredAccounts stored;
  size_t elements = 0;
  if (!warnUnless(readStoredAccounts(ioParser, saoList, stored, elements),
                  "Failed in getting sao list node while creating user xml"))
    return false;
  for (const SAORecord& record : inProfile.serviceAccounts) {
    const std::string id = makeXmlStorableText(record.ident);
    auto match = stored.find(id);
    if (match != stored.end()) {
      if (!warnUnless(updateAccount(ioParser, match->second, record),
                      "Failed in updating sao node while creating user xml"))
        return false;
      continue;
    }
    if (elements >= ioMerge.maxAccounts) {
      logger()->logWarn(kTag,
                        "Profile is over the bound of %zu service accounts of a stored profile",
                        ioMerge.maxAccounts);
      ioMerge.overBound = true;
      return false;
    }
    XMLNodeRef created = nullptr;
    if (!warnUnless(createAccount(ioParser, saoList, record, record.ident, created),
                    "Failed in creating sao node while creating user xml"))
      return false;
    stored.emplace(id, created);
    ++elements;
  }
  return true;
}

// mergeProfile with the accounts' bound of ioMerge.
bool mergeWithin(XMLParser& ioParser, const std::string& inClientId, const UserProfile& inProfile,
                 AccountMerge& ioMerge, std::string& outXml) {
  XMLNodeRef root = nullptr;
  if (!warnUnless(ioParser.getRootNode(root),
                  "Failed in getting root xml node while creating user xml") ||
      !warnUnless(createUpdateUserProfile(ioParser, root, inProfile, true),
                  "Failed in creating/updating profile data of user while creating user xml"))
    return false;
  if (!mergeAccounts(ioParser, root, inClientId, inProfile, ioMerge)) {
    // The bound's own line says why.
    if (!ioMerge.overBound)
      logger()->logWarn(kTag,
                        "Failed in creating/updating sao records of user while creating user xml");
    return false;
  }
  return warnUnless(ioParser.getXMLString(outXml),
                    "Failed in retreiving xmlData while creating user xml");
}

}  // namespace

namespace zel::records {

size_t storedTextBytes(const std::string& inText, bool inAttribute) {
  size_t bytes = 0;
  size_t at = 0;
  while (at < inText.size()) {
    unsigned long codePoint = 0;
    const size_t length = decodeUtf8(inText, at, codePoint);
    if (length == 0 || !isXmlChar(codePoint)) {
      bytes += sizeof(kReplacement) - 1;
      at += length > 0 ? length : 1;
      continue;
    }
    bytes += length == 1 ? escapedBytes(static_cast<char>(codePoint), inAttribute) : length;
    at += length;
  }
  return bytes;
}

bool profileFitsStore(const UserProfile& inProfile) {
  const char* text = textOverBound(inProfile);
  if (text == nullptr) return true;
  logger()->logWarn(kTag, "Profile text %s is over the bound of %zu bytes of a stored profile text",
                    text, kMaxProfileTextBytes);
  return false;
}

std::string makeXmlStorableText(const std::string& inText) {
  std::string storable;
  storable.reserve(inText.size());
  size_t at = 0;
  while (at < inText.size()) {
    unsigned long codePoint = 0;
    size_t length = decodeUtf8(inText, at, codePoint);
    if (length > 0 && isXmlChar(codePoint)) {
      storable.append(inText, at, length);
    } else {
      storable += kReplacement;
    }
    // A malformed byte is replaced alone; the next one may start a character.
    at += length > 0 ? length : 1;
  }
  return storable;
}

}  // namespace zel::records

bool createUpdateUserProfile(XMLParser& ioParser, XMLNodeRef inUserData,
                             const UserProfile& inProfile, bool inSkipTokens) {
  if (!warnUnless(ioParser.isInitialized() && inUserData != nullptr,
                  "Invalid arguments to createUpdateUserProfile"))
    return false;
  for (const ProfileElementRow& row : kProfileRows) {
    if (!writeProfileRow(ioParser, inUserData, row, inProfile)) return false;
  }
  if (inSkipTokens) return true;
  for (const ProfileElementRow& row : kTokenRows) {
    if (!writeProfileRow(ioParser, inUserData, row, inProfile)) return false;
  }
  return true;
}

bool createUpdateUserSAORecords(XMLParser& ioParser, XMLNodeRef inUserData,
                                const std::string& inClientId, const UserProfile& inProfile) {
  AccountMerge unbounded{SIZE_MAX};
  return mergeAccounts(ioParser, inUserData, inClientId, inProfile, unbounded);
}

bool _createSAONodeInProfileXML(XMLParser& ioParser, XMLNodeRef inSAOList,
                                const SAORecord& inRecord, const std::string& inId) {
  XMLNodeRef created = nullptr;
  return createAccount(ioParser, inSAOList, inRecord, inId, created);
}

bool _updateSAONodeInProfileXML(XMLParser& ioParser, XMLNodeRef inSAOList,
                                const SAORecord& inRecord, const std::string& inQuery) {
  if (!warnUnless(ioParser.isInitialized() && inSAOList != nullptr && !inQuery.empty(),
                  "Invalid arguments to _updateSAONodeInProfileXML"))
    return false;
  XMLNodeRef account = ioParser.getNodeForXQuery(inQuery);
  return warnUnless(account != nullptr,
                    "Failed in retreiving SAO Node for XQuery in _updateSAONodeInProfileXML") &&
         updateAccount(ioParser, account, inRecord);
}

namespace zel::records {

bool mergeProfile(XMLParser& ioParser, const std::string& inClientId, const UserProfile& inProfile,
                  std::string& outXml) {
  AccountMerge unbounded{SIZE_MAX};
  return mergeWithin(ioParser, inClientId, inProfile, unbounded, outXml);
}

StoredMerge mergeProfileForStore(XMLParser& ioParser, const std::string& inClientId,
                                 const UserProfile& inProfile, std::string& outXml) {
  AccountMerge bounded{kMaxStoredServiceAccounts};
  StoredMerge outcome = StoredMerge::merged;
  if (!mergeWithin(ioParser, inClientId, inProfile, bounded, outXml)) {
    outcome = bounded.overBound ? StoredMerge::overBound : StoredMerge::failed;
  } else if (outXml.size() > kMaxStoredProfileBytes) {
    logger()->logWarn(kTag,
                      "Profile of %zu bytes is over the bound of %zu bytes of a stored profile",
                      outXml.size(), kMaxStoredProfileBytes);
    outcome = StoredMerge::overBound;
  }
  if (outcome != StoredMerge::merged) zel::os::wipeText(outXml);
  return outcome;
}

}  // namespace zel::records

bool createUserProfileXML(const std::string& inClientId, const UserProfile& inProfile,
                          std::string& ioXml) {
  if (!warnUnless(!inClientId.empty(), "Invalid arguments to createUserProfileXML")) return false;
  XMLParser parser;
  std::string merged;
  if (!warnUnless(parser.initWithXMLString(ioXml), "Failed in init xml while creating user xml") ||
      !mergeProfile(parser, inClientId, inProfile, merged))
    return false;
  ioXml = merged;
  return true;
}
