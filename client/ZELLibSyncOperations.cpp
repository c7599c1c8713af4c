// The operations of the face that answer on the caller's thread from the
// store or the session: the account list, the default user's profile, the
// proxy credentials, the default user of a client, the device id, and the
// release of the texts they hand out.
#include <string.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging/Logger.h"
#include "base/os/Text.h"
#include "base/platform/PlatformUtils.h"
#include "client/OperationChecks.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/HostText.h"
#include "client/records/ProfileDocuments.h"
#include "client/session/ZELLibData.h"

using zel::client::beginOperation;
using zel::client::isMissing;
using zel::records::handOutText;
using zel::session::ZELProxyCredentials;

namespace {

const char kTag[] = "ZELLib";

Logger* logger() { return Logger::getInstance(); }

// releaseData frees the texts of the data types 0 to this one; the types
// are not told apart.
const unsigned int kLastTextDataType = 2;

// Base64 of a whole text; false for the empty text.
bool encodeInBase64(const std::string& inText, std::string& outText) {
  int length = static_cast<int>(std::min<size_t>(inText.size(), INT_MAX));
  return utilEncodeDataInBase64(inText.c_str(), length, outText);
}

}  // namespace

int ZELLibImpl::fetchAccounts(ZELRef inRef, const char* inClientID, char** outAccounts) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing fetch accounts...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_fetchAccounts"},
           {isMissing(inClientID), "Invalid argument inClientID while invoking ZEL_fetchAccounts"},
           {outAccounts == nullptr,
            "Invalid argument outAccounts while invoking ZEL_fetchAccounts"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  // Without a default user the list is still made, with no entry marked.
  std::string defaultUserGuid;
  if (fetchDefaultUserGUIDForClientID(inClientID, defaultUserGuid) != USER_AUTH_SUCCESS) {
    log->logInfo(
        kTag, "No default user detected for requested clientId while invoking ZEL_fetchAccounts");
    defaultUserGuid.clear();
  }
  int result = createUserDataRecords(inClientID, defaultUserGuid, outAccounts);
  if (result != USER_AUTH_SUCCESS)
    log->logWarn(kTag, "Failed in createUserDataRecords while invoking ZEL_fetchAccounts");
  return result;
}

int ZELLibImpl::releaseData(ZELRef inRef, unsigned int inDataType, char** inZELLibData) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing releaseData...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_releaseData"},
           {inZELLibData == nullptr,
            "Invalid argument inZELLibData while invoking ZEL_releaseData"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  char* text = *inZELLibData;
  if (inDataType <= kLastTextDataType && text != nullptr) {
    // A text may carry proxy credentials; none of it stays in freed memory.
    explicit_bzero(text, strlen(text));
    delete[] text;
    *inZELLibData = nullptr;
  }
  log->logDebug(kTag, "Cleared data in ZEL_releaseData");
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::fetchDefaultUserInfoForClientId(ZELRef inRef, const char* inClientId,
                                                char** outUserData) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing fetchDefaultUserInfoForClientId...", &Logger::logInfo,
          {{inRef == nullptr, "Invalid argument inRef to fetchDefaultUserInfoForClientId..."},
           {isMissing(inClientId),
            "Invalid argument inClientId to fetchDefaultUserInfoForClientId..."},
           {outUserData == nullptr,
            "Invalid argument outUserData to fetchDefaultUserInfoForClientId..."}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  const char kNoDefaultUser[] =
      "Failed to get default user for clientId in fetchDefaultUserInfoForClientId...";
  std::string userGuid;
  if (fetchDefaultUserGUIDForClientID(inClientId, userGuid) != USER_AUTH_SUCCESS) {
    log->logInfo(kTag, "%s", kNoDefaultUser);
    return ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT;
  }
  std::string profile;
  if (!fetchUserProfileDataFromLocalStore(userGuid, profile)) {
    log->logInfo(kTag, "%s", kNoDefaultUser);
    return ZEL_ERROR_IN_READ_USER_DATA;
  }
  return handOutText(profile, outUserData, kTag, "fetchDefaultUserInfoForClientId");
}

int ZELLibImpl::setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword) {
  Logger* log = logger();
  // An empty password is a password.
  if (!beginOperation(nullptr, &Logger::logWarn,
                      {{isMissing(inProxyUsername) || inProxyPassword == nullptr,
                        "invalid arguments to ZEL_setProxyCredentials"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  // Open sessions keep their own credentials; later ones read these.
  if (!setProxyCredentialsInLocalStore(inProxyUsername, inProxyPassword)) {
    log->logWarn(kTag, "Failed to set proxy credentials in local store in setProxyCredentials");
    return ZEL_ERROR_FAILURE;
  }
  log->logTrace(kTag, "Proxy credentials set in local store successfully in setProxyCredentials");
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::setProxyCredentialsInZELLibSession(ZELRef inRef, const char* inProxyUsername,
                                                   const char* inProxyPassword, bool inRememberMe) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing setProxyCredentialsInZELLibSession...", &Logger::logInfo,
          {{inRef == nullptr, "Invalid argument inRef to setProxyCredentialsInZELLibSession..."},
           {isMissing(inProxyUsername),
            "Invalid argument inProxyUsername to setProxyCredentialsInZELLibSession..."},
           {inProxyPassword == nullptr,
            "Invalid argument inProxyPassword to setProxyCredentialsInZELLibSession..."}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  // The workflows save them to the store after a request when rememberMe is set.
  inRef->setProxyCredentials({inProxyUsername, inProxyPassword, inRememberMe});
  log->logInfo(kTag,
               "Saved proxyCredentials in ZELLib session in setProxyCredentialsInZELLibSession...");
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::getProxyCredentialsFromZELLibSession(ZELRef inRef, char** outProxyData) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing getProxyCredentialsInZELLibSession...", &Logger::logInfo,
          {{inRef == nullptr, "Invalid argument inRef to getProxyCredentialsInZELLibSession..."},
           {outProxyData == nullptr,
            "Invalid argument outProxyData to getProxyCredentialsInZELLibSession..."}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  ZELProxyCredentials proxy = inRef->getProxyCredentials();
  std::string userName;
  if (!encodeInBase64(proxy.proxyUserName, userName)) {
    log->logWarn(kTag,
                 "Failed to encode username in base 64 in getProxyCredentialsInZELLibSession");
    return ZEL_ERROR_FAILURE;
  }
  // The encoded password is the password to anyone: its copies are wiped.
  std::string password;
  std::string text;
  const zel::os::WipedOnExit wiped{&password, &text};
  if (!encodeInBase64(proxy.proxyPassword, password)) {
    log->logWarn(kTag,
                 "Failed to encode password in base 64 in getProxyCredentialsInZELLibSession");
    return ZEL_ERROR_FAILURE;
  }
  const std::string_view pieces[] = {"<ProxyCredentials><proxyUsername>", userName,
                                     "</proxyUsername><proxyPassword>", password,
                                     "</proxyPassword></ProxyCredentials>"};
  for (std::string_view piece : pieces) zel::os::appendWiped(text, piece.data(), piece.size());
  if (handOutText(text, outProxyData, kTag, "getProxyCredentialsInZELLibSession") !=
      USER_AUTH_SUCCESS)
    return ZEL_ERROR_FAILURE;
  log->logInfo(kTag,
               "Retreived data successfully from ZELLib's session in "
               "ZEL_getProxyCredentialsFromZELLibSession...");
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::setUserAsDefaultForClientId(ZELRef inRef, const char* inUserAccountGuid,
                                            const char* inClientId) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing set user as default for clientID workflow...", &Logger::logWarn,
          {{inRef == nullptr,
            "Invalid argument ZEL_Ref while invoking ZEL_setUserAsDefaultForClientId"},
           {isMissing(inUserAccountGuid),
            "Invalid argument inUserAccountGuid while invoking ZEL_setUserAsDefaultForClientId"},
           {isMissing(inClientId),
            "Invalid argument inClientId while invoking ZEL_setUserAsDefaultForClientId"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  std::vector<std::string> userKeys;
  if (fetchSignInUserIDList(userKeys) != USER_AUTH_SUCCESS) {
    log->logInfo(kTag, "No user is present in vks db in ZEL_setUserAsDefaultForClientId");
    return ZEL_ERROR_FAILURE;
  }
  std::string userKey;
  if (!getHashOfUserGuid(inUserAccountGuid, userKey)) {
    log->logInfo(kTag, "Failed to generate userGuid Hash in ZEL_setUserAsDefaultForClientId");
    return ZEL_ERROR_FAILURE;
  }
  // Only a signed-in user, matched byte for byte through the user key.
  if (std::find(userKeys.begin(), userKeys.end(), userKey) == userKeys.end()) {
    log->logInfo(kTag,
                 "user records for the particular user are not present in vks db in "
                 "ZEL_setUserAsDefaultForClientId");
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  }
  if (setDefaultUserForClient(inClientId, inUserAccountGuid) != USER_AUTH_SUCCESS) {
    log->logWarn(kTag,
                 "Unable to set default user for a clientId :%s in local store in "
                 "ZEL_setUserAsDefaultForClientId",
                 inClientId);
    return ZEL_ERROR_IN_SAVE_USER_DATA;
  }
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::getDeviceID(ZELRef inRef, char** outDeviceID) {
  Logger* log = logger();
  if (!beginOperation("Performing getDeviceID...", &Logger::logInfo,
                      {{inRef == nullptr, "Invalid argument inRef to getDeviceID..."},
                       {outDeviceID == nullptr, "Invalid argument outDeviceID to getDeviceID..."}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  std::string deviceId;
  int result = fetchDeviceIDFromLocalStore(deviceId);
  if (result != USER_AUTH_SUCCESS) {
    log->logWarn(kTag, "Failed to get deviceId from local store...");
    return result;
  }
  if (handOutText(deviceId, outDeviceID, kTag, "getDeviceID") != USER_AUTH_SUCCESS)
    return ZEL_ERROR_FAILURE;
  log->logInfo(kTag, "Retreived data successfully in ZEL_getDeviceID...");
  return USER_AUTH_SUCCESS;
}
