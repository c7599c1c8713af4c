// The two token grants of ZEL_fetchAccessToken (the device-token grant also
// ends ZEL_fetchIDPResponseForKey without a key) and the completion both
// share: the profile, the client's default user and the device id stored,
// then the session's token data.
#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/replies/ResponseParser.h"
#include "client/requests/FormEncoding.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestRoad.h"
#include "client/requests/Workflows.h"
#include "client/session/StatusCodes.h"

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
const char kHelperTag[] = "ZELLibHelper";

Logger* logger() { return Logger::getInstance(); }

// Only the second text is a format, with one %s for the error text. The device-token texts below
// have null in both places because that workflow does not go through readServiceReply and logs its
// own failures.
const WorkflowTexts kRefreshTokenTexts = {
    "fetchAccessTokenForRefreshToken", kTag, ProcessingLine::AfterSave,
    "Unable to get responseMsg in response received in fetchAccessTokenForRefreshToken!",
    "Error:%s in server response in fetchAccessTokenForRefreshToken"};

// The device-token send has its own lines around the reply.
const WorkflowTexts kDeviceTokenTexts = {"fetchAccessTokenForDeviceToken", kHelperTag,
                                         ProcessingLine::None, nullptr, nullptr};

// The completion's lines of one grant.
struct GrantTexts {
  const char* tokensMissing;      // access or refresh token or user id missing
  const char* profileNotSaved;    // the profile could not be stored
  const char* defaultNotSaved;    // the client's default user could not be stored
  const char* deviceIdNotSaved;   // the device id could not be stored
  const char* sessionNotUpdated;  // the session's token data could not be set
};

// These texts are logged as arguments of "%s", not as formats, so a percent sign in one of them
// would be printed as it stands.
const GrantTexts kRefreshTokenGrant = {
    "Unable to extract required tokens/data from response received in "
    "fetchAccessTokenForRefreshToken",
    "Unable to store user profile in local store with the response received in "
    "fetchAccessTokenForRefreshToken",
    "Unable to set default user for service in local store with the response received in "
    "fetchAccessTokenForRefreshToken",
    "Failed to store device id in localStore in fetchAccessTokenForRefreshToken",
    "Unable to update ZELLib session with the response received in "
    "fetchAccessTokenForRefreshToken"};

const GrantTexts kDeviceTokenGrant = {
    "Unable to extract required tokens/data from response received for "
    "fetchAccessTokenForDeviceToken",
    "Unable to store user profile in local store with the response received for "
    "fetchAccessTokenForDeviceToken",
    "Unable to set default user for service in local store with the response received for "
    "fetchAccessTokenForDeviceToken",
    "Failed to store device id in localStore in fetchAccessTokenForDeviceToken",
    "Unable to update ZELLib session with the response received in "
    "fetchAccessTokenForDeviceToken"};

// The status of the grant's end, from the parsed reply on.
int storeGrant(RequestData& ioRequest, const GrantTexts& inTexts, UserProfile& ioProfile) {
  if (ioProfile.access_token.empty() || ioProfile.refresh_token.empty() ||
      ioProfile.userId.empty()) {
    logger()->logWarn(kTag, "%s", inTexts.tokensMissing);
    return ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP;
  }
  // The token the request used is the one kept; one in the reply is not.
  ioProfile.device_token = ioRequest.deviceToken;
  // A profile no store could hold is a bad reply: nothing of it is stored.
  if (!profileFitsStore(ioProfile)) return ZEL_ERROR_FAILURE;
  if (storeUserDataInLocalStore(ioRequest.clientId, ioProfile) != USER_AUTH_SUCCESS) {
    logger()->logWarn(kTag, "%s", inTexts.profileNotSaved);
    return ZEL_ERROR_IN_SAVE_USER_DATA;
  }
  if (setDefaultUserForClient(ioRequest.clientId, ioProfile.userId) != USER_AUTH_SUCCESS) {
    logger()->logWarn(kTag, "%s", inTexts.defaultNotSaved);
    return ZEL_ERROR_IN_SAVE_USER_DATA;
  }
  // Everything else stands; only the status tells of a lost device id.
  const int deviceIdStored = storeDeviceIdInLocalStore(ioRequest.deviceId);
  if (deviceIdStored != USER_AUTH_SUCCESS) logger()->logWarn(kTag, "%s", inTexts.deviceIdNotSaved);
  ioRequest.refreshToken = ioProfile.refresh_token;
  ioRequest.userAccountGuid = ioProfile.userId;
  if (!updateZELRef(ioRequest.session, sessionTokensOf(ioRequest)))
    logger()->logWarn(kTag, "%s", inTexts.sessionNotUpdated);
  return deviceIdStored;
}

// The completion of a token grant, ending in the one callback.
int completeTokenGrant(RequestData& ioRequest, const GrantTexts& inTexts, CallbackText inText,
                       std::string& ioReply, UserProfile& ioProfile) {
  // storeGrant has several exits and calls back from none of them. Keeping the report here gives
  // each exit exactly one callback, made after the store and session work is over.
  const int status = storeGrant(ioRequest, inTexts, ioProfile);
  reportOutcome(ioRequest, inText, status, std::string(), ioReply, ioProfile);
  return status;
}

}  // namespace

int fetchAccessTokenForRefreshToken(RequestData* inRequest) {
  RequestData& request = *inRequest;
  const WorkflowRequest what =
      formRequest(kTokenPath, joinFields({
                                  {"grant_type", "refresh_token", FieldEncoding::Literal},
                                  {"redirect_uri", kClientRedirectUri, FieldEncoding::Literal},
                                  {"client_id", request.clientId},
                                  {"client_secret", request.clientSecret},
                                  {"refresh_token", request.refreshToken},
                                  {"scope", request.scope},
                              }));
  std::string reply;
  const ConnectorResult result = sendWorkflowRequest(request, kRefreshTokenTexts, what, reply);
  UserProfile profile;
  int status = USER_AUTH_SUCCESS;
  if (!readServiceReply(request, kRefreshTokenTexts, CallbackText::Reply, result, reply, profile,
                        status))
    return status;
  return completeTokenGrant(request, kRefreshTokenGrant, CallbackText::Reply, reply, profile);
}

int sendAccessTokenRequestForDeviceToken(RequestData* inRequest, std::string* outReply) {
  RequestData& request = *inRequest;
  const WorkflowRequest what =
      formRequest(kTokenPath, joinFields({
                                  {"grant_type", "device", FieldEncoding::Literal},
                                  {"device_id", request.deviceId},
                                  {"device_token", request.deviceToken},
                                  {"client_id", request.clientId},
                                  {"client_secret", request.clientSecret},
                                  {"scope", request.scope},
                                  {"state", request.state, FieldEncoding::Form, true},
                              }));
  logger()->logInfo(kHelperTag, "setting authproxy credentials in fetchAccessTokenForDeviceToken");
  const ConnectorResult result = sendWorkflowRequest(request, kDeviceTokenTexts, what, *outReply);
  int status = mapHTTPErrorToErrorCode(result);
  if (status == USER_AUTH_SUCCESS && outReply->empty()) {
    logger()->logWarn(kHelperTag,
                      "Unable to get responseMsg in response received during processing of "
                      "fetchAccessTokenForDeviceToken");
    status = ZEL_ERROR_FAILURE;
  } else if (status != USER_AUTH_SUCCESS) {
    logger()->logInfo(kHelperTag, "Failed in HTTPRequest in fetchAccessTokenForDeviceToken");
  }
  return status;
}

int fetchAccessTokenForDeviceToken(RequestData* inRequest) {
  RequestData& request = *inRequest;
  std::string reply;
  int status = sendAccessTokenRequestForDeviceToken(inRequest, &reply);
  if (status != USER_AUTH_SUCCESS) {
    logger()->logWarn(kTag,
                      "Unable to generate accessToken while performing "
                      "fetchAccessTokenForDeviceToken");
    reportOutcome(request, CallbackText::Document, status, std::string(), reply, UserProfile());
    return status;
  }
  UserProfile profile;
  std::string errorText;
  status = parseJsonResponse(reply, profile, errorText);
  if (status != USER_AUTH_SUCCESS) {
    logger()->logWarn("ZELLib_RequestHandler",
                      "Error:%s received from server in fetchAccessTokenForDeviceToken",
                      errorText.c_str());
    reportOutcome(request, CallbackText::Document, status, errorText, reply, profile);
    return status;
  }
  return completeTokenGrant(request, kDeviceTokenGrant, CallbackText::Document, reply, profile);
}
