// The implementation behind the exported ZEL_ functions: session creation
// and release, and the checks and records of the requests that go on on
// worker threads of their own (ZELLibImpl.cpp); the operations that answer
// from the store or the session on the caller's thread
// (ZELLibSyncOperations.cpp). ZELLibImpl holds no state; each export makes
// one on its own stack, so any host thread may use it. Sessions it creates
// belong to the host until it hands them back to releaseRef; texts it hands
// out belong to the host until it gives them back to releaseData.
#pragma once

#include <string>

#include "ZELLib.h"

// The operations of the exported interface, in the order of the exports.
class IZELLibImpl {
 public:
  // Builds the server URL from isProduction, then fills the session with the host context, that
  // URL and the saved proxy credentials. A failed read of the credentials is only logged and the
  // session is still returned.
  [[nodiscard]] virtual ZELRef createRef(void* clientContext, bool isProduction) = 0;
  [[nodiscard]] virtual ZELRef createRefEx(void* clientContext, const char* host) = 0;
  // A missing LEID gives null. An id such as "X-PR-1" looks up the address in kScopePR and falls
  // back to the pre-production host when the table has none; "X-pr-1" does not match and goes to
  // kScopeGM and production.
  [[nodiscard]] virtual ZELRef createRefForProductVersion(void* clientContext,
                                                          const char* LEID) = 0;
  // Blocks the caller until the session has no counted requests, then deletes it and sets *ioRef
  // to null. On failure *ioRef keeps its value.
  [[nodiscard]] virtual int releaseRef(ZELRef* ioRef) = 0;
  // The return value only tells whether the request was started. inReserved is ignored.
  [[nodiscard]] virtual int fetchAccessToken(ZELRef inRef, const char* inClientID,
                                             const char* inClientSecret,
                                             const char* inUserAccountGuid, const char* inReserved,
                                             const char* inScope, ZELCallbackFn inCallbackFn) = 0;
  [[nodiscard]] virtual int fetchIDPResponseForKey(ZELRef inRef, const char* inData,
                                                   ZELCallbackFn inCallbackFn) = 0;
  [[nodiscard]] virtual int revokeDeviceToken(ZELRef inRef, const char* inUserAccountGuid,
                                              const void* inReserved1, const void* inReserved2,
                                              ZELCallbackFn inCallbackFn) = 0;
  [[nodiscard]] virtual int fetchAccounts(ZELRef inRef, const char* inClientID,
                                          char** outAccounts) = 0;
  // Types above 2 return success and leave the text alone. A null *inZELLibData is accepted, so a
  // second call with the same variable frees nothing twice.
  [[nodiscard]] virtual int releaseData(ZELRef inRef, unsigned int inDataType,
                                        char** inZELLibData) = 0;
  [[nodiscard]] virtual int fetchDefaultUserInfoForClientId(ZELRef inRef, const char* inClientId,
                                                            char** outUserData) = 0;
  // Needs no session, because it writes only to the local store.
  [[nodiscard]] virtual int setProxyCredentials(const char* inProxyUsername,
                                                const char* inProxyPassword) = 0;
  [[nodiscard]] virtual int setProxyCredentialsInZELLibSession(ZELRef inRef,
                                                               const char* inProxyUsername,
                                                               const char* inProxyPassword,
                                                               bool inRememberMe) = 0;
  [[nodiscard]] virtual int getProxyCredentialsFromZELLibSession(ZELRef inRef,
                                                                 char** outProxyData) = 0;
  // The redirect URI, scope, response type and locale may each be null or empty, which counts as
  // not given.
  [[nodiscard]] virtual int fetchContinueToken(ZELRef inRef, const char* inBearerToken,
                                               const char* inTargetClientId,
                                               const char* inRedirectUri, const char* inScope,
                                               const char* inResponseType, const char* inLocale,
                                               ZELCallbackFn inCallbackFn) = 0;
  [[nodiscard]] virtual int KOBLogin(ZELRef inRef, const char* inData,
                                     ZELCallbackFn inCallbackFn) = 0;
  [[nodiscard]] virtual int setUserAsDefaultForClientId(ZELRef inRef, const char* inUserAccountGuid,
                                                        const char* inClientId) = 0;
  [[nodiscard]] virtual int getDeviceID(ZELRef inRef, char** outDeviceID) = 0;
  [[nodiscard]] virtual int logOutUserForClient(ZELRef inRef, const char* inUserAccountGuid,
                                                const char* inClientID,
                                                ZELCallbackFn inCallbackFn) = 0;

 protected:
  // Protected and not virtual, so nobody can delete an object through an interface pointer.
  ~IZELLibImpl() = default;
};

// Asynchronous operations fill a RequestData held by a unique_ptr, so an early return frees it.
// startRequest gives up that ownership to the worker, so every field has to be set before it.
class ZELLibImpl final : public IZELLibImpl {
 public:
  [[nodiscard]] ZELRef createRef(void* clientContext, bool isProduction) override;
  [[nodiscard]] ZELRef createRefEx(void* clientContext, const char* host) override;
  [[nodiscard]] ZELRef createRefForProductVersion(void* clientContext, const char* LEID) override;
  // The release claim is taken before the request count is read, so a second release of the same
  // session fails instead of waiting beside the first. A call from the session's own callback
  // would wait for itself and is refused.
  [[nodiscard]] int releaseRef(ZELRef* ioRef) override;
  // The cached refresh token is used only when user, client and scope all match the request: one
  // cached for scope "a" does not serve "a,b", which goes by device token. With neither a stored
  // device token nor a cached refresh token, the lookup's error code is returned and no thread
  // starts.
  [[nodiscard]] int fetchAccessToken(ZELRef inRef, const char* inClientID,
                                     const char* inClientSecret, const char* inUserAccountGuid,
                                     const char* inReserved, const char* inScope,
                                     ZELCallbackFn inCallbackFn) override;
  // inData is parsed on the caller's thread, and a parse error is returned before any request
  // starts.
  [[nodiscard]] int fetchIDPResponseForKey(ZELRef inRef, const char* inData,
                                           ZELCallbackFn inCallbackFn) override;
  [[nodiscard]] int revokeDeviceToken(ZELRef inRef, const char* inUserAccountGuid,
                                      const void* inReserved1, const void* inReserved2,
                                      ZELCallbackFn inCallbackFn) override;
  [[nodiscard]] int fetchAccounts(ZELRef inRef, const char* inClientID,
                                  char** outAccounts) override;
  [[nodiscard]] int releaseData(ZELRef inRef, unsigned int inDataType,
                                char** inZELLibData) override;
  // Finds the default user's GUID first and the profile second, with a separate error code for
  // each step. Both failures leave *outUserData untouched.
  [[nodiscard]] int fetchDefaultUserInfoForClientId(ZELRef inRef, const char* inClientId,
                                                    char** outUserData) override;
  [[nodiscard]] int setProxyCredentials(const char* inProxyUsername,
                                        const char* inProxyPassword) override;
  [[nodiscard]] int setProxyCredentialsInZELLibSession(ZELRef inRef, const char* inProxyUsername,
                                                       const char* inProxyPassword,
                                                       bool inRememberMe) override;
  // Base64 keeps characters such as "<" or "&" in the credentials from breaking the XML: "user"
  // goes out as "dXNlcg==". An empty user name or password cannot be encoded and gives
  // ZEL_ERROR_FAILURE.
  [[nodiscard]] int getProxyCredentialsFromZELLibSession(ZELRef inRef,
                                                         char** outProxyData) override;
  [[nodiscard]] int fetchContinueToken(ZELRef inRef, const char* inBearerToken,
                                       const char* inTargetClientId, const char* inRedirectUri,
                                       const char* inScope, const char* inResponseType,
                                       const char* inLocale, ZELCallbackFn inCallbackFn) override;
  [[nodiscard]] int KOBLogin(ZELRef inRef, const char* inData, ZELCallbackFn inCallbackFn) override;
  // The signed-in list holds hashed keys, so the GUID is hashed for the comparison, while the GUID
  // itself is what gets stored as the default.
  [[nodiscard]] int setUserAsDefaultForClientId(ZELRef inRef, const char* inUserAccountGuid,
                                                const char* inClientId) override;
  [[nodiscard]] int getDeviceID(ZELRef inRef, char** outDeviceID) override;
  // Finds the device token as revokeDeviceToken does, but the request also carries the client id.
  [[nodiscard]] int logOutUserForClient(ZELRef inRef, const char* inUserAccountGuid,
                                        const char* inClientID,
                                        ZELCallbackFn inCallbackFn) override;
};

// "https://" followed by the built-in production or pre-production host
// name; always true, as the interface has it, so callers need not look.
bool getServiceBaseURL(bool isProduction, std::string& outURL);
