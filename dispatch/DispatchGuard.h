// The boundary guard of the dispatch session functions: no exception leaves
// them. Stateless; any thread.
#pragma once

#include <cxxabi.h>

#include "dispatch/DispatchLogger.h"

// Runs one entry point's body; an exception that escapes it becomes
// onFailure and a FATAL line. A thread being cancelled or exiting unwinds on.
template <typename Result, typename Body>
Result guardDispatchBoundary(const char* entryPoint, Result onFailure, Body body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    try {
      DispatchLogger::getInstance()->logFatal("DispatchClientLib", "Unexpected failure in %s",
                                              entryPoint);
    } catch (...) {
      // Nothing more can be reported.
    }
    return onFailure;
  }
}
