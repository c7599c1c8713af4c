#include "client/requests/WorkflowTable.h"

#include <atomic>

#include "client/requests/Workflows.h"

namespace zel::requests {

namespace {

// A request-type name and the workflow it selects.
struct WorkflowRow {
  const char* requestType;                 // name as the operations set it
  RequestWorkflow WorkflowTable::*member;  // the workflow's slot in the table
};

// Tried in this order; the first equal name wins.
constexpr WorkflowRow kWorkflowRows[] = {
    {"fetchTokenFromRefreshToken", &WorkflowTable::fetchAccessTokenForRefreshToken},
    {"fetchTokenFromDeviceToken", &WorkflowTable::fetchAccessTokenForDeviceToken},
    {"fetchDeviceTokenFromKey", &WorkflowTable::fetchDeviceTokenForKey},
    {"revokeDeviceToken", &WorkflowTable::revokeDeviceToken},
    {"fetchAccessTokenFromDeviceToken", &WorkflowTable::fetchAccessTokenForDeviceToken},
    {"fetchContinueToken", &WorkflowTable::fetchContinueToken},
    {"KOBLogin", &WorkflowTable::ZELKOBLogin},
    {"logOutUserForClient", &WorkflowTable::logOutUserForClient},
};

// The library's own workflows, each put in its slot by name, so a slot
// added or moved in the struct cannot take another's workflow.
constexpr WorkflowTable builtWorkflowTable() {
  WorkflowTable table{};
  table.fetchAccessTokenForRefreshToken = ::fetchAccessTokenForRefreshToken;
  table.fetchAccessTokenForDeviceToken = ::fetchAccessTokenForDeviceToken;
  table.fetchDeviceTokenForKey = ::fetchDeviceTokenForKey;
  table.revokeDeviceToken = ::revokeDeviceToken;
  table.fetchContinueToken = ::fetchContinueToken;
  table.ZELKOBLogin = ::ZELKOBLogin;
  table.logOutUserForClient = ::logOutUserForClient;
  return table;
}

constexpr WorkflowTable kBuiltWorkflows = builtWorkflowTable();

// Only ScopedWorkflowTable changes it; readers load it once per lookup.
std::atomic<const WorkflowTable*> current{&kBuiltWorkflows};

}  // namespace

const WorkflowTable& workflowTable() { return *current.load(std::memory_order_acquire); }

RequestWorkflow requestWorkflowFor(const std::string& inRequestType) {
  const WorkflowTable& table = workflowTable();
  for (const WorkflowRow& row : kWorkflowRows) {
    if (inRequestType == row.requestType) return table.*row.member;
  }
  return nullptr;
}

ScopedWorkflowTable::ScopedWorkflowTable(const WorkflowTable& inTable)
    : table(inTable), previous(current.exchange(&table, std::memory_order_acq_rel)) {}

ScopedWorkflowTable::~ScopedWorkflowTable() { current.store(previous, std::memory_order_release); }

}  // namespace zel::requests
