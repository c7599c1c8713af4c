// The workflows a worker thread runs, one per family of requests, and the
// table of request-type names that selects them. The table in force may be
// read from any thread; only tests put another in force (ScopedRequestWorkflows).
#pragma once

#include <string>

struct RequestData;

// Runs one request and calls its callback once; nobody uses the result.
using RequestWorkflow = int (*)(RequestData* inRequest);

// One pointer per workflow; null for a workflow this build does not have.
struct RequestWorkflows {
  RequestWorkflow fetchAccessTokenForRefreshToken;  // refresh-token grant
  RequestWorkflow fetchAccessTokenForDeviceToken;   // device-token grant, both names
  RequestWorkflow fetchDeviceTokenForKey;           // sign-in by key
  RequestWorkflow revokeDeviceToken;                // revocation of a device token
  RequestWorkflow fetchContinueToken;               // continue token for another client
  RequestWorkflow ZELKOBLogin;                      // device sign-in with user name and password
  RequestWorkflow logOutUserForClient;              // sign-out from one client
};

// The table in force.
const RequestWorkflows& requestWorkflows();

// The workflow a request-type name selects in the table in force, trying
// the names in their fixed order; null for an unknown name or a workflow
// the table lacks.
RequestWorkflow requestWorkflowFor(const std::string& inRequestType);

// Tests only: puts a table in force for the life of the guard and restores
// the one before it. The table is copied; scopes end in reverse order.
class ScopedRequestWorkflows {
 public:
  explicit ScopedRequestWorkflows(const RequestWorkflows& inWorkflows);
  ~ScopedRequestWorkflows();
  ScopedRequestWorkflows(const ScopedRequestWorkflows&) = delete;
  ScopedRequestWorkflows& operator=(const ScopedRequestWorkflows&) = delete;

 private:
  RequestWorkflows workflows;        // the table this scope puts in force
  const RequestWorkflows* previous;  // the table in force before, restored at the end
};
