// The two sign-in workflows: the authorization-code grant of a sign-in key,
// which only updates the session, and the device sign-in with user name and
// password, which stores the user's profile, default client and device id.
#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/replies/ResponseParser.h"
#include "client/requests/FormEncoding.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestRoad.h"
#include "client/requests/Workflows.h"

using zel::records::profileFitsStore;
using zel::requests::CallbackText;
using zel::requests::FieldEncoding;
using zel::requests::formRequest;
using zel::requests::joinFields;
using zel::requests::kClientRedirectUri;
using zel::requests::kTokenPath;
using zel::requests::ProcessingLine;
using zel::requests::readServiceReply;
using zel::requests::reportOutcome;
using zel::requests::sendWorkflowRequest;
using zel::requests::sessionTokensOf;
using zel::requests::WorkflowRequest;
using zel::requests::WorkflowTexts;

namespace {

const char kTag[] = "ZELLib";
const char kHandlerTag[] = "ZELLib_RequestHandler";

Logger* logger() { return Logger::getInstance(); }

// The first text is plain; the second is a printf-style format with exactly one %s for the error
// text, so a reworded version has to keep that single placeholder.
const WorkflowTexts kSignInKeyTexts = {
    "fetchDeviceTokenForKey", kTag, ProcessingLine::AfterSave,
    "Unable to get responseMsg in response received in fetchDeviceTokenForKey!",
    "Error:%s in server response in fetchDeviceTokenForKey"};

const WorkflowTexts kDeviceSignInTexts = {"ZELKOBLogin", kTag, ProcessingLine::AfterSave,
                                          "Empty responseMsg received in ZELKOBLogin!",
                                          "Error :%s while making ZELKOBLogin call "};

// The status of a parsed key grant; the session takes its tokens on success.
int acceptSignInKeyGrant(RequestData& ioRequest, const UserProfile& inProfile) {
  // The user id is tested before the token, so a reply lacking both yields
  // ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP. Both early returns come before any assignment, which
  // leaves the request's fields and the session's tokens as they were.
  if (inProfile.userId.empty()) {
    logger()->logWarn(kTag,
                      "Unable to extract required user id from response received in "
                      "fetchDeviceTokenForKey");
    return ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP;
  }
  // The log line speaks of a device token, yet the value checked is the reply's refresh_token. It
  // ends up in the request's refreshToken, and the request's deviceToken is not changed here.
  if (inProfile.refresh_token.empty()) {
    logger()->logWarn(kTag,
                      "Unable to extract required device token from response received in "
                      "fetchDeviceTokenForKey");
    return ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP;
  }
  // Both fields must be set before the session update below, because sessionTokensOf reads them
  // back from the request. In the other order the session would receive the old refresh token and
  // user GUID.
  ioRequest.refreshToken = inProfile.refresh_token;
  ioRequest.userAccountGuid = inProfile.userId;
  // A later token request of the same user, client and scope refreshes.
  static_cast<void>(updateZELRef(ioRequest.session, sessionTokensOf(ioRequest)));  // never null
  return USER_AUTH_SUCCESS;
}

}  // namespace

int fetchDeviceTokenForKey(RequestData* inRequest) {
  RequestData& request = *inRequest;
  // Not const, unlike the request in the device sign-in, because the Cookie header is added after
  // the form body has been built.
  WorkflowRequest what =
      formRequest(kTokenPath, joinFields({
                                  {"client_id", request.clientId},
                                  {"code", request.authKey},
                                  {"client_secret", request.clientSecret},
                                  {"grant_type", "authorization_code", FieldEncoding::Literal},
                              }));
  // The client id travels twice, in the body with the default encoding and here with the cookie
  // encoding. The separator stands only between the fields, so the last one gets its ';' from the
  // string appended at the end.
  what.headers["Cookie"] = joinFields(
                               {
                                   {"response_type", "code", FieldEncoding::Literal},
                                   {"scope", request.scope, FieldEncoding::Cookie},
                                   {"client_id", request.clientId, FieldEncoding::Cookie},
                                   {"domain_id", "VexilID", FieldEncoding::Literal},
                                   {"redirect_uri", kClientRedirectUri, FieldEncoding::Literal},
                               },
                               ';') +
                           ";";
  std::string reply;
  const ConnectorResult result = sendWorkflowRequest(request, kSignInKeyTexts, what, reply);
  UserProfile profile;
  int status = USER_AUTH_SUCCESS;
  // A false return means the outcome has already been reported: this path goes straight back
  // without reportOutcome, and a workflow owes the host exactly one callback. Adding a report here
  // would call the host twice.
  if (!readServiceReply(request, kSignInKeyTexts, CallbackText::Document, result, reply, profile,
                        status))
    return status;
  status = acceptSignInKeyGrant(request, profile);
  // A grant refused by acceptSignInKeyGrant is reported here too. The error text stays empty in
  // that case, so the status carries the reason.
  reportOutcome(request, CallbackText::Document, status, std::string(), reply, profile);
  return status;
}

int ZELKOBLogin(RequestData* inRequest) {
  RequestData& request = *inRequest;
  const WorkflowRequest what = formRequest(
      "/zel/login/v1/device", joinFields({
                                  {"username", request.userName},
                                  {"password", request.userPassword},
                                  {"client_id", request.clientId},
                                  {"client_secret", request.clientSecret},
                                  {"device_id", request.deviceId},
                                  {"scope", request.scope},
                                  {"state", request.state, FieldEncoding::Form, true},
                                  {"redirect_uri", request.redirectUri, FieldEncoding::Form, true},
                                  {"locale", request.locale, FieldEncoding::Form, true},
                                  {"device_name", request.deviceName, FieldEncoding::Form, true},
                              }));
  std::string reply;
  const ConnectorResult result = sendWorkflowRequest(request, kDeviceSignInTexts, what, reply);
  UserProfile profile;
  int status = USER_AUTH_SUCCESS;
  if (!readServiceReply(request, kDeviceSignInTexts, CallbackText::Reply, result, reply, profile,
                        status))
    return status;
  // A profile no store could hold is a bad reply: nothing of it is stored.
  if (!profileFitsStore(profile)) {
    status = ZEL_ERROR_FAILURE;
    reportOutcome(request, CallbackText::Reply, status, std::string(), reply, profile);
    return status;
  }
  // Each write is tried whatever became of the others; the last failure tells.
  if (storeUserDataInLocalStore(request.clientId, profile) != USER_AUTH_SUCCESS) {
    logger()->logInfo(kHandlerTag, "Failed to save user profile data in ZELKOBLogin call");
    status = ZEL_ERROR_IN_SAVE_USER_DATA;
  }
  if (setDefaultUserForClient(request.clientId, profile.userId) != USER_AUTH_SUCCESS) {
    logger()->logInfo(kHandlerTag,
                      "Failed to set default user for clientId :%s in ZELKOBLogin call",
                      request.clientId.c_str());
    status = ZEL_ERROR_IN_SAVE_USER_FOR_CLIENTID;
  }
  if (storeDeviceIdInLocalStore(request.deviceId) != USER_AUTH_SUCCESS) {
    logger()->logInfo(kHandlerTag, "Failed to save device id in ZELKOBLogin call");
    status = ZEL_ERROR_IN_SAVE_USER_DATA;
  }
  logger()->logInfo(kHandlerTag, "Invoking client callback from ZELKOBLogincall status:%d", status);
  reportOutcome(request, CallbackText::Reply, status, std::string(), reply, profile);
  return status;
}
