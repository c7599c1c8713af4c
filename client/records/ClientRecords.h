// The client's records in the user's store: default users per client id,
// the device id, saved proxy credentials, the user key of a GUID, and the
// listing and removal of a user's records. Every call opens its own store
// handle and releases it before returning; any thread may call them.
// Integer results are status codes of ZELLib.h.
#pragma once

#include <string>
#include <vector>

// ASCII A-Z become a-z in place; every other byte stays. Always true.
bool toLowerCase(std::string& ioText);

namespace zel::records {

// Store addresses of the client's records.
extern const char kClientDomain[];          // "ZELLib"
extern const char kSignInUsersSubDomain[];  // profiles, keyed by user key
extern const char kServiceMapSubDomain[];   // default user per client id
extern const char kDefaultSubDomain[];      // machine-wide values
extern const char kDeviceIdKey[];           // the device id under kDefaultSubDomain

// The user key of a GUID: MD5 of its bytes as 32 lower-case hex digits.
// False when the digest cannot be made. Logs nothing.
[[nodiscard]] bool makeUserKey(const std::string& inUserGuid, std::string& outKey);

}  // namespace zel::records

// makeUserKey with its own log lines; false also for an empty GUID.
[[nodiscard]] bool getHashOfUserGuid(const std::string& inUserGuid, std::string& outKey);

// Saves the device id: 0 or 1.
[[nodiscard]] int storeDeviceIdInLocalStore(const std::string& inDeviceId);
// Reads the device id: 0, 1 or 72.
[[nodiscard]] int fetchDeviceIDFromLocalStore(std::string& outDeviceId);

// Makes inUserGuid the default user of inClientId: 0 or 1.
[[nodiscard]] int setDefaultUserForClient(const std::string& inClientId,
                                          const std::string& inUserGuid);
// Reads the default user of inClientId: 0, 1 or 69.
[[nodiscard]] int fetchDefaultUserGUIDForClientID(const std::string& inClientId,
                                                  std::string& outUserGuid);
// Forgets the default user of inClientId: 0, 1 or 2.
[[nodiscard]] int removeDefaultUserForClient(const std::string& inClientId);
// Appends the client ids whose default user is exactly inUserGuid: 0, 1 or 2.
[[nodiscard]] int fetchClientsWithUserAsDefault(const std::string& inUserGuid,
                                                std::vector<std::string>& outClientIds);

// Appends the user keys of every stored profile: 0, 1 or 63.
[[nodiscard]] int fetchSignInUserIDList(std::vector<std::string>& outKeys);
// Removes the user's profile and every default-user record naming the user:
// 0, 1, 62 or 66.
[[nodiscard]] int removeUserDataFromLocalStore(const std::string& inUserGuid);

// Reads the saved proxy credentials; false when either is missing (the user
// name may then already be written).
[[nodiscard]] bool getProxyCredentialsFromLocalStore(std::string& outUserName,
                                                     std::string& outPassword);
// Saves the proxy credentials as a pair; when the password cannot be written
// the earlier user name is put back (or, where there was none, the new one
// removed), unless the earlier one could not be read.
[[nodiscard]] bool setProxyCredentialsInLocalStore(const std::string& inUserName,
                                                   const std::string& inPassword);
