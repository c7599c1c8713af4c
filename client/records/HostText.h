// The one way a text is handed to the host through a char** argument: a new
// zero-filled array of the text's length plus one, which the host owns until
// it gives it back to ZEL_releaseData (whose delete[] frees it). Any thread
// may call it.
#pragma once

#include <cstring>
#include <new>
#include <string>

#include "ZELLib.h"
#include "base/logging/Logger.h"

namespace zel::records {

// 0 with *outBuffer set; when no memory is left, a FATAL line under inTag
// naming inOperation, *outBuffer null and 1.
[[nodiscard]] inline int handOutText(const std::string& inText, char** outBuffer, const char* inTag,
                                     const char* inOperation) {
  char* buffer = new (std::nothrow) char[inText.size() + 1]();
  if (buffer == nullptr) {
    Logger::getInstance()->logFatal(inTag, "Failed in allocating memory to outBuffer in %s",
                                    inOperation);
    *outBuffer = nullptr;
    return ZEL_ERROR_FAILURE;
  }
  std::memcpy(buffer, inText.data(), inText.size());
  *outBuffer = buffer;
  return USER_AUTH_SUCCESS;
}

}  // namespace zel::records
