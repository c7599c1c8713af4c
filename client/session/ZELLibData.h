// One client session (ZELRef): the in-flight request count, the token data of
// the last finished request, the base URL, the proxy credentials and the
// status-code names. Created with new by a ZELLibImpl create operation and
// destroyed only by ZELLibImpl::releaseRef. Any thread may call the
// accessors; the set-up calls (setServerURL, setClientContext) run on the
// creating thread before the handle is handed out.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "base/os/NativeMutex.h"
#include "base/os/Text.h"

namespace zel::session {

// The token data of the request that last updated the session; its tokens
// are wiped when a copy goes.
struct ZELSessionTokens {
  ~ZELSessionTokens() {
    zel::os::wipeText(refreshToken);
    zel::os::wipeText(deviceToken);
  }
  ZELSessionTokens() = default;
  ZELSessionTokens(const ZELSessionTokens&) = default;
  ZELSessionTokens(ZELSessionTokens&&) = default;
  ZELSessionTokens& operator=(const ZELSessionTokens&) = default;
  ZELSessionTokens& operator=(ZELSessionTokens&&) = default;

  std::string clientId;      // client id of that request
  std::string refreshToken;  // refresh token it obtained
  std::string deviceToken;   // device token it used or obtained
  std::string userGuid;      // user GUID it was made for
  std::string scope;         // scope it asked for
};

// The proxy credentials used for the session's HTTP requests; the password
// is wiped when a copy goes or is replaced.
struct ZELProxyCredentials {
  ~ZELProxyCredentials() { zel::os::wipeText(proxyPassword); }
  ZELProxyCredentials() = default;
  ZELProxyCredentials(const ZELProxyCredentials&) = default;
  ZELProxyCredentials(ZELProxyCredentials&&) = default;
  // The password replaced is wiped before the new one comes, so neither a
  // buffer the copy frees nor one the move hands over still holds it.
  ZELProxyCredentials& operator=(const ZELProxyCredentials& inOther) {
    if (this != &inOther) {
      zel::os::wipeText(proxyPassword);
      proxyUserName = inOther.proxyUserName;
      proxyPassword = inOther.proxyPassword;
      rememberMe = inOther.rememberMe;
    }
    return *this;
  }
  ZELProxyCredentials& operator=(ZELProxyCredentials&& inOther) noexcept {
    if (this != &inOther) {
      zel::os::wipeText(proxyPassword);
      proxyUserName = std::move(inOther.proxyUserName);
      proxyPassword = std::move(inOther.proxyPassword);
      rememberMe = inOther.rememberMe;
    }
    return *this;
  }

  std::string proxyUserName;  // proxy user name; empty when none
  std::string proxyPassword;  // proxy password; may be empty
  bool rememberMe = false;    // save changed credentials to the store after a request
};

}  // namespace zel::session

class ZELLibData {
 public:
  ZELLibData();
  ~ZELLibData();
  ZELLibData(const ZELLibData&) = delete;
  ZELLibData& operator=(const ZELLibData&) = delete;

  // The live sessions of this library in this process: a session is live
  // from its construction until a release claims it, so a handle that was
  // released, or never was one of ours, is told apart without being read. A
  // claim handed back (a release that did not finish) makes it live again.
  // A use is taken only on a live session, in the same step as the look, and
  // a release waits until the uses taken before its claim have ended, so a
  // handle found live stays whole for as long as the use lasts. Any thread
  // may call them.
  [[nodiscard]] static bool beginUse(const ZELLibData* inSession);
  static void endUse(const ZELLibData* inSession);
  [[nodiscard]] static bool isInUse(const ZELLibData* inSession);
  [[nodiscard]] static bool claimForRelease(const ZELLibData* inSession);
  static void returnReleaseClaim(const ZELLibData* inSession);

  // Fills errorCodeMap with the named codes; a code already present keeps its
  // row. Called by the constructor.
  void initErrorCodeMap();
  // Name of a status code for the callback documents; always true, as the
  // interface has it, so callers need not look.
  bool getErrorCodeName(int inCode, std::string& outName) const;

  // Asynchronous requests counted in and not yet counted out.
  int getRequestCount() const;
  void incrementRequestCount();
  void decrementRequestCount();

  // Copies of the token fields, read and written as one unit.
  zel::session::ZELSessionTokens getTokens() const;
  void setTokens(const zel::session::ZELSessionTokens& inTokens);

  // Copies of the proxy fields, read and written as one unit.
  zel::session::ZELProxyCredentials getProxyCredentials() const;
  void setProxyCredentials(const zel::session::ZELProxyCredentials& inCredentials);
  // Takes the stored pair only while the session has no proxy user name, so
  // neither a pair set meanwhile nor rememberMe is overwritten; returns the
  // credentials in force afterwards.
  zel::session::ZELProxyCredentials fillProxyCredentials(const std::string& inUserName,
                                                         const std::string& inPassword);

  // The service's base URL, to which the workflows append their paths.
  const std::string& getServerURL() const { return serverURL; }
  void setServerURL(const std::string& inURL) { serverURL = inURL; }

  // The host's context, handed back as the third argument of every callback.
  void* getClientContext() const { return clientContext; }
  void setClientContext(void* inContext) { clientContext = inContext; }

 private:
  // Guards requestCount, tokens and proxy. Never held across a call out.
  mutable NativeMutex mutex;
  int requestCount GUARDED_BY(mutex);                         // in-flight requests
  zel::session::ZELSessionTokens tokens GUARDED_BY(mutex);    // token data of the last request
  zel::session::ZELProxyCredentials proxy GUARDED_BY(mutex);  // proxy credentials
  std::string serverURL;                    // set before the handle is handed out, then read-only
  std::map<int, std::string> errorCodeMap;  // code to name; filled once, then read-only
  void* clientContext;                      // set before the handle is handed out, then read-only
};

// Copies the token data of the request that finished (its device token, user
// GUID, refresh token, scope and client id) into the session as one unit;
// false, with a WARN line, for a null session. Any thread may call it.
[[nodiscard]] bool updateZELRef(ZELLibData* inSession,
                                const zel::session::ZELSessionTokens& inRequestTokens);
