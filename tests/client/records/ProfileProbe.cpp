// A second process for the profile document tests: runs one profile reader
// on the store of $HOME and prints its result on the first line, then what
// it read.
#include <cstdio>
#include <memory>
#include <string>

#include "client/records/ProfileDocuments.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: client_profile_probe accounts CLIENT [DEFAULT_GUID] |\n"
               "       device-token GUID | default-profile GUID\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string first = argv[2];
  if (command == "accounts" && argc <= 4) {
    char* buffer = nullptr;
    int result = createUserDataRecords(first, argc == 4 ? argv[3] : "", &buffer);
    std::unique_ptr<char[]> owned(buffer);
    std::printf("%d\n%s", result, owned ? owned.get() : "");
  } else if (command == "device-token" && argc == 3) {
    std::string token;
    std::string deviceId;
    int result = fetchDeviceTokenFromLocalStore(first, token, deviceId);
    std::printf("%d\n%s\n%s\n", result, token.c_str(), deviceId.c_str());
  } else if (command == "default-profile" && argc == 3) {
    std::string profile;
    bool read = fetchUserProfileDataFromLocalStore(first, profile);
    std::printf("%d\n%s", read ? 1 : 0, read ? profile.c_str() : "");
  } else {
    return usage();
  }
  return 0;
}
