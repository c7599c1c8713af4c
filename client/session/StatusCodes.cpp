#include "client/session/StatusCodes.h"

#include "ZELLib.h"

// Each row names its code by the constant's own identifier, so a name can
// never drift from the header.
#define ZEL_STATUS_ROW(code) \
  { code, #code }

namespace zel::session {

// ZEL_STATUS_ROW(ZEL_ERROR_TIMEOUT) expands to { ZEL_ERROR_TIMEOUT, "ZEL_ERROR_TIMEOUT" }. The
// ascending order is kept by hand. Should two rows share a code, the session's map keeps the
// first, because it is filled with emplace.
const StatusCodeRow kStatusCodeRows[] = {
    ZEL_STATUS_ROW(USER_AUTH_SUCCESS),
    ZEL_STATUS_ROW(ZEL_ERROR_FAILURE),
    ZEL_STATUS_ROW(ZEL_ERROR_INVALID_ARGUMENTS),
    ZEL_STATUS_ROW(ZEL_ERROR_TIMEOUT),
    ZEL_STATUS_ROW(ZEL_ERROR_HTTPFAILURE),
    ZEL_STATUS_ROW(ZEL_ERROR_SSLFAILURE),
    ZEL_STATUS_ROW(ZEL_ERROR_AUTH_PROXY_REQUIRED),
    ZEL_STATUS_ROW(ZEL_ERROR_AUTH_PROXY_FAILED),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_ACCESS_IDP),
    ZEL_STATUS_ROW(ZEL_ERROR_ANOTHER_REQUEST_IN_PROCESS),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_READ_USER_DATA),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_SAVE_USER_DATA),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_REMOVE_USER_DATA),
    ZEL_STATUS_ROW(ZEL_ERROR_USER_DATA_NOT_PRESENT),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_READ_DEVICE_TOKEN),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_SAVE_DEVICE_TOKEN),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN),
    ZEL_STATUS_ROW(ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT),
    ZEL_STATUS_ROW(ZEL_ERROR_INVALID_DEVICE_TOKEN),
    ZEL_STATUS_ROW(ZEL_ERROR_CLIENTID_NOT_PRESENT),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_FETCH_USER_ACCOUNTS),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_SAVE_USER_FOR_CLIENTID),
    ZEL_STATUS_ROW(ZEL_ERROR_DEVICE_ID_NOT_PRESENT),
    ZEL_STATUS_ROW(ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT),
    ZEL_STATUS_ROW(ZEL_ERROR_ACCESS_DENIED),
    ZEL_STATUS_ROW(ZEL_ERROR_INVALID_REQUEST),
    ZEL_STATUS_ROW(ZEL_ERROR_INVALID_CLIENT),
    ZEL_STATUS_ROW(ZEL_ERROR_INVALID_GRANT),
    ZEL_STATUS_ROW(ZEL_ERROR_UNAUTHORIZED_CLIENT),
    ZEL_STATUS_ROW(ZEL_ERROR_UNSUPPORTED_RESPONSE_TYPE),
    ZEL_STATUS_ROW(ZEL_ERROR_INVALID_SCOPE),
    ZEL_STATUS_ROW(ZEL_ERROR_UNSUPPORTED_GRANT_TYPE),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_GET_PROFILE_DATA_FROM_IDP),
    ZEL_STATUS_ROW(ZEL_ERROR_TOU_CHANGED),
    ZEL_STATUS_ROW(ZEL_ERROR_IN_REVOKE_DEVICE_TOKEN),
    ZEL_STATUS_ROW(ZEL_UNKNOWN_ERROR),
};

#undef ZEL_STATUS_ROW

// Computed here because the header declares the array without a size, so other sources cannot
// apply sizeof to it. New rows are counted automatically.
const std::size_t kStatusCodeRowCount = sizeof(kStatusCodeRows) / sizeof(kStatusCodeRows[0]);

}  // namespace zel::session

namespace {

// Error name of a service reply and its code, in the order they are tried.
struct IdpErrorRow {
  const char* name;  // the error name exactly as the service sends it
  int code;          // the status code it maps to
};

// "bad_request" and "invalid_credentials" have codes but no named constant.
const IdpErrorRow kIdpErrorRows[] = {
    {"access_denied", ZEL_ERROR_ACCESS_DENIED},
    {"invalid_request", ZEL_ERROR_INVALID_REQUEST},
    {"invalid_client", ZEL_ERROR_INVALID_CLIENT},
    {"unauthorized_client", ZEL_ERROR_UNAUTHORIZED_CLIENT},
    {"invalid_scope", ZEL_ERROR_INVALID_SCOPE},
    {"invalid_grant", ZEL_ERROR_INVALID_GRANT},
    {"unsupported_grant_type", ZEL_ERROR_UNSUPPORTED_GRANT_TYPE},
    {"unsupported_response_type", ZEL_ERROR_UNSUPPORTED_RESPONSE_TYPE},
    {"bad_request", 88},
    {"invalid_credentials", 89},
};

}  // namespace

// The match is exact and case-sensitive: "invalid_grant" gives ZEL_ERROR_INVALID_GRANT, but
// "Invalid_Grant" or an empty name falls through to ZEL_ERROR_FAILURE.
int mapIDPErrorToErrorCode(const std::string& inErrorName) {
  for (const IdpErrorRow& row : kIdpErrorRows) {
    if (inErrorName == row.name) return row.code;
  }
  return ZEL_ERROR_FAILURE;
}

int mapHTTPErrorToErrorCode(int inConnectorResult) {
  switch (inConnectorResult) {
    case 0:
      return USER_AUTH_SUCCESS;
    case 2:
      return ZEL_ERROR_TIMEOUT;
    case 5:
      return ZEL_ERROR_FAILURE;
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
      return ZEL_ERROR_HTTPFAILURE;
    case 70:
    case 97:
    case 98:
    case 99:
      return ZEL_ERROR_SSLFAILURE;
    case 190:
      return ZEL_ERROR_AUTH_PROXY_REQUIRED;
    case 191:
      return ZEL_ERROR_AUTH_PROXY_FAILED;
    // Leaves the switch for the range test below, where 404 returns 404 but 400 lies outside and
    // becomes ZEL_UNKNOWN_ERROR. ZELLibData::getErrorCodeName uses the same bounds to build names
    // such as HTTP_ERROR_404, so change both together.
    default:
      break;
  }
  // The HTTP status of a reply that reported failure passes unchanged.
  if (inConnectorResult >= 401 && inConnectorResult <= 599) return inConnectorResult;
  return ZEL_UNKNOWN_ERROR;
}
