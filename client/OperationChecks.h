// The start every operation of the face shares: its INFO line and its
// argument checks in order, the first failure logged under "ZELLib". Pure
// functions of their arguments apart from the log: any thread may call them.
#pragma once

#include <initializer_list>

#include "base/logging/Logger.h"

namespace zel::client {

// A text argument that is null or empty.
inline bool isMissing(const char* inText) { return inText == nullptr || inText[0] == '\0'; }

// One argument check of an operation.
struct ArgumentCheck {
  bool failed;          // the argument is missing, or empty where that is refused
  const char* message;  // logged when this is the first check that fails
};

// Logs inPerforming at INFO (when given), then runs the checks in order.
// True when every check passes; otherwise the first failed check's message
// is logged at inLevel.
[[nodiscard]] bool beginOperation(const char* inPerforming, zel::logging::LogCall inLevel,
                                  std::initializer_list<ArgumentCheck> inChecks);

}  // namespace zel::client
