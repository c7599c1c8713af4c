// What a finished transfer means: libcurl's result codes and OpenSSL's
// verdicts on a certificate chain as connector results, each failure with its
// "Stream error" line, and the HTTP status of a reply that arrived as a
// result. Tables only; any thread may call them.
#pragma once

#include <curl/curl.h>

#include "client/net/ConnectorResult.h"

namespace zel::net {

// Domains of the "Stream error" log line: where a failure arose.
enum StreamErrorDomain {
  kDomainOther = -1,                // anything not listed below
  kDomainPOSIX = 1,                 // connect, send, receive, memory
  kDomainSSL = 3,                   // TLS handshake and certificates
  kDomainHTTP = 4,                  // the reply or the challenge is not usable HTTP
  kDomainNetDB = 12,                // name resolution
  kDomainSystemConfiguration = 17,  // proxy handshake and proxy settings
};

// The result of a transfer that ended in a failure, with its log line.
[[nodiscard]] ConnectorResult classifyTransferError(CURL* easy, CURLcode code);

// The result of a reply that arrived, by its HTTP status, with its log lines.
[[nodiscard]] ConnectorResult classifyStatus(long status);

}  // namespace zel::net
