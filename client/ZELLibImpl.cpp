#include "client/ZELLibImpl.h"

#include <string.h>

#include <memory>
#include <new>
#include <utility>

#include "base/logging/Logger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/SystemCalls.h"
#include "base/os/Text.h"
#include "client/OperationChecks.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/requests/ArgumentDocuments.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestThread.h"
#include "client/session/ZELLibData.h"
#include "dispatch/DispatchLib.h"

using zel::client::beginOperation;
using zel::client::isMissing;
using zel::dispatch::kIdentityManagementEndpoint;
using zel::dispatch::kScopeGM;
using zel::dispatch::kScopePR;
using zel::requests::isInCallbackOfSession;
using zel::requests::readIDPResponseArguments;
using zel::requests::readKOBLoginArguments;
using zel::session::ZELProxyCredentials;
using zel::session::ZELSessionTokens;

namespace {

const char kTag[] = "ZELLib";
// How long releaseRef sleeps between two looks at the request count.
const int64_t kReleasePollMicroseconds = 200 * 1000;
// How often it looks at the uses of the session's handle: a use lasts one
// export's call on the host's thread, so the look is frequent.
const int64_t kUsePollMicroseconds = 1000;

Logger* logger() { return Logger::getInstance(); }

// A base URL as its log lines show it: the front end escapes its control
// characters; user information in it is left out here.
std::string loggableURL(const std::string& inURL) {
  return zel::logging::withoutUserInformation(inURL);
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

// What tells one create operation's lines apart.
struct CreateTexts {
  const char* creating;      // INFO at the start
  const char* refused;       // WARN when its argument check fails
  const char* notAllocated;  // WARN when no session can be allocated
  const char* kind;          // names the operation in the line of a failed proxy read
};

const CreateTexts kCreateRefTexts = {"Creating ZELLib instance ...", nullptr,
                                     "Failed in creating ZELLib instance ...", "ZELLib"};
const CreateTexts kCreateRefExTexts = {"Creating ZELLib Ex instance ...", nullptr,
                                       "Failed in creating ZELLib Ex instance ...", "ZELLib Ex"};
const CreateTexts kProductVersionTexts = {"Creating ZELLib instance with product Version ...",
                                          "invalid LEID in the ZEL_createRefForProductVersion call",
                                          "Failed in ZEL_createRefForProductVersion instance ...",
                                          "ZELLib"};

// The one session maker: logging set up, the operation's INFO line and its
// argument check, the session allocated with the host's context, its base
// URL from inBaseURL (false: no session), then the saved proxy credentials.
// An allocation that fails on the way gives the WARN line and null.
template <typename BaseURL>
ZELRef makeSession(void* inContext, const CreateTexts& inTexts, bool inArgumentValid,
                   BaseURL inBaseURL) {
  Logger* log = logger();
  log->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  log->logInfo(kTag, "%s", inTexts.creating);
  if (!inArgumentValid) {
    log->logWarn(kTag, "%s", inTexts.refused);
    return nullptr;
  }
  try {
    std::unique_ptr<ZELLibData> session(new ZELLibData());
    session->setClientContext(inContext);
    std::string serverURL;
    if (!inBaseURL(serverURL)) return nullptr;
    session->setServerURL(serverURL);
    loadSavedProxyCredentials(*session, inTexts.kind);
    return session.release();
  } catch (const std::bad_alloc&) {
    log->logWarn(kTag, "%s", inTexts.notAllocated);
    return nullptr;
  }
}

// The INFO line that names a request's base URL as its fill copies it.
enum class EnvironmentLine {
  None,    // no line: the device sign-in writes none
  Plain,   // "Using environment:%s"
  LogOut,  // "ZEL_logOutUserForClient Using environment:%s"
};

// The fields every request carries, filled in one place: its session, the
// host's callback and a copy of the session's base URL, then the line.
void fillSharedFields(RequestData& ioRequest, ZELRef inSession, ZELCallbackFn inCallback,
                      EnvironmentLine inLine) {
  ioRequest.session = inSession;
  ioRequest.callback = inCallback;
  ioRequest.serverURL = inSession->getServerURL();
  switch (inLine) {
    case EnvironmentLine::None:
      break;
    case EnvironmentLine::Plain:
      logger()->logInfo(kTag, "Using environment:%s", loggableURL(ioRequest.serverURL).c_str());
      break;
    case EnvironmentLine::LogOut:
      logger()->logInfo(kTag, "ZEL_logOutUserForClient Using environment:%s",
                        loggableURL(ioRequest.serverURL).c_str());
      break;
  }
}

// Names the workflow of a filled request and hands the request to a worker
// thread of its own: 0 when it runs.
int startRequest(std::unique_ptr<RequestData> inRequest, const char* inRequestType) {
  inRequest->requestType = inRequestType;
  ZELLibData* session = inRequest->session;
  return processRequestInThread(session, runRequestThread, inRequest.release());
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
  return makeSession(clientContext, kCreateRefTexts, true, [&](std::string& outURL) {
    getServiceBaseURL(isProduction, outURL);
    return true;
  });
}

ZELRef ZELLibImpl::createRefEx(void* clientContext, const char* host) {
  return makeSession(clientContext, kCreateRefExTexts, true, [&](std::string& outURL) {
    if (host != nullptr)
      outURL = std::string("https://") + host;
    else
      getServiceBaseURL(true, outURL);
    return true;
  });
}

ZELRef ZELLibImpl::createRefForProductVersion(void* clientContext, const char* LEID) {
  return makeSession(
      clientContext, kProductVersionTexts, !isMissing(LEID), [&](std::string& outURL) {
        Logger* log = logger();
        // "PR" anywhere in the product id, case as written, means pre-production.
        const bool preProduction = strstr(LEID, "PR") != nullptr;
        log->logInfo(kTag, preProduction ? "This product version is for PR"
                                         : "This product version is for GM");
        bool noMemory = false;
        outURL = identityManagementURL(preProduction ? kScopePR : kScopeGM, noMemory);
        if (noMemory) return false;
        if (outURL.empty()) {
          log->logInfo(kTag, "received empty url from dispatchlib taking fallback urls");
          getServiceBaseURL(!preProduction, outURL);
          log->logInfo(kTag, "Fallback URL taken for ZELLib:%s", outURL.c_str());
        }
        log->logInfo(kTag, "Created ZELLib instance with LEID:%s and endpoint:%s", LEID,
                     loggableURL(outURL).c_str());
        return true;
      });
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
  auto request = std::make_unique<RequestData>();
  request->clientId = inClientID;
  request->clientSecret = inClientSecret;
  request->userAccountGuid = inUserAccountGuid;
  request->scope = inScope;
  fillSharedFields(*request, inRef, inCallbackFn, EnvironmentLine::Plain);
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
    return startRequest(std::move(request), "fetchTokenFromRefreshToken");
  }
  // Without a stored token the grant goes out empty and the service decides.
  return startRequest(std::move(request), "fetchTokenFromDeviceToken");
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
  fillSharedFields(*request, inRef, inCallbackFn, EnvironmentLine::Plain);
  // With a key the key is traded; without one, the device token given.
  const char* type =
      request->authKey.empty() ? "fetchAccessTokenFromDeviceToken" : "fetchDeviceTokenFromKey";
  return startRequest(std::move(request), type);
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
  auto request = std::make_unique<RequestData>();
  request->userAccountGuid = inUserAccountGuid;
  if (!readRevocableDeviceToken(inUserAccountGuid, *request)) {
    log->logWarn(kTag,
                 "Failed in fetching device token from local store while performing "
                 "ZEL_revokeDeviceToken");
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  }
  fillSharedFields(*request, inRef, inCallbackFn, EnvironmentLine::Plain);
  return startRequest(std::move(request), "revokeDeviceToken");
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
  request->bearerToken = inBearerToken;
  request->clientId = inTargetClientId;
  fillSharedFields(*request, inRef, inCallbackFn, EnvironmentLine::Plain);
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
  return startRequest(std::move(request), "fetchContinueToken");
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
  fillSharedFields(*request, inRef, inCallbackFn, EnvironmentLine::None);
  return startRequest(std::move(request), "KOBLogin");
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
  auto request = std::make_unique<RequestData>();
  request->clientId = inClientID;
  request->userAccountGuid = inUserAccountGuid;
  // Looked up even when the sign-out ends up sending nothing.
  if (!readRevocableDeviceToken(inUserAccountGuid, *request)) {
    log->logWarn(kTag,
                 "Failed in fetching device token from local store while performing "
                 "ZEL_logOutUserForClient");
    return ZEL_ERROR_USER_DATA_NOT_PRESENT;
  }
  fillSharedFields(*request, inRef, inCallbackFn, EnvironmentLine::LogOut);
  return startRequest(std::move(request), "logOutUserForClient");
}
