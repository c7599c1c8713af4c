#include "client/records/ClientRecords.h"

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "store/CryptEngine.h"

const char kClientDomain[] = "ZELLib";
const char kSignInUsersSubDomain[] = "SignInUsers";
const char kServiceMapSubDomain[] = "RZServiceMap";
const char kDefaultSubDomain[] = "Default";
const char kDeviceIdKey[] = "deviceID";

namespace {

const char kTag[] = "ZELLibHelper";
const char kProxyDomain[] = "ZUMI";
const char kProxySubDomain[] = "ProxyCredentials";
const char kProxyUserNameKey[] = "ProxyUsername";
const char kProxyPasswordKey[] = "ProxyPassword";

// Passes a step's outcome through; a failed step logs its warning.
bool warnUnless(bool inSucceeded, const char* inWarning) {
  if (!inSucceeded) Logger::getInstance()->logWarn(kTag, "%s", inWarning);
  return inSucceeded;
}

// The same for steps whose failure is an expected case, logged at INFO.
bool noteUnless(bool inSucceeded, const char* inNote) {
  if (!inSucceeded) Logger::getInstance()->logInfo(kTag, "%s", inNote);
  return inSucceeded;
}

}  // namespace

bool toLowerCase(std::string& ioText) {
  for (char& c : ioText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return true;
}

bool makeUserKey(const std::string& inUserGuid, std::string& outKey) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string digest;
  if (engine.getHashStringForType(CryptEngine::kHashMD5, inUserGuid, digest) != 0) return false;
  toLowerCase(digest);
  outKey = digest;
  return true;
}

bool getHashOfUserGuid(const std::string& inUserGuid, std::string& outKey) {
  return warnUnless(!inUserGuid.empty(), "Invalid argument to getHashOfUserGuid") &&
         warnUnless(makeUserKey(inUserGuid, outKey),
                    "Failed in generating hash of user GUID in getHashOfUserGuid");
}

int storeDeviceIdInLocalStore(const std::string& inDeviceId) {
  if (!warnUnless(!inDeviceId.empty(), "Invalid deviceId to storeDeviceIdInLocalStore"))
    return ZEL_ERROR_FAILURE;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(), "Failed to create VKS Ref in storeDeviceIdInLocalStore"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(
          store.VKSSetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, inDeviceId),
          "Failed to save device id in storeDeviceIdInLocalStore"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(store.VKSFreeLibRef(), "Failed to free VKSRef in storeDeviceIdInLocalStore"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

int fetchDeviceIDFromLocalStore(std::string& outDeviceId) {
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed to create VKSRef in fetchDeviceIDFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  if (!noteUnless(
          store.VKSGetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, outDeviceId),
          "Failed to get deviceID from local db in fetchDeviceIDFromLocalStore"))
    return ZEL_ERROR_DEVICE_ID_NOT_PRESENT;
  return USER_AUTH_SUCCESS;
}

int setDefaultUserForClient(const std::string& inClientId, const std::string& inUserGuid) {
  if (!warnUnless(!inClientId.empty() && !inUserGuid.empty(),
                  "Invalid arguments while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed in create vks ref while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  // Replaces the client's earlier default user.
  if (!warnUnless(
          store.VKSSetValueForKey(kClientDomain, kServiceMapSubDomain, inClientId, inUserGuid),
          "Failed in saving default user for client id while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(store.VKSFreeLibRef(),
                  "Failed in free vks ref while storing user profile details"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

int fetchDefaultUserGUIDForClientID(const std::string& inClientId, std::string& outUserGuid) {
  if (!warnUnless(!inClientId.empty(),
                  "Invalid arguments while processing fetchDefaultUserGUIDForClientID"))
    return ZEL_ERROR_FAILURE;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed in create vks ref while processing fetchDefaultUserGUIDForClientID"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(
          store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, inClientId, outUserGuid),
          "Failed in fetching default user id for the service, while processing "
          "fetchDefaultUserGUIDForClientID"))
    return ZEL_ERROR_CLIENTID_NOT_PRESENT;
  if (!warnUnless(store.VKSFreeLibRef(),
                  "Failed in in free VKS ref while processing fetchDefaultUserGUIDForClientID"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

int removeDefaultUserForClient(const std::string& inClientId) {
  if (!warnUnless(!inClientId.empty(), "invalid ClientId to removeDefaultUserForClient"))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(), "Failed to create VKSRef in removeDefaultUserForClient"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(store.VKSDeleteRecordForFields(kClientDomain, kServiceMapSubDomain, inClientId),
                  "Failed to delete record in removeDefaultUserForClient"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

int fetchClientsWithUserAsDefault(const std::string& inUserGuid,
                                  std::vector<std::string>& outClientIds) {
  if (!warnUnless(!inUserGuid.empty(), "invalid UserGUID to fetchClientsWithUserAsDefault"))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed to create VKSRef in fetchClientsWithUserAsDefault"))
    return ZEL_ERROR_FAILURE;
  std::vector<std::string> clientIds;
  if (!warnUnless(store.VKSGetKeyList(kClientDomain, kServiceMapSubDomain, clientIds),
                  "Failed to get list of clients in fetchClientsWithUserAsDefault"))
    return ZEL_ERROR_FAILURE;
  for (const std::string& clientId : clientIds) {
    std::string userGuid;
    // A record that cannot be read names nobody we could match.
    if (!store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, clientId, userGuid)) continue;
    if (userGuid == inUserGuid) outClientIds.push_back(clientId);
  }
  return USER_AUTH_SUCCESS;
}

int fetchSignInUserIDList(std::vector<std::string>& outKeys) {
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed in creating vks ref while processing fetchSignInUserIDList"))
    return ZEL_ERROR_FAILURE;
  if (!warnUnless(store.VKSGetKeyList(kClientDomain, kSignInUsersSubDomain, outKeys),
                  "Failed in fetching list of signin users  while processing "
                  "fetchSignInUserIDList"))
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  if (!warnUnless(store.VKSFreeLibRef(),
                  "Failed in freeing vks ref  while processing fetchSignInUserIDList"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

int removeUserDataFromLocalStore(const std::string& inUserGuid) {
  Logger::getInstance()->logDebug(kTag, "Removing Device token from the machine local store...");
  if (!warnUnless(!inUserGuid.empty(),
                  "Invalid arguments while processing removeUserDataFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed in create vks ref while while processing removeUserDataFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  std::string userKey;
  if (!warnUnless(makeUserKey(inUserGuid, userKey),
                  "Failed in generating hash of user GUID in removeUserDataFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  // The profile always goes first; a missing one is no failure.
  if (!warnUnless(store.VKSDeleteRecordForFields(kClientDomain, kSignInUsersSubDomain, userKey),
                  "Failed in deleting user records in removeUserDataFromLocalStore"))
    return ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN;
  std::vector<std::string> clientIds;
  bool noRecords = false;
  // A store without any default-user record leaves nothing more to remove.
  if (!store.VKSGetKeyList(kClientDomain, kServiceMapSubDomain, clientIds, &noRecords) &&
      !warnUnless(noRecords, "Failed in getting client_id list in removeUserDataFromLocalStore"))
    return ZEL_ERROR_IN_REMOVE_USER_DATA;
  for (const std::string& clientId : clientIds) {
    std::string userGuid;
    if (!warnUnless(
            store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, clientId, userGuid),
            "Failed in getting value of last signed in user for client_id in "
            "removeUserDataFromLocalStore"))
      return ZEL_ERROR_IN_REMOVE_USER_DATA;
    if (userGuid != inUserGuid) continue;
    if (!warnUnless(store.VKSDeleteRecordForFields(kClientDomain, kServiceMapSubDomain, clientId),
                    "Failed in removing last signed in user for a client_id in "
                    "removeUserDataFromLocalStore"))
      return ZEL_ERROR_IN_REMOVE_USER_DATA;
  }
  if (!warnUnless(store.VKSFreeLibRef(),
                  "Failed in free vks ref while while processing removeUserDataFromLocalStore"))
    return ZEL_ERROR_FAILURE;
  return USER_AUTH_SUCCESS;
}

bool getProxyCredentialsFromLocalStore(std::string& outUserName, std::string& outPassword) {
  ZELLib_VKSWrapper store;
  return warnUnless(store.VKSCreateLibRef(),
                    "Failed to create VKSRef in getProxyCredentialsFromLocalStore") &&
         noteUnless(
             store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, outUserName),
             "Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore") &&
         noteUnless(
             store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyPasswordKey, outPassword),
             "Failed to get proxy userPassword from local db in "
             "getProxyCredentialsFromLocalStore");
}

bool setProxyCredentialsInLocalStore(const std::string& inUserName, const std::string& inPassword) {
  if (!warnUnless(!inUserName.empty(), "Invalid username to setProxyCredentialsInLocalStore"))
    return false;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(),
                  "Failed to create VKSRef in setProxyCredentialsInLocalStore"))
    return false;
  // The earlier user name, put back should the password write fail.
  std::string earlierUserName;
  bool hadUserName =
      store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, earlierUserName);
  if (!warnUnless(
          store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, inUserName),
          "Failed to set proxy username in vks database in setProxyCredentialsInLocalStore"))
    return false;
  if (!warnUnless(
          store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyPasswordKey, inPassword),
          "Failed to set proxy password in vks database in setProxyCredentialsInLocalStore")) {
    // The stored password is still the earlier one: pair it with the earlier
    // user name again, or leave no user name at all, never the new one.
    bool restored = hadUserName && store.VKSSetValueForKey(kProxyDomain, kProxySubDomain,
                                                           kProxyUserNameKey, earlierUserName);
    if (!restored) store.VKSDeleteRecordForFields(kProxyDomain, kProxySubDomain, kProxyUserNameKey);
    return false;
  }
  return true;
}
