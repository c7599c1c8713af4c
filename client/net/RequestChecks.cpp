#include "client/net/RequestChecks.h"

#include <curl/curl.h>

#include <memory>

#include "base/logging/ZumiUtils.h"

namespace zel::net {

// Only TLS leaves the shipped library; the test build may also speak plain
// HTTP to its own local servers.
#ifdef ZEL_NET_TEST_PLAIN_HTTP
const char* const kAllowedProtocols = "http,https";
#else
const char* const kAllowedProtocols = "https";
#endif

namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The URL goes out as ASCII: no blanks, no control or non-ASCII bytes.
bool isVisibleAscii(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

}  // namespace

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isToken(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
    if (std::string("\"(),/:;<=>?@[\\]{}").find(c) != std::string::npos) return false;
  }
  return true;
}

bool isSendableFieldValue(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool isAllowedURL(const std::string& url) {
  if (!isVisibleAscii(url)) return false;
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* rawScheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlTextFree> scheme(rawScheme);
  std::string allowed = std::string(",") + kAllowedProtocols + ",";
  return allowed.find("," + std::string(scheme.get()) + ",") != std::string::npos;
}

std::string loggableURLPart(const std::string& text) {
  return zel::logging::withoutUserInformation(text.substr(0, text.find('?')));
}

}  // namespace zel::net
