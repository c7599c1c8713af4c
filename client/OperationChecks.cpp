#include "client/OperationChecks.h"

using zel::logging::LogCall;

namespace zel::client {

bool beginOperation(const char* inPerforming, LogCall inLevel,
                    std::initializer_list<ArgumentCheck> inChecks) {
  Logger* logger = Logger::getInstance();
  if (inPerforming != nullptr) logger->logInfo("ZELLib", "%s", inPerforming);
  for (const ArgumentCheck& check : inChecks) {
    if (check.failed) {
      (logger->*inLevel)("ZELLib", "%s", check.message);
      return false;
    }
  }
  return true;
}

}  // namespace zel::client
