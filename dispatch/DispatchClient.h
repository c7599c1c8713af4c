// One dispatch session: finds, reads and checks the signed dispatch table
// file, loads the endpoints of both scopes from the signed text, selects one
// scope and answers lookups by endpoint index. A client is used by one
// thread at a time; clients share nothing but the dispatch log.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "dispatch/DispatchStatus.h"

class TiXmlElement;

namespace zel::dispatch {

// Scope numbers of setScope and dispatchlib_createSession.
enum DispatchScope : int {
  kScopeFromLeid = 0,  // the last two characters of the LEID decide
  kScopePR = 1,        // pre-production
  kScopeGM = 2,        // production
};

// Rows of the endpoint-name table, indexed by endpoint index.
constexpr int kEndpointNameCount = 15;
// Index of "IdentityManagement", the identity service's base address.
constexpr int kIdentityManagementEndpoint = 11;

// File name of the table and its path below the common folder.
extern const char kDispatchTableFileName[];
extern const char kDispatchTableCommonPath[];

}  // namespace zel::dispatch

// The endpoint names, indexed by endpoint index.
extern const char* const endpointNames[zel::dispatch::kEndpointNameCount];

class DispatchClient {
 public:
  using EndpointMap = std::map<std::string, std::string>;

  DispatchClient() = default;
  virtual ~DispatchClient() = default;

  DispatchClient(const DispatchClient&) = delete;
  DispatchClient& operator=(const DispatchClient&) = delete;

  // loadDispatchTable, then setScope; the first non-zero status.
  [[nodiscard]] DispatchStatus init(const char* leid, int scope);

  // Finds and reads the table file, then loadTableText; logs the final status.
  [[nodiscard]] DispatchStatus loadDispatchTable();

  // Checks the table text (length bytes, NUL-terminated): its shape, its
  // signature over the signed range, then loads the endpoints of that range
  // (loadSignedTable). Entries loaded before a failure stay.
  [[nodiscard]] DispatchStatus loadTableText(const char* text, size_t length);

  // Adds every endpoint element of a Table to the map; 0 or DISPATCH_INVALID_TABLE.
  [[nodiscard]] DispatchStatus loadEndpoints(EndpointMap& endpoints, const TiXmlElement* table);

  // Selects the map lookups use; 0 or DISPATCH_INVALID_ARGUMENT.
  [[nodiscard]] DispatchStatus setScope(const char* leid, int scope);

  // Stores the URL length of the endpoint (0 when the selected scope lacks
  // it) in *length and copies the URL with its NUL into *buffer when buffer
  // and *buffer are not null; *buffer must hold length + 1 bytes. 0, or
  // DISPATCH_INVALID_ARGUMENT (length 0) for an index outside the table.
  [[nodiscard]] DispatchStatus getEndpointAddr(int endpointIndex, char** buffer, int* length);

 private:
  // Parses the signed range on its own, checks its version and loads its scopes.
  [[nodiscard]] DispatchStatus loadSignedTable(const std::string& signedText);

  // Loads every Table element of the signed DispatchTable element into the
  // map of its scope; another scope is skipped, a missing one refused.
  [[nodiscard]] DispatchStatus loadScopes(const TiXmlElement* table);

  EndpointMap gmEndpoints;                        // service name -> URL for scope GM
  EndpointMap prEndpoints;                        // service name -> URL for scope PR
  const EndpointMap* currentEndpoints = nullptr;  // the selected map; null until setScope
};
