// Each connector result reaches the status code the client reports for it.
#include <gtest/gtest.h>

#include "ZELLib.h"
#include "client/net/ConnectorResult.h"
#include "client/session/StatusCodes.h"

namespace {

// The numbers callers and logs see, written out rather than taken from the enum.
TEST(ConnectorResultTest, EachResultHasItsNumber) {
  const struct {
    ConnectorResult result;  // the enum's name
    int number;              // the number it stands for
  } cases[] = {
      {CONNECTOR_REQUEST_REFUSED, -1},
      {CONNECTOR_OK, 0},
      {CONNECTOR_TIMED_OUT, 2},
      {CONNECTOR_CANCELLED, 5},
      {CONNECTOR_SOCKET_ERROR, 65},
      {CONNECTOR_NAME_RESOLUTION_ERROR, 66},
      {CONNECTOR_NET_SERVICES_ERROR, 67},
      {CONNECTOR_HTTP_ERROR, 68},
      {CONNECTOR_PROXY_ERROR, 69},
      {CONNECTOR_TLS_ERROR, 70},
      {CONNECTOR_UNTRUSTED_ROOT, 97},
      {CONNECTOR_NO_ROOT, 98},
      {CONNECTOR_EXPIRED_CERTIFICATE, 99},
      {CONNECTOR_PROXY_AUTH_REQUIRED, 190},
      {CONNECTOR_PROXY_AUTH_FAILED, 191},
      {CONNECTOR_HTTP_STATUS_FIRST, 401},
      {CONNECTOR_HTTP_STATUS_LAST, 599},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(static_cast<int>(c.result), c.number);
  }
}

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
