// Revocation of a device token and sign-out from one client. The user's
// local data goes whatever the service answers, and the callback's status is
// that removal's; the service's answer reaches the host only as the text.
#include <string>
#include <vector>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/records/ClientRecords.h"
#include "client/replies/ResponseParser.h"
#include "client/requests/FormEncoding.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestRoad.h"
#include "client/requests/RequestThread.h"
#include "client/requests/Workflows.h"

using zel::requests::appendFields;
using zel::requests::FieldEncoding;
using zel::requests::ProcessingLine;
using zel::requests::sendWorkflowRequest;
using zel::requests::sessionTokensOf;
using zel::requests::WorkflowRequest;
using zel::requests::WorkflowTexts;
using zel::session::ZELSessionTokens;

namespace {

const char kTag[] = "ZELLib";
const char kHandlerTag[] = "ZELLib_RequestHandler";

Logger* logger() { return Logger::getInstance(); }

// The texts of one workflow that ends in the revocation.
struct RevocationTexts {
  WorkflowTexts road;      // the send's lines
  const char* notRevoked;  // WARN format, %d the connector's result
};

const RevocationTexts kRevokeTexts = {
    {"revokeDeviceToken", kTag, ProcessingLine::BeforeSave, nullptr, nullptr},
    "Unable to revoke device token, HTTP_Status=%d"};
const RevocationTexts kLogOutTexts = {
    {"logOutUserForClient", kTag, ProcessingLine::BeforeSave, nullptr, nullptr},
    "Unable to revoke device token in logOutUserForClient API, HTTP_Status=%d"};

// Asks the service to invalidate the device token, then removes the user's
// data; the callback gets the removal's status and the service's reply.
int revokeAndRemove(RequestData& ioRequest, const RevocationTexts& inTexts) {
  // The token travels in the query, encoded; the connector logs the path
  // only up to the "?".
  WorkflowRequest what;
  what.path = "/zel/invalidate_token/v1?";
  appendFields(what.path, {
                              {"token_type", "device_token", FieldEncoding::Literal},
                              {"token", ioRequest.deviceToken},
                              {"cascading", "all", FieldEncoding::Literal},
                          });
  std::string reply;
  const ConnectorResult result = sendWorkflowRequest(ioRequest, inTexts.road, what, reply);
  if (result != CONNECTOR_OK) logger()->logWarn(kTag, inTexts.notRevoked, static_cast<int>(result));
  // No refresh token of this session outlives the revocation.
  const ZELSessionTokens tokens = sessionTokensOf(ioRequest);
  static_cast<void>(updateZELRef(ioRequest.session, tokens));  // never null here
  const int status = removeUserDataFromLocalStore(ioRequest.userAccountGuid);
  if (status != USER_AUTH_SUCCESS)
    logger()->logWarn(kTag, "Unable to remove device token from the local store, ZELLib error : %d",
                      status);
  // Again, so that a grant that ended meanwhile leaves nothing behind.
  static_cast<void>(updateZELRef(ioRequest.session, tokens));  // never null here either
  invokeClientCallbackFn(ioRequest.session, ioRequest.callback, status, reply);
  return status;
}

// Ends a sign-out that sends no request: status and the empty text.
int endSignOut(RequestData& ioRequest, int inStatus) {
  invokeClientCallbackFn(ioRequest.session, ioRequest.callback, inStatus, std::string());
  return inStatus;
}

}  // namespace

int revokeDeviceToken(RequestData* inRequest) { return revokeAndRemove(*inRequest, kRevokeTexts); }

int logOutUserForClient(RequestData* inRequest) {
  RequestData& request = *inRequest;
  const std::string& clientId = request.clientId;
  const std::string& userGuid = request.userAccountGuid;
  std::string defaultUserGuid;
  int status = fetchDefaultUserGUIDForClientID(request.clientId, defaultUserGuid);
  if (status != USER_AUTH_SUCCESS) {
    logger()->logWarn(kHandlerTag, "Error:%d in fetching default user for a clientID:%s", status,
                      clientId.c_str());
    return endSignOut(request, status);
  }
  if (request.userAccountGuid != defaultUserGuid) {
    logger()->logWarn(kHandlerTag,
                      "User we are trying to logout is not default for clientID:%s, default user "
                      "for clientId is %s",
                      clientId.c_str(), defaultUserGuid.c_str());
    return endSignOut(request, ZEL_ERROR_FAILURE);
  }
  std::vector<std::string> clientIds;
  status = fetchClientsWithUserAsDefault(request.userAccountGuid, clientIds);
  if (status != USER_AUTH_SUCCESS) {
    logger()->logWarn(kHandlerTag, "Error:%d in fetching list of clients for user:%s", status,
                      userGuid.c_str());
    return endSignOut(request, status);
  }
  if (clientIds.size() >= 2) {
    // Still signed in for another client: only this client lets go.
    status = removeDefaultUserForClient(request.clientId);
    if (status != USER_AUTH_SUCCESS)
      logger()->logWarn(kHandlerTag, "Error:%d in removing default user for clientID %s", status,
                        clientId.c_str());
    return endSignOut(request, status);
  }
  return revokeAndRemove(request, kLogOutTexts);
}
