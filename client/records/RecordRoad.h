// The road every client-record and profile helper takes: its argument check,
// the user's store opened, its steps on that one handle, the handle
// released; and the log steps they are written in. Internal to
// client/records; lines go under "ZELLibHelper". Any thread may call these.
#pragma once

#include "ZELLib.h"
#include "client/records/ZELLib_VKSWrapper.h"

namespace zel::records {

// Passes a step's outcome through; a failed step logs its warning.
bool warnUnless(bool inSucceeded, const char* inWarning);
// The same for steps whose failure is an expected case, logged at INFO.
bool noteUnless(bool inSucceeded, const char* inNote);
// One step of a helper: success, or inFailure after the step's warning.
int step(bool inSucceeded, const char* inWarning, int inFailure);
// The road's result for a helper that answers true or false.
inline bool succeeded(int inResult) { return inResult == USER_AUTH_SUCCESS; }

// The texts and results of one helper's road.
struct Road {
  const char* invalidArguments;  // WARN for failed argument checks; null: the helper has none
  int invalidResult;             // the result of failed argument checks
  const char* openFailed;        // WARN when the store cannot be opened (result 1)
  const char* releaseFailed;     // WARN when the release fails (result 1); null: the
                                 // wrapper's destructor releases, unchecked
};

// The road itself: the steps' result is the helper's, unless a release that
// the helper checks fails. Steps is called with the open ZELLib_VKSWrapper.
template <class Steps>
int onStore(const Road& inRoad, bool inArgumentsValid, Steps inSteps) {
  if (inRoad.invalidArguments != nullptr && !warnUnless(inArgumentsValid, inRoad.invalidArguments))
    return inRoad.invalidResult;
  ZELLib_VKSWrapper store;
  if (!warnUnless(store.VKSCreateLibRef(), inRoad.openFailed)) return ZEL_ERROR_FAILURE;
  const int result = inSteps(store);
  if (result != USER_AUTH_SUCCESS || inRoad.releaseFailed == nullptr) return result;
  return step(store.VKSFreeLibRef(), inRoad.releaseFailed, ZEL_ERROR_FAILURE);
}

}  // namespace zel::records
