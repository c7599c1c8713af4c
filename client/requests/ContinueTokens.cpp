// The continue-token workflow: the service's answer goes to the host as it
// came; nothing is stored and the session stays as it is.
#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/requests/FormEncoding.h"
#include "client/requests/RequestData.h"
#include "client/requests/RequestRoad.h"
#include "client/requests/Workflows.h"

using zel::requests::CallbackText;
using zel::requests::FieldEncoding;
using zel::requests::formRequest;
using zel::requests::joinFields;
using zel::requests::ProcessingLine;
using zel::requests::readServiceReply;
using zel::requests::reportOutcome;
using zel::requests::sendWorkflowRequest;
using zel::requests::WorkflowRequest;
using zel::requests::WorkflowTexts;

namespace {

const WorkflowTexts kContinueTokenTexts = {
    "fetchContinueToken", "ZELLib", ProcessingLine::AfterSave,
    "Unable to get responseMsg in response received in fetchContinueToken!",
    "Error :%s received from server in fetchContinueToken"};

}  // namespace

int fetchContinueToken(RequestData* inRequest) {
  RequestData& request = *inRequest;
  const WorkflowRequest what =
      formRequest("/zel/jumptoken/v1",
                  joinFields({
                      {"bearer_token", request.bearerToken},
                      {"target_client_id", request.clientId},
                      {"target_redirect_uri", request.redirectUri, FieldEncoding::Form, true},
                      {"target_scope", request.scope, FieldEncoding::Form, true},
                      {"target_response_type", request.responseType, FieldEncoding::Form, true},
                      {"locale", request.locale, FieldEncoding::Form, true},
                  }));
  std::string reply;
  const ConnectorResult result = sendWorkflowRequest(request, kContinueTokenTexts, what, reply);
  // Only an error member is looked for; the profile read is not used.
  UserProfile profile;
  int status = USER_AUTH_SUCCESS;
  if (!readServiceReply(request, kContinueTokenTexts, CallbackText::Reply, result, reply, profile,
                        status))
    return status;
  Logger::getInstance()->logWarn("ZELLib_RequestHandler", "Successfully retreived Continue token");
  reportOutcome(request, CallbackText::Reply, USER_AUTH_SUCCESS, std::string(), reply, profile);
  return USER_AUTH_SUCCESS;
}
