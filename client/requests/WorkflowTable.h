// The table that selects a worker thread's workflow from a request-type
// name (the workflows themselves are declared in Workflows.h). The table in
// force may be read from any thread; only tests put another in force
// (ScopedWorkflowTable).
#pragma once

#include <string>

struct RequestData;

namespace zel::requests {

// Runs one request and calls its callback once; nobody uses the result.
using RequestWorkflow = int (*)(RequestData* inRequest);

// One pointer per workflow, each set by its member's name. The library's own
// table sets every one; a test's table may leave one null, and then no
// workflow runs for the names that select it.
struct WorkflowTable {
  RequestWorkflow fetchAccessTokenForRefreshToken;  // refresh-token grant
  RequestWorkflow fetchAccessTokenForDeviceToken;   // device-token grant, both names
  RequestWorkflow fetchDeviceTokenForKey;           // sign-in by key
  RequestWorkflow revokeDeviceToken;                // revocation of a device token
  RequestWorkflow fetchContinueToken;               // continue token for another client
  RequestWorkflow ZELKOBLogin;                      // device sign-in with user name and password
  RequestWorkflow logOutUserForClient;              // sign-out from one client
};

// The table in force.
const WorkflowTable& workflowTable();

// The workflow a request-type name selects in the table in force, trying
// the names in their fixed order; null for an unknown name or a workflow
// the table lacks.
RequestWorkflow requestWorkflowFor(const std::string& inRequestType);

// Tests only: puts a table in force for the life of the guard and restores
// the one before it. The table is copied; scopes end in reverse order.
class ScopedWorkflowTable {
 public:
  explicit ScopedWorkflowTable(const WorkflowTable& inTable);
  ~ScopedWorkflowTable();
  ScopedWorkflowTable(const ScopedWorkflowTable&) = delete;
  ScopedWorkflowTable& operator=(const ScopedWorkflowTable&) = delete;

 private:
  WorkflowTable table;            // the table this scope puts in force
  const WorkflowTable* previous;  // the table in force before, restored at the end
};

}  // namespace zel::requests
