// The user data read from one token or sign-in reply: profile fields, tokens
// and service accounts. Plain values, copied where a workflow hands them on;
// filled by the reply parser and written into the profile documents.
#pragma once

#include <string>
#include <vector>

#include "base/os/Text.h"

// One service account of the user.
struct SAORecord {
  std::string ident;          // the account's identifier; the id attribute of its SAOData
  std::string serviceCode;    // service code
  std::string serviceStatus;  // service status
  std::string serviceLevel;   // service level
};

// The user's data as the service sent it; every text is empty until a reply
// member of the same name fills it. The tokens are wiped when it goes.
struct UserProfile {
  UserProfile() = default;
  ~UserProfile();
  UserProfile(const UserProfile&) = default;
  UserProfile(UserProfile&&) = default;
  UserProfile& operator=(const UserProfile&) = default;
  UserProfile& operator=(UserProfile&&) = default;

  std::string userId;                      // the user's account GUID
  std::string first_name;                  // first name
  std::string last_name;                   // last name
  std::string name;                        // full name
  std::string email;                       // e-mail address as the service sends it
  std::string refresh_token;               // refresh token
  std::string access_token;                // access token
  std::string device_token;                // device token
  std::string countryCode;                 // country code
  std::string displayName;                 // display name
  std::string mrktPermEmail;               // marketing permission for e-mail
  std::string mrktPerm;                    // marketing permission
  std::vector<SAORecord> serviceAccounts;  // the service accounts, in arrival order
};

inline UserProfile::~UserProfile() {
  for (std::string* token : {&refresh_token, &access_token, &device_token})
    zel::os::wipeText(*token);
}
