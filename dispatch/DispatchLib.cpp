#include "dispatch/DispatchLib.h"

#include <memory>
#include <new>
#include <utility>

#include "base/os/BoundaryGuard.h"
#include "dispatch/DispatchLogger.h"

namespace {

const char kComponent[] = "DispatchClientLib";

// Runs one entry point's body; an exception that escapes it becomes
// inOnFailure and a FATAL line.
template <typename Result, typename Body>
Result guardEntryPoint(const char* inName, Result inOnFailure, Body&& inBody) {
  return zel::os::guardBoundary(inOnFailure, std::forward<Body>(inBody), [inName] {
    DispatchLogger::getInstance()->logFatal(kComponent, "Unexpected failure in %s", inName);
  });
}

}  // namespace

extern "C" {

DispatchLibSession dispatchlib_createSession(const char* leid, int scope) {
  return guardEntryPoint<DispatchLibSession>("dispatchlib_createSession", nullptr, [&] {
    // Holding the client in a unique_ptr frees it on every early return and if init throws.
    std::unique_ptr<DispatchClient> client(new (std::nothrow) DispatchClient);
    if (!client) {
      DispatchLogger::getInstance()->logFatal(
          kComponent, "DispatchLib Create Session Failed as couldn't allocate memory.");
      // The cast gives each return of the lambda the same pointer type, which its deduced return
      // type requires.
      return DispatchLibSession(nullptr);
    }
    if (client->init(leid, scope) != DISPATCH_OK) {
      DispatchLogger::getInstance()->logFatal(kComponent,
                                              "DispatchLib Create Session initialization failed.");
      return DispatchLibSession(nullptr);
    }
    // Ownership passes to the caller here, who must give it back through
    // dispatchlib_releaseSession.
    return client.release();
  });
}

int dispatchlib_getEndpointAddr(DispatchLibSession session, int endpointIndex, char** buffer,
                                int* length) {
  return guardEntryPoint<int>("dispatchlib_getEndpointAddr", DISPATCH_NO_MEMORY, [&]() -> int {
    if (session == nullptr || length == nullptr) {
      DispatchLogger::getInstance()->logFatal(kComponent, "Invalid session ");
      return DISPATCH_INVALID_ARGUMENT;
    }
    return session->getEndpointAddr(endpointIndex, buffer, length);
  });
}

int dispatchlib_releaseSession(DispatchLibSession* ref) {
  return guardEntryPoint<int>("dispatchlib_releaseSession", DISPATCH_NO_MEMORY, [&]() -> int {
    if (ref == nullptr) {
      DispatchLogger::getInstance()->logFatal(kComponent, "Null session ");
      return DISPATCH_INVALID_ARGUMENT;
    }
    delete *ref;
    *ref = nullptr;
    return DISPATCH_OK;
  });
}

}  // extern "C"
