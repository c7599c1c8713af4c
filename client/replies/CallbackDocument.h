// The callback document that ends the device-token and sign-in-key requests:
// "<ZELLibData>" with the outcome's status name or the service's error text
// and, on success, the user's profile with tokens but never a device token.
// Runs on the request's worker thread; the document lives for one call.
#pragma once

#include <functional>
#include <string>

#include "client/records/UserProfile.h"
#include "client/session/ZELLibData.h"

namespace zel::replies {

// The request type whose callback gets the service's reply unchanged.
extern const char kFetchTokenFromDeviceTokenType[];  // "fetchTokenFromDeviceToken"

// Hands a status and a text to the host's callback of the request (the
// request layer passes its invokeClientCallbackFn with the request's callback).
using ClientCallbackInvoker = std::function<void(int inStatus, const std::string& inText)>;

}  // namespace zel::replies

// Builds the callback document of the outcome into ioReply and calls inInvoke
// exactly once, on every path. For kFetchTokenFromDeviceTokenType the reply
// goes on unchanged. When no document can be made the text is empty and the
// status 1, so that no reply holding a device token reaches the host in its
// place. True when the callback got the finished document of a service answer
// without error (or the unchanged reply by choice).
bool showDUXcallClientCallbackFn(ZELLibData* inSession, int inStatus,
                                 const std::string& inRequestType, const std::string& inErrorText,
                                 std::string& ioReply, UserProfile inProfile,
                                 const zel::replies::ClientCallbackInvoker& inInvoke);
