#include "client/net/TransferResults.h"

#include "base/logging/Logger.h"

namespace zel::net {

namespace {

const char* const kTag = "ZELLib";

// HTTP status of a proxy authentication challenge.
const long kProxyAuthenticationStatus = 407;

// A failed transfer, by libcurl's code. Codes not listed are TLS or other
// failures (70), or need the certificate check's verdict (below).
struct TransferErrorRow {
  CURLcode code;           // libcurl's result of the transfer
  int domain;              // StreamErrorDomain for the log line
  ConnectorResult result;  // what the attempt returns
};

const TransferErrorRow kTransferErrorRows[] = {
    {CURLE_COULDNT_RESOLVE_HOST, kDomainNetDB, CONNECTOR_NAME_RESOLUTION_ERROR},
    {CURLE_COULDNT_RESOLVE_PROXY, kDomainNetDB, CONNECTOR_NAME_RESOLUTION_ERROR},
    {CURLE_COULDNT_CONNECT, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_SEND_ERROR, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_RECV_ERROR, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_GOT_NOTHING, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_PARTIAL_FILE, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_INTERFACE_FAILED, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_OUT_OF_MEMORY, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_WRITE_ERROR, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_OPERATION_TIMEDOUT, kDomainPOSIX, CONNECTOR_SOCKET_ERROR},
    {CURLE_WEIRD_SERVER_REPLY, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_HTTP2, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_HTTP2_STREAM, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_BAD_CONTENT_ENCODING, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_TOO_MANY_REDIRECTS, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_HTTP_RETURNED_ERROR, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_FILESIZE_EXCEEDED, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    // The URL's scheme was checked before sending: here the reply had no
    // status line libcurl could read (or a status of four digits).
    {CURLE_UNSUPPORTED_PROTOCOL, kDomainHTTP, CONNECTOR_HTTP_ERROR},
    {CURLE_PROXY, kDomainSystemConfiguration, CONNECTOR_PROXY_ERROR},
    {CURLE_PEER_FAILED_VERIFICATION, kDomainSSL, CONNECTOR_TLS_ERROR},
    {CURLE_SSL_CONNECT_ERROR, kDomainSSL, CONNECTOR_TLS_ERROR},
    {CURLE_SSL_CERTPROBLEM, kDomainSSL, CONNECTOR_TLS_ERROR},
    {CURLE_SSL_CIPHER, kDomainSSL, CONNECTOR_TLS_ERROR},
    {CURLE_SSL_CACERT_BADFILE, kDomainSSL, CONNECTOR_TLS_ERROR},
    {CURLE_SSL_ISSUER_ERROR, kDomainSSL, CONNECTOR_TLS_ERROR},
    {CURLE_URL_MALFORMAT, kDomainOther, CONNECTOR_REQUEST_REFUSED},
};

// OpenSSL's verdict on a certificate chain that failed verification
// (X509_V_ERR_*); every other verdict, a host name that does not match
// included, is a plain TLS failure.
struct VerifyResultRow {
  long verifyResult;       // CURLINFO_SSL_VERIFYRESULT
  ConnectorResult result;  // what the attempt returns
};

const VerifyResultRow kVerifyResultRows[] = {
    {2, CONNECTOR_NO_ROOT},               // unable to get issuer certificate
    {10, CONNECTOR_EXPIRED_CERTIFICATE},  // certificate has expired
    {18, CONNECTOR_UNTRUSTED_ROOT},       // self-signed certificate
    {19, CONNECTOR_UNTRUSTED_ROOT},       // self-signed certificate in the chain
    {20, CONNECTOR_NO_ROOT},              // unable to get local issuer certificate
    {21, CONNECTOR_NO_ROOT},              // unable to verify the first certificate
};

Logger* logger() { return Logger::getInstance(); }

}  // namespace

ConnectorResult classifyTransferError(CURL* easy, CURLcode code) {
  int domain = kDomainOther;
  ConnectorResult result = CONNECTOR_TLS_ERROR;
  for (const TransferErrorRow& row : kTransferErrorRows) {
    if (row.code == code) {
      domain = row.domain;
      result = row.result;
      break;
    }
  }
  logger()->logError(kTag, "Stream error: %d, %d", domain, static_cast<int>(code));
  logger()->logDebug(kTag, "Transfer failed: %s", curl_easy_strerror(code));
  if (code != CURLE_PEER_FAILED_VERIFICATION) return result;
  long verifyResult = 0;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  if (verifyResult == 0) curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &verifyResult);
  logger()->logDebug(kTag, "Certificate verification result: %ld", verifyResult);
  for (const VerifyResultRow& row : kVerifyResultRows) {
    if (row.verifyResult == verifyResult) return row.result;
  }
  return result;
}

ConnectorResult classifyStatus(long status) {
  logger()->logDebug(kTag, "HTTP status code received: %d.", static_cast<int>(status));
  if (status == kProxyAuthenticationStatus) {
    logger()->logError(
        kTag, "HTTP Request Status code received: 407. The proxy requires authentication.");
    return CONNECTOR_PROXY_AUTH_REQUIRED;
  }
  if (status >= CONNECTOR_HTTP_STATUS_FIRST && status <= CONNECTOR_HTTP_STATUS_LAST) {
    logger()->logError(kTag, "received response code %d", static_cast<int>(status));
    return static_cast<ConnectorResult>(status);
  }
  return CONNECTOR_OK;
}

}  // namespace zel::net
