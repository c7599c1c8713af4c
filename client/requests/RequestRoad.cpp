#include "client/requests/RequestRoad.h"

#include <utility>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "base/os/Text.h"
#include "client/records/ClientRecords.h"
#include "client/replies/CallbackDocument.h"
#include "client/replies/ResponseParser.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestThread.h"
#include "client/session/StatusCodes.h"
#include "client/session/ZELLibData.h"

using zel::os::wipeText;
using zel::session::ZELProxyCredentials;

namespace {

const char kHelperTag[] = "ZELLibHelper";
const char kHandlerTag[] = "ZELLib_RequestHandler";
const char kMethod[] = "POST";
// Each send waits this long; only the connector repeats, once, after a 407.
const int kTimeLimitSeconds = 30;

Logger* logger() { return Logger::getInstance(); }

void logProcessing(const zel::requests::WorkflowTexts& inTexts) {
  logger()->logDebug("ZELLib", "Processing HTTP response received for %s ...", inTexts.name);
}

}  // namespace

namespace zel::requests {

const char kTokenPath[] = "/zel/token/v1";
const char kClientRedirectUri[] = "oak-app1://path";

WorkflowRequest::~WorkflowRequest() {
  wipeText(path);
  wipeText(body);
}

// The body is sent as given, so its values must already be encoded, as joinFields does for Form
// fields.
WorkflowRequest formRequest(const char* inPath, std::string inBody) {
  return {inPath, {{"Content-Type", "application/x-www-form-urlencoded"}}, std::move(inBody)};
}

}  // namespace zel::requests

bool setProxyCredentialsForHTTPRequest(ZELLibData* inSession, HTTPConnector* ioConnector) {
  if (inSession == nullptr || ioConnector == nullptr) {
    logger()->logWarn(kHelperTag, "Invalid inRef to setProxyCredentialsForHTTPRequest");
    return false;
  }
  ZELProxyCredentials proxy = inSession->getProxyCredentials();
  if (proxy.proxyUserName.empty()) {
    // The store is read without the session lock; only the fill takes it.
    std::string userName;
    std::string password;
    const zel::os::WipedOnExit wiped{&password};
    if (!getProxyCredentialsFromLocalStore(userName, password)) {
      logger()->logInfo(kHelperTag,
                        "Failed to get proxyCredentials from local store in "
                        "setProxyCredentialsForHTTPRequest");
      return false;
    }
    proxy = inSession->fillProxyCredentials(userName, password);
  }
  if (!ioConnector->setProxyCredentials(proxy.proxyUserName, proxy.proxyPassword)) {
    logger()->logInfo(kHelperTag,
                      "Failed to set authproxy credentials in setProxyCredentialsForHTTPRequest");
    return false;
  }
  return true;
}

bool setProxyCredentialsInLocalStoreIfRequired(ZELLibData* inSession, int inConnectorResult) {
  // A pair the proxy turned down, or never got to check, is not kept.
  if (inSession == nullptr || inConnectorResult == CONNECTOR_PROXY_AUTH_REQUIRED ||
      inConnectorResult == CONNECTOR_PROXY_AUTH_FAILED)
    return true;
  const ZELProxyCredentials proxy = inSession->getProxyCredentials();
  if (!proxy.rememberMe) {
    logger()->logInfo(
        kHelperTag, "user has not selected 'Remember Me', proxy data is not saved in local store");
    return true;
  }
  if (proxy.proxyUserName.empty()) {
    logger()->logInfo(kHelperTag,
                      "empty userName, cannot set this in local store in "
                      "setProxyCredentialsInLocalStoreIfRequired");
    return false;
  }
  std::string storedUserName;
  std::string storedPassword;
  const zel::os::WipedOnExit wiped{&storedPassword};
  if (!getProxyCredentialsFromLocalStore(storedUserName, storedPassword)) {
    logger()->logInfo(kHelperTag,
                      "Failed to get proxy credentials from local store in "
                      "setProxyCredentialsInLocalStoreIfRequired");
    storedUserName.clear();
    storedPassword.clear();
  }
  if (storedUserName == proxy.proxyUserName && storedPassword == proxy.proxyPassword) return true;
  if (!setProxyCredentialsInLocalStore(proxy.proxyUserName, proxy.proxyPassword)) {
    logger()->logInfo(kHelperTag,
                      "Failed to set proxy credentials in local store in "
                      "setProxyCredentialsInLocalStoreIfRequired");
    return false;
  }
  logger()->logInfo(kHelperTag,
                    "Updated proxy credentials in local store in "
                    "setProxyCredentialsInLocalStoreIfRequired");
  return true;
}

namespace zel::requests {

ConnectorResult sendWorkflowRequest(RequestData& ioRequest, const WorkflowTexts& inTexts,
                                    const WorkflowRequest& inWhat, std::string& outReply) {
  HTTPConnector connector;
  // The result only picks the log line; the request goes out without a proxy pair too.
  if (setProxyCredentialsForHTTPRequest(ioRequest.session, &connector))
    logger()->logInfo(inTexts.tag, "Authproxy credentials set successfully in %s", inTexts.name);
  else
    logger()->logInfo(inTexts.tag, "Failed in setting authproxy credentials in %s", inTexts.name);
  // Text left from an earlier use could otherwise pass the empty-reply check in readServiceReply
  // when this send delivers no body.
  outReply.clear();
  const ConnectorResult result =
      connector.SendHTTPRequest(ioRequest.serverURL, inWhat.path, kMethod, &inWhat.headers,
                                inWhat.body, nullptr, &outReply, kTimeLimitSeconds);
  if (inTexts.processingLine == ProcessingLine::BeforeSave) logProcessing(inTexts);
  // Saving comes after the send because its result tells whether the proxy refused the pair. A
  // failed save leaves the returned result unchanged.
  if (!setProxyCredentialsInLocalStoreIfRequired(ioRequest.session, result))
    logger()->logInfo(inTexts.tag, "Failed to set proxy credentials in local store in %s",
                      inTexts.name);
  if (inTexts.processingLine == ProcessingLine::AfterSave) logProcessing(inTexts);
  return result;
}

void reportOutcome(RequestData& ioRequest, CallbackText inText, int inStatus,
                   const std::string& inErrorText, std::string& ioReply,
                   const UserProfile& inProfile) {
  // The reply, or the document made of it, may carry tokens: it is wiped
  // once the host has had it.
  const zel::os::WipedOnExit wiped{&ioReply};
  if (inText == CallbackText::Reply) {
    invokeClientCallbackFn(ioRequest.session, ioRequest.callback, inStatus, ioReply);
    return;
  }
  ZELLibData* session = ioRequest.session;
  ZELCallbackFn callback = ioRequest.callback;
  static_cast<void>(showDUXcallClientCallbackFn(
      session, inStatus, ioRequest.requestType, inErrorText, ioReply, inProfile,
      [session, callback](int inFinalStatus, const std::string& inFinalText) {
        invokeClientCallbackFn(session, callback, inFinalStatus, inFinalText);
      }));  // the outcome is the callback's; the result only says which text went
}

bool readServiceReply(RequestData& ioRequest, const WorkflowTexts& inTexts, CallbackText inText,
                      ConnectorResult inResult, std::string& ioReply, UserProfile& outProfile,
                      int& outStatus) {
  if (inResult != CONNECTOR_OK) {
    outStatus = mapHTTPErrorToErrorCode(inResult);
    logger()->logWarn("ZELLib",
                      "Unable to get success response from HTTPConnector while processing %s, "
                      "HTTP status: %d",
                      inTexts.name, static_cast<int>(inResult));
    reportOutcome(ioRequest, inText, outStatus, std::string(), ioReply, UserProfile());
    return false;
  }
  if (ioReply.empty()) {
    outStatus = ZEL_ERROR_FAILURE;
    logger()->logWarn("ZELLib", "%s", inTexts.emptyReply);
    reportOutcome(ioRequest, inText, outStatus, std::string(), ioReply, UserProfile());
    return false;
  }
  std::string errorText;
  outStatus = parseJsonResponse(ioReply, outProfile, errorText);
  if (outStatus != USER_AUTH_SUCCESS) {
    logger()->logWarn(kHandlerTag, inTexts.serviceError, errorText.c_str());
    reportOutcome(ioRequest, inText, outStatus, errorText, ioReply, outProfile);
    return false;
  }
  return true;
}

}  // namespace zel::requests
