/* The public interface of libZELLib.so: the session handle, the host's
 * callback type, the status codes and the exported ZEL_ functions.
 * Usable from C and C++. */
#ifndef ZELLIB_H
#define ZELLIB_H

#include <stdbool.h>

#if defined(__GNUC__)
#define ZEL_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_EXPORT
#endif

#ifdef __cplusplus
class ZELLibData;
/* Opaque session handle; null means no session. */
typedef ZELLibData* ZELRef;
extern "C" {
#else
/* Opaque session handle; null means no session. */
typedef struct ZELLibData* ZELRef;
#endif

/* The host's callback: called once per started asynchronous request, on that
 * request's worker thread. responseText is valid only during the call;
 * clientContext is the value given when the session was created. */
typedef void (*ZELCallbackFn)(int status, const char* responseText, void* clientContext);

/* Status codes: the results of the exported functions and the status of every
 * callback. The HTTP status of a failed reply (401 to 599) is passed on as the
 * code itself and is named "HTTP_ERROR_" followed by the number. The service's
 * "bad_request" and "invalid_credentials" errors arrive as 88 and 89, which
 * have no constant and are named "ZEL_ERROR_FAILURE". */
/* clang-format off */
enum {
  USER_AUTH_SUCCESS = 0,                                /* success */
  ZEL_ERROR_FAILURE = 1,                                /* general failure */
  ZEL_ERROR_INVALID_ARGUMENTS = 2,                      /* an argument check failed */
  ZEL_ERROR_TIMEOUT = 21,                               /* the HTTP exchange timed out */
  ZEL_ERROR_HTTPFAILURE = 22,                           /* network or HTTP stream error */
  ZEL_ERROR_SSLFAILURE = 23,                            /* TLS error or untrusted certificate */
  ZEL_ERROR_AUTH_PROXY_REQUIRED = 24,                   /* the proxy asks for credentials */
  ZEL_ERROR_AUTH_PROXY_FAILED = 25,                     /* the proxy refused the credentials */
  ZEL_ERROR_IN_ACCESS_IDP = 26,                         /* reserved, not reported */
  ZEL_ERROR_ANOTHER_REQUEST_IN_PROCESS = 40,            /* reserved, not reported */
  ZEL_ERROR_IN_READ_USER_DATA = 60,                     /* a user record could not be read */
  ZEL_ERROR_IN_SAVE_USER_DATA = 61,                     /* a user record could not be saved */
  ZEL_ERROR_IN_REMOVE_USER_DATA = 62,                   /* a user's records could not be removed */
  ZEL_ERROR_USER_DATA_NOT_PRESENT = 63,                 /* no record of the user is stored */
  ZEL_ERROR_IN_READ_DEVICE_TOKEN = 64,                  /* reserved, not reported */
  ZEL_ERROR_IN_SAVE_DEVICE_TOKEN = 65,                  /* reserved, not reported */
  ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN = 66,                /* the profile could not be removed */
  ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT = 67,              /* no device token is stored for the user */
  ZEL_ERROR_INVALID_DEVICE_TOKEN = 68,                  /* reserved, not reported */
  ZEL_ERROR_CLIENTID_NOT_PRESENT = 69,                  /* no default user for the client */
  ZEL_ERROR_IN_FETCH_USER_ACCOUNTS = 70,                /* the account list could not be made */
  ZEL_ERROR_IN_SAVE_USER_FOR_CLIENTID = 71,             /* the default user could not be saved */
  ZEL_ERROR_DEVICE_ID_NOT_PRESENT = 72,                 /* no device id is stored */
  ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT = 73, /* the client's default user is missing */
  ZEL_ERROR_ACCESS_DENIED = 80,                         /* service error "access_denied" */
  ZEL_ERROR_INVALID_REQUEST = 81,                       /* service error "invalid_request" */
  ZEL_ERROR_INVALID_CLIENT = 82,                        /* service error "invalid_client" */
  ZEL_ERROR_INVALID_GRANT = 83,                         /* service error "invalid_grant" */
  ZEL_ERROR_UNAUTHORIZED_CLIENT = 84,                   /* service error "unauthorized_client" */
  ZEL_ERROR_UNSUPPORTED_RESPONSE_TYPE = 85,             /* "unsupported_response_type" */
  ZEL_ERROR_INVALID_SCOPE = 86,                         /* service error "invalid_scope" */
  ZEL_ERROR_UNSUPPORTED_GRANT_TYPE = 87,                /* service error "unsupported_grant_type" */
  ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP = 100,            /* a reply lacks required data */
  ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP = 101,         /* a reply lacks the device token */
  ZEL_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP = 102,        /* reserved, not reported */
  ZEL_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP = 103,         /* reserved, not reported */
  ZEL_ERROR_IN_GET_PROFILE_DATA_FROM_IDP = 104,         /* reserved, not reported */
  ZEL_ERROR_TOU_CHANGED = 120,                          /* reserved, not reported */
  ZEL_ERROR_IN_REVOKE_DEVICE_TOKEN = 121,               /* reserved, not reported */
  ZEL_UNKNOWN_ERROR = 65535                             /* an HTTP exchange result not known */
};
/* clang-format on */

/* Creates a session on the built-in production service (isProduction true)
 * or the pre-production service. Null when no session could be made. */
ZEL_EXPORT ZELRef ZEL_createRef(void* clientContext, bool isProduction);

/* Creates a session on "https://" followed by host, or on the built-in
 * production service when host is null. Null when no session could be made. */
ZEL_EXPORT ZELRef ZEL_createRefEx(void* clientContext, const char* host);

/* Creates a session for a product version: an LEID holding "PR" takes the
 * pre-production scope, any other the production scope, and the base URL is
 * that scope's "IdentityManagement" address in the signed dispatch table
 * shipped beside the host, else the built-in address of the scope. Null for a
 * null or empty LEID, or when no session could be made. */
ZEL_EXPORT ZELRef ZEL_createRefForProductVersion(void* clientContext, const char* LEID);

/* Waits until no request of the session is running, destroys the session and
 * clears *ioRef. 0, or 1 when ioRef or *ioRef is null. Must not be called from
 * a callback of the same session. */
ZEL_EXPORT int ZEL_releaseRef(ZELRef* ioRef);

/* The functions below start a request to the identity service and return at
 * once: 0 when its worker thread has started, and the outcome then comes
 * exactly once through inCallbackFn on that thread; any other result means no
 * request was started and no callback will come. Each returns 2 for a failed
 * argument check. */

/* Obtains an access token for a signed-in user and a client: the refresh-token
 * grant when the session holds a refresh token obtained for the same user,
 * client and scope, else the device-token grant with the user's stored device
 * token. The callback receives the service's JSON reply. inReserved is not
 * used. 1, 67 or 72 when the user's device token or the device id cannot be
 * read and the session holds no refresh token; 1 when no thread started. */
ZEL_EXPORT int ZEL_fetchAccessToken(ZELRef inRef, const char* inClientID,
                                    const char* inClientSecret, const char* inUserAccountGuid,
                                    const char* inReserved, const char* inScope,
                                    ZELCallbackFn inCallbackFn);

/* Signs in with the arguments in inData, a document with a <qixArgs> element
 * holding clientId, clientSecret, then key (a sign-in key) or deviceId and
 * deviceToken, and optionally scope (default "openid,VexilId") and state. The
 * callback receives a <ZELLibData> document with the outcome and the user's
 * profile with its tokens, never the device token. 2 also for a document that
 * is not well-formed or lacks a required value. */
ZEL_EXPORT int ZEL_fetchIDPResponseForKey(ZELRef inRef, const char* inData,
                                          ZELCallbackFn inCallbackFn);

/* Asks the service to revoke the user's stored device token, then removes the
 * user's profile and every client's default-user entry naming the user. The
 * callback's status is that removal's (0, 1, 62 or 66), whatever the service
 * answered; its text is the service's reply body. The two reserved values are
 * not used. 63 when the user's device token cannot be read. */
ZEL_EXPORT int ZEL_revokeDeviceToken(ZELRef inRef, const char* inUserAccountGuid,
                                     const void* inReserved1, const void* inReserved2,
                                     ZELCallbackFn inCallbackFn);

/* The functions below answer from the user's store or the session on the
 * calling thread. A text they hand out through a char** argument is a new
 * NUL-terminated array owned by the caller, who gives it back through
 * ZEL_releaseData; on a failure the caller's pointer keeps its value, unless
 * no memory was left for the text (result 1, pointer null). */

/* Hands out the account list of every signed-in user of the machine:
 * <UserAccounts> with one <UserData> per user, the client's default user
 * marked default="true"; no device token. 0; 2; 70 when no user is signed in
 * or none can be read; 1 on other failures. */
ZEL_EXPORT int ZEL_fetchAccounts(ZELRef inRef, const char* inClientID, char** outAccounts);

/* Frees a text handed out by this library when inDataType is 0, 1 or 2 (the
 * types are not told apart), and sets *inZELLibData to null; other types free
 * nothing. Only texts of this library may be given. 0, or 2 when inRef or
 * inZELLibData is null. */
ZEL_EXPORT int ZEL_releaseData(ZELRef inRef, unsigned int inDataType, char** inZELLibData);

/* Hands out the profile of the client's default user: one <UserData>
 * without device token or service accounts. 0; 2; 73 when the client has no
 * default user; 60 when that user's profile cannot be read; 1 when no memory
 * was left. */
ZEL_EXPORT int ZEL_fetchDefaultUserInfoForClientId(ZELRef inRef, const char* inClientId,
                                                   char** outUserData);

/* Saves proxy credentials in the store for sessions created later; open
 * sessions keep theirs. The password may be empty. 0, 2, or 1 when they
 * could not be saved. */
ZEL_EXPORT int ZEL_setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword);

/* Sets the proxy credentials of the session's requests; with inRememberMe
 * they are saved in the store after a request. The password may be empty.
 * 0 or 2. */
ZEL_EXPORT int ZEL_setProxyCredentialsInZELLibSession(ZELRef inRef, const char* inProxyUsername,
                                                      const char* inProxyPassword,
                                                      bool inRememberMe);

/* Hands out the session's proxy credentials as
 * <ProxyCredentials><proxyUsername>BASE64</proxyUsername>
 * <proxyPassword>BASE64</proxyPassword></ProxyCredentials>, without blanks or
 * line breaks. 0, 2, or 1 when the user name or the password is empty. */
ZEL_EXPORT int ZEL_getProxyCredentialsFromZELLibSession(ZELRef inRef, char** outProxyData);

/* Obtains a continue token for the client inTargetClientId with the bearer
 * token of a signed-in user; the optional texts (null or empty for none) go
 * with it. Nothing is stored; the callback receives the service's JSON reply. */
ZEL_EXPORT int ZEL_fetchContinueToken(ZELRef inRef, const char* inBearerToken,
                                      const char* inTargetClientId, const char* inRedirectUri,
                                      const char* inScope, const char* inResponseType,
                                      const char* inLocale, ZELCallbackFn inCallbackFn);

/* Signs a user in on the device with the arguments in inData, a document with
 * a <qixArgs> element holding userName, userPassword, clientId, clientSecret,
 * deviceId, scope and optionally deviceName, state, redirectUri and locale.
 * The user's profile and device token are stored, the user becomes the
 * client's default user and the device id is stored; the callback receives
 * the service's JSON reply. 1 when inData is not a well-formed document. */
ZEL_EXPORT int ZEL_KOBLogin(ZELRef inRef, const char* inData, ZELCallbackFn inCallbackFn);

/* Makes a signed-in user the default user of a client. 0; 2; 1 when no user
 * is signed in; 63 when this user is not (the GUID is matched byte for byte);
 * 61 when it could not be saved. */
ZEL_EXPORT int ZEL_setUserAsDefaultForClientId(ZELRef inRef, const char* inUserAccountGuid,
                                               const char* inClientId);

/* Hands out the machine's device id. 0; 2; 72 before any sign-in stored one;
 * 1 when the store cannot be read. */
ZEL_EXPORT int ZEL_getDeviceID(ZELRef inRef, char** outDeviceID);

/* Signs the user out of one client. When the user is also another client's
 * default user only this client's entry goes (no request, empty text);
 * otherwise as ZEL_revokeDeviceToken. The callback gets 69 and the empty text
 * when the client has no default user, 1 when the user is not that default
 * user. 63 when the user's device token cannot be read. */
ZEL_EXPORT int ZEL_logOutUserForClient(ZELRef inRef, const char* inUserAccountGuid,
                                       const char* inClientID, ZELCallbackFn inCallbackFn);

#ifdef __cplusplus
}
#endif

#endif /* ZELLIB_H */
