// The user profile documents: one UserData document per signed-in user in the
// store, merged from each successful reply, and the texts built from them (the
// device token lookup, the account list, the default user's profile). Every
// call opens its own parser and store handle; any thread may call them.
// Integer results are status codes of ZELLib.h; messages go under "ZELLibHelper".
#pragma once

#include <string>

// The document writers these helpers are built on, which the callback
// document uses too.
#include "client/records/ProfileXml.h"

// Reads, merges and writes the user's stored profile: 0, 1 or 61. Stores of
// this process are serialised, so two at once lose neither merge.
[[nodiscard]] int storeUserDataInLocalStore(const std::string& inClientId,
                                            const UserProfile& inProfile);

// The user's stored device token and the machine's device id: 0, 1, 67 or 72
// (the token is then already written).
[[nodiscard]] int fetchDeviceTokenFromLocalStore(const std::string& inUserGuid,
                                                 std::string& outDeviceToken,
                                                 std::string& outDeviceId);

// One account list entry: the root element of the stored text without
// DeviceToken, marked default="true" when inIsDefault; ioXml replaced on success.
bool prepareUserData(const std::string& inClientId, std::string& ioXml, bool inIsDefault);

// The account list "<UserAccounts>...</UserAccounts>" of every readable stored
// profile in a new zero-filled char array (new[]) that the host frees through
// ZEL_releaseData: 0, 1 or 70 (no buffer is handed out then).
[[nodiscard]] int createUserDataRecords(const std::string& inClientId,
                                        const std::string& inDefaultUserGuid, char** outBuffer);

// The user's stored profile without DeviceToken and SAOList; outXml is a
// result only when true.
[[nodiscard]] bool fetchUserProfileDataFromLocalStore(const std::string& inUserGuid,
                                                      std::string& outXml);
