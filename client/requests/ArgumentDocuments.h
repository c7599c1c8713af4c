// The argument documents of the two sign-in operations: a "qixArgs" element
// with one child per argument, read into a request record on the host's
// thread. Each call parses its own document; messages go under "ZELLib".
// Element names are fixed here; no text of the document enters a query.
#pragma once

struct RequestData;

namespace zel::requests {

// ZEL_fetchIDPResponseForKey: clientId, clientSecret, then either key or
// deviceId and deviceToken, then scope and state. 0 when read; 2 when the
// text is not a well-formed document or a required element is absent or
// empty. outRequest's fields are set only from elements that were read.
[[nodiscard]] int readIDPResponseArguments(const char* inData, RequestData& outRequest);

// ZEL_KOBLogin: userName, userPassword, clientId, clientSecret, deviceId,
// deviceName, scope, state, redirectUri and locale. 0 when read; 1 when the
// text is not a well-formed document; 2 when a required element is absent or
// empty.
[[nodiscard]] int readKOBLoginArguments(const char* inData, RequestData& outRequest);

}  // namespace zel::requests
