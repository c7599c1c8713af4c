// One HTTP request sent synchronously on the calling thread (libcurl's multi
// interface): fixed header fields, the proxy from the environment with one
// repeat after a 407 challenge, a time limit per attempt and the cancel port.
// A connector serves one request on one thread and keeps only its proxy pair;
// connectors of different threads run at the same time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "client/net/ConnectorResult.h"

namespace zel::net {

// Header fields by name, in ascending name order.
using HTTPHeaderMap = std::map<std::string, std::string>;

}  // namespace zel::net

struct HTTPRequestMessage;
struct HTTPRequestRecord;
struct HTTPResponseHeader;

class HTTPConnector {
 public:
  HTTPConnector();
  ~HTTPConnector();  // wipes the proxy password
  HTTPConnector(const HTTPConnector&) = delete;
  HTTPConnector& operator=(const HTTPConnector&) = delete;

  // Stores the proxy pair for a 407 challenge; an empty user name is refused
  // (nothing stored), an empty password is fine.
  [[nodiscard]] bool setProxyCredentials(const std::string& inUserName,
                                         const std::string& inPassword);

  // Sends inMethod to inServerURL + inURLPath with the fixed fields, then
  // the entries of inRequestHeaders (null counts as empty; an entry replaces
  // a fixed field of the same name) and inBody, which must stay unchanged
  // until the call returns. outResponseHeaders and outResponseBody may be
  // null; the body is filled whenever a reply arrived, whatever its status.
  // Each attempt waits at most inTimeLimitSeconds.
  [[nodiscard]] ConnectorResult SendHTTPRequest(
      const std::string& inServerURL, const std::string& inURLPath, const std::string& inMethod,
      const zel::net::HTTPHeaderMap* inRequestHeaders, const std::string& inBody,
      zel::net::HTTPHeaderMap* outResponseHeaders, std::string* outResponseBody,
      int inTimeLimitSeconds);

 private:
  // One attempt at inRequest. The first makes the request message in
  // ioRequest, the second sends that same message again; outResponseHeader
  // receives the reply's status and fields when one arrived.
  [[nodiscard]] ConnectorResult executeRequest(std::unique_ptr<HTTPRequestMessage>& ioRequest,
                                               HTTPResponseHeader& outResponseHeader,
                                               const HTTPRequestRecord& inRequest);

  // The reply's bytes up to the first NUL; false (out unchanged) when none came.
  static bool readResponseBody(const std::string& inResponseMessage, std::string* outBody);
  // The reply's fields into the map; false when the header is incomplete or empty.
  static bool readResponseHeaders(const HTTPResponseHeader& inResponseHeader,
                                  zel::net::HTTPHeaderMap* outHeaders);

  std::string proxyUserName;  // proxy user for a 407 challenge; empty until set
  std::string proxyPassword;  // its password; never logged
};
