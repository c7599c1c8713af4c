// What may go out as a request: the checks that refuse a method, a URL or a
// header field before anything is sent, and the log form of a URL part.
// Stateless; any thread may call them.
#pragma once

#include <string>

namespace zel::net {

// The schemes libcurl may send, as CURLOPT_PROTOCOLS_STR takes them: https
// only, and http as well in the test build's plain-HTTP connector.
extern const char* const kAllowedProtocols;

// ASCII comparison without letter case.
bool equalsIgnoringCase(const std::string& a, const std::string& b);

// A header field name or method: visible ASCII without separators.
bool isToken(const std::string& text);

// A field value without CR, LF or NUL, which would end the field and start
// a header line of its own.
bool isSendableFieldValue(const std::string& text);

// Whether libcurl reads the URL as visible ASCII with a scheme this build
// may send.
bool isAllowedURL(const std::string& url);

// Log form of a URL part: no query and no user information (the log escapes
// control bytes itself).
std::string loggableURLPart(const std::string& text);

}  // namespace zel::net
