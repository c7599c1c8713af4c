// The one catch-all at a boundary where an exception must not pass: exports,
// store entry points, thread entry, host callbacks. glibc's forced unwind
// (pthread_exit, pthread_cancel) is always re-thrown. Any thread may use it.
#pragma once

#include <exception>

#include <utility>

namespace zel::os {

// True inside a catch-all handler when the exception caught is glibc's forced
// unwind (pthread_exit, pthread_cancel). It is a foreign exception, which
// std::current_exception alone tells apart: it checks the exception's class,
// while the type lookup reads the thread's memory before the foreign object
// (not null in a detached thread). No handler binds a null reference either.
inline bool caughtForcedUnwind() { return !std::current_exception(); }

// Runs inBody and gives its result; an exception leaving it gives inOnFailure
// after inReport has run (itself guarded, so a failing report changes nothing).
template <class Result, class Body, class Report>
Result guardBoundary(Result inOnFailure, Body&& inBody, Report&& inReport) {
  try {
    return std::forward<Body>(inBody)();
  } catch (...) {
    if (caughtForcedUnwind()) throw;  // a cancelled or exiting thread must unwind to its end
    try {
      std::forward<Report>(inReport)();
    } catch (...) {
      if (caughtForcedUnwind()) throw;
      // Nothing more can be reported.
    }
    return inOnFailure;
  }
}

template <class Result, class Body>
Result guardBoundary(Result inOnFailure, Body&& inBody) {
  return guardBoundary(std::move(inOnFailure), std::forward<Body>(inBody), [] {});
}

// For bodies without a result: true when inBody finished, false when an
// exception was stopped here.
template <class Body, class Report>
[[nodiscard]] bool guardBoundaryVoid(Body&& inBody, Report&& inReport) {
  return guardBoundary(
      false,
      [&] {
        std::forward<Body>(inBody)();
        return true;
      },
      std::forward<Report>(inReport));
}

template <class Body>
[[nodiscard]] bool guardBoundaryVoid(Body&& inBody) {
  return guardBoundaryVoid(std::forward<Body>(inBody), [] {});
}

}  // namespace zel::os
