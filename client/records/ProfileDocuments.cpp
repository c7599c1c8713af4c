#include "client/records/ProfileDocuments.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "base/os/ForkLocks.h"
#include "client/records/ClientRecords.h"
#include "client/records/ZELLib_VKSWrapper.h"

namespace {

const char kTag[] = "ZELLibHelper";
// The document a user's first store starts from.
const char kEmptyProfile[] = "<UserData/>";
// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const char kReplacement[] = "\xEF\xBF\xBD";
const char kSAOListQuery[] = "UserData/SAOList";
const char kDeviceTokenQuery[] = "UserData/DeviceToken";

Logger* logger() { return Logger::getInstance(); }

// Passes a step's outcome through; a failed step logs its warning.
bool warnUnless(bool inSucceeded, const char* inWarning) {
  if (!inSucceeded) logger()->logWarn(kTag, "%s", inWarning);
  return inSucceeded;
}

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
  return setOrAppend(ioParser, std::string("UserData/") + inRow.element, inRow.element,
                     makeXmlStorableText(value), inUserData, updateFailure.c_str(),
                     addFailure.c_str());
}

// The SAOData elements of the SAOList a merge writes to, by id.
using StoredAccounts = std::unordered_map<std::string, XMLNodeRef>;

// One walk over the list, so a merge stays linear in its accounts. Ids are
// compared here, never written into a query. An id found twice keeps its
// first element, as a lookup in document order would.
bool readStoredAccounts(XMLParser& ioParser, XMLNodeRef inSAOList, StoredAccounts& outAccounts) {
  std::vector<XMLNodeRef> elements;
  if (!ioParser.childElementsNamed(inSAOList, "SAOData", elements)) return false;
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

// Removes every element that inQuery finds.
void removeAll(XMLParser& ioParser, const char* inQuery) {
  while (XMLNodeRef node = ioParser.getNodeForXQuery(inQuery))
    if (!ioParser.deleteNode(node)) break;
}

// Failure messages of one caller of makeProfileEntry.
struct EntryTexts {
  const char* notParsed;      // the stored text is not a document
  const char* noRoot;         // it has no root element
  const char* notMarked;      // the default attribute cannot be added
  const char* notSerialised;  // the root element cannot be written out
};

// What became of a stored profile text on its way to an entry.
enum class EntryOutcome {
  made,        // outEntry holds the entry
  unreadable,  // the stored text is not a document
  failed,      // a step on the parsed document failed
};

// The root element of a stored profile text without DeviceToken (and
// without SAOList unless inKeepAccounts), marked default when inMarkDefault.
// A null notParsed leaves an unreadable text to the caller's line.
EntryOutcome makeProfileEntry(const std::string& inXml, bool inMarkDefault, bool inKeepAccounts,
                              const EntryTexts& inTexts, std::string& outEntry) {
  XMLParser parser;
  if (!parser.initWithXMLString(inXml)) {
    if (inTexts.notParsed != nullptr) logger()->logWarn(kTag, "%s", inTexts.notParsed);
    return EntryOutcome::unreadable;
  }
  XMLNodeRef root = nullptr;
  if (!warnUnless(parser.getRootNode(root), inTexts.noRoot)) return EntryOutcome::failed;
  if (inMarkDefault &&
      !warnUnless(parser.addAttributeToNode(root, "default", "true"), inTexts.notMarked))
    return EntryOutcome::failed;
  // Every one goes, so no copy of the device token can leave the library.
  removeAll(parser, kDeviceTokenQuery);
  if (!inKeepAccounts) removeAll(parser, kSAOListQuery);
  return warnUnless(parser.getNodeXMLString(root, outEntry), inTexts.notSerialised)
             ? EntryOutcome::made
             : EntryOutcome::failed;
}

// The failure messages of prepareUserData; the account list has its own
// line for a stored text that is not a document.
const EntryTexts kPrepareTexts = {
    "Failed in init xml in prepareUserData",
    "Failed in getting rootnode of user data in prepareUserData",
    "Failed in adding default user attribute to user data in prepareUserData",
    "Failed in getting root node XML in prepareUserData",
};
const EntryTexts kListEntryTexts = {nullptr, kPrepareTexts.noRoot, kPrepareTexts.notMarked,
                                    kPrepareTexts.notSerialised};

// The first text of the profile that a stored profile keeps and that is
// over the bound: the name it has in the document, or null.
const char* textOverBound(const UserProfile& inProfile) {
  const auto over = [](const std::string& inText) { return inText.size() > kMaxProfileTextBytes; };
  for (const ProfileElementRow& row : kProfileRows)
    if (over(inProfile.*row.field)) return row.element;
  for (const SAORecord& record : inProfile.serviceAccounts) {
    if (over(record.ident)) return "SAOData id";
    for (const ServiceElementRow& row : kServiceRows)
      if (over(record.*row.field)) return row.element;
  }
  return nullptr;
}

// Merges the profile into the document the parser holds and writes the
// whole document out: the steps of createUserProfileXML after the parse.
bool mergeProfile(XMLParser& ioParser, const std::string& inClientId, const UserProfile& inProfile,
                  std::string& outXml) {
  XMLNodeRef root = nullptr;
  return warnUnless(ioParser.getRootNode(root),
                    "Failed in getting root xml node while creating user xml") &&
         warnUnless(createUpdateUserProfile(ioParser, root, inProfile, true),
                    "Failed in creating/updating profile data of user while creating user xml") &&
         warnUnless(createUpdateUserSAORecords(ioParser, root, inClientId, inProfile),
                    "Failed in creating/updating sao records of user while creating user xml") &&
         warnUnless(ioParser.getXMLString(outXml),
                    "Failed in retreiving xmlData while creating user xml");
}

// Failure messages of the steps every helper on a user's record starts with.
struct UserRecordTexts {
  const char* notOpened;  // the store cannot be opened
  const char* noKey;      // the user key cannot be made
};

// Opens the store and makes the user key of inUserGuid.
bool openUserRecord(ZELLib_VKSWrapper& ioStore, const std::string& inUserGuid,
                    const UserRecordTexts& inTexts, std::string& outUserKey) {
  return warnUnless(ioStore.VKSCreateLibRef(), inTexts.notOpened) &&
         warnUnless(makeUserKey(inUserGuid, outUserKey), inTexts.noKey);
}

// Serialises read-merge-write of profiles in this process; never destroyed,
// since a worker thread may still store while the process exits.
std::mutex& profileStoreMutex() {
  static std::mutex* mutex = [] {
    std::mutex* made = new std::mutex;
    zel::os::registerForkLock(zel::os::LockRank::kProfileStore, *made);
    return made;
  }();
  return *mutex;
}

}  // namespace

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
  if (!warnUnless(readStoredAccounts(ioParser, saoList, stored),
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
    XMLNodeRef created = nullptr;
    if (!warnUnless(createAccount(ioParser, saoList, record, record.ident, created),
                    "Failed in creating sao node while creating user xml"))
      return false;
    stored.emplace(id, created);
  }
  return true;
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

int storeUserDataInLocalStore(const std::string& inClientId, const UserProfile& inProfile) {
  if (!warnUnless(!inClientId.empty(), "Invalid arguments while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(!inProfile.userId.empty() && !inProfile.device_token.empty(),
                  "UserID or DeviceToken is empty while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!profileFitsStore(inProfile)) return ZEL_ERROR_FAILURE;
  // Read, merge and write as one step, so a concurrent store cannot write
  // back a document that misses this merge.
  std::lock_guard<std::mutex> serialised(profileStoreMutex());
  ZELLib_VKSWrapper store;
  std::string userKey;
  if (!openUserRecord(store, inProfile.userId,
                      {"Failed in create vks ref while storing user profile details",
                       "Failed in generating hash of user GUID while storing user profile details"},
                      userKey))
    return ZEL_ERROR_FAILURE;
  std::string xml;
  // Whatever the reason the read fails (no profile yet, a value the store
  // could not decrypt and has deleted), the user starts anew.
  if (!store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey, xml)) {
    logger()->logDebug(kTag, "No user data found for current user, generating new XML");
    xml = kEmptyProfile;
  } else if (xml.empty()) {
    xml = kEmptyProfile;
  }
  // A stored text that is not a document would lock the user out of every
  // later store (and so of signing out): it gives way to a new document.
  XMLParser parser;
  bool parsed = parser.initWithXMLString(xml);
  if (!parsed) {
    logger()->logWarn(kTag,
                      "Stored user data cannot be parsed, generating new XML while storing user "
                      "profile details");
    parsed = parser.initWithXMLString(kEmptyProfile);
  }
  std::string merged;
  if (!warnUnless(parsed && mergeProfile(parser, inClientId, inProfile, merged),
                  "Failed in creating user data xml while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(store.VKSSetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey, merged),
                  "Failed in saving user data while storing user profile details"))
    return ZEL_ERROR_IN_SAVE_USER_DATA;
  if (!warnUnless(store.VKSFreeLibRef(),
                  "Failed in free vks ref while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

int fetchDeviceTokenFromLocalStore(const std::string& inUserGuid, std::string& outDeviceToken,
                                   std::string& outDeviceId) {
  if (!warnUnless(!inUserGuid.empty(),
                  "Invalid arguments while processing fetchDeviceTokenFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  ZELLib_VKSWrapper store;
  std::string userKey;
  if (!openUserRecord(store, inUserGuid,
                      {"Failed in create vks ref while processing fetchDeviceTokenFromLocalStore",
                       "Failed in generating hash of user GUID while while processing "
                       "fetchDeviceTokenFromLocalStore"},
                      userKey))
    return ZEL_ERROR_FAILURE;
  std::string xml;
  if (!warnUnless(store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey, xml),
                  "Failed in getting encrypted guid in local store while processing "
                  "fetchDeviceTokenFromLocalStore"))
    return ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT;
  if (xml.empty()) return ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT;
  XMLParser parser;
  if (!warnUnless(parser.initWithXMLString(xml),
                  "Failed in init xml while creating user xml while processing "
                  "fetchDeviceTokenFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  std::string deviceToken;
  if (!parser.stringValueForXQuery(kDeviceTokenQuery, deviceToken)) {
    logger()->logInfo(kTag,
                      "Unable to fetch Device token from user profile xml while processing "
                      "fetchDeviceTokenFromLocalStore");
    return ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT;
  }
  if (deviceToken.empty()) {
    logger()->logInfo(kTag,
                      "Unable to fetch Device token from user profile while processing "
                      "fetchDeviceTokenFromLocalStore");
    return ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT;
  }
  outDeviceToken = deviceToken;
  if (!warnUnless(
          store.VKSGetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, outDeviceId),
          "Failed to get deviceID  while processing fetchDeviceTokenFromLocalStore"))
    return ZEL_ERROR_DEVICE_ID_NOT_PRESENT;
  return USER_AUTH_SUCCESS;
}

bool prepareUserData(const std::string& inClientId, std::string& ioXml, bool inIsDefault) {
  if (!warnUnless(!inClientId.empty() && !ioXml.empty(), "Invalid arguments to prepareUserData"))
    return false;
  std::string entry;
  if (makeProfileEntry(ioXml, inIsDefault, true, kPrepareTexts, entry) != EntryOutcome::made)
    return false;
  ioXml = entry;
  return true;
}

int createUserDataRecords(const std::string& inClientId, const std::string& inDefaultUserGuid,
                          char** outBuffer) {
  if (!warnUnless(!inClientId.empty() && outBuffer != nullptr,
                  "Invalid service in createUserDataRecords"))
    return ZEL_ERROR_FAILURE;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(), "Failed in creating vksRef in createUserDataRecords"))
    return ZEL_ERROR_FAILURE;
  // Keys are never empty, so without a default user no entry is marked.
  std::string defaultKey;
  if (!inDefaultUserGuid.empty() &&
      !warnUnless(makeUserKey(inDefaultUserGuid, defaultKey),
                  "Failed in generating userguid hash in in createUserDataRecords"))
    return ZEL_ERROR_FAILURE;
  std::vector<std::string> keys;
  if (!warnUnless(store.VKSGetKeyList(kClientDomain, kSignInUsersSubDomain, keys),
                  "Failed to get accounts list in createUserDataRecords"))
    return ZEL_ERROR_IN_FETCH_USER_ACCOUNTS;
  std::string accounts = "<UserAccounts>";
  bool anyEntry = false;
  for (const std::string& key : keys) {
    static const char kUnreadable[] =
        "Failed to read userdata in createUserDataRecords, probably database is corrupted";
    std::string stored;
    // A value the store cannot decrypt has been deleted by now; the others stay listed.
    if (!warnUnless(store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, key, stored),
                    kUnreadable))
      continue;
    if (stored.empty()) continue;
    // The entry of prepareUserData; a stored text that is not a document is
    // passed over like one the store cannot read, so every other user stays listed.
    std::string entry;
    const EntryOutcome outcome =
        makeProfileEntry(stored, key == defaultKey, true, kListEntryTexts, entry);
    if (!warnUnless(outcome != EntryOutcome::unreadable, kUnreadable)) continue;
    if (!warnUnless(outcome == EntryOutcome::made,
                    "Failed in fetching userdata in createUserDataRecords"))
      return ZEL_ERROR_FAILURE;
    accounts += entry;
    anyEntry = true;
  }
  if (!warnUnless(anyEntry,
                  "Failed to read userdata of any user createUserDataRecords, probably database "
                  "is corrupted"))
    return ZEL_ERROR_IN_FETCH_USER_ACCOUNTS;
  accounts += "</UserAccounts>";
  // Array new, zero-filled: the host hands it back to ZEL_releaseData's delete[].
  char* buffer = new (std::nothrow) char[accounts.size() + 1]();
  if (buffer == nullptr) {
    logger()->logFatal(kTag, "Failed in allocating memory to outBuffer in createUserDataRecords");
    return ZEL_ERROR_FAILURE;
  }
  std::memcpy(buffer, accounts.data(), accounts.size());
  *outBuffer = buffer;
  return USER_AUTH_SUCCESS;
}

bool fetchUserProfileDataFromLocalStore(const std::string& inUserGuid, std::string& outXml) {
  static const EntryTexts kTexts = {
      "Failed to init userdata XML in fetchUserProfileDataFromLocalStore",
      "Failed to get root node from userdata XML in fetchUserProfileDataFromLocalStore",
      "",
      "Failed in writing out the user profile in fetchUserProfileDataFromLocalStore",
  };
  if (!warnUnless(!inUserGuid.empty(), "invalid userGuid to fetchUserProfileDataFromLocalStore"))
    return false;
  ZELLib_VKSWrapper store;
  std::string userKey;
  if (!openUserRecord(
          store, inUserGuid,
          {"Failed to create VKSRef in fetchUserProfileDataFromLocalStore",
           "Failed in generating hash of user GUID in fetchUserProfileDataFromLocalStore"},
          userKey) ||
      !warnUnless(store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey, outXml),
                  "Failedto fetch user profile data from local store in "
                  "fetchUserProfileDataFromLocalStore") ||
      !warnUnless(
          !outXml.empty(),
          "No user profile data found in local store in fetchUserProfileDataFromLocalStore") ||
      !warnUnless(store.VKSFreeLibRef(),
                  "Failed to free VKS Ref in fetchUserProfileDataFromLocalStore"))
    return false;
  std::string entry;
  if (makeProfileEntry(outXml, false, false, kTexts, entry) != EntryOutcome::made) return false;
  outXml = entry;
  return true;
}
