// One asynchronous request: its session, the host's callback, the name of
// the workflow to run and the request's texts. Built by an operation on the
// host's thread, then owned by exactly one thread at a time: the operation,
// processRequestInThread, and finally the worker thread, which destroys it.
#pragma once

#include <string>

#include "ZELLib.h"
#include "client/session/ZELLibData.h"

struct RequestData {
  // Every text empty, session and callback null. An operation sets the
  // fields of its own by name and the ones every request shares in one step.
  RequestData();
  // Wipes the password, the client secret, the key and the tokens before
  // their memory goes back.
  ~RequestData();
  RequestData(const RequestData&) = delete;
  RequestData& operator=(const RequestData&) = delete;

  ZELLibData* session;          // the request's session; not owned
  std::string clientId;         // calling (or, for a continue token, target) client id
  std::string clientSecret;     // the client's secret
  std::string userAccountGuid;  // the user's GUID as the host gave it
  std::string scope;            // requested scope
  ZELCallbackFn callback;       // the host's callback, called once by the workflow
  std::string authKey;          // the sign-in key
  std::string serverURL;        // the session's base URL when the request was built
  std::string refreshToken;     // the session's cached refresh token
  std::string deviceToken;      // the user's device token
  std::string bearerToken;      // the bearer token for a continue token
  std::string requestType;      // name of the workflow to run
  std::string deviceId;         // the device id
  std::string state;            // the caller's state value
  std::string redirectUri;      // redirect URI
  std::string responseType;     // response type
  std::string locale;           // locale
  std::string deviceName;       // device name
  std::string userName;         // user name of a device sign-in
  std::string userPassword;     // its password
};

namespace zel::requests {

// The token data a request leaves in its session: its client id, refresh
// token, device token, user GUID and scope.
zel::session::ZELSessionTokens sessionTokensOf(const RequestData& inRequest);

}  // namespace zel::requests
