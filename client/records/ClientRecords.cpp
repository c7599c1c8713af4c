#include "client/records/ClientRecords.h"

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/records/RecordRoad.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "store/CryptEngine.h"

namespace zel::records {

const char kClientDomain[] = "ZELLib";
const char kSignInUsersSubDomain[] = "SignInUsers";
const char kServiceMapSubDomain[] = "RZServiceMap";
const char kDefaultSubDomain[] = "Default";
const char kDeviceIdKey[] = "deviceID";

}  // namespace zel::records

namespace {

const char kTag[] = "ZELLibHelper";
const char kProxyDomain[] = "ZUMI";
const char kProxySubDomain[] = "ProxyCredentials";
const char kProxyUserNameKey[] = "ProxyUsername";
const char kProxyPasswordKey[] = "ProxyPassword";

using zel::records::kClientDomain;
using zel::records::kDefaultSubDomain;
using zel::records::kDeviceIdKey;
using zel::records::kServiceMapSubDomain;
using zel::records::kSignInUsersSubDomain;
using zel::records::makeUserKey;
using zel::records::noteUnless;
using zel::records::onStore;
using zel::records::Road;
using zel::records::step;
using zel::records::succeeded;
using zel::records::warnUnless;

}  // namespace

bool toLowerCase(std::string& ioText) {
  for (char& c : ioText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return true;
}

bool zel::records::makeUserKey(const std::string& inUserGuid, std::string& outKey) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string digest;
  if (engine.getHashStringForType(CryptEngine::kHashMD5, inUserGuid, digest) != CRYPT_OK)
    return false;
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
  const Road road = {"Invalid deviceId to storeDeviceIdInLocalStore", ZEL_ERROR_FAILURE,
                     "Failed to create VKS Ref in storeDeviceIdInLocalStore",
                     "Failed to free VKSRef in storeDeviceIdInLocalStore"};
  return onStore(road, !inDeviceId.empty(), [&](ZELLib_VKSWrapper& store) {
    return step(store.VKSSetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, inDeviceId),
                "Failed to save device id in storeDeviceIdInLocalStore", ZEL_ERROR_FAILURE);
  });
}

int fetchDeviceIDFromLocalStore(std::string& outDeviceId) {
  const Road road = {nullptr, 0, "Failed to create VKSRef in fetchDeviceIDFromLocalStore", nullptr};
  return onStore(road, true, [&](ZELLib_VKSWrapper& store) {
    return noteUnless(
               store.VKSGetValueForKey(kClientDomain, kDefaultSubDomain, kDeviceIdKey, outDeviceId),
               "Failed to get deviceID from local db in fetchDeviceIDFromLocalStore")
               ? USER_AUTH_SUCCESS
               : ZEL_ERROR_DEVICE_ID_NOT_PRESENT;
  });
}

int setDefaultUserForClient(const std::string& inClientId, const std::string& inUserGuid) {
  const Road road = {"Invalid arguments while storing user profile details", ZEL_ERROR_FAILURE,
                     "Failed in create vks ref while storing user profile details",
                     "Failed in free vks ref while storing user profile details"};
  return onStore(road, !inClientId.empty() && !inUserGuid.empty(), [&](ZELLib_VKSWrapper& store) {
    // Replaces the client's earlier default user.
    return step(
        store.VKSSetValueForKey(kClientDomain, kServiceMapSubDomain, inClientId, inUserGuid),
        "Failed in saving default user for client id while storing user profile details",
        ZEL_ERROR_FAILURE);
  });
}

int fetchDefaultUserGUIDForClientID(const std::string& inClientId, std::string& outUserGuid) {
  const Road road = {"Invalid arguments while processing fetchDefaultUserGUIDForClientID",
                     ZEL_ERROR_FAILURE,
                     "Failed in create vks ref while processing fetchDefaultUserGUIDForClientID",
                     "Failed in in free VKS ref while processing fetchDefaultUserGUIDForClientID"};
  return onStore(road, !inClientId.empty(), [&](ZELLib_VKSWrapper& store) {
    return step(
        store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, inClientId, outUserGuid),
        "Failed in fetching default user id for the service, while processing "
        "fetchDefaultUserGUIDForClientID",
        ZEL_ERROR_CLIENTID_NOT_PRESENT);
  });
}

int removeDefaultUserForClient(const std::string& inClientId) {
  const Road road = {"invalid ClientId to removeDefaultUserForClient", ZEL_ERROR_INVALID_ARGUMENTS,
                     "Failed to create VKSRef in removeDefaultUserForClient", nullptr};
  return onStore(road, !inClientId.empty(), [&](ZELLib_VKSWrapper& store) {
    return step(store.VKSDeleteRecordForFields(kClientDomain, kServiceMapSubDomain, inClientId),
                "Failed to delete record in removeDefaultUserForClient", ZEL_ERROR_FAILURE);
  });
}

int fetchClientsWithUserAsDefault(const std::string& inUserGuid,
                                  std::vector<std::string>& outClientIds) {
  const Road road = {"invalid UserGUID to fetchClientsWithUserAsDefault",
                     ZEL_ERROR_INVALID_ARGUMENTS,
                     "Failed to create VKSRef in fetchClientsWithUserAsDefault", nullptr};
  return onStore(road, !inUserGuid.empty(), [&](ZELLib_VKSWrapper& store) {
    std::vector<std::string> clientIds;
    if (!warnUnless(store.VKSGetKeyList(kClientDomain, kServiceMapSubDomain, clientIds),
                    "Failed to get list of clients in fetchClientsWithUserAsDefault"))
      return ZEL_ERROR_FAILURE;
    for (const std::string& clientId : clientIds) {
      std::string userGuid;
      // A record that cannot be read names nobody we could match.
      if (!store.VKSGetValueForKey(kClientDomain, kServiceMapSubDomain, clientId, userGuid))
        continue;
      if (userGuid == inUserGuid) outClientIds.push_back(clientId);
    }
    return USER_AUTH_SUCCESS;
  });
}

int fetchSignInUserIDList(std::vector<std::string>& outKeys) {
  const Road road = {nullptr, 0,
                     "Failed in creating vks ref while processing fetchSignInUserIDList",
                     "Failed in freeing vks ref  while processing fetchSignInUserIDList"};
  return onStore(road, true, [&](ZELLib_VKSWrapper& store) {
    return step(store.VKSGetKeyList(kClientDomain, kSignInUsersSubDomain, outKeys),
                "Failed in fetching list of signin users  while processing fetchSignInUserIDList",
                ZEL_ERROR_USER_DATA_NOT_PRESENT);
  });
}

int removeUserDataFromLocalStore(const std::string& inUserGuid) {
  Logger::getInstance()->logDebug(kTag, "Removing Device token from the machine local store...");
  const Road road = {"Invalid arguments while processing removeUserDataFromLocalStore",
                     ZEL_ERROR_FAILURE,
                     "Failed in create vks ref while while processing removeUserDataFromLocalStore",
                     "Failed in free vks ref while while processing removeUserDataFromLocalStore"};
  return onStore(road, !inUserGuid.empty(), [&](ZELLib_VKSWrapper& store) {
    std::string userKey;
    if (!warnUnless(makeUserKey(inUserGuid, userKey),
                    "Failed in generating hash of user GUID in removeUserDataFromLocalStore"))
      return ZEL_ERROR_FAILURE;
    // The profile always goes first; a missing one is no failure.
    if (!warnUnless(store.VKSDeleteRecordForFields(kClientDomain, kSignInUsersSubDomain, userKey),
                    "Failed in deleting user records in removeUserDataFromLocalStore"))
      return ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN;
    // A store without any default-user record fails here too, with the
    // profile already gone: the host is told 62 all the same.
    std::vector<std::string> clientIds;
    if (!warnUnless(store.VKSGetKeyList(kClientDomain, kServiceMapSubDomain, clientIds),
                    "Failed in getting client_id list in removeUserDataFromLocalStore"))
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
    return USER_AUTH_SUCCESS;
  });
}

bool getProxyCredentialsFromLocalStore(std::string& outUserName, std::string& outPassword) {
  const Road road = {nullptr, 0, "Failed to create VKSRef in getProxyCredentialsFromLocalStore",
                     nullptr};
  return succeeded(onStore(road, true, [&](ZELLib_VKSWrapper& store) {
    return noteUnless(store.VKSGetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey,
                                              outUserName),
                      "Failed to get proxy user name from local db in "
                      "getProxyCredentialsFromLocalStore") &&
                   noteUnless(store.VKSGetValueForKey(kProxyDomain, kProxySubDomain,
                                                      kProxyPasswordKey, outPassword),
                              "Failed to get proxy userPassword from local db in "
                              "getProxyCredentialsFromLocalStore")
               ? USER_AUTH_SUCCESS
               : ZEL_ERROR_FAILURE;
  }));
}

bool setProxyCredentialsInLocalStore(const std::string& inUserName, const std::string& inPassword) {
  const Road road = {"Invalid username to setProxyCredentialsInLocalStore", ZEL_ERROR_FAILURE,
                     "Failed to create VKSRef in setProxyCredentialsInLocalStore", nullptr};
  return succeeded(onStore(road, !inUserName.empty(), [&](ZELLib_VKSWrapper& store) {
    // The earlier user name, put back should the password write fail.
    std::string earlierUserName;
    bool noEarlierUserName = false;
    const bool hadUserName = store.VKSGetValueForKey(
        kProxyDomain, kProxySubDomain, kProxyUserNameKey, earlierUserName, &noEarlierUserName);
    if (!warnUnless(
            store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey, inUserName),
            "Failed to set proxy username in vks database in setProxyCredentialsInLocalStore"))
      return ZEL_ERROR_FAILURE;
    if (warnUnless(
            store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyPasswordKey, inPassword),
            "Failed to set proxy password in vks database in setProxyCredentialsInLocalStore"))
      return USER_AUTH_SUCCESS;
    // The stored password is still the earlier one: the earlier user name goes
    // back, or, where there was none, the new one goes. An earlier user name
    // that could not be read is not known, so nothing is undone. Each store
    // call logs its own failure; the helper has failed either way.
    if (hadUserName) {
      static_cast<void>(store.VKSSetValueForKey(kProxyDomain, kProxySubDomain, kProxyUserNameKey,
                                                earlierUserName));
    } else if (noEarlierUserName) {
      static_cast<void>(
          store.VKSDeleteRecordForFields(kProxyDomain, kProxySubDomain, kProxyUserNameKey));
    }
    return ZEL_ERROR_FAILURE;
  }));
}
