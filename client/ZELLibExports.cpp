// The exported ZEL_ functions: thin C entry points over the implementation
// object. Each export is added with the operation it runs; one that takes a
// session runs through guardSession. No exception leaves through them.
#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "base/os/BoundaryGuard.h"
#include "client/ZELLibImpl.h"
#include "client/session/ZELLibData.h"

namespace {

// Runs one export's body; an exception that escapes it becomes inOnFailure
// and a log line. A thread being cancelled or exiting unwinds on through.
template <typename Result, typename Body>
Result guardBoundary(const char* inExport, Result inOnFailure, Body body) {
  // The qualified name is needed: unqualified, the call would look up this wrapper itself. The
  // handler captures only the export's name, which goes into the log line.
  return zel::os::guardBoundary(inOnFailure, body, [inExport] {
    Logger::getInstance()->logError("ZELLib", "Unexpected failure in %s", inExport);
  });
}

// A use of a live session for one export's run; see ZELLibData::beginUse.
class SessionUse {
 public:
  explicit SessionUse(ZELRef inRef) : session(ZELLibData::beginUse(inRef) ? inRef : nullptr) {}
  ~SessionUse() {
    if (session != nullptr) ZELLibData::endUse(session);
  }
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;
  bool held() const { return session != nullptr; }

 private:
  const ZELLibData* session;  // the session in use; null when it was not live
};

// The same for an export on a session. A handle that is no live session of
// this library (released, being released, or never one of ours) gives 1 and a
// WARN line without being read; a null one goes on to the operation's own
// argument check. The look and the use are one step: the session stays until
// the body has returned, as a release waits for it.
template <typename Body>
int guardSession(const char* inExport, ZELRef inRef, Body body) {
  return guardBoundary<int>(inExport, ZEL_ERROR_FAILURE, [&]() -> int {
    if (inRef == nullptr) return body();
    SessionUse use(inRef);
    if (!use.held()) {
      Logger::getInstance()->logWarn("ZELLib", "ZELRef is not a live session in %s", inExport);
      return ZEL_ERROR_FAILURE;
    }
    return body();
  });
}

}  // namespace

extern "C" {

// The result type is named because nullptr alone would deduce std::nullptr_t. Callers see null
// when the creation throws. The implementation object lives only for this call, so whatever must
// last belongs to the returned session.
ZEL_EXPORT ZELRef ZEL_createRef(void* clientContext, bool isProduction) {
  return guardBoundary<ZELRef>("ZEL_createRef", nullptr, [&] {
    ZELLibImpl impl;
    return impl.createRef(clientContext, isProduction);
  });
}

ZEL_EXPORT ZELRef ZEL_createRefEx(void* clientContext, const char* host) {
  return guardBoundary<ZELRef>("ZEL_createRefEx", nullptr, [&] {
    ZELLibImpl impl;
    return impl.createRefEx(clientContext, host);
  });
}

ZEL_EXPORT ZELRef ZEL_createRefForProductVersion(void* clientContext, const char* LEID) {
  return guardBoundary<ZELRef>("ZEL_createRefForProductVersion", nullptr, [&] {
    ZELLibImpl impl;
    return impl.createRefForProductVersion(clientContext, LEID);
  });
}

// Takes the address of the handle and passes it on without the isLive test of guardSession, so the
// argument checks for a release are left to the implementation.
ZEL_EXPORT int ZEL_releaseRef(ZELRef* ioRef) {
  return guardBoundary<int>("ZEL_releaseRef", ZEL_ERROR_FAILURE, [&] {
    ZELLibImpl impl;
    return impl.releaseRef(ioRef);
  });
}

// A result of 0 means the request was started; its outcome comes later through inCallbackFn. After
// any other result, do not wait for the callback. The references captured by the lambda are used
// only while this call runs.
ZEL_EXPORT int ZEL_fetchAccessToken(ZELRef inRef, const char* inClientID,
                                    const char* inClientSecret, const char* inUserAccountGuid,
                                    const char* inReserved, const char* inScope,
                                    ZELCallbackFn inCallbackFn) {
  return guardSession("ZEL_fetchAccessToken", inRef, [&] {
    ZELLibImpl impl;
    return impl.fetchAccessToken(inRef, inClientID, inClientSecret, inUserAccountGuid, inReserved,
                                 inScope, inCallbackFn);
  });
}

ZEL_EXPORT int ZEL_fetchIDPResponseForKey(ZELRef inRef, const char* inData,
                                          ZELCallbackFn inCallbackFn) {
  return guardSession("ZEL_fetchIDPResponseForKey", inRef, [&] {
    ZELLibImpl impl;
    return impl.fetchIDPResponseForKey(inRef, inData, inCallbackFn);
  });
}

// The two reserved pointers are handed on unread at this level.
ZEL_EXPORT int ZEL_revokeDeviceToken(ZELRef inRef, const char* inUserAccountGuid,
                                     const void* inReserved1, const void* inReserved2,
                                     ZELCallbackFn inCallbackFn) {
  return guardSession("ZEL_revokeDeviceToken", inRef, [&] {
    ZELLibImpl impl;
    return impl.revokeDeviceToken(inRef, inUserAccountGuid, inReserved1, inReserved2, inCallbackFn);
  });
}

// With a rejected handle or an exception, nothing at this level writes to outAccounts. Callers
// should set their pointer to null beforehand and read it only after a result of 0; the same goes
// for the other exports with an output pointer.
ZEL_EXPORT int ZEL_fetchAccounts(ZELRef inRef, const char* inClientID, char** outAccounts) {
  return guardSession("ZEL_fetchAccounts", inRef, [&] {
    ZELLibImpl impl;
    return impl.fetchAccounts(inRef, inClientID, outAccounts);
  });
}

ZEL_EXPORT int ZEL_releaseData(ZELRef inRef, unsigned int inDataType, char** inZELLibData) {
  // The text is the host's, not the session's: a session already released
  // does not keep it from being freed.
  return guardBoundary<int>("ZEL_releaseData", ZEL_ERROR_FAILURE, [&] {
    ZELLibImpl impl;
    return impl.releaseData(inRef, inDataType, inZELLibData);
  });
}

ZEL_EXPORT int ZEL_fetchDefaultUserInfoForClientId(ZELRef inRef, const char* inClientId,
                                                   char** outUserData) {
  return guardSession("ZEL_fetchDefaultUserInfoForClientId", inRef, [&] {
    ZELLibImpl impl;
    return impl.fetchDefaultUserInfoForClientId(inRef, inClientId, outUserData);
  });
}

// Has no session argument, hence no liveness check, only the exception boundary.
ZEL_EXPORT int ZEL_setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword) {
  return guardBoundary<int>("ZEL_setProxyCredentials", ZEL_ERROR_FAILURE, [&] {
    ZELLibImpl impl;
    return impl.setProxyCredentials(inProxyUsername, inProxyPassword);
  });
}

// The session counterpart of ZEL_setProxyCredentials, with the handle checked before the
// credentials are passed on.
ZEL_EXPORT int ZEL_setProxyCredentialsInZELLibSession(ZELRef inRef, const char* inProxyUsername,
                                                      const char* inProxyPassword,
                                                      bool inRememberMe) {
  return guardSession("ZEL_setProxyCredentialsInZELLibSession", inRef, [&] {
    ZELLibImpl impl;
    return impl.setProxyCredentialsInZELLibSession(inRef, inProxyUsername, inProxyPassword,
                                                   inRememberMe);
  });
}

ZEL_EXPORT int ZEL_getProxyCredentialsFromZELLibSession(ZELRef inRef, char** outProxyData) {
  return guardSession("ZEL_getProxyCredentialsFromZELLibSession", inRef, [&] {
    ZELLibImpl impl;
    return impl.getProxyCredentialsFromZELLibSession(inRef, outProxyData);
  });
}

// Six neighbouring arguments are plain C strings, so the compiler would not notice two of them
// swapped; keep the order the same in the declaration and in the forwarded call.
ZEL_EXPORT int ZEL_fetchContinueToken(ZELRef inRef, const char* inBearerToken,
                                      const char* inTargetClientId, const char* inRedirectUri,
                                      const char* inScope, const char* inResponseType,
                                      const char* inLocale, ZELCallbackFn inCallbackFn) {
  return guardSession("ZEL_fetchContinueToken", inRef, [&] {
    ZELLibImpl impl;
    return impl.fetchContinueToken(inRef, inBearerToken, inTargetClientId, inRedirectUri, inScope,
                                   inResponseType, inLocale, inCallbackFn);
  });
}

ZEL_EXPORT int ZEL_KOBLogin(ZELRef inRef, const char* inData, ZELCallbackFn inCallbackFn) {
  return guardSession("ZEL_KOBLogin", inRef, [&] {
    ZELLibImpl impl;
    return impl.KOBLogin(inRef, inData, inCallbackFn);
  });
}

// The user GUID comes before the client id, the reverse of setDefaultUserForClient in the record
// functions.
ZEL_EXPORT int ZEL_setUserAsDefaultForClientId(ZELRef inRef, const char* inUserAccountGuid,
                                               const char* inClientId) {
  return guardSession("ZEL_setUserAsDefaultForClientId", inRef, [&] {
    ZELLibImpl impl;
    return impl.setUserAsDefaultForClientId(inRef, inUserAccountGuid, inClientId);
  });
}

ZEL_EXPORT int ZEL_getDeviceID(ZELRef inRef, char** outDeviceID) {
  return guardSession("ZEL_getDeviceID", inRef, [&] {
    ZELLibImpl impl;
    return impl.getDeviceID(inRef, outDeviceID);
  });
}

// Also takes the user before the client, whereas ZEL_fetchAccessToken takes the client id first
// and the user later.
ZEL_EXPORT int ZEL_logOutUserForClient(ZELRef inRef, const char* inUserAccountGuid,
                                       const char* inClientID, ZELCallbackFn inCallbackFn) {
  return guardSession("ZEL_logOutUserForClient", inRef, [&] {
    ZELLibImpl impl;
    return impl.logOutUserForClient(inRef, inUserAccountGuid, inClientID, inCallbackFn);
  });
}

}  // extern "C"
