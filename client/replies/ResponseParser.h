// Reading the identity service's JSON replies into a UserProfile with the
// service's error text and a status code. No state of its own: any thread
// may call these; messages go under "ZELLibHelper" and never quote the reply.
#pragma once

#include <string>

#include "client/records/UserProfile.h"

namespace Json {
class Value;
}

// Fills outProfile from every recognised member of the reply (up to its first
// NUL): 0 for an object with members and no non-empty "error" string; 1 for
// an empty reply, one that is not JSON (nesting too deep or too large for
// memory included) or not an object with members, or an unknown error name;
// 80 to 89 for a known one. Texts are read whole: the bounds of a stored
// profile apply where one is stored. outErrorText is set only from an "error" member.
[[nodiscard]] int parseJsonResponse(const std::string& inReply, UserProfile& outProfile,
                                    std::string& outErrorText);

// One member of the reply's object; false only for a non-empty "error" text,
// which then goes to outErrorText.
[[nodiscard]] bool parseJsonProfileField(const Json::Value& inValue, const std::string& inName,
                                         UserProfile& outProfile, std::string& outErrorText);

// Appends one element of "serviceAccounts" when it is an object; always true.
bool parseServiceAccount(const Json::Value& inValue, UserProfile& outProfile);
