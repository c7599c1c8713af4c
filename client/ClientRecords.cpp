/*
 * Keeps the library's small records in the local key-value store: the device id, the default user
 * of each client id, the profiles of signed-in users and the proxy credentials. A record is
 * addressed by domain, subdomain and key, and each function that touches the store opens its own
 * wrapper, so calls share no state in memory. Profiles are filed under a hash of the user GUID,
 * while the default-user records hold the plain GUID as their value; removing a user therefore has
 * to work with both forms. Failures are logged here and reported as a status code or false.
 */
#include "client/ClientRecords.h"

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/ZELLib_VKSWrapper.h"
#include "store/CryptEngine.h"

// The names below address records that are already on disk; after a change to one of them,
// existing records would no longer be found.
const char kClientDomain[] = "ZELLib";
// Keys here are the hashes from makeUserKey, not the GUIDs.
const char kSignInUsersSubDomain[] = "SignInUsers";
// Maps a client id to the plain GUID of its default user.
const char kServiceMapSubDomain[] = "RZServiceMap";
const char kDefaultSubDomain[] = "Default";
const char kDeviceIdKey[] = "deviceID";

namespace {

const char kTag[] = "ZELLibHelper";
// Proxy credentials have a domain of their own, so removeUserDataFromLocalStore leaves them alone.
const char kProxyDomain[] = "ZUMI";
const char kProxySubDomain[] = "ProxyCredentials";
const char kProxyUserNameKey[] = "ProxyUsername";
const char kProxyPasswordKey[] = "ProxyPassword";
const int kHashTypeMD5 = 3;

Logger* logger() { return Logger::getInstance(); }

}  // namespace

// Changes only the ASCII letters, whatever the locale: 'A' (65) becomes 'a' (97), while digits and
// bytes outside A to Z stay as they are. The result is always true.
bool toLowerCase(std::string& ioText) {
  for (char& c : ioText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return true;
}

// Hashes into a local string, so outKey keeps its old value when hashing fails. An empty GUID is
// not refused here; callers check for it first.
bool makeUserKey(const std::string& inUserGuid, std::string& outKey) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string digest;
  if (engine.getHashStringForType(kHashTypeMD5, inUserGuid, digest) != 0) return false;
  // Keys are looked up by their text, so the same GUID has to give the same letter case each time.
  toLowerCase(digest);
  outKey = digest;
  return true;
}

// Gives other code the key under which a user's profile is filed, with the empty GUID refused and
// failures logged.
bool getHashOfUserGuid(const std::string& inUserGuid, std::string& outKey) {
  if (inUserGuid.empty()) {
    logger()->logWarn(kTag, "Invalid argument to getHashOfUserGuid");
    return false;
  }
  if (!makeUserKey(inUserGuid, outKey)) {
    logger()->logWarn(kTag, "Failed in generating hash of user GUID in getHashOfUserGuid");
    return false;
  }
  return true;
}

// Success needs both the write and the release of the store reference. A failure from the release
// therefore does not mean that the old id is still in place.
int storeDeviceIdInLocalStore(const std::string& inDeviceId) {
  if (inDeviceId.empty()) {
    logger()->logWarn(kTag, "Invalid deviceId to storeDeviceIdInLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed to create VKS Ref in storeDeviceIdInLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSSetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, inDeviceId)) {
    logger()->logWarn(kTag, "Failed to save device id in storeDeviceIdInLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSFreeLibRef()) {
    logger()->logWarn(kTag, "Failed to free VKSRef in storeDeviceIdInLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  return USER_AUTH_SUCCESS;
}

int fetchDeviceIDFromLocalStore(std::string& outDeviceId) {
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed to create VKSRef in fetchDeviceIDFromLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  // Logged as information, not as a warning, since no id exists until one has been stored. The
  // same code is returned whatever made the read fail.
  if (!store.VKSGetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, outDeviceId)) {
    logger()->logInfo(kTag, "Failed to get deviceID from local db in fetchDeviceIDFromLocalStore");
    return ZEL_ERROR_DEVICE_ID_NOT_PRESENT;
  }
  return USER_AUTH_SUCCESS;
}

// The client id is the key and the GUID the value, so a client has one default user at most, while
// one user can be the default of several clients.
int setDefaultUserForClient(const std::string& inClientId, const std::string& inUserGuid) {
  if (inClientId.empty() || inUserGuid.empty()) {
    logger()->logWarn(kTag, "Invalid arguments while storing user profile details");
    return ZEL_ERROR_FAILURE;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed in create vks ref while storing user profile details");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSSetValueForKey(kClientDomain, kServiceMapSubDomain, inClientId, inUserGuid)) {
    logger()->logWarn(kTag,
                      "Failed in saving default user for client id while storing user "
                      "profile details");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSFreeLibRef()) {
    logger()->logWarn(kTag, "Failed in free vks ref while storing user profile details");
    return ZEL_ERROR_FAILURE;
  }
  return USER_AUTH_SUCCESS;
}

// Use outUserGuid only on USER_AUTH_SUCCESS: when releasing the store reference fails, the string
// is already filled in although the call reports a failure.
int fetchDefaultUserGUIDForClientID(const std::string& inClientId, std::string& outUserGuid) {
  if (inClientId.empty()) {
    logger()->logWarn(kTag, "Invalid arguments while processing fetchDefaultUserGUIDForClientID");
    return ZEL_ERROR_FAILURE;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag,
                      "Failed in create vks ref while processing fetchDefaultUserGUIDForClientID");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, inClientId, outUserGuid)) {
    logger()->logWarn(kTag,
                      "Failed in fetching default user id for the service, while "
                      "processing fetchDefaultUserGUIDForClientID");
    return ZEL_ERROR_CLIENTID_NOT_PRESENT;
  }
  if (!store.VKSFreeLibRef()) {
    logger()->logWarn(kTag,
                      "Failed in in free VKS ref while processing fetchDefaultUserGUIDForClientID");
    return ZEL_ERROR_FAILURE;
  }
  return USER_AUTH_SUCCESS;
}

// Removes only the mapping of this client; the user's profile and the mappings of other clients
// stay. An empty id gives ZEL_ERROR_INVALID_ARGUMENTS here, whereas setDefaultUserForClient
// answers it with ZEL_ERROR_FAILURE.
int removeDefaultUserForClient(const std::string& inClientId) {
  if (inClientId.empty()) {
    logger()->logWarn(kTag, "invalid ClientId to removeDefaultUserForClient");
    return ZEL_ERROR_INVALID_ARGUMENTS;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed to create VKSRef in removeDefaultUserForClient");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSDeleteRecordForFields(kClientDomain, kServiceMapSubDomain, inClientId)) {
    logger()->logWarn(kTag, "Failed to delete record in removeDefaultUserForClient");
    return ZEL_ERROR_FAILURE;
  }
  return USER_AUTH_SUCCESS;
}

// Finds the clients by reading each mapping, as the store is keyed by client and not by user. With
// c1 to U1, c2 to U2 and c3 to U1, asking for U1 appends c1 and c3. Earlier contents of
// outClientIds are kept, and no match is still a success.
int fetchClientsWithUserAsDefault(const std::string& inUserGuid,
                                  std::vector<std::string>& outClientIds) {
  if (inUserGuid.empty()) {
    logger()->logWarn(kTag, "invalid UserGUID to fetchClientsWithUserAsDefault");
    return ZEL_ERROR_INVALID_ARGUMENTS;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed to create VKSRef in fetchClientsWithUserAsDefault");
    return ZEL_ERROR_FAILURE;
  }
  // Collected apart from outClientIds, which must receive only the matching ids.
  std::vector<std::string> clientIds;
  if (!store.VKSGetKeyList(kClientDomain, kServiceMapSubDomain, clientIds)) {
    logger()->logWarn(kTag, "Failed to get list of clients in fetchClientsWithUserAsDefault");
    return ZEL_ERROR_FAILURE;
  }
  for (const std::string& clientId : clientIds) {
    std::string userGuid;
    // A client id whose record cannot be read names nobody we can match.
    if (!store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, clientId, userGuid)) continue;
    if (userGuid == inUserGuid) outClientIds.push_back(clientId);
  }
  return USER_AUTH_SUCCESS;
}

// Returns hashed keys. To find a given user among them, compare with the result of
// getHashOfUserGuid, not with the GUID itself.
int fetchSignInUserIDList(std::vector<std::string>& outKeys) {
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed in creating vks ref while processing fetchSignInUserIDList");
    return ZEL_ERROR_FAILURE;
  }
  if (!store.VKSGetKeyList(kClientDomain, kSignInUsersSubDomain, outKeys)) {
    logger()->logWarn(kTag,
                      "Failed in fetching list of signin users  while processing "
                      "fetchSignInUserIDList");
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  }
  if (!store.VKSFreeLibRef()) {
    logger()->logWarn(kTag, "Failed in freeing vks ref  while processing fetchSignInUserIDList");
    return ZEL_ERROR_FAILURE;
  }
  return USER_AUTH_SUCCESS;
}

// Deletes the profile first and then each default-user record that names the user. Steps already
// done are not undone when a later one fails, but the call can be repeated, because a profile that
// is already gone does not stop it.
int removeUserDataFromLocalStore(const std::string& inUserGuid) {
  logger()->logDebug(kTag, "Removing Device token from the machine local store...");
  if (inUserGuid.empty()) {
    logger()->logWarn(kTag, "Invalid arguments while processing removeUserDataFromLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(
        kTag, "Failed in create vks ref while while processing removeUserDataFromLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  std::string userKey;
  // Computed before the first deletion, so a hashing failure leaves the store unchanged.
  if (!makeUserKey(inUserGuid, userKey)) {
    logger()->logWarn(kTag,
                      "Failed in generating hash of user GUID in removeUserDataFromLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  // The profile always goes first; a missing one is no failure.
  if (!store.VKSDeleteRecordForFields(kClientDomain, kSignInUsersSubDomain, userKey)) {
    logger()->logWarn(kTag, "Failed in deleting user records in removeUserDataFromLocalStore");
    return ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN;
  }
  std::vector<std::string> clientIds;
  bool noRecords = false;
  // The flag separates an empty subdomain from a real read error, as the call returns false for
  // both.
  if (!store.VKSGetKeyList(kClientDomain, kServiceMapSubDomain, clientIds, &noRecords)) {
    // A store without any default-user record leaves nothing to remove: the
    // removal is complete.
    if (!noRecords) {
      logger()->logWarn(kTag, "Failed in getting client_id list in removeUserDataFromLocalStore");
      return ZEL_ERROR_IN_REMOVE_USER_DATA;
    }
  }
  for (const std::string& clientId : clientIds) {
    std::string userGuid;
    // An unreadable record ends the removal, unlike in fetchClientsWithUserAsDefault: skipping it
    // could report success while a client still points to the removed user.
    if (!store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, clientId, userGuid)) {
      logger()->logWarn(kTag,
                        "Failed in getting value of last signed in user for client_id in "
                        "removeUserDataFromLocalStore");
      return ZEL_ERROR_IN_REMOVE_USER_DATA;
    }
    // The mapping holds the plain GUID, so it is compared with inUserGuid and not with userKey.
    if (userGuid != inUserGuid) continue;
    if (!store.VKSDeleteRecordForFields(kClientDomain, kServiceMapSubDomain, clientId)) {
      logger()->logWarn(kTag,
                        "Failed in removing last signed in user for a client_id in "
                        "removeUserDataFromLocalStore");
      return ZEL_ERROR_IN_REMOVE_USER_DATA;
    }
  }
  if (!store.VKSFreeLibRef()) {
    logger()->logWarn(kTag,
                      "Failed in free vks ref while while processing removeUserDataFromLocalStore");
    return ZEL_ERROR_FAILURE;
  }
  return USER_AUTH_SUCCESS;
}

// The two values count only as a pair. If the password cannot be read, outUserName may already be
// filled in, so callers must ignore both strings when the result is false.
bool getProxyCredentialsFromLocalStore(std::string& outUserName, std::string& outPassword) {
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed to create VKSRef in getProxyCredentialsFromLocalStore");
    return false;
  }
  if (!store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, outUserName)) {
    logger()->logInfo(
        kTag, "Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore");
    return false;
  }
  if (!store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyPasswordKey, outPassword)) {
    logger()->logInfo(
        kTag,
        "Failed to get proxy userPassword from local db in getProxyCredentialsFromLocalStore");
    return false;
  }
  return true;
}

// Stores the pair as two separate writes and repairs the first when the second fails, so that a
// new name is not left beside an old password. An empty password is accepted, an empty user name
// is not.
bool setProxyCredentialsInLocalStore(const std::string& inUserName, const std::string& inPassword) {
  if (inUserName.empty()) {
    logger()->logWarn(kTag, "Invalid username to setProxyCredentialsInLocalStore");
    return false;
  }
  ZELLib_VKSWrapper store;
  if (!store.VKSCreateLibRef()) {
    logger()->logWarn(kTag, "Failed to create VKSRef in setProxyCredentialsInLocalStore");
    return false;
  }
  // The earlier user name, kept to put back should the password write fail.
  std::string earlierUserName;
  std::string earlierPassword;
  // True only if both halves could be read; a name without its password is not worth restoring.
  bool hadPair =
      store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, earlierUserName) &&
      store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyPasswordKey, earlierPassword);
  if (!store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, inUserName)) {
    logger()->logWarn(
        kTag, "Failed to set proxy username in vks database in setProxyCredentialsInLocalStore");
    return false;
  }
  if (!store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyPasswordKey, inPassword)) {
    logger()->logWarn(
        kTag, "Failed to set proxy password in vks database in setProxyCredentialsInLocalStore");
    // The stored password is still the earlier one: pair it with the earlier
    // user name again, or leave no user name at all, never the new one.
    bool restored = hadPair && store.VKSSetValueForKey(kProxyDomain, kProxySubDomain,
                                                       kProxyUserNameKey, earlierUserName);
    // Suppose ann/p1 is stored and the write of bob/p2 fails at the password: ann is written back
    // and the old pair is whole again. Without an earlier pair, or if writing ann fails too, the
    // name is deleted, and getProxyCredentialsFromLocalStore then finds no user name and returns
    // false.
    if (!restored) store.VKSDeleteRecordForFields(kProxyDomain, kProxySubDomain, kProxyUserNameKey);
    return false;
  }
  return true;
}
