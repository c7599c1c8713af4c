// The dispatch client's session functions, the only way the identity-service
// client reaches it. A session belongs to its creator and is used by one
// thread at a time; no exception leaves these functions.
#pragma once

#include "dispatch/DispatchClient.h"
#include "dispatch/DispatchStatus.h"

// A dispatch session; null means none.
using DispatchLibSession = DispatchClient*;

extern "C" {

// A session whose table has been found, checked and loaded and whose scope
// (DispatchScope) is selected; null, with a FATAL line, when that fails.
[[nodiscard]] DispatchLibSession dispatchlib_createSession(const char* leid, int scope);

// The length-query convention of DispatchClient::getEndpointAddr; a null
// session or length pointer gives DISPATCH_INVALID_ARGUMENT.
[[nodiscard]] int dispatchlib_getEndpointAddr(DispatchLibSession session, int endpointIndex,
                                              char** buffer, int* length);

// Deletes the session *ref points to, if any, and clears *ref; a null ref
// gives DISPATCH_INVALID_ARGUMENT.
[[nodiscard]] int dispatchlib_releaseSession(DispatchLibSession* ref);

}  // extern "C"
