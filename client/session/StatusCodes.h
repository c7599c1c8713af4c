// The status-code table and the two mappings that bring outside results
// (service error names, HTTP connector results) into the code space of
// ZELLib.h. Constant data and pure functions: any thread may call them.
#pragma once

#include <cstddef>
#include <string>

namespace zel::session {

// One named status code.
struct StatusCodeRow {
  int code;          // the code, as declared in ZELLib.h
  const char* name;  // its name as the callback documents show it
};

// The named codes in ascending code order.
extern const StatusCodeRow kStatusCodeRows[];
// Number of entries in kStatusCodeRows.
extern const std::size_t kStatusCodeRowCount;

}  // namespace zel::session

// Status code of an error name from a service reply; 1 for a name not known.
[[nodiscard]] int mapIDPErrorToErrorCode(const std::string& inErrorName);

// Status code of a result of the HTTP connector; 65535 for a result not known.
[[nodiscard]] int mapHTTPErrorToErrorCode(int inConnectorResult);
