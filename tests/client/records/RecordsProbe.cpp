// A second process for the client-record tests: runs one record helper on
// the store of $HOME and prints its result on the first line, then the
// values it read, one per line.
#include <cstdio>
#include <string>
#include <vector>

#include "client/records/ClientRecords.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: client_records_probe set-default CLIENT GUID | get-default CLIENT |\n"
               "       clients-of GUID | set-device-id ID | get-device-id |\n"
               "       set-proxy USER PASSWORD | get-proxy | remove-user GUID\n");
  // Differs from the 0 that main returns once a command has run, so a caller can tell a bad
  // command line from a helper's result.
  return 64;
}

// The result line comes first even when there are no values, so a caller can split it off before
// reading the rest.
void printLines(int inResult, const std::vector<std::string>& inValues) {
  std::printf("%d\n", inResult);
  for (const std::string& value : inValues) std::printf("%s\n", value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // Holds the operands only, so the size checks below leave out the program and command names.
  // With argc at 2 the range is empty, which get-device-id and get-proxy require.
  std::vector<std::string> args(argv + 2, argv + argc);
  std::string first;
  std::string second;
  if (command == "set-default" && args.size() == 2) {
    printLines(setDefaultUserForClient(args[0], args[1]), {});
  } else if (command == "get-default" && args.size() == 1) {
    // The call stands in its own statement because it fills the string that the next line copies
    // into the list.
    int result = fetchDefaultUserGUIDForClientID(args[0], first);
    printLines(result, {first});
  } else if (command == "clients-of" && args.size() == 1) {
    std::vector<std::string> clientIds;
    int result = fetchClientsWithUserAsDefault(args[0], clientIds);
    printLines(result, clientIds);
  } else if (command == "set-device-id" && args.size() == 1) {
    printLines(storeDeviceIdInLocalStore(args[0]), {});
  } else if (command == "get-device-id" && args.empty()) {
    int result = fetchDeviceIDFromLocalStore(first);
    printLines(result, {first});
  } else if (command == "set-proxy" && args.size() == 2) {
    // The proxy helpers return bool, so here 1 means success; the other commands print their
    // helper's own int.
    printLines(setProxyCredentialsInLocalStore(args[0], args[1]) ? 1 : 0, {});
  } else if (command == "get-proxy" && args.empty()) {
    bool read = getProxyCredentialsFromLocalStore(first, second);
    // Both lines are printed even after a failed read, so the first line has to be checked before
    // the values are used.
    printLines(read ? 1 : 0, {first, second});
  } else if (command == "remove-user" && args.size() == 1) {
    printLines(removeUserDataFromLocalStore(args[0]), {});
  } else {
    return usage();
  }
  // The exit code is 0 even if the helper failed; its outcome is only in the printed result.
  return 0;
}
