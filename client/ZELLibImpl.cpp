#include "client/ZELLibImpl.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/logging/Logger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "base/os/Text.h"
#include "base/platform/PlatformUtils.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/requests/ArgumentDocuments.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestThread.h"
#include "client/session/ZELLibData.h"
#include "dispatch/DispatchLib.h"

namespace {

const char kTag[] = "ZELLib";
// How long releaseRef sleeps between two looks at the request count.
const int64_t kReleasePollMicroseconds = 200 * 1000;
// How often it looks at the uses of the session's handle: a use lasts one
// export's call on the host's thread, so the look is frequent.
const int64_t kUsePollMicroseconds = 1000;

// releaseData frees the texts of the data types 0 to this one; the types
// are not told apart.
const unsigned int kLastTextDataType = 2;

Logger* logger() { return Logger::getInstance(); }

// A base URL as its log lines show it: the front end escapes its control
// characters; user information in it is left out here.
std::string loggableURL(const std::string& inURL) { return zumi::withoutUserInformation(inURL); }

// A text argument that is null or empty.
bool isMissing(const char* inText) { return inText == nullptr || inText[0] == '\0'; }

// One argument check of an operation.
struct ArgumentCheck {
  bool failed;          // the argument is missing, or empty where that is refused
  const char* message;  // logged when this is the first check that fails
};

// Starts an operation: logs inPerforming at INFO (when given), then runs the
// checks in order. True when every check passes; otherwise the first failed
// check's message is logged at inLevel.
bool beginOperation(const char* inPerforming, LogCall inLevel,
                    std::initializer_list<ArgumentCheck> inChecks) {
  if (inPerforming != nullptr) logger()->logInfo(kTag, "%s", inPerforming);
  for (const ArgumentCheck& check : inChecks) {
    if (check.failed) {
      (logger()->*inLevel)(kTag, "%s", check.message);
      return false;
    }
  }
  return true;
}

// Hands inText to the host as a new zero-filled array of its length plus
// one, which the host gives back through releaseData. When no memory is
// left, *outBuffer becomes null and the result is 1.
int handOutText(const std::string& inText, char** outBuffer, const char* inOperation) {
  char* buffer = new (std::nothrow) char[inText.size() + 1]();
  if (buffer == nullptr) {
    logger()->logFatal(kTag, "Failed in allocating memory to outBuffer in %s", inOperation);
    *outBuffer = nullptr;
    return ZEL_ERROR_FAILURE;
  }
  memcpy(buffer, inText.data(), inText.size());
  *outBuffer = buffer;
  return USER_AUTH_SUCCESS;
}

// Base64 of a whole text; false for the empty text.
bool encodeInBase64(const std::string& inText, std::string& outText) {
  int length = static_cast<int>(std::min<size_t>(inText.size(), INT_MAX));
  return utilEncodeDataInBase64(inText.c_str(), length, outText);
}

// Copies the saved proxy credentials into the session; inKind names the
// create operation in the log line of a failed read.
void loadSavedProxyCredentials(ZELLibData& ioSession, const char* inKind) {
  ZELProxyCredentials proxy;
  if (!getProxyCredentialsFromLocalStore(proxy.proxyUserName, proxy.proxyPassword))
    logger()->logInfo(
        kTag, "Failed get proxy credentials from local store while creating %s instance ...",
        inKind);
  // A partial read still gives the session what it found.
  ioSession.setProxyCredentials(proxy);
}

// The "IdentityManagement" address of the scope in the dispatch table, with
// the white space around it removed; empty when the table gives none or no
// memory is left for it (then outNoMemory is set).
std::string identityManagementURL(int inScope, bool& outNoMemory) {
  outNoMemory = false;
  // Released however this call ends, an allocation that throws included.
  struct DispatchSessionCloser {
    void operator()(DispatchClient* inSession) const {
      DispatchLibSession session = inSession;
      // Always DISPATCH_OK for a non-null handle pointer.
      static_cast<void>(dispatchlib_releaseSession(&session));
    }
  };
  std::unique_ptr<DispatchClient, DispatchSessionCloser> dispatch(
      dispatchlib_createSession(nullptr, inScope));
  if (!dispatch) return std::string();
  int length = 0;
  if (dispatchlib_getEndpointAddr(dispatch.get(), kIdentityManagementEndpoint, nullptr, &length) !=
      DISPATCH_OK)
    return std::string();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(length) + 1]());
  if (!buffer) {
    logger()->logFatal(kTag, "Failed to allocate memory for ZEL url ");
    outNoMemory = true;
    return std::string();
  }
  char* text = buffer.get();
  if (dispatchlib_getEndpointAddr(dispatch.get(), kIdentityManagementEndpoint, &text, &length) !=
      DISPATCH_OK)
    return std::string();
  const std::string url = text;
  logger()->logInfo(kTag, "URL retreived from dispatchlib %s", loggableURL(url).c_str());
  // A pretty-printed table keeps line breaks around its text; a base URL never has them.
  return zel::os::trimmed(url);
}

// Creates a session on inServerURL; inKind names the create operation in the
// log lines ("ZELLib" or "ZELLib Ex").
ZELRef createSession(void* clientContext, const std::string& inServerURL, const char* inKind) {
  Logger* log = logger();
  log->configure(4, "ZELLib", nullptr);
  log->logInfo(kTag, "Creating %s instance ...", inKind);
  try {
    std::unique_ptr<ZELLibData> session(new ZELLibData());
    session->setClientContext(clientContext);
    session->setServerURL(inServerURL);
    loadSavedProxyCredentials(*session, inKind);
    return session.release();
  } catch (const std::bad_alloc&) {
    log->logWarn(kTag, "Failed in creating %s instance ...", inKind);
    return nullptr;
  }
}

// Hands a filled request to a worker thread of its own: 0 when it runs.
int startRequest(ZELRef inSession, std::unique_ptr<RequestData> inRequest) {
  return processRequestInThread(inSession, runRequestThread, inRequest.release());
}

// The user's stored device token and device id for a revocation or sign-out;
// false when no device token can be read. The device id only joins a grant,
// so a missing one stops neither.
bool readRevocableDeviceToken(const char* inUserAccountGuid, RequestData& ioRequest) {
  std::string deviceToken;
  std::string deviceId;
  int lookup = fetchDeviceTokenFromLocalStore(inUserAccountGuid, deviceToken, deviceId);
  if ((lookup != USER_AUTH_SUCCESS && lookup != ZEL_ERROR_DEVICE_ID_NOT_PRESENT) ||
      deviceToken.empty())
    return false;
  ioRequest.deviceToken = deviceToken;
  ioRequest.deviceId = deviceId;
  return true;
}

}  // namespace

bool getServiceBaseURL(bool isProduction, std::string& outURL) {
  outURL = std::string("https://") + (isProduction ? ZEL_PRODUCTION_HOST : ZEL_PREPRODUCTION_HOST);
  return true;
}

ZELRef ZELLibImpl::createRef(void* clientContext, bool isProduction) {
  std::string serverURL;
  if (!getServiceBaseURL(isProduction, serverURL)) return nullptr;
  return createSession(clientContext, serverURL, "ZELLib");
}

ZELRef ZELLibImpl::createRefEx(void* clientContext, const char* host) {
  std::string serverURL;
  if (host != nullptr)
    serverURL = std::string("https://") + host;
  else if (!getServiceBaseURL(true, serverURL))
    return nullptr;
  return createSession(clientContext, serverURL, "ZELLib Ex");
}

ZELRef ZELLibImpl::createRefForProductVersion(void* clientContext, const char* LEID) {
  Logger* log = logger();
  log->configure(4, "ZELLib", nullptr);
  log->logInfo(kTag, "Creating ZELLib instance with product Version ...");
  if (isMissing(LEID)) {
    log->logWarn(kTag, "invalid LEID in the ZEL_createRefForProductVersion call");
    return nullptr;
  }
  std::unique_ptr<ZELLibData> session(new (std::nothrow) ZELLibData());
  if (!session) {
    log->logWarn(kTag, "Failed in ZEL_createRefForProductVersion instance ...");
    return nullptr;
  }
  session->setClientContext(clientContext);
  // "PR" anywhere in the product id, case as written, means pre-production.
  const bool preProduction = strstr(LEID, "PR") != nullptr;
  log->logInfo(kTag,
               preProduction ? "This product version is for PR" : "This product version is for GM");
  bool noMemory = false;
  std::string serverURL = identityManagementURL(preProduction ? kScopePR : kScopeGM, noMemory);
  if (noMemory) return nullptr;
  if (serverURL.empty()) {
    log->logInfo(kTag, "received empty url from dispatchlib taking fallback urls");
    if (!getServiceBaseURL(!preProduction, serverURL)) return nullptr;
    log->logInfo(kTag, "Fallback URL taken for ZELLib:%s", serverURL.c_str());
  }
  session->setServerURL(serverURL);
  log->logInfo(kTag, "Created ZELLib instance with LEID:%s and endpoint:%s", LEID,
               loggableURL(serverURL).c_str());
  loadSavedProxyCredentials(*session, "ZELLib");
  return session.release();
}

int ZELLibImpl::releaseRef(ZELRef* ioRef) {
  Logger* log = logger();
  log->logInfo(kTag, "Releasing ZELLib instance ...");
  // Only a live session of this library is released, and only once: a copy
  // of a released handle or a foreign pointer is never read.
  if (ioRef == nullptr || *ioRef == nullptr || !ZELLibData::claimForRelease(*ioRef)) {
    log->logWarn(kTag, "ZELRef is invalid during 'ZEL_ReleaseRef'");
    return ZEL_ERROR_FAILURE;
  }
  // A release that ends before its delete (refused below, or its thread
  // cancelled while it waits) leaves the session live and the host's.
  struct ReleaseClaim {
    ~ReleaseClaim() { ZELLibData::returnReleaseClaim(session); }
    const ZELLibData* session;  // the claimed session; no claim is left once it is deleted
  } claim{*ioRef};
  // That callback's request stays counted until the callback returns.
  if (isInCallbackOfSession(*ioRef)) {
    log->logWarn(kTag, "ZEL_releaseRef called from a callback of its own session, not released");
    return ZEL_ERROR_FAILURE;
  }
  // An export that found the session live before the claim ends first; it
  // may still count a request in.
  while (ZELLibData::isInUse(*ioRef)) zel::os::sleepMicros(kUsePollMicroseconds);
  // A request is counted until its callback has returned; no lock is held
  // while sleeping.
  while ((*ioRef)->getRequestCount() != 0) zel::os::sleepMicros(kReleasePollMicroseconds);
  delete *ioRef;
  *ioRef = nullptr;
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::fetchAccessToken(ZELRef inRef, const char* inClientID, const char* inClientSecret,
                                 const char* inUserAccountGuid, const char* /*inReserved*/,
                                 const char* inScope, ZELCallbackFn inCallbackFn) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing fetch accessToken...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_fetchAccessToken"},
           {isMissing(inClientID),
            "Invalid argument inClientID while invoking ZEL_fetchAccessToken"},
           {isMissing(inClientSecret),
            "Invalid argument inClientSecret while invoking ZEL_fetchAccessToken"},
           {isMissing(inUserAccountGuid),
            "Invalid argument inUserAccountGuid while invoking ZEL_fetchAccessToken"},
           {isMissing(inScope), "Invalid argument inScope while invoking ZEL_fetchAccessToken"},
           {inCallbackFn == nullptr,
            "Invalid argument inCallbackFn while invoking ZEL_fetchAccessToken"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  auto request = std::make_unique<RequestData>(inRef, inClientID, inClientSecret, inUserAccountGuid,
                                               inScope, nullptr, nullptr, inCallbackFn);
  request->serverURL = inRef->getServerURL();
  log->logInfo(kTag, "Using environment:%s", loggableURL(request->serverURL).c_str());
  std::string deviceToken;
  std::string deviceId;
  const int lookup = fetchDeviceTokenFromLocalStore(inUserAccountGuid, deviceToken, deviceId);
  if (lookup == USER_AUTH_SUCCESS) {
    request->deviceToken = deviceToken;
    request->deviceId = deviceId;
  }
  // One copy of the cached token data, so it cannot change while compared.
  const ZELSessionTokens cached = inRef->getTokens();
  if (lookup != USER_AUTH_SUCCESS && cached.refreshToken.empty()) {
    log->logWarn(kTag,
                 "Failed in fetching device token from local store while generating accessToken");
    return lookup;
  }
  if (!cached.refreshToken.empty() && cached.userGuid == request->userAccountGuid &&
      cached.clientId == request->clientId && cached.scope == request->scope) {
    request->refreshToken = cached.refreshToken;
    request->requestType = "fetchTokenFromRefreshToken";
  } else {
    // Without a stored token the grant goes out empty and the service decides.
    request->requestType = "fetchTokenFromDeviceToken";
  }
  return startRequest(inRef, std::move(request));
}

int ZELLibImpl::fetchIDPResponseForKey(ZELRef inRef, const char* inData,
                                       ZELCallbackFn inCallbackFn) {
  if (!beginOperation(
          "Performing fetch IDP response for key...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_fetchIDPResponseForKey"},
           {isMissing(inData), "Invalid argument inData while invoking ZEL_fetchIDPResponseForKey"},
           {inCallbackFn == nullptr,
            "Invalid argument inCallbackFn while invoking ZEL_fetchIDPResponseForKey"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  auto request = std::make_unique<RequestData>();
  const int read = readIDPResponseArguments(inData, *request);
  if (read != USER_AUTH_SUCCESS) return read;
  request->session = inRef;
  request->callback = inCallbackFn;
  request->serverURL = inRef->getServerURL();
  // With a key the key is traded; without one, the device token given.
  request->requestType =
      request->authKey.empty() ? "fetchAccessTokenFromDeviceToken" : "fetchDeviceTokenFromKey";
  logger()->logInfo(kTag, "Using environment:%s", loggableURL(request->serverURL).c_str());
  return startRequest(inRef, std::move(request));
}

int ZELLibImpl::revokeDeviceToken(ZELRef inRef, const char* inUserAccountGuid,
                                  const void* /*inReserved1*/, const void* /*inReserved2*/,
                                  ZELCallbackFn inCallbackFn) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing revoke device token...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_revokeDeviceToken"},
           {isMissing(inUserAccountGuid),
            "Invalid argument inUserAccountGuid while invoking ZEL_revokeDeviceToken"},
           {inCallbackFn == nullptr,
            "Invalid argument inCallbackFn while invoking ZEL_revokeDeviceToken"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  auto request = std::make_unique<RequestData>(inRef, nullptr, nullptr, inUserAccountGuid, nullptr,
                                               nullptr, nullptr, inCallbackFn);
  if (!readRevocableDeviceToken(inUserAccountGuid, *request)) {
    log->logWarn(kTag,
                 "Failed in fetching device token from local store while performing "
                 "ZEL_revokeDeviceToken");
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  }
  request->serverURL = inRef->getServerURL();
  log->logInfo(kTag, "Using environment:%s", loggableURL(request->serverURL).c_str());
  request->requestType = "revokeDeviceToken";
  return startRequest(inRef, std::move(request));
}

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
  return handOutText(profile, outUserData, "fetchDefaultUserInfoForClientId");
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
  std::string password;
  if (!encodeInBase64(proxy.proxyPassword, password)) {
    log->logWarn(kTag,
                 "Failed to encode password in base 64 in getProxyCredentialsInZELLibSession");
    return ZEL_ERROR_FAILURE;
  }
  const std::string text = "<ProxyCredentials><proxyUsername>" + userName +
                           "</proxyUsername><proxyPassword>" + password +
                           "</proxyPassword></ProxyCredentials>";
  if (handOutText(text, outProxyData, "getProxyCredentialsInZELLibSession") != USER_AUTH_SUCCESS)
    return ZEL_ERROR_FAILURE;
  log->logInfo(kTag,
               "Retreived data successfully from ZELLib's session in "
               "ZEL_getProxyCredentialsFromZELLibSession...");
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::fetchContinueToken(ZELRef inRef, const char* inBearerToken,
                                   const char* inTargetClientId, const char* inRedirectUri,
                                   const char* inScope, const char* inResponseType,
                                   const char* inLocale, ZELCallbackFn inCallbackFn) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing asynchronous fetch ContinueToken...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_fetchContinueToken"},
           {isMissing(inBearerToken),
            "Invalid argument inBearerToken while invoking ZEL_fetchContinueToken"},
           {isMissing(inTargetClientId),
            "Invalid argument inTargetClientId while invoking ZEL_fetchContinueToken"},
           {inCallbackFn == nullptr,
            "Invalid argument inCallbackFn while invoking ZEL_fetchContinueToken"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  auto request = std::make_unique<RequestData>();
  request->session = inRef;
  request->bearerToken = inBearerToken;
  request->clientId = inTargetClientId;
  request->callback = inCallbackFn;
  request->serverURL = inRef->getServerURL();
  log->logInfo(kTag, "Using environment:%s", loggableURL(request->serverURL).c_str());
  // The optional values have no defaults: only those given go out.
  const struct {
    const char* value;                // the argument
    std::string RequestData::*field;  // where it goes
    const char* message;              // INFO line when it is given
  } kOptional[] = {
      {inRedirectUri, &RequestData::redirectUri,
       "Using redirect uri provided in ZEL_fetchContinueToken..."},
      {inScope, &RequestData::scope, "Using scope provided in ZEL_fetchContinueToken..."},
      {inResponseType, &RequestData::responseType,
       "Using responseType provided in ZEL_fetchContinueToken..."},
      {inLocale, &RequestData::locale, "Using locale provided in ZEL_fetchContinueToken..."},
  };
  for (const auto& optional : kOptional) {
    if (isMissing(optional.value)) continue;
    log->logInfo(kTag, "%s", optional.message);
    (*request).*optional.field = optional.value;
  }
  request->requestType = "fetchContinueToken";
  return startRequest(inRef, std::move(request));
}

int ZELLibImpl::KOBLogin(ZELRef inRef, const char* inData, ZELCallbackFn inCallbackFn) {
  if (!beginOperation(
          "Performing KOB SignIn workflow...", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_KOBLogin"},
           {isMissing(inData), "Invalid argument inData while invoking ZEL_KOBLogin"},
           {inCallbackFn == nullptr, "Invalid argument inCallbackFn while invoking ZEL_KOBLogin"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  auto request = std::make_unique<RequestData>();
  const int read = readKOBLoginArguments(inData, *request);
  if (read != USER_AUTH_SUCCESS) return read;
  request->session = inRef;
  request->callback = inCallbackFn;
  request->serverURL = inRef->getServerURL();
  request->requestType = "KOBLogin";
  return startRequest(inRef, std::move(request));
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
  if (handOutText(deviceId, outDeviceID, "getDeviceID") != USER_AUTH_SUCCESS)
    return ZEL_ERROR_FAILURE;
  log->logInfo(kTag, "Retreived data successfully in ZEL_getDeviceID...");
  return USER_AUTH_SUCCESS;
}

int ZELLibImpl::logOutUserForClient(ZELRef inRef, const char* inUserAccountGuid,
                                    const char* inClientID, ZELCallbackFn inCallbackFn) {
  Logger* log = logger();
  if (!beginOperation(
          "Performing logOutUserForClient..", &Logger::logWarn,
          {{inRef == nullptr, "Invalid argument ZEL_Ref while invoking ZEL_logOutUserForClient"},
           {isMissing(inUserAccountGuid),
            "Invalid argument inUserAccountGuid while invoking ZEL_logOutUserForClient"},
           {isMissing(inClientID),
            "Invalid argument inClientID while invoking ZEL_logOutUserForClient"},
           {inCallbackFn == nullptr,
            "Invalid argument inCallbackFn while invoking ZEL_logOutUserForClient"}}))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  auto request = std::make_unique<RequestData>(inRef, inClientID, nullptr, inUserAccountGuid,
                                               nullptr, nullptr, nullptr, inCallbackFn);
  // Looked up even when the sign-out ends up sending nothing.
  if (!readRevocableDeviceToken(inUserAccountGuid, *request)) {
    log->logWarn(kTag,
                 "Failed in fetching device token from local store while performing "
                 "ZEL_logOutUserForClient");
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  }
  request->serverURL = inRef->getServerURL();
  log->logInfo(kTag, "ZEL_logOutUserForClient Using environment:%s",
               loggableURL(request->serverURL).c_str());
  request->requestType = "logOutUserForClient";
  return startRequest(inRef, std::move(request));
}
