// Each connector result reaches the status code the client reports for it.
#include <gtest/gtest.h>

#include "ZELLib.h"
#include "client/net/ConnectorResult.h"
#include "client/session/StatusCodes.h"

namespace {

TEST(ConnectorResultTest, EveryResultMapsToItsStatusCode) {
  const struct {
    int result;  // what the connector returns
    int status;  // the status code the host sees
  } cases[] = {
      {CONNECTOR_OK, USER_AUTH_SUCCESS},
      {CONNECTOR_TIMED_OUT, ZEL_ERROR_TIMEOUT},
      {CONNECTOR_CANCELLED, ZEL_ERROR_FAILURE},
      {CONNECTOR_SOCKET_ERROR, ZEL_ERROR_HTTPFAILURE},
      {CONNECTOR_NAME_RESOLUTION_ERROR, ZEL_ERROR_HTTPFAILURE},
      {CONNECTOR_NET_SERVICES_ERROR, ZEL_ERROR_HTTPFAILURE},
      {CONNECTOR_HTTP_ERROR, ZEL_ERROR_HTTPFAILURE},
      {CONNECTOR_PROXY_ERROR, ZEL_ERROR_HTTPFAILURE},
      {CONNECTOR_TLS_ERROR, ZEL_ERROR_SSLFAILURE},
      {CONNECTOR_UNTRUSTED_ROOT, ZEL_ERROR_SSLFAILURE},
      {CONNECTOR_NO_ROOT, ZEL_ERROR_SSLFAILURE},
      {CONNECTOR_EXPIRED_CERTIFICATE, ZEL_ERROR_SSLFAILURE},
      {CONNECTOR_PROXY_AUTH_REQUIRED, ZEL_ERROR_AUTH_PROXY_REQUIRED},
      {CONNECTOR_PROXY_AUTH_FAILED, ZEL_ERROR_AUTH_PROXY_FAILED},
      {CONNECTOR_HTTP_STATUS_FIRST, 401},
      {CONNECTOR_HTTP_STATUS_LAST, 599},
      {CONNECTOR_REQUEST_REFUSED, ZEL_UNKNOWN_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(mapHTTPErrorToErrorCode(c.result), c.status);
  }
}

}  // namespace
