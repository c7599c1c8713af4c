// The result numbers of one HTTP request through the connector; callers map
// them to status codes. Plain values, usable from any thread.
#pragma once

// Every value HTTPConnector::SendHTTPRequest returns. Besides the named
// numbers it returns the reply's HTTP status itself for 401..599 (but 407).
enum ConnectorResult : int {
  CONNECTOR_REQUEST_REFUSED = -1,  // nothing sent: a URL, method or header field that cannot go
                                   // out as it stands, or no request could be made
  CONNECTOR_OK = 0,                // the reply arrived and its status is not 407 and not in
                                   // 401..599 (1xx-3xx, 400, 600 and above, or no status line)
  CONNECTOR_TIMED_OUT = 2,         // the time limit passed before the reply was complete
  CONNECTOR_CANCELLED = 5,      // a cancel message ended the wait, or a 407 challenge could not be
                                // answered with the proxy credentials
  CONNECTOR_SOCKET_ERROR = 65,  // connecting, sending or receiving failed
  CONNECTOR_NAME_RESOLUTION_ERROR = 66,  // the host or proxy name could not be resolved
  CONNECTOR_NET_SERVICES_ERROR = 67,     // a network service failed (unused with libcurl)
  CONNECTOR_HTTP_ERROR = 68,             // the reply was not usable HTTP, or its body
                                         // passed the bound
  CONNECTOR_PROXY_ERROR = 69,            // the proxy handshake or proxy settings failed
  CONNECTOR_TLS_ERROR = 70,              // any other TLS failure (a host name that does not
                                         // match included) or any unlisted failure
  CONNECTOR_UNTRUSTED_ROOT = 97,         // the certificate chain ends in an untrusted root
  CONNECTOR_NO_ROOT = 98,                // the certificate chain does not reach a root
  CONNECTOR_EXPIRED_CERTIFICATE = 99,    // a certificate of the chain has expired
  CONNECTOR_PROXY_AUTH_REQUIRED = 190,   // the repeated request met 407 again, no proxy user name
  CONNECTOR_PROXY_AUTH_FAILED = 191,     // the repeated request met 407 again with a user name
  CONNECTOR_HTTP_STATUS_FIRST = 401,     // lowest HTTP status handed back as the result
  CONNECTOR_HTTP_STATUS_LAST = 599,      // highest HTTP status handed back as the result
};
