// The road every request workflow takes on its worker thread: the proxy pair
// handed to a connector of its own, the one send, the proxy pair saved, the
// reply checked and parsed, and the one callback. Each workflow is a row of
// texts and a short call of these steps. Runs on worker threads; the record
// belongs to the calling worker, the session is shared under its own lock.
#pragma once

#include <string>

#include "client/net/HTTPConnector.h"
#include "client/records/UserProfile.h"

class ZELLibData;
struct RequestData;

// Hands the session's proxy pair to the connector. A session without a
// proxy user name first takes the stored pair (a pair set on the session
// meanwhile and its Remember Me choice stay). False when there is no
// session, no stored pair to take, or the connector refuses the pair.
[[nodiscard]] bool setProxyCredentialsForHTTPRequest(ZELLibData* inSession,
                                                     HTTPConnector* ioConnector);

// After a request that met no proxy authentication failure: saves the
// session's pair when Remember Me is on and it differs from the stored one.
// False when there was a pair to save and it could not be saved.
[[nodiscard]] bool setProxyCredentialsInLocalStoreIfRequired(ZELLibData* inSession,
                                                             int inConnectorResult);

namespace zel::requests {

// Where the "Processing HTTP response received" line of a workflow stands.
enum class ProcessingLine {
  AfterSave,   // after the proxy pair was saved
  BeforeSave,  // before it
  None,        // not written
};

// The texts that tell one workflow's lines from another's.
struct WorkflowTexts {
  const char* name;               // the workflow's name in the road's lines
  const char* tag;                // tag of the lines around the send
  ProcessingLine processingLine;  // where the DEBUG line about the reply goes
  const char* emptyReply;         // WARN for an empty reply
  const char* serviceError;       // WARN format under "ZELLib_RequestHandler", %s the error text
};

// What one workflow sends besides the connector's fixed fields. The path and
// the body may carry credentials, so they are wiped when it goes.
struct WorkflowRequest {
  ~WorkflowRequest();

  std::string path;                 // URL path after the record's base URL, query included
  zel::net::HTTPHeaderMap headers;  // the workflow's own header fields
  std::string body;                 // the body; empty for none
};

// The token endpoint of the grants and the redirect URI they name.
extern const char kTokenPath[];          // "/zel/token/v1"
extern const char kClientRedirectUri[];  // "oak-app1://path"

// A POST of a form body to inPath.
WorkflowRequest formRequest(const char* inPath, std::string inBody);

// Connector, proxy pair, the one POST with its 30-second limit, the proxy
// save; outReply receives the reply body (empty when none came).
[[nodiscard]] ConnectorResult sendWorkflowRequest(RequestData& ioRequest,
                                                  const WorkflowTexts& inTexts,
                                                  const WorkflowRequest& inWhat,
                                                  std::string& outReply);

// The text a workflow's callback receives.
enum class CallbackText {
  Reply,     // the service's reply as it came
  Document,  // the callback document of the request type
};

// Calls the host's callback of the request once, with the reply as received
// or with the callback document made of the outcome; ioReply is wiped then.
void reportOutcome(RequestData& ioRequest, CallbackText inText, int inStatus,
                   const std::string& inErrorText, std::string& ioReply,
                   const UserProfile& inProfile);

// The reply checks every parsing workflow shares: a connector failure, an
// empty reply and a reply that does not parse, or carries the service's
// error, are reported (the callback is then made) and give false with the
// status reported. True with the parsed profile otherwise.
[[nodiscard]] bool readServiceReply(RequestData& ioRequest, const WorkflowTexts& inTexts,
                                    CallbackText inText, ConnectorResult inResult,
                                    std::string& ioReply, UserProfile& outProfile, int& outStatus);

}  // namespace zel::requests
