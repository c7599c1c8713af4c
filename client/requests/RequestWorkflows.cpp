#include "client/requests/RequestWorkflows.h"

#include <atomic>

#include "client/requests/Workflows.h"

namespace {

// A request-type name and the workflow it selects.
struct WorkflowRow {
  const char* requestType;                    // name as the operations set it
  RequestWorkflow RequestWorkflows::*member;  // the workflow's slot in the table
};

// Tried in this order; the first equal name wins.
const WorkflowRow kWorkflowRows[] = {
    {"fetchTokenFromRefreshToken", &RequestWorkflows::fetchAccessTokenForRefreshToken},
    {"fetchTokenFromDeviceToken", &RequestWorkflows::fetchAccessTokenForDeviceToken},
    {"fetchDeviceTokenFromKey", &RequestWorkflows::fetchDeviceTokenForKey},
    {"revokeDeviceToken", &RequestWorkflows::revokeDeviceToken},
    {"fetchAccessTokenFromDeviceToken", &RequestWorkflows::fetchAccessTokenForDeviceToken},
    {"fetchContinueToken", &RequestWorkflows::fetchContinueToken},
    {"KOBLogin", &RequestWorkflows::ZELKOBLogin},
    {"logOutUserForClient", &RequestWorkflows::logOutUserForClient},
};

// The library's own workflows.
constexpr RequestWorkflows kBuiltWorkflows{
    fetchAccessTokenForRefreshToken,
    fetchAccessTokenForDeviceToken,
    fetchDeviceTokenForKey,
    revokeDeviceToken,
    fetchContinueToken,
    ZELKOBLogin,
    logOutUserForClient,
};

// Only ScopedRequestWorkflows changes it; readers load it once per lookup.
std::atomic<const RequestWorkflows*> current{&kBuiltWorkflows};

}  // namespace

const RequestWorkflows& requestWorkflows() { return *current.load(std::memory_order_acquire); }

RequestWorkflow requestWorkflowFor(const std::string& inRequestType) {
  const RequestWorkflows& workflows = requestWorkflows();
  for (const WorkflowRow& row : kWorkflowRows) {
    if (inRequestType == row.requestType) return workflows.*row.member;
  }
  return nullptr;
}

ScopedRequestWorkflows::ScopedRequestWorkflows(const RequestWorkflows& inWorkflows)
    : workflows(inWorkflows), previous(current.exchange(&workflows, std::memory_order_acq_rel)) {}

ScopedRequestWorkflows::~ScopedRequestWorkflows() {
  current.store(previous, std::memory_order_release);
}
