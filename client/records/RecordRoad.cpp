// The step helpers and the store road of the client-record and profile helpers.
#include "client/records/RecordRoad.h"

#include "base/logging/Logger.h"

namespace zel::records {

namespace {
const char kTag[] = "ZELLibHelper";
}  // namespace

bool warnUnless(bool inSucceeded, const char* inWarning) {
  if (!inSucceeded) Logger::getInstance()->logWarn(kTag, "%s", inWarning);
  return inSucceeded;
}

bool noteUnless(bool inSucceeded, const char* inNote) {
  if (!inSucceeded) Logger::getInstance()->logInfo(kTag, "%s", inNote);
  return inSucceeded;
}

int step(bool inSucceeded, const char* inWarning, int inFailure) {
  return warnUnless(inSucceeded, inWarning) ? USER_AUTH_SUCCESS : inFailure;
}

}  // namespace zel::records
