// The exported ZEL_ functions: thin C entry points over the implementation
// object. Each export is added with the operation it runs. No exception
// leaves through them.
#include <cxxabi.h>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/ZELLibImpl.h"

namespace {

// Runs one export's body; an exception that escapes it becomes inOnFailure
// and a log line. A thread being cancelled or exiting unwinds on through.
template <typename Result, typename Body>
Result guardBoundary(const char* inExport, Result inOnFailure, Body body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    try {
      Logger::getInstance()->logError("ZELLib", "Unexpected failure in %s", inExport);
    } catch (...) {
      // Nothing more can be reported.
    }
    return inOnFailure;
  }
}

}  // namespace

extern "C" {

ZEL_EXPORT ZELRef ZEL_createRef(void* clientContext, bool isProduction) {
  return guardBoundary<ZELRef>("ZEL_createRef", nullptr, [&] {
    ZELLibImpl impl;
    return impl.createRef(clientContext, isProduction);
  });
}

ZEL_EXPORT ZELRef ZEL_createRefEx(void* clientContext, const char* host) {
  return guardBoundary<ZELRef>("ZEL_createRefEx", nullptr, [&] {
    ZELLibImpl impl;
    return impl.createRefEx(clientContext, host);
  });
}

ZEL_EXPORT int ZEL_releaseRef(ZELRef* ioRef) {
  return guardBoundary<int>("ZEL_releaseRef", ZEL_ERROR_FAILURE, [&] {
    ZELLibImpl impl;
    return impl.releaseRef(ioRef);
  });
}

}  // extern "C"
