#include "client/records/ProfileDocuments.h"

#include <vector>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"
#include "base/os/Text.h"
#include "client/records/ClientRecords.h"
#include "client/records/HostText.h"
#include "client/records/RecordRoad.h"
#include "client/records/ZELLib_VKSWrapper.h"

namespace {

const char kTag[] = "ZELLibHelper";
// The document a user's first store starts from.
const char kEmptyProfile[] = "<UserData/>";
const char kDeviceTokenQuery[] = "UserData/DeviceToken";
const char kUnreadableEntry[] =
    "Failed to read userdata in createUserDataRecords, probably database is corrupted";

using zel::records::handOutText;
using zel::records::kClientDomain;
using zel::records::kDefaultSubDomain;
using zel::records::kDeviceIdKey;
using zel::records::kSignInUsersSubDomain;
using zel::records::makeUserKey;
using zel::records::mergeProfileForStore;
using zel::records::noteUnless;
using zel::records::onStore;
using zel::records::profileFitsStore;
using zel::records::Road;
using zel::records::StoredMerge;
using zel::records::succeeded;
using zel::records::warnUnless;
using zel::xml::XMLNodeRef;

Logger* logger() { return Logger::getInstance(); }

// Removes every element the query "UserData/" inName finds: the children of
// that name below a UserData root. A walk, since a path evaluation per
// listed record costs more than its parse.
void removeAll(XMLParser& ioParser, XMLNodeRef inRoot, const char* inName) {
  std::vector<XMLNodeRef> found;
  if (!ioParser.isElementNamed(inRoot, "UserData") ||
      !ioParser.childElementsNamed(inRoot, inName, found))
    return;
  for (XMLNodeRef node : found) ioParser.deleteNode(node);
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
  removeAll(parser, root, "DeviceToken");
  if (!inKeepAccounts) removeAll(parser, root, "SAOList");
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

// Serialises read-merge-write of profiles in this process. It guards no
// memory, only the order of store roads, and its holder may wait for another
// process: the fork handlers leave it, and a child makes it anew. Built
// before any thread runs and never destroyed.
zel::os::Mutex profileStoreMutex;
[[maybe_unused]] const bool profileStoreMutexRegistered =
    (zel::os::registerForkChildReset(zel::os::LockRank::kProfileStore, profileStoreMutex), true);

// The stored document merged with the profile and written back, on the
// store's open handle: 0, 1 or 61.
int mergeStoredProfile(ZELLib_VKSWrapper& ioStore, const std::string& inClientId,
                       const UserProfile& inProfile) {
  std::string userKey;
  if (!warnUnless(makeUserKey(inProfile.userId, userKey),
                  "Failed in generating hash of user GUID while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  std::string xml;
  std::string merged;
  // Both hold the device token.
  const zel::os::WipedOnExit wiped{&xml, &merged};
  // Whatever the reason the read fails (no profile yet, a value the store
  // could not decrypt and has deleted), the user starts anew.
  if (!ioStore.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey, xml)) {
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
  const StoredMerge outcome =
      parsed ? mergeProfileForStore(parser, inClientId, inProfile, merged) : StoredMerge::failed;
  // A bound that is hit has said so in its own line.
  if (outcome == StoredMerge::overBound) return ZEL_ERROR_FAILURE;
  if (!warnUnless(outcome == StoredMerge::merged,
                  "Failed in creating user data xml while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(ioStore.VKSSetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey, merged),
                  "Failed in saving user data while storing user profile details"))
    return ZEL_ERROR_IN_SAVE_USER_DATA;
  return USER_AUTH_SUCCESS;
}

// The stored device token of a parsed profile: 0 or 67.
int deviceTokenOf(XMLParser& ioParser, std::string& outDeviceToken) {
  std::string deviceToken;
  const zel::os::WipedOnExit wiped{&deviceToken};
  if (!noteUnless(ioParser.stringValueForXQuery(kDeviceTokenQuery, deviceToken),
                  "Unable to fetch Device token from user profile xml while processing "
                  "fetchDeviceTokenFromLocalStore") ||
      !noteUnless(!deviceToken.empty(),
                  "Unable to fetch Device token from user profile while processing "
                  "fetchDeviceTokenFromLocalStore"))
    return ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT;
  zel::os::assignWiped(outDeviceToken, deviceToken.data(), deviceToken.size());
  return USER_AUTH_SUCCESS;
}

// Appends the account list entry of every stored profile that can be read;
// 0 with outAny telling whether any was, or 1.
int appendAccountEntries(ZELLib_VKSWrapper& ioStore, const std::vector<std::string>& inKeys,
                         const std::string& inDefaultKey, std::string& ioAccounts, bool& outAny) {
  for (const std::string& key : inKeys) {
    std::string stored;
    std::string entry;
    const zel::os::WipedOnExit wiped{&stored, &entry};
    // A value the store cannot decrypt has been deleted by now; the others stay listed.
    if (!warnUnless(ioStore.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, key, stored),
                    kUnreadableEntry))
      continue;
    if (stored.empty()) continue;
    // The entry of prepareUserData; a stored text that is not a document is
    // passed over like one the store cannot read, so every other user stays listed.
    const EntryOutcome outcome =
        makeProfileEntry(stored, key == inDefaultKey, true, kListEntryTexts, entry);
    if (!warnUnless(outcome != EntryOutcome::unreadable, kUnreadableEntry)) continue;
    if (!warnUnless(outcome == EntryOutcome::made,
                    "Failed in fetching userdata in createUserDataRecords"))
      return ZEL_ERROR_FAILURE;
    ioAccounts += entry;
    outAny = true;
  }
  return USER_AUTH_SUCCESS;
}

}  // namespace

int storeUserDataInLocalStore(const std::string& inClientId, const UserProfile& inProfile) {
  if (!warnUnless(!inClientId.empty(), "Invalid arguments while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(!inProfile.userId.empty() && !inProfile.device_token.empty(),
                  "UserID or DeviceToken is empty while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!profileFitsStore(inProfile)) return ZEL_ERROR_FAILURE;
  // Read, merge and write as one step, so a concurrent store cannot write
  // back a document that misses this merge.
  zel::os::MutexLock serialised(profileStoreMutex);
  const Road road = {nullptr, 0, "Failed in create vks ref while storing user profile details",
                     "Failed in free vks ref while storing user profile details"};
  return onStore(road, true, [&](ZELLib_VKSWrapper& store) -> int {
    return mergeStoredProfile(store, inClientId, inProfile);
  });
}

int fetchDeviceTokenFromLocalStore(const std::string& inUserGuid, std::string& outDeviceToken,
                                   std::string& outDeviceId) {
  const Road road = {
      "Invalid arguments while processing fetchDeviceTokenFromLocalStore", ZEL_ERROR_FAILURE,
      "Failed in create vks ref while processing fetchDeviceTokenFromLocalStore", nullptr};
  return onStore(road, !inUserGuid.empty(), [&](ZELLib_VKSWrapper& store) -> int {
    std::string userKey;
    if (!warnUnless(makeUserKey(inUserGuid, userKey),
                    "Failed in generating hash of user GUID while while processing "
                    "fetchDeviceTokenFromLocalStore"))
      return ZEL_ERROR_FAILURE;
    std::string xml;
    const zel::os::WipedOnExit wiped{&xml};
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
    const int token = deviceTokenOf(parser, outDeviceToken);
    if (token != USER_AUTH_SUCCESS) return token;
    return warnUnless(
               store.VKSGetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, outDeviceId),
               "Failed to get deviceID  while processing fetchDeviceTokenFromLocalStore")
               ? USER_AUTH_SUCCESS
               : ZEL_ERROR_DEVICE_ID_NOT_PRESENT;
  });
}

bool prepareUserData(const std::string& inClientId, std::string& ioXml, bool inIsDefault) {
  if (!warnUnless(!inClientId.empty() && !ioXml.empty(), "Invalid arguments to prepareUserData"))
    return false;
  std::string entry;
  const zel::os::WipedOnExit wiped{&entry};
  if (makeProfileEntry(ioXml, inIsDefault, true, kPrepareTexts, entry) != EntryOutcome::made)
    return false;
  zel::os::assignWiped(ioXml, entry.data(), entry.size());
  return true;
}

int createUserDataRecords(const std::string& inClientId, const std::string& inDefaultUserGuid,
                          char** outBuffer) {
  const Road road = {"Invalid service in createUserDataRecords", ZEL_ERROR_FAILURE,
                     "Failed in creating vksRef in createUserDataRecords", nullptr};
  return onStore(
      road, !inClientId.empty() && outBuffer != nullptr, [&](ZELLib_VKSWrapper& store) -> int {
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
        const zel::os::WipedOnExit wiped{&accounts};
        bool anyEntry = false;
        if (appendAccountEntries(store, keys, defaultKey, accounts, anyEntry) != USER_AUTH_SUCCESS)
          return ZEL_ERROR_FAILURE;
        if (!warnUnless(
                anyEntry,
                "Failed to read userdata of any user createUserDataRecords, probably database "
                "is corrupted"))
          return ZEL_ERROR_IN_FETCH_USER_ACCOUNTS;
        accounts += "</UserAccounts>";
        return handOutText(accounts, outBuffer, kTag, "createUserDataRecords");
      });
}

bool fetchUserProfileDataFromLocalStore(const std::string& inUserGuid, std::string& outXml) {
  static const EntryTexts kTexts = {
      "Failed to init userdata XML in fetchUserProfileDataFromLocalStore",
      "Failed to get root node from userdata XML in fetchUserProfileDataFromLocalStore",
      "",
      "Failed in writing out the user profile in fetchUserProfileDataFromLocalStore",
  };
  const Road road = {"invalid userGuid to fetchUserProfileDataFromLocalStore", ZEL_ERROR_FAILURE,
                     "Failed to create VKSRef in fetchUserProfileDataFromLocalStore",
                     "Failed to free VKS Ref in fetchUserProfileDataFromLocalStore"};
  const int read = onStore(road, !inUserGuid.empty(), [&](ZELLib_VKSWrapper& store) -> int {
    std::string userKey;
    return warnUnless(makeUserKey(inUserGuid, userKey),
                      "Failed in generating hash of user GUID in "
                      "fetchUserProfileDataFromLocalStore") &&
                   warnUnless(store.VKSGetValueForKey(kClientDomain, kSignInUsersSubDomain, userKey,
                                                      outXml),
                              "Failedto fetch user profile data from local store in "
                              "fetchUserProfileDataFromLocalStore") &&
                   warnUnless(!outXml.empty(),
                              "No user profile data found in local store in "
                              "fetchUserProfileDataFromLocalStore")
               ? USER_AUTH_SUCCESS
               : ZEL_ERROR_FAILURE;
  });
  // The handle is released before the parse.
  std::string entry;
  const zel::os::WipedOnExit wiped{&entry};
  if (!succeeded(read) ||
      makeProfileEntry(outXml, false, false, kTexts, entry) != EntryOutcome::made)
    return false;
  zel::os::assignWiped(outXml, entry.data(), entry.size());
  return true;
}
