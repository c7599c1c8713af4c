#include "client/net/HTTPConnector.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/logging/Logger.h"
#include "base/os/BoundaryGuard.h"
#include "base/os/OneTimeSetUp.h"
#include "base/os/SystemCalls.h"
#include "base/os/Text.h"
#include "client/net/CancelPort.h"
#include "client/net/RequestChecks.h"
#include "client/net/TransferResults.h"

using zel::net::CancelPort;
using zel::net::HTTPHeaderMap;

// One call of SendHTTPRequest as both its attempts use it; the texts and
// maps are the caller's for the length of the call.
struct HTTPRequestRecord {
  const std::string& serverURL;         // the server URL
  const std::string& urlPath;           // joined to it as it stands
  const std::string& method;            // the method text
  const HTTPHeaderMap* requestHeaders;  // the caller's fields, or null
  const std::string& body;              // sent without a copy
  HTTPHeaderMap* responseHeaders;       // where the reply's fields go, or null
  std::string* responseBody;            // where the reply's body goes, or null
  int timeLimitSeconds;                 // the wait of each attempt
};

namespace {

using zel::net::classifyStatus;
using zel::net::classifyTransferError;
using zel::net::equalsIgnoringCase;
using zel::net::kAllowedProtocols;

const char* const kTag = "ZELLib";

// Blanks around a field's name and value.
const char* const kFieldBlanks = " \t\r\n";

// The fixed fields, in the order they are sent.
const char* const kHostValue = "ops";
const char* const kUserAgentValue = "SA";
const char* const kContentTypeValue = "text/xml; charset=utf-8";
const char* const kConnectionValue = "close";

// Longest reply body taken. The service's largest replies stay well under
// 1 MB, and the device sign-in holds about fourteen copies of a body on its
// way to the store, so a hostile reply stays far below 100 MB of memory.
const std::size_t kMaxReplyBodyBytes = 4 * 1024 * 1024;

// Longest single wait for the transfer or the cancel port.
const std::int64_t kMaxPollMillis = 1000;

// Code of the HTTP domain for a challenge that names no scheme we answer.
const int kAuthenticationTypeUnsupported = -1000;

// Schemes of a Proxy-Authenticate challenge that libcurl can answer.
const char* const kAnswerableSchemes[] = {"basic", "digest", "ntlm", "negotiate"};

Logger* logger() { return Logger::getInstance(); }

// OpenSSL is set up without its exit handler, which would free its tables
// under a detached worker still inside a handshake when the host exits. Its
// first set-up decides, so this runs as the library loads, before anything
// of the library (the dispatch table's signature check too) reaches libcrypto.
// Only libcrypto's base: the configuration file is loaded once per process,
// so loading it here would throw away a host's own, loaded after us; the rest
// is libcurl's set-up, as the first request makes it.
__attribute__((constructor)) void setUpOpenSSLWithoutExitHandler() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// libcurl's global state is made once and kept for the life of the process:
// detached workers may still run while the host exits. At the first request,
// under the set-up lock: it sets OpenSSL up, which a host may do first.
void initialiseCurl() {
  static std::atomic<bool> done{false};
  zel::os::setUpOnce(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Keeps a request on a multi handle for the length of one wait.
class MultiMembership {
 public:
  MultiMembership(CURLM* inMulti, CURL* inEasy)
      : multi(inMulti), easy(inEasy), added(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
  ~MultiMembership() {
    if (added) curl_multi_remove_handle(multi, easy);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  bool isAdded() const { return added; }

 private:
  CURLM* multi;  // the wait's multi handle; not owned
  CURL* easy;    // the request; not owned
  bool added;    // whether the request is on the multi handle
};

// "%5d" of the length for a body, "0" without one.
std::string contentLengthValue(std::size_t length) {
  if (length == 0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%5zu", length);
  return text;
}

struct HeaderField {
  std::string name;   // field name as sent
  std::string value;  // field value as sent
};

// Sets a field as a request message does: a field of the same name (in any
// letter case) keeps its place and takes the new value.
void setHeaderField(std::vector<HeaderField>& fields, const std::string& name,
                    const std::string& value) {
  for (HeaderField& field : fields) {
    if (equalsIgnoringCase(field.name, name)) {
      field.value = value;
      return;
    }
  }
  fields.push_back({name, value});
}

// Log line for a refused request; every refusal sends nothing.
ConnectorResult refuse(const char* reason) {
  logger()->logError(kTag, "Request not sent: %s", reason);
  return CONNECTOR_REQUEST_REFUSED;
}

}  // namespace

// The request as the first attempt makes it and the second sends again.
struct HTTPRequestMessage {
  std::unique_ptr<CURL, EasyCleanup> easy;              // method, URL, body and options
  std::unique_ptr<curl_slist, HeaderListFree> headers;  // the header lines, in order
};

// The status and field lines of the last response of an attempt.
struct HTTPResponseHeader {
  long status = 0;                 // HTTP status; 0 when no status line arrived
  std::vector<std::string> lines;  // field lines without their line ends
  bool complete = false;           // the empty line ending the header arrived
};

namespace {

// What one attempt collects while it waits. The body may carry tokens, so
// it grows without leaving copies behind and is wiped when it goes.
struct AttemptState {
  ~AttemptState() { zel::os::wipeText(body); }

  std::string body;                    // the reply's body bytes as they arrive
  bool bodyTooLong = false;            // the body passed kMaxReplyBodyBytes
  HTTPResponseHeader header;           // the current response's header
  std::atomic<bool> cancelled{false};  // a cancel message reached this attempt
};

// libcurl's callbacks may not throw; a failed append, or one past the
// bound, ends the transfer at once.
size_t collectBody(char* data, size_t size, size_t count, void* context) {
  AttemptState* attempt = static_cast<AttemptState*>(context);
  return zel::os::guardBoundary<size_t>(0, [&] {
    if (size * count > kMaxReplyBodyBytes - attempt->body.size()) {
      attempt->bodyTooLong = true;
      return static_cast<size_t>(0);
    }
    zel::os::appendWiped(attempt->body, data, size * count);
    return size * count;
  });
}

// Each status line (a proxy's CONNECT reply, an interim reply) starts a new header.
size_t collectHeader(char* data, size_t size, size_t count, void* context) {
  AttemptState* attempt = static_cast<AttemptState*>(context);
  return zel::os::guardBoundary<size_t>(0, [&] {
    std::string line(data, size * count);
    HTTPResponseHeader& header = attempt->header;
    if (line.compare(0, 5, "HTTP/") == 0) {
      header.lines.clear();
      header.complete = false;
    } else if (line == "\r\n" || line == "\n") {
      header.complete = true;
    } else {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      header.lines.push_back(line);
    }
    return size * count;
  });
}

// Trust: the system store, or SSL_CERT_FILE / SSL_CERT_DIR as OpenSSL
// reads them; verification itself is never switched off.
bool setTrust(CURL* easy) {
  bool ok = true;
  const char* file = secure_getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, file) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file) == CURLE_OK;
  }
  const char* folder = secure_getenv("SSL_CERT_DIR");
  if (folder != nullptr && *folder != '\0') {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, folder) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, folder) == CURLE_OK;
  }
  return ok;
}

// The request message: method, URL, HTTP/1.1, the fields in order, the
// body without a copy. Null when libcurl cannot hold it.
std::unique_ptr<HTTPRequestMessage> makeRequestMessage(const std::string& url,
                                                       const std::string& method,
                                                       const std::vector<HeaderField>& fields,
                                                       const std::string& body) {
  initialiseCurl();
  auto request = std::make_unique<HTTPRequestMessage>();
  request->easy.reset(curl_easy_init());
  if (!request->easy) return nullptr;
  bool sendsExpect = false;
  for (const HeaderField& field : fields) {
    // "Name;" sends an empty value; "Name:" would drop the field.
    std::string line = field.name + (field.value.empty() ? ";" : ": " + field.value);
    curl_slist* appended = curl_slist_append(request->headers.get(), line.c_str());
    if (appended == nullptr) return nullptr;
    request->headers.release();
    request->headers.reset(appended);
    sendsExpect = sendsExpect || equalsIgnoringCase(field.name, "Expect");
  }
  if (!sendsExpect) {
    // Keeps libcurl from waiting for "100 Continue" before a large body.
    curl_slist* appended = curl_slist_append(request->headers.get(), "Expect:");
    if (appended == nullptr) return nullptr;
    request->headers.release();
    request->headers.reset(appended);
  }
  CURL* easy = request->easy.get();
  bool ok = true;
  ok = ok && curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // A time-out or cancel during a name lookup leaves the lookup thread to
  // end on its own instead of waiting for the resolver.
  ok = ok && curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body.size())) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  if (method != "POST") {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers.get()) == CURLE_OK;
  // The fields go to the server only, never to a proxy in its CONNECT.
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && setTrust(easy);
  // A declared length past the bound ends the transfer before the body.
  ok = ok && curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(kMaxReplyBodyBytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collectHeader) == CURLE_OK;
  if (!ok) return nullptr;
  return request;
}

// The request message of the first attempt, after the checks that refuse
// what cannot go out as it stands.
ConnectorResult makeCheckedRequestMessage(const HTTPRequestRecord& request,
                                          std::unique_ptr<HTTPRequestMessage>& outMessage) {
  std::string url = request.serverURL + request.urlPath;
  if (!zel::net::isAllowedURL(url)) return refuse("the URL is not an https URL that can be sent");
  if (!zel::net::isToken(request.method)) return refuse("the method is not a token");
  std::vector<HeaderField> fields = {
      {"Host", kHostValue},
      {"User-Agent", kUserAgentValue},
      {"Content-Type", kContentTypeValue},
      {"Content-Length", contentLengthValue(request.body.size())},
      {"Connection", kConnectionValue},
  };
  if (request.requestHeaders != nullptr) {
    for (const auto& entry : *request.requestHeaders) {
      if (!zel::net::isToken(entry.first) || !zel::net::isSendableFieldValue(entry.second))
        return refuse("a header field name is not a token or a field holds CR, LF or NUL");
      setHeaderField(fields, entry.first, entry.second);
    }
  }
  outMessage = makeRequestMessage(url, request.method, fields, request.body);
  if (!outMessage) return refuse("the request message could not be created");
  return CONNECTOR_OK;
}

// Whether a challenge line names a scheme libcurl answers.
bool isAnswerableChallenge(const std::string& challenge) {
  std::string scheme = challenge.substr(0, challenge.find_first_of(" \t,"));
  for (const char* answerable : kAnswerableSchemes) {
    if (equalsIgnoringCase(scheme, answerable)) return true;
  }
  return false;
}

// Readies the request to answer the 407's challenge with the proxy pair;
// libcurl then picks the strongest scheme the proxy offers.
bool applyAuthenticationCredentials(HTTPRequestMessage& request,
                                    const HTTPResponseHeader& challengeHeader,
                                    const std::string& user, const std::string& password) {
  const char* const where = " in applyAuthenticationCredentials";
  bool challenged = false;
  bool answerable = false;
  for (const std::string& line : challengeHeader.lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!equalsIgnoringCase(zel::os::trimmed(line.substr(0, colon), kFieldBlanks),
                            "Proxy-Authenticate"))
      continue;
    challenged = true;
    answerable =
        answerable || isAnswerableChallenge(zel::os::trimmed(line.substr(colon + 1), kFieldBlanks));
  }
  if (!challenged) {
    logger()->logError(kTag, "Failed to create authentication object from response%s", where);
    return false;
  }
  if (!answerable) {
    logger()->logError(kTag, "Failed to create proxy authentication object. Stream error: %d, %d%s",
                       zel::net::kDomainHTTP, kAuthenticationTypeUnsupported, where);
    return false;
  }
  CURL* easy = request.easy.get();
  if (curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str()) != CURLE_OK) {
    logger()->logError(kTag, "Failed allocate userName obj%s", where);
    return false;
  }
  if (curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.c_str()) != CURLE_OK) {
    logger()->logError(kTag, "Failed allocate password obj%s", where);
    return false;
  }
  CURLcode applied = curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (applied != CURLE_OK) {
    logger()->logError(kTag, "Failed to apply credentials to authenticate. Stream error: %d, %d%s",
                       zel::net::kDomainHTTP, static_cast<int>(applied), where);
    return false;
  }
  return true;
}

// Runs the transfer until it is done, a cancel message arrives or the
// deadline passes; only this request and its cancel port are served.
// True when the transfer is done, with its code in outCode.
bool waitForTransfer(CURLM* multi, CancelPort& port, AttemptState& attempt,
                     std::int64_t deadlineMicros, CURLcode& outCode) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      outCode = CURLE_OUT_OF_MEMORY;
      return true;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        outCode = message->data.result;
        return true;
      }
    }
    if (attempt.cancelled.load()) return false;
    std::int64_t remaining = deadlineMicros - zel::os::nowMicros();
    if (remaining <= 0) return false;
    // At most a second per poll, so a long limit never overflows the poll's
    // int timeout and the deadline is looked at again each second; a resting
    // listener is watched again as soon as its rest is over.
    const std::int64_t rest = port.restLeftMicros();
    if (rest > 0) remaining = std::min(remaining, rest);
    std::vector<curl_waitfd> extra;
    for (int fd : port.waitDescriptors()) extra.push_back({fd, CURL_WAIT_POLLIN, 0});
    int timeoutMillis =
        static_cast<int>(std::min<std::int64_t>((remaining + 999) / 1000, kMaxPollMillis));
    if (curl_multi_poll(multi, extra.data(), static_cast<unsigned>(extra.size()), timeoutMillis,
                        nullptr) != CURLM_OK) {
      outCode = CURLE_OUT_OF_MEMORY;
      return true;
    }
    if (port.serve()) attempt.cancelled.store(true);
  }
}

}  // namespace

HTTPConnector::HTTPConnector() = default;

HTTPConnector::~HTTPConnector() {
  if (!proxyPassword.empty()) explicit_bzero(&proxyPassword[0], proxyPassword.size());
}

bool HTTPConnector::setProxyCredentials(const std::string& inUserName,
                                        const std::string& inPassword) {
  if (inUserName.empty()) {
    logger()->logDebug(kTag, "Invalid argument username to setProxyCredentials");
    return false;
  }
  proxyUserName = inUserName;
  proxyPassword = inPassword;
  return true;
}

ConnectorResult HTTPConnector::SendHTTPRequest(
    const std::string& inServerURL, const std::string& inURLPath, const std::string& inMethod,
    const HTTPHeaderMap* inRequestHeaders, const std::string& inBody,
    HTTPHeaderMap* outResponseHeaders, std::string* outResponseBody, int inTimeLimitSeconds) {
  logger()->logDebug(
      kTag,
      "Processing SendHTTPRequest with following data- \n serverURL=%s \n urlPath=%s \n "
      "methodType=%s",
      zel::net::loggableURLPart(inServerURL).c_str(), zel::net::loggableURLPart(inURLPath).c_str(),
      zel::net::loggableURLPart(inMethod).c_str());
  const HTTPRequestRecord call{
      inServerURL, inURLPath,          inMethod,        inRequestHeaders,
      inBody,      outResponseHeaders, outResponseBody, inTimeLimitSeconds};
  std::unique_ptr<HTTPRequestMessage> request;
  HTTPResponseHeader responseHeader;
  ConnectorResult result = executeRequest(request, responseHeader, call);
  if (result != CONNECTOR_PROXY_AUTH_REQUIRED) return result;
  if (outResponseBody != nullptr) outResponseBody->clear();
  if (!applyAuthenticationCredentials(*request, responseHeader, proxyUserName, proxyPassword))
    return CONNECTOR_CANCELLED;
  result = executeRequest(request, responseHeader, call);
  if (result == CONNECTOR_PROXY_AUTH_REQUIRED && !proxyUserName.empty())
    return CONNECTOR_PROXY_AUTH_FAILED;
  return result;
}

ConnectorResult HTTPConnector::executeRequest(std::unique_ptr<HTTPRequestMessage>& ioRequest,
                                              HTTPResponseHeader& outResponseHeader,
                                              const HTTPRequestRecord& inRequest) {
  if (!ioRequest) {
    ConnectorResult made = makeCheckedRequestMessage(inRequest, ioRequest);
    if (made != CONNECTOR_OK) return made;
  }
  CURL* easy = ioRequest->easy.get();
  AttemptState attempt;
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &attempt);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt);

  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  if (!multi) return refuse("no transfer could be started");
  MultiMembership membership(multi.get(), easy);
  if (!membership.isAdded()) return refuse("no transfer could be started");
  // Another request of the process may hold the name; this one then runs
  // without a cancel port.
  CancelPort port;
  if (!port.open()) logger()->logDebug(kTag, "Running the request without a cancel port");
  std::int64_t deadline =
      zel::os::nowMicros() + static_cast<std::int64_t>(inRequest.timeLimitSeconds) * 1000000;
  CURLcode code = CURLE_OK;
  bool done = waitForTransfer(multi.get(), port, attempt, deadline, code);
  port.close();
  if (!done) return attempt.cancelled.load() ? CONNECTOR_CANCELLED : CONNECTOR_TIMED_OUT;
  if (attempt.bodyTooLong || code == CURLE_FILESIZE_EXCEEDED) {
    logger()->logError(kTag, "Reply body over the bound of %zu bytes: the transfer is ended",
                       kMaxReplyBodyBytes);
    return classifyTransferError(easy, CURLE_FILESIZE_EXCEEDED);
  }

  // A proxy that refused the tunnel answered for the server.
  long status = 0;
  long connectStatus = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (code == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  } else if (connectStatus >= 300) {
    status = connectStatus;
  } else {
    return classifyTransferError(easy, code);
  }
  outResponseHeader = attempt.header;
  outResponseHeader.status = status;
  ConnectorResult result = CONNECTOR_OK;
  if (status == 0) {
    logger()->logError(kTag, "Unable to get Response Header properties");
  } else {
    result = classifyStatus(status);
    if (inRequest.responseHeaders != nullptr)
      readResponseHeaders(outResponseHeader, inRequest.responseHeaders);
  }
  if (inRequest.responseBody != nullptr) readResponseBody(attempt.body, inRequest.responseBody);
  return result;
}

bool HTTPConnector::readResponseBody(const std::string& inResponseMessage, std::string* outBody) {
  if (inResponseMessage.empty()) {
    logger()->logError(kTag, "Response message is empty");
    return false;
  }
  // The body is handed on as a NUL-terminated text.
  zel::os::assignWiped(*outBody, inResponseMessage.data(),
                       std::min(inResponseMessage.size(), inResponseMessage.find('\0')));
  return true;
}

bool HTTPConnector::readResponseHeaders(const HTTPResponseHeader& inResponseHeader,
                                        HTTPHeaderMap* outHeaders) {
  logger()->logDebug(kTag, "Reading HTTP response header...");
  if (!inResponseHeader.complete) {
    logger()->logError(kTag, "Response Header is not complete.");
    return false;
  }
  if (inResponseHeader.lines.empty()) {
    logger()->logError(kTag, "Response Header count is 0.");
    return false;
  }
  for (std::size_t i = 0; i < inResponseHeader.lines.size(); ++i) {
    const std::string& line = inResponseHeader.lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      logger()->logWarn(kTag, "Unable to get HTTP response header key and value at index %d",
                        static_cast<int>(i));
      continue;
    }
    (*outHeaders)[line.substr(0, colon)] = zel::os::trimmed(line.substr(colon + 1), kFieldBlanks);
  }
  return true;
}
